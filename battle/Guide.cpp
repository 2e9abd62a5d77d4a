/*
 * Provides the natives of the guide environment, the head-up display scripts. Each native reaches
 * one of two objects. The guide, the script's extra context, supplies the target and the sprite
 * engine where images, fonts and renderers are made. The engine, the thread's owner, supplies the
 * view layout, point projection, frame rate, net-sync state, parameter rates and music. Player and
 * controller reads use the shared bindings. registerGuideNatives adds the sprite natives before
 * this table.
 */
#include "battle/Guide.h"

#include <algorithm>

#include "app/AppServices.h"
#include "app/System.h"
#include "battle/BattleEngine.h"
#include "battle/NativeTable.h"
#include "battle/Camera.h"
#include "battle/Parameter.h"
#include "battle/PlayerView.h"
#include "battle/Stage.h"
#include "battle/SystemNatives.h"
#include "render3d/core/TvMath.h"
#include "script/ScriptHost.h"
#include "sprite/Sprite1Engine.h"
#include "sprite/Sprite1Natives.h"

namespace tv {

namespace {

// This guards indexing of the two-entry per-player arrays.
bool isPlayerId(int32_t id) { return id >= 0 && id < static_cast<int32_t>(Engine::kPlayers); }

int32_t guideGetTarget(HSQUIRRELVM, Guide& guide) { return guide.target; }

int32_t guideGetDrawType(HSQUIRRELVM, Engine& engine) { return engine.drawType; }

int32_t guideGetDrawTarget(HSQUIRRELVM, Engine& engine, int32_t view) {
  // A view outside 0 and 1 reads kNoPlayer, the same as a view with no target.
  return isPlayerId(view) ? engine.drawTargetIds[view] : Engine::kNoPlayer;
}

// A point that is not a Vec3 gives script null. An id with no camera gives a zero Vec3.
ScriptObject guideGetScreenPos(HSQUIRRELVM vm, Engine& engine, int32_t id, ScriptObject point) {
  const float* p = scriptVec3Of(point);
  if (p == nullptr) return ScriptObject::null(vm);
  const Camera* camera = isPlayerId(id) ? engine.cameras[id] : nullptr;
  if (camera == nullptr) return scriptNewVec3(vm, 0.0f, 0.0f, 0.0f);
  // The camera's own projection, not the one made for two views.
  LMat m;
  // The point passes through the view, then the projection. vec3TransformCoord divides by w, so x
  // and y fall in -1 to 1 for points inside the frustum.
  LMat::Multiply(m, camera->view, camera->projection);
  float out[3];
  vec3TransformCoord(m, p, out);
  return scriptNewVec3(vm, out[0], out[1], out[2]);
}

int32_t systemGetCurrentFps(HSQUIRRELVM, Engine& engine) {
  // This reports the frame controller's count for its last window, cast to a signed integer.
  return static_cast<int32_t>(engine.frameController.framesLastWindow);
}

Net* netOf(const Engine& engine) { return engine.system != nullptr ? engine.system->net : nullptr; }

// Net sync counts as on whenever the system has a net object. Without a system or a net, connect
// and delay read 0.
bool systemIsNetSync(HSQUIRRELVM, Engine& engine) { return netOf(engine) != nullptr; }

int32_t systemGetNetSyncConnect(HSQUIRRELVM, Engine& engine) {
  Net* net = netOf(engine);
  // This reports the connect state of this machine's own id.
  return net != nullptr ? net->getConnect(net->getId()) : 0;
}

int32_t systemGetNetSyncDelay(HSQUIRRELVM, Engine& engine) {
  Net* net = netOf(engine);
  return net != nullptr ? static_cast<int32_t>(net->getDelay()) : 0;
}

// A missing player or parameter reads a rate of 0.
float playerGetParameterRate(HSQUIRRELVM, Engine& engine, int32_t id, int32_t index) {
  const Player* player = engine.player(id);
  const Parameter* parameter = player != nullptr ? playerParameter(*player, index) : nullptr;
  return parameter != nullptr ? parameter->rate() : 0.0f;
}

// Images and the rest are made in the guide's own sprite engine; without one there is nothing to
// make them in.
void* createImage(Guide& guide, const char16_t* directory, const SQChar* name) {
  // Without a sprite engine or a directory, the script receives null.
  if (guide.sprites1 == nullptr || directory == nullptr) return nullptr;
  return sprite1CreateImage(directory, guide.sprites1, name);
}

void* spriteCreateSystemImage(HSQUIRRELVM, Guide& guide, const SQChar* name) {
  return createImage(guide, guide.engine != nullptr ? guide.engine->systemDirectory : nullptr, name);
}

void* spriteCreateStageImage(HSQUIRRELVM, Guide& guide, const SQChar* name) {
  const Engine* engine = guide.engine;
  // Stage images come from the stage's folder; with no stage the result is null.
  return createImage(
      guide, engine != nullptr && engine->stage != nullptr ? engine->stage->directory : nullptr, name);
}

void* spriteCreatePlayerImage(HSQUIRRELVM, Guide& guide, int32_t id, const SQChar* name) {
  const Player* player = guide.engine != nullptr ? guide.engine->player(id) : nullptr;
  // Player images come from that player's folder; an id with no player gives null.
  return createImage(guide, player != nullptr ? playerDirectory(*player) : nullptr, name);
}

void* spriteCreateDynamicImage(HSQUIRRELVM, Guide& guide, int32_t width, int32_t height) {
  if (guide.sprites1 == nullptr) return nullptr;
  // Negative sizes clamp to 0 before the unsigned cast. For example, -5 by 64 becomes 0 by 64
  // rather than a huge width.
  return sprite1CreateDynamicImage(static_cast<uint32_t>(std::max(width, 0)),
                                   static_cast<uint32_t>(std::max(height, 0)), guide.sprites1);
}

void* spriteCreateFont(HSQUIRRELVM, Guide& guide, int32_t size) {
  return guide.sprites1 != nullptr ? sprite1CreateFont(guide.sprites1, size) : nullptr;
}

void* spriteCreateRenderer(HSQUIRRELVM, Guide& guide, int32_t width, int32_t height, int32_t levels) {
  return guide.sprites1 != nullptr ? sprite1CreateRenderer(guide.sprites1, width, height, levels) : nullptr;
}

void bgmSetVolume(HSQUIRRELVM, Engine&, float volume) {
  // The volume is set on music channel 0, and only when the audio service exists.
  if (AppAudio* audio = appServices().audio) audio->bgmSetVolume(0, volume);
}

// The guide's fade: the volume falls to 0 in that time while the music keeps playing.
void bgmFadeout(HSQUIRRELVM, Engine&, int32_t milliseconds) {
  // For example, 500 ms gives a speed of 2.0. A zero or negative time gives a speed of 0.
  const float speed = milliseconds > 0 ? 1000.0f / static_cast<float>(milliseconds) : 0.0f;
  if (AppAudio* audio = appServices().audio) audio->bgmRampVolume(0, 0.0f, speed);
}

void bgmPlaySound(HSQUIRRELVM, Engine& engine, int32_t type, const SQChar* name) {
  // The sound is looked up in the system directory, on the channel type the script gives.
  if (AppAudio* audio = appServices().audio) audio->bgmPlaySound(type, engine.systemDirectory, name, 0);
}

}  // namespace

namespace {

using E = Engine;
using G = Guide;
using O = ScriptObject;
using I = int32_t;

// extraNative hands the native the guide; ownedNative hands it the engine; sharedNative uses the
// common bindings.
constexpr NativeEntry kGuideNatives[] = {
    {u"guideGetTarget", extraNative<G, I(), guideGetTarget>},
    {u"guideGetDrawType", ownedNative<E, I(), guideGetDrawType>},
    {u"guideGetDrawTarget", ownedNative<E, I(I), guideGetDrawTarget>},
    {u"guideGetScreenPos", ownedNative<E, O(I, O), guideGetScreenPos>},
    {u"systemGetCurrentFps", ownedNative<E, I(), systemGetCurrentFps>},
    {u"systemIsNetSync", ownedNative<E, bool(), systemIsNetSync>},
    {u"systemGetNetSyncConnect", ownedNative<E, I(), systemGetNetSyncConnect>},
    {u"systemGetNetSyncDelay", ownedNative<E, I(), systemGetNetSyncDelay>},
    {u"playerGetName", sharedNative<bindPlayerGetName>},
    {u"playerGetParameterValue", sharedNative<bindPlayerGetParameterValue>},
    {u"playerGetParameterRate", ownedNative<E, float(I, I), playerGetParameterRate>},
    {u"playerGetParameterRange", sharedNative<bindPlayerGetParameterRange>},
    {u"playerGetDamageTarget", sharedNative<bindPlayerGetDamageTarget>},
    {u"spriteCreateSystemImage", extraNative<G, void*(const SQChar*), spriteCreateSystemImage>},
    {u"spriteCreateStageImage", extraNative<G, void*(const SQChar*), spriteCreateStageImage>},
    {u"spriteCreatePlayerImage", extraNative<G, void*(I, const SQChar*), spriteCreatePlayerImage>},
    {u"spriteCreateDynamicImage", extraNative<G, void*(I, I), spriteCreateDynamicImage>},
    {u"spriteCreateFont", extraNative<G, void*(I), spriteCreateFont>},
    {u"spriteCreateRenderer", extraNative<G, void*(I, I, I), spriteCreateRenderer>},
    {u"ctrlIsDevice", sharedNative<bindCtrlIsDevice>},
    {u"ctrlGetEvent", sharedNative<bindCtrlGetEvent>},
    {u"bgmSetVolume", ownedNative<E, void(float), bgmSetVolume>},
    {u"bgmFadeout", ownedNative<E, void(I), bgmFadeout>},
    {u"bgmPlaySound", ownedNative<E, void(I, const SQChar*), bgmPlaySound>},
};

}  // namespace

// The sprite natives go in first, then this table. guideNativeNames lists only this table's names.
void registerGuideNatives(ScriptObject& environment) {
  registerSpriteNatives(environment);
  bindNatives(environment, kGuideNatives);
}

std::vector<const char16_t*> guideNativeNames() { return nativeNames(kGuideNatives); }

}  // namespace tv
