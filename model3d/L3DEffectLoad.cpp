// The effect definition ("EFSD") and effect data ("EFDT") files, and the manager's life cycle.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/DBytes.h"
#include "base/Dpath.h"
#include "model3d/L3DEffectManager.h"
#include "model3d/L3DModelRead.h"
#include "render3d/core/TvMath.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

namespace {

constexpr uint32_t kDefinitionMagic = 0x44534645;  // "EFSD"
constexpr uint32_t kDataMagic = 0x54444645;        // "EFDT"
// One image record is the texture word, six floats, 8 reserved bytes, four colour floats and the
// blend word: 4 + 24 + 8 + 16 + 4 = 56 bytes.
constexpr uint32_t kImageBytes = 56;
// One model vertex is three position floats, four colour floats, then u and v: 9 x 4 = 36 bytes.
constexpr uint32_t kModelVertexBytes = 36;
// pi / 180, so degrees times this give radians.
constexpr float kDegreesToRadians = 0.017453292f;

// snprintf cuts the name to the buffer and always terminates it; a null name becomes the empty
// string.
void copyName(char (&out)[kL3dEffectNameSize], const char* name) {
  std::snprintf(out, sizeof out, "%s", name ? name : "");
}

// name + ".dat"
void fileName(char (&out)[kLfmNameSize], const char* name) { kosm::DpathMake("", name, "dat", out); }

// Payload bytes of each event kind in the file (kind 39 in version 6; version 5 lacks its spacing).
constexpr uint8_t kPayloadBytes[EV_KIND_COUNT] = {0,  8,  4,  12, 20, 20, 16, 0, 16, 16, 36, 32, 0,  12, 12,
                                                  28, 24, 0,  12, 12, 28, 24, 0, 16, 16, 36, 32, 0,  8,  32,
                                                  24, 24, 32, 20, 16, 16, 12, 8, 8,  12, 12, 12, 28, 24, 24};

// Components stored as (base, range) pairs, bases first in memory: 0 for kinds without pairs.
uint32_t pairCount(uint32_t kind) {
  switch (kind) {
    case EV_COLOR_SHUFFLE:
    case EV_COLOR_RANDOM:
    case EV_COLOR_VEL_RANDOM:
      // Four (base, range) pairs fill the first 8 stored words.
      return 4;
    case EV_POS_SHUFFLE:
    case EV_POS_RANDOM:
    case EV_SCALE_SHUFFLE:
    case EV_SCALE_RANDOM:
    case EV_POS_VEL_RANDOM:
    case EV_SCALE_VEL_RANDOM:
    case EV_POS_JUMP_LOCAL:
    case EV_POS_RANDOM_LOCAL:
    case EV_POS_VEL_LOCAL_RANDOM:
    case EV_ROT_SHUFFLE:
    case EV_ROTATE_RANDOM:
    case EV_ROT_VEL_RANDOM:
      // Three pairs fill the first 6 stored words.
      return 3;
    default:
      return 0;
  }
}

// Lets floats computed here be stored in the event's word array unchanged, bit for bit.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// Axis and angle in degrees to the quaternion (axis x sin(angle / 2), cos(angle / 2)).
void axisAngle(const uint32_t raw[4], uint32_t out[4]) {
  float axis[3] = {std::bit_cast<float>(raw[0]), std::bit_cast<float>(raw[1]), std::bit_cast<float>(raw[2])};
  float angle = std::bit_cast<float>(raw[3]) * kDegreesToRadians;
  // A near-zero axis cannot be normalized, so it becomes the z axis with angle 0: sin 0 = 0 and
  // cos 0 = 1 give the identity quaternion (0, 0, 0, 1).
  if (std::fabs(axis[0]) + std::fabs(axis[1]) + std::fabs(axis[2]) >= 0.000001f) {
    tv::vec3Normalize(axis, axis);
  } else {
    axis[0] = 0;
    axis[1] = 0;
    axis[2] = 1;
    angle = 0;
  }
  // Example: axis (0, 0, 2) at 180 degrees normalizes to (0, 0, 1), the angle is pi, s = 1, and
  // the result is (0, 0, 1, about 0).
  const float s = std::sin(angle / 2.0f);
  out[0] = bits(axis[0] * s);
  out[1] = bits(axis[1] * s);
  out[2] = bits(axis[2] * s);
  out[3] = bits(std::cos(angle / 2.0f));
}

// The payload words in file order to the words the kind stores.
void storePayload(L3D_EFFECT_EVENT& event, const uint32_t* raw, uint32_t words, uint32_t version) {
  const uint32_t kind = event.kind;
  // Rotation kinds read x, y, z and an angle in degrees from the first four file words and store
  // the quaternion in their place.
  if (kind == EV_ROTATE || kind == EV_ROT_VEL) {
    axisAngle(raw, event.w);
    return;
  }
  if (kind == EV_SCALE2_SHUFFLE || kind == EV_SCALE2_RANDOM || kind == EV_SCALE2_VEL_RANDOM) {
    // File: xy base, xy range, z base, z range; kept: xy base, z base, xy range, z range.
    event.w[0] = raw[0];
    event.w[1] = raw[2];
    event.w[2] = raw[1];
    event.w[3] = raw[3];
    // A fifth word, when present, keeps its place.
    if (words > 4) event.w[4] = raw[4];
    return;
  }
  if (kind == EV_TRAIL) {
    event.w[0] = raw[0];
    event.w[1] = raw[1];
    // Version 5 trails carry two words (see the 8-byte read in _LoadDataPart), so their third word
    // is stored as 0.0f.
    event.w[2] = version >= 6 ? raw[2] : bits(0.0f);
    return;
  }
  // File order interleaves base and range per component; the stored order puts all bases first.
  // Example with 3 pairs: raw b0 r0 b1 r1 b2 r2 becomes w = b0 b1 b2 r0 r1 r2.
  const uint32_t pairs = pairCount(kind);
  for (uint32_t i = 0; i < pairs; ++i) {
    event.w[i] = raw[2 * i];
    event.w[pairs + i] = raw[2 * i + 1];
  }
  // Words after the pairs are copied in place; for kinds with no pairs this copies the whole
  // payload.
  for (uint32_t i = 2 * pairs; i < words; ++i) event.w[i] = raw[i];
  // For these kinds the two words after the three axis pairs are converted from degrees to radians
  // at load, so the step never converts them.
  if (kind == EV_ROT_SHUFFLE || kind == EV_ROTATE_RANDOM || kind == EV_ROT_VEL_RANDOM) {
    event.w[6] = bits(event.F(6) * kDegreesToRadians);
    event.w[7] = bits(event.F(7) * kDegreesToRadians);
  }
}

}  // namespace

// Destroy runs first, so calling Create again drops the previous host, pools and data before the
// new host is taken.
void L3DEffectManager::Create(L3DEffectHost* newHost) {
  Destroy();
  host = newHost;
  defPack = lfmDefaultPack;
}

void L3DEffectManager::ReleaseAll() {
  if (!host) return;
  StopAll();
  // Each data hands its sound-group references back through the host before the list drops it,
  // balancing the SeAddGroupRef calls made in SetSeGroups.
  for (auto it = loadedData.Begin(); !(it == loadedData.End()); it = loadedData.Next(it)) {
    L3D_EFFECT_DATA& data = *loadedData.GetData(it);
    if (data.seGroupCount != 0) host->SeUnloadGroups(data.seGroups.Get(), data.seGroupCount);
    data.seGroupCount = 0;
    data.seGroups.Reset();
  }
  // Clearing the list releases the data, so pointers returned by LoadData must not be used after
  // this.
  loadedData.Clear();
  defPack = lfmDefaultPack;
  defName[0] = '\0';
  textureCount = 0;
  textures.Reset();
  imageCount = 0;
  images.Reset();
  modelCount = 0;
  models.Reset();
}

void L3DEffectManager::Destroy() {
  // ReleaseAll runs while host is still set, because it needs the host to release sound groups;
  // host is cleared last.
  ReleaseAll();
  live = nullptr;
  partBlocks.Clear();
  freePartCount = 0;
  freeParts = {};
  rootBlocks.Clear();
  freeRootCount = 0;
  freeRoots = {};
  keyCount = 0;
  keys = {};
  trackerBlocks.Clear();
  freeTrackerCount = 0;
  freeTrackers = {};
  elementBlocks.Clear();
  elementCount = 0;
  elements = {};
  sharedVertices = {};
  sharedIndices = {};
  frameFlag = 0;
  host = nullptr;
}

void L3DEffectManager::SetProp(uint32_t pack, const char* name) {
  // All data is released too, not only the old definition: image and model numbers in the data
  // were checked against the definition they were loaded with.
  ReleaseAll();
  defPack = pack;
  copyName(defName, name);
  _LoadProp(pack, defName);
}

void L3DEffectManager::_LoadProp(uint32_t pack, const char* name) {
  l3dLogPackFile(3, "[L3DEffectManager::_LoadProp] load define prop \"%s\"", pack, name);
  char file[kLfmNameSize];
  fileName(file, name);
  // A missing file is only logged, and the definition stays as it was, which SetProp has left
  // empty.
  if (!lfmIsPackDataExist(pack, file)) {
    l3dLogPackFile(3, "[L3DEffectManager::_LoadProp] \"%s\" isn't exist.", pack, name);
    return;
  }
  kosm::DData stream;
  lfmOpenPackData(pack, stream, file);
  if (lfmReadMaskedU32(stream) != kDefinitionMagic)
    l3dErrorPackFile(u8"[L3DEffectManager::SetProp] システム定義ファイル \"%s\" のヘッダが異常", pack, file);
  // The definition format accepts version 0 only.
  if (lfmReadMaskedU32(stream) != 0)
    l3dErrorPackFile(u8"[L3DEffectManager::SetProp] システム定義ファイル \"%s\" のバージョンが異常", pack,
                     file);

  // Textures: one option byte each, loaded as "<name><k>".
  const uint32_t texCount = l3dmodel::readCount(stream, 1);
  kosm::rcptr<L3D_EFFECT_TEXTURE> texArray;
  texArray.Alloc(texCount);
  for (uint32_t k = 0; k < texCount; ++k) {
    const uint8_t option = lfmReadMaskedU8(stream);
    char texName[kLfmNameSize + 16];
    // Texture k of definition "fx" loads as "fx0", "fx1", and so on; the buffer has 16 spare bytes
    // for the number, then the name is cut to kLfmNameSize - 1 characters.
    std::snprintf(texName, sizeof texName, "%s%u", name, k);
    texName[kLfmNameSize - 1] = '\0';
    L3D_EFFECT_TEXTURE& texture = texArray[k];
    platform::Direct3DTexture9* d3d =
        host ? host->LoadTexture(texture.texture, pack, texName, option) : nullptr;
    // The 12 slots share one Direct3D texture and differ only in blend number j, so each texture
    // and blend pair has its own fixed address to batch by.
    for (uint32_t j = 0; j < kL3dEffectBlendCount; ++j) texture.slots[j] = {j, d3d};
  }
  textures = texArray;
  textureCount = texCount;

  const uint32_t imgCount = l3dmodel::readCount(stream, kImageBytes);
  kosm::rcptr<L3D_EFFECT_IMAGE> imgArray;
  imgArray.Alloc(imgCount);
  for (uint32_t i = 0; i < imgCount; ++i) {
    uint8_t b[kImageBytes];
    lfmReadMasked(b, kImageBytes, stream);
    L3D_EFFECT_IMAGE& image = imgArray[i];
    image.texture = kosm::DLoadU32LE(b);
    image.left = l3dmodel::lef32(b + 4);
    image.top = l3dmodel::lef32(b + 8);
    image.right = l3dmodel::lef32(b + 12);
    image.bottom = l3dmodel::lef32(b + 16);
    image.pivotX = l3dmodel::lef32(b + 20);
    image.pivotY = l3dmodel::lef32(b + 24);
    std::memcpy(image.reserved, b + 28, 8);
    for (int c = 0; c < 4; ++c) image.color[c] = l3dmodel::lef32(b + 36 + 4 * c);
    image.blend = kosm::DLoadU32LE(b + 52);
  }
  images = imgArray;
  imageCount = imgCount;

  // Each model takes at least its two counts.
  const uint32_t mdlCount = l3dmodel::readCount(stream, 8);
  kosm::rcptr<L3D_EFFECT_MODEL> mdlArray;
  mdlArray.Alloc(mdlCount);
  for (uint32_t m = 0; m < mdlCount; ++m) {
    L3D_EFFECT_MODEL& model = mdlArray[m];
    const uint32_t vertexCount = l3dmodel::readCount(stream, kModelVertexBytes);
    model.vertices.Alloc(vertexCount);
    for (uint32_t v = 0; v < vertexCount; ++v) {
      uint8_t b[kModelVertexBytes];
      lfmReadMasked(b, kModelVertexBytes, stream);
      L3D_EFFECT_MODEL_VERTEX& vertex = model.vertices[v];
      for (int c = 0; c < 3; ++c) vertex.position[c] = l3dmodel::lef32(b + 4 * c);
      for (int c = 0; c < 4; ++c) vertex.color[c] = l3dmodel::lef32(b + 12 + 4 * c);
      vertex.u = l3dmodel::lef32(b + 28);
      vertex.v = l3dmodel::lef32(b + 32);
    }
    model.vertexCount = vertexCount;
    const uint32_t indexCount = l3dmodel::readCount(stream, 4);
    model.indices.Alloc(indexCount);
    for (uint32_t i = 0; i < indexCount; ++i) {
      // Indices are stored as 32-bit words and kept as their low 16 bits; maxIndex follows the
      // largest so that drawing can refuse a model whose indices pass its vertex count.
      const uint16_t index = uint16_t(lfmReadMaskedU32(stream));
      model.indices[i] = index;
      model.maxIndex = std::max<uint32_t>(model.maxIndex, index);
    }
    model.indexCount = indexCount;
  }
  models = mdlArray;
  modelCount = mdlCount;
  stream.Close();
}

L3D_EFFECT_DATA* L3DEffectManager::LoadData(uint32_t id, uint32_t pack, const char* name) {
  // Id 0 is refused and ids must be unique, since FindData returns the first match.
  if (id == 0) l3dError(u8"[L3DEffectManager::LoadData] 無効なNNID(%u)", id);
  if (FindData(id))
    l3dError(u8"[L3DEffectManager::LoadData] すでに \"%s\" は読み込まれている", name ? name : "");
  kosm::rcptr<L3D_EFFECT_DATA> data;
  data.New();
  data->id = id;
  data->pack = pack;
  copyName(data->name, name);
  // The data joins the list before its file is read, so a missing file still leaves a data with no
  // effects under this id.
  loadedData.AddTail(data);
  _LoadData(*data);
  return data.Get();
}

void L3DEffectManager::_LoadData(L3D_EFFECT_DATA& data) {
  l3dLogPackFile(3, "[L3DEffectManager::_LoadData] load data prop \"%s\"", data.pack, data.name);
  char file[kLfmNameSize];
  fileName(file, data.name);
  if (!lfmIsPackDataExist(data.pack, file)) {
    l3dLogPackFile(3, "[L3DEffectManager::_LoadData] \"%s\" isn't exist", data.pack, data.name);
    return;
  }
  kosm::DData stream;
  lfmOpenPackData(data.pack, stream, file);
  if (lfmReadMaskedU32(stream) != kDataMagic)
    l3dErrorPackFile(u8"[L3DEffectManager::_LoadData] エフェクトファイル \"%s\" のヘッダが異常", data.pack,
                     file);
  const uint32_t version = lfmReadMaskedU32(stream);
  // Only versions 5 and 6 are read; the version changes only how trail events are read.
  if (version > 6)
    l3dErrorPackFile(u8"[L3DEffectManager::_LoadData] エフェクトファイル \"%s\" のバージョンが異常",
                     data.pack, file);
  if (version < 5)
    l3dErrorPackFile(u8"[L3DEffectManager::_LoadData] エフェクトファイル \"%s\" のバージョンが古すぎる",
                     data.pack, file);

  // A root takes at least its flags, its root part's two words and its part count.
  const uint32_t rootCount = l3dmodel::readCount(stream, 16);
  kosm::rcptr<L3D_EFFECT_ROOTDATA> roots;
  roots.Alloc(rootCount);
  for (uint32_t r = 0; r < rootCount; ++r) {
    L3D_EFFECT_ROOTDATA& root = roots[r];
    root.flags = lfmReadMaskedU32(stream);
    // The root part is read like any part, with part number -1 so that errors name only the root;
    // its flag bits are then dropped.
    _LoadDataPart(root.rootPart, stream, data, version, r, -1);
    root.rootPart.flags = 0;
    const uint32_t partCount = l3dmodel::readCount(stream, 8);
    root.parts.Alloc(partCount);
    root.partCount = partCount;
    bool detachable = false;
    for (uint32_t j = 0; j < partCount; ++j) {
      _LoadDataPart(root.parts[j], stream, data, version, r, int32_t(j));
      if (root.parts[j].flags & L3D_EFFECT_PARTDATA::kDetachable) detachable = true;
    }
    // kKeyed is worked out here, never taken from the file: it is set when the root follows or
    // stops on detach, or when any part is detachable. Example: file flags 0x10000 with neither
    // bit and no detachable part end as 0.
    root.flags &= ~L3D_EFFECT_ROOTDATA::kKeyed;
    if ((root.flags & (L3D_EFFECT_ROOTDATA::kFollow | L3D_EFFECT_ROOTDATA::kStopOnDetach)) || detachable)
      root.flags |= L3D_EFFECT_ROOTDATA::kKeyed;
  }
  data.roots = roots;
  data.rootCount = rootCount;
  stream.Close();
}

void L3DEffectManager::_LoadDataPart(L3D_EFFECT_PARTDATA& part, kosm::DData& stream,
                                     const L3D_EFFECT_DATA& data, uint32_t version, uint32_t root,
                                     int32_t partNumber) {
  part.flags = lfmReadMaskedU32(stream);
  // An event takes at least 8 bytes: its frame word and its kind word.
  const uint32_t eventCount = l3dmodel::readCount(stream, 8);
  part.events.Alloc(eventCount);
  part.eventCount = eventCount;
  for (uint32_t i = 0; i < eventCount; ++i) {
    L3D_EFFECT_EVENT& event = part.events[i];
    event.frame = int32_t(lfmReadMaskedU32(stream));
    event.kind = lfmReadMaskedU32(stream);
    // An unknown kind ends the run before it can index kPayloadBytes.
    if (event.kind >= EV_KIND_COUNT) {
      l3dLogPackFile(0, u8"[L3DEffectManager::_LoadDataPart] エフェクトファイル \"%s\" 内でエラー発生",
                     data.pack, data.name);
      l3dError(u8"[L3DEffectManager::_LoadDataPart] 不明な種類%d", int32_t(event.kind));
    }
    uint32_t bytes = kPayloadBytes[event.kind];
    // Version 5 trail events carry only 8 bytes.
    if (event.kind == EV_TRAIL && version < 6) bytes = 8;
    uint8_t payload[36];
    lfmReadMasked(payload, bytes, stream);
    // Zero-filled, so words that the payload does not carry read as 0 in storePayload.
    uint32_t raw[9] = {};
    for (uint32_t k = 0; k < bytes / 4; ++k) raw[k] = kosm::DLoadU32LE(payload + 4 * k);
    storePayload(event, raw, bytes / 4, version);
    // Events are numbered from 1 in error messages.
    const uint32_t n = i + 1;
    switch (event.kind) {
      // Image and model numbers are checked against the definition loaded now, so SetProp has to
      // come before LoadData.
      case EV_IMAGE:
        _CheckImage(event.I(0), data, root, partNumber, n);
        _CheckModel(event.I(1), data, root, partNumber, n);
        break;
      case EV_IMAGE_ANIM:
      case EV_IMAGE_SHUFFLE:
        _CheckImage(event.I(0), data, root, partNumber, n);
        _CheckImage(event.I(1), data, root, partNumber, n);
        _CheckModel(event.I(3), data, root, partNumber, n);
        break;
      case EV_IMAGE_RANDOM:
        _CheckImage(event.I(0), data, root, partNumber, n);
        _CheckImage(event.I(1), data, root, partNumber, n);
        _CheckModel(event.I(2), data, root, partNumber, n);
        break;
      default:
        break;
    }
  }
  L3D_EFFECT_EVENT* events = part.events.Get();
  // A stable sort, so events on the same frame keep their file order.
  std::stable_sort(events, events + eventCount,
                   [](const L3D_EFFECT_EVENT& a, const L3D_EFFECT_EVENT& b) { return a.frame < b.frame; });
}

void L3DEffectManager::_CheckImage(int32_t value, const L3D_EFFECT_DATA& data, uint32_t root, int32_t part,
                                   uint32_t event) {
  // Valid images are 0 to imageCount - 1; with no definition loaded, every image reference fails.
  if (value >= 0 && uint32_t(value) < imageCount) return;
  l3dLogPackFile(0, u8"[L3DEffectManager::_CheckImage] エフェクトファイル \"%s\" 内でエラー発生", data.pack,
                 data.name);
  // Part -1 marks the root part, which is reported without a part number.
  if (part >= 0)
    l3dError(
        u8"[L3DEffectManager::_CheckImage] root%d/part%dの%d個目のeventにおいて使用イメージが異常(%d/%u)",
        int32_t(root), part, int32_t(event), value, imageCount);
  l3dError(u8"[L3DEffectManager::_CheckImage] root%dの%d個目のeventにおいて使用イメージが異常(%d/%u)",
           int32_t(root), int32_t(event), value, imageCount);
}

void L3DEffectManager::_CheckModel(int32_t value, const L3D_EFFECT_DATA& data, uint32_t root, int32_t part,
                                   uint32_t event) {
  // Models from -7 up to modelCount - 1 pass. Comparing as int64_t keeps negative values negative;
  // a plain int32_t against uint32_t compare would turn -1 into a huge unsigned value.
  if (value >= -7 && int64_t(value) < int64_t(modelCount)) return;
  l3dLogPackFile(0, u8"[L3DEffectManager::_CheckModel] エフェクトファイル \"%s\" 内でエラー発生", data.pack,
                 data.name);
  if (part >= 0)
    l3dError(u8"[L3DEffectManager::_CheckModel] root%d/part%dの%d個目のeventにおいて使用モデルが異常(%d)",
             int32_t(root), part, int32_t(event), value);
  l3dError(u8"[L3DEffectManager::_CheckModel] root%dの%d個目のeventにおいて使用モデルが異常(%d)",
           int32_t(root), int32_t(event), value);
}

void L3DEffectManager::SetSeGroups(L3D_EFFECT_DATA* data, uint32_t count, L3DSeGroup* const* groups) {
  if (!data) l3dError(u8"[L3DEffectManager::Play] 無効なエフェクトデータ");
  // The old table's references are handed back first, so calling this again replaces the groups
  // instead of adding to them.
  if (host && data->seGroupCount != 0) host->SeUnloadGroups(data->seGroups.Get(), data->seGroupCount);
  data->seGroupCount = 0;
  data->seGroups.Reset();
  // A zero count or a null array leaves the data with no sound groups.
  if (count == 0 || !groups) return;
  kosm::rcptr<L3DSeGroup*> table;
  table.Alloc(count);
  for (uint32_t i = 0; i < count; ++i) {
    table[i] = groups[i];
    // Null entries stay in the table but take no reference, which matches SeUnloadGroups doing
    // nothing for them; without a host no reference is taken at all.
    if (groups[i] && host) host->SeAddGroupRef(groups[i]);
  }
  data->seGroups = table;
  data->seGroupCount = count;
}

L3D_EFFECT_DATA* L3DEffectManager::GetFirstData() {
  if (loadedData.GetCount() == 0) return nullptr;
  return loadedData.GetFirst().Get();
}

L3D_EFFECT_DATA* L3DEffectManager::FindData(uint32_t id) {
  // A linear search in load order.
  for (auto it = loadedData.Begin(); !(it == loadedData.End()); it = loadedData.Next(it)) {
    L3D_EFFECT_DATA* data = loadedData.GetData(it).Get();
    if (data->id == id) return data;
  }
  return nullptr;
}
