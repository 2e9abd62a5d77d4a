// The device's state cache: setters only record; FlushStates sends each value that differs from what
// the device holds, so a state set twice, or set and set back before a draw, costs no device call.
#include <bit>

#include "render3d/core/l3dReport.h"
#include "render3d/device/L3DDevice.h"

using namespace platform;

namespace {

// Flag bits of an entry. Only _InitStates sets kSupported, and each setter checks it. kDirty and
// kNonDefault mark membership in the two lists, and listPush and listRemove keep them in step with
// the links.
constexpr uint32_t kSupported = 1, kDirty = 2, kNonDefault = 4;
// Index of each list into an entry's link[] and a table's head[]. kListBit maps the index to its
// flag bit, so kListBit[kDirtyList] is kDirty.
constexpr int kDirtyList = 0, kNonDefaultList = 1;
constexpr uint32_t kListBit[2] = {kDirty, kNonDefault};

// Float states are stored as their bits.
constexpr uint32_t f(float value) { return std::bit_cast<uint32_t>(value); }

// The layer's defaults where they are not 0; several differ from Direct3D's own (culling, lighting).
struct RenderDefault {
  uint32_t state, value;
};
// A state not listed here keeps the 0 that _InitStates gives every entry when it clears the
// tables. Float values are stored as f() bits, so 1.0f is compared bitwise like any other value.
constexpr RenderDefault kRenderDefaults[] = {
    {7, 1},
    {8, 3},
    {9, 2},
    {14, 1},
    {16, 1},
    {19, 2},
    {20, 1},
    {22, 2},
    {23, 4},
    {25, 8},
    {37, f(1.0f)},
    {38, f(1.0f)},
    {53, 1},
    {54, 1},
    {55, 1},
    {56, 8},
    {58, 0xFFFFFFFFu},
    {59, 0xFFFFFFFFu},
    {60, 0xFFFFFFFFu},
    {136, 1},
    {141, 1},
    {142, 1},
    {145, 1},
    {146, 2},
    {155, f(1.0f)},
    {158, f(1.0f)},
    {161, 1},
    {162, 0xFFFFFFFFu},
    {166, f(64.0f)},
    {168, 15},
    {171, 1},
    {172, 3},
    {173, 1},
    {178, f(1.0f)},
    {179, f(1.0f)},
    {182, f(1.0f)},
    {186, 1},
    {187, 1},
    {188, 1},
    {189, 8},
    {190, 15},
    {191, 15},
    {192, 15},
    {193, 0xFFFFFFFFu},
    {207, 2},
    {208, 1},
    {209, 1},
};
// _InitStates skips these two, so they never become supported and SetStateRender refuses them.
constexpr uint32_t kPointSize = 154, kDebugMonitorToken = 165;

// Indexed by sampler state type. Entry 0 is never read, since _InitStates starts at type 1 and
// leaves type 0 unsupported.
constexpr uint32_t kSamplerDefaults[L3DDevice::kSamplerStates] = {0, 3,        3, 3, 0, 2, 2,
                                                                  2, f(-1.5f), 0, 1, 0, 0, 0};

// The stage state types that _InitStates marks supported. Any other type below kStageStates fails
// SetStateTexStage's support check.
bool stageStateSupported(uint32_t type) {
  return (type >= 1 && type <= 11) || (type >= 22 && type <= 24) || (type >= 26 && type <= 28) || type == 32;
}
// Default per stage. Type 11's default is the stage's own number (2 on stage 2), and unlisted
// types default to 0.
uint32_t stageStateDefault(uint32_t stage, uint32_t type) {
  switch (type) {
    case 1:
    case 4:
      return stage == 0 ? 4 : 1;  // modulate on the first stage, disabled on the others
    case 2:
    case 5:
      return 2;
    case 3:
    case 6:
    case 26:
    case 27:
    case 28:
      return 1;
    case 11:
      return stage;
    default:
      return 0;
  }
}

// Puts entry i at the head of an intrusive doubly linked list in O(1): link[list][0] is the
// previous index, link[list][1] the next, and -1 means none. The caller must know from the flag
// bit that i is not already in the list.
template <typename E>
void listPush(E* entries, int32_t& head, int list, int32_t i) {
  entries[i].link[list][0] = -1;
  entries[i].link[list][1] = head;
  if (head >= 0) entries[head].link[list][0] = i;
  head = i;
  entries[i].flags |= kListBit[list];
}

// Unlinks entry i from any position in O(1), moving the head to i's successor when i was the head.
// The links are reset to -1 and the bit is cleared so a later push starts clean.
template <typename E>
void listRemove(E* entries, int32_t& head, int list, int32_t i) {
  const int32_t prev = entries[i].link[list][0], next = entries[i].link[list][1];
  if (prev >= 0)
    entries[prev].link[list][1] = next;
  else
    head = next;
  if (next >= 0) entries[next].link[list][0] = prev;
  entries[i].link[list][0] = entries[i].link[list][1] = -1;
  entries[i].flags &= ~kListBit[list];
}

// Steps 2 to 5 of every setter: the wanted value, then each list against its reference value.
template <typename V, size_t N>
inline void setWanted(L3DStateTable<V, N>& table, int32_t i, V value) {
  // The dirty list holds entries whose wanted value differs from the device's; the non-default
  // list holds those that differ from def. Example with device 0 and def 1: setting 1 joins dirty
  // but not non-default; setting 0 again leaves dirty and joins non-default, so FlushStates sends
  // nothing.
  L3DStateEntry<V>& e = table.entries[i];
  // Repeating the current wanted value touches neither list.
  if (e.wanted == value) return;
  e.wanted = value;
  const bool dirty = (e.flags & kDirty) != 0;
  if (value == e.device) {
    if (dirty) listRemove(table.entries, table.head[kDirtyList], kDirtyList, i);
  } else if (!dirty) {
    listPush(table.entries, table.head[kDirtyList], kDirtyList, i);
  }
  const bool nonDefault = (e.flags & kNonDefault) != 0;
  if (value == e.def) {
    if (nonDefault) listRemove(table.entries, table.head[kNonDefaultList], kNonDefaultList, i);
  } else if (!nonDefault) {
    listPush(table.entries, table.head[kNonDefaultList], kNonDefaultList, i);
  }
}

// Sends each dirty entry once, then records that the device holds its wanted value. The successor
// is read before the links are cleared, because clearing them would end the walk. The non-default
// list is untouched, as it compares against def, not the device.
template <typename V, size_t N, typename Send>
void flushTable(L3DStateTable<V, N>& table, Send send) {
  for (int32_t i = table.head[kDirtyList]; i >= 0;) {
    L3DStateEntry<V>& e = table.entries[i];
    const int32_t next = e.link[kDirtyList][1];
    send(e);
    e.flags &= ~kDirty;
    e.link[kDirtyList][0] = e.link[kDirtyList][1] = -1;
    e.device = e.wanted;
    i = next;
  }
  // Every entry was unlinked in the loop, so the list is simply emptied.
  table.head[kDirtyList] = -1;
}

}  // namespace

// The bounds check comes before the entry is read. An in-range state that _InitStates did not
// mark, such as kPointSize, fails the second check.
void L3DDevice::SetStateRender(uint32_t state, uint32_t value) {
  if (state >= kD3D9RenderStateCount) l3dError(u8"[L3DDevice::SetStateRender] サポート外のレンダーステート");
  if (!(render_.entries[state].flags & kSupported))
    l3dError(u8"[L3DDevice::SetStateRender] サポート外のレンダーステート2");
  setWanted(render_, static_cast<int32_t>(state), value);
}

void L3DDevice::SetStateSampler(uint32_t stage, uint32_t state, uint32_t value) {
  if (stage >= kStages) l3dError(u8"[L3DDevice::SetStateSampler] サポート外のテクスチャ番号");
  if (state >= kSamplerStates) l3dError(u8"[L3DDevice::SetStateSampler] サポート外のサンプラーステート");
  // Tables are laid out stage by stage: stage 1, state 3 is entry kSamplerStates + 3.
  const int32_t i = static_cast<int32_t>(stage * kSamplerStates + state);
  if (!(sampler_.entries[i].flags & kSupported))
    l3dError(u8"[L3DDevice::SetStateSampler] サポート外のサンプラーステート2");
  setWanted(sampler_, i, value);
}

void L3DDevice::SetStateTexStage(uint32_t stage, uint32_t state, uint32_t value) {
  if (stage >= kStages) l3dError(u8"[L3DDevice::SetStateTexStage] サポート外のテクスチャ番号");
  if (state >= kStageStates)
    l3dError(u8"[L3DDevice::SetStateTexStage] サポート外のテクスチャステージステート");
  const int32_t i = static_cast<int32_t>(stage * kStageStates + state);
  if (!(stage_.entries[i].flags & kSupported))
    l3dError(u8"[L3DDevice::SetStateTexStage] サポート外のテクスチャステージステート2");
  setWanted(stage_, i, value);
}

void L3DDevice::SetStateTexture(uint32_t stage, Direct3DTexture9* texture) {
  if (stage >= kStages) l3dError(u8"[L3DDevice::SetStateTexture] 不正なテクスチャ番号");
  if (!(texture_.entries[stage].flags & kSupported))
    l3dError(u8"[L3DDevice::SetStateTexture] サポート外のテクスチャ2");
  setWanted(texture_, static_cast<int32_t>(stage), texture);
}

// Setters only touch the cache, so a value set since the last flush has not yet reached the
// device. This sends what changed, table by table, then the vertex format.
void L3DDevice::FlushStates() {
  flushTable(render_, [this](const _L3DDEV_RENDERSTATE& e) { device_->SetRenderState(e.state, e.wanted); });
  flushTable(sampler_,
             [this](const _L3DDEV_SAMPLERSTATE& e) { device_->SetSamplerState(e.stage, e.state, e.wanted); });
  flushTable(stage_, [this](const _L3DDEV_STAGESTATE& e) {
    device_->SetTextureStageState(e.stage, e.state, e.wanted);
  });
  flushTable(texture_, [this](const _L3DDEV_TEXTURESTATE& e) { device_->SetTexture(e.stage, e.wanted); });
  // The vertex format is cached outside the tables, as wantedFVF against deviceFVF_.
  if (wantedFVF != deviceFVF_) {
    deviceFVF_ = wantedFVF;
    device_->SetFVF(deviceFVF_);
  }
}

// Returns every state to its default in the cache only. Entries whose device value differs become
// dirty, and the next FlushStates sends them.
void L3DDevice::ResetStates() {
  // Setting an entry back to its default takes it out of the non-default list, so every loop ends.
  // The entries are known to be supported: only setters that checked them put them in the list.
  while (render_.head[kNonDefaultList] >= 0)
    setWanted(render_, render_.head[kNonDefaultList], render_.entries[render_.head[kNonDefaultList]].def);
  while (sampler_.head[kNonDefaultList] >= 0)
    setWanted(sampler_, sampler_.head[kNonDefaultList], sampler_.entries[sampler_.head[kNonDefaultList]].def);
  while (stage_.head[kNonDefaultList] >= 0)
    setWanted(stage_, stage_.head[kNonDefaultList], stage_.entries[stage_.head[kNonDefaultList]].def);
  // Texture entries are set back to no texture on every stage that has one bound.
  while (texture_.head[kNonDefaultList] >= 0)
    setWanted(texture_, texture_.head[kNonDefaultList], static_cast<Direct3DTexture9*>(nullptr));
  wantedFVF = kDefaultFVF;
}

void L3DDevice::SetVertexShader(bool software, Direct3DVertexShader9* shader) {
  // Software vertex processing is cached and sent only on change, before the shader itself.
  if (software != softwareProcessing_) {
    softwareProcessing_ = software;
    device_->SetSoftwareVertexProcessing(software);
  }
  if (shader == vertexShader_) return;
  // Between fixed function and a shader the device forgets its vertex format: send it again.
  if (!shader || !vertexShader_) deviceFVF_ = wantedFVF == 0 ? 1 : 0;
  vertexShader_ = shader;
  device_->SetVertexShader(shader);
}

void L3DDevice::SetPixelShader(Direct3DPixelShader9* shader) {
  if (shader == pixelShader_) return;
  pixelShader_ = shader;
  device_->SetPixelShader(shader);
}

void L3DDevice::SetStreamSource(Direct3DVertexBuffer9* buffer, uint32_t stride) {
  // The stride is compared as well: the same buffer read with another stride must reach the device.
  if (buffer == streamSource_ && stride == streamStride_) return;
  streamSource_ = buffer;
  streamStride_ = stride;
  device_->SetStreamSource(0, buffer, 0, stride);
}

void L3DDevice::SetIndices(Direct3DIndexBuffer9* buffer) {
  if (buffer == indices_) return;
  indices_ = buffer;
  device_->SetIndices(buffer);
}

void L3DDevice::DrawTriangleListUP(const void* vertices, uint32_t triangles) {
  // Clearing the cache after the draw makes the next SetStreamSource or SetIndices reach the
  // device, even when it names the buffer bound before.
  device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, triangles, vertices, 56);
  streamSource_ = nullptr;
  streamStride_ = 0;
  indices_ = nullptr;
}

void L3DDevice::DrawIndexedPrimitiveUP(uint32_t type, uint32_t vertexCount, uint32_t primitiveCount,
                                       const uint16_t* indices, const void* vertices, uint32_t stride) {
  device_->DrawIndexedPrimitiveUP(type, 0, vertexCount, primitiveCount, indices, D3DFMT_INDEX16, vertices,
                                  stride);
  streamSource_ = nullptr;
  streamStride_ = 0;
  indices_ = nullptr;
}

// Builds the tables from nothing. Clearing leaves every entry unsupported and zeroed; the loops
// then mark the supported entries with their defaults, and _ApplyAllStates brings device and cache
// into agreement.
void L3DDevice::_InitStates() {
  render_ = {};
  sampler_ = {};
  stage_ = {};
  texture_ = {};
  // Render states below 7 are never marked supported.
  for (uint32_t state = 7; state < kD3D9RenderStateCount; ++state) {
    if (!d3d9IsRenderState(state) || state == kPointSize || state == kDebugMonitorToken) continue;
    _L3DDEV_RENDERSTATE& e = render_.entries[state];
    e.flags = kSupported;
    e.state = state;
  }
  // Defaults are written by state number after the marking loop. An entry not listed in
  // kRenderDefaults keeps the 0 from the clearing.
  for (const RenderDefault& d : kRenderDefaults) render_.entries[d.state].def = d.value;
  for (uint32_t stage = 0; stage < kStages; ++stage) {
    for (uint32_t type = 1; type < kSamplerStates; ++type) {
      _L3DDEV_SAMPLERSTATE& e = sampler_.entries[stage * kSamplerStates + type];
      e.flags = kSupported;
      e.stage = stage;
      e.state = type;
      e.def = kSamplerDefaults[type];
    }
    for (uint32_t type = 0; type < kStageStates; ++type) {
      if (!stageStateSupported(type)) continue;
      _L3DDEV_STAGESTATE& e = stage_.entries[stage * kStageStates + type];
      e.flags = kSupported;
      e.stage = stage;
      e.state = type;
      e.def = stageStateDefault(stage, type);
    }
    // Texture entries get no def here: applyTable sends no texture, and ResetStates sets nullptr,
    // for each stage.
    texture_.entries[stage].flags = kSupported;
    texture_.entries[stage].stage = stage;
  }
  _ApplyAllStates();
}

namespace {

// Makes cache and device agree by sending every supported default, whatever the device held
// before. Both lists are emptied at once by cutting flags back to kSupported and every link to -1,
// instead of walking them.
template <typename V, size_t N, typename Send>
void applyTable(L3DStateTable<V, N>& table, Send send) {
  for (L3DStateEntry<V>& e : table.entries) {
    if (!(e.flags & kSupported)) continue;
    e.wanted = e.device = e.def;
    e.flags = kSupported;
    e.link[0][0] = e.link[0][1] = e.link[1][0] = e.link[1][1] = -1;
    send(e);
  }
  table.head[0] = table.head[1] = -1;
}

}  // namespace

// Besides the tables, this sets and caches the vertex format, both shaders, software processing,
// the stream and the indices. Later setters therefore compare against values the device is known
// to hold.
void L3DDevice::_ApplyAllStates() {
  applyTable(render_, [this](const _L3DDEV_RENDERSTATE& e) { device_->SetRenderState(e.state, e.def); });
  applyTable(sampler_,
             [this](const _L3DDEV_SAMPLERSTATE& e) { device_->SetSamplerState(e.stage, e.state, e.def); });
  applyTable(stage_,
             [this](const _L3DDEV_STAGESTATE& e) { device_->SetTextureStageState(e.stage, e.state, e.def); });
  applyTable(texture_, [this](const _L3DDEV_TEXTURESTATE& e) { device_->SetTexture(e.stage, nullptr); });
  wantedFVF = deviceFVF_ = kDefaultFVF;
  device_->SetFVF(kDefaultFVF);
  vertexShader_ = nullptr;
  device_->SetVertexShader(nullptr);
  softwareProcessing_ = false;
  device_->SetSoftwareVertexProcessing(false);
  pixelShader_ = nullptr;
  device_->SetPixelShader(nullptr);
  streamSource_ = nullptr;
  streamStride_ = 0;
  device_->SetStreamSource(0, nullptr, 0, 0);
  indices_ = nullptr;
  device_->SetIndices(nullptr);
}
