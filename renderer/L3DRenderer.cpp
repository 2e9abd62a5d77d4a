/*
 * Builds the renderer that draws models over a device and hosts their instances and effects.
 * Create loads a vertex shader for each named kind and variant, plus the kinds' pixel shaders,
 * from a shader archive stream. It then registers the "system" name and makes the effect manager,
 * and the sound-effect manager when a sound manager is given. Release drops all of it, the device
 * last. Host calls from instances and effects go to those managers and do nothing when a manager
 * is absent. Textures are cached on the device under "<pack>/<name>". SetViewProjection clears
 * derivedFlags, and the inverse matrices and aspect factors are recomputed once on their next
 * request.
 */
#include "renderer/L3DRenderer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/DMFile.h"
#include "model3d/L3DEffectManager.h"
#include "model3d/L3DObjectInstance.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

using platform::D3DRS_FOGCOLOR;
using platform::D3DRS_FOGENABLE;

// Each kind gives its shader-entry stem, its pixel-shader entry (only map3 has one here) and its
// palette base; Create walks the table by kind index.
const L3DRenderer::KindInfo L3DRenderer::kKinds[kKindCount] = {
    {"normal", nullptr, 8},   {"highlight", nullptr, 9},    {"furlight", nullptr, 9},
    {"texlight", nullptr, 7}, {"texhighlight", nullptr, 8}, {"texfurlight", nullptr, 8},
    {"edge", nullptr, 7},     {"line", nullptr, 5},         {"linecolor", nullptr, 6},
    {"nolight", nullptr, 5},  {"map3", "map3_psh", 8},
};

L3DRenderer::L3DRenderer() {
  // The constructor seeds with a constant so the state is defined before Create, which reseeds
  // from the clock.
  _InitRandom(4357, random);
  defaultOption.type = 0;
}

L3DRenderer::~L3DRenderer() { Release(); }

void L3DRenderer::_InitRandom(uint32_t seed, L3D_RANDOM& state) {
  uint32_t x[4];
  uint32_t v = seed;
  for (uint32_t i = 0; i < 4; ++i) {
    v = 1812433253u * (v ^ (v >> 30)) + (i + 1);
    x[i] = v;
  }
  state = L3D_RANDOM{x[0], x[1], x[2], x[3]};
  for (int i = 0; i < 8; ++i) l3dRandNext(state);
}

uint32_t L3DRenderer::_NextRandom() { return l3dRandNext(random); }

void L3DRenderer::Create(const kosm::rcptr<L3DDevice>& newDevice, const kosm::rcptr<kosm::DsndManager>& sound,
                         kosm::DData& archiveStream) {
  device = newDevice;
  frameRate = 60;
  soundManager = sound;
  _InitRandom(static_cast<uint32_t>(std::time(nullptr)), random);
  fogEnable = 0;
  alphaShaderCount = 0;
  alphaShaderUsed = 0;
  nnidCount = 0;
  // The name registry starts empty, so "system" below is the first name registered.
  for (auto& head : nnidBuckets) head = nullptr;

  kosm::rcptr<kosm::DMFile> archive;
  archive.New();
  if (!archive->Open(archiveStream))
    l3dError(u8"[L3DRenderer::Create] レンダリングシェーダファイルが開けない(%s)", archiveStream.GetName());
  for (uint32_t kind = 0; kind < kKindCount; ++kind) {
    paletteBase[kind] = kKinds[kind].paletteBase;
    registersPerMatrix[kind] = kRegistersPerMatrix;
    if (kKinds[kind].name[0] == '\0') continue;
    for (uint32_t variant = 0; variant < kVariantCount; ++variant) {
      char entryName[kLfmNameSize];
      // Entries are named "<kind>_b<variant>", such as "normal_b0"; an entry missing from the
      // archive is reported through l3dError.
      std::snprintf(entryName, sizeof entryName, "%s_b%u", kKinds[kind].name, variant);
      kosm::DData entry;
      if (!archive->OpenData(entry, entryName))
        l3dError(u8"[L3DRenderer::Create] レンダリングシェーダファイル\"%s\"が開けない(%s)",
                 kKinds[kind].name, archiveStream.GetName());
      // The array is laid out kind by kind: kind * kVariantCount + variant, the same index Release
      // walks.
      vertexShaders[kind * kVariantCount + variant] = device->CreateVShader(entry);
    }
  }
  // Only kinds with a pixel-shader name load one; in the table that is map3, with "map3_psh".
  for (uint32_t kind = 0; kind < kKindCount; ++kind) {
    const char* name = kKinds[kind].pixelShader;
    if (name == nullptr) continue;
    kosm::DData entry;
    if (!archive->OpenData(entry, name))
      l3dError(u8"[L3DRenderer::Create] ピクセルシェーダファイル\"%s\"が開けない(%s)", name,
               archiveStream.GetName());
    pixelShaders[kind] = device->CreatePShader(entry);
  }

  defaultOption.type = 0;
  defaultOption.blendType = 0;
  defaultOption.edgeWidth = 0.0f;
  defaultOption.wrapMode = 0;
  zsortHead = nullptr;
  zsortCount = 0;
  zsortFreeGroupCount = 0;
  zsortFreeElementCount = 0;
  sortedIndexCount = 0;

  systemNnid = LResManager::AddNnid(this, "system");
  // Without a sound manager there is no sound-effect manager, which is why every Se method checks
  // seManager first.
  if (soundManager) seManager = std::make_unique<LSeManager>(soundManager.Get());
  effectManager = std::make_unique<L3DEffectManager>();
  effectManager->Create(this);
}

void L3DRenderer::Release() {
  // The managers go first, while the device is still held; the device reference is dropped last.
  effectManager.reset();
  seManager.reset();
  // Each instance's Release drops its own entry; the list holds no references.
  while (objectInstances.GetCount() != 0) objectInstances.GetFirst()->Release();
  objectInstances.Clear();
  nnidCount = 0;
  nnidBlocks.clear();
  for (auto& head : nnidBuckets) head = nullptr;
  FreeZSort();
  matrixPaletteCount = 0;
  matrixPalette = LMatBuffer();
  paletteRegisters = {};
  batchIndices = {};
  drawBytes = {};
  skinnedPositions = {};
  skinPalette = LMatBuffer();
  alphaShaderCount = 0;
  alphaShaderUsed = 0;
  alphaShaders = {};
  alphaShaderBlocks.clear();
  for (uint32_t kind = 0; kind < kKindCount; ++kind) {
    for (uint32_t variant = 0; variant < kVariantCount; ++variant)
      vertexShaders[kind * kVariantCount + variant].Reset();
    pixelShaders[kind].Reset();
  }
  soundManager.Reset();
  device.Reset();
}

uint32_t L3DRenderer::StopAll() {
  if (seManager) {
    while (seManager->playing != nullptr) seManager->_StopVoice(seManager->playing);
  }
  if (effectManager) effectManager->StopAll();
  return 0;
}

void L3DRenderer::CreateObjectInstance(kosm::rcptr<L3DObjectInstance>& result,
                                       const kosm::rcptr<L3DObjectData>& model,
                                       const L3D_OBJINST_PARAM& param) {
  result.New();
  // The instance is created with this renderer and then listed, so Release can reach every live
  // instance.
  result->Create(this, model, param);
  AddObjectInstance(result.Get());
}

void L3DRenderer::_RemoveObjectInstance(L3DObjectInstance* instance) {
  for (auto it = objectInstances.Begin(); it != objectInstances.End(); it = objectInstances.Next(it)) {
    if (objectInstances.GetData(it).Get() == instance) {
      objectInstances.Erase(it);
      return;
    }
  }
}

void L3DRenderer::AddObjectInstance(L3DObjectInstance* instance) {
  // Borrow takes no reference, so the list never keeps an instance alive; its owners do.
  objectInstances.AddTail(kosm::rcptr<L3DObjectInstance>::Borrow(instance));
}

// ---- Host of instances and effects ----

uint32_t L3DRenderer::GetDeviceFlags() { return device ? device->GetFlags() : 0; }

// The sound-effect manager's groups are what models and effects hold as L3DSeGroup.
namespace {
// The cast holds only for groups that came from the sound-effect manager.
LSeManager::_GROUPINFO* groupOf(L3DSeGroup* group) { return static_cast<LSeManager::_GROUPINFO*>(group); }
}  // namespace

void L3DRenderer::SeAddGroupRef(L3DSeGroup* group) {
  if (seManager && group != nullptr) ++groupOf(group)->refs;
}

void L3DRenderer::SeUnloadGroup(L3DSeGroup* group) {
  if (seManager && group != nullptr) seManager->UnloadGroup(groupOf(group));
}

void L3DRenderer::SeUnloadGroups(L3DSeGroup* const* groups, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) SeUnloadGroup(groups[i]);
}

void L3DRenderer::SePlay(L3DSeGroup* group, uint32_t sound, const void* key) {
  if (seManager && group != nullptr) seManager->Play(sound, groupOf(group), key);
}

void L3DRenderer::SeStopKey(const void* key) {
  if (seManager) seManager->StopKey(key);
}

L3D_EFFECT_DATA* L3DRenderer::GetFirstEffectData() {
  return effectManager ? effectManager->GetFirstData() : nullptr;
}

L3D_EFFECT_DATA* L3DRenderer::FindEffectData(uint32_t id) {
  return effectManager ? effectManager->FindData(id) : nullptr;
}

void L3DRenderer::PlayEffect(L3D_EFFECT_DATA* data, uint32_t effect, int32_t delay, int32_t lifetime,
                             const float offset[3], const float rotation[4], const float scale[3],
                             const void* key, const L3D_TRANSFORM* owner, const L3D_TRANSFORM* edgeA,
                             const L3D_TRANSFORM* edgeB) {
  if (!effectManager) return;
  // Events pass 0; a negative delay would wait for billions of frames.
  effectManager->Play(data, effect, delay > 0 ? static_cast<uint32_t>(delay) : 0u, lifetime, offset, rotation,
                      scale, key, owner, edgeA ? edgeA->position : nullptr,
                      edgeB ? edgeB->position : nullptr);
}

void L3DRenderer::DetachEffectKey(const void* key) {
  if (effectManager) effectManager->DetachKey(key);
}

const char* L3DRenderer::GetResourceName(uint32_t id) {
  // Valid ids run from 1 to nnidCount; 0 or a larger id gives the empty name instead of a lookup.
  if (id == 0 || id > nnidCount) return "";
  return LResManager::GetNnidName(this, id);
}

platform::Direct3DTexture9* L3DRenderer::LoadTexture(kosm::rcptr<L3DTexture>& out, uint32_t pack,
                                                     const char* name, uint32_t mipmaps) {
  if (!device) {
    out.Reset();
    return nullptr;
  }
  LoadTexture(out, pack, name, mipmaps != 0);
  return out ? out->texture : nullptr;
}

void L3DRenderer::SetViewProjection(const LMat& newView, const LMat& newProjection) {
  // Clearing derivedFlags makes the cached inverses and aspect factors recompute from the new
  // matrices on their next use.
  derivedFlags = 0;
  view = newView;
  projection = newProjection;
  LMat::Multiply(viewProjection, view, projection);
  LMat::Transpose(viewProjectionT, viewProjection);
}

void L3DRenderer::SetLightDirection(const float v[3]) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A zero vector gives a zero direction instead of a division by zero.
  for (int i = 0; i < 3; ++i) lightDirection[i] = length > 0.0f ? v[i] / length : 0.0f;
}

namespace {

// c * 255 rounded to nearest, keeping the low 8 bits (channels outside 0..1 wrap, never overflow).
uint32_t fogChannel(float c) {
  // Worked values: 0.5 gives 127.5, rounded away from zero to 128; 1.5 gives 383, kept as 127;
  // -0.2 gives -51, which fmod leaves negative and the next step moves to 205; NaN or infinity
  // gives 0.
  const double rounded = std::round(static_cast<double>(c * 255.0f));
  if (!std::isfinite(rounded)) return 0;
  double low = std::fmod(rounded, 256.0);
  if (low < 0) low += 256.0;
  return static_cast<uint32_t>(low) & 0xFF;
}

}  // namespace

void L3DRenderer::SetFogColor(float red, float green, float blue) {
  // The channels are packed as 0x00RRGGBB, so (1, 0.5, 0) gives 0xFF8000.
  fogColor = fogChannel(red) << 16 | fogChannel(green) << 8 | fogChannel(blue);
}

void L3DRenderer::SetTransform(const LMat& a, const LMat& b, const LMat& c) {
  if (fogEnable) {
    device->SetStateRender(D3DRS_FOGENABLE, 1);
    device->SetStateRender(D3DRS_FOGCOLOR, fogColor);
  } else {
    device->SetStateRender(D3DRS_FOGENABLE, 0);
  }
  _SetVertexShader(kNolight, 0, 0);
  LMat abc, t;
  LMat::Multiply(abc, a, b);
  LMat::Multiply(abc, abc, c);
  LMat::Transpose(t, abc);
  // These are five registers of four floats: register 0 holds the fog scale and offset, and
  // registers 1 to 4 hold the transposed a*b*c.
  float constants[5 * 4] = {fogScale, fogOffset, 0.0f, 0.0f};
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) constants[4 + r * 4 + col] = t.m[r][col];
  device->SetVertexShaderConstantF(0, constants, 5);
}

void L3DRenderer::LoadTexture(kosm::rcptr<L3DTexture>& result, uint32_t pack, const char* name, bool mipmap) {
  char key[kLfmNameSize];
  std::snprintf(key, sizeof key, "%u/%s", pack, name);  // longer keys are cut to 263 bytes
  // A texture already made on this device under the key is reused, so each pack file loads once
  // per device; for example, pack 0 and "bg/sky" give the key "0/bg/sky".
  result = device->FindTexture(key);
  if (!result) result = device->CreateTexturePack(key, pack, name, mipmap);
}

const LMat& L3DRenderer::_GetInverseViewProjection() {
  if (!(derivedFlags & kInverseViewProjection)) {
    LMat::Inverse(inverseViewProjection, viewProjection);
    derivedFlags |= kInverseViewProjection;
  }
  return inverseViewProjection;
}

const LMat& L3DRenderer::_GetInverseWorld(const LMat& world) {
  if (!inverseWorlds) inverseWorlds = std::make_unique<InverseWorld[]>(kInverseWorlds);
  const auto address = reinterpret_cast<uintptr_t>(&world);
  // The slot comes from the matrix's address; for example, 0x1040 gives 0x41 before the mask. The
  // mask acts as a modulo only when kInverseWorlds is a power of two.
  InverseWorld& entry = inverseWorlds[((address >> 6) ^ (address >> 15)) & (kInverseWorlds - 1)];
  // Contents are compared as well as the address, so a matrix changed in place is inverted again;
  // two matrices that share a slot evict each other.
  if (entry.world != &world || std::memcmp(entry.matrix.m, world.m, sizeof entry.matrix.m) != 0) {
    entry.world = &world;
    std::memcpy(entry.matrix.m, world.m, sizeof entry.matrix.m);
    LMat::Inverse(entry.inverse, world);
  }
  return entry.inverse;
}

const LMat& L3DRenderer::_GetInverseProjection() {
  if (!(derivedFlags & kInverseProjection)) {
    LMat::Inverse(inverseProjection, projection);
    derivedFlags |= kInverseProjection;
  }
  return inverseProjection;
}

const float* L3DRenderer::_GetAspectFactors() {
  if (!(derivedFlags & kAspect)) {
    const LMat& ip = _GetInverseProjection();
    // The clip-space point (1, 1, 0, 1) in view space.
    float p[4];
    // This is a row vector times a matrix: (1, 1, 0, 1) times ip is rows 0, 1 and 3 summed, and
    // dividing by w gives view-space x and y.
    for (int c = 0; c < 4; ++c) p[c] = ip.m[0][c] + ip.m[1][c] + ip.m[3][c];
    const float x = p[0] / p[3], y = p[1] / p[3];
    // For x = 2 and y = 1 the factors are 0.5 and 2.
    aspect[0] = y / x;
    aspect[1] = x / y;
    derivedFlags |= kAspect;
  }
  return aspect;
}
