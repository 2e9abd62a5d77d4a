// Water surfaces: the water state and its scrolling, meshes built from model files (good, joined and
// refused ones), and drawWater's calls at the recording device.
#include <cstring>

#include "framework/log/tests/LogCapture.h"
#include "model3d/L3DObjectData.h"
#include "renderer/posteffect/tests/PostEffectFixture.h"

namespace {

using modelwriter::Material;
using modelwriter::Model;
using modelwriter::Part;

PostEffectWaterDesc waterDesc() {
  PostEffectWaterDesc d{};
  d.powerRedX = 0.1f;
  d.powerRedY = 0.2f;
  d.powerGreenX = 0.3f;
  d.powerGreenY = 0.4f;
  d.powerBlueX = 0.5f;
  d.powerBlueY = 0.6f;
  d.brightMin = 0.25f;
  d.brightMax = 0.75f;
  std::memcpy(d.noiseName0, u"wave0", sizeof(u"wave0"));
  d.sizeX0 = 4;
  d.sizeY0 = 8;
  d.speedX0 = 0.25f;
  d.speedY0 = -0.5f;
  std::memcpy(d.noiseName1, u"wave1", sizeof(u"wave1"));
  d.sizeX1 = 2;
  d.sizeY1 = 0.5f;
  d.speedX1 = 0.75f;
  d.speedY1 = 0;
  return d;
}

// The simple model's triangle, a second material drawn as a strip of four vertices, and a second part
// with one triangle of its own colours and coordinates.
Model twoPartModel() {
  Model m = modelwriter::simpleModel();
  Material strip;
  strip.name = "strip";
  strip.primitiveType = 5;
  strip.primitiveCount = 2;
  strip.indices = {0, 1, 2, 2, 1, 3};
  strip.vrefs = {{3, 0, 2, 1}, {2, 0, 1, 2}, {1, 0, 0, 0}, {0, 0, 2, 2}};
  strip.positions = {{10, 0, 0}, {11, 0, 0}, {10, 1, 0}, {11, 1, 0}};
  strip.normals = {{0, 0, 1}};
  m.parts[0].materials.push_back(strip);
  Part lid;
  lid.name = "lid";
  lid.colors = {0x80112233};
  lid.uvs = {{0.5f, 0.25f}, {0.75f, 1}};
  Material top;
  top.name = "top";
  top.indices = {2, 1, 0};
  top.vrefs = {{0, 0, 0, 1}, {1, 0, 0, 0}, {2, 0, 0, 1}};
  top.positions = {{0, 0, 5}, {1, 0, 5}, {0, 1, 5}};
  top.normals = {{0, 0, 1}};
  lid.materials.push_back(top);
  m.parts.push_back(lid);
  return m;
}

// The simple model with `n` vertices in its one material.
Model wideModel(uint32_t n) {
  Model m = modelwriter::simpleModel();
  m.parts[0].materials[0].vrefs.assign(n, {0, 0, 0, 0});
  return m;
}

kosm::rcptr<L3DObjectData> load(const Model& model) {
  kosm::DData stream;
  modelwriter::openMemory(stream, model.masked(), "water.dgo");
  kosm::rcptr<L3DObjectData> data;
  data.New();
  data->Load(stream);
  return data;
}

class WaterTest : public PostEffectTest {
 protected:
  void SetUp() override {
    PostEffectTest::SetUp();
    pack->files["sys/posteffect/wave0.bmp"] = posteffectfixture::bmp(16, 16);
    pack->files["sys/posteffect/wave1.bmp"] = posteffectfixture::bmp(8, 4);
  }
};

TEST_F(WaterTest, SetWaterDerivesScalesAndKeepsTheOldStateWhenANoiseIsMissing) {
  ready();
  PostEffectWater* w = effect.setWater(waterDesc());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->noise0->width, 16u);
  EXPECT_EQ(w->noise1->width, 8u);
  EXPECT_FLOAT_EQ(w->brightScale, 2.0f);
  EXPECT_FLOAT_EQ(w->scale0X, 0.25f);
  EXPECT_FLOAT_EQ(w->scale0Y, 0.125f);
  EXPECT_FLOAT_EQ(w->scale1Y, 2.0f);
  EXPECT_FLOAT_EQ(w->offset0X, -0.25f);
  EXPECT_FLOAT_EQ(w->offset0Y, 0.5f);
  EXPECT_FLOAT_EQ(w->offset1X, -0.75f);

  PostEffectWaterDesc flat = waterDesc();
  flat.brightMax = flat.brightMin;
  flat.powerRedX = 9;
  EXPECT_EQ(effect.setWater(flat), w);  // overwritten in place
  EXPECT_EQ(w->brightScale, 0.0f);
  EXPECT_EQ(w->powerRedX, 9.0f);

  PostEffectWaterDesc missing = waterDesc();
  std::memcpy(missing.noiseName1, u"none", sizeof(u"none"));
  missing.powerRedX = 1;
  EXPECT_EQ(effect.setWater(missing), nullptr);
  EXPECT_EQ(effect.water.get(), w);
  EXPECT_EQ(w->powerRedX, 9.0f);
  EXPECT_TRUE(platform::messageBoxRecords().empty());

  effect.clearAll();  // blocks only
  EXPECT_EQ(effect.water.get(), w);
  effect.clearWater();
  EXPECT_EQ(effect.water, nullptr);
}

TEST_F(WaterTest, OffsetsScrollAndWrapInsideOneUnit) {
  ready();
  PostEffectWater* w = effect.setWater(waterDesc());
  ASSERT_NE(w, nullptr);
  struct Step {
    float x0, y0, x1;
  };
  // speed 0.25 runs -0.25, 0, 0.25, 0.5, 0.75, then 1.0 becomes 0; -0.5 reaches -1.0 and becomes 0.
  const Step steps[] = {{0, 0, 0}, {0.25f, -0.5f, 0.75f}, {0.5f, 0, 0.5f}, {0.75f, -0.5f, 0.25f}, {0, 0, 0}};
  for (const Step& s : steps) {
    effect.update();
    EXPECT_FLOAT_EQ(w->offset0X, s.x0);
    EXPECT_FLOAT_EQ(w->offset0Y, s.y0);
    EXPECT_FLOAT_EQ(w->offset1X, s.x1);
    EXPECT_EQ(w->offset1Y, 0.0f);
  }
}

TEST_F(WaterTest, MeshJoinsEveryMaterialOfEveryPartAsOneTriangleList) {
  pack->files["stage/water.dgo"] = twoPartModel().masked();
  ready();
  std::unique_ptr<PostEffectWaterMesh> mesh = effect.loadWaterMesh(u"stage/", u"water");
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->vertexCount, 10u);
  EXPECT_EQ(mesh->indexCount, 12u);
  // The strip's indices are moved past the triangle's vertices, the lid's past both.
  EXPECT_EQ(mesh->indices, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 5, 4, 6, 9, 8, 7}));
  const PostEffectWaterVertex& v3 = mesh->source[3];  // the strip's first vertex
  EXPECT_EQ(v3.position[0], 11.0f);
  EXPECT_EQ(v3.position[1], 1.0f);
  EXPECT_EQ(v3.diffuse, 0xFFFF0000u);  // colour 2
  for (const auto& set : v3.tex) {
    EXPECT_EQ(set[0], 1.0f);  // uv 1
    EXPECT_EQ(set[1], 0.0f);
  }
  const PostEffectWaterVertex& v7 = mesh->source[7];  // the lid's first vertex
  EXPECT_EQ(v7.position[2], 5.0f);
  EXPECT_EQ(v7.diffuse, 0x80112233u);
  EXPECT_EQ(v7.tex[5][0], 0.75f);
  // The device's bytes hold the same vertex, little-endian, field by field.
  ASSERT_EQ(mesh->drawn.size(), 10u * 80);
  const uint8_t* b = mesh->drawn.data() + 7 * 80;
  EXPECT_EQ(b[12] | b[13] << 8 | b[14] << 16 | uint32_t(b[15]) << 24, 0x80112233u);
  const uint8_t fiveF[4] = {0x00, 0x00, 0xA0, 0x40};  // 5.0f
  EXPECT_EQ(std::memcmp(b + 8, fiveF, 4), 0);
}

TEST_F(WaterTest, MeshesBeyondSixteenBitIndicesAreRefused) {
  ready();
  struct Case {
    uint32_t vertices;
    bool built;
  };
  for (const Case& c : {Case{65536, true}, Case{65537, false}}) {
    SCOPED_TRACE(c.vertices);
    kosm::rcptr<L3DObjectData> data = load(wideModel(c.vertices));
    std::unique_ptr<PostEffectWaterMesh> mesh = PostEffect::buildWaterMesh(*data);
    EXPECT_EQ(mesh != nullptr, c.built);
    if (mesh) {
      EXPECT_EQ(mesh->vertexCount, c.vertices);
    }
  }
}

TEST_F(WaterTest, MeshRefusesReferencesOutsideThePartsArrays) {
  ready();
  struct Case {
    const char* name;
    void (*spoil)(L3DPartData&);
  };
  const Case cases[] = {
      {"position", [](L3DPartData& p) { p.materials[0].vrefs[1].position = p.materials[0].positionCount; }},
      {"colour", [](L3DPartData& p) { p.materials[0].vrefs[2].color = p.colorCount; }},
      {"uv", [](L3DPartData& p) { p.materials[0].vrefs[0].uv = 0xFFFFFFFFu; }},
      {"index", [](L3DPartData& p) { p.materials[0].indices[2] = p.materials[0].vrefCount; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loader refuses such files itself; data changed after loading must not be read past either.
    kosm::rcptr<L3DObjectData> data = load(modelwriter::simpleModel());
    c.spoil(*data->GetPartDataFromNumber(1));
    EXPECT_EQ(PostEffect::buildWaterMesh(*data), nullptr);
  }
}

TEST_F(WaterTest, BadModelFilesEndTheRunThroughTheLoader) {
  ready();
  {
    // A missing model is the loader's fatal error too, not an empty mesh.
    LogCapture capture;
    velLogSetHook([](int32_t) {});  // a hook that returns: the run must end all the same
    EXPECT_THROW(effect.loadWaterMesh(u"stage", u"water"), LExceptGame);
    ASSERT_FALSE(LogCapture::entries().empty());
    EXPECT_EQ(
        LogCapture::entries().back(),
        std::make_pair(
            VEL_LOG_ERROR,
            std::u16string(u"Error: [dv3dLoadObjectData]  Object Data \"stage/water.dgo\" isn't exist.")));
  }
  const std::string good = twoPartModel().masked();
  for (size_t cut : {size_t(0), size_t(4), good.size() / 2, good.size() - 1}) {
    SCOPED_TRACE(cut);
    pack->files["stage/water.dgo"] = good.substr(0, cut);
    EXPECT_THROW(effect.loadWaterMesh(u"stage", u"water"), LExceptGame);
    platform::messageBoxClearRecords();
  }
  Model badIndex = twoPartModel();
  badIndex.parts[1].materials[0].indices = {0, 1, 3};
  pack->files["stage/water.dgo"] = badIndex.masked();
  EXPECT_THROW(effect.loadWaterMesh(u"stage", u"water"), LExceptGame);
}

TEST_F(WaterTest, DrawWaterWithoutStateDoesNothing) {
  pack->files["stage/water.dgo"] = twoPartModel().masked();
  ready();
  std::unique_ptr<PostEffectWaterMesh> mesh = effect.loadWaterMesh(u"stage", u"water");
  ASSERT_NE(mesh, nullptr);
  recorder()->clear();
  effect.drawWater(*mesh);
  EXPECT_TRUE(recorder()->calls.empty());
  EXPECT_TRUE(recorder()->draws.empty());
}

TEST_F(WaterTest, DrawWaterCopiesThePictureAndDrawsTheMeshThroughTheScreenMatrix) {
  pack->files["stage/water.dgo"] = twoPartModel().masked();
  ready();
  std::unique_ptr<PostEffectWaterMesh> mesh = effect.loadWaterMesh(u"stage", u"water");
  ASSERT_NE(mesh, nullptr);
  PostEffectWater* w = effect.setWater(waterDesc());
  ASSERT_NE(w, nullptr);
  effect.update();  // offsets (0, 0) and (0, 0)
  effect.update();  // (0.25, -0.5) and (0.75, 0)
  LMat view = LMat::Identity(), projection = LMat::Identity();
  view(3, 0) = 1;
  view(3, 2) = -5;
  projection(0, 0) = 2;
  projection(1, 1) = 3;
  projection(2, 3) = -1;
  projection(3, 3) = 0;
  renderer->SetViewProjection(view, projection);
  nameTargets();
  recorder()->clear();
  effect.drawWater(*mesh);

  // One copy of the current target (the back buffer) into work, before the draw.
  ASSERT_FALSE(recorder()->calls.empty());
  size_t copies = 0;
  for (const auto& c : recorder()->calls)
    if (std::strcmp(c.name, "StretchRect") == 0) {
      ++copies;
      EXPECT_EQ(nameOf(c.args[0]), "back");
      EXPECT_EQ(nameOf(c.args[1]), "work");
    }
  EXPECT_EQ(copies, 1u);
  ASSERT_EQ(recorder()->draws.size(), 1u);
  const platform::D3D9Draw& d = recorder()->draws[0];
  EXPECT_EQ(d.fvf, kPostEffectVertexFvf);
  EXPECT_EQ(d.stride, 80u);
  EXPECT_EQ(d.primitiveType, platform::D3DPT_TRIANGLELIST);
  EXPECT_EQ(d.primitiveCount, 4u);
  EXPECT_EQ(d.vertexShaderName, "water");
  EXPECT_EQ(d.pixelShaderName, "water");
  EXPECT_EQ(nameOf(d.textures[0]), "work");
  EXPECT_EQ(d.textures[1], w->noise0->texture->Id());
  EXPECT_EQ(d.textures[2], w->noise1->texture->Id());
  bool zwriteOff = false;
  for (const auto& [state, value] : d.renderStates)
    if (state == platform::D3DRS_ZWRITEENABLE) zwriteOff = value == 0;
  EXPECT_TRUE(zwriteOff);

  // The strip's vertex 3: set 0 from uv (1, 0) through scale 0 and offset 0, set 1 through scale 1 and
  // offset 1; the other sets keep the model's coordinates.
  ASSERT_EQ(d.vertices.size(), 10u);
  EXPECT_FLOAT_EQ(d.vertices[3].tex[0][0], 1.0f * 0.25f + 0.25f);
  EXPECT_FLOAT_EQ(d.vertices[3].tex[0][1], 0.0f * 0.125f - 0.5f);
  EXPECT_FLOAT_EQ(d.vertices[3].tex[1][0], 1.0f * 0.5f + 0.75f);
  EXPECT_FLOAT_EQ(d.vertices[3].tex[2][0], 1.0f);
  EXPECT_EQ(d.vertices[3].position[0], 11.0f);
  EXPECT_EQ(d.indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 5, 4, 6, 9, 8, 7}));

  // c0-c3: the transposed view-projection; c4-c7: the transposed screen matrix, which maps a point's
  // clip coordinates (x, y, z, w) to ((x + w) / 2, (w - y) / 2, z, w).
  const float* c = d.vertexConstants.data();
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c[r * 4 + k], renderer->viewProjection(k, r));
  const float p[4] = {0.5f, -2.0f, 3.0f, 1.0f};
  float clip[4], screen[4];
  for (int k = 0; k < 4; ++k) {
    clip[k] = 0;
    screen[k] = 0;
    for (int r = 0; r < 4; ++r) {
      clip[k] += p[r] * renderer->viewProjection(r, k);
      screen[k] += p[r] * c[(4 + k) * 4 + r];  // row k of the transpose is column k of the matrix
    }
  }
  EXPECT_NEAR(screen[0], (clip[0] + clip[3]) / 2, 1e-5);
  EXPECT_NEAR(screen[1], (clip[3] - clip[1]) / 2, 1e-5);
  EXPECT_NEAR(screen[2], clip[2], 1e-5);
  EXPECT_NEAR(screen[3], clip[3], 1e-5);

  const float* pc = d.pixelConstants.data();
  const float ps[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.25f, 2.0f};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(pc[i], ps[i]) << i;

  // Clamp on the screen copy, wrap on both noises; no shaders are left bound.
  std::map<uint32_t, uint32_t> addressU;
  for (const auto& call : recorder()->calls)
    if (std::strcmp(call.name, "SetSamplerState") == 0 && call.args[1] == platform::D3DSAMP_ADDRESSU)
      addressU[call.args[0]] = call.args[2];
  uint32_t screenAddress = 0;
  device->GetDevice()->GetSamplerState(0, platform::D3DSAMP_ADDRESSU, &screenAddress);
  EXPECT_EQ(screenAddress, 3u);
  EXPECT_EQ(addressU[1], 1u);
  EXPECT_EQ(addressU[2], 1u);
  const auto& last = recorder()->calls;
  std::vector<std::string> tail;
  for (size_t i = last.size() >= 2 ? last.size() - 2 : 0; i < last.size(); ++i) tail.push_back(last[i].name);
  EXPECT_EQ(tail, (std::vector<std::string>{"SetVertexShader", "SetPixelShader"}));
}

}  // namespace
