// Shader passes: before each draw of a material the device is set up for the one pass of the
// material's shader option: render states of its blend type, the stage operations and vertex shader of
// its kind, textures, and the constant registers the shaders of "sys/renderer.csa" read. A kind the
// device cannot run (too few texture stages, no pixel shaders) falls back to a simpler pass.
#include <cmath>

#include "render3d/core/l3dReport.h"
#include "renderer/L3DRenderer.h"

using namespace platform;

namespace {

constexpr uint32_t kBlendZero = 1, kBlendOne = 2, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6,
                   kBlendDestColor = 9, kBlendInvDestColor = 10;
constexpr uint32_t kCmpGreater = 5, kCmpGreaterEqual = 7;
constexpr uint32_t kTopModulate = 4, kTopAdd = 7;
constexpr uint32_t kAddressWrap = 1;
constexpr uint32_t kCullCcw = 3;
constexpr uint32_t kNone = 0;

struct BlendRow {
  bool blend;  // ALPHABLENDENABLE and the two factors
  bool zwriteOff;
  uint32_t src, dest;
  uint32_t alphaSrc, alphaDest;  // separate alpha; kNone: not set
  uint32_t alphaFunc, alphaRef;  // alpha test; kNone: none
};

// Blend types 0-13; any other type draws as 0.
constexpr BlendRow kBlendRows[14] = {
    {false, false, 0, 0, kNone, kNone, kNone, 0},
    {true, true, kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendZero, kBlendInvSrcAlpha, kCmpGreater, 0},
    {true, true, kBlendSrcAlpha, kBlendOne, kBlendZero, kBlendOne, kCmpGreater, 0},
    {true, true, kBlendOne, kBlendInvSrcAlpha, kBlendZero, kBlendOne, kNone, 0},
    {true, true, kBlendDestColor, kBlendZero, kBlendZero, kBlendOne, kNone, 0},
    {true, true, kBlendInvDestColor, kBlendInvSrcAlpha, kBlendZero, kBlendOne, kNone, 0},
    {true, true, kBlendDestColor, kBlendOne, kBlendZero, kBlendOne, kNone, 0},
    {true, false, kBlendOne, kBlendZero, kBlendZero, kBlendZero, kCmpGreaterEqual, 255},
    {true, false, kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendZero, kBlendInvSrcAlpha, kCmpGreater, 0},
    {true, true, kBlendOne, kBlendOne, kBlendZero, kBlendOne, kNone, 0},
    {true, true, kBlendDestColor, kBlendSrcAlpha, kBlendZero, kBlendOne, kNone, 0},
    {true, true, kBlendInvDestColor, kBlendZero, kBlendZero, kBlendOne, kNone, 0},
    {false, false, 0, 0, kNone, kNone, kNone, 0},
    {true, true, kBlendOne, kBlendOne, kNone, kNone, kCmpGreater, 0},
};

// Applies only the states that differ from the reset defaults, so it relies on ResetStates having
// run first, as ResetPassStates does. Types 14 and above, and rows 0 and 12, add nothing and draw
// opaque. For example, type 7 keeps depth writes, blends ONE/ZERO and alpha-tests GREATEREQUAL
// 255.
void setBlendStates(L3DDevice& device, uint32_t blendType) {
  if (blendType >= 14) return;
  const BlendRow& row = kBlendRows[blendType];
  if (!row.blend) return;
  if (row.zwriteOff) device.SetStateRender(D3DRS_ZWRITEENABLE, 0);
  device.SetStateRender(D3DRS_ALPHABLENDENABLE, 1);
  device.SetStateRender(D3DRS_SRCBLEND, row.src);
  device.SetStateRender(D3DRS_DESTBLEND, row.dest);
  // kNone is 0 and no blend factor here is 0, so a zero alphaSrc can only mean that the row has no
  // separate alpha blend.
  if (row.alphaSrc != kNone) {
    device.SetStateRender(D3DRS_SEPARATEALPHABLENDENABLE, 1);
    device.SetStateRender(D3DRS_SRCBLENDALPHA, row.alphaSrc);
    device.SetStateRender(D3DRS_DESTBLENDALPHA, row.alphaDest);
  }
  // Row 13 has an alpha test but no separate alpha, so these two groups are checked independently.
  if (row.alphaFunc != kNone) {
    device.SetStateRender(D3DRS_ALPHATESTENABLE, 1);
    device.SetStateRender(D3DRS_ALPHAFUNC, row.alphaFunc);
    device.SetStateRender(D3DRS_ALPHAREF, row.alphaRef);
  }
}

// Blend types whose colours are sent with a zero fourth component.
bool zeroesColorAlpha(uint32_t blendType) {
  // The passes that send colour A and colour B clear their fourth components for these types
  // before filling the registers.
  return blendType == 0 || blendType == 4 || blendType == 6 || blendType == 9 || blendType == 11;
}

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

Vec3 normalised(Vec3 v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // The negated test also catches a NaN length, so a zero or non-finite vector comes back as (0,
  // 0, 0) instead of dividing by it. For example, (3, 0, 4) has length 5 and comes back as (0.6,
  // 0, 0.8).
  if (!(length > 0.0f)) return {};
  return {v.x / length, v.y / length, v.z / length};
}

// v as a row vector times the upper 3 x 3 of m, normalised.
Vec3 carried(const float v[3], const LMat& m) {
  Vec3 r;
  r.x = v[0] * m.m[0][0] + v[1] * m.m[1][0] + v[2] * m.m[2][0];
  r.y = v[0] * m.m[0][1] + v[1] * m.m[1][1] + v[2] * m.m[2][1];
  r.z = v[0] * m.m[0][2] + v[1] * m.m[1][2] + v[2] * m.m[2][2];
  return normalised(r);
}

// The clip-space origin taken through m with the division by w, normalised: the eye's direction.
Vec3 eyeThrough(const LMat& m) {
  // Row 3 is (0, 0, 0, 1) times m. For example, row 3 = (2, 4, 4, 2) gives (1, 2, 2) after the
  // division and (1/3, 2/3, 2/3) after normalising. A zero w skips the division rather than
  // producing infinities.
  const float w = m.m[3][3];
  Vec3 p{m.m[3][0], m.m[3][1], m.m[3][2]};
  if (w != 0.0f) p = {p.x / w, p.y / w, p.z / w};
  return normalised(p);
}

// Registers as they are filled, sent from c0 in one call. A pass fills at most nine; the array lives
// on the stack so that a frame allocates nothing.
class Registers {
 public:
  // Each call fills the next register in order, so the order of calls in a pass is the register
  // layout the shader reads: the first call is c0, the second c1, and so on.
  void vec(float x, float y, float z, float w) {
    if (count_ == kMax) l3dError(u8"[L3DRenderer::_SetShaderPass] 定数レジスタが多すぎる");
    float* r = data_ + 4 * count_++;
    r[0] = x, r[1] = y, r[2] = z, r[3] = w;
  }
  void vec(const Vec3& v, float w) { vec(v.x, v.y, v.z, w); }
  void vec(const float v[4]) { vec(v[0], v[1], v[2], v[3]); }
  // Writes the four rows as four consecutive registers. The passes hand it a transposed matrix, so
  // each register holds one column of the original.
  void matrix(const LMat& m) {
    for (int r = 0; r < 4; ++r) vec(m.m[r][0], m.m[r][1], m.m[r][2], m.m[r][3]);
  }
  uint32_t count() const { return count_; }
  // The count is in four-float registers, not floats: a pass with nine calls uploads c0 to c8.
  void send(L3DDevice& device) const { device.SetVertexShaderConstantF(0, data_, count_); }

 private:
  static constexpr uint32_t kMax = 16;
  float data_[4 * kMax];
  uint32_t count_ = 0;
};

struct Colors {
  const float* a = nullptr;
  const float* b = nullptr;
};

// Colour A and colour B of the kinds that carry them.
Colors colorsOf(const L3D_RENDERER_SHADEROPT* option) {
  if (auto* o = dynamic_cast<const L3D_RENDERER_SHADEROPT_NORMAL*>(option)) return {o->colorA, o->colorB};
  if (auto* o = dynamic_cast<const L3D_RENDERER_SHADEROPT_HIGHLIGHT*>(option)) return {o->colorA, o->colorB};
  if (auto* o = dynamic_cast<const L3D_RENDERER_SHADEROPT_FURLIGHT*>(option)) return {o->colorA, o->colorB};
  if (auto* o = dynamic_cast<const L3D_RENDERER_SHADEROPT_MAP3*>(option)) return {o->colorA, o->colorB};
  return {};
}

[[noreturn]] void unsupported() { l3dError(u8"[L3DRenderer::_SetShaderPass] サポートしていない形式"); }

constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

}  // namespace

void L3DRenderer::_SetVertexShader(uint32_t kind, uint32_t blendCount, uint32_t paletteMatrices) {
  // Both the kind and the blend count are range-checked because together they index vertexShaders
  // below.
  if (kind >= kKindCount || blendCount >= kVariantCount)
    l3dError(u8"[L3DRenderer::_SetVertexShader] ブレンド数 %u は範囲外", blendCount);
  const D3DCAPS9& caps = device->GetCaps();
  // The palette really sent may be longer than the blend count suggests; a batch whose palette would
  // not fit the hardware constant file goes to software processing.
  const uint32_t matrices = paletteMatrices > blendCount ? paletteMatrices : blendCount;
  // Widened to 64 bits so that a large matrix count cannot wrap the sum and pass the limit test by
  // accident.
  const uint64_t registers =
      static_cast<uint64_t>(paletteBase[kind]) + uint64_t(kRegistersPerMatrix) * matrices;
  const bool hardware = (device->GetFlags() & L3DDevice::kVertexShader) &&
                        caps.VertexShaderVersion > 0xFFFE0101u && registers <= caps.MaxVertexShaderConst;
  // Variants of one kind sit in adjacent slots, one slot per blend count. A missing shader is
  // passed on as null rather than rejected.
  L3DVShader* shader = vertexShaders[kind * kVariantCount + blendCount].Get();
  device->SetVertexShader(!hardware, shader ? shader->shader : nullptr);
}

void L3DRenderer::_SetPalette(uint32_t base, const L3D_SHADERPASS_MATERIAL& material) {
  // Matrix 0 is always sent first, so an empty palette is rejected before it would be read.
  if (matrixPaletteCount == 0) l3dError(u8"[L3DRenderer::_SetShaderPass] 行列パレットが空");
  // Grown, never shrunk: a steady scene sends its palettes without allocating.
  paletteRegisters.Resize(12 * (material.matIndexCount + 1));
  float* registers = paletteRegisters.Get();
  uint32_t filled = 0;
  // Copies only the first three rows, so each matrix occupies three registers and the fourth row
  // is never sent.
  auto put = [&](const LMat& m) {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) registers[filled++] = m.m[r][c];
  };
  put(matrixPalette[0]);
  for (uint32_t k = 0; k < material.matIndexCount; ++k) {
    const uint32_t index = material.matIndices[k];
    // Model data names the bones: an index past the part's matrices would read outside the palette.
    if (index >= matrixPaletteCount)
      l3dError(u8"[L3DRenderer::_SetShaderPass] 行列番号 %u が行列数 %u を超えている", index,
               matrixPaletteCount);
    put(matrixPalette[index]);
  }
  // For example, two indices give 3 x 12 = 36 floats, which is 9 registers starting at base.
  device->SetVertexShaderConstantF(base, registers, filled / 4);
}

void L3DRenderer::ResetPassStates(const L3D_SHADERPASS_MATERIAL& material, uint32_t flags,
                                  uint32_t keptStages) {
  // With draw flag bit 0 the caller bound its own textures; they must survive the reset below. Their
  // wanted values reach the device first so that they can be read back.
  Direct3DTexture9* kept[3] = {};
  // Bit 0 has to be tested the same way here and after the reset, so that exactly the stages read
  // back are restored.
  if (flags & kDrawOwnTexture) {
    device->FlushStates();
    for (uint32_t stage = 0; stage < keptStages; ++stage) {
      device->GetDevice()->GetTexture(stage, &kept[stage]);
      // GetTexture adds a reference in Direct3D 9; releasing it at once keeps the count balanced
      // while the pointer stays valid through the device's binding.
      if (kept[stage] != nullptr) kept[stage]->Release();  // the device's binding keeps it alive
    }
  }
  // Clears every state, including anything a previous pass set, which is why fog and blending must
  // be reapplied after it.
  device->ResetStates();
  if (flags & kDrawOwnTexture)
    for (uint32_t stage = 0; stage < keptStages; ++stage) device->SetStateTexture(stage, kept[stage]);
  if (fogEnable) {
    device->SetStateRender(D3DRS_FOGENABLE, 1);
    device->SetStateRender(D3DRS_FOGCOLOR, fogColor);
  } else {
    device->SetStateRender(D3DRS_FOGENABLE, 0);
  }
  setBlendStates(*device, material.option->blendType);
}

void L3DRenderer::BindMainTexture(const L3D_SHADERPASS_MATERIAL& material, uint32_t flags,
                                  uint32_t wrapMode) {
  if (flags & kDrawOwnTexture) return;
  device->SetStateTexture(0, material.texture);
  // Wrap addressing is set only when a texture is bound and either wrap mode 1 or material flag
  // bit 0x10 asks for it; otherwise the addressing left by the reset stays.
  if (material.texture != nullptr && (wrapMode == 1 || (material.flags & 0x10))) {
    device->SetStateSampler(0, D3DSAMP_ADDRESSU, kAddressWrap);
    device->SetStateSampler(0, D3DSAMP_ADDRESSV, kAddressWrap);
  }
}

bool L3DRenderer::_SetShaderPass(uint32_t pass, const L3D_SHADERPASS_MATERIAL& material, uint32_t flags) {
  // Every option type has a single pass, so returning false for pass 1 tells a caller looping over
  // passes to stop.
  if (pass > 0) return false;
  const L3D_RENDERER_SHADEROPT* option = material.option;
  if (option == nullptr) unsupported();
  // The number of texture stages decides each fallback below. For example, a device with one stage
  // draws types 1 to 5 as the normal pass.
  const uint32_t textures = device->GetCaps().MaxSimultaneousTextures;
  const Colors colors = colorsOf(option);
  auto normalWith = [&](const float* a, const float* b) {
    if (a == nullptr || b == nullptr) unsupported();
    SetShaderPassNormal(material, flags, a, b);
  };
  auto texParam = [&]() -> float {
    if (auto* o = dynamic_cast<const L3D_RENDERER_SHADEROPT_TEXLIGHT*>(option)) return o->textureParam;
    if (auto* o = dynamic_cast<const L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT*>(option)) return o->textureParam;
    if (auto* o = dynamic_cast<const L3D_RENDERER_SHADEROPT_TEXFURLIGHT*>(option)) return o->textureParam;
    // Only the three textured-light option classes carry textureParam, so any other class ends
    // here.
    unsupported();
  };

  // A nonzero blend count selects the palette layout: the per-vertex matrices come from
  // _SetPalette, so the shared viewProjection is sent instead of a per-object
  // world-view-projection.
  const bool skinned = material.blendCount > 0;
  switch (option->type) {
    case 0:
      normalWith(colors.a, colors.b);
      return true;
    case 1:
    case 2: {
      if (textures < 2) {
        normalWith(colors.a, colors.b);
        return true;
      }
      float p = 0.0f;
      Vec3 fourth;  // highlight: the eye; furlight: the fur block, halved
      const float* fur = nullptr;
      // The option's class and its type number must agree; a highlight class tagged 2, or the
      // reverse, is rejected.
      if (auto* o = dynamic_cast<const L3D_RENDERER_SHADEROPT_HIGHLIGHT*>(option)) {
        if (option->type != 1) unsupported();
        p = o->textureParam;
      } else if (auto* o = dynamic_cast<const L3D_RENDERER_SHADEROPT_FURLIGHT*>(option)) {
        if (option->type != 2) unsupported();
        p = o->textureParam;
        fur = o->fur;
      } else {
        unsupported();
      }
      const uint32_t kind = option->type == 1 ? kHighlight : kFurlight;
      // Stage 1 adds its texture to the colour and modulates the alpha. Stage 0 keeps its reset
      // operations.
      ResetPassStates(material, flags, 1);
      device->SetStateTexStage(1, D3DTSS_COLOROP, kTopAdd);
      device->SetStateTexStage(1, D3DTSS_ALPHAOP, kTopModulate);
      _SetVertexShader(kind, material.blendCount, skinned ? 1 + material.matIndexCount : 0);
      BindMainTexture(material, flags, option->wrapMode);
      float a[4], b[4];
      // Copied so the fourth components can be cleared without changing the option's own colours.
      for (int i = 0; i < 4; ++i) a[i] = colors.a[i], b[i] = colors.b[i];
      if (zeroesColorAlpha(option->blendType)) a[3] = b[3] = 0.0f;
      Registers c;
      // Unskinned layout: c0 is the model-space light with p, c1 is colour A, c2 is colour B, c3
      // is the eye or halved fur direction, c4 is the fog scale and offset, and c5 to c8 are the
      // transposed world-view-projection.
      if (!skinned) {
        const LMat& w = *material.world;
        const LMat& inverseW = _GetInverseWorld(w);
        LMat wvp, inverseWvp, wvpT;
        LMat::Multiply(wvp, w, viewProjection);
        LMat::Inverse(inverseWvp, wvp);
        LMat::Transpose(wvpT, wvp);
        c.vec(carried(lightDirection, inverseW), p);
        c.vec(a);
        c.vec(b);
        if (fur)
          fourth = carried(fur, inverseW), fourth = {0.5f * fourth.x, 0.5f * fourth.y, 0.5f * fourth.z};
        else
          fourth = eyeThrough(inverseWvp);
        c.vec(fourth, 0.5f);
        c.vec(fogScale, fogOffset, 0.0f, 0.0f);
        c.matrix(wvpT);
        c.send(*device);
      } else {
        // Skinned layout: c0 carries the fog values, c1 is the world light with p, c2 and c3 are
        // the colours, c4 is the fourth vector, and c5 to c8 are the view-projection. The palette
        // follows at the kind's base.
        c.vec(1.0f, fogScale, fogOffset, 765.01f);
        c.vec(Vec3{lightDirection[0], lightDirection[1], lightDirection[2]}, p);
        c.vec(a);
        c.vec(b);
        if (fur)
          fourth = {0.5f * fur[0], 0.5f * fur[1], 0.5f * fur[2]};
        else
          fourth = eyeThrough(_GetInverseViewProjection());
        c.vec(fourth, 0.5f);
        c.matrix(viewProjectionT);
        c.send(*device);
        _SetPalette(static_cast<uint32_t>(paletteBase[kind]), material);
      }
      // This kind binds ownTexture1 to stage 1, whereas the textured kinds bind texture1.
      device->SetStateTexture(1, material.ownTexture1);
      return true;
    }
    case 3:
      if (textures >= 2)
        SetShaderPassTexLight(material, flags, texParam());
      else
        normalWith(kWhite, kWhite);
      return true;
    case 4:
    case 5: {
      // Exactly two stages runs the single-texture light pass with textureParam; textureParam2 is
      // then unused.
      if (textures == 2) {
        SetShaderPassTexLight(material, flags, texParam());
        return true;
      }
      if (textures < 2) {
        normalWith(kWhite, kWhite);
        return true;
      }
      float p = 0.0f, p2 = 0.0f;
      const float* fur = nullptr;
      if (auto* o = dynamic_cast<const L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT*>(option)) {
        if (option->type != 4) unsupported();
        p = o->textureParam, p2 = o->textureParam2;
      } else if (auto* o = dynamic_cast<const L3D_RENDERER_SHADEROPT_TEXFURLIGHT*>(option)) {
        if (option->type != 5) unsupported();
        p = o->textureParam, p2 = o->textureParam2, fur = o->fur;
      } else {
        unsupported();
      }
      const uint32_t kind = option->type == 4 ? kTexhighlight : kTexfurlight;
      ResetPassStates(material, flags, 1);
      // Stage 1 modulates by texture1, and stage 2 adds texture2 to the colour and modulates the
      // alpha.
      device->SetStateTexStage(1, D3DTSS_COLOROP, kTopModulate);
      device->SetStateTexStage(1, D3DTSS_ALPHAOP, kTopModulate);
      device->SetStateTexStage(2, D3DTSS_COLOROP, kTopAdd);
      device->SetStateTexStage(2, D3DTSS_ALPHAOP, kTopModulate);
      _SetVertexShader(kind, material.blendCount, skinned ? 1 + material.matIndexCount : 0);
      BindMainTexture(material, flags, option->wrapMode);
      Registers c;
      if (!skinned) {
        const LMat& w = *material.world;
        const LMat& inverseW = _GetInverseWorld(w);
        LMat wvp, wvpT;
        LMat::Multiply(wvp, w, viewProjection);
        LMat::Transpose(wvpT, wvp);
        const Vec3 lm = carried(lightDirection, inverseW);
        const Vec3 half{0.5f * lm.x, 0.5f * lm.y, 0.5f * lm.z};
        // The fur and non-fur layouts differ: fur drops the full light vector and packs p, p2 and
        // the fog values into one register. This gives 7 registers against 8 for the non-fur
        // layout.
        if (!fur) {
          LMat inverseWvp;
          LMat::Inverse(inverseWvp, wvp);
          c.vec(lm, p);
          c.vec(half, 0.5f);
          c.vec(eyeThrough(inverseWvp), p2);
          c.vec(fogScale, fogOffset, 0.0f, 0.0f);
        } else {
          const Vec3 um = carried(fur, inverseW);
          c.vec(half, 0.5f);
          c.vec(Vec3{0.5f * um.x, 0.5f * um.y, 0.5f * um.z}, 0.5f);
          c.vec(p, p2, fogScale, fogOffset);
        }
        c.matrix(wvpT);
        c.send(*device);
      } else {
        const Vec3 l{lightDirection[0], lightDirection[1], lightDirection[2]};
        const Vec3 half{0.5f * l.x, 0.5f * l.y, 0.5f * l.z};
        c.vec(1.0f, fogScale, fogOffset, 765.01f);
        if (!fur) {
          c.vec(l, p);
          c.vec(half, 0.5f);
          c.vec(eyeThrough(_GetInverseViewProjection()), p2);
        } else {
          c.vec(half, 0.5f);
          c.vec(Vec3{0.5f * fur[0], 0.5f * fur[1], 0.5f * fur[2]}, 0.5f);
          // In the skinned fur layout the fog values already sit in c0, so the last two components
          // of this register are zero.
          c.vec(p, p2, 0.0f, 0.0f);
        }
        c.matrix(viewProjectionT);
        c.send(*device);
        _SetPalette(static_cast<uint32_t>(paletteBase[kind]), material);
      }
      device->SetStateTexture(1, material.texture1);
      device->SetStateTexture(2, material.texture2);
      return true;
    }
    case 10: {
      // All three conditions must hold: pixel shader support, at least three stages, and material
      // flag bit 0x20. Failing any of them draws the option as the normal pass with its own
      // colours.
      const bool map3 =
          (device->GetFlags() & L3DDevice::kPixelShader) && textures >= 3 && (material.flags & 0x20);
      if (!map3) {
        normalWith(colors.a, colors.b);
        return true;
      }
      if (!dynamic_cast<const L3D_RENDERER_SHADEROPT_MAP3*>(option)) unsupported();
      // All three stages are read back, because map3 binds textures on stages 0 to 2.
      ResetPassStates(material, flags, 3);
      _SetVertexShader(kMap3, material.blendCount, skinned ? 1 + material.matIndexCount : 0);
      BindMainTexture(material, flags, option->wrapMode);
      // The same registers as the normal pass.
      SetShaderPassNormal(material, flags | 0x80000000u, colors.a, colors.b);
      // With bit 0 set, the caller's textures restored by ResetPassStates stay in place, and no
      // pixel shader is set here.
      if (!(flags & kDrawOwnTexture)) {
        Direct3DTexture9* stageTextures[2] = {material.texture1, material.texture2};
        for (uint32_t stage = 1; stage <= 2; ++stage) {
          Direct3DTexture9* t = stageTextures[stage - 1];
          device->SetStateTexture(stage, t);
          // Stages 1 and 2 follow the same wrap rule as the main texture in BindMainTexture.
          if (t != nullptr && (option->wrapMode == 1 || (material.flags & 0x10))) {
            device->SetStateSampler(stage, D3DSAMP_ADDRESSU, kAddressWrap);
            device->SetStateSampler(stage, D3DSAMP_ADDRESSV, kAddressWrap);
          }
        }
        L3DPShader* ps = pixelShaders[kMap3].Get();
        device->SetPixelShader(ps ? ps->shader : nullptr);
      }
      return true;
    }
    default:
      unsupported();
  }
}

void L3DRenderer::_SetOutlinePass(const L3D_SHADERPASS_MATERIAL& material) {
  const L3D_RENDERER_SHADEROPT* option = material.option;
  if (option == nullptr) unsupported();
  const bool skinned = material.blendCount > 0;
  // Resets the device directly rather than through ResetPassStates, so the option's blend type is
  // not applied, and textures the caller bound are not kept.
  device->ResetStates();
  if (fogEnable) {
    device->SetStateRender(D3DRS_FOGENABLE, 1);
    device->SetStateRender(D3DRS_FOGCOLOR, fogColor);
  } else {
    device->SetStateRender(D3DRS_FOGENABLE, 0);
  }
  device->SetStateRender(D3DRS_CULLMODE, kCullCcw);
  _SetVertexShader(kEdge, material.blendCount, skinned ? 1 + material.matIndexCount : 0);
  const float width = option->edgeWidth;
  // For example, an edge width of 0.02 and an aspect factor of 1.5 give 0.03 for the second
  // component.
  const float height = width * _GetAspectFactors()[1];
  Registers c;
  // Unskinned layout: c0 is the width and height, c1 is the edge colour, c2 is the fog values, and
  // c3 to c6 are the world-view-projection. The skinned layout moves the fog values to c0 ahead of
  // them.
  if (!skinned) {
    LMat wvp, wvpT;
    LMat::Multiply(wvp, *material.world, viewProjection);
    LMat::Transpose(wvpT, wvp);
    c.vec(width, height, 0.0f, 0.0f);
    c.vec(option->edgeColor);
    c.vec(fogScale, fogOffset, 0.0f, 0.0f);
    c.matrix(wvpT);
    c.send(*device);
  } else {
    c.vec(1.0f, fogScale, fogOffset, 765.01f);
    c.vec(width, height, 0.0f, 0.0f);
    c.vec(option->edgeColor);
    c.matrix(viewProjectionT);
    c.send(*device);
    _SetPalette(static_cast<uint32_t>(paletteBase[kEdge]), material);
  }
}

// The normal pass. Bit 31 of flags (internal) sends only the registers: map3 set up the rest itself.
void L3DRenderer::SetShaderPassNormal(const L3D_SHADERPASS_MATERIAL& material, uint32_t flags,
                                      const float colorA[4], const float colorB[4]) {
  const L3D_RENDERER_SHADEROPT* option = material.option;
  const bool skinned = material.blendCount > 0;
  const bool registersOnly = (flags & 0x80000000u) != 0;
  // The map3 caller has already chosen the map3 vertex shader, so the palette has to go to that
  // kind's base.
  const uint32_t kind = registersOnly ? kMap3 : kNormal;
  if (!registersOnly) {
    ResetPassStates(material, flags, 1);
    _SetVertexShader(kNormal, material.blendCount, skinned ? 1 + material.matIndexCount : 0);
    BindMainTexture(material, flags, option->wrapMode);
  }
  float a[4], b[4];
  for (int i = 0; i < 4; ++i) a[i] = colorA[i], b[i] = colorB[i];
  if (zeroesColorAlpha(option->blendType)) a[3] = b[3] = 0.0f;
  Registers c;
  // Layout: c0 is the light with w 0, c1 and c2 are the colours, c3 is the fog values, and c4 to
  // c7 are the world-view-projection. The skinned layout puts the fog values first and the
  // view-projection after the colours.
  if (!skinned) {
    const LMat& w = *material.world;
    const LMat& inverseW = _GetInverseWorld(w);
    LMat wvp, wvpT;
    LMat::Multiply(wvp, w, viewProjection);
    LMat::Transpose(wvpT, wvp);
    c.vec(carried(lightDirection, inverseW), 0.0f);
    c.vec(a);
    c.vec(b);
    c.vec(fogScale, fogOffset, 0.0f, 0.0f);
    c.matrix(wvpT);
    c.send(*device);
  } else {
    c.vec(1.0f, fogScale, fogOffset, 765.01f);
    c.vec(Vec3{lightDirection[0], lightDirection[1], lightDirection[2]}, 0.0f);
    c.vec(a);
    c.vec(b);
    c.matrix(viewProjectionT);
    c.send(*device);
    _SetPalette(static_cast<uint32_t>(paletteBase[kind]), material);
  }
}

void L3DRenderer::SetShaderPassTexLight(const L3D_SHADERPASS_MATERIAL& material, uint32_t flags, float p) {
  const L3D_RENDERER_SHADEROPT* option = material.option;
  const bool skinned = material.blendCount > 0;
  ResetPassStates(material, flags, 1);
  device->SetStateTexStage(1, D3DTSS_COLOROP, kTopModulate);
  device->SetStateTexStage(1, D3DTSS_ALPHAOP, kTopModulate);
  _SetVertexShader(kTexlight, material.blendCount, skinned ? 1 + material.matIndexCount : 0);
  BindMainTexture(material, flags, option->wrapMode);
  Registers c;
  if (!skinned) {
    const LMat& w = *material.world;
    const LMat& inverseW = _GetInverseWorld(w);
    LMat wvp, wvpT;
    LMat::Multiply(wvp, w, viewProjection);
    LMat::Transpose(wvpT, wvp);
    const Vec3 lm = carried(lightDirection, inverseW);
    // The light is halved with w 0.5. For example, a model-space light (0, 0, 1) is sent as (0, 0,
    // 0.5, 0.5).
    c.vec(Vec3{0.5f * lm.x, 0.5f * lm.y, 0.5f * lm.z}, 0.5f);
    c.vec(p, fogScale, fogOffset, 0.0f);
    c.matrix(wvpT);
    c.send(*device);
  } else {
    c.vec(1.0f, fogScale, fogOffset, 765.01f);
    c.vec(Vec3{0.5f * lightDirection[0], 0.5f * lightDirection[1], 0.5f * lightDirection[2]}, 0.5f);
    // The skinned layout sends the fog values in c0, so this register holds only p.
    c.vec(p, 0.0f, 0.0f, 0.0f);
    c.matrix(viewProjectionT);
    c.send(*device);
    _SetPalette(static_cast<uint32_t>(paletteBase[kTexlight]), material);
  }
  device->SetStateTexture(1, material.texture1);
}
