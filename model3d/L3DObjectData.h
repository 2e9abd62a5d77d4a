// L3DObjectData: one loaded model file ("dgo"): parts, part groups, collision groups, animations, and
// the model-wide shader options, texture areas and frame events. Loaded once by Load and then shared,
// read only, by every object instance built from it.
//
// The file is masked (every byte XORed with the low 8 bits of its position) and little endian. Every
// count, length, name reference and index read from it is checked against what the stream really
// holds before it is used; a file that breaks its own format ends the run through l3dError with the
// stream's read failure, never with an access outside what was read.
#pragma once

#include <cstdint>

#include "base/DData.h"
#include "base/DList.h"
#include "base/DObject.h"
#include "base/DString.h"
#include "base/rcptr.h"
#include "model3d/L3DAnimData.h"
#include "model3d/L3DGroupData.h"
#include "model3d/L3DModelEvent.h"
#include "model3d/L3DPartData.h"
#include "render3d/core/L3DShaderOpt.h"

class L3DObjectData : public kosm::DObject {
 public:
  static constexpr uint32_t kMagic = 0x4F44334C;  // "L3DO"
  static constexpr uint32_t kMaxVersion = 16;

  L3DObjectData() = default;
  ~L3DObjectData() override { Release(); }
  L3DObjectData(const L3DObjectData&) = delete;
  L3DObjectData& operator=(const L3DObjectData&) = delete;

  // Reads one model from the stream's position to the end of the animations, replacing everything.
  void Load(kosm::DData& stream);

  // Section loaders shared with parts, part groups and animations: each empties its list, then reads
  // one section whose names resolve against `pool`.
  static void _LoadShader(kosm::DList<L3D_RENDERER_SHADEROPT>& list, kosm::DData& stream,
                          const kosm::DString& pool, uint32_t version);
  static void _LoadTexArea(kosm::DList<L3D_OBJDATA_TEXAREA>& list, kosm::DData& stream,
                           const kosm::DString& pool, uint32_t version);
  static void _LoadEvent(kosm::DList<L3D_OBJDATA_EVENT>& list, kosm::DData& stream, const kosm::DString& pool,
                         uint32_t version);

  // First part whose name equals `name` without ASCII case; null when none.
  kosm::rcptr<L3DPartData> GetPartData(const char* name);
  // The counted handle of the listed part at this address; fatal when it is not one of ours.
  kosm::rcptr<L3DPartData> GetValidPartData(const L3DPartData* part);
  // 1-based; 0 gives null, beyond the count is fatal.
  kosm::rcptr<L3DPartData> GetPartDataFromNumber(uint32_t number);
  // 1-based pre-order number within the part's bone tree; null part or 0 gives null.
  kosm::rcptr<L3D_PARTDATA_BONE> GetPartBoneDataFromNumber(const kosm::rcptr<L3DPartData>& part,
                                                           uint32_t number);
  kosm::rcptr<L3DPartGroupData> GetPartGroupDataFromNumber(uint32_t number);
  kosm::rcptr<L3DAnimData> GetValidAnimData(const L3DAnimData* anim);

  void Release();

  kosm::DString name;
  kosm::DString namePool;
  kosm::DList<L3DPartData> parts;
  kosm::DList<L3DPartGroupData> partGroups;
  kosm::DList<L3DCollGroupData> collGroups;
  kosm::DList<L3DAnimData> anims;
  kosm::DList<L3D_RENDERER_SHADEROPT> shaderOptions;
  kosm::DList<L3D_OBJDATA_TEXAREA> texAreas;
  kosm::DList<L3D_OBJDATA_EVENT> events;

 private:
  // The section arrays in file order, so that numbers in the file resolve without a walk.
  kosm::rcptr<L3DPartData> partArray;
  uint32_t partArrayCount = 0;
  kosm::rcptr<L3DPartGroupData> partGroupArray;
  uint32_t partGroupArrayCount = 0;
};
