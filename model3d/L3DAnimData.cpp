/*
 * Reads one animation of a model from a stream and looks up its motions afterwards. _Load reads,
 * in stream order, the name, flags, frame range, part group, shader options, texture areas and
 * events, then each motion with its part, bone, keyframes and morph groups, turning stored numbers
 * into the owning object data's parts, bones and morph maps. Motions, keys, groups and morphs of
 * one level are each allocated as one array whose elements are then linked into the lists.
 * GetMotion searches those motions by part and bone; Release empties everything, the owner last.
 */
#include "model3d/L3DAnimData.h"

#include <vector>

#include "platform/DBytes.h"
#include "model3d/L3DModelRead.h"
#include "model3d/L3DObjectData.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

using namespace l3dmodel;

namespace {

constexpr uint32_t kMaxVersion = 16;
// The smallest stored size of one element, given to readCount with each count: a motion holds at
// least four 32-bit values (part, bone, key count, group count), a morph exactly two (frame and
// map number).
constexpr uint32_t kMinMotion = 16;
constexpr uint32_t kMinMorphGroup = 8;
constexpr uint32_t kMorphBytes = 8;

}  // namespace

L3D_ANIMDATA_MOT::~L3D_ANIMDATA_MOT() {
  morphGroups._EraseAll();
  keys._EraseAll();
  bone.Reset();
  part.Reset();
}

void L3DAnimData::_Load(L3DObjectData* ownerData, kosm::DData& stream, uint32_t version) {
  if (version > kMaxVersion) l3dError(u8"[L3DAnimData::_Load] サポートしていないバージョン(%d)", version);
  owner = kosm::rcptr<L3DObjectData>::Borrow(ownerData);
  readString(stream, name);
  readString(stream, namePool);
  // Bit 1 of the stored flags is always cleared on load.
  flags = lfmReadMaskedU32(stream) & ~2u;
  lastFrame = lfmReadMaskedU32(stream);
  loopFrame = lfmReadMaskedU32(stream);
  partGroup = ownerData->GetPartGroupDataFromNumber(lfmReadMaskedU32(stream));
  L3DObjectData::_LoadShader(shaderOptions, stream, namePool, version);
  L3DObjectData::_LoadTexArea(texAreas, stream, namePool, version);
  L3DObjectData::_LoadEvent(events, stream, namePool, version);

  // Emptied first, so loading again replaces the motions instead of appending to them.
  motions._EraseAll();
  const uint32_t count = readCount(stream, kMinMotion);
  kosm::rcptr<L3D_ANIMDATA_MOT> array;
  // All motions live in one array of count elements and the list takes each through Offset(i);
  // keys, groups and morphs below are stored the same way.
  array.Alloc(count);
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < count; ++i) {
    L3D_ANIMDATA_MOT& motion = array[i];
    motions.AddTail(array.Offset(i));
    motion.part = ownerData->GetPartDataFromNumber(lfmReadMaskedU32(stream));
    motion.bone = ownerData->GetPartBoneDataFromNumber(motion.part, lfmReadMaskedU32(stream));

    const uint32_t keyCount = readCount(stream, kL3dAnimKeySize);
    kosm::rcptr<L3D_ANIMDATA_KEY> keys;
    keys.Alloc(keyCount);
    // All keys of a motion are read as one block of keyCount × 48 bytes, sized in size_t, then
    // decoded little-endian: frame at 0, flags at 4, position at 8, rotation at 20, scale at 36.
    // The buffer is reused across motions.
    bytes.resize(size_t(keyCount) * kL3dAnimKeySize);
    lfmReadMasked(bytes.data(), uint32_t(bytes.size()), stream);
    for (uint32_t k = 0; k < keyCount; ++k) {
      const uint8_t* p = bytes.data() + size_t(k) * kL3dAnimKeySize;
      L3D_ANIMDATA_KEY& key = keys[k];
      key.frame = kosm::DLoadU32LE(p);
      key.flags = kosm::DLoadU32LE(p + 4);
      for (int c = 0; c < 3; ++c) key.position[c] = lef32(p + 8 + 4 * c);
      for (int c = 0; c < 4; ++c) key.rotation[c] = lef32(p + 20 + 4 * c);
      for (int c = 0; c < 3; ++c) key.scale[c] = lef32(p + 36 + 4 * c);
      motion.keys.AddTail(keys.Offset(k));
    }

    const uint32_t groupCount = readCount(stream, kMinMorphGroup);
    kosm::rcptr<L3D_ANIMDATA_MORPHGROUP> groups;
    groups.Alloc(groupCount);
    for (uint32_t g = 0; g < groupCount; ++g) {
      L3D_ANIMDATA_MORPHGROUP& group = groups[g];
      motion.morphGroups.AddTail(groups.Offset(g));
      readString(stream, group.name);
      const uint32_t morphCount = readCount(stream, kMorphBytes);
      kosm::rcptr<L3D_ANIMDATA_MORPH> morphs;
      morphs.Alloc(morphCount);
      for (uint32_t m = 0; m < morphCount; ++m) {
        L3D_ANIMDATA_MORPH& morph = morphs[m];
        group.morphs.AddTail(morphs.Offset(m));
        morph.frame = lfmReadMaskedU32(stream);
        const uint32_t number = lfmReadMaskedU32(stream);
        // A morph map belongs to the motion's part: a motion without one can name none.
        if (!motion.part) {
          if (number != 0)
            l3dError(u8"[L3DPartData::GetMmapDataFromNumber] 指定された番号のモーフマップが見つからない");
          continue;
        }
        morph.morphMap = motion.part->GetMmapDataFromNumber(number);
      }
    }
  }
}

kosm::rcptr<L3D_ANIMDATA_MOT> L3DAnimData::GetMotion(const kosm::rcptr<L3DPartData>& part,
                                                     const kosm::rcptr<L3D_PARTDATA_BONE>& bone) {
  // Linear search comparing addresses only; the first motion in load order wins, and no match is
  // fatal.
  for (auto it = motions.Begin(); it != motions.End(); it = motions.Next(it)) {
    kosm::rcptr<L3D_ANIMDATA_MOT> motion = motions.GetData(it);
    if (motion->part.Get() == part.Get() && motion->bone.Get() == bone.Get()) return motion;
  }
  l3dError(u8"[L3DAnimData::GetMotion] 指定されたモーションは無い");
}

// The lists are emptied before the part group and the owner are dropped.
void L3DAnimData::Release() {
  events._EraseAll();
  texAreas._EraseAll();
  shaderOptions._EraseAll();
  motions._EraseAll();
  partGroup.Reset();
  namePool.Assign("");
  name.Assign("");
  owner.Reset();
}
