// The renderer's creation from the shader archive, its camera, light, fog and nolight transform, the
// random generator and the resource-name registry, checked at the recording device.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "renderer/tests/RendererTestBase.h"

namespace {

using namespace platform;
using rendererfixture::rendererArchive;

// A recorded draw of one triangle from memory, after the caller's set-up.
const D3D9Draw& drawTriangle(L3DDevice& device) {
  uint8_t vertices[3 * 56] = {};
  const uint16_t indices[3] = {0, 1, 2};
  device.FlushStates();
  device.DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 3, 1, indices, vertices, 56);
  return d3d9Recorder(device.GetDevice())->draws.back();
}

TEST_F(RendererTest, CreateLoadsEveryKindFromTheArchive) {
  create();
  EXPECT_EQ(renderer->frameRate, 60);
  EXPECT_EQ(renderer->seManager, nullptr);  // no sound manager given
  ASSERT_NE(renderer->effectManager, nullptr);
  const int32_t bases[11] = {8, 9, 9, 7, 8, 8, 7, 5, 6, 5, 8};
  for (uint32_t kind = 0; kind < 11; ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(renderer->paletteBase[kind], bases[kind]);
    EXPECT_EQ(renderer->registersPerMatrix[kind], 3);
    for (uint32_t variant = 0; variant < 5; ++variant)
      ASSERT_TRUE(renderer->vertexShaders[kind * 5 + variant].Get() != nullptr);
    EXPECT_EQ(renderer->pixelShaders[kind].Get() != nullptr, kind == 10);
  }
  // Slot kind x 5 + variant holds the shader of that entry: bind one and look at the draw.
  device->SetVertexShader(false, renderer->vertexShaders[2 * 5 + 3]->shader);
  EXPECT_EQ(drawTriangle(*device).vertexShaderName, "furlight_b3");
  device->SetPixelShader(renderer->pixelShaders[10]->shader);
  EXPECT_EQ(drawTriangle(*device).pixelShaderName, "map3_psh");
  // "system" is the first name registered.
  EXPECT_EQ(renderer->systemNnid, 1u);
  EXPECT_STREQ(LResManager::GetNnidName(renderer.Get(), renderer->systemNnid), "system");
  EXPECT_EQ(renderer->StopAll(), 0u);
}

TEST_F(RendererTest, BrokenArchivesAreFatalWithTheMissingEntry) {
  // Each message ends with the archive's own name, so that a person knows which file to mend.
  const std::string file = "(" + (folder() / "renderer.csa").string() + ")";
  struct Case {
    std::string archive;
    std::string message;
  } cases[] = {
      {rendererArchive({"furlight_b3"}),
       l3dCodePage(u8"[L3DRenderer::Create] レンダリングシェーダファイル\"furlight\"が開けない") + file},
      {rendererArchive({"normal_b0"}),
       l3dCodePage(u8"[L3DRenderer::Create] レンダリングシェーダファイル\"normal\"が開けない") + file},
      {rendererArchive({"map3_psh"}),
       l3dCodePage(u8"[L3DRenderer::Create] ピクセルシェーダファイル\"map3_psh\"が開けない") + file},
      {"DMF \x01\x00\x00\x00",
       l3dCodePage(u8"[L3DRenderer::Create] レンダリングシェーダファイルが開けない") + file},
      {"", l3dCodePage(u8"[L3DRenderer::Create] レンダリングシェーダファイルが開けない") + file},
  };
  makeDevice();
  for (const Case& c : cases) {
    EXPECT_THROW(create(c.archive), LExceptGame);
    EXPECT_EQ(fatal(), c.message);
  }
  // The archive's name is its path, whole however deep the folder it lies in.
  const std::string deep = std::string(150, 'd') + "/" + std::string(150, 'e') + "/renderer.csa";
  EXPECT_THROW(create(rendererArchive({"normal_b0"}), deep), LExceptGame);
  EXPECT_EQ(fatal(),
            l3dCodePage(u8"[L3DRenderer::Create] レンダリングシェーダファイル\"normal\"が開けない(") +
                (folder() / deep).string() + ")");
  // Byte code the device refuses is reported by the device.
  EXPECT_THROW(create(rendererArchive(
                   {}, {{"edge_b1", rendererfixture::masked(rendererfixture::shaderBlob("x", true))}})),
               LExceptGame);
  EXPECT_NE(fatal().find("[L3DDevice::CreateVShader]"), std::string::npos);
}

TEST_F(RendererTest, FogColourAndLightDirection) {
  create();
  struct Case {
    float r, g, b;
    uint32_t color;
  } cases[] = {
      {1.0f, 0.5f, 0.0f, 0x00FF8000u},
      {0.0f, 0.0f, 1.0f, 0x000000FFu},
      {2.0f, -1.0f, 1.0f / 255.0f, 0x00FE0101u},  // 510 -> 0xFE, -255 -> 0x01
      {1e30f, NAN, 0.2f, 0x00000033u},            // nothing out of range overflows
  };
  for (const Case& c : cases) {
    renderer->SetFogColor(c.r, c.g, c.b);
    EXPECT_EQ(renderer->fogColor, c.color) << c.r << " " << c.g << " " << c.b;
  }
  const float zero[3] = {0, 0, 0};
  renderer->SetLightDirection(zero);
  EXPECT_EQ(std::vector<float>(renderer->lightDirection, renderer->lightDirection + 3),
            std::vector<float>(3, 0.0f));
  const float v[3] = {0, 3, -4};
  renderer->SetLightDirection(v);
  EXPECT_FLOAT_EQ(renderer->lightDirection[1], 0.6f);
  EXPECT_FLOAT_EQ(renderer->lightDirection[2], -0.8f);
}

LMat matrix(std::initializer_list<float> values) {
  LMat m{};
  int i = 0;
  for (float v : values) m.m[i / 4][i % 4] = v, ++i;
  return m;
}

TEST_F(RendererTest, SetTransformSendsFogAndTheTransposedProduct) {
  create();
  renderer->fogScale = -0.25f;
  renderer->fogOffset = 1.5f;
  renderer->fogEnable = 1;
  renderer->SetFogColor(0, 1, 0);
  const LMat a = matrix({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1});
  const LMat b = LMat::Identity();
  const LMat c = matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1});
  renderer->SetTransform(a, b, c);
  const D3D9Draw& draw = drawTriangle(*device);
  EXPECT_EQ(draw.vertexShaderName, "nolight_b0");
  EXPECT_FALSE(draw.softwareVertexProcessing);
  const std::vector<float> expected = {-0.25f, 1.5f, 0, 0,  // fog scale and offset
                                       2,      0,    0, 11, 0, 3, 0, 22,
                                       0,      0,    4, 33, 0, 0, 0, 1};  // transposed
  EXPECT_EQ(std::vector<float>(draw.vertexConstants.begin(), draw.vertexConstants.begin() + 20), expected);
  auto state = [&](uint32_t s) {
    for (auto [k, v] : draw.renderStates)
      if (k == s) return v;
    return d3d9DefaultRenderState(s);
  };
  EXPECT_EQ(state(D3DRS_FOGENABLE), 1u);
  EXPECT_EQ(state(D3DRS_FOGCOLOR), 0x0000FF00u);
  renderer->fogEnable = 0;
  renderer->SetTransform(a, b, c);
  EXPECT_EQ(state(D3DRS_FOGENABLE), 1u);  // the old draw
  const D3D9Draw& second = drawTriangle(*device);
  bool fogOn = false;
  for (auto [k, v] : second.renderStates) fogOn |= k == D3DRS_FOGENABLE && v == 1;
  EXPECT_FALSE(fogOn);
}

TEST_F(RendererTest, SetTransformTakesSoftwareProcessingWhenTheHardwareCannot) {
  struct Case {
    uint32_t version, constants;
    bool software;
  } cases[] = {{0xFFFE0200u, 5, false}, {0xFFFE0200u, 4, true}, {0xFFFE0101u, 256, true}};
  for (const Case& c : cases) {
    AdapterDesc a = d3d9QualifyingAdapter();
    a.caps.VertexShaderVersion = c.version;
    a.caps.MaxVertexShaderConst = c.constants;
    makeDevice(a);
    create(rendererArchive({}, {}, c.version));
    renderer->SetTransform(LMat::Identity(), LMat::Identity(), LMat::Identity());
    EXPECT_EQ(drawTriangle(*device).softwareVertexProcessing, c.software) << c.version << " " << c.constants;
    renderer.Reset();
    device->Release();
    device.Reset();
    l3dTerm();
  }
}

TEST_F(RendererTest, DerivedCameraValuesFollowTheProjection) {
  create();
  // A projection that scales x by 2 and y by 4: the clip point (1, 1) is (0.5, 0.25) in view space.
  const LMat projection = matrix({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  renderer->SetViewProjection(LMat::Identity(), projection);
  const float* aspect = renderer->_GetAspectFactors();
  EXPECT_FLOAT_EQ(aspect[0], 0.5f);
  EXPECT_FLOAT_EQ(aspect[1], 2.0f);
  EXPECT_EQ(renderer->derivedFlags, L3DRenderer::kInverseProjection | L3DRenderer::kAspect);
  // A singular projection gives the identity as its inverse.
  renderer->SetViewProjection(LMat::Identity(), LMat{});
  EXPECT_EQ(renderer->derivedFlags, 0u);
  const LMat& inverse = renderer->_GetInverseProjection();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(inverse.m[r][c], r == c ? 1.0f : 0.0f);
}

TEST_F(RendererTest, RandomGeneratorSeedsAndSteps) {
  // The generator's own steps, written out here: four seeding words (v = 1812433253 * (v ^ v >> 30) + i,
  // from the seed), then eight discarded xorshift steps.
  auto reference = [](uint32_t seed) {
    std::vector<uint32_t> x(4);
    uint32_t v = seed;
    for (uint32_t i = 0; i < 4; ++i) x[i] = v = 1812433253u * (v ^ (v >> 30)) + (i + 1);
    for (int step = 0; step < 8; ++step) {
      const uint32_t t = x[0] ^ (x[0] << 11);
      x[0] = x[1], x[1] = x[2], x[2] = x[3];
      x[3] = x[3] ^ (x[3] >> 19) ^ t ^ (t >> 8);
    }
    return x;
  };
  L3D_RANDOM seeded;
  L3DRenderer::_InitRandom(0, seeded);
  EXPECT_EQ(std::vector<uint32_t>({seeded.x, seeded.y, seeded.z, seeded.w}), reference(0));
  // A new renderer is seeded with 4357 and steps as the generator does.
  kosm::rcptr<L3DRenderer> fresh;
  fresh.New();
  const std::vector<uint32_t> s = reference(4357);
  const L3D_RANDOM& r = fresh->random;
  EXPECT_EQ(std::vector<uint32_t>({r.x, r.y, r.z, r.w}), s);
  const uint32_t t = s[0] ^ (s[0] << 11);
  EXPECT_EQ(fresh->_NextRandom(), s[3] ^ (s[3] >> 19) ^ t ^ (t >> 8));
  EXPECT_EQ(fresh->random.x, s[1]);
}

// Serves the default pack from one folder.
class FolderOverride : public LFmOverride {
 public:
  bool IsDataExist(const char* name) override { return std::filesystem::is_regular_file(folder / name); }
  bool OpenData(kosm::DData& stream, const char* name, uint32_t flags) override {
    return stream.Open((folder / name).string().c_str(), flags);
  }
  std::filesystem::path folder;
};

TEST_F(RendererTest, TexturesLoadOncePerPackAndName) {
  create();
  lfmInit();
  lfmDefaultPack = lfmRegistPack("");
  kosm::rcptr<FolderOverride> files;
  files.New();
  files->folder = folder();
  lfmRegistOverride(kosm::rcptr<LFmOverride>(files));
  // A 4 x 4 DXT1 texture container, found through the texture extensions.
  std::string spec = "DTCC";
  rendererfixture::put32(spec, 4);
  std::filesystem::create_directories(folder() / "tex");
  std::ofstream(folder() / "tex/wood.dgt", std::ios::binary)
      << rendererfixture::archive({{"spec", spec}, {"compress", std::string(8, '\x11')}});

  kosm::rcptr<L3DTexture> first, second, other;
  renderer->LoadTexture(first, lfmDefaultPack, "tex/wood", true);
  ASSERT_TRUE(first.Get());
  EXPECT_EQ(std::string(first->name), std::to_string(lfmDefaultPack) + "/tex/wood");
  renderer->LoadTexture(second, lfmDefaultPack, "TEX/Wood", false);
  EXPECT_EQ(second.Get(), first.Get());
  // Another renderer on the same device finds it as well.
  kosm::rcptr<L3DRenderer> next;
  next.New();
  next->device = device;
  next->LoadTexture(other, lfmDefaultPack, "tex/wood", true);
  EXPECT_EQ(other.Get(), first.Get());
  next->device.Reset();
  lfmTerm();
}

// ---- Resource names ----

TEST_F(RendererTest, NamesFoldAsciiCaseButKeepDoubleByteCharacters) {
  create();
  L3DRenderer* r = renderer.Get();
  const uint32_t id = LResManager::AddNnid(r, "Chara/Hero");
  EXPECT_EQ(id, 2u);
  EXPECT_EQ(LResManager::GetNnid(r, "CHARA/hero"), id);
  EXPECT_STREQ(LResManager::GetNnidName(r, id), "chara/hero");
  EXPECT_THROW(LResManager::AddNnid(r, "chara/HERO"), LExceptGame);
  EXPECT_EQ(fatal(), l3dCodePage(u8"[LResManager::AddNnid] すでに名前 \"") + "chara/HERO" +
                         l3dCodePage(u8"\" は登録されている"));
  // 0x83 0x41 is one double-byte character whose trail byte is a capital 'A': it stays.
  const uint32_t dbcs = LResManager::AddNnid(r, "\x83\x41Z");
  EXPECT_STREQ(LResManager::GetNnidName(r, dbcs), "\x83\x41z");
  EXPECT_EQ(r->_CalcHash("\x83\x61z"), nullptr);  // another character, another name
}

TEST_F(RendererTest, UnknownNameIsFatal) {
  create();
  EXPECT_THROW(LResManager::GetNnid(renderer.Get(), "\x83\x61z"), LExceptGame);
  EXPECT_EQ(fatal(), l3dCodePage(u8"[LResManager::GetNnid] 名前 \"") + "\x83\x61z" +
                         l3dCodePage(u8"\" は登録されていません"));
}

TEST_F(RendererTest, LongNamesAreCutAndManyRecordsStayValid) {
  create();
  L3DRenderer* r = renderer.Get();
  const std::string longName(300, 'a');
  const uint32_t id = LResManager::AddNnid(r, longName.c_str());
  EXPECT_EQ(std::strlen(LResManager::GetNnidName(r, id)), 263u);
  EXPECT_THROW(LResManager::AddNnid(r, (std::string(263, 'A') + "different").c_str()), LExceptGame);
  fatal();
  std::vector<uint32_t> ids;
  std::vector<const char*> names;
  for (int i = 0; i < 100; ++i) {
    const std::string name = "model" + std::to_string(i);
    ids.push_back(LResManager::AddNnid(r, name.c_str()));
    names.push_back(LResManager::GetNnidName(r, ids.back()));
  }
  for (int i = 0; i < 100; ++i) {
    const std::string name = "model" + std::to_string(i);
    EXPECT_EQ(LResManager::GetNnid(r, name.c_str()), ids[i]);
    EXPECT_EQ(LResManager::GetNnidName(r, ids[i]), names[i]);  // records never moved
  }
  // Names of the same bytes in another order share a chain and are both found.
  const uint32_t ab = LResManager::AddNnid(r, "ab"), ba = LResManager::AddNnid(r, "ba");
  EXPECT_EQ(r->_CalcHash("ab")->hash, r->_CalcHash("ba")->hash);
  EXPECT_EQ(LResManager::GetNnid(r, "ba"), ba);
  EXPECT_EQ(LResManager::GetNnid(r, "ab"), ab);
}

TEST_F(RendererTest, BadNamesAndIdsAreFatal) {
  create();
  L3DRenderer* r = renderer.Get();
  struct Case {
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {[&] { LResManager::AddNnid(r, ""); }, l3dCodePage(u8"[LResManager::AddNnid] 無名は無効")},
      {[&] { r->_CalcHash(""); },
       l3dCodePage(u8"[L3DRenderer::_CalcHash] 無名リソースに対してハッシュの計算が指示された")},
      {[&] { LResManager::GetNnidName(r, 0); }, l3dCodePage(u8"[LResManager::GetNnidName] 番号 0 は異常")},
      // Past the records: as invalid as 0.
      {[&] { LResManager::GetNnidName(r, 2); }, l3dCodePage(u8"[LResManager::GetNnidName] 番号 2 は異常")},
      {[&] { LResManager::GetNnidName(r, 0x80000000u); },
       l3dCodePage(u8"[LResManager::GetNnidName] 番号 -2147483648 は異常")},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(c.call(), LExceptGame);
    EXPECT_EQ(fatal(), c.message);
  }
  // Release forgets every name.
  renderer->Release();
  EXPECT_EQ(renderer->nnidCount, 0u);
  EXPECT_EQ(renderer->_CalcHash("system"), nullptr);
}

}  // namespace
