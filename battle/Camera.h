// The battle cameras, one per player. A player who is a draw target gets a CameraPlayer, moved each
// frame by the system folder's "camera" script; the other gets a CameraNone, which keeps the
// matrices of init. A camera keeps a right-handed perspective projection and a view matrix; when the
// screen is split into two views it draws with the aspect ratio halved and the same vertical field
// of view. The camera is the extra context of its script's natives.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "render3d/core/LMat.h"
#include "script/ScriptHost.h"

namespace tv {

class Engine;

class Camera : public ScriptOwner {
 public:
  Camera() = default;
  ~Camera() override { engine = nullptr; }
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  virtual void release() { engine = nullptr; }
  // One frame of the camera; the base keeps its matrices.
  virtual void update() {}

  // Binds the camera to its player with the perspective pi/4, 4/3, 1 ... 100 and the identity view.
  void init(Engine* owner, int32_t player);
  // The projection from a vertical field of view in radians, width / height, and the clip
  // distances; the draw projection is made again at the next getMatrices.
  void setPerspective(float newFov, float newAspect, float newNear, float newFar);
  // The view of a camera at eye looking at target, up being normalised first.
  void setView(const float eye[3], const float target[3], const float up[3]);
  // The view and the projection for drawing one of viewCount views: for 1 the projection as set,
  // for 2 the same with half the aspect ratio (any other count keeps the last draw projection).
  void getMatrices(LMat& viewOut, LMat& projectionOut, int32_t viewCount);

  Engine* engine = nullptr;
  int32_t playerId = 0;
  LMat projection{};
  float fov = 0.0f;
  float aspect = 0.0f;
  float nearZ = 0.0f;
  float farZ = 0.0f;
  int32_t preparedViewCount = 0;  // the view count the draw projection was made for; 0: stale
  LMat drawProjection{};
  LMat view{};
};

class CameraNone : public Camera {};

class CameraPlayer : public Camera {
 public:
  ~CameraPlayer() override;

  void release() override;
  void update() override;

  // (Re)starts the camera: the perspective pi/4, 4/3, 0.1 ... 100, the view from (1, 2, 5) to the
  // origin, then the script "camera" of the system folder (main body, then "init").
  void start();

  ScriptThread* script = nullptr;
};

// The camera environment's natives: cameraSetPerspective, cameraSetView, cameraGetPlayerId and the
// player reads (playerGetParameterValue, playerSetParameterValue, playerGetCollMove, playerGetPos,
// playerGetRot).
void registerCameraNatives(ScriptObject& environment);
// Their names, in the order registerCameraNatives binds them.
std::vector<const char16_t*> cameraNativeNames();

// The right-handed perspective of a vertical field of view (radians), aspect (width / height) and
// clip distances.
LMat perspectiveFovRH(float fov, float aspect, float nearZ, float farZ);

}  // namespace tv
