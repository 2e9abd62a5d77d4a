/*
 * Implements the camera base and the scripted player camera. init and start set the defaults.
 * setPerspective builds the projection and marks the draw projection stale. setView builds a
 * look-at view matrix. getMatrices rebuilds the draw projection only when the view count changes.
 * CameraPlayer runs the system folder's "camera" script on each update, and that script's natives
 * set the perspective and view of the camera passed as extra context.
 */
#include "battle/Camera.h"

#include "battle/BattleEngine.h"
#include "battle/NativeTable.h"
#include "battle/Parameter.h"
#include "battle/PlayerView.h"
#include "platform/d3d9/D3DX9Math.h"
#include "render3d/core/TvMath.h"

namespace tv {

namespace {

// These are pi/4, 4/3 and pi/180 in single precision.
constexpr float kQuarterPi = 0.7853982f;
constexpr float kFourThirds = 1.3333334f;
constexpr float kDegreesToRadians = 0.017453292f;

// Scripts give degrees; for example, 45 becomes about 0.785 radians, the default field of view.
void cameraSetPerspective(HSQUIRRELVM, Camera& camera, float degrees, float aspect, float nearZ, float farZ) {
  camera.setPerspective(degrees * kDegreesToRadians, aspect, nearZ, farZ);
}

// Each check returns before setView, so one bad argument leaves the whole view unchanged.
void cameraSetView(HSQUIRRELVM, Camera& camera, ScriptObject eye, ScriptObject target, ScriptObject up) {
  // A value that is no Vec3 is the logged script error; the view then stays.
  const float* e = scriptVec3Of(eye);
  if (e == nullptr) return;
  const float* t = scriptVec3Of(target);
  if (t == nullptr) return;
  const float* u = scriptVec3Of(up);
  if (u == nullptr) return;
  camera.setView(e, t, u);
}

int32_t cameraGetPlayerId(HSQUIRRELVM, Camera& camera) { return camera.playerId; }

// The value is written only when the player exists and the index names one of its parameters;
// otherwise nothing happens.
void playerSetParameterValue(HSQUIRRELVM, Engine& engine, int32_t id, int32_t index, int32_t value) {
  const Player* player = engine.player(id);
  if (Parameter* parameter = player != nullptr ? playerParameter(*player, index) : nullptr)
    parameter->set(value);
}

}  // namespace

LMat perspectiveFovRH(float fov, float aspect, float nearZ, float farZ) {
  LMat out;
  platform::D3DXMatrixPerspectiveFovRH(&out, fov, aspect, nearZ, farZ);
  return out;
}

void Camera::init(Engine* owner, int32_t player) {
  engine = owner;
  playerId = player;
  // init uses a near plane of 1, while CameraPlayer::start uses 0.1.
  setPerspective(kQuarterPi, kFourThirds, 1.0f, 100.0f);
  view = LMat::Identity();
}

void Camera::setPerspective(float newFov, float newAspect, float newNear, float newFar) {
  projection = perspectiveFovRH(newFov, newAspect, newNear, newFar);
  fov = newFov;
  aspect = newAspect;
  nearZ = newNear;
  farZ = newFar;
  // A count of 0 makes the next getMatrices call with 1 or 2 views rebuild the draw projection.
  preparedViewCount = 0;
}

void Camera::setView(const float eye[3], const float target[3], const float up[3]) {
  // The up vector is normalised here and once more inside the look-at: both steps round.
  float u[3];
  vec3Normalize(up, u);
  view = buildLookAtMatrix(eye, target, u);
  // The first three entries of the fourth column are forced to 0 and the corner to 1, whatever the
  // look-at left there.
  view(0, 3) = 0.0f;
  view(1, 3) = 0.0f;
  view(2, 3) = 0.0f;
  view(3, 3) = 1.0f;
}

void Camera::getMatrices(LMat& viewOut, LMat& projectionOut, int32_t viewCount) {
  // For example, with an aspect of 4/3, two views draw with 2/3 at the same fov. Going back to one
  // view copies the set projection again. A count of 0 before any call matches the initial 0, so
  // drawProjection keeps its default.
  if (viewCount != preparedViewCount) {
    if (viewCount == 1) {
      drawProjection = projection;
    } else if (viewCount == 2) {
      drawProjection = perspectiveFovRH(fov, aspect * 0.5f, nearZ, farZ);
    }
    preparedViewCount = viewCount;
  }
  projectionOut = drawProjection;
  viewOut = view;
}

CameraPlayer::~CameraPlayer() { CameraPlayer::release(); }

// The script is nulled after deletion, so the destructor's second call is harmless.
void CameraPlayer::release() {
  delete script;
  script = nullptr;
  engine = nullptr;
}

void CameraPlayer::update() {
  if (script != nullptr) script->work();
}

// The defaults are set before the script loads, so the script's body and "init" can override them.
// Without an engine no script is made and update does nothing.
void CameraPlayer::start() {
  delete script;
  script = nullptr;
  setPerspective(kQuarterPi, kFourThirds, 0.1f, 100.0f);
  static const float kEye[3] = {1.0f, 2.0f, 5.0f};
  static const float kTarget[3] = {0.0f, 0.0f, 0.0f};
  static const float kUp[3] = {0.0f, 1.0f, 0.0f};
  setView(kEye, kTarget, kUp);
  if (engine == nullptr) return;
  script = new ScriptThread(engine->scriptHost, engine->cameraEnvironment());
  script->loadIn(engine->systemDirectory, u"camera", engine, this);
}

namespace {

using O = ScriptObject;

// extraNative hands the native the camera; ownedNative hands it the engine. cameraNativeNames
// reports this order.
constexpr NativeEntry kCameraNatives[] = {
    {u"cameraSetPerspective", extraNative<Camera, void(float, float, float, float), cameraSetPerspective>},
    {u"cameraSetView", extraNative<Camera, void(O, O, O), cameraSetView>},
    {u"cameraGetPlayerId", extraNative<Camera, int32_t(), cameraGetPlayerId>},
    {u"playerGetParameterValue", sharedNative<bindPlayerGetParameterValue>},
    {u"playerSetParameterValue",
     ownedNative<Engine, void(int32_t, int32_t, int32_t), playerSetParameterValue>},
    {u"playerGetCollMove", sharedNative<bindPlayerGetCollMove>},
    {u"playerGetPos", sharedNative<bindPlayerGetPos>},
    {u"playerGetRot", sharedNative<bindPlayerGetRot>},
};

}  // namespace

void registerCameraNatives(ScriptObject& environment) { bindNatives(environment, kCameraNatives); }

std::vector<const char16_t*> cameraNativeNames() { return nativeNames(kCameraNatives); }

}  // namespace tv
