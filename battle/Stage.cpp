/*
 * Holds one stage: its settings, its model, and the script thread for its "main". setup clears
 * everything back to defaults, loads the model "main" with its sound-effect groups, plays "start",
 * and runs the stage script with this Stage as the extra context. The natives in the table at the
 * end write the stage's start placement, collision boxes, light, fog, shadow and music. draw,
 * applyFog and drawShadow read those values back when drawing. The shadow is a textured quad under
 * a position, registered for the renderer's depth-sorted pass with drawShadowElement as its draw
 * callback.
 */
#include "battle/Stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/AppServices.h"
#include "battle/BattleEngine.h"
#include "battle/NativeTable.h"
#include "battle/PlayerView.h"
#include "framework/file/velPath.h"
#include "model3d/L3DAnimInstance.h"
#include "platform/d3d9/D3D9Device.h"
#include "render3d/device/L3DDevice.h"
#include "renderer/L3DRenderer.h"

namespace tv {

namespace {

// 1024 fixed units make one world unit, as in the player views.
constexpr float kFixedToWorld = 1.0f / 1024.0f;
constexpr float kDegreesToRadians = 0.017453292f;
// Room for the stage's packed sound-effect group list.
constexpr uint32_t kSeListCapacity = 384;

// Direct3D 9 values the shadow sets.
constexpr uint32_t kCullNone = 1;
constexpr uint32_t kBlendSrcAlpha = 5;
constexpr uint32_t kBlendInvSrcAlpha = 6;
// Registered as one group, triangles kept in order.
constexpr uint32_t kShadowSortFlags = 3;
// The corners run (x-, z-), (x-, z+), (x+, z-), (x+, z+), so triangles 0 1 2 and 2 1 3 cover the
// quad without crossing.
constexpr uint16_t kShadowIndices[6] = {0, 1, 2, 2, 1, 3};

// The depth-sorted pass draws the shadow: both faces, no depth writes, blended by its alpha, in
// world space, with the texture the element was registered with.
bool drawShadowElement(L3DRenderer* renderer, const L3D_RENDERER_VERTEX* vertices, uint32_t vertexCount,
                       const uint16_t* indices, uint32_t indexCount, void* user) {
  // The renderer calls this back for the registered shadow element. user is the texture pointer
  // given to RegistZSortElement, so both must stay the same type.
  L3DDevice& device = *renderer->device;
  device.SetStateRender(platform::D3DRS_CULLMODE, kCullNone);
  device.SetStateRender(platform::D3DRS_ZWRITEENABLE, 0);
  device.SetStateRender(platform::D3DRS_ALPHABLENDENABLE, 1);
  device.SetStateRender(platform::D3DRS_SRCBLEND, kBlendSrcAlpha);
  device.SetStateRender(platform::D3DRS_DESTBLEND, kBlendInvSrcAlpha);
  // The corners are already in world coordinates, so the world matrix is the identity.
  renderer->SetTransform(LMat::Identity(), renderer->view, renderer->projection);
  device.SetStateTexture(0, static_cast<L3DTexture*>(user)->texture);
  device.FlushStates();
  // The vertices are packed into the renderer's scratch bytes, which are resized first. The
  // triangle count is indexCount / 3, so the shadow's 6 indices give 2 triangles.
  renderer->drawBytes.Resize(vertexCount * kL3dRendererVertexSize);
  l3dStoreVertices(renderer->drawBytes.Get(), vertices, vertexCount);
  device.DrawIndexedPrimitiveUP(platform::D3DPT_TRIANGLELIST, vertexCount, indexCount / 3, indices,
                                renderer->drawBytes.Get(), kL3dRendererVertexSize);
  return true;
}

// ---- Natives (the extra context is the stage) ----

void stageSetPlayerStartPos(HSQUIRRELVM, Stage& stage, int32_t index, float x, float y, float z) {
  // Only the two player slots exist; any other index is ignored.
  if (index < 0 || index > 1) return;
  stage.startPositions[index].set(x, y, z);
}

void stageSetPlayerStartRot(HSQUIRRELVM, Stage& stage, int32_t index, float degrees) {
  if (index < 0 || index > 1) return;
  // Degrees to angle units, rounded half away from zero and not wrapped.
  stage.startRotations[index] = toFixed(degrees * kDegreesToRadians);
}

// Both arguments must be Vec3 objects. If either is not, false is returned, the box is not used,
// and the stage keeps its previous box.
bool readBox(const ScriptObject& min, const ScriptObject& max, FixedBox& box) {
  const float* a = scriptVec3Of(min);
  if (a == nullptr) return false;
  const float* b = scriptVec3Of(max);
  if (b == nullptr) return false;
  box.min.set(a[0], a[1], a[2]);
  box.max.set(b[0], b[1], b[2]);
  return true;
}

void stageSetCollMove(HSQUIRRELVM, Stage& stage, ScriptObject min, ScriptObject max) {
  FixedBox box;
  if (readBox(min, max, box)) stage.moveBox = box;
}

void stageSetCollBullet(HSQUIRRELVM, Stage& stage, ScriptObject min, ScriptObject max) {
  FixedBox box;
  if (readBox(min, max, box)) stage.bulletBox = box;
}

// Stored as given; draw normalises it each time it is used.
void stageSetLightPos(HSQUIRRELVM, Stage& stage, float x, float y, float z) {
  stage.lightDirection[0] = x;
  stage.lightDirection[1] = y;
  stage.lightDirection[2] = z;
}

void setColor(float out[4], float r, float g, float b, float a) {
  out[0] = r;
  out[1] = g;
  out[2] = b;
  out[3] = a;
}

// The light colour is stored with alpha 0, while ambient and fog colours get alpha 1.
void stageSetLightColor(HSQUIRRELVM, Stage& stage, float r, float g, float b) {
  setColor(stage.lightColor, r, g, b, 0.0f);
}
void stageSetLightAmbient(HSQUIRRELVM, Stage& stage, float r, float g, float b) {
  setColor(stage.ambientColor, r, g, b, 1.0f);
}
// Setting linear fog also turns fog on. applyFog turns start and end into the renderer's scale and
// offset.
void stageSetFogLinear(HSQUIRRELVM, Stage& stage, float start, float end) {
  stage.fogEnabled = true;
  stage.fogStart = start;
  stage.fogEnd = end;
}
void stageSetFogDisable(HSQUIRRELVM, Stage& stage) { stage.fogEnabled = false; }
void stageSetFogColor(HSQUIRRELVM, Stage& stage, float r, float g, float b) {
  setColor(stage.fogColor, r, g, b, 1.0f);
}
void stageSetShadow(HSQUIRRELVM, Stage& stage, ScriptObject table) { stage.setShadow(table); }

// Music plays on channel 0 with files taken from the stage directory. Without an audio service
// this native and bgmStop do nothing.
void bgmPlay(HSQUIRRELVM, Stage& stage, const SQChar* intro, const SQChar* body, bool loop) {
  if (AppAudio* audio = appServices().audio)
    audio->bgmPlay(0, stage.directory, intro, body, loop, 0.0f, 1.0f, 0.0f);
}
void bgmStop(HSQUIRRELVM, Stage&) {
  if (AppAudio* audio = appServices().audio) audio->bgmStop(0);
}

}  // namespace

// Only the defaults are set here; the model and script wait for setup.
Stage::Stage(Engine* owner, const char16_t* stageDirectory) : engine(owner), directory(stageDirectory) {
  setDefaults();
}

Stage::~Stage() { release(); }

// engine doubles as the loaded flag. After one release, later calls, including the destructor's,
// return at once.
void Stage::release() {
  if (engine == nullptr) return;
  shadowTexture.Reset();
  animation.Reset();
  model.Release();
  delete script;
  script = nullptr;
  engine = nullptr;
  directory = nullptr;
}

// Player 0 starts at z = 1 world unit and player 1 at z = -1. Both boxes span -5 ... 5 world units
// on each axis. The shadow texture is not touched here, so a stage shows a shadow only after
// setShadow loads one.
void Stage::setDefaults() {
  startPositions[0] = FixedVec3{0, 0, 1024};
  startPositions[1] = FixedVec3{0, 0, -1024};
  startRotations[0] = 3217;  // half a turn: the players face each other
  startRotations[1] = 0;
  moveBox = FixedBox{{-5120, -5120, -5120}, {5120, 5120, 5120}};
  bulletBox = moveBox;
  setColor(lightDirection, 0.0f, 1.0f, 1.0f, 0.0f);
  setColor(lightColor, 0.6f, 0.6f, 0.6f, 1.0f);
  setColor(ambientColor, 0.4f, 0.4f, 0.4f, 1.0f);
  fogEnabled = false;
  fogStart = 0.0f;
  fogEnd = 0.0f;
  setColor(fogColor, 0.4f, 0.4f, 0.4f, 1.0f);
  // Texture corners follow the same order as shadowCorners' corners.
  static const float kTex[4][2] = {{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}};
  for (int i = 0; i < 4; ++i) {
    L3D_RENDERER_VERTEX& v = shadowQuad[i];
    v = L3D_RENDERER_VERTEX{};
    // One full weight on matrix 0: the renderer's one-matrix skinning leaves the corner where it is.
    v.weights[0] = 1.0f;
    v.normal[1] = 1.0f;
    v.diffuse = 0xFFFFFFFFu;
    v.tex[0] = kTex[i][0];
    v.tex[1] = kTex[i][1];
  }
  shadowOffset = 0.0f;
  shadowScaleBase = 1.0f;
  shadowScaleRate = 0.0f;
  shadowScaleCut = 1.0f;
}

// Everything from a previous setup is dropped and the defaults restored before anything loads. A
// stage already released keeps only the defaults.
void Stage::setup() {
  shadowTexture.Reset();
  delete script;
  script = nullptr;
  animation.Reset();
  model.Release();
  setDefaults();
  if (engine == nullptr) return;

  char16_t list[kSeListCapacity];
  // The stage's sound-effect group list is packed into a fixed buffer of kSeListCapacity entries.
  engine->buildSeGroupList(kSeListCapacity, list, directory, nullptr, true);
  char16_t path[kDv3dPathSize];
  velPathCompose(kDv3dPathSize, path, directory, u"main", nullptr);
  Dv3dObject::loadWithSe(list, engine->system, model, path, kSeListCapacity);
  // The "start" animation plays only when the model loaded.
  if (model.instance) {
    animation = model.instance->CreateAnim("start");
    model.instance->SetAnim(animation, 1);
  }

  // The script runs after the defaults and the model are in place, so anything its natives set
  // overrides the defaults. loadIn gives the thread the engine as owner and this stage as extra
  // context.
  script = new ScriptThread(engine->scriptHost, engine->stageEnvironment());
  script->loadIn(directory, u"main", engine, this);
}

// Linear fog values are chosen so scale * d + offset is 1 at fogStart and 0 at fogEnd. For
// example, start 10 and end 30 give span 20, scale -0.05 and offset 1.5.
void Stage::applyFog(L3DRenderer& renderer) const {
  if (!fogEnabled) {
    renderer.fogEnable = 0;
    return;
  }
  const float span = fogEnd - fogStart;
  renderer.fogEnable = 1;
  renderer.fogScale = -1.0f / span;
  renderer.fogOffset = fogEnd / span;
  renderer.SetFogColor(fogColor[0], fogColor[1], fogColor[2]);
}

// The stored light direction is normalised on every draw, and a model that failed to load is
// skipped.
void Stage::draw(L3DRenderer& renderer) const {
  float direction[3];
  vec3Normalize(lightDirection, direction);
  renderer.SetLightDirection(direction);
  if (model.instance) renderer.DrawObjectInstance(*model.instance, lightColor, ambientColor, 0);
}

// The quad lies at the move box's floor plus the shadow offset. Its size shrinks by scaleRate per
// world unit of height above the floor, but never below scaleCut. For example, 2 world units up
// with base 2, rate 0.25 and cut 0.5 gives size 1.5 and a half width of 0.75.
void Stage::shadowCorners(const FixedVec3& position, float corners[4][3]) const {
  const float h = static_cast<float>(moveBox.min.y) * kFixedToWorld + shadowOffset;
  const float lift = static_cast<float>(wrapSub(position.y, moveBox.min.y)) * shadowScaleRate * kFixedToWorld;
  const float size = std::max(shadowScaleCut, shadowScaleBase - lift);
  const float half = size * 0.5f;
  const float x = static_cast<float>(position.x) * kFixedToWorld;
  const float z = static_cast<float>(position.z) * kFixedToWorld;
  const float xs[4] = {x - half, x - half, x + half, x + half};
  const float zs[4] = {z - half, z + half, z - half, z + half};
  for (int i = 0; i < 4; ++i) {
    corners[i][0] = xs[i];
    corners[i][1] = h;
    corners[i][2] = zs[i];
  }
}

// Without a shadow texture no shadow is drawn, which is the state after setup.
void Stage::drawShadow(L3DRenderer& renderer, const FixedVec3& position) {
  if (!shadowTexture) return;
  float corners[4][3];
  shadowCorners(position, corners);
  for (int i = 0; i < 4; ++i) std::memcpy(shadowQuad[i].position, corners[i], sizeof corners[i]);
  const LMat identity = LMat::Identity();
  // The quad goes through the renderer's pose step with one identity matrix; the full weight on
  // matrix 0 leaves the corners unchanged. The positions it writes are passed on when the element
  // is registered.
  renderer.ProcessVertexPoses(shadowQuad, 4, 1, nullptr, 0, &identity, 1, identity);
  // The depth sort key is the quad's centre at shadow height, transformed by the view-projection
  // matrix.
  const float centre[3] = {static_cast<float>(position.x) * kFixedToWorld, corners[0][1],
                           static_cast<float>(position.z) * kFixedToWorld};
  float key[3];
  vec3TransformCoord(renderer.viewProjection, centre, key);
  renderer.RegistZSortElement(key, 4, shadowQuad, renderer.skinnedPositions.Get(), kShadowIndices, 6,
                              &drawShadowElement, shadowTexture.Get(), kShadowSortFlags);
}

// Texture and texture coordinates change only when texName is a non-empty string; otherwise the
// old ones stay. Colour, offset and scale fields are reset on every call, taking their defaults
// when a key is missing.
void Stage::setShadow(const ScriptObject& table) {
  const SQChar* name = table.getString(u"texName");
  const float left = table.getFloat(u"texLeft", 0.0f);
  const float top = table.getFloat(u"texTop", 0.0f);
  const float right = table.getFloat(u"texRight", 1.0f);
  const float bottom = table.getFloat(u"texBottom", 1.0f);
  if (name != nullptr && name[0] != 0) {
    kosm::rcptr<L3DTexture> texture;
    // Whatever the load leaves in texture replaces the old texture. An empty result turns the
    // shadow off, since drawShadow checks it.
    dv3dLoadTextureFromDir(name, directory, texture, engine != nullptr ? engine->system : nullptr, false);
    shadowTexture = texture;
    const float tex[4][2] = {{left, top}, {left, bottom}, {right, top}, {right, bottom}};
    for (int i = 0; i < 4; ++i) {
      shadowQuad[i].tex[0] = tex[i][0];
      shadowQuad[i].tex[1] = tex[i][1];
    }
  }
  // All four corners share one packed diffuse colour, white and opaque by default.
  const uint32_t diffuse = colorPack(table.getFloat(u"colRed", 1.0f), table.getFloat(u"colGreen", 1.0f),
                                     table.getFloat(u"colBlue", 1.0f), table.getFloat(u"colAlpha", 1.0f));
  for (L3D_RENDERER_VERTEX& v : shadowQuad) v.diffuse = diffuse;
  shadowOffset = table.getFloat(u"offset", 0.0f);
  shadowScaleBase = table.getFloat(u"scaleBase", 1.0f);
  shadowScaleRate = table.getFloat(u"scaleRate", 0.0f);
  shadowScaleCut = table.getFloat(u"scaleCut", 1.0f);
}

namespace {

using S = Stage;
using O = ScriptObject;

// Thirteen stage natives with the stage as extra context, plus the shared playerGetName, which is
// bound through bindPlayerGetName.
constexpr NativeEntry kStageNatives[] = {
    {u"stageSetPlayerStartPos", extraNative<S, void(int32_t, float, float, float), stageSetPlayerStartPos>},
    {u"stageSetPlayerStartRot", extraNative<S, void(int32_t, float), stageSetPlayerStartRot>},
    {u"stageSetCollMove", extraNative<S, void(O, O), stageSetCollMove>},
    {u"stageSetCollBullet", extraNative<S, void(O, O), stageSetCollBullet>},
    {u"stageSetLightPos", extraNative<S, void(float, float, float), stageSetLightPos>},
    {u"stageSetLightColor", extraNative<S, void(float, float, float), stageSetLightColor>},
    {u"stageSetLightAmbient", extraNative<S, void(float, float, float), stageSetLightAmbient>},
    {u"stageSetFogLinear", extraNative<S, void(float, float), stageSetFogLinear>},
    {u"stageSetFogDisable", extraNative<S, void(), stageSetFogDisable>},
    {u"stageSetFogColor", extraNative<S, void(float, float, float), stageSetFogColor>},
    {u"stageSetShadow", extraNative<S, void(O), stageSetShadow>},
    {u"bgmPlay", extraNative<S, void(const SQChar*, const SQChar*, bool), bgmPlay>},
    {u"bgmStop", extraNative<S, void(), bgmStop>},
    {u"playerGetName", sharedNative<bindPlayerGetName>},
};

}  // namespace

// Every entry of kStageNatives is bound into the environment.
void registerStageNatives(ScriptObject& environment) { bindNatives(environment, kStageNatives); }

// The names come back in table order, matching what registerStageNatives binds.
std::vector<const char16_t*> stageNativeNames() { return nativeNames(kStageNatives); }

}  // namespace tv
