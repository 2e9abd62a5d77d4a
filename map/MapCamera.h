// The map engine's camera: a script context of its own (the camera's "main", stepped once a frame
// after the objects and bullets) carrying two view set-ups. The normal camera draws everything in
// the one-pass draw and the objects, bullets and effects in map mode; the map camera draws the
// back colour, the map, the first object group, the decals and the water in map mode. Also the
// decal handles: textures scripts load once and stamp onto the map.
#pragma once

#include <cstdint>

#include "base/rcptr.h"
#include "map/MapEngine.h"
#include "render3d/core/LMat.h"

class L3DTexture;

namespace qm {

class Camera {
 public:
  // Gives the context its kind and directory (baseDir + "camera/").
  void create(Engine* engine, const char16_t* directory);
  // Default matrices, map mode off, then the script "main" loads in the camera environment.
  void start(const ScriptObject& environment);
  void reset() { context.reset(); }

  // Right-handed view looking from eye at target; a zero up stays zero.
  void setView(const float eye[3], const float target[3], const float up[3]);
  void setMapView(const float eye[3], const float target[3], const float up[3]);
  // p through the normal view and then the normal projection, each divided by its own w.
  void calcScreenPos(const float p[3], float out[3]) const;

  // Vertical field of view in degrees, as the scripts give it.
  static void perspective(LMat& out, float fovDegrees, float aspect, float zNear, float zFar);
  static void orthographic(LMat& out, float height, float aspect, float zNear, float zFar);
  static void lookAt(LMat& out, const float eye[3], const float target[3], const float up[3]);

  ScriptContext context;
  LMat projection{};
  LMat view{};
  bool mapMode = false;
  LMat mapProjection{};
  LMat mapView{};
};

struct DecalHandle {
  kosm::rcptr<L3DTexture> texture;
  float alpha = 1.0f;
};

// The camera natives of the camera's environment.
void registerCameraNatives(ScriptObject& environment);

}  // namespace qm
