// Shader passes at the recording device: the render states of every blend type, the fallbacks by the
// device's texture stages and pixel shaders, the constant registers of the rigid and skinned layouts,
// the palette, the hardware/software choice and the draw flag that keeps the caller's textures.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "renderer/tests/RendererTestBase.h"

namespace {

using namespace platform;

// NaN never compares equal to anything, so expectRegisters tests for it with std::isnan and skips
// that component instead of comparing it.
constexpr float kAny = NAN;  // a component the shaders ignore

// Fills the matrix row by row from a flat list: value i goes to row i / 4, column i % 4. For
// example, the thirteenth value (i = 12) lands in m[3][0], the translation x. Values not given
// stay zero.
LMat matrix(std::initializer_list<float> values) {
  LMat m{};
  int i = 0;
  for (float v : values) m.m[i / 4][i % 4] = v, ++i;
  return m;
}

// One option per shader kind. make() creates each one, sets its type and blend type, and fills in
// the parameters its kind has.
struct Options {
  kosm::rcptr<L3D_RENDERER_SHADEROPT> normal, highlight, furlight, texlight, texhighlight, texfurlight, map3;
};

class ShaderPass : public RendererTest {
 protected:
  // Every test calls make() before any pass, with the adapter whose caps it wants. Because
  // ASSERT_EQ can only return from this void function, a failed texture creation ends the setup
  // there, with later textures left null.
  void make(const AdapterDesc& adapter = d3d9QualifyingAdapter()) {
    makeDevice(adapter);
    create();
    for (auto** t : {&mainTexture, &tex1, &tex2, &own1, &callerTexture}) {
      ASSERT_EQ(device->GetDevice()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t, nullptr),
                D3D_OK);
    }
    // The light (0.6, 0.8, 0) is unit length. The rigid layouts carry it through the inverse world
    // as kLm, and the skinned layouts carry it unchanged.
    const float light[3] = {0.6f, 0.8f, 0.0f};
    renderer->SetLightDirection(light);
    // The view-projection has its translation (1, 2, 2) in row 3. kM is this matrix transposed,
    // and its translation also gives the eye direction used by the skinned highlight cases.
    renderer->SetViewProjection(matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 2, 1}), LMat::Identity());
    renderer->fogScale = -0.5f;
    renderer->fogOffset = 2.0f;
    // Entry e holds 100 * e + i at flat position i, so entry 2 starts 200, 201, 202. palette()
    // rebuilds the first twelve values of each sent entry from the same formula. Resize is called
    // with the same size on every iteration.
    for (uint32_t e = 0; e < 3; ++e) {
      renderer->matrixPalette.Resize(3);
      LMat& m = renderer->matrixPalette[e];
      for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = float(100 * e + i);
    }
    renderer->matrixPaletteCount = 3;

    L3D_RENDERER_SHADEROPT_NORMAL::New(options.normal);
    L3D_RENDERER_SHADEROPT_HIGHLIGHT::New(options.highlight);
    L3D_RENDERER_SHADEROPT_FURLIGHT::New(options.furlight);
    L3D_RENDERER_SHADEROPT_TEXLIGHT::New(options.texlight);
    L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT::New(options.texhighlight);
    L3D_RENDERER_SHADEROPT_TEXFURLIGHT::New(options.texfurlight);
    L3D_RENDERER_SHADEROPT_MAP3::New(options.map3);
    // The types 0 to 5 and 10 follow the order of the options in the loop below. Each option's
    // blend type starts at 1, and only BlendTypesSetTheirRenderStates changes it, on the normal
    // option.
    const uint32_t types[7] = {0, 1, 2, 3, 4, 5, 10};
    int i = 0;
    for (auto* o : {&options.normal, &options.highlight, &options.furlight, &options.texlight,
                    &options.texhighlight, &options.texfurlight, &options.map3}) {
      (*o)->type = types[i++];
      (*o)->blendType = 1;
    }
    // The lambda is generic because each kind is its own type. Only normal, highlight, furlight
    // and map3 get colours A and B here. The three texture kinds are given only their texture
    // parameters.
    auto colors = [](auto* o) {
      const float a[4] = {0.1f, 0.2f, 0.3f, 0.4f}, b[4] = {0.5f, 0.6f, 0.7f, 0.8f};
      for (int c = 0; c < 4; ++c) o->colorA[c] = a[c], o->colorB[c] = b[c];
    };
    colors(static_cast<L3D_RENDERER_SHADEROPT_NORMAL*>(options.normal.Get()));
    colors(static_cast<L3D_RENDERER_SHADEROPT_HIGHLIGHT*>(options.highlight.Get()));
    colors(static_cast<L3D_RENDERER_SHADEROPT_FURLIGHT*>(options.furlight.Get()));
    colors(static_cast<L3D_RENDERER_SHADEROPT_MAP3*>(options.map3.Get()));
    static_cast<L3D_RENDERER_SHADEROPT_HIGHLIGHT*>(options.highlight.Get())->textureParam = 0.25f;
    auto* furlight = static_cast<L3D_RENDERER_SHADEROPT_FURLIGHT*>(options.furlight.Get());
    furlight->textureParam = 0.25f;
    // A fur[2] of 3 shows up as z 0.5 in the rigid furlight layouts and z 1.5 in the skinned ones.
    furlight->fur[2] = 3.0f;
    static_cast<L3D_RENDERER_SHADEROPT_TEXLIGHT*>(options.texlight.Get())->textureParam = 0.75f;
    auto* texhighlight = static_cast<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT*>(options.texhighlight.Get());
    texhighlight->textureParam = 0.75f;
    texhighlight->textureParam2 = 0.125f;
    auto* texfurlight = static_cast<L3D_RENDERER_SHADEROPT_TEXFURLIGHT*>(options.texfurlight.Get());
    texfurlight->textureParam = 0.75f;
    texfurlight->textureParam2 = 0.125f;
    texfurlight->fur[2] = 3.0f;
  }
  // Device states are reset and flushed before the textures are released. The device check covers
  // tests whose setup stopped before a device existed, and
  // KindsFallBackByTextureStagesAndPixelShaders, which drops the device itself. The texture checks
  // cover textures that were never created or were already released and nulled.
  void TearDown() override {
    if (device) {
      device->ResetStates();
      device->FlushStates();
    }
    for (auto* t : {mainTexture, tex1, tex2, own1, callerTexture})
      if (t) t->Release();
    RendererTest::TearDown();
  }

  // The material points at the fixture's world, so a test that changes world in place affects the
  // next material built. Two matrix indices, 2 and 1, are sent after palette entry 0, which is the
  // order palette() reproduces.
  L3D_SHADERPASS_MATERIAL material(const kosm::rcptr<L3D_RENDERER_SHADEROPT>& option,
                                   uint32_t blendCount = 0) {
    L3D_SHADERPASS_MATERIAL m;
    m.world = &world;
    m.blendCount = blendCount;
    m.option = option.Get();
    m.texture = mainTexture;
    m.texture1 = tex1;
    m.texture2 = tex2;
    m.ownTexture1 = own1;
    m.matIndexCount = 2;
    m.matIndices = matIndices;
    return m;
  }

  // Sets up pass 0 and expects it to succeed, flushes the pending states, then draws one triangle
  // of three zeroed 56-byte vertices. The flush must come before the draw for the pass's states to
  // be part of what the recorder stores. The last recorded draw is returned.
  const D3D9Draw& pass(const L3D_SHADERPASS_MATERIAL& m, uint32_t flags = 0) {
    EXPECT_TRUE(renderer->_SetShaderPass(0, m, flags));
    uint8_t vertices[3 * 56] = {};
    const uint16_t indices[3] = {0, 1, 2};
    device->FlushStates();
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 3, 1, indices, vertices, 56);
    return recorder()->draws.back();
  }

  // Reads back through the device wrapper. The result is 0 if the query leaves v untouched.
  uint32_t sampler(uint32_t stage, uint32_t type) {
    uint32_t v = 0;
    device->GetDevice()->GetSamplerState(stage, type, &v);
    return v;
  }
  uint32_t stageState(uint32_t stage, uint32_t type) {
    uint32_t v = 0;
    device->GetDevice()->GetTextureStageState(stage, type, &v);
    return v;
  }

  // Compares registers from c0 on, component by component; kAny matches anything.
  static void expectRegisters(const D3D9Draw& draw, const std::vector<float>& expected) {
    // Flat index i is register c(i / 4), component i % 4. For example, i = 13 is c3.y.
    for (size_t i = 0; i < expected.size(); ++i) {
      if (std::isnan(expected[i])) continue;
      EXPECT_NEAR(draw.vertexConstants[i], expected[i], 1e-5f) << "c" << i / 4 << "."
                                                               << "xyzw"[i % 4];
    }
  }

  // Scale (2, 4, 1) and translation (10, 20, 30). Times the view-projection, whose translation is
  // (1, 2, 2), this gives the translation (11, 22, 32) in kMw. Through the inverse, the light
  // (0.6, 0.8, 0) becomes (0.3, 0.2, 0), whose length is sqrt(0.13), giving kLm.
  LMat world = matrix({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1});
  // With matIndexCount 2, only indices 2 and 1 are read. The third index is used by
  // HardwareWhenThePaletteSentFitsTheConstants when it raises the count to 3.
  uint32_t matIndices[3] = {2, 1, 0};
  Direct3DTexture9 *mainTexture = nullptr, *tex1 = nullptr, *tex2 = nullptr, *own1 = nullptr,
                   *callerTexture = nullptr;
  Options options;
};

// Values of the scene above.
const float kLm[3] = {0.3f / std::sqrt(0.13f), 0.2f / std::sqrt(0.13f), 0.0f};  // L through inverse(W), unit
// W x VP = scale (2, 4, 1), translation (11, 22, 32): transposed.
const std::vector<float> kMw = {2, 0, 0, 11, 0, 4, 0, 22, 0, 0, 1, 32, 0, 0, 0, 1};
// The skinned layouts carry kM rather than kMw, so the world itself is not in their registers.
const std::vector<float> kM = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 2, 0, 0, 0, 1};  // transpose(VP)
// The palette from its base: entry 0, then entries 2 and 1 (the first three rows of each).
std::vector<float> palette() {
  std::vector<float> out;
  // Twelve floats per entry make its first three rows. For example, entry 2 gives 200 to 211.
  for (int e : {0, 2, 1})
    for (int i = 0; i < 12; ++i) out.push_back(float(100 * e + i));
  return out;
}
// Joins register groups in order so that a case reads as c0, c1 and so on from the start.
std::vector<float> cat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(ShaderPass, BlendTypesSetTheirRenderStates) {
  make();
  // def cannot be a real value in the table, so it marks a state whose expected value is the
  // platform default.
  const uint32_t on = 1, off = 0, def = UINT32_MAX;  // def: the platform's default
  // ZWRITE, ALPHABLEND, SRC, DEST, SEPARATE, SRCALPHA, DESTALPHA, ALPHATEST, FUNC, REF
  const uint32_t states[10] = {D3DRS_ZWRITEENABLE,   D3DRS_ALPHABLENDENABLE,         D3DRS_SRCBLEND,
                               D3DRS_DESTBLEND,      D3DRS_SEPARATEALPHABLENDENABLE, D3DRS_SRCBLENDALPHA,
                               D3DRS_DESTBLENDALPHA, D3DRS_ALPHATESTENABLE,          D3DRS_ALPHAFUNC,
                               D3DRS_ALPHAREF};
  // One row per blend type from 0 to 13. Types 0 and 12 leave every state at its default. The last
  // row is checked with type 14, standing for any type past the table.
  const uint32_t table[15][10] = {
      {def, def, def, def, def, def, def, def, def, def},
      {off, on, 5, 6, on, 1, 6, on, 5, 0},
      {off, on, 5, 2, on, 1, 2, on, 5, 0},
      {off, on, 2, 6, on, 1, 2, def, def, def},
      {off, on, 9, 1, on, 1, 2, def, def, def},
      {off, on, 10, 6, on, 1, 2, def, def, def},
      {off, on, 9, 2, on, 1, 2, def, def, def},
      {def, on, 2, 1, on, 1, 1, on, 7, 255},
      {def, on, 5, 6, on, 1, 6, on, 5, 0},
      {off, on, 2, 2, on, 1, 2, def, def, def},
      {off, on, 9, 5, on, 1, 2, def, def, def},
      {off, on, 10, 1, on, 1, 2, def, def, def},
      {def, def, def, def, def, def, def, def, def, def},
      {off, on, 2, 2, def, def, def, on, 5, 0},
      {def, def, def, def, def, def, def, def, def, def},  // any other type
  };
  for (uint32_t type = 0; type < 15; ++type) {
    SCOPED_TRACE(type);
    options.normal->blendType = type;
    const D3D9Draw& draw = pass(material(options.normal));
    for (int s = 0; s < 10; ++s) {
      // Starts from the platform default and takes the last value recorded for the state, so a
      // state the pass never sets reads as its default.
      uint32_t value = d3d9DefaultRenderState(states[s]);
      for (auto [k, v] : draw.renderStates)
        if (k == states[s]) value = v;
      const uint32_t want = table[type][s] == def ? d3d9DefaultRenderState(states[s]) : table[type][s];
      EXPECT_EQ(value, want) << "state " << states[s];
    }
    // Colours A and B lose their fourth component for blend types 0, 4, 6, 9 and 11.
    const bool zeroed = type == 0 || type == 4 || type == 6 || type == 9 || type == 11;
    // Index 7 is c1.w and index 11 is c2.w: the fourth components of colours A (0.4) and B (0.8)
    // in the rigid normal layout.
    EXPECT_EQ(draw.vertexConstants[4 * 1 + 3], zeroed ? 0.0f : 0.4f);
    EXPECT_EQ(draw.vertexConstants[4 * 2 + 3], zeroed ? 0.0f : 0.8f);
  }
}

TEST_F(ShaderPass, KindsFallBackByTextureStagesAndPixelShaders) {
  struct Case {
    uint32_t type, textures;
    bool pixelShaders, threeUv;
    const char* shader;
    uint32_t stage1, stage2;  // textures: 0 none, 1 texture 1, 2 texture 2, 3 own texture 1
    const char* pixelShader;
  } cases[] = {
      {1, 2, true, false, "highlight_b0", 3, 0, ""},
      {1, 1, true, false, "normal_b0", 0, 0, ""},
      {2, 3, true, false, "furlight_b0", 3, 0, ""},
      {2, 1, true, false, "normal_b0", 0, 0, ""},
      {3, 2, true, false, "texlight_b0", 1, 0, ""},
      {3, 1, true, false, "normal_b0", 0, 0, ""},
      {4, 3, true, false, "texhighlight_b0", 1, 2, ""},
      {4, 2, true, false, "texlight_b0", 1, 0, ""},
      {4, 1, true, false, "normal_b0", 0, 0, ""},
      {5, 4, true, false, "texfurlight_b0", 1, 2, ""},
      {5, 2, true, false, "texlight_b0", 1, 0, ""},
      {5, 1, true, false, "normal_b0", 0, 0, ""},
      {10, 3, true, true, "map3_b0", 1, 2, "map3_psh"},
      {10, 3, true, false, "normal_b0", 0, 0, ""},  // no three texture-coordinate sets
      {10, 2, true, true, "normal_b0", 0, 0, ""},
  };
  // Each case builds its own device from an adapter with the case's texture-stage count, then
  // tears it all down at the end of the loop body. This lets the next make() start afresh.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " on " + std::to_string(c.textures));
    AdapterDesc a = d3d9QualifyingAdapter();
    a.caps.MaxSimultaneousTextures = c.textures;
    if (!c.pixelShaders) a.caps.PixelShaderVersion = 0;
    make(a);
    // Indexed by type, so type 10 reaches map3. Slots 6 to 9 are null and no case uses them.
    const kosm::rcptr<L3D_RENDERER_SHADEROPT>* option[11] = {&options.normal,
                                                             &options.highlight,
                                                             &options.furlight,
                                                             &options.texlight,
                                                             &options.texhighlight,
                                                             &options.texfurlight,
                                                             nullptr,
                                                             nullptr,
                                                             nullptr,
                                                             nullptr,
                                                             &options.map3};
    L3D_SHADERPASS_MATERIAL m = material(*option[c.type]);
    // Flag 0x20 gives the material three texture-coordinate sets. Without it, map3 falls back to
    // normal_b0 even with three stages.
    if (c.threeUv) m.flags |= 0x20;
    const D3D9Draw& draw = pass(m);
    EXPECT_EQ(draw.vertexShaderName, c.shader);
    EXPECT_EQ(draw.pixelShaderName, c.pixelShader);
    // Entry 0 is 0, so a stage with nothing bound compares against id 0.
    const uint32_t ids[4] = {0, tex1->Id(), tex2->Id(), own1->Id()};
    EXPECT_EQ(draw.textures[0], mainTexture->Id());
    EXPECT_EQ(draw.textures[1], ids[c.stage1]);
    EXPECT_EQ(draw.textures[2], ids[c.stage2]);
    // When the texture kinds fall back to normal_b0, c1 and c2 read as white, since these options
    // have no colours of their own.
    if (std::string(c.shader) == "normal_b0" && c.type >= 3 && c.type <= 5) {
      const D3D9Draw& d = recorder()->draws.back();
      expectRegisters(d, {kAny, kAny, kAny, kAny, 1, 1, 1, 1, 1, 1, 1, 1});  // white colours
    }
    // The texlight fallback still carries textureParam 0.75 in c1.x, as in the rigid texlight
    // layout.
    if (std::string(c.shader) == "texlight_b0") {
      EXPECT_EQ(draw.vertexConstants[4], 0.75f);  // P
    }
    if (c.type == 4 && c.textures == 3) {
      EXPECT_EQ(stageState(1, D3DTSS_COLOROP), 4u);
      EXPECT_EQ(stageState(2, D3DTSS_COLOROP), 7u);
      EXPECT_EQ(stageState(2, D3DTSS_ALPHAOP), 4u);
    }
    if (c.type == 1 && c.textures == 2) {
      EXPECT_EQ(stageState(1, D3DTSS_COLOROP), 7u);
    }
    // Textures are released and nulled here, and the device is dropped, so TearDown finds nothing
    // left to release after the last case.
    device->ResetStates();
    device->SetPixelShader(nullptr);
    device->FlushStates();
    for (auto** t : {&mainTexture, &tex1, &tex2, &own1, &callerTexture}) (*t)->Release(), *t = nullptr;
    renderer.Reset();
    device->Release();
    device.Reset();
    l3dTerm();
  }
}

TEST_F(ShaderPass, RigidAndSkinnedRegisterLayouts) {
  make();
  const float eyeW[3] = {-5.5f / std::sqrt(5.5f * 5.5f * 2 + 32 * 32),
                         -5.5f / std::sqrt(5.5f * 5.5f * 2 + 32 * 32),
                         -32 / std::sqrt(5.5f * 5.5f * 2 + 32 * 32)};
  // Equals -(1, 2, 2) / 3: the view-projection translation negated and divided by its length, 3.
  const float eye[3] = {-1.0f / 3, -2.0f / 3, -2.0f / 3};
  const std::vector<float> a = {0.1f, 0.2f, 0.3f, 0.4f}, b = {0.5f, 0.6f, 0.7f, 0.8f};
  // g carries fogScale -0.5 and fogOffset 2 from make() in x and y. The skinned layouts put f in
  // c0 instead and move the fog values into f's y and z.
  const std::vector<float> f = {1, -0.5f, 2, 765.01f}, g = {-0.5f, 2, 0, kAny};
  struct Case {
    const char* name;
    kosm::rcptr<L3D_RENDERER_SHADEROPT>* option;
    uint32_t blendCount;
    const char* shader;
    std::vector<float> registers;
  } cases[] = {
      {"rigid normal", &options.normal, 0, "normal_b0", cat({{kLm[0], kLm[1], kLm[2], kAny}, a, b, g, kMw})},
      {"skinned normal", &options.normal, 2, "normal_b2",
       cat({f, {0.6f, 0.8f, 0, kAny}, a, b, kM, palette()})},
      {"rigid highlight", &options.highlight, 0, "highlight_b0",
       cat({{kLm[0], kLm[1], kLm[2], 0.25f}, a, b, {eyeW[0], eyeW[1], eyeW[2], 0.5f}, g, kMw})},
      {"skinned highlight", &options.highlight, 1, "highlight_b1",
       cat({f, {0.6f, 0.8f, 0, 0.25f}, a, b, {eye[0], eye[1], eye[2], 0.5f}, kM, palette()})},
      {"rigid furlight", &options.furlight, 0, "furlight_b0",
       cat({{kLm[0], kLm[1], kLm[2], 0.25f}, a, b, {0, 0, 0.5f, 0.5f}, g, kMw})},
      {"skinned furlight", &options.furlight, 1, "furlight_b1",
       cat({f, {0.6f, 0.8f, 0, 0.25f}, a, b, {0, 0, 1.5f, 0.5f}, kM, palette()})},
      {"rigid texlight", &options.texlight, 0, "texlight_b0",
       cat({{0.5f * kLm[0], 0.5f * kLm[1], 0, 0.5f}, {0.75f, -0.5f, 2, kAny}, kMw})},
      {"skinned texlight", &options.texlight, 3, "texlight_b3",
       cat({f, {0.3f, 0.4f, 0, 0.5f}, {0.75f, kAny, kAny, kAny}, kM, palette()})},
      {"rigid texhighlight", &options.texhighlight, 0, "texhighlight_b0",
       cat({{kLm[0], kLm[1], kLm[2], 0.75f},
            {0.5f * kLm[0], 0.5f * kLm[1], 0, 0.5f},
            {eyeW[0], eyeW[1], eyeW[2], 0.125f},
            g,
            kMw})},
      {"skinned texhighlight", &options.texhighlight, 4, "texhighlight_b4",
       cat({f,
            {0.6f, 0.8f, 0, 0.75f},
            {0.3f, 0.4f, 0, 0.5f},
            {eye[0], eye[1], eye[2], 0.125f},
            kM,
            palette()})},
      {"rigid texfurlight", &options.texfurlight, 0, "texfurlight_b0",
       cat({{0.5f * kLm[0], 0.5f * kLm[1], 0, 0.5f}, {0, 0, 0.5f, 0.5f}, {0.75f, 0.125f, -0.5f, 2}, kMw})},
      {"skinned texfurlight", &options.texfurlight, 2, "texfurlight_b2",
       cat({f, {0.3f, 0.4f, 0, 0.5f}, {0, 0, 1.5f, 0.5f}, {0.75f, 0.125f, 0, 0}, kM, palette()})},
  };
  // All cases share one device. The texture layouts halve the light, so for example the skinned
  // texlight light reads (0.3, 0.4, 0), half of (0.6, 0.8, 0).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const D3D9Draw& draw = pass(material(*c.option, c.blendCount));
    EXPECT_EQ(draw.vertexShaderName, c.shader);
    EXPECT_FALSE(draw.softwareVertexProcessing);
    expectRegisters(draw, c.registers);
  }
}

TEST_F(ShaderPass, OutlineRegistersCarryWidthAspectAndColour) {
  make();
  // A projection scaling x by 2 and y by 4: the second aspect factor is x / y = 0.5 / 0.25 = 2.
  renderer->SetViewProjection(matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 2, 1}),
                              matrix({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  // The width goes to c0.x, and c0.y is the width times the aspect factor 2, which gives 1.0.
  options.normal->edgeWidth = 0.5f;
  const float edge[4] = {0.9f, 0.8f, 0.7f, 0.6f};
  std::copy(edge, edge + 4, options.normal->edgeColor);
  const std::vector<float> edgeColor(edge, edge + 4);
  // W x V x P: scale (4, 16, 1), translation (22, 88, 32).
  const std::vector<float> mw = {4, 0, 0, 22, 0, 16, 0, 88, 0, 0, 1, 32, 0, 0, 0, 1};
  // V then P, transposed: x becomes 2 * (x + 1), y becomes 4 * (y + 2), and z becomes z + 2. This
  // gives scale (2, 4, 1) and translation (2, 8, 2).
  const std::vector<float> m = {2, 0, 0, 2, 0, 4, 0, 8, 0, 0, 1, 2, 0, 0, 0, 1};
  struct Case {
    uint32_t blendCount;
    const char* shader;
    std::vector<float> registers;
  } cases[] = {
      {0, "edge_b0", cat({{0.5f, 1.0f, kAny, kAny}, edgeColor, {-0.5f, 2, 0, kAny}, mw})},
      {2, "edge_b2", cat({{1, -0.5f, 2, 765.01f}, {0.5f, 1.0f, kAny, kAny}, edgeColor, m, palette()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shader);
    // The outline pass is set without a result check, so the draw is done here rather than through
    // pass().
    renderer->_SetOutlinePass(material(options.normal, c.blendCount));
    uint8_t vertices[3 * 56] = {};
    const uint16_t indices[3] = {0, 1, 2};
    device->FlushStates();
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 3, 1, indices, vertices, 56);
    const D3D9Draw& draw = recorder()->draws.back();
    EXPECT_EQ(draw.vertexShaderName, c.shader);
    expectRegisters(draw, c.registers);
    uint32_t cull = 0;
    device->GetDevice()->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, 3u);
    // The outline draw leaves stage 0 without a texture.
    EXPECT_EQ(draw.textures[0], 0u);
  }
}

// An all-zero world cannot be inverted. The identity is used instead, so the light reaches c0
// unchanged.
TEST_F(ShaderPass, SingularWorldUsesTheIdentity) {
  make();
  world = LMat{};
  expectRegisters(pass(material(options.normal)), {0.6f, 0.8f, 0.0f});
}

// Passes keep the inverse of a world matrix for the next pass that draws it: a matrix changed in
// place between passes must be inverted again, also back to values it held before.
TEST_F(ShaderPass, AWorldChangedInPlaceIsInvertedAfresh) {
  make();
  // Kept so the third pass can restore the same values the first pass inverted.
  const LMat scaled = world;
  expectRegisters(pass(material(options.normal)), {kLm[0], kLm[1], kLm[2]});
  world = LMat{};
  expectRegisters(pass(material(options.normal)), {0.6f, 0.8f, 0.0f});
  // The matrix is back to its first values, and the pass must invert it again rather than keep the
  // identity it used for the zero matrix.
  world = scaled;
  expectRegisters(pass(material(options.normal)), {kLm[0], kLm[1], kLm[2]});
  world.m[0][0] = 1.0f;  // scale (1, 4, 1): the light through the inverse is (0.6, 0.2, 0), unit
  // The length is sqrt(0.4), so the unit light is about (0.949, 0.316, 0).
  const float l = std::sqrt(0.6f * 0.6f + 0.2f * 0.2f);
  expectRegisters(pass(material(options.normal)), {0.6f / l, 0.2f / l, 0.0f});
}

TEST_F(ShaderPass, HardwareWhenThePaletteSentFitsTheConstants) {
  AdapterDesc a = d3d9QualifyingAdapter();
  a.caps.MaxVertexShaderConst = 8 + 3 * 2;  // normal kind: base 8, two palette matrices
  make(a);
  L3D_SHADERPASS_MATERIAL m = material(options.normal, 2);
  m.matIndexCount = 1;  // entry 0 and one bone: 6 registers
  // 8 + 2 * 3 = 14 registers, exactly the 14 allowed.
  EXPECT_FALSE(pass(m).softwareVertexProcessing);
  m.matIndexCount = 3;  // 4 matrices would overflow the constant file
  // 8 + 4 * 3 = 20 registers, more than 14.
  EXPECT_TRUE(pass(m).softwareVertexProcessing);
  m.matIndexCount = 0;
  m.blendCount = 3;  // the blend count alone overflows as well
  EXPECT_TRUE(pass(m).softwareVertexProcessing);
}

TEST_F(ShaderPass, BadMaterialsAreFatal) {
  make();
  L3D_SHADERPASS_MATERIAL m = material(options.normal, 1);
  uint32_t past[1] = {3};  // three palette entries
  m.matIndices = past;
  m.matIndexCount = 1;
  // Index 3 is not below the three entries made by make().
  EXPECT_THROW(renderer->_SetShaderPass(0, m, 0), LExceptGame);
  EXPECT_EQ(fatal(), l3dCodePage(u8"[L3DRenderer::_SetShaderPass] 行列番号 3 が行列数 3 を超えている"));
  // Types 6 to 9 have no option in this fixture. Type 7 is reported as unsupported.
  options.normal->type = 7;
  EXPECT_THROW(renderer->_SetShaderPass(0, material(options.normal), 0), LExceptGame);
  EXPECT_EQ(fatal(), l3dCodePage(u8"[L3DRenderer::_SetShaderPass] サポートしていない形式"));
  options.normal->type = 0;
  // Only the throw is checked here. fatal() is called without comparing its text.
  EXPECT_THROW(renderer->_SetShaderPass(0, material(options.normal, 5), 0), LExceptGame);
  fatal();
}

TEST_F(ShaderPass, OnlyPassZeroExistsAndTouchesTheDevice) {
  make();
  for (auto* o : {&options.normal, &options.texfurlight, &options.map3}) {
    // A pass 0 runs first, so any state pass 1 might leave would show up against a device already
    // set up.
    pass(material(*o));
    recorder()->clear();
    EXPECT_FALSE(renderer->_SetShaderPass(1, material(*o), 0));
    device->FlushStates();
    // After the flush, nothing is recorded, so pass 1 left no pending state change.
    EXPECT_TRUE(recorder()->calls.empty());
  }
}

TEST_F(ShaderPass, DrawFlagBitZeroKeepsTheCallersTextures) {
  make();
  // With wrap mode 1, the material's pass sets D3DSAMP_ADDRESSU on stage 0 to 1.
  options.normal->wrapMode = 1;
  // Without the flag: the material's texture, wrapped.
  EXPECT_EQ(pass(material(options.normal)).textures[0], mainTexture->Id());
  EXPECT_EQ(sampler(0, D3DSAMP_ADDRESSU), 1u);
  // With it: the texture the caller bound survives the pass's reset; addressing is left alone.
  device->SetStateTexture(0, callerTexture);
  const D3D9Draw& own = pass(material(options.normal), L3DRenderer::kDrawOwnTexture);
  EXPECT_EQ(own.textures[0], callerTexture->Id());
  EXPECT_EQ(sampler(0, D3DSAMP_ADDRESSU), 3u);
  // Map3: stages 0 to 2 stay the caller's and no pixel shader is set.
  device->SetStateTexture(0, callerTexture);
  device->SetStateTexture(1, own1);
  device->SetStateTexture(2, tex2);
  L3D_SHADERPASS_MATERIAL m = material(options.map3);
  // Flag 0x20 gives three texture-coordinate sets, so map3_b0 is chosen. Flag 0x10 is the bit 4
  // that wraps each stage when map3 binds its own textures.
  m.flags = 0x20 | 0x10;
  const D3D9Draw& map3 = pass(m, L3DRenderer::kDrawOwnTexture);
  EXPECT_EQ(map3.vertexShaderName, "map3_b0");
  EXPECT_EQ(map3.pixelShaderName, "");
  EXPECT_EQ(map3.textures[0], callerTexture->Id());
  EXPECT_EQ(map3.textures[1], own1->Id());
  EXPECT_EQ(map3.textures[2], tex2->Id());
  // Without the flag map3 binds its own, each wrapped by material flag bit 4.
  const D3D9Draw& bound = pass(m);
  EXPECT_EQ(bound.pixelShaderName, "map3_psh");
  EXPECT_EQ(bound.textures[1], tex1->Id());
  EXPECT_EQ(sampler(2, D3DSAMP_ADDRESSV), 1u);
  // Unsets the pixel shader left by the last pass before TearDown resets the device.
  device->SetPixelShader(nullptr);
}

}  // namespace
