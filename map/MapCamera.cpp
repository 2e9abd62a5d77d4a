/*
 * Lets the camera scripts steer drawing: natives bound into the camera environment find the
 * engine's camera and rebuild one of its matrices, while Camera owns those matrices and its own
 * script context. Two sets are kept, normal and map, and each native writes only one of them;
 * mapMode decides which draw plan Engine::draw follows. start resets both sets and only then loads
 * the script, so the script's calls replace the defaults. calcScreenPos uses only the normal set.
 */
#include "map/MapCamera.h"

#include <cmath>

#include "platform/d3d9/D3DX9Math.h"
#include "render3d/core/TvMath.h"

namespace qm {

namespace {

// Worked: a script's 45 degrees becomes 45 × 0.017453292 ≈ 0.785 radians.
constexpr float kDegreesToRadians = 0.017453292f;

// Null when the engine holds no camera, in which case every native does nothing.
Camera* cameraOf(Engine& engine) { return engine.camera.get(); }

// The three components of a Vec3 argument, or null when it is none.
const float* vec3Arg(const ScriptObject& value) { return value.isNull() ? nullptr : scriptVec3Of(value); }

void cameraSetPerspective(HSQUIRRELVM, Engine& e, float fov, float aspect, float zNear, float zFar) {
  // Writes the normal projection only; the view and both map matrices are untouched.
  if (Camera* c = cameraOf(e)) Camera::perspective(c->projection, fov, aspect, zNear, zFar);
}
void cameraSetOrthographic(HSQUIRRELVM, Engine& e, float height, float aspect, float zNear, float zFar) {
  if (Camera* c = cameraOf(e)) Camera::orthographic(c->projection, height, aspect, zNear, zFar);
}
void cameraSetMapPerspective(HSQUIRRELVM, Engine& e, float fov, float aspect, float zNear, float zFar) {
  if (Camera* c = cameraOf(e)) Camera::perspective(c->mapProjection, fov, aspect, zNear, zFar);
}
void cameraSetMapOrthographic(HSQUIRRELVM, Engine& e, float height, float aspect, float zNear, float zFar) {
  if (Camera* c = cameraOf(e)) Camera::orthographic(c->mapProjection, height, aspect, zNear, zFar);
}
// All three vectors must be present; one null argument drops the whole call rather than keeping an
// old component.
void cameraSetView(HSQUIRRELVM, Engine& e, ScriptObject eye, ScriptObject target, ScriptObject up) {
  Camera* c = cameraOf(e);
  const float* pe = vec3Arg(eye);
  const float* pt = vec3Arg(target);
  const float* pu = vec3Arg(up);
  if (c != nullptr && pe != nullptr && pt != nullptr && pu != nullptr) c->setView(pe, pt, pu);
}
void cameraSetMapView(HSQUIRRELVM, Engine& e, ScriptObject eye, ScriptObject target, ScriptObject up) {
  Camera* c = cameraOf(e);
  const float* pe = vec3Arg(eye);
  const float* pt = vec3Arg(target);
  const float* pu = vec3Arg(up);
  if (c != nullptr && pe != nullptr && pt != nullptr && pu != nullptr) c->setMapView(pe, pt, pu);
}
// Engine::draw reads this flag each frame to pick its plan.
void cameraSetMapMode(HSQUIRRELVM, Engine& e, bool on) {
  if (Camera* c = cameraOf(e)) c->mapMode = on;
}

}  // namespace

void Camera::create(Engine* engine, const char16_t* directory) {
  context.attach(engine, ScriptContext::kCamera, directory);
}

void Camera::start(const ScriptObject& environment) {
  // The normal projection is built first so the map projection can start as a copy of it.
  platform::D3DXMatrixPerspectiveFovRH(&projection, 0.7853982f, 1.3333334f, 1.0f, 100.0f);
  view = LMat::Identity();
  mapMode = false;
  mapProjection = projection;
  mapView = LMat::Identity();
  // Loaded last so the script's first calls see the defaults and may replace them.
  context.load(u"main", environment);
}

void Camera::perspective(LMat& out, float fovDegrees, float aspect, float zNear, float zFar) {
  platform::D3DXMatrixPerspectiveFovRH(&out, fovDegrees * kDegreesToRadians, aspect, zNear, zFar);
}

void Camera::orthographic(LMat& out, float height, float aspect, float zNear, float zFar) {
  // Width is height × aspect; height 10 with aspect 1.5 gives a 15 by 10 volume.
  platform::D3DXMatrixOrthoRH(&out, height * aspect, height, zNear, zFar);
}

void Camera::lookAt(LMat& out, const float eye[3], const float target[3], const float up[3]) {
  // A zero up is scaled by its zero length and stays zero.
  const float length = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
  const float scale = length > 0.0f ? 1.0f / length : length;
  const float unitUp[3] = {up[0] * scale, up[1] * scale, up[2] * scale};
  // Only the first three columns of the built matrix are kept; the fourth column is forced to 0,
  // 0, 0, 1.
  const LMat m = tv::buildLookAtMatrix(eye, target, unitUp);
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 3; ++column) out.m[row][column] = m.m[row][column];
    out.m[row][3] = row == 3 ? 1.0f : 0.0f;
  }
}

void Camera::setView(const float eye[3], const float target[3], const float up[3]) {
  lookAt(view, eye, target, up);
}

void Camera::setMapView(const float eye[3], const float target[3], const float up[3]) {
  lookAt(mapView, eye, target, up);
}

// The view-space point feeds the projection; the map matrices play no part, even in map mode.
void Camera::calcScreenPos(const float p[3], float out[3]) const {
  float viewed[3];
  tv::vec3TransformCoord(view, p, viewed);
  tv::vec3TransformCoord(projection, viewed, out);
}

// These names are what scripts call; the map variants write mapProjection and mapView, the others
// projection and view.
void registerCameraNatives(ScriptObject& environment) {
  environment
      .bindOwned<Engine, void(float, float, float, float)>(u"cameraSetPerspective", cameraSetPerspective)
      .bindOwned<Engine, void(float, float, float, float)>(u"cameraSetOrthographic", cameraSetOrthographic)
      .bindOwned<Engine, void(ScriptObject, ScriptObject, ScriptObject)>(u"cameraSetView", cameraSetView)
      .bindOwned<Engine, void(bool)>(u"cameraSetMapMode", cameraSetMapMode)
      .bindOwned<Engine, void(float, float, float, float)>(u"cameraSetMapPerspective",
                                                           cameraSetMapPerspective)
      .bindOwned<Engine, void(float, float, float, float)>(u"cameraSetMapOrthographic",
                                                           cameraSetMapOrthographic)
      .bindOwned<Engine, void(ScriptObject, ScriptObject, ScriptObject)>(u"cameraSetMapView",
                                                                         cameraSetMapView);
}

}  // namespace qm
