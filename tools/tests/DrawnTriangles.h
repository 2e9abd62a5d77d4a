// The check the demo data's model writers share: every material of a loaded model carries the
// triangles its packed batch draws (positions, colours and texture coordinates, in draw order), so
// whatever reads the material's own geometry (the depth sort of a translucent material, a water
// surface's mesh, a collision map) sees what is drawn.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "model3d/L3DObjectData.h"
#include "model3d/L3DPartData.h"

namespace drawntriangles {

inline void expectMaterialsCarryTheirBatches(L3DObjectData& data, const std::string& what) {
  SCOPED_TRACE(what);
  uint32_t checked = 0;
  for (auto it = data.parts.Begin(); it != data.parts.End(); it = data.parts.Next(it)) {
    const L3DPartData& part = *data.parts.GetData(it);
    const L3D_PARTDATA_PACK* packs = part.GetPacks().Get();
    for (uint32_t p = 0; p < part.packCount; ++p) {
      const L3D_PARTDATA_PACK& pack = packs[p];
      ASSERT_NE(pack.material, nullptr);
      const L3D_PARTDATA_MAT& mat = *pack.material;
      ASSERT_EQ(mat.indexCount, pack.indexByteCount / 2) << mat.name;
      ASSERT_EQ(mat.primitiveCount, pack.primitiveCount) << mat.name;
      const unsigned char* bytes = reinterpret_cast<const unsigned char*>(pack.indexBytes.Get());
      for (uint32_t k = 0; k < mat.indexCount; ++k) {
        const uint32_t drawn = bytes[2 * k] | uint32_t(bytes[2 * k + 1]) << 8;
        ASSERT_LT(drawn, pack.vertexCount);
        const L3D_RENDERER_VERTEX& v = pack.vertices.Get()[drawn];
        ASSERT_LT(mat.indices.Get()[k], mat.vrefCount);
        const L3D_PARTDATA_VREF& ref = mat.vrefs.Get()[mat.indices.Get()[k]];
        ASSERT_LT(ref.position, mat.positionCount);
        ASSERT_LT(ref.color, part.colorCount);
        ASSERT_LT(ref.uv, part.uvCount);
        const L3D_VEC3& at = mat.positions.Get()[ref.position];
        EXPECT_EQ(at.x, v.position[0]) << mat.name << " index " << k;
        EXPECT_EQ(at.y, v.position[1]) << mat.name << " index " << k;
        EXPECT_EQ(at.z, v.position[2]) << mat.name << " index " << k;
        EXPECT_EQ(part.colors.Get()[ref.color], v.diffuse) << mat.name << " index " << k;
        EXPECT_EQ(part.uvs.Get()[ref.uv].u, v.tex[0]) << mat.name << " index " << k;
        EXPECT_EQ(part.uvs.Get()[ref.uv].v, v.tex[1]) << mat.name << " index " << k;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u) << "no batch drawn";
}

}  // namespace drawntriangles
