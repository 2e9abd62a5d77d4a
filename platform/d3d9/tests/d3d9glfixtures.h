// Shader byte code for the GL back end's tests: the translator library's assembler for what it can
// write, register-token helpers for what it cannot, and the vertex-shader fixtures several test
// programs draw with.
#pragma once

#include <mojoshader.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A build tool that assembles without GoogleTest defines D3D9GL_FIXTURES_NO_GTEST: a failure is then
// printed, and the empty token list tells the caller.
#ifndef D3D9GL_FIXTURES_NO_GTEST
#include <gtest/gtest.h>
#else
#include <cstdio>
#endif

namespace d3d9glfixtures {

// Assembles shader text with the translator library's assembler.
inline std::vector<uint32_t> assemble(const std::string& text) {
  const MOJOSHADER_parseData* data =
      MOJOSHADER_assemble("fixture", text.data(), unsigned(text.size()), nullptr, 0, nullptr, 0, nullptr, 0,
                          nullptr, nullptr, nullptr, nullptr, nullptr);
  std::vector<uint32_t> tokens;
  if (data->error_count == 0) {
    for (int i = 0; i + 4 <= data->output_len; i += 4) {
      const auto* b = reinterpret_cast<const unsigned char*>(data->output) + i;
      tokens.push_back(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    }
  } else {
#ifndef D3D9GL_FIXTURES_NO_GTEST
    ADD_FAILURE() << "fixture does not assemble: " << data->errors[0].error;
#else
    std::fprintf(stderr, "fixture does not assemble: %s\n", data->errors[0].error);
#endif
  }
  MOJOSHADER_freeParseData(data);
  return tokens;
}

// Register tokens. Types: r 0, v 1, c 2, a / t 3, oPos 4, oD 5, oT 6, i 7, oC 8, b 14.
constexpr uint32_t reg(uint32_t type, uint32_t n) {
  return 0x80000000u | (type & 7) << 28 | ((type >> 3) & 3) << 11 | n;
}
constexpr uint32_t dst(uint32_t type, uint32_t n, uint32_t mask = 0xF, uint32_t shift = 0,
                       bool saturate = false) {
  return reg(type, n) | mask << 16 | (saturate ? 1u : 0u) << 20 | shift << 24;
}
constexpr uint32_t src(uint32_t type, uint32_t n, uint32_t swizzle = 0xE4, uint32_t modifier = 0) {
  return reg(type, n) | swizzle << 16 | modifier << 24;
}
constexpr uint32_t kR = 0, kV = 1, kC = 2, kT = 3, kA = 3;
constexpr uint32_t kCoIssue = 0x40000000u, kEnd = 0xFFFF, kPhase = 0xFFFD;
constexpr uint32_t kX2 = 1, kBx2 = 4, kDw = 10;
inline uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// The vertex shader every draw here uses: position through the matrix in c10-c13, colour v1 * c0,
// two texture coordinate sets, fog factor c1.x.
inline const char* const kVs20 =
    "vs_2_0\n"
    "dcl_position v0\n"
    "dcl_color v1\n"
    "dcl_texcoord v2\n"
    "dcl_texcoord1 v3\n"
    "dp4 oPos.x, v0, c10\n"
    "dp4 oPos.y, v0, c11\n"
    "dp4 oPos.z, v0, c12\n"
    "dp4 oPos.w, v0, c13\n"
    "mul oD0, v1, c0\n"
    "mov oT0, v2\n"
    "mov oT1, v3\n"
    "mov oFog, c1.x\n";

// vs 1.1 reading c[a0.x + 10] with a0 from a vertex input: the assembler cannot write this one, and
// the byte code carries no constant table.
inline const std::vector<uint32_t> kVs11Relative = {0xFFFE0101,
                                                    0x1F,
                                                    0x80000000,
                                                    dst(kV, 0),  // dcl_position v0
                                                    0x1F,
                                                    0x80000002,
                                                    dst(kV, 1),  // dcl_blendindices v1
                                                    0x01,
                                                    dst(kA, 0, 0x1),
                                                    src(kV, 1, 0x00),  // mov a0.x, v1.x
                                                    0x01,
                                                    dst(kR, 0),
                                                    src(kC, 10) | 0x2000,  // mov r0, c[a0.x + 10]
                                                    0x01,
                                                    dst(4, 0),
                                                    src(kV, 0),  // mov oPos, v0
                                                    0x01,
                                                    dst(5, 0),
                                                    src(kR, 0),  // mov oD0, r0
                                                    kEnd};

// vs 1.1 addressing a palette as skinned models do: the blend indices arrive as a D3DCOLOR, so
// v1.x = red / 255, and 765.01 in c0.x turns that into three registers per index (floored).
//   mul r1, v1, c0 / mov a0.x, r1.x / mov r0, c[a0.x + 10] / mov oPos, v0 / mov oD0, r0
inline const std::vector<uint32_t> kVs11Palette = {0xFFFE0101,
                                                   0x1F,
                                                   0x80000000,
                                                   dst(kV, 0),
                                                   0x1F,
                                                   0x80000002,
                                                   dst(kV, 1),
                                                   0x05,
                                                   dst(kR, 1),
                                                   src(kV, 1),
                                                   src(kC, 0),
                                                   0x01,
                                                   dst(kA, 0, 0x1),
                                                   src(kR, 1, 0x00),
                                                   0x01,
                                                   dst(kR, 0),
                                                   src(kC, 10) | 0x2000,
                                                   0x01,
                                                   dst(4, 0),
                                                   src(kV, 0),
                                                   0x01,
                                                   dst(5, 0),
                                                   src(kR, 0),
                                                   kEnd};

// ps 2.0 sampling stage 2 and scaling by c3.
inline const char* const kPs20Sample =
    "ps_2_0\n"
    "dcl t0.xy\n"
    "dcl_2d s2\n"
    "texld r0, t0, s2\n"
    "mul r0, r0, c3\n"
    "mov oC0, r0\n";

// ps 2.0 writing c0.
inline const char* const kPs20Constant = "ps_2_0\nmov oC0, c0\n";

// ps 1.4 in two phases: texcrd r1.rgb, t0 / phase / texld r1, r1 (stage 1, a dependent read) /
// mul r0, r1, c2.
inline const std::vector<uint32_t> kPs14Dependent = {
    0xFFFF0104, 0x40, dst(kR, 1, 0x7), src(kT, 0), kPhase,     0x42, dst(kR, 1),
    src(kR, 1), 0x05, dst(kR, 0),      src(kR, 1), src(kC, 2), kEnd};

}  // namespace d3d9glfixtures
