// The 25 post-effect shader files as programs that do what each pass is for, for the GL back end's
// pictures and the benchmarks: assembled at run time with the translator library's assembler, and
// written as tokens where it cannot (pixel shader model 1.4). Each blob carries a comment naming its
// file, so draw records say which shader ran.
//
// The inputs are the passes' (texture sets, stages, constants); what the programs compute is ours:
//   through1 / through2   position as given (already clip space), colour, texture set 0 (and 1)
//   down4 (vs)            sets 0-3 at +(0, 0), (2, 0), (0, 2), (2, 2) texels of c0.xy = source size:
//                         the reduction quads put set 0 between four texels, so four bilinear taps
//                         cover the 4 x 4 block
//   down4                 mean of the four taps
//   mulDown4              the mean multiplied by itself (bright parts carry the diffusion)
//   brightDown4           the mean minus c0.x (the threshold) per channel, saturated; alpha 1
//   alphaDown4            colours weighted by their alpha, then the mean; alpha the mean alpha
//   gaussX / gaussY (vs)  position, colour and set 0 as given (c0.x, the size along the axis, is not
//                         needed): the blur quads put set 0 on texel corners, so each pass averages
//                         2 x 2 texels per tap and the two passes move the picture one texel of its
//                         level right and down, which the chain's enlargement offsets (0.75, 1.125)
//                         take back
//   gauss<L>              nine taps along c0.xy (16 texels of the axis) spaced (L + 1) / 2 texels,
//                         binomial weights 1 8 28 56 70 56 28 8 1 / 256
//   overlayColor          b < 0.5 ? 2 b c : 1 - (1 - b) f with c0 = colour, c1 = f; mixed by c0.a
//   softlightColor        b ^ f per channel, c0 = (f, alpha); mixed by alpha
//   hardlightColor        c2 (steps) ? 1 - (1 - b) f : 2 b c; mixed by c0.a
//   diffuse (1.4)         screen of the scene (stage 0) with the blurred picture (stage 1) times c0.x
//   zoomblur              eight taps from the pixel towards c0.xy, over c0.z of the way, started by
//                         the fraction of c1.z (phase); mean times c0.w
//   shimmer (1.4)         scene read at set 0 moved by (noise * 2 - 1) * c0.xy, the noise (stage 1)
//                         at set 1: two phases, a dependent read
//   water (vs)            c0-c3 the transposed view-projection, c4-c7 the screen-texture matrix to
//                         set 2 (projective); sets 0 and 1 passed
//   water                 the screen copy (stage 0) read per channel at the screen position moved by
//                         both noises (stages 1, 2) times the channel's powers (c0, c1.xy); plus the
//                         vertex colour times saturate((noise - c1.z) * c1.w)
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/d3d9/tests/d3d9glfixtures.h"
#include "renderer/posteffect/PostEffect.h"
#include "renderer/tests/RendererArchive.h"

namespace posteffectshaders {

namespace detail {

using namespace d3d9glfixtures;

inline const char* const kThrough1 =
    "vs_1_1\n"
    "dcl_position v0\n"
    "dcl_color v1\n"
    "dcl_texcoord0 v2\n"
    "mov oPos, v0\n"
    "mov oD0, v1\n"
    "mov oT0, v2\n";

inline const char* const kThrough2 =
    "vs_1_1\n"
    "dcl_position v0\n"
    "dcl_color v1\n"
    "dcl_texcoord0 v2\n"
    "dcl_texcoord1 v3\n"
    "mov oPos, v0\n"
    "mov oD0, v1\n"
    "mov oT0, v2\n"
    "mov oT1, v3\n";

inline const char* const kDown4Vs =
    "vs_1_1\n"
    "def c1, 2, 0, 0, 0\n"
    "dcl_position v0\n"
    "dcl_color v1\n"
    "dcl_texcoord0 v2\n"
    "mov oPos, v0\n"
    "mov oD0, v1\n"
    "rcp r0.x, c0.x\n"
    "rcp r0.y, c0.y\n"
    "mul r0.xy, r0, c1.x\n"
    "mov r0.zw, c1.y\n"
    "mov oT0, v2\n"
    "add oT1, v2, r0.xzzz\n"
    "add oT2, v2, r0.zyzz\n"
    "add oT3, v2, r0.xyzz\n";

// The four taps of the reductions into r0 to r3.
inline const char* const kFourTaps =
    "dcl t0.xy\n"
    "dcl t1.xy\n"
    "dcl t2.xy\n"
    "dcl t3.xy\n"
    "dcl_2d s0\n"
    "texld r0, t0, s0\n"
    "texld r1, t1, s0\n"
    "texld r2, t2, s0\n"
    "texld r3, t3, s0\n";

inline std::string down4(const std::string& finish) {
  return "ps_2_0\n"
         "def c7, 0.25, 1, 0, 0\n" +
         std::string(kFourTaps) +
         "add r0, r0, r1\n"
         "add r2, r2, r3\n"
         "add r0, r0, r2\n"
         "mul r0, r0, c7.x\n" +
         finish + "mov oC0, r0\n";
}

inline const char* const kAlphaDown4 =
    "ps_2_0\n"
    "def c7, 0.25, 1, 0, 0\n"
    "dcl t0.xy\n"
    "dcl t1.xy\n"
    "dcl t2.xy\n"
    "dcl t3.xy\n"
    "dcl_2d s0\n"
    "texld r0, t0, s0\n"
    "texld r1, t1, s0\n"
    "texld r2, t2, s0\n"
    "texld r3, t3, s0\n"
    "mul r0.xyz, r0, r0.w\n"
    "mul r1.xyz, r1, r1.w\n"
    "mul r2.xyz, r2, r2.w\n"
    "mul r3.xyz, r3, r3.w\n"
    "add r0, r0, r1\n"
    "add r2, r2, r3\n"
    "add r0, r0, r2\n"
    "mul r0, r0, c7.x\n"
    "mov oC0, r0\n";

inline std::string gaussPs(uint32_t level) {
  // Tap k sits k (L + 1) / 2 texels away: k (L + 1) / 32 of c0's 16 texels.
  const float step = float(level + 1) / 32.0f;
  auto num = [](float f) { return std::to_string(f); };
  std::string s =
      "ps_2_0\n"
      "def c1, " +
      num(step) + ", " + num(2 * step) + ", " + num(3 * step) + ", " + num(4 * step) +
      "\n"
      "def c2, " +
      num(70.0f / 256) + ", " + num(56.0f / 256) + ", " + num(28.0f / 256) + ", " + num(8.0f / 256) +
      "\n"
      "def c3, " +
      num(1.0f / 256) +
      ", 0, 0, 0\n"
      "dcl t0.xy\n"
      "dcl_2d s0\n"
      "texld r0, t0, s0\n"
      "mul r0, r0, c2.x\n";
  const char* factor[4] = {"c1.x", "c1.y", "c1.z", "c1.w"};
  const char* weight[4] = {"c2.y", "c2.z", "c2.w", "c3.x"};
  for (int k = 0; k < 4; ++k) {
    s += std::string("mad r1.xy, c0, ") + factor[k] + ", t0\n";
    s += std::string("mad r2.xy, -c0, ") + factor[k] + ", t0\n";
    s += "texld r1, r1, s0\n"
         "texld r2, r2, s0\n"
         "add r1, r1, r2\n";
    s += std::string("mad r0, r1, ") + weight[k] + ", r0\n";
  }
  return s + "mov oC0, r0\n";
}

inline const char* const kOverlay =
    "ps_2_0\n"
    "def c7, 0.5, 1, 0, 0\n"
    "dcl t0.xy\n"
    "dcl_2d s0\n"
    "texld r0, t0, s0\n"
    "mul r1, r0, c0\n"
    "add r1, r1, r1\n"
    "add r2, c7.y, -r0\n"
    "mad r2, -r2, c1, c7.y\n"
    "add r3, r0, -c7.x\n"
    "cmp r1, r3, r2, r1\n"
    "lrp r1.xyz, c0.w, r1, r0\n"
    "mov r1.w, r0.w\n"
    "mov oC0, r1\n";

inline const char* const kSoftlight =
    "ps_2_0\n"
    "dcl t0.xy\n"
    "dcl_2d s0\n"
    "texld r0, t0, s0\n"
    "pow r1.x, r0.x, c0.x\n"
    "pow r1.y, r0.y, c0.y\n"
    "pow r1.z, r0.z, c0.z\n"
    "lrp r0.xyz, c0.w, r1, r0\n"
    "mov oC0, r0\n";

inline const char* const kHardlight =
    "ps_2_0\n"
    "def c7, 1, 0, 0, 0\n"
    "dcl t0.xy\n"
    "dcl_2d s0\n"
    "texld r0, t0, s0\n"
    "mul r1, r0, c0\n"
    "add r1, r1, r1\n"
    "add r2, c7.x, -r0\n"
    "mad r2, -r2, c1, c7.x\n"
    "lrp r3, c2, r2, r1\n"
    "lrp r0.xyz, c0.w, r3, r0\n"
    "mov oC0, r0\n";

inline const char* const kZoomBlur =
    "ps_2_0\n"
    "def c7, 0.125, 0, 0, 0\n"
    "dcl t0.xy\n"
    "dcl_2d s0\n"
    "frc r0.x, c1.z\n"
    "mul r0.x, r0.x, c7.x\n"
    "sub r1.xy, c0, t0\n"
    "mul r1.xy, r1, c0.z\n"
    "mul r2.xy, r1, c7.x\n"
    "mad r3.xy, r1, r0.x, t0\n"
    "texld r4, r3, s0\n"
    "add r3.xy, r3, r2\n"
    "texld r5, r3, s0\n"
    "add r4, r4, r5\n"
    "add r3.xy, r3, r2\n"
    "texld r5, r3, s0\n"
    "add r4, r4, r5\n"
    "add r3.xy, r3, r2\n"
    "texld r5, r3, s0\n"
    "add r4, r4, r5\n"
    "add r3.xy, r3, r2\n"
    "texld r5, r3, s0\n"
    "add r4, r4, r5\n"
    "add r3.xy, r3, r2\n"
    "texld r5, r3, s0\n"
    "add r4, r4, r5\n"
    "add r3.xy, r3, r2\n"
    "texld r5, r3, s0\n"
    "add r4, r4, r5\n"
    "add r3.xy, r3, r2\n"
    "texld r5, r3, s0\n"
    "add r4, r4, r5\n"
    "mul r4, r4, c7.x\n"
    "mul r4.xyz, r4, c0.w\n"
    "mov oC0, r4\n";

inline const char* const kWaterVs =
    "vs_2_0\n"
    "dcl_position v0\n"
    "dcl_color v1\n"
    "dcl_texcoord0 v2\n"
    "dcl_texcoord1 v3\n"
    "dp4 oPos.x, v0, c0\n"
    "dp4 oPos.y, v0, c1\n"
    "dp4 oPos.z, v0, c2\n"
    "dp4 oPos.w, v0, c3\n"
    "mov oD0, v1\n"
    "mov oT0, v2\n"
    "mov oT1, v3\n"
    "dp4 oT2.x, v0, c4\n"
    "dp4 oT2.y, v0, c5\n"
    "dp4 oT2.z, v0, c6\n"
    "dp4 oT2.w, v0, c7\n";

inline const char* const kWaterPs =
    "ps_2_0\n"
    "def c7, 1, 0, 0, 0\n"
    "dcl v0\n"
    "dcl t0.xy\n"
    "dcl t1.xy\n"
    "dcl t2\n"
    "dcl_2d s0\n"
    "dcl_2d s1\n"
    "dcl_2d s2\n"
    "texld r0, t0, s1\n"
    "texld r1, t1, s2\n"
    "add r0, r0, r1\n"
    "add r0, r0, -c7.x\n"
    "rcp r2.w, t2.w\n"
    "mul r2.xy, t2, r2.w\n"
    "mad r3.xy, r0, c0, r2\n"
    "mad r4.x, r0.x, c0.z, r2.x\n"
    "mad r4.y, r0.y, c0.w, r2.y\n"
    "mad r5.xy, r0, c1, r2\n"
    "texld r3, r3, s0\n"
    "texld r4, r4, s0\n"
    "texld r5, r5, s0\n"
    "mov r6.x, r3.x\n"
    "mov r6.y, r4.y\n"
    "mov r6.z, r5.z\n"
    "add r7.x, r0.z, -c1.z\n"
    "mul_sat r7.x, r7.x, c1.w\n"
    "mad r6.xyz, v0, r7.x, r6\n"
    "mov r6.w, c7.x\n"
    "mov oC0, r6\n";

// texld r0, t0 / texld r1, t1 / mul r1, r1, c0.r / mad r2, -r0, r1, r1 / add r0, r0, r2
inline const std::vector<uint32_t> kDiffuse14 = {
    0xFFFF0104,                                                                 //
    0x42,       dst(kR, 0), src(kT, 0),                                         //
    0x42,       dst(kR, 1), src(kT, 1),                                         //
    0x05,       dst(kR, 1), src(kR, 1),          src(kC, 0, 0x00),              //
    0x04,       dst(kR, 2), src(kR, 0, 0xE4, 1), src(kR, 1),       src(kR, 1),  //
    0x02,       dst(kR, 0), src(kR, 0),          src(kR, 2),                    //
    kEnd};

// texld r1, t1 / texcrd r0.rgb, t0 / mad r0.rgb, r1_bx2, c0, r0 / phase / texld r0, r0
inline const std::vector<uint32_t> kShimmer14 = {0xFFFF0104,                               //
                                                 0x42,       dst(kR, 1),      src(kT, 1),  //
                                                 0x40,       dst(kR, 0, 0x7), src(kT, 0),  //
                                                 0x04,       dst(kR, 0, 0x7), src(kR, 1, 0xE4, kBx2),
                                                 src(kC, 0), src(kR, 0),                   //
                                                 kPhase,                                   //
                                                 0x42,       dst(kR, 0),      src(kR, 0),  //
                                                 kEnd};

// The tokens with a comment naming the file after the version token, as little-endian bytes.
inline std::string named(const std::vector<uint32_t>& tokens, const std::string& name) {
  std::string payload = "NAME" + name;
  payload.resize((payload.size() + 1 + 3) / 4 * 4, '\0');
  std::vector<uint32_t> all;
  if (!tokens.empty()) {
    all.push_back(tokens[0]);
    all.push_back(0xFFFEu | uint32_t(payload.size() / 4) << 16);
    for (size_t i = 0; i < payload.size(); i += 4)
      all.push_back(uint32_t(uint8_t(payload[i])) | uint32_t(uint8_t(payload[i + 1])) << 8 |
                    uint32_t(uint8_t(payload[i + 2])) << 16 | uint32_t(uint8_t(payload[i + 3])) << 24);
    all.insert(all.end(), tokens.begin() + 1, tokens.end());
  }
  std::string out;
  for (uint32_t t : all)
    for (int i = 0; i < 4; ++i) out += char(t >> (8 * i));
  return out;
}

}  // namespace detail

// The byte code of shader file `index` of PostEffectShaders::kFiles.
inline std::string blob(uint32_t index) {
  using namespace detail;
  using S = PostEffectShaders;
  std::vector<uint32_t> tokens;
  switch (index) {
    case S::kThrough1:
      tokens = assemble(kThrough1);
      break;
    case S::kThrough2:
      tokens = assemble(kThrough2);
      break;
    case S::kDown4Vs:
      tokens = assemble(kDown4Vs);
      break;
    case S::kDown4:
      tokens = assemble(down4(""));
      break;
    case S::kMulDown4:
      tokens = assemble(down4("mul r0.xyz, r0, r0\n"));
      break;
    case S::kBrightDown4:
      tokens = assemble(down4("add_sat r0.xyz, r0, -c0.x\nmov r0.w, c7.y\n"));
      break;
    case S::kGaussX:
    case S::kGaussY:
      tokens = assemble(kThrough1);
      break;
    case S::kOverlayColor:
      tokens = assemble(kOverlay);
      break;
    case S::kSoftlightColor:
      tokens = assemble(kSoftlight);
      break;
    case S::kHardlightColor:
      tokens = assemble(kHardlight);
      break;
    case S::kDiffuse:
      tokens = kDiffuse14;
      break;
    case S::kZoomBlur:
      tokens = assemble(kZoomBlur);
      break;
    case S::kShimmer:
      tokens = kShimmer14;
      break;
    case S::kWaterVs:
      tokens = assemble(kWaterVs);
      break;
    case S::kWater:
      tokens = assemble(kWaterPs);
      break;
    case S::kAlphaDown4:
      tokens = assemble(kAlphaDown4);
      break;
    default:
      if (index >= S::kGauss0 && index < S::kGauss0 + 8) tokens = assemble(gaussPs(index - S::kGauss0));
      break;
  }
  const std::string file = S::kFiles[index];
  return named(tokens, file.substr(15, file.size() - 19));  // "sys/posteffect/" name ".vsh"
}

// Puts the 25 files into a pack's name -> bytes map.
inline void addAll(std::map<std::string, std::string>& files) {
  for (uint32_t i = 0; i < PostEffectShaders::kCount; ++i) files[PostEffectShaders::kFiles[i]] = blob(i);
}

// The renderer's archive with programs the GL back end takes, for tests and benchmarks that need a
// renderer (noise textures, the camera of the water) but draw no models: every vertex shader a
// pass-through, "map3_psh" the texture times the colour.
inline std::string rendererArchive() {
  std::vector<std::pair<std::string, std::string>> replace;
  const std::string vs = rendererfixture::masked(blob(PostEffectShaders::kThrough1));
  for (const char* kind : rendererfixture::kKindNames)
    for (int variant = 0; variant < 5; ++variant)
      replace.emplace_back(std::string(kind) + "_b" + std::to_string(variant), vs);
  replace.emplace_back("map3_psh", rendererfixture::masked(detail::named(
                                       detail::assemble("ps_1_1\ntex t0\nmul r0, t0, v0\n"), "map3_psh")));
  return rendererfixture::rendererArchive({}, replace);
}

}  // namespace posteffectshaders
