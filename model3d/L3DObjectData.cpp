/*
 * Reads one model file into L3DObjectData and afterwards answers lookups of its parts, bones, part
 * groups and animations. Load checks the header, reads the model name and the shared name pool,
 * then reads the sections in a fixed file order: shader options, texture areas, events, parts,
 * part groups, collision groups, the sections only early versions hold, and animations. Every name
 * reference in those sections resolves against the pool read first. Parts and part groups are kept
 * both in their lists and as one contiguous array each, so the 1-based numbers later records carry
 * resolve by offset. Any LExceptGame escaping the load gets one more log entry naming the file and
 * is rethrown.
 */
#include "model3d/L3DObjectData.h"

#include <cstring>
#include <vector>

#include "app/LExceptGame.h"
#include "model3d/L3DModelRead.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

using namespace l3dmodel;

namespace {

// The least bytes one record of each kind takes in the file; counts are checked against them
// before anything is allocated.
constexpr uint32_t kMinShader = 48;
constexpr uint32_t kTexAreaBytes = 64;
constexpr uint32_t kMinEvent = 12;
constexpr uint32_t kMinPart = 36;
constexpr uint32_t kMinPartGroup = 8;
constexpr uint32_t kMinCollGroup = 20;
// Matches skipOldCollisions: 8 bytes, two strings of at least their 4-byte length each, then 24
// bytes, so 8 + 4 + 4 + 24 = 40.
constexpr uint32_t kOldCollBytes = 40;
constexpr uint32_t kMinAnim = 40;
// Matches skipLegacyA: two string lengths (4 + 4), one u32 and the item count, so 16 bytes.
constexpr uint32_t kMinLegacyA = 16;
// An item is its u32 kind plus the 52 fixed bytes, so 56; kinds 1 to 3 add more.
constexpr uint32_t kMinLegacyAItem = 56;
// Two string lengths plus the block, root-node, m and t counts, so 8 + 4 * 4 = 24.
constexpr uint32_t kMinLegacyB = 24;
// A node is 12 bytes plus its own u32 child count.
constexpr uint32_t kMinLegacyBNode = 16;

// Skips by reading through the masked reader in chunks of at most 512 bytes, e.g. 1000 bytes as
// 512 then 488. The whole length is checked against what is left before the first read, so an
// oversized length fails at once.
void skip(kosm::DData& stream, uint64_t bytes) {
  requireBytes(stream, 1, bytes);
  uint8_t buffer[512];
  while (bytes != 0) {
    const uint32_t chunk = bytes < sizeof buffer ? uint32_t(bytes) : uint32_t(sizeof buffer);
    lfmReadMasked(buffer, chunk, stream);
    bytes -= chunk;
  }
}

// The u32 length is not checked here; skip checks it against the bytes left.
void skipString(kosm::DData& stream) {
  const uint32_t length = lfmReadMaskedU32(stream);
  skip(stream, length);
}

void readColor(kosm::DData& stream, float (&out)[4]) { readFloats(stream, out, 4); }

// Legacy section A (version 6): read and dropped.
void skipLegacyA(kosm::DData& stream) {
  const uint32_t count = readCount(stream, kMinLegacyA);
  for (uint32_t i = 0; i < count; ++i) {
    skipString(stream);
    skipString(stream);
    lfmReadMaskedU32(stream);
    const uint32_t items = readCount(stream, kMinLegacyAItem);
    for (uint32_t k = 0; k < items; ++k) {
      const uint32_t kind = lfmReadMaskedU32(stream);
      // Each item has 52 fixed bytes after its kind. Kind 1 adds 12 more and kinds 2 and 3 add 4.
      // Any other kind adds nothing.
      skip(stream, 12 + 16 + 24);
      if (kind == 1) skip(stream, 12);
      if (kind == 2 || kind == 3) skip(stream, 4);
    }
  }
}

// Legacy section B (versions 0 to 6): read and dropped. The node tree is walked with an explicit
// stack of remaining child counts, so a deep tree costs memory bounded by the file, not the stack.
void skipLegacyB(kosm::DData& stream) {
  const uint32_t count = readCount(stream, kMinLegacyB);
  for (uint32_t i = 0; i < count; ++i) {
    skipString(stream);
    skipString(stream);
    // readCount with 316 bytes per record has already shown that the whole run of blocks fits, so
    // the skip after it cannot pass the end.
    const uint32_t blocks = readCount(stream, 316);
    skip(stream, uint64_t(blocks) * 316);
    // The nodes are stored in pre-order: each node is 12 bytes, then its child count, then its
    // children. Tracing root count 2 with the first node having one leaf child: [2] → [1,1] →
    // [1,0,0] → pop, pop → [1] → [0,0] → empty.
    std::vector<uint32_t> remaining{readCount(stream, kMinLegacyBNode)};
    while (!remaining.empty()) {
      if (remaining.back() == 0) {
        remaining.pop_back();
        continue;
      }
      --remaining.back();
      skip(stream, 12);
      remaining.push_back(readCount(stream, kMinLegacyBNode));
    }
    // Two more fixed-size runs follow the tree: m records of 304 bytes and t records of 12 bytes.
    const uint32_t m = readCount(stream, 304);
    skip(stream, uint64_t(m) * 304);
    const uint32_t t = readCount(stream, 12);
    skip(stream, uint64_t(t) * 12);
  }
}

// Old collision records (versions 0 to 3): read and dropped.
void skipOldCollisions(kosm::DData& stream) {
  const uint32_t count = readCount(stream, kOldCollBytes);
  for (uint32_t i = 0; i < count; ++i) {
    skip(stream, 8);
    skipString(stream);
    skipString(stream);
    skip(stream, 12 + 12);
  }
}

// Allocates one event of the given concrete kind and sets its type, so each case of _LoadEvent
// only reads its own fields.
template <class Kind>
kosm::rcptr<Kind> newEvent(uint32_t type) {
  kosm::rcptr<Kind> event;
  event.New();
  event->type = type;
  return event;
}

}  // namespace

// Each record is a u32 type, a body that depends on the type, then a tail common to all types. Any
// type other than 0 to 5 or 10 ends the load through l3dError.
void L3DObjectData::_LoadShader(kosm::DList<L3D_RENDERER_SHADEROPT>& list, kosm::DData& stream,
                                const kosm::DString& pool, uint32_t version) {
  if (version > kMaxVersion)
    l3dError(u8"[L3DObjectData::_LoadShader] サポートしていないバージョン(%d)", version);
  list._EraseAll();
  // 48 is the least a record can take; the count is checked against it before any record is made.
  const uint32_t count = readCount(stream, kMinShader);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = lfmReadMaskedU32(stream);
    kosm::rcptr<L3D_RENDERER_SHADEROPT> option;
    switch (type) {
      case 0: {
        L3D_RENDERER_SHADEROPT_NORMAL::New(option);
        auto* o = static_cast<L3D_RENDERER_SHADEROPT_NORMAL*>(option.Get());
        readColor(stream, o->colorA);
        readColor(stream, o->colorB);
        break;
      }
      case 1: {
        L3D_RENDERER_SHADEROPT_HIGHLIGHT::New(option);
        auto* o = static_cast<L3D_RENDERER_SHADEROPT_HIGHLIGHT*>(option.Get());
        readColor(stream, o->colorA);
        readColor(stream, o->colorB);
        o->textureName = readRef(stream, pool);
        o->textureParam = lfmReadMaskedF32(stream);
        break;
      }
      case 2: {
        L3D_RENDERER_SHADEROPT_FURLIGHT::New(option);
        auto* o = static_cast<L3D_RENDERER_SHADEROPT_FURLIGHT*>(option.Get());
        readColor(stream, o->colorA);
        readColor(stream, o->colorB);
        o->textureName = readRef(stream, pool);
        o->textureParam = lfmReadMaskedF32(stream);
        readFloats(stream, o->fur, 3);
        break;
      }
      case 3: {
        L3D_RENDERER_SHADEROPT_TEXLIGHT::New(option);
        auto* o = static_cast<L3D_RENDERER_SHADEROPT_TEXLIGHT*>(option.Get());
        o->textureName = readRef(stream, pool);
        o->textureParam = lfmReadMaskedF32(stream);
        break;
      }
      case 4: {
        L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT::New(option);
        auto* o = static_cast<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT*>(option.Get());
        o->textureName = readRef(stream, pool);
        o->textureParam = lfmReadMaskedF32(stream);
        o->textureName2 = readRef(stream, pool);
        o->textureParam2 = lfmReadMaskedF32(stream);
        break;
      }
      case 5: {
        L3D_RENDERER_SHADEROPT_TEXFURLIGHT::New(option);
        auto* o = static_cast<L3D_RENDERER_SHADEROPT_TEXFURLIGHT*>(option.Get());
        o->textureName = readRef(stream, pool);
        o->textureParam = lfmReadMaskedF32(stream);
        o->textureName2 = readRef(stream, pool);
        o->textureParam2 = lfmReadMaskedF32(stream);
        readFloats(stream, o->fur, 3);
        break;
      }
      case 10: {
        L3D_RENDERER_SHADEROPT_MAP3::New(option);
        auto* o = static_cast<L3D_RENDERER_SHADEROPT_MAP3*>(option.Get());
        readColor(stream, o->colorA);
        readColor(stream, o->colorB);
        o->textureName = readRef(stream, pool);
        o->textureName2 = readRef(stream, pool);
        break;
      }
      default:
        l3dError(u8"[L3DObjectData::_LoadShader] 未対応のシェーダタイプ(%d)", type);
    }
    // The common tail: part and material references, blend type, edge width, four edge floats and,
    // from version 14, a wrap mode.
    option->type = type;
    option->partName = readRef(stream, pool);
    option->materialName = readRef(stream, pool);
    // Before version 3 the blend type is one byte read as a switch, e.g. a byte of 5 gives 1 and 0
    // gives 0.
    option->blendType = version >= 3 ? lfmReadMaskedU32(stream) : (lfmReadMaskedU8(stream) != 0 ? 1u : 0u);
    option->edgeWidth = lfmReadMaskedF32(stream);
    readFloats(stream, option->edgeColor, 4);
    option->wrapMode = version >= 14 ? lfmReadMaskedU32(stream) : 0;
    list.AddTail(option);
  }
}

// All areas live in one array allocated once; the list gets a handle to each element through
// Offset.
void L3DObjectData::_LoadTexArea(kosm::DList<L3D_OBJDATA_TEXAREA>& list, kosm::DData& stream,
                                 const kosm::DString& pool, uint32_t version) {
  if (version > kMaxVersion)
    l3dError(u8"[L3DObjectData::_LoadTexArea] サポートしていないバージョン(%d)", version);
  list._EraseAll();
  const uint32_t count = readCount(stream, kTexAreaBytes);
  kosm::rcptr<L3D_OBJDATA_TEXAREA> areas;
  // Safe to allocate here because readCount has already shown that count records of 64 bytes fit
  // in the stream.
  areas.Alloc(count);
  for (uint32_t i = 0; i < count; ++i) {
    L3D_OBJDATA_TEXAREA& a = areas[i];
    a.areaName = readRef(stream, pool);
    a.partName = readRef(stream, pool);
    a.materialName = readRef(stream, pool);
    a.textureName = readRef(stream, pool);
    float f[4];
    // The four floats are read in the order u, v, u extent, v extent.
    readFloats(stream, f, 4);
    a.u = f[0];
    a.v = f[1];
    a.uExtent = f[2];
    a.vExtent = f[3];
    list.AddTail(areas.Offset(i));
  }
}

// Each record is a u32 type, a body that depends on the type, then the u32 frame read after the
// switch. An unknown type ends the load through l3dError.
void L3DObjectData::_LoadEvent(kosm::DList<L3D_OBJDATA_EVENT>& list, kosm::DData& stream,
                               const kosm::DString& pool, uint32_t version) {
  if (version > kMaxVersion)
    l3dError(u8"[L3DObjectData::_LoadEvent] サポートしていないバージョン(%d)", version);
  list._EraseAll();
  const uint32_t count = readCount(stream, kMinEvent);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = lfmReadMaskedU32(stream);
    kosm::rcptr<L3D_OBJDATA_EVENT> event;
    switch (type) {
      case L3D_OBJDATA_EVENT::kTexSet: {
        auto e = newEvent<L3D_OBJDATA_EVENT_TEXSET>(type);
        e->sourceArea = readRef(stream, pool);
        e->targetArea = readRef(stream, pool);
        event = e;
        break;
      }
      case L3D_OBJDATA_EVENT::kSe: {
        auto e = newEvent<L3D_OBJDATA_EVENT_SE>(type);
        // Files before version 9 have no group field; it reads as 0.
        e->group = version >= 9 ? int32_t(lfmReadMaskedU32(stream)) : 0;
        e->sound = lfmReadMaskedU32(stream);
        if (version >= 13) {
          // Choices exist from version 13. Their count is checked at 4 bytes each before the array
          // is allocated.
          e->choiceCount = readCount(stream, 4);
          e->choices.Alloc(e->choiceCount);
          for (uint32_t k = 0; k < e->choiceCount; ++k) e->choices[k] = lfmReadMaskedU32(stream);
        }
        e->name1 = readRef(stream, pool);
        e->name2 = readRef(stream, pool);
        event = e;
        break;
      }
      case L3D_OBJDATA_EVENT::kEffect:
      // Both effect types share one record layout and one event class; only the stored type tells
      // them apart.
      case L3D_OBJDATA_EVENT::kEffect2: {
        auto e = newEvent<L3D_OBJDATA_EVENT_EFFECT>(type);
        e->number = lfmReadMaskedU32(stream);
        e->attachPart = readRef(stream, pool);
        e->attachBone = readRef(stream, pool);
        readFloats(stream, e->offset, 3);
        readFloats(stream, e->rotation, 4);
        readFloats(stream, e->scale, 3);
        e->keyName = readRef(stream, pool);
        // The second attach point exists from version 10 and the third from version 11. In older
        // files these fields stay as newEvent left them.
        if (version >= 10) {
          e->attachPart2 = readRef(stream, pool);
          e->attachBone2 = readRef(stream, pool);
        }
        if (version >= 11) {
          e->attachPart3 = readRef(stream, pool);
          e->attachBone3 = readRef(stream, pool);
        }
        // Files before version 12 have no value field; it reads as -1.
        e->value = version >= 12 ? int32_t(lfmReadMaskedU32(stream)) : -1;
        event = e;
        break;
      }
      case L3D_OBJDATA_EVENT::kSetColl: {
        auto e = newEvent<L3D_OBJDATA_EVENT_SETCOLL>(type);
        e->groupName = readRef(stream, pool);
        e->switchFlags = lfmReadMaskedU32(stream);
        event = e;
        break;
      }
      case L3D_OBJDATA_EVENT::kGoFrame: {
        auto e = newEvent<L3D_OBJDATA_EVENT_GOFRAME>(type);
        e->target = lfmReadMaskedU32(stream);
        event = e;
        break;
      }
      case L3D_OBJDATA_EVENT::kTexAnim: {
        auto e = newEvent<L3D_OBJDATA_EVENT_TEXANIM>(type);
        e->partName = readRef(stream, pool);
        e->materialName = readRef(stream, pool);
        e->waveFlag = lfmReadMaskedU8(stream);
        e->waveAmplitudeU = lfmReadMaskedF32(stream);
        e->waveAmplitudeV = lfmReadMaskedF32(stream);
        e->waveCentred = lfmReadMaskedU8(stream);
        e->waveCentreU = lfmReadMaskedF32(stream);
        e->waveCentreV = lfmReadMaskedF32(stream);
        e->wavePeriodU = lfmReadMaskedU32(stream);
        e->wavePeriodV = lfmReadMaskedU32(stream);
        e->scrollFlag = lfmReadMaskedU8(stream);
        e->scrollStepU = lfmReadMaskedF32(stream);
        e->scrollStepV = lfmReadMaskedF32(stream);
        e->scrollEndU = lfmReadMaskedF32(stream);
        e->scrollEndV = lfmReadMaskedF32(stream);
        event = e;
        break;
      }
      default:
        l3dError(u8"[L3DObjectData::_LoadEvent] 未対応のイベントタイプ(%d)", type);
    }
    event->frame = lfmReadMaskedU32(stream);
    list.AddTail(event);
  }
}

void L3DObjectData::Load(kosm::DData& stream) {
  try {
    // The magic number and the version are checked before Release, so a file rejected here has not
    // yet emptied the model. A failure after Release leaves whatever sections had been read so
    // far.
    if (lfmReadMaskedU32(stream) != kMagic) l3dError(u8"[L3DObjectData::Load] ファイルの形式がおかしい");
    const uint32_t version = lfmReadMaskedU32(stream);
    if (version > kMaxVersion) l3dError(u8"[L3DObjectData::Load] サポートしていないバージョン(%d)", version);
    Release();
    readString(stream, name);
    readString(stream, namePool);
    // Version 0 files hold one extra u32 after the name pool, read and dropped.
    if (version == 0) lfmReadMaskedU32(stream);

    _LoadShader(shaderOptions, stream, namePool, version);
    _LoadTexArea(texAreas, stream, namePool, version);
    _LoadEvent(events, stream, namePool, version);

    parts._EraseAll();
    {
      const uint32_t count = readCount(stream, kMinPart);
      kosm::rcptr<L3DPartData> array;
      array.Alloc(count);
      // The array handle and count are stored before any part loads; GetPartDataFromNumber also
      // checks them against the list, which only holds parts already read.
      partArray = array;
      partArrayCount = count;
      for (uint32_t i = 0; i < count; ++i) {
        array[i]._Load(stream, version);
        parts.AddTail(array.Offset(i));
      }
    }

    partGroups._EraseAll();
    {
      const uint32_t count = readCount(stream, kMinPartGroup);
      kosm::rcptr<L3DPartGroupData> array;
      array.Alloc(count);
      // The array is published before the groups load, and each group gets this. A group number
      // read while loading resolves only to groups already added to partGroups.
      partGroupArray = array;
      partGroupArrayCount = count;
      for (uint32_t i = 0; i < count; ++i) {
        array[i]._Load(this, stream, version);
        partGroups.AddTail(array.Offset(i));
      }
    }

    collGroups._EraseAll();
    // Collision groups exist from version 4 on. Older files hold the old records instead, which
    // are skipped, so collGroups stays empty for them.
    if (version >= 4) {
      const uint32_t count = readCount(stream, kMinCollGroup);
      kosm::rcptr<L3DCollGroupData> array;
      array.Alloc(count);
      for (uint32_t i = 0; i < count; ++i) {
        array[i]._Load(this, stream, version);
        collGroups.AddTail(array.Offset(i));
      }
    } else {
      skipOldCollisions(stream);
    }

    // Version 6 holds both legacy sections, A before B; versions 0 to 5 hold only B.
    if (version == 6) skipLegacyA(stream);
    if (version <= 6) skipLegacyB(stream);

    anims._EraseAll();
    {
      const uint32_t count = readCount(stream, kMinAnim);
      kosm::rcptr<L3DAnimData> array;
      array.Alloc(count);
      for (uint32_t i = 0; i < count; ++i) {
        array[i]._Load(this, stream, version);
        anims.AddTail(array.Offset(i));
      }
    }
  } catch (const LExceptGame&) {
    // Whatever went wrong inside, the last entry names the model file it was found in.
    noteFailedModelFile(stream);
    // Rethrows the same exception object after noting the file name.
    throw;
  }
}

kosm::rcptr<L3DPartData> L3DObjectData::GetPartData(const char* wanted) {
  // The length is compared first, so "Arm" does not match "Arm2". Only then are the first length
  // characters compared without case. The first match in list order wins.
  const uint32_t length = uint32_t(std::strlen(wanted));
  for (auto it = parts.Begin(); it != parts.End(); it = parts.Next(it)) {
    kosm::rcptr<L3DPartData> part = parts.GetData(it);
    if (part->name.GetLength() == length &&
        kosm::DString::_CompareNoCaseN(part->name.Get(), wanted, length) == 0)
      return part;
  }
  return {};
}

kosm::rcptr<L3DPartData> L3DObjectData::GetValidPartData(const L3DPartData* part) {
  // Matches by address only and returns the list's own counted handle for that part.
  for (auto it = parts.Begin(); it != parts.End(); it = parts.Next(it))
    if (parts.GetData(it).Get() == part) return parts.GetData(it);
  l3dError(u8"[L3DObjectData::GetValidPartData] 有効なパーツが見つかりませんでした");
}

kosm::rcptr<L3DPartData> L3DObjectData::GetPartDataFromNumber(uint32_t number) {
  // Numbers are 1-based, so number 3 gives the array element at offset 2.
  if (number == 0) return {};
  // While the parts load, only the parts before the current one count.
  if (number > parts.GetCount() || number > partArrayCount)
    l3dError(u8"[L3DObjectData::GetPartDataFromNumber] 指定された番号のパーツは存在しない");
  return partArray.Offset(number - 1);
}

kosm::rcptr<L3D_PARTDATA_BONE> L3DObjectData::GetPartBoneDataFromNumber(const kosm::rcptr<L3DPartData>& part,
                                                                        uint32_t number) {
  // The number is passed on to the part's _GetBoneFromNumber. A nonzero number it cannot resolve
  // is fatal.
  if (!part || number == 0) return {};
  kosm::rcptr<L3D_PARTDATA_BONE> bone = part->_GetBoneFromNumber(number);
  if (bone) return bone;
  l3dError(u8"[L3DObjectData::GetPartBoneDataFromNumber] 指定された番号のボーンは存在しない");
}

kosm::rcptr<L3DPartGroupData> L3DObjectData::GetPartGroupDataFromNumber(uint32_t number) {
  if (number == 0) return {};
  // Same rules as GetPartDataFromNumber, using partGroups and its array.
  if (number > partGroups.GetCount() || number > partGroupArrayCount)
    l3dError(u8"[L3DObjectData::GetPartGroupDataFromNumber] 指定された番号のパーツグループは存在しない");
  return partGroupArray.Offset(number - 1);
}

// Matches by address only; fatal when the pointer is not in anims.
kosm::rcptr<L3DAnimData> L3DObjectData::GetValidAnimData(const L3DAnimData* anim) {
  for (auto it = anims.Begin(); it != anims.End(); it = anims.Next(it))
    if (anims.GetData(it).Get() == anim) return anims.GetData(it);
  l3dError(u8"[L3DObjectData::GetValidAnimData] 有効なアニメが見つかりませんでした");
}

// The lists hold handles into partArray and partGroupArray, and they are emptied before those
// arrays and their counts are dropped.
void L3DObjectData::Release() {
  events._EraseAll();
  texAreas._EraseAll();
  shaderOptions._EraseAll();
  anims._EraseAll();
  collGroups._EraseAll();
  partGroups._EraseAll();
  parts._EraseAll();
  partArray.Reset();
  partArrayCount = 0;
  partGroupArray.Reset();
  partGroupArrayCount = 0;
  namePool.Assign("");
  name.Assign("");
}
