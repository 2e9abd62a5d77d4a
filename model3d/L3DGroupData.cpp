/*
 * Reads part groups and collision groups from a model stream and resolves their part and bone
 * numbers against the owning object data. Each loader checks the version and reads the names and a
 * count checked against the bytes left. It then allocates one block for all entries and links each
 * element into the group's list through an offset handle into that block. Release, also run by
 * each destructor, empties the list and names and drops the owner.
 */
#include "model3d/L3DGroupData.h"

#include "model3d/L3DModelRead.h"
#include "model3d/L3DObjectData.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

using namespace l3dmodel;

namespace {

constexpr uint32_t kMaxVersion = 16;
constexpr uint32_t kMinEntry = 32;
constexpr uint32_t kMinSphere = 24;

}  // namespace

L3DPartInfoData::~L3DPartInfoData() {
  shaderOptions._EraseAll();
  parentBone.Reset();
  parentPart.Reset();
  namePool.Assign("");
  part.Reset();
}

void L3DPartGroupData::_Load(L3DObjectData* ownerData, kosm::DData& stream, uint32_t version) {
  if (version > kMaxVersion)
    l3dError(u8"[L3DPartGroupData::_Load] サポートしていないバージョン(%d)", version);
  owner = kosm::rcptr<L3DObjectData>::Borrow(ownerData);
  readString(stream, name);
  // 32 bytes is the least each entry is taken to need, so a count larger than the rest of the
  // stream fails before anything is allocated.
  const uint32_t count = readCount(stream, kMinEntry);
  kosm::rcptr<L3DPartInfoData> array;
  array.Alloc(count);
  entries._EraseAll();
  for (uint32_t i = 0; i < count; ++i) {
    L3DPartInfoData& e = array[i];
    e.part = ownerData->GetPartDataFromNumber(lfmReadMaskedU32(stream));
    readString(stream, e.namePool);
    e.parentPart = ownerData->GetPartDataFromNumber(lfmReadMaskedU32(stream));
    // The bone number is looked up within the parent part, so the parent part must be read first.
    e.parentBone = ownerData->GetPartBoneDataFromNumber(e.parentPart, lfmReadMaskedU32(stream));
    e.offset = readVec3(stream);
    L3DObjectData::_LoadShader(e.shaderOptions, stream, e.namePool, version);
    entries.AddTail(array.Offset(i));
  }
}

kosm::rcptr<L3DPartInfoData> L3DPartGroupData::GetInfo(const kosm::rcptr<L3DPartData>& part) {
  for (auto it = entries.Begin(); it != entries.End(); it = entries.Next(it))
    if (entries.GetData(it)->part.Get() == part.Get()) return entries.GetData(it);
  l3dError(u8"[L3DPartGroupData::GetInfo] 指定されたパーツは存在しない");
}

void L3DPartGroupData::Release() {
  entries._EraseAll();
  name.Assign("");
  owner.Reset();
}

void L3DCollGroupData::_Load(L3DObjectData* ownerData, kosm::DData& stream, uint32_t version) {
  if (version > kMaxVersion || version <= 3)
    l3dError(u8"[L3DCollGroupData::_Load] サポートしていないバージョン(%d)", version);
  owner = kosm::rcptr<L3DObjectData>::Borrow(ownerData);
  readString(stream, name);
  readString(stream, name2);
  type = lfmReadMaskedU32(stream);
  // Files before version 15 have no kind 6; it is mapped to kind 0.
  if (version < 15 && type == 6) type = 0;
  // The type bit is cleared from the stored flags so that it comes from the kind alone.
  flags = lfmReadMaskedU32(stream) & ~kTypeFlag;
  _SetFlagsFromType();
  const bool noRadius = version == 5 || version == 6;
  // Each sphere holds part and bone numbers (4 bytes each), a 12-byte centre and a 4-byte radius,
  // 24 bytes in all. Versions 5 and 6 carry 12 bytes in place of the radius, 32 in all.
  const uint32_t count = readCount(stream, noRadius ? kMinSphere + 8 : kMinSphere);
  kosm::rcptr<L3D_COLLDATA_SPHERE> array;
  array.Alloc(count);
  spheres._EraseAll();
  for (uint32_t i = 0; i < count; ++i) {
    L3D_COLLDATA_SPHERE& s = array[i];
    s.part = ownerData->GetPartDataFromNumber(lfmReadMaskedU32(stream));
    s.bone = ownerData->GetPartBoneDataFromNumber(s.part, lfmReadMaskedU32(stream));
    s.centre = readVec3(stream);
    if (noRadius) {
      // These versions store twelve bytes here and no radius.
      readVec3(stream);
      s.radius = 0.0f;
    } else {
      s.radius = lfmReadMaskedF32(stream);
    }
    spheres.AddTail(array.Offset(i));
  }
}

void L3DCollGroupData::_SetFlagsFromType() {
  // Kinds 0 to 2 clear kTypeFlag and kinds 3 to 6 set it; kind 4 turns flags 0x1 into 0x10001.
  // Anything above 6 is reported as unknown.
  if (type <= 2)
    flags &= ~kTypeFlag;
  else if (type <= 6)
    flags |= kTypeFlag;
  else
    l3dError(u8"[L3DCollGroupData::_SetFlagsFromType] 認識できない種類(%d)", type);
}

void L3DCollGroupData::Release() {
  spheres._EraseAll();
  name.Assign("");
  name2.Assign("");
  owner.Reset();
}
