// Golden frames of the renderer on the headless GL back end (llvmpipe): object instances drawn with
// vs_2_0 shaders assembled at test time in place of the archive's blobs, each written against the
// constant layouts the renderer sends. A lit, textured rigid cube; a cube of the texlight kind with
// two texture stages; a skinned bar bent by its second bone; a textured quad through SetTransform
// (the nolight kind); the cube with its outline, rigid and skinned; linear fog from the shaders' fog
// output; and two translucent quads registered near first and drawn farthest first by the depth
// sort. Every frame is compared with a PNG under golden/ (TALVERIN_UPDATE_GOLDEN=1 rewrites them).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/DMathTable.h"
#include "model3d/L3DObjectInstance.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/d3d9/D3D9Adapter.h"
#include "render3d/device/tests/GoldenFrame.h"
#include "renderer/tests/RendererShaders.h"
#include "renderer/tests/RendererTestBase.h"

namespace {

using namespace platform;
namespace mw = modelwriter;

constexpr uint32_t kWidth = 160, kHeight = 120;
constexpr uint32_t kBackground = 0xFF303030u;
constexpr int kTolerance = 2;
const std::string kGoldenDir = TALVERIN_SOURCE_DIR "/renderer/tests/golden";

// ---- Matrices (row vectors, translation in row 3, as the renderer's) ----

LMat translation(float x, float y, float z) {
  LMat m = LMat::Identity();
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}
LMat rotationX(float a) {
  LMat m = LMat::Identity();
  m.m[1][1] = std::cos(a), m.m[1][2] = std::sin(a);
  m.m[2][1] = -std::sin(a), m.m[2][2] = std::cos(a);
  return m;
}
LMat rotationY(float a) {
  LMat m = LMat::Identity();
  m.m[0][0] = std::cos(a), m.m[0][2] = -std::sin(a);
  m.m[2][0] = std::sin(a), m.m[2][2] = std::cos(a);
  return m;
}
LMat rotationZ(float a) {
  LMat m = LMat::Identity();
  m.m[0][0] = std::cos(a), m.m[0][1] = std::sin(a);
  m.m[1][0] = -std::sin(a), m.m[1][1] = std::cos(a);
  return m;
}
LMat multiply(const LMat& a, const LMat& b) {
  LMat out;
  LMat::Multiply(out, a, b);
  return out;
}
// Left-handed perspective, depth 0..1, for the 4:3 frame.
LMat perspective(float fovY, float zNear, float zFar) {
  const float ys = 1.0f / std::tan(fovY / 2), xs = ys * float(kHeight) / float(kWidth);
  const float q = zFar / (zFar - zNear);
  LMat m = LMat::Identity();
  m.m[0][0] = xs;
  m.m[1][1] = ys;
  m.m[2][2] = q;
  m.m[2][3] = 1;
  m.m[3][2] = -zNear * q;
  m.m[3][3] = 0;
  return m;
}

// ---- Models ----

// One 56-byte renderer vertex.
struct Vertex {
  float position[3] = {};
  float weights[4] = {1, 0, 0, 0};
  uint8_t indices[4] = {};
  float normal[3] = {0, 0, -1};
  uint32_t color = 0xFFFFFFFF;
  float uv[2] = {};
};
std::string vertexBytes(const Vertex& v) {
  mw::Bytes b;
  b.floats(v.position, 3);
  b.floats(v.weights, 4);
  for (uint8_t i : v.indices) b.u8(i);
  b.floats(v.normal, 3);
  b.u32(v.color);
  b.floats(v.uv, 2);
  return b.out;
}

// One material of a one-part model: its vertices, triangle list and option.
struct MaterialSpec {
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;
  uint32_t blendCount = 0;
  float pivot[3] = {};
  mw::Shader option;
};

// Part "body" with bones root and child (matrices 1 and 2), one material and pack per spec; skinned
// packs name both bones, so index byte 1 reads the root and 2 the child.
mw::Model model(const std::vector<MaterialSpec>& specs) {
  mw::Part p = mw::twoBonePart();
  for (size_t i = 0; i < specs.size(); ++i) {
    const MaterialSpec& s = specs[i];
    mw::Material mat;
    mat.name = "m" + std::to_string(i);
    mat.vrefs = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}};
    mat.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mat.normals = {{0, 0, -1}};
    std::memcpy(mat.pivot, s.pivot, sizeof mat.pivot);
    p.materials.push_back(mat);

    mw::Pack pack;
    pack.material = uint32_t(i);
    for (const Vertex& v : s.vertices) pack.vertices.push_back(vertexBytes(v));
    pack.blendCount = s.blendCount;
    if (s.blendCount) pack.matrices = {1, 2};
    for (uint16_t index : s.indices)
      pack.indexBytes += char(index & 0xFF), pack.indexBytes += char(index >> 8);
    pack.primitiveType = 4;
    pack.primitiveCount = uint32_t(s.indices.size() / 3);
    p.packs.push_back(pack);

    mw::Shader option = s.option;
    option.materialName = mw::poolRef(p.pool, mat.name);
    p.shaders.push_back(option);
  }
  return mw::onePartModel(std::move(p));
}

// A unit cube (half size 1) with flat faces, texture coordinates 0..1 on each face, every face a
// shade of its own so the lighting and the faces' order can be told apart.
MaterialSpec cube() {
  MaterialSpec s;
  const float n[6][3] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  const uint32_t colors[6] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFE0C0, 0xFFC0E0FF, 0xFFE0FFC0, 0xFFFFC0E0};
  for (int f = 0; f < 6; ++f) {
    // Two axes spanning the face, chosen so that seen from outside its corners run counter-clockwise
    // (the renderer culls clockwise triangles).
    float u[3] = {}, v[3] = {};
    const int axis = f / 2;  // 0: z, 1: x, 2: y
    const float sign = (f % 2) ? 1.0f : -1.0f;
    if (axis == 0) u[0] = -sign, v[1] = 1;
    if (axis == 1) u[2] = sign, v[1] = 1;
    if (axis == 2) u[0] = 1, v[2] = -sign;
    const uint16_t base = uint16_t(s.vertices.size());
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
      Vertex vertex;
      for (int k = 0; k < 3; ++k) {
        vertex.position[k] = n[f][k] + c[0] * u[k] + c[1] * v[k];
        vertex.normal[k] = n[f][k];
      }
      vertex.color = colors[f];
      vertex.uv[0] = (c[0] + 1) / 2;
      vertex.uv[1] = (1 - c[1]) / 2;
      s.vertices.push_back(vertex);
    }
    for (uint16_t k : {0, 1, 2, 0, 2, 3}) s.indices.push_back(uint16_t(base + k));
  }
  s.option.colorA[0] = 0.9f, s.option.colorA[1] = 0.8f, s.option.colorA[2] = 0.6f, s.option.colorA[3] = 1;
  s.option.colorB[0] = 0.1f, s.option.colorB[1] = 0.1f, s.option.colorB[2] = 0.2f, s.option.colorB[3] = 0;
  return s;
}

// A quad of half size h in the plane z = `z` facing the camera, one unlit colour (colour B; A is 0).
MaterialSpec quad(float h, float x, float y, float z, const float colorB[4]) {
  MaterialSpec s;
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const auto& c : corners) {
    Vertex v;
    v.position[0] = x + h * c[0], v.position[1] = y + h * c[1], v.position[2] = z;
    s.vertices.push_back(v);
  }
  s.indices = {0, 1, 2, 0, 2, 3};
  s.pivot[0] = x, s.pivot[1] = y, s.pivot[2] = z;
  std::memcpy(s.option.colorB, colorB, sizeof s.option.colorB);
  for (float& a : s.option.colorA) a = 0;
  return s;
}

class Golden : public RendererTest {
 protected:
  void SetUp() override {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("LP_NUM_THREADS", "0", 1);
    RendererTest::SetUp();
    // The back buffer of a windowed device takes the window's size.
    destroyWindow(window);
    window = createWindow(0, u"RendererTest", u"golden", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr);
    d3d9SetBackendChoice("headless");
    d3d9SetLogLevel(D3D9LogLevel::kCounts);
    kosm::DInitSinTable();
    d3d9SetAdapters({d3d9QualifyingAdapter()});
    l3dInit(nullptr);
    device.New();
    device->Create(0, window, 32, kWidth, kHeight, 0, 7);
    ASSERT_NE(device->GetDevice(), nullptr);
    ASSERT_STREQ(d3d9BackendName(device->GetDevice()), "headless");
    std::string why;
    const std::string archive = rendererfixture::drawingRendererArchive(&why);
    ASSERT_FALSE(archive.empty()) << why;
    try {
      create(archive);
    } catch (const LExceptGame&) {
      FAIL() << "the renderer refused its shaders: " << fatal();
    }
    view = translation(0, 0, 6);  // the camera at z = -6 looks along +z
    projection = perspective(0.8f, 1.0f, 20.0f);
    renderer->SetViewProjection(view, projection);
    const float light[3] = {0.5f, -0.6f, 1.0f};
    renderer->SetLightDirection(light);
  }
  void TearDown() override {
    instances.clear();
    texture.Reset();
    RendererTest::TearDown();
  }

  L3DObjectInstance& instance(const std::vector<MaterialSpec>& specs) {
    kosm::DData stream;
    mw::openMemory(stream, model(specs).masked(), "model.dgo");
    kosm::rcptr<L3DObjectData> data;
    data.New();
    data->Load(stream);
    kosm::rcptr<L3DObjectInstance> made;
    renderer->CreateObjectInstance(made, data, L3D_OBJINST_PARAM{});
    instances.push_back(made);
    return *made;
  }
  static L3DPartInstance& part(L3DObjectInstance& i) { return *i.partInstances.GetFirst(); }

  // A 4 x 4 checker of two colours (X8R8G8B8 texels).
  kosm::rcptr<L3DTexture> checker(uint32_t a, uint32_t b) {
    kosm::rcptr<L3DTexture> t = device->CreateTexture("checker", 4, 4, false, false);
    EXPECT_EQ(device->GetColorFormat(), D3DFMT_X8R8G8B8);
    uint32_t pitch = 0;
    uint8_t* bits = t->Lock(0, 0, 4, 4, pitch);
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        const uint32_t c = ((x + y) & 1) ? b : a;
        for (int k = 0; k < 4; ++k) bits[y * pitch + 4 * x + k] = uint8_t(c >> (8 * k));
      }
    t->texture->UnlockRect(0);
    return t;
  }

  void begin() {
    Direct3DDevice9* d = device->GetDevice();
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBackground, 1.0f, 0), D3D_OK);
    d->BeginScene();
  }
  void end() { device->GetDevice()->EndScene(); }

  // 0xRRGGBB of the back buffer at (x, y).
  uint32_t pixel(uint32_t x, uint32_t y) {
    goldenframe::Image image;
    std::string why;
    EXPECT_TRUE(goldenframe::readRenderTarget(device->GetDevice(), &image, &why)) << why;
    const uint8_t* p = &image.pixels[(size_t(y) * image.width + x) * image.channels];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }

  static constexpr float kWhite[4] = {1, 1, 1, 1};
  LMat view, projection;
  kosm::rcptr<L3DTexture> texture;
  std::vector<kosm::rcptr<L3DObjectInstance>> instances;
};

// The shaders the scenes replace all pass the back end's translation at the renderer's creation.
TEST_F(Golden, RigidCubeLitAndTextured) {
  L3DObjectInstance& i = instance({cube()});
  part(i).matrices[0] = multiply(rotationY(0.6f), rotationX(-0.5f));
  texture = checker(0xFFFFFFFF, 0xFF8080C0);
  part(i).materials[0].currentTexture = texture;
  begin();
  renderer->DrawObjectInstance(i, kWhite, kWhite, 0);
  end();
  EXPECT_TRUE(goldenframe::matchesGolden(device->GetDevice(), kGoldenDir, "rigid_cube", kTolerance));
  EXPECT_EQ(pixel(2, 2), kBackground & 0xFFFFFF);
}

TEST_F(Golden, TexlightCubeModulatesTwoStages) {
  // The texlight kind: stage 0 the current texture times the shader's grey, stage 1 that times the
  // current material's first texture. Its coordinates run to 2 and the wrap mode reaches sampler 0
  // only, so each face shows the first texture's white half fading into blue, then blue clamped.
  MaterialSpec s = cube();
  s.option.type = 3;
  s.option.wrap = 1;
  L3DObjectInstance& i = instance({s});
  part(i).matrices[0] = multiply(rotationY(-0.7f), rotationX(-0.4f));
  texture = checker(0xFFFFFFFFu, 0xFFFFC040u);
  kosm::rcptr<L3DTexture> second = device->CreateTexture("stripes", 4, 4, false, false);
  uint32_t pitch = 0;
  uint8_t* bits = second->Lock(0, 0, 4, 4, pitch);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const uint32_t c = x < 2 ? 0xFFFFFFFFu : 0xFF4080FFu;
      for (int k = 0; k < 4; ++k) bits[y * pitch + 4 * x + k] = uint8_t(c >> (8 * k));
    }
  second->texture->UnlockRect(0);
  L3D_PARTINST_MAT& mat = part(i).materials[0];
  mat.currentTexture = texture;
  mat.currentMaterial->texture1 = second;
  begin();
  renderer->DrawObjectInstance(i, kWhite, kWhite, 0);
  end();
  EXPECT_TRUE(goldenframe::matchesGolden(device->GetDevice(), kGoldenDir, "texlight_cube", kTolerance));
  mat.currentMaterial->texture1.Reset();
}

TEST_F(Golden, SkinnedBarBentByItsChildBone) {
  // A bar from x = -2 to 2 in five columns; the weights move from the root (index 1) to the child
  // (index 2) along it; the child bends the right half up about x = 0.
  MaterialSpec s;
  for (int c = 0; c < 5; ++c)
    for (int r = 0; r < 2; ++r) {
      Vertex v;
      v.position[0] = -2.0f + c, v.position[1] = r ? 0.3f : -0.3f, v.position[2] = 0;
      const float child = c < 2 ? 0.0f : (c == 2 ? 0.5f : 1.0f);
      v.weights[0] = 1 - child, v.weights[1] = child, v.weights[2] = 0, v.weights[3] = 0;
      v.indices[0] = 1, v.indices[1] = 2;
      v.color = c % 2 ? 0xFFFF8040u : 0xFF40C0FFu;
      s.vertices.push_back(v);
    }
  for (uint16_t c = 0; c < 4; ++c)
    for (uint16_t k : {0, 3, 1, 0, 2, 3}) s.indices.push_back(uint16_t(2 * c + k));
  s.blendCount = 2;
  s.option.colorA[0] = s.option.colorA[1] = s.option.colorA[2] = 0.8f;
  s.option.colorB[0] = s.option.colorB[1] = s.option.colorB[2] = 0.2f;
  L3DObjectInstance& i = instance({s});
  L3DPartInstance& p = part(i);
  ASSERT_EQ(p.matrixCount, 3u);
  p.matrices[0] = LMat::Identity();
  p.matrices[1] = translation(0, -0.5f, 0);
  p.matrices[2] = multiply(rotationZ(0.7f), translation(0, -0.5f, 0));
  begin();
  renderer->DrawObjectInstance(i, kWhite, kWhite, 0);
  end();
  EXPECT_TRUE(goldenframe::matchesGolden(device->GetDevice(), kGoldenDir, "skinned_bar", kTolerance));
}

TEST_F(Golden, NolightQuadThroughSetTransform) {
  texture = checker(0xFFFF4040u, 0xFF40FF40u);
  std::string bytes;
  const float corners[6][2] = {{-1, -1}, {1, 1}, {1, -1}, {-1, -1}, {-1, 1}, {1, 1}};
  for (const auto& c : corners) {
    Vertex v;
    v.position[0] = 1.5f * c[0], v.position[1] = 1.5f * c[1];
    v.uv[0] = (c[0] + 1) / 2, v.uv[1] = (1 - c[1]) / 2;
    v.color = c[0] < 0 ? 0xFFFFFFFFu : 0xFF8080FFu;
    bytes += vertexBytes(v);
  }
  begin();
  device->ResetStates();
  device->SetStateRender(D3DRS_CULLMODE, 1u);
  renderer->SetTransform(rotationZ(0.3f), view, projection);
  device->SetStateTexture(0, texture->texture);
  device->SetFVF(L3DDevice::kDefaultFVF);
  device->FlushStates();
  device->DrawTriangleListUP(bytes.data(), 2);
  end();
  EXPECT_TRUE(goldenframe::matchesGolden(device->GetDevice(), kGoldenDir, "nolight_quad", kTolerance));
}

TEST_F(Golden, CubeWithItsOutline) {
  MaterialSpec s = cube();
  s.option.edgeWidth = 0.04f;
  const float edge[4] = {1.0f, 0.85f, 0.1f, 1};
  std::memcpy(s.option.edgeColor, edge, sizeof edge);
  L3DObjectInstance& i = instance({s});
  part(i).matrices[0] = multiply(rotationY(0.6f), rotationX(-0.5f));
  begin();
  renderer->DrawObjectInstance(i, kWhite, kWhite, 0);
  end();
  EXPECT_TRUE(goldenframe::matchesGolden(device->GetDevice(), kGoldenDir, "outline_cube", kTolerance));
}

TEST_F(Golden, SkinnedCubeWithItsOutline) {
  // The top face's corners lean on the child bone, which turns further about y: a twisted box whose
  // outline follows the skinned shape (the outline's palette starts three registers earlier).
  MaterialSpec s = cube();
  s.blendCount = 2;
  for (Vertex& v : s.vertices) {
    v.indices[0] = 1, v.indices[1] = 2;
    const float child = v.position[1] > 0 ? 0.7f : 0.0f;
    v.weights[0] = 1 - child, v.weights[1] = child;
  }
  s.option.edgeWidth = 0.03f;
  const float edge[4] = {0.2f, 1.0f, 0.4f, 1};
  std::memcpy(s.option.edgeColor, edge, sizeof edge);
  L3DObjectInstance& i = instance({s});
  L3DPartInstance& p = part(i);
  ASSERT_EQ(p.matrixCount, 3u);
  const LMat pose = multiply(rotationY(0.6f), rotationX(-0.5f));
  p.matrices[0] = LMat::Identity();
  p.matrices[1] = pose;
  p.matrices[2] = multiply(rotationY(0.5f), pose);
  begin();
  renderer->DrawObjectInstance(i, kWhite, kWhite, 0);
  end();
  EXPECT_TRUE(goldenframe::matchesGolden(device->GetDevice(), kGoldenDir, "outline_skinned", kTolerance));
}

TEST_F(Golden, FogFromTheVertexShadersDeepensWithDepth) {
  // Three cubes 6, 10 and 14 units away under linear fog from 5 to 16, and a translucent quad in
  // front of the far one: fog was on when it was registered, so the sorted draw keeps it fogged
  // although the fog is switched off before the list is drawn.
  renderer->fogEnable = 1;
  renderer->fogScale = -1.0f / 11.0f;
  renderer->fogOffset = 16.0f / 11.0f;
  renderer->SetFogColor(0.55f, 0.6f, 0.75f);
  const float xs[3] = {-2.4f, 0.0f, 3.2f};
  for (int k = 0; k < 3; ++k) {
    L3DObjectInstance& i = instance({cube()});
    part(i).matrices[0] =
        multiply(multiply(rotationY(0.6f), rotationX(-0.5f)), translation(xs[k], 0, 4.0f * k));
  }
  const float green[4] = {0.2f, 1.0f, 0.3f, 0.6f};
  MaterialSpec glass = quad(1.6f, 3.0f, 0.8f, 5.0f, green);
  glass.option.blend = 1;
  L3DObjectInstance& translucent = instance({glass});
  part(translucent).matrices[0] = LMat::Identity();
  begin();
  for (auto& i : instances) renderer->DrawObjectInstance(*i, kWhite, kWhite, 0);
  renderer->fogEnable = 0;
  renderer->DrawZSortList();
  end();
  EXPECT_TRUE(goldenframe::matchesGolden(device->GetDevice(), kGoldenDir, "fog_depth", kTolerance));
}

TEST_F(Golden, TranslucentPairDrawnFarthestFirst) {
  // The near red quad is registered first; sorted, the far blue one is drawn first, so in the
  // overlap red lies over blue over the background.
  const float red[4] = {1, 0, 0, 0.5f}, blue[4] = {0, 0, 1, 0.5f};
  MaterialSpec nearQuad = quad(1.2f, -0.5f, 0.3f, -1.0f, red);
  MaterialSpec farQuad = quad(1.5f, 0.6f, -0.3f, 1.5f, blue);
  nearQuad.option.blend = farQuad.option.blend = 1;
  L3DObjectInstance& i = instance({nearQuad, farQuad});
  part(i).matrices[0] = LMat::Identity();
  begin();
  renderer->DrawObjectInstance(i, kWhite, kWhite, 0);
  EXPECT_EQ(renderer->zsortCount, 2u);
  renderer->DrawZSortList();
  end();
  EXPECT_TRUE(goldenframe::matchesGolden(device->GetDevice(), kGoldenDir, "translucent_pair", kTolerance));
  // The centre lies in both quads: blue over grey first, then red over that.
  const auto over = [](uint32_t top, uint32_t below) {
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
      const float t = float((top >> (8 * k)) & 0xFF), b = float((below >> (8 * k)) & 0xFF);
      out |= uint32_t(std::lround(0.5f * t + 0.5f * b)) << (8 * k);
    }
    return out;
  };
  const uint32_t expected = over(0xFF0000, over(0x0000FF, kBackground & 0xFFFFFF));
  const uint32_t got = pixel(kWidth / 2, kHeight / 2);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(int((got >> (8 * k)) & 0xFF), int((expected >> (8 * k)) & 0xFF), 2) << std::hex << got;
}

}  // namespace
