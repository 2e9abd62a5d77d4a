// Vertex shaders for drawing with the renderer on the GL back end (golden frames, the GL frame
// benchmark): vs_2_0 text written against the constant layouts the renderer sends, assembled at run
// time by the translator library's assembler and stored as archive entries in place of the
// fixture archive's empty blobs (which the GL back end cannot draw). Every vertex shader writes the
// fog factor as depth (clip w) x fog scale + fog offset, as the renderer's fog registers expect.
#pragma once

#include <mojoshader.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "renderer/tests/RendererArchive.h"

namespace rendererfixture {

// Rigid normal: c0 = light in part space, c1 = A, c2 = B, c3 = (fog scale, fog offset, 0, -),
// c4-c7 = transpose(world x view x projection). Colour = (A x max(n . -L, 0) + B) x vertex colour.
const char* const kNormalRigid =
    "vs_2_0\n"
    "dcl_position v0\n"
    "dcl_normal v1\n"
    "dcl_color v2\n"
    "dcl_texcoord v3\n"
    "dp4 r2.x, v0, c4\n"
    "dp4 r2.y, v0, c5\n"
    "dp4 r2.z, v0, c6\n"
    "dp4 r2.w, v0, c7\n"
    "mov oPos, r2\n"
    "mad oFog, r2.w, c3.x, c3.y\n"
    "dp3 r0.x, v1, -c0\n"
    "max r0.x, r0.x, c3.z\n"
    "mad r1, c1, r0.x, c2\n"
    "mul oD0, r1, v2\n"
    "mov oT0, v3\n";

// Skinned normal, two weights: c0 = (1, fog scale, fog offset, 765.01), c1 = light, c2 = A, c3 = B,
// c4-c7 = transpose(view x projection), palette from c8 (three registers per bone). The index bytes
// arrive as a D3DCOLOR, so byte 0 is the blue channel (z).
const char* const kNormalSkinned2 =
    "vs_2_0\n"
    "def c95, 0.0, 0.000001, 0.0, 0.0\n"
    "dcl_position v0\n"
    "dcl_blendweight v1\n"
    "dcl_blendindices v2\n"
    "dcl_normal v3\n"
    "dcl_color v4\n"
    "dcl_texcoord v5\n"
    "mul r0, v2.zyxw, c0.w\n"
    "mova a0.x, r0.x\n"
    "dp4 r1.x, v0, c[a0.x + 8]\n"
    "dp4 r1.y, v0, c[a0.x + 9]\n"
    "dp4 r1.z, v0, c[a0.x + 10]\n"
    "dp3 r3.x, v3, c[a0.x + 8]\n"
    "dp3 r3.y, v3, c[a0.x + 9]\n"
    "dp3 r3.z, v3, c[a0.x + 10]\n"
    "mova a0.x, r0.y\n"
    "dp4 r2.x, v0, c[a0.x + 8]\n"
    "dp4 r2.y, v0, c[a0.x + 9]\n"
    "dp4 r2.z, v0, c[a0.x + 10]\n"
    "dp3 r4.x, v3, c[a0.x + 8]\n"
    "dp3 r4.y, v3, c[a0.x + 9]\n"
    "dp3 r4.z, v3, c[a0.x + 10]\n"
    "mul r1.xyz, r1, v1.x\n"
    "mad r1.xyz, r2, v1.y, r1\n"
    "mov r1.w, c0.x\n"
    "dp4 r6.x, r1, c4\n"
    "dp4 r6.y, r1, c5\n"
    "dp4 r6.z, r1, c6\n"
    "dp4 r6.w, r1, c7\n"
    "mov oPos, r6\n"
    "mad oFog, r6.w, c0.y, c0.z\n"
    "mul r3.xyz, r3, v1.x\n"
    "mad r3.xyz, r4, v1.y, r3\n"
    "dp3 r5.x, r3, r3\n"
    "add r5.x, r5.x, c95.y\n"
    "rsq r5.x, r5.x\n"
    "mul r3.xyz, r3, r5.x\n"
    "dp3 r0.x, r3, -c1\n"
    "max r0.x, r0.x, c95.x\n"
    "mad r1, c2, r0.x, c3\n"
    "mul oD0, r1, v4\n"
    "mov oT0, v5\n";

// Rigid texlight: c0 = (0.5 x light in part space, 0.5), c1 = (texture parameter, fog scale, fog
// offset, -), c2-c5 = the world-view-projection. Half-Lambert grey in the diffuse colour; the second
// set of texture coordinates is twice the first.
const char* const kTexlightRigid =
    "vs_2_0\n"
    "dcl_position v0\n"
    "dcl_normal v1\n"
    "dcl_texcoord v2\n"
    "dp4 r2.x, v0, c2\n"
    "dp4 r2.y, v0, c3\n"
    "dp4 r2.z, v0, c4\n"
    "dp4 r2.w, v0, c5\n"
    "mov oPos, r2\n"
    "mad oFog, r2.w, c1.y, c1.z\n"
    "dp3 r0.x, v1, -c0\n"
    "add oD0, r0.x, c0.w\n"
    "mov oT0, v2\n"
    "add oT1, v2, v2\n";

// Rigid outline: c0 = (width, width x aspect, -, -), c1 = edge colour, c2 = fog, c3-c6 = the
// world-view-projection. The position moves along the screen direction of its normal by the width,
// in clip units (scaled by w so the outline keeps its width at any depth).
const char* const kEdgeRigid =
    "vs_2_0\n"
    "def c95, 0.0, 0.000001, 0.0, 0.0\n"
    "dcl_position v0\n"
    "dcl_normal v1\n"
    "dp4 r0.x, v0, c3\n"
    "dp4 r0.y, v0, c4\n"
    "dp4 r0.z, v0, c5\n"
    "dp4 r0.w, v0, c6\n"
    "dp3 r1.x, v1, c3\n"
    "dp3 r1.y, v1, c4\n"
    "mul r2.x, r1.x, r1.x\n"
    "mad r2.x, r1.y, r1.y, r2.x\n"
    "add r2.x, r2.x, c95.y\n"
    "rsq r2.x, r2.x\n"
    "mul r1.xy, r1, r2.x\n"
    "mul r1.xy, r1, c0\n"
    "mad r0.xy, r1, r0.w, r0\n"
    "mov oPos, r0\n"
    "mad oFog, r0.w, c2.x, c2.y\n"
    "mov oD0, c1\n";

// Skinned outline, two weights: c0 = (1, fog scale, fog offset, 765.01), c1 = (width, width x aspect,
// -, -), c2 = edge colour, c3-c6 = transpose(view x projection), palette from c7.
const char* const kEdgeSkinned2 =
    "vs_2_0\n"
    "def c95, 0.0, 0.000001, 0.0, 0.0\n"
    "dcl_position v0\n"
    "dcl_blendweight v1\n"
    "dcl_blendindices v2\n"
    "dcl_normal v3\n"
    "mul r0, v2.zyxw, c0.w\n"
    "mova a0.x, r0.x\n"
    "dp4 r1.x, v0, c[a0.x + 7]\n"
    "dp4 r1.y, v0, c[a0.x + 8]\n"
    "dp4 r1.z, v0, c[a0.x + 9]\n"
    "dp3 r3.x, v3, c[a0.x + 7]\n"
    "dp3 r3.y, v3, c[a0.x + 8]\n"
    "dp3 r3.z, v3, c[a0.x + 9]\n"
    "mova a0.x, r0.y\n"
    "dp4 r2.x, v0, c[a0.x + 7]\n"
    "dp4 r2.y, v0, c[a0.x + 8]\n"
    "dp4 r2.z, v0, c[a0.x + 9]\n"
    "dp3 r4.x, v3, c[a0.x + 7]\n"
    "dp3 r4.y, v3, c[a0.x + 8]\n"
    "dp3 r4.z, v3, c[a0.x + 9]\n"
    "mul r1.xyz, r1, v1.x\n"
    "mad r1.xyz, r2, v1.y, r1\n"
    "mov r1.w, c0.x\n"
    "mul r3.xyz, r3, v1.x\n"
    "mad r3.xyz, r4, v1.y, r3\n"
    "dp4 r5.x, r1, c3\n"
    "dp4 r5.y, r1, c4\n"
    "dp4 r5.z, r1, c5\n"
    "dp4 r5.w, r1, c6\n"
    "dp3 r6.x, r3, c3\n"
    "dp3 r6.y, r3, c4\n"
    "mul r2.x, r6.x, r6.x\n"
    "mad r2.x, r6.y, r6.y, r2.x\n"
    "add r2.x, r2.x, c95.y\n"
    "rsq r2.x, r2.x\n"
    "mul r6.xy, r6, r2.x\n"
    "mul r6.xy, r6, c1\n"
    "mad r5.xy, r6, r5.w, r5\n"
    "mov oPos, r5\n"
    "mad oFog, r5.w, c0.y, c0.z\n"
    "mov oD0, c2\n";

// nolight (SetTransform): c0 = fog, c1-c4 = transpose(a x b x c); vertex colour and texture.
const char* const kNolight =
    "vs_2_0\n"
    "dcl_position v0\n"
    "dcl_color v1\n"
    "dcl_texcoord v2\n"
    "dp4 r0.x, v0, c1\n"
    "dp4 r0.y, v0, c2\n"
    "dp4 r0.z, v0, c3\n"
    "dp4 r0.w, v0, c4\n"
    "mov oPos, r0\n"
    "mad oFog, r0.w, c0.x, c0.y\n"
    "mov oD0, v1\n"
    "mov oT0, v2\n";

// map3's pixel shader: the GL back end needs one that translates (a blob without instructions writes
// no colour and is refused at creation).
const char* const kMap3 = "ps_1_1\ntex t0\nmov r0, t0\n";

// Masked archive entry of assembled shader text; empty with the assembler's first error in `why`.
inline std::string assembledEntry(const char* text, std::string* why) {
  const std::string source(text);
  const MOJOSHADER_parseData* data =
      MOJOSHADER_assemble("renderer", source.data(), unsigned(source.size()), nullptr, 0, nullptr, 0, nullptr,
                          0, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::string bytes;
  if (data->error_count == 0)
    bytes.assign(data->output, size_t(data->output_len));
  else
    *why = data->errors[0].error;
  MOJOSHADER_freeParseData(data);
  return bytes.empty() ? bytes : masked(bytes);
}

// The fixture archive with drawing shaders for the rigid and two-weight skinned normal and outline
// kinds, rigid texlight, nolight and map3; empty (reason in `why`) when one does not assemble.
inline std::string drawingRendererArchive(std::string* why) {
  const std::pair<const char*, const char*> shaders[] = {
      {"normal_b0", kNormalRigid}, {"normal_b2", kNormalSkinned2}, {"texlight_b0", kTexlightRigid},
      {"edge_b0", kEdgeRigid},     {"edge_b2", kEdgeSkinned2},     {"nolight_b0", kNolight},
      {"map3_psh", kMap3}};
  std::vector<std::pair<std::string, std::string>> replace;
  for (const auto& [name, text] : shaders) {
    replace.emplace_back(name, assembledEntry(text, why));
    if (replace.back().second.empty()) {
      *why = std::string(name) + ": " + *why;
      return "";
    }
  }
  return rendererArchive({}, replace);
}

}  // namespace rendererfixture
