// Drawing object instances at the recording device: the instance list, opaque rigid and skinned
// materials with their shaders, constants and draw calls, outlines, translucent materials sorted
// farthest first, CPU skinning against hand-computed numbers, and effects drawn through the renderer.
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/DsndManager.h"
#include "base/DMathTable.h"
#include "model3d/L3DEffectManager.h"
#include "model3d/L3DObjectInstance.h"
#include "model3d/tests/EffectWriter.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/d3d9/D3D9Adapter.h"
#include "renderer/tests/RendererTestBase.h"

namespace {

using namespace platform;
namespace mw = modelwriter;
namespace ew = effectwriter;

LMat translation(float x, float y, float z) {
  LMat m = LMat::Identity();
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

std::string indexBytes(std::initializer_list<uint16_t> indices) {
  std::string out;
  for (uint16_t i : indices) out += char(i & 0xFF), out += char(i >> 8);
  return out;
}

// One material of the test model: a triangle at `base` (z offset) drawn as one pack.
struct MaterialSpec {
  float z = 0;                 // the triangle's z and the material's pivot z
  uint32_t type = 0;           // shader kind of its option
  uint32_t blend = 0;          // blend type of its option
  float edgeWidth = 0;         // outline width of its option
  uint32_t blendCount = 0;     // skinned with this many weights per vertex
  uint32_t primitiveType = 4;  // D3DPT_TRIANGLELIST
  bool option = true;          // false: no model option, the renderer's default colours it
};

// One part "body" with two bones in a chain (matrices 0: part, 1: root, 2: child) and one material
// and pack per spec; skinned packs name both bones.
mw::Model model(const std::vector<MaterialSpec>& specs) {
  mw::Part p = mw::twoBonePart();
  for (size_t i = 0; i < specs.size(); ++i) {
    const MaterialSpec& s = specs[i];
    mw::Material mat;
    mat.name = "m" + std::to_string(i);
    mat.vrefs = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}};
    mat.positions = {{0, 0, s.z}, {1, 0, s.z}, {0, 1, s.z}};
    mat.normals = {{0, 0, 1}};
    mat.pivot[2] = s.z;
    p.materials.push_back(mat);

    mw::Pack pack;
    pack.material = uint32_t(i);
    const float positions[3][3] = {{0, 0, s.z}, {1, 0, s.z}, {0, 1, s.z}};
    const uint8_t skinIndices[4] = {1, 2, 0, 0};
    const float weights[4] = {0.25f, 0.75f, 0, 0};
    for (const auto& position : positions)
      pack.vertices.push_back(s.blendCount ? mw::vertexBytes(position, skinIndices, weights)
                                           : mw::vertexBytes(position));
    pack.blendCount = s.blendCount;
    if (s.blendCount) pack.matrices = {1, 2};
    pack.indexBytes = indexBytes({0, 1, 2});
    pack.primitiveType = s.primitiveType;
    pack.primitiveCount = 1;
    p.packs.push_back(pack);

    if (s.option) {
      mw::Shader shader;
      shader.materialName = mw::poolRef(p.pool, mat.name);
      shader.colorA[0] = 0.5f;
      shader.colorB[1] = 0.25f;
      shader.type = s.type;
      shader.blend = s.blend;
      shader.edgeWidth = s.edgeWidth;
      const float edge[4] = {0.1f, 0.2f, 0.3f, 0.4f};
      std::memcpy(shader.edgeColor, edge, sizeof edge);
      p.shaders.push_back(shader);
    }
  }
  return mw::onePartModel(std::move(p));
}

class Draw : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    kosm::DInitSinTable();
  }
  void TearDown() override {
    instances.clear();
    RendererTest::TearDown();
  }

  void make(const AdapterDesc& adapter = d3d9QualifyingAdapter()) {
    makeDevice(adapter);
    create();
    renderer->SetViewProjection(LMat::Identity(), LMat::Identity());
  }

  kosm::rcptr<L3DObjectData> load(const mw::Model& m) {
    kosm::DData stream;
    mw::openMemory(stream, m.masked(), "model.dgo");
    kosm::rcptr<L3DObjectData> data;
    data.New();
    data->Load(stream);
    return data;
  }

  L3DObjectInstance& instance(const std::vector<MaterialSpec>& specs) {
    kosm::rcptr<L3DObjectInstance> made;
    renderer->CreateObjectInstance(made, load(model(specs)), L3D_OBJINST_PARAM{});
    instances.push_back(made);
    return *made;
  }
  static L3DPartInstance& part(L3DObjectInstance& i) { return *i.partInstances.GetFirst(); }

  // Draws the instance with the colours below and returns the draws it recorded.
  std::vector<D3D9Draw> draw(L3DObjectInstance& i, uint32_t flags = 0) {
    recorder()->clear();
    renderer->DrawObjectInstance(i, kColorA, kColorB, flags);
    return recorder()->draws;
  }
  std::vector<D3D9Draw> drawSorted() {
    recorder()->clear();
    renderer->DrawZSortList();
    return recorder()->draws;
  }

  static constexpr float kColorA[4] = {0.9f, 0.8f, 0.7f, 0.6f};
  static constexpr float kColorB[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  std::vector<kosm::rcptr<L3DObjectInstance>> instances;
};

std::array<float, 4> reg(const D3D9Draw& d, uint32_t r) {
  return {d.vertexConstants[4 * r], d.vertexConstants[4 * r + 1], d.vertexConstants[4 * r + 2],
          d.vertexConstants[4 * r + 3]};
}
std::array<float, 4> row(const LMat& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2], m.m[r][3]}; }

uint32_t state(const D3D9Draw& d, uint32_t s) {
  for (const auto& [k, v] : d.renderStates)
    if (k == s) return v;
  return d3d9DefaultRenderState(s);
}

float drawnZ(const D3D9Draw& d) { return d.vertices.at(0).position[2]; }

// ---- Object-instance list ----

TEST_F(Draw, InstancesAreListedUntilReleasedAndTheRendererReleasesTheRest) {
  make();
  L3DObjectInstance& kept = instance({{}});
  instance({{}});
  EXPECT_EQ(renderer->objectInstances.GetCount(), 2u);
  EXPECT_EQ(kept.GetHost(), static_cast<L3DInstanceHost*>(renderer.Get()));
  // The list holds no reference: the last holder's release removes the entry.
  instances.pop_back();
  ASSERT_EQ(renderer->objectInstances.GetCount(), 1u);
  EXPECT_EQ(renderer->objectInstances.GetFirst().Get(), &kept);
  L3DObjectInstance stranger;
  renderer->_RemoveObjectInstance(&stranger);
  EXPECT_EQ(renderer->objectInstances.GetCount(), 1u);
  // The renderer's release empties every instance still held elsewhere, device buffers included,
  // and the instance no longer calls back.
  renderer->Release();
  EXPECT_EQ(renderer->objectInstances.GetCount(), 0u);
  EXPECT_EQ(kept.GetHost(), nullptr);
  EXPECT_EQ(kept.partInstances.GetCount(), 0u);
}

// ---- Opaque materials ----

TEST_F(Draw, RigidMaterialDrawsFromItsDeviceBuffersWithTheWorldViewProjection) {
  make();
  L3DObjectInstance& i = instance({{.option = false}});
  const LMat world = translation(1, 2, 3);
  part(i).matrices[0] = world;
  const LMat view = translation(0, 0, 5);
  LMat projection = LMat::Identity();
  projection.m[0][0] = 2;
  renderer->SetViewProjection(view, projection);

  const auto draws = draw(i);
  ASSERT_EQ(draws.size(), 1u);
  const D3D9Draw& d = draws[0];
  EXPECT_STREQ(d.call, "DrawIndexedPrimitive");
  EXPECT_EQ(d.vertexShaderName, "normal_b0");
  EXPECT_FALSE(d.softwareVertexProcessing);
  EXPECT_EQ(d.primitiveCount, 1u);
  EXPECT_EQ(d.stride, 56u);
  // No model option: the renderer's default carries the caller's colours (blend 0 zeroes alpha).
  EXPECT_EQ(reg(d, 1), (std::array<float, 4>{0.9f, 0.8f, 0.7f, 0.0f}));
  EXPECT_EQ(reg(d, 2), (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.0f}));
  LMat wvp, wvpT, vp;
  LMat::Multiply(vp, view, projection);
  LMat::Multiply(wvp, world, vp);
  LMat::Transpose(wvpT, wvp);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(reg(d, 4 + r), row(wvpT, r)) << r;
  EXPECT_EQ(d.vertices.size(), 3u);
  EXPECT_EQ(d.vertices[1].position[0], 1.0f);
}

TEST_F(Draw, MemoryDrawsForFlaggedMaterialsAndSoftwareProcessing) {
  struct Case {
    const char* name;
    bool hardware;
    bool fromMemory;
    const char* call;
  } cases[] = {
      {"hardware", true, false, "DrawIndexedPrimitive"},
      {"flagged", true, true, "DrawIndexedPrimitiveUP"},
      {"software", false, false, "DrawIndexedPrimitiveUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdapterDesc adapter = d3d9QualifyingAdapter();
    if (!c.hardware) adapter.caps.VertexShaderVersion = 0xFFFE0101u;  // vs 1.1 runs in software
    makeDevice(adapter);
    create(rendererfixture::rendererArchive({}, {}, c.hardware ? 0xFFFE0200u : 0xFFFE0101u));
    L3DObjectInstance& i = instance({{}});
    L3D_PARTINST_MAT& mat = part(i).materials[0];
    if (c.fromMemory) mat.flags |= L3D_PARTINST_MAT::kDrawnFromMemory;
    mat.vertices[2].position[1] = 7;  // only a memory draw sends the working vertices
    const auto draws = draw(i);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_STREQ(draws[0].call, c.call);
    EXPECT_EQ(draws[0].softwareVertexProcessing, !c.hardware);
    EXPECT_EQ(draws[0].vertices.at(2).position[1],
              std::string(c.call) == "DrawIndexedPrimitive" ? 1.0f : 7.0f);
    instances.clear();
    renderer.Reset();
    device->Release();
    device.Reset();
    l3dTerm();
  }
}

TEST_F(Draw, SkinnedMaterialSendsThePaletteItsBatchNames) {
  make();
  L3DObjectInstance& i = instance({{.blendCount = 2}});
  L3DPartInstance& p = part(i);
  ASSERT_EQ(p.matrixCount, 3u);
  for (uint32_t k = 0; k < 3; ++k) p.matrices[k] = translation(float(k), 10.0f * k, 100.0f * k);
  const auto draws = draw(i);
  ASSERT_EQ(draws.size(), 1u);
  const D3D9Draw& d = draws[0];
  EXPECT_EQ(d.vertexShaderName, "normal_b2");
  // Option colours, alpha zeroed for blend 0.
  EXPECT_EQ(reg(d, 2), (std::array<float, 4>{0.5f, 1, 1, 0}));
  EXPECT_EQ(reg(d, 3), (std::array<float, 4>{0, 0.25f, 0, 0}));
  // The palette from c8: entry 0 (the part), then matrices 1 and 2, three transposed rows each.
  for (uint32_t k = 0; k < 3; ++k) {
    LMat t;
    LMat::Transpose(t, p.matrices[k]);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(reg(d, 8 + 3 * k + r), row(t, r)) << k << "," << r;
  }
}

TEST_F(Draw, StagesGetTheCurrentTexturesAndTheOwnRecordsFirstTexture) {
  make();
  kosm::rcptr<L3DTexture> t[4];
  for (int k = 0; k < 4; ++k)
    t[k] = device->CreateTexture(("t" + std::to_string(k)).c_str(), 4, 4, false, false);
  auto id = [&](int k) { return t[k]->texture->Id(); };
  // An animation's material record is current: highlight reads texture 1 of the material's own
  // record, texhighlight textures 1 and 2 of the current one; stage 0 the current texture.
  struct Case {
    uint32_t type;
    uint32_t stage1, stage2;
  } cases[] = {{1, 1, 0}, {4, 2, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    L3DObjectInstance& i = instance({{.type = c.type}});
    L3D_PARTINST_MAT& mat = part(i).materials[0];
    L3D_ANIMINST_MAT current;
    current.option = mat.ownMaterial.option;
    current.texture1 = t[2];
    current.texture2 = t[3];
    mat.ownMaterial.texture1 = t[1];
    mat.currentMaterial = &current;
    mat.currentTexture = t[0];
    const auto draws = draw(i);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].textures[0], id(0));
    EXPECT_EQ(draws[0].textures[1], id(c.stage1));
    EXPECT_EQ(draws[0].textures[2], c.stage2 ? id(c.stage2) : 0u);
    mat.currentMaterial = &mat.ownMaterial;
  }
}

TEST_F(Draw, HiddenPartsDrawNothing) {
  make();
  L3DObjectInstance& i = instance({{}, {.blend = 1}});
  part(i).rootNode.keyFlags |= 1;
  EXPECT_TRUE(draw(i).empty());
  EXPECT_EQ(renderer->zsortCount, 0u);
}

// ---- Outlines ----

TEST_F(Draw, OutlineFollowsTheBodyAndTranslucentBodiesWaitForTheSort) {
  make();
  LMat projection = LMat::Identity();
  projection.m[0][0] = 0.5f;  // view-space corner (2, 1): the second aspect factor is 2
  renderer->SetViewProjection(LMat::Identity(), projection);
  L3DObjectInstance& i = instance({{.edgeWidth = 0.5f}, {.z = 3, .blend = 1, .edgeWidth = 0.25f}});
  const auto draws = draw(i);
  // Opaque body, then both outlines; the translucent body is registered.
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].vertexShaderName, "normal_b0");
  EXPECT_EQ(state(draws[0], D3DRS_CULLMODE), 2u);
  for (int k = 1; k < 3; ++k) {
    SCOPED_TRACE(k);
    const D3D9Draw& d = draws[k];
    const float width = k == 1 ? 0.5f : 0.25f;
    EXPECT_EQ(d.vertexShaderName, "edge_b0");
    EXPECT_EQ(state(d, D3DRS_CULLMODE), 3u);  // CCW: the back faces show
    EXPECT_EQ(reg(d, 0)[0], width);
    EXPECT_EQ(reg(d, 0)[1], width * 2.0f);
    EXPECT_EQ(reg(d, 1), (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(drawnZ(d), k == 1 ? 0.0f : 3.0f);
  }
  EXPECT_EQ(renderer->zsortCount, 1u);
  const auto sorted = drawSorted();
  ASSERT_EQ(sorted.size(), 1u);
  EXPECT_EQ(sorted[0].vertexShaderName, "normal_b0");
  EXPECT_EQ(drawnZ(sorted[0]), 3.0f);
  EXPECT_EQ(state(sorted[0], D3DRS_ALPHABLENDENABLE), 1u);
}

// ---- Translucent materials ----

TEST_F(Draw, TranslucentMaterialsDrawFarthestFirstAfterTheOpaqueOnes) {
  make();
  // The camera looks down -z from the origin; materials at z = -2 (near), -10 (far), -5 (middle).
  L3DObjectInstance& i =
      instance({{.z = -2, .blend = 1}, {.z = 0}, {.z = -10, .blend = 2}, {.z = -5, .blend = 9}});
  const auto opaque = draw(i);
  ASSERT_EQ(opaque.size(), 1u);
  EXPECT_EQ(drawnZ(opaque[0]), 0.0f);
  EXPECT_EQ(renderer->zsortCount, 3u);
  const auto sorted = drawSorted();
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(drawnZ(sorted[0]), -10.0f);
  EXPECT_EQ(drawnZ(sorted[1]), -5.0f);
  EXPECT_EQ(drawnZ(sorted[2]), -2.0f);
  for (const D3D9Draw& d : sorted) {
    EXPECT_STREQ(d.call, "DrawIndexedPrimitiveUP");
    EXPECT_EQ(d.primitiveCount, 1u);
  }
  // Blend 2 adds (one), blend 9 adds colours: the passes of each record's own option.
  EXPECT_EQ(state(sorted[0], D3DRS_DESTBLEND), 2u);
  EXPECT_EQ(state(sorted[1], D3DRS_SRCBLEND), 2u);
  EXPECT_EQ(state(sorted[2], D3DRS_DESTBLEND), 6u);
  EXPECT_EQ(renderer->zsortCount, 0u);
}

TEST_F(Draw, SkinnedTranslucentMaterialIsKeyedInViewSpace) {
  make();
  // Moving the view moves the key position: two instances swap order when the camera turns round.
  L3DObjectInstance& a = instance({{.z = -2, .blend = 1, .blendCount = 2}});
  L3DObjectInstance& b = instance({{.z = -4, .blend = 1}});
  for (float viewZ : {0.0f, 6.0f}) {
    SCOPED_TRACE(viewZ);
    renderer->SetViewProjection(translation(0, 0, viewZ), LMat::Identity());
    draw(a);
    draw(b);
    const auto sorted = drawSorted();
    ASSERT_EQ(sorted.size(), 2u);
    // viewZ 0: b (z -4) is farther; viewZ 6: a at 4, b at 2, so a is farther.
    EXPECT_EQ(sorted[0].vertexShaderName, viewZ == 0 ? "normal_b0" : "normal_b2");
  }
}

TEST_F(Draw, InPlaceFlagDrawsTranslucentMaterialsInListOrder) {
  make();
  L3DObjectInstance& i = instance({{.z = -2, .blend = 1}, {.z = -10, .blend = 1}, {.z = -1}});
  const auto draws = draw(i, L3DRenderer::kDrawInPlace);
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(drawnZ(draws[0]), -2.0f);
  EXPECT_EQ(drawnZ(draws[1]), -10.0f);
  EXPECT_EQ(drawnZ(draws[2]), -1.0f);
  EXPECT_EQ(renderer->zsortCount, 0u);
}

TEST_F(Draw, TranslucentRecordsGrowByBlocksAndAreReusedNextFrame) {
  make();
  L3DObjectInstance& i = instance({{.z = -2, .blend = 1}});
  for (int frame = 0; frame < 2; ++frame) {
    for (int n = 0; n < 129; ++n) renderer->DrawObjectInstance(i, kColorA, kColorB, 0);
    EXPECT_EQ(renderer->alphaShaderCount, 256u);
    EXPECT_EQ(renderer->alphaShaderUsed, 129u);
    renderer->DrawZSortList();
    EXPECT_EQ(renderer->alphaShaderUsed, 0u);
  }
}

TEST_F(Draw, UnsupportedTranslucentBatchesAreFatal) {
  make();
  L3DObjectInstance& strip = instance({{.blend = 1, .primitiveType = 5}});
  EXPECT_THROW(draw(strip), LExceptGame);
  EXPECT_EQ(fatal(), l3dCodePage(u8"[L3DRenderer::_DrawAnimMotionInstance] alphaはこの形式に対応していない"));
  // A primitive count past the stored indices would read beyond them.
  L3DObjectInstance& overlong = instance({{}});
  const_cast<L3D_PARTDATA_PACK&>(*part(overlong).materials[0].batch).primitiveCount = 2;
  part(overlong).materials[0].flags |= L3D_PARTINST_MAT::kDrawnFromMemory;
  EXPECT_THROW(draw(overlong), LExceptGame);
  EXPECT_EQ(fatal(), l3dCodePage(u8"[L3DRenderer::_DrawAnimMotionInstance] インデックス数が足りない(6/3)"));
}

// ---- Skinning ----

TEST_F(Draw, ProcessVertexPosesWeighsTransformedPositionsAsStored) {
  make();
  // Matrix 0 moves x by 1, matrix 1 scales by 2, matrix 2 moves z by 4; T doubles w, so every
  // result is halved. Index byte i selects palette entry 2i: the part, then matrices 1 and 2.
  const LMat matrices[3] = {translation(1, 0, 0),
                            [] {
                              LMat m = LMat::Identity();
                              m.m[0][0] = m.m[1][1] = m.m[2][2] = 2;
                              return m;
                            }(),
                            translation(0, 0, 4)};
  LMat t = LMat::Identity();
  t.m[3][3] = 2;
  const uint32_t list[2] = {1, 2};
  struct Case {
    uint32_t blendCount;
    uint8_t indices[4];
    float weights[4];
    float expected[3];
  } cases[] = {
      {0, {2, 2, 2, 2}, {1, 1, 1, 1}, {1, 1, 1.5f}},  // entry 0 whatever the vertex says
      {1, {2, 0, 0, 0}, {1, 0, 0, 0}, {0.5f, 1, 3.5f}},
      {1, {2, 0, 0, 0}, {0.5f, 0, 0, 0}, {0.5f, 1, 3.5f}},  // one bone: the stored weight is not applied
      {2, {1, 2, 0, 0}, {0.25f, 0.75f, 0, 0}, {0.625f, 1.25f, 3.375f}},
      {3, {0, 1, 2, 0}, {0.5f, 0.25f, 0.5f, 0}, {1, 1.5f, 3.25f}},  // weights not renormalised
      {4, {2, 2, 1, 0}, {0.25f, 0.25f, 0.25f, 0.25f}, {0.75f, 1.25f, 2.875f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blendCount);
    L3D_RENDERER_VERTEX v[2] = {};
    for (auto& vertex : v) {
      vertex.position[0] = 1, vertex.position[1] = 2, vertex.position[2] = 3;
      std::memcpy(vertex.indices, c.indices, 4);
      std::memcpy(vertex.weights, c.weights, sizeof c.weights);
    }
    renderer->ProcessVertexPoses(v, 2, c.blendCount, list, 2, matrices, 3, t);
    for (int k = 0; k < 2; ++k)
      for (int axis = 0; axis < 3; ++axis)
        EXPECT_EQ(renderer->skinnedPositions[k].position[axis], c.expected[axis]) << k << "," << axis;
    // An affine T (w stays 1) gives the same sums without the halving.
    renderer->ProcessVertexPoses(v, 2, c.blendCount, list, 2, matrices, 3, LMat::Identity());
    for (int axis = 0; axis < 3; ++axis)
      EXPECT_EQ(renderer->skinnedPositions[1].position[axis], 2 * c.expected[axis]) << axis;
  }
  EXPECT_EQ(renderer->skinnedPositions.capacity % 256, 0u);

  L3D_RENDERER_VERTEX v{};
  EXPECT_THROW(renderer->ProcessVertexPoses(&v, 1, 0, list, 2, matrices, 0, t), LExceptGame);
  EXPECT_EQ(fatal(), l3dCodePage(u8"[L3DRenderer::ProcessVertexPoses] matcountが0"));
  EXPECT_THROW(renderer->ProcessVertexPoses(&v, 1, 5, list, 2, matrices, 3, t), LExceptGame);
  EXPECT_EQ(fatal(), l3dCodePage(u8"[L3DRenderer::ProcessVertexPoses] サポートしていないボーン数(5)"));
  // Indices past the matrices or the list would read outside them.
  const uint32_t bad[1] = {3};
  EXPECT_THROW(renderer->ProcessVertexPoses(&v, 1, 0, bad, 1, matrices, 3, t), LExceptGame);
  fatal();
  v.indices[0] = 3;
  EXPECT_THROW(renderer->ProcessVertexPoses(&v, 1, 1, list, 2, matrices, 3, t), LExceptGame);
  fatal();
}

// ---- Effects through the renderer ----

class DrawEffects : public Draw {
 protected:
  void SetUp() override {
    Draw::SetUp();
    lfmInit();
    lfmDefaultPack = lfmRegistPack("");
    files.New();
    lfmRegistOverride(kosm::rcptr<LFmOverride>(files));
  }
  void TearDown() override {
    instances.clear();
    renderer.Reset();
    lfmRegistOverride(nullptr);
    lfmTerm();
    Draw::TearDown();
  }
  kosm::rcptr<ew::MemoryFiles> files;
};

TEST_F(DrawEffects, PlayedEffectsStepDrawThroughTheDepthSortAndStop) {
  make();
  // One texture, a 4 x 4 DXT1 container.
  std::string spec = "DTCC";
  rendererfixture::put32(spec, 4);
  files->files["effect/effdef0.dgt"] =
      rendererfixture::archive({{"spec", spec}, {"compress", std::string(8, '\x11')}});
  ew::Definition definition = ew::simpleDefinition();
  definition.textureOptions = {0};
  files->files["effect/effdef.dat"] = definition.masked();
  files->files["effect/data.dat"] = ew::simpleData().masked();
  L3DEffectManager& effects = *renderer->effectManager;
  effects.SetProp(lfmDefaultPack, "effect/effdef");
  ASSERT_EQ(effects.textureCount, 1u);
  ASSERT_NE(effects.textures[0].slots[0].texture, nullptr);
  L3D_EFFECT_DATA* data = effects.LoadData(5, lfmDefaultPack, "effect/data");

  // Through the instance host, as a model event plays one: the owner is followed.
  L3D_TRANSFORM owner;
  owner.position[2] = -3;
  const float offset[3] = {0, 0, 0}, rotation[4] = {0, 0, 0, 1}, scale[3] = {1, 1, 1};
  renderer->PlayEffect(data, 0, 0, -1, offset, rotation, scale, this, &owner, nullptr, nullptr);
  ASSERT_NE(effects.GetFirstInstance(), nullptr);
  effects.Task();
  effects.Draw(true);
  ASSERT_EQ(renderer->zsortCount, 1u);
  const auto sorted = drawSorted();
  ASSERT_EQ(sorted.size(), 1u);
  EXPECT_STREQ(sorted[0].call, "DrawIndexedPrimitiveUP");
  EXPECT_EQ(sorted[0].primitiveCount, 2u);  // the quad
  EXPECT_NE(sorted[0].textures[0], 0u);
  EXPECT_EQ(sorted[0].vertices.at(0).position[2], -3.0f);  // view space: identity camera

  renderer->StopAll();
  EXPECT_EQ(effects.GetFirstInstance(), nullptr);
}

TEST_F(DrawEffects, EffectsAndInstancesDrawFromTheRenderersGenerator) {
  make();
  const L3D_RANDOM seeded = renderer->random;
  L3D_RANDOM reference = seeded;
  const float expected = l3dRandFloat(reference);
  EXPECT_EQ(l3dRandFloat(renderer->effectManager->host->GetRandom()), expected);
  EXPECT_EQ(renderer->random.w, reference.w);
  L3DObjectInstance& i = instance({{}});
  EXPECT_EQ(&i.GetHost()->GetRandom(), &renderer->random);
  EXPECT_EQ(renderer->_NextRandom(), l3dRandNext(reference));
}

TEST_F(DrawEffects, SoundGroupsOfInstancesAreCountedByTheRenderersManager) {
  makeDevice();
  // A sound manager without a device: groups load and count, nothing sounds.
  kosm::DsndManager sound;
  std::filesystem::create_directories(folder());
  const std::string path = (folder() / "renderer.csa").string();
  std::ofstream(path, std::ios::binary) << rendererfixture::rendererArchive();
  kosm::DData archive;
  ASSERT_TRUE(archive.Open(path.c_str(), kosm::DData::kRead));
  renderer.New();
  renderer->Create(device, kosm::rcptr<kosm::DsndManager>::Borrow(&sound), archive);
  archive.Close();
  ASSERT_TRUE(renderer->HasSeManager());
  renderer->seManager->_ReserveTypeSetting();
  files->files["se/list.prp"] = "@prop count = 1\n";
  LSeManager::_GROUPINFO* group = renderer->seManager->LoadGroup(lfmDefaultPack, "se/list", "se", 0);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->refs, 1u);

  L3DObjectInstance& i = instance({{}});
  L3DSeGroup* groups[2] = {group, nullptr};
  i.SetSeGroups(2, groups);
  EXPECT_EQ(group->refs, 2u);
  renderer->SeAddGroupRef(group);
  EXPECT_EQ(group->refs, 3u);
  renderer->SeUnloadGroups(groups, 2);
  EXPECT_EQ(group->refs, 2u);
  // The instance hands its reference back when it goes.
  instances.clear();
  EXPECT_EQ(group->refs, 1u);
  EXPECT_EQ(renderer->StopAll(), 0u);
  renderer.Reset();  // the sound-effect manager goes with it, before the sound manager
}

}  // namespace
