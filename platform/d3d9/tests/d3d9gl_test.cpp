// The Direct3D 9 stand-in's OpenGL back end on headless EGL (llvmpipe): pixels read back through
// GetRenderTargetData, exact where the rasteriser is exact (texel centres, unblended colours).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d3d9/D3D9Device.h"
#include "platform/DebugOutput.h"
#include "platform/d3d9/tests/d3d9glfixtures.h"

// SDL's video sets up D-Bus, whose library keeps global memory until dbus_shutdown, which SDL never
// calls (another user of D-Bus in the process may still need it).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using namespace platform;
using namespace d3d9glfixtures;

constexpr uint32_t kFvfScreen = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | (1 << D3DFVF_TEXCOUNT_SHIFT);  // 28 bytes
constexpr uint32_t kFvfWorld = D3DFVF_XYZ | D3DFVF_DIFFUSE | (1 << D3DFVF_TEXCOUNT_SHIFT);      // 24 bytes
constexpr uint32_t kWidth = 64, kHeight = 48;
constexpr uint32_t kTextureFactor = 60;  // D3DRS_TEXTUREFACTOR

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void putFloat(std::vector<uint8_t>& b, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  put32(b, bits);
}

struct Vertex {
  float x, y, z;
  uint32_t diffuse;
  float u = 0, v = 0;
};

// A rectangle of screen-space vertices, clockwise on screen (Direct3D's default culling keeps it).
struct Quad {
  float left, top, right, bottom;
  uint32_t diffuse = 0xFFFFFFFF;
  float z = 0.0f;
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

uint32_t channel(uint32_t argb, int shift) { return (argb >> shift) & 0xFF; }

class D3D9Gl : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reference pixels come from llvmpipe, also on machines with a GPU.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("LP_NUM_THREADS", "0", 1);  // llvmpipe on the calling thread: the same pixels, fewer threads
    d3d9ResetForTests();
    d3d9SetBackendChoice("headless");
    previousSink = setDebugOutputSink([this](std::string_view text) { output += std::string(text) + "\n"; });
  }
  void TearDown() override {
    if (device) device->Release();
    setDebugOutputSink(previousSink);
    d3d9ResetForTests();
  }

  HRESULT create(uint32_t multiSample = 0) {
    D3DPRESENT_PARAMETERS p;
    p.BackBufferWidth = kWidth;
    p.BackBufferHeight = kHeight;
    p.BackBufferFormat = D3DFMT_A8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = true;
    p.EnableAutoDepthStencil = true;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    p.MultiSampleType = multiSample;
    p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    Direct3D9* d3d = direct3DCreate9(D3D_SDK_VERSION);
    const HRESULT r =
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device);
    d3d->Release();
    return r;
  }

  // Creates the device or skips the test when EGL cannot start on this machine.
  void start(uint32_t multiSample = 0) {
    const HRESULT r = create(multiSample);
    if (r == D3DERR_NOTAVAILABLE) GTEST_SKIP() << "EGL cannot start here: " << output;
    ASSERT_EQ(r, D3D_OK) << output;
    ASSERT_STREQ(d3d9BackendName(device), "headless");
    device->SetRenderState(D3DRS_CULLMODE, 1);
    device->SetRenderState(D3DRS_ZENABLE, 0);
  }

  void drawQuad(const Quad& q) {
    std::vector<uint8_t> b;
    const float xs[4] = {q.left, q.right, q.left, q.right}, ys[4] = {q.top, q.top, q.bottom, q.bottom};
    const float us[4] = {q.u0, q.u1, q.u0, q.u1}, vs[4] = {q.v0, q.v0, q.v1, q.v1};
    for (int i = 0; i < 4; ++i) {
      putFloat(b, xs[i]);
      putFloat(b, ys[i]);
      putFloat(b, q.z);
      putFloat(b, 1.0f);
      put32(b, q.diffuse);
      putFloat(b, us[i]);
      putFloat(b, vs[i]);
    }
    ASSERT_EQ(device->SetFVF(kFvfScreen), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, b.data(), 28), D3D_OK);
  }

  void drawTriangle(const Vertex (&v)[3]) {
    std::vector<uint8_t> b;
    for (const Vertex& x : v) {
      putFloat(b, x.x);
      putFloat(b, x.y);
      putFloat(b, x.z);
      putFloat(b, 1.0f);
      put32(b, x.diffuse);
      putFloat(b, x.u);
      putFloat(b, x.v);
    }
    ASSERT_EQ(device->SetFVF(kFvfScreen), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, b.data(), 28), D3D_OK);
  }

  // The current render target as A8R8G8B8 words, top row first.
  std::vector<uint32_t> pixels() {
    Direct3DSurface9* target = nullptr;
    EXPECT_EQ(device->GetRenderTarget(0, &target), D3D_OK);
    D3DSURFACE_DESC desc;
    target->GetDesc(&desc);
    Direct3DSurface9* copy = nullptr;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                  &copy, nullptr),
              D3D_OK);
    EXPECT_EQ(device->GetRenderTargetData(target, copy), D3D_OK);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(copy->LockRect(&locked, nullptr, 0), D3D_OK);
    std::vector<uint32_t> out(size_t(desc.Width) * desc.Height);
    for (uint32_t y = 0; y < desc.Height; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch;
      for (uint32_t x = 0; x < desc.Width; ++x)
        out[size_t(y) * desc.Width + x] = uint32_t(row[4 * x]) | uint32_t(row[4 * x + 1]) << 8 |
                                          uint32_t(row[4 * x + 2]) << 16 | uint32_t(row[4 * x + 3]) << 24;
    }
    copy->UnlockRect();
    copy->Release();
    target->Release();
    return out;
  }

  // A managed one-level texture with the given rows of texel bytes.
  Direct3DTexture9* texture(uint32_t format, uint32_t w, uint32_t h, const std::vector<uint8_t>& bytes,
                            uint32_t rowBytes) {
    Direct3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    if (!t) return nullptr;
    D3DLOCKED_RECT locked;
    EXPECT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
    const uint32_t rows = uint32_t(bytes.size() / rowBytes);
    for (uint32_t y = 0; y < rows; ++y)
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                  bytes.data() + size_t(y) * rowBytes, rowBytes);
    t->UnlockRect(0);
    return t;
  }

  // A texture whose every texel is different: A = 0xFF, R = 16x, G = 16y, B = 8(x + y).
  Direct3DTexture9* gradient(uint32_t size) {
    std::vector<uint8_t> b;
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) put32(b, texel(x, y));
    return texture(D3DFMT_A8R8G8B8, size, size, b, size * 4);
  }
  static uint32_t texel(uint32_t x, uint32_t y) {
    return 0xFF000000u | (x * 16 & 0xFF) << 16 | (y * 16 & 0xFF) << 8 | ((x + y) * 8 & 0xFF);
  }

  Direct3DVertexShader9* vertexShader(const std::vector<uint32_t>& tokens) {
    Direct3DVertexShader9* s = nullptr;
    EXPECT_EQ(device->CreateVertexShader(tokens.data(), uint32_t(tokens.size() * 4), &s), D3D_OK) << output;
    return s;
  }
  Direct3DPixelShader9* pixelShader(const std::vector<uint32_t>& tokens) {
    Direct3DPixelShader9* s = nullptr;
    EXPECT_EQ(device->CreatePixelShader(tokens.data(), uint32_t(tokens.size() * 4), &s), D3D_OK) << output;
    return s;
  }
  void setVertexConstants(uint32_t first, const std::vector<float>& values) {
    ASSERT_EQ(device->SetVertexShaderConstantF(first, values.data(), uint32_t(values.size() / 4)), D3D_OK);
  }

  // A quad over the whole clip space for vertex shaders (XYZ, DIFFUSE, two coordinate sets): x, y
  // from -1, 1 at the top left to 1, -1, z 0.5; both sets run from t0 to t1 left to right and top to
  // bottom.
  void drawClipQuad(uint32_t diffuse, float t0 = 0.0f, float t1 = 1.0f) {
    constexpr uint32_t fvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | (2 << D3DFVF_TEXCOUNT_SHIFT);  // 32 bytes
    std::vector<uint8_t> b;
    const float xs[4] = {-1, 1, -1, 1}, ys[4] = {1, 1, -1, -1};
    const float us[4] = {t0, t1, t0, t1}, vs[4] = {t0, t0, t1, t1};
    for (int i = 0; i < 4; ++i) {
      putFloat(b, xs[i]);
      putFloat(b, ys[i]);
      putFloat(b, 0.5f);
      put32(b, diffuse);
      for (int set = 0; set < 2; ++set) {
        putFloat(b, us[i]);
        putFloat(b, vs[i]);
      }
    }
    ASSERT_EQ(device->SetFVF(fvf), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, b.data(), 32), D3D_OK);
  }

  Direct3DDevice9* device = nullptr;
  std::string output;
  DebugOutputSink previousSink;
};

// Unset, the variable means a window with a display and headless without; a default that cannot
// start steps down and says so, a back end chosen by name that cannot start fails the device.
TEST_F(D3D9Gl, BackEndChoiceStepsDownOnlyByDefault) {
  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "TALVERIN_VIDEO"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v ? v : "", v != nullptr});
  }
  setenv("DISPLAY", ":4711", 1);  // a display nobody serves
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("TALVERIN_VIDEO");
  d3d9SetBackendChoice("");
  const HRESULT stepped = create();
  const std::string steppedOutput = output;
  std::string name = device ? d3d9BackendName(device) : "";
  if (device) device->Release();
  device = nullptr;
  d3d9SetBackendChoice("window");
  output.clear();
  const HRESULT explicitWindow = create();
  const std::string explicitOutput = output;
  d3d9SetBackendChoice("");
  setenv("TALVERIN_VIDEO", "none", 1);
  const HRESULT none = create();
  const std::string noneName = device ? d3d9BackendName(device) : "";
  for (const Saved& s : saved) {
    if (s.set)
      setenv(s.name, s.value.c_str(), 1);
    else
      unsetenv(s.name);
  }
  if (name == "none" && steppedOutput.find("\"headless\" cannot start") != std::string::npos)
    GTEST_SKIP() << "EGL cannot start here: " << steppedOutput;
  EXPECT_EQ(stepped, D3D_OK);
  EXPECT_EQ(name, "headless");
  EXPECT_NE(steppedOutput.find("pixel back end \"window\" cannot start"), std::string::npos) << steppedOutput;
  EXPECT_NE(steppedOutput.find("using \"headless\""), std::string::npos) << steppedOutput;
  EXPECT_EQ(explicitWindow, D3DERR_NOTAVAILABLE);
  EXPECT_NE(explicitOutput.find("pixel back end \"window\" cannot start"), std::string::npos)
      << explicitOutput;
  EXPECT_EQ(none, D3D_OK);
  EXPECT_EQ(noneName, "none");
}

TEST_F(D3D9Gl, ClearRectsLandTopRowFirst) {
  start();
  if (IsSkipped()) return;
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF800000, 1.0f, 0), D3D_OK);
  const RECT rects[2] = {{0, 0, int32_t(kWidth), 1}, {10, 20, 14, 23}};
  ASSERT_EQ(device->Clear(2, rects, D3DCLEAR_TARGET, 0x4000FF00, 1.0f, 0), D3D_OK);
  const std::vector<uint32_t> p = pixels();
  for (uint32_t x = 0; x < kWidth; ++x) EXPECT_EQ(p[x], 0x4000FF00u) << x;
  EXPECT_EQ(p[kWidth], 0xFF800000u);
  for (uint32_t y = 19; y <= 23; ++y)
    for (uint32_t x = 9; x <= 14; ++x) {
      const bool inside = y >= 20 && y < 23 && x >= 10 && x < 14;
      EXPECT_EQ(p[y * kWidth + x], inside ? 0x4000FF00u : 0xFF800000u) << x << "," << y;
    }
  // The viewport cuts a clear without rectangles.
  D3DVIEWPORT9 v{4, 4, 8, 8, 0.0f, 1.0f};
  ASSERT_EQ(device->SetViewport(&v), D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
  const std::vector<uint32_t> q = pixels();
  EXPECT_EQ(q[4 * kWidth + 4], 0xFF0000FFu);
  EXPECT_EQ(q[11 * kWidth + 11], 0xFF0000FFu);
  EXPECT_EQ(q[12 * kWidth + 12], 0xFF800000u);
  EXPECT_EQ(q[3 * kWidth + 4], 0xFF800000u);
}

TEST_F(D3D9Gl, ColorFillAndStretchRectBetweenTargets) {
  start();
  if (IsSkipped()) return;
  Direct3DSurface9* target = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(8, 4, D3DFMT_A8R8G8B8, 0, 0, false, &target, nullptr), D3D_OK);
  ASSERT_EQ(device->ColorFill(target, nullptr, 0xFF112233), D3D_OK);
  const RECT right{4, 0, 8, 4};
  ASSERT_EQ(device->ColorFill(target, &right, 0xFF445566), D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  Direct3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  // Twice the size, point sampled: each source pixel becomes 2 x 2.
  const RECT destination{10, 6, 26, 14};
  ASSERT_EQ(device->StretchRect(target, nullptr, back, &destination, D3DTEXF_POINT), D3D_OK);
  const std::vector<uint32_t> p = pixels();
  EXPECT_EQ(p[6 * kWidth + 10], 0xFF112233u);
  EXPECT_EQ(p[13 * kWidth + 17], 0xFF112233u);
  EXPECT_EQ(p[6 * kWidth + 18], 0xFF445566u);
  EXPECT_EQ(p[13 * kWidth + 25], 0xFF445566u);
  EXPECT_EQ(p[13 * kWidth + 26], 0xFF000000u);
  EXPECT_EQ(p[5 * kWidth + 10], 0xFF000000u);
  back->Release();
  target->Release();
}

TEST_F(D3D9Gl, ScreenSpaceQuadIsTexelExactWithTheHalfPixelShift) {
  start();
  if (IsSkipped()) return;
  Direct3DTexture9* t = gradient(16);
  ASSERT_TRUE(t);
  ASSERT_EQ(device->SetTexture(0, t), D3D_OK);
  // Linear filtering too: at texel centres it must give the texels themselves.
  for (uint32_t filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
    device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    // The sprite layers place a w x h image at (x - 0.5, y - 0.5).
    drawQuad({20 - 0.5f, 10 - 0.5f, 36 - 0.5f, 26 - 0.5f});
    const std::vector<uint32_t> p = pixels();
    int wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const bool inside = x >= 20 && x < 36 && y >= 10 && y < 26;
        const uint32_t expected = inside ? texel(x - 20, y - 10) : 0xFF000000u;
        if (p[y * kWidth + x] != expected && ++wrong < 5)
          ADD_FAILURE() << "filter " << filter << " at " << x << "," << y << ": " << std::hex
                        << p[y * kWidth + x] << " expected " << expected;
      }
    EXPECT_EQ(wrong, 0) << "filter " << filter;
  }
  device->SetTexture(0, nullptr);
  t->Release();
}

TEST_F(D3D9Gl, UntransformedFullScreenQuadIsTexelExact) {
  start();
  if (IsSkipped()) return;
  Direct3DTexture9* t = gradient(64);
  ASSERT_TRUE(t);
  ASSERT_EQ(device->SetTexture(0, t), D3D_OK);
  // Identity transforms: clip space is the viewport and v = 0 the top. Shifted by half a pixel up and
  // left, as a Direct3D 9 program maps texels to pixels, the quad hits every texel centre.
  std::vector<uint8_t> b;
  const float dx = 1.0f / kWidth, dy = 1.0f / kHeight;
  const float xs[4] = {-1 - dx, 1 - dx, -1 - dx, 1 - dx}, ys[4] = {1 + dy, 1 + dy, -1 + dy, -1 + dy};
  const float us[4] = {0, 1, 0, 1}, vs[4] = {0, 0, 1, 1};
  for (int i = 0; i < 4; ++i) {
    putFloat(b, xs[i]);
    putFloat(b, ys[i]);
    putFloat(b, 0.5f);
    put32(b, 0xFFFFFFFF);
    putFloat(b, us[i]);
    putFloat(b, vs[i] * float(kHeight) / 64.0f);
  }
  ASSERT_EQ(device->SetFVF(kFvfWorld), D3D_OK);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, b.data(), 24), D3D_OK);
  const std::vector<uint32_t> p = pixels();
  int wrong = 0;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      if (p[y * kWidth + x] != texel(x, y) && ++wrong < 5)
        ADD_FAILURE() << x << "," << y << ": " << std::hex << p[y * kWidth + x] << " expected "
                      << texel(x, y);
  EXPECT_EQ(wrong, 0);
  device->SetTexture(0, nullptr);
  t->Release();
}

TEST_F(D3D9Gl, VertexColoursAreArgbAndUnboundStagesReadWhite) {
  start();
  if (IsSkipped()) return;
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  // Stage 0 by default modulates texture and diffuse: without a texture that is the diffuse colour.
  drawQuad({0 - 0.5f, 0 - 0.5f, 8 - 0.5f, 8 - 0.5f, 0x80102030});
  // Stage 1 modulates with a texture that is not there: nothing changes.
  device->SetTextureStageState(1, D3DTSS_COLOROP, 4);
  device->SetTextureStageState(1, D3DTSS_ALPHAOP, 4);
  drawQuad({8 - 0.5f, 0 - 0.5f, 16 - 0.5f, 8 - 0.5f, 0xC0A0B0C0});
  const std::vector<uint32_t> p = pixels();
  // Stage 0's alpha selects the (white) texture too.
  EXPECT_EQ(p[3 * kWidth + 3], 0xFF102030u);
  EXPECT_EQ(p[3 * kWidth + 12], 0xFFA0B0C0u);
}

TEST_F(D3D9Gl, StageOperationsCombineLikeDirect3D) {
  start();
  if (IsSkipped()) return;
  // One texel, 0x80_40_80_C0 (A, R, G, B).
  std::vector<uint8_t> one;
  for (int i = 0; i < 16; ++i) put32(one, 0x804080C0);
  Direct3DTexture9* t = texture(D3DFMT_A8R8G8B8, 4, 4, one, 16);
  ASSERT_TRUE(t);
  device->SetTexture(0, t);
  device->SetRenderState(kTextureFactor, 0xFF204060);
  constexpr uint32_t kDiffuse = 0, kCurrent = 1, kTexture = 2, kFactor = 3, kComplement = 0x10,
                     kReplicate = 0x20;
  struct Case {
    uint32_t op, arg1, arg2;
    uint32_t diffuse, expected;  // alpha of the result: the texel's (stage 0 alpha selects the texture)
  };
  const Case cases[] = {
      {2, kTexture, kDiffuse, 0xFF000000, 0x804080C0},       // SELECTARG1
      {3, kTexture, kDiffuse, 0xFF112233, 0x80112233},       // SELECTARG2
      {4, kTexture, kDiffuse, 0xFFFFFFFF, 0x804080C0},       // MODULATE by white
      {7, kTexture, kDiffuse, 0xFF101010, 0x805090D0},       // ADD
      {7, kTexture, kDiffuse, 0xFFC0C0C0, 0x80FFFFFF},       // ADD saturates
      {10, kTexture, kDiffuse, 0xFF202020, 0x802060A0},      // SUBTRACT
      {2, kFactor, kDiffuse, 0xFF000000, 0x80204060},        // TFACTOR
      {2, kTexture | kComplement, kDiffuse, 0, 0x80BF7F3F},  // COMPLEMENT
      {2, kTexture | kReplicate, kDiffuse, 0, 0x80808080},   // ALPHAREPLICATE
      {2, kCurrent, kTexture, 0xFF336699, 0x80336699},       // CURRENT on stage 0 is diffuse
  };
  for (const Case& c : cases) {
    device->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg1);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, c.arg2);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    drawQuad({0 - 0.5f, 0 - 0.5f, 8 - 0.5f, 8 - 0.5f, c.diffuse});
    const uint32_t got = pixels()[2 * kWidth + 2];
    for (int shift : {0, 8, 16, 24})
      EXPECT_NEAR(int(channel(got, shift)), int(channel(c.expected, shift)), 1)
          << "op " << c.op << " arg1 " << c.arg1 << std::hex << ": got " << got << " expected " << c.expected;
  }
  device->SetTexture(0, nullptr);
  t->Release();
}

TEST_F(D3D9Gl, CullModesFollowDirect3DWinding) {
  start();
  if (IsSkipped()) return;
  // Clockwise on screen (y grows downwards) and counter-clockwise.
  const Vertex clockwise[3] = {{10, 10, 0, 0xFFFF0000}, {20, 10, 0, 0xFFFF0000}, {10, 20, 0, 0xFFFF0000}};
  const Vertex counter[3] = {{40, 10, 0, 0xFF00FF00}, {40, 20, 0, 0xFF00FF00}, {50, 10, 0, 0xFF00FF00}};
  struct Case {
    uint32_t mode;
    bool clockwiseDrawn, counterDrawn;
  };
  for (const Case& c : {Case{1, true, true}, Case{2, false, true}, Case{3, true, false}}) {
    device->SetRenderState(D3DRS_CULLMODE, c.mode);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    drawTriangle(clockwise);
    drawTriangle(counter);
    const std::vector<uint32_t> p = pixels();
    EXPECT_EQ(p[12 * kWidth + 12], c.clockwiseDrawn ? 0xFFFF0000u : 0xFF000000u) << "mode " << c.mode;
    EXPECT_EQ(p[12 * kWidth + 42], c.counterDrawn ? 0xFF00FF00u : 0xFF000000u) << "mode " << c.mode;
  }
}

TEST_F(D3D9Gl, AlphaTestAndDepthTestDiscard) {
  start();
  if (IsSkipped()) return;
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 0.5f, 0), D3D_OK);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, 3);  // SELECTARG2: the diffuse alpha
  device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  device->SetRenderState(D3DRS_ALPHAFUNC, 5);  // GREATER
  device->SetRenderState(D3DRS_ALPHAREF, 0x80);
  drawQuad({0 - 0.5f, 0 - 0.5f, 8 - 0.5f, 8 - 0.5f, 0x40FF0000});
  drawQuad({8 - 0.5f, 0 - 0.5f, 16 - 0.5f, 8 - 0.5f, 0xC0FF0000});
  device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  // Depth: cleared to 0.5, LESSEQUAL keeps the nearer quad only; ZWRITEENABLE off keeps the buffer.
  device->SetRenderState(D3DRS_ZENABLE, 1);
  drawQuad({0 - 0.5f, 10 - 0.5f, 8 - 0.5f, 18 - 0.5f, 0xFF00FF00, 0.25f});
  drawQuad({8 - 0.5f, 10 - 0.5f, 16 - 0.5f, 18 - 0.5f, 0xFF00FF00, 0.75f});
  device->SetRenderState(D3DRS_ZWRITEENABLE, 0);
  drawQuad({16 - 0.5f, 10 - 0.5f, 24 - 0.5f, 18 - 0.5f, 0xFF0000FF, 0.3f});
  drawQuad({16 - 0.5f, 10 - 0.5f, 24 - 0.5f, 18 - 0.5f, 0xFFFFFFFF, 0.4f});
  const std::vector<uint32_t> p = pixels();
  EXPECT_EQ(p[3 * kWidth + 3], 0xFF000000u);
  EXPECT_EQ(p[3 * kWidth + 12], 0xC0FF0000u);
  EXPECT_EQ(p[13 * kWidth + 3], 0xFF00FF00u);
  EXPECT_EQ(p[13 * kWidth + 12], 0xFF000000u);
  EXPECT_EQ(p[13 * kWidth + 20], 0xFFFFFFFFu);  // the 0.3 quad wrote no depth
}

TEST_F(D3D9Gl, BlendingWithSeparateAlpha) {
  start();
  if (IsSkipped()) return;
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, 3);  // SELECTARG2: the diffuse alpha
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  device->SetRenderState(D3DRS_SRCBLEND, 5);   // SRCALPHA
  device->SetRenderState(D3DRS_DESTBLEND, 6);  // INVSRCALPHA
  drawQuad({0 - 0.5f, 0 - 0.5f, 8 - 0.5f, 8 - 0.5f, 0x80FF0000});
  // Alpha written as the source's alone; colour added.
  device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, 1);
  device->SetRenderState(D3DRS_SRCBLENDALPHA, 2);   // ONE
  device->SetRenderState(D3DRS_DESTBLENDALPHA, 1);  // ZERO
  device->SetRenderState(D3DRS_SRCBLEND, 2);
  device->SetRenderState(D3DRS_DESTBLEND, 2);
  drawQuad({8 - 0.5f, 0 - 0.5f, 16 - 0.5f, 8 - 0.5f, 0x30004000});
  const std::vector<uint32_t> p = pixels();
  const uint32_t mixed = p[3 * kWidth + 3];
  EXPECT_NEAR(int(channel(mixed, 16)), 128, 1);
  EXPECT_EQ(channel(mixed, 8), 0u);
  EXPECT_NEAR(int(channel(mixed, 0)), 127, 1);
  EXPECT_EQ(p[3 * kWidth + 12], 0x300040FFu);
}

TEST_F(D3D9Gl, TextureFormatsDecodeAsDirect3DStoresThem) {
  start();
  if (IsSkipped()) return;
  struct Case {
    uint32_t format;
    std::vector<uint8_t> block;  // a 4 x 4 texture, row by row (DXT: the blocks)
    uint32_t rowBytes;
    // Texels (0, 0), (3, 0), (0, 3) and (3, 3) as A8R8G8B8.
    uint32_t expected[4];
  };
  auto repeat = [](std::initializer_list<uint8_t> texel, int count) {
    std::vector<uint8_t> b;
    for (int i = 0; i < count; ++i) b.insert(b.end(), texel);
    return b;
  };
  // DXT1 with colour 0 red > colour 1 blue: four colours. Rows of 2-bit indices: 0 0 0 1 / ... / 2 2 2 3.
  const std::vector<uint8_t> dxt1Opaque = {0x00, 0xF8, 0x1F, 0x00, 0x40, 0x40, 0x40, 0xEA};
  // Colour 0 <= colour 1: three colours and index 3 is transparent black.
  const std::vector<uint8_t> dxt1Alpha = {0x1F, 0x00, 0x00, 0xF8, 0x00, 0x00, 0x00, 0xC0};
  const Case cases[] = {
      {D3DFMT_X8R8G8B8,
       repeat({0x30, 0x20, 0x10, 0x00}, 16),
       16,
       {0xFF102030, 0xFF102030, 0xFF102030, 0xFF102030}},
      {D3DFMT_R5G6B5, repeat({0x00, 0xF8}, 16), 8, {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000}},
      {D3DFMT_A4R4G4B4, repeat({0x5F, 0x8A}, 16), 8, {0x88AA55FF, 0x88AA55FF, 0x88AA55FF, 0x88AA55FF}},
      {D3DFMT_A1R5G5B5, repeat({0x1F, 0x00}, 16), 8, {0x000000FF, 0x000000FF, 0x000000FF, 0x000000FF}},
      {D3DFMT_DXT1, dxt1Opaque, 8, {0xFFFF0000, 0xFF0000FF, 0xFFAA0055, 0xFF5500AA}},
      {D3DFMT_DXT1, dxt1Alpha, 8, {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0x00000000}},
  };
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  for (const Case& c : cases) {
    Direct3DTexture9* t = texture(c.format, 4, 4, c.block, c.rowBytes);
    ASSERT_TRUE(t);
    device->SetTexture(0, t);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    drawQuad({0 - 0.5f, 0 - 0.5f, 4 - 0.5f, 4 - 0.5f});
    const std::vector<uint32_t> p = pixels();
    const uint32_t got[4] = {p[0], p[3], p[3 * kWidth], p[3 * kWidth + 3]};
    for (int i = 0; i < 4; ++i)
      for (int shift : {0, 8, 16, 24})
        EXPECT_NEAR(int(channel(got[i], shift)), int(channel(c.expected[i], shift)), 1)
            << "format " << c.format << " texel " << i << std::hex << ": got " << got[i] << " expected "
            << c.expected[i];
    device->SetTexture(0, nullptr);
    t->Release();
  }
}

TEST_F(D3D9Gl, AddressModesWrapClampAndBorder) {
  start();
  if (IsSkipped()) return;
  // 2 x 1: left texel red, right texel blue; drawn 8 pixels wide over u = -1 .. 3 (2 texels a pixel pair).
  std::vector<uint8_t> b;
  put32(b, 0xFFFF0000);
  put32(b, 0xFF0000FF);
  Direct3DTexture9* t = texture(D3DFMT_A8R8G8B8, 2, 1, b, 8);
  ASSERT_TRUE(t);
  device->SetTexture(0, t);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  constexpr uint32_t kBorderColor = 4;  // D3DSAMP_BORDERCOLOR
  device->SetSamplerState(0, kBorderColor, 0xFF00FF00);
  struct Case {
    uint32_t mode;
    uint32_t expected[8];  // one per texel step from u = -1
  };
  const uint32_t r = 0xFFFF0000, bl = 0xFF0000FF, g = 0xFF00FF00;
  const Case cases[] = {
      {1, {r, bl, r, bl, r, bl, r, bl}},   // WRAP
      {3, {r, r, r, bl, bl, bl, bl, bl}},  // CLAMP
      {4, {g, g, r, bl, g, g, g, g}},      // BORDER
      {2, {bl, r, r, bl, bl, r, r, bl}},   // MIRROR
  };
  for (const Case& c : cases) {
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, c.mode);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    drawQuad({0 - 0.5f, 0 - 0.5f, 8 - 0.5f, 2 - 0.5f, 0xFFFFFFFF, 0.0f, -1.0f, 0.0f, 3.0f, 1.0f});
    const std::vector<uint32_t> p = pixels();
    for (int x = 0; x < 8; ++x) EXPECT_EQ(p[size_t(x)], c.expected[x]) << "mode " << c.mode << " x " << x;
  }
  device->SetTexture(0, nullptr);
  t->Release();
}

TEST_F(D3D9Gl, MipmapsAreSampledFromTheirOwnLevels) {
  start();
  if (IsSkipped()) return;
  Direct3DTexture9* t = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  for (uint32_t level = 0; level < 2; ++level) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(t->LockRect(level, &locked, nullptr, 0), D3D_OK);
    const uint32_t size = 8 >> level, colour = level == 0 ? 0xFFFF0000 : 0xFF00FF00;
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        uint8_t* p = static_cast<uint8_t*>(locked.pBits) + y * uint32_t(locked.Pitch) + 4 * x;
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(colour >> (8 * i));
      }
    t->UnlockRect(level);
  }
  device->SetTexture(0, t);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  drawQuad({0 - 0.5f, 0 - 0.5f, 8 - 0.5f, 8 - 0.5f});    // 1:1, level 0
  drawQuad({10 - 0.5f, 0 - 0.5f, 14 - 0.5f, 4 - 0.5f});  // half size, level 1
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, 0);      // no mipmapping: level 0 again
  drawQuad({20 - 0.5f, 0 - 0.5f, 24 - 0.5f, 4 - 0.5f});
  const std::vector<uint32_t> p = pixels();
  EXPECT_EQ(p[kWidth + 1], 0xFFFF0000u);
  EXPECT_EQ(p[kWidth + 11], 0xFF00FF00u);
  EXPECT_EQ(p[kWidth + 21], 0xFFFF0000u);
  device->SetTexture(0, nullptr);
  t->Release();
}

TEST_F(D3D9Gl, RenderTargetTexturesAreDrawnIntoThenSampled) {
  start();
  if (IsSkipped()) return;
  Direct3DTexture9* t = nullptr;
  ASSERT_EQ(
      device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
      D3D_OK);
  Direct3DSurface9* level = nullptr;
  Direct3DSurface9* back = nullptr;
  ASSERT_EQ(t->GetSurfaceLevel(0, &level), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &back), D3D_OK);
  ASSERT_EQ(device->SetRenderTarget(0, level), D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
  drawQuad({0 - 0.5f, 0 - 0.5f, 8 - 0.5f, 16 - 0.5f, 0xFFFFFF00});
  ASSERT_EQ(device->SetRenderTarget(0, back), D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  device->SetTexture(0, t);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  drawQuad({20 - 0.5f, 20 - 0.5f, 36 - 0.5f, 36 - 0.5f});
  device->SetTexture(0, nullptr);
  const std::vector<uint32_t> p = pixels();
  EXPECT_EQ(p[25 * kWidth + 21], 0xFFFFFF00u);
  EXPECT_EQ(p[25 * kWidth + 30], 0xFF0000FFu);
  EXPECT_EQ(p[25 * kWidth + 37], 0xFF000000u);
  back->Release();
  level->Release();
  t->Release();
}

// Clears and fills of 16-bit targets keep what the core's encoding of the colour keeps, as the memory
// back end does, so a dump does not depend on the back end.
TEST_F(D3D9Gl, SixteenBitTargetsHoldTheCoresEncoding) {
  AdapterDesc adapter = d3d9QualifyingAdapter();
  adapter.renderTargetFormats.insert(D3DFMT_R5G6B5);
  adapter.renderTargetFormats.insert(D3DFMT_A4R4G4B4);
  d3d9SetAdapters({adapter});
  start();
  if (IsSkipped()) return;
  struct Case {
    uint32_t format, colour;
    uint16_t expected;
  };
  const Case cases[] = {
      {D3DFMT_R5G6B5, 0xFFC0C0C0, 0xC618},  // 192 keeps 24 of 31, where rounding would give 23
      {D3DFMT_R5G6B5, 0xFF8F3F1F, 0x89E3},
      {D3DFMT_A4R4G4B4, 0x7FEF1F8F, 0x7E18},
  };
  for (const Case& c : cases) {
    Direct3DSurface9* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(4, 2, c.format, 0, 0, false, &target, nullptr), D3D_OK);
    ASSERT_EQ(device->ColorFill(target, nullptr, c.colour), D3D_OK);
    Direct3DSurface9* copy = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 2, c.format, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    ASSERT_EQ(device->GetRenderTargetData(target, copy), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(copy->LockRect(&locked, nullptr, 0), D3D_OK);
    const uint8_t* p = static_cast<const uint8_t*>(locked.pBits) + locked.Pitch + 6;  // pixel (3, 1)
    EXPECT_EQ(uint16_t(p[0] | p[1] << 8), c.expected) << std::hex << c.colour;
    copy->UnlockRect();
    copy->Release();
    target->Release();
  }
}

TEST_F(D3D9Gl, FogFromTheSpecularAlpha) {
  start();
  if (IsSkipped()) return;
  constexpr uint32_t fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR;  // 24 bytes
  std::vector<uint8_t> b;
  const float xs[4] = {-0.5f, 7.5f, -0.5f, 7.5f}, ys[4] = {-0.5f, -0.5f, 7.5f, 7.5f};
  for (int i = 0; i < 4; ++i) {
    putFloat(b, xs[i]);
    putFloat(b, ys[i]);
    putFloat(b, 0.0f);
    putFloat(b, 1.0f);
    put32(b, 0xFFFF0000);
    put32(b, 0x00000000);  // fog factor 0: all fog
  }
  device->SetRenderState(D3DRS_FOGENABLE, 1);
  device->SetRenderState(D3DRS_FOGCOLOR, 0xFF00FF00);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->SetFVF(fvf), D3D_OK);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, b.data(), 24), D3D_OK);
  EXPECT_EQ(pixels()[3 * kWidth + 3], 0xFF00FF00u);
}

TEST_F(D3D9Gl, MultisampledBackBufferResolvesForTheDump) {
  start(4);
  if (IsSkipped()) return;
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040, 1.0f, 0), D3D_OK);
  drawQuad({4 - 0.5f, 4 - 0.5f, 12 - 0.5f, 12 - 0.5f, 0xFFFF8000});
  // As the screenshot path does: resolve through StretchRect into a plain target, then read that.
  Direct3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  Direct3DSurface9* plain = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kWidth, kHeight, D3DFMT_A8R8G8B8, 0, 0, false, &plain, nullptr),
            D3D_OK);
  ASSERT_EQ(device->StretchRect(back, nullptr, plain, nullptr, D3DTEXF_NONE), D3D_OK);
  ASSERT_EQ(device->SetRenderTarget(0, plain), D3D_OK);
  const std::vector<uint32_t> p = pixels();
  EXPECT_EQ(p[0], 0xFF203040u);
  EXPECT_EQ(p[8 * kWidth + 8], 0xFFFF8000u);
  ASSERT_EQ(device->SetRenderTarget(0, back), D3D_OK);
  plain->Release();
  back->Release();
}

// A blob the translator refuses fails at creation on GL and nowhere else: the memory back end keeps
// only the byte-code walk.
TEST_F(D3D9Gl, ShadersTheTranslatorRefusesFailAtCreation) {
  start();
  if (IsSkipped()) return;
  const uint32_t unknown[] = {0xFFFE0200, 0x0200005F, dst(kR, 0), src(kV, 0), kEnd};  // no such vs 2.0 op
  const uint32_t phases[] = {0xFFFF0104, kPhase, kPhase, kEnd};                       // ps 1.4, phase twice
  Direct3DVertexShader9* vs = nullptr;
  Direct3DPixelShader9* ps = nullptr;
  EXPECT_EQ(device->CreateVertexShader(unknown, sizeof unknown, &vs), D3DERR_INVALIDCALL);
  EXPECT_EQ(vs, nullptr);
  EXPECT_NE(output.find("CreateVertexShader: vs_2_0: "), std::string::npos) << output;
  EXPECT_EQ(device->CreatePixelShader(phases, sizeof phases, &ps), D3DERR_INVALIDCALL);
  EXPECT_NE(output.find("CreatePixelShader: ps_1_4: "), std::string::npos) << output;
  device->Release();
  device = nullptr;

  d3d9SetBackendChoice("none");
  ASSERT_EQ(create(), D3D_OK);
  EXPECT_EQ(device->CreateVertexShader(unknown, sizeof unknown, &vs), D3D_OK);
  EXPECT_EQ(device->CreatePixelShader(phases, sizeof phases, &ps), D3D_OK);
  vs->Release();
  ps->Release();
}

// Constants reach the program through the register -> slot map (c0 and c10-c13 here), vertex
// inputs by usage (colour as D3DCOLOR), and edges on pixel boundaries cover as Direct3D's do.
TEST_F(D3D9Gl, Vs20QuadWithConstantsGivesExactPixels) {
  start();
  if (IsSkipped()) return;
  Direct3DVertexShader9* vs = vertexShader(assemble(kVs20));
  ASSERT_TRUE(vs);
  device->SetVertexShader(vs);
  // Squeezed into the top-left quarter: clip x -1..1 -> -1..0, y 1..-1 -> 1..0.
  setVertexConstants(10, {0.5f, 0, 0, -0.5f, 0, 0.5f, 0, 0.5f, 0, 0, 1, 0, 0, 0, 0, 1});
  setVertexConstants(0, {1.0f, 0.5f, 1.0f, 1.0f});
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  drawClipQuad(0xFF204080);
  device->SetVertexShader(nullptr);
  const std::vector<uint32_t> p = pixels();
  int wrong = 0;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t expected = x < kWidth / 2 && y < kHeight / 2 ? 0xFF202080u : 0xFF000000u;
      if (p[y * kWidth + x] != expected && wrong++ < 5)
        ADD_FAILURE() << x << "," << y << ": " << std::hex << p[y * kWidth + x];
    }
  EXPECT_EQ(wrong, 0);
  vs->Release();
}

// The palette read of skinned vertex shaders: D3DCOLOR blend indices scaled by 765.01, floored by
// the address register, three registers per index; an index past the file is clamped to c255.
TEST_F(D3D9Gl, Vs11PaletteReadThroughTheAddressRegister) {
  start();
  if (IsSkipped()) return;
  Direct3DVertexShader9* vs = vertexShader(kVs11Palette);
  ASSERT_TRUE(vs);
  device->SetVertexShader(vs);
  setVertexConstants(0, {765.01f, 0, 0, 0});
  setVertexConstants(15, {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1});  // c15 red, c16 green, c17 blue
  setVertexConstants(255, {1, 1, 0, 1});                         // yellow
  const struct {
    uint32_t index;  // the blend-index word: red byte = palette entry
    uint32_t expected;
  } cases[] = {{0x00020000u, 0xFF00FF00u}, {0x00FF0000u, 0xFFFFFF00u}};
  constexpr uint32_t fvf = D3DFVF_XYZB1 | D3DFVF_LASTBETA_D3DCOLOR;  // 16 bytes
  ASSERT_EQ(device->SetFVF(fvf), D3D_OK);
  for (const auto& c : cases) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    std::vector<uint8_t> b;
    const float xs[4] = {-1, 1, -1, 1}, ys[4] = {1, 1, -1, -1};
    for (int i = 0; i < 4; ++i) {
      putFloat(b, xs[i]);
      putFloat(b, ys[i]);
      putFloat(b, 0.5f);
      put32(b, c.index);
    }
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, b.data(), 16), D3D_OK);
    const std::vector<uint32_t> p = pixels();
    EXPECT_EQ(p[0], c.expected) << std::hex << c.index;
    EXPECT_EQ(p[kHeight * kWidth - 1], c.expected) << std::hex << c.index;
  }
  device->SetVertexShader(nullptr);
  vs->Release();
}

// Direct3D fogs after the pixel stage, with the factor the vertex shader writes to oFog: the same
// colour with fixed-function fragments and with a pixel shader; no fog without FOGENABLE.
TEST_F(D3D9Gl, FogFromTheVertexShaderWithAndWithoutAPixelShader) {
  start();
  if (IsSkipped()) return;
  Direct3DVertexShader9* vs = vertexShader(assemble(kVs20));
  Direct3DPixelShader9* ps = pixelShader(assemble(kPs20Constant));
  ASSERT_TRUE(vs && ps);
  device->SetVertexShader(vs);
  setVertexConstants(10, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  setVertexConstants(0, {1, 1, 1, 1});
  setVertexConstants(1, {0.25f, 0, 0, 0});  // oFog
  const float blue[4] = {0, 0, 1, 1};
  ASSERT_EQ(device->SetPixelShaderConstantF(0, blue, 1), D3D_OK);
  device->SetRenderState(D3DRS_FOGCOLOR, 0xFFFF0000);
  // Stage 0 selects the diffuse colour, blue.
  device->SetTextureStageState(0, D3DTSS_COLOROP, 2);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, 0);
  for (bool withPixelShader : {false, true}) {
    device->SetPixelShader(withPixelShader ? ps : nullptr);
    for (bool fog : {true, false}) {
      device->SetRenderState(D3DRS_FOGENABLE, fog ? 1 : 0);
      ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
      drawClipQuad(0xFF0000FF);
      const uint32_t p = pixels()[10 * kWidth + 10];
      // A quarter of the blue, three quarters of the fog's red.
      const uint32_t r = fog ? 191 : 0, b = fog ? 64 : 255;
      EXPECT_NEAR(channel(p, 16), r, 1) << withPixelShader << fog;
      EXPECT_EQ(channel(p, 8), 0u) << withPixelShader << fog;
      EXPECT_NEAR(channel(p, 0), b, 1) << withPixelShader << fog;
    }
  }
  device->SetRenderState(D3DRS_FOGENABLE, 0);
  device->SetPixelShader(nullptr);
  device->SetVertexShader(nullptr);
  ps->Release();
  vs->Release();
}

// A ps 2.0 samples texture 2 through sampler 2 with its sampler states, texel-exact at texel
// centres; a ps 1.4 reads stage 1 in its second phase from coordinates of the first.
TEST_F(D3D9Gl, PixelShadersSampleTheirStagesTexelExact) {
  start();
  if (IsSkipped()) return;
  Direct3DVertexShader9* vs = vertexShader(assemble(kVs20));
  Direct3DPixelShader9* ps20 = pixelShader(assemble(kPs20Sample));
  Direct3DPixelShader9* ps14 = pixelShader(kPs14Dependent);
  ASSERT_TRUE(vs && ps20 && ps14);
  Direct3DTexture9* t = gradient(16);
  ASSERT_TRUE(t);
  device->SetVertexShader(vs);
  // The 16 x 16 pixels at the top left: clip x -1..-0.5, y 1..1/3.
  setVertexConstants(10, {0.25f, 0, 0, -0.75f, 0, 1.0f / 3, 0, 2.0f / 3, 0, 0, 1, 0, 0, 0, 0, 1});
  setVertexConstants(0, {1, 1, 1, 1});
  const float halfGreen[4] = {1, 0.5f, 1, 1};
  ASSERT_EQ(device->SetPixelShaderConstantF(3, halfGreen, 1), D3D_OK);  // ps 2.0's c3
  ASSERT_EQ(device->SetPixelShaderConstantF(2, halfGreen, 1), D3D_OK);  // ps 1.4's c2
  const struct {
    Direct3DPixelShader9* ps;
    uint32_t stage;
  } cases[] = {{ps20, 2}, {ps14, 1}};
  for (const auto& c : cases) {
    device->SetPixelShader(c.ps);
    device->SetTexture(c.stage, t);
    device->SetSamplerState(c.stage, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(c.stage, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    // Texture coordinates a half texel in: pixel x samples texel x at its centre.
    drawClipQuad(0xFFFFFFFF, 0.5f / 16, 16.5f / 16);
    device->SetTexture(c.stage, nullptr);
    const std::vector<uint32_t> p = pixels();
    int wrong = 0;
    for (uint32_t y = 0; y < 18; ++y)
      for (uint32_t x = 0; x < 18; ++x) {
        const uint32_t full = texel(x, y);
        const uint32_t expected =
            x < 16 && y < 16 ? (full & 0xFFFF00FFu) | ((channel(full, 8) / 2) << 8) : 0xFF000000u;
        if (p[y * kWidth + x] != expected && wrong++ < 5)
          ADD_FAILURE() << "stage " << c.stage << " at " << x << "," << y << ": " << std::hex
                        << p[y * kWidth + x] << " not " << expected;
      }
    EXPECT_EQ(wrong, 0) << "stage " << c.stage;
  }
  device->SetPixelShader(nullptr);
  device->SetVertexShader(nullptr);
  t->Release();
  ps14->Release();
  ps20->Release();
  vs->Release();
}

// Shaders draw into a render-target texture (filled first and copied into by StretchRect), which
// a pixel shader then samples with border addressing outside it.
TEST_F(D3D9Gl, RenderToTextureWithShadersThenSampleIt) {
  start();
  if (IsSkipped()) return;
  Direct3DVertexShader9* vs = vertexShader(assemble(kVs20));
  Direct3DPixelShader9* constant = pixelShader(assemble(kPs20Constant));
  Direct3DPixelShader9* sample = pixelShader(assemble(kPs20Sample));
  ASSERT_TRUE(vs && constant && sample);
  Direct3DTexture9* t = nullptr;
  ASSERT_EQ(
      device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
      D3D_OK);
  Direct3DSurface9* level = nullptr;
  Direct3DSurface9* back = nullptr;
  Direct3DSurface9* source = nullptr;
  ASSERT_EQ(t->GetSurfaceLevel(0, &level), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &back), D3D_OK);
  ASSERT_EQ(device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, 0, 0, false, &source, nullptr), D3D_OK);
  // Rows 0-3: grey from a fill; rows 4-7 left: blue stretched in from a 4 x 4 target.
  ASSERT_EQ(device->ColorFill(level, nullptr, 0xFF808080), D3D_OK);
  ASSERT_EQ(device->ColorFill(source, nullptr, 0xFF0000FF), D3D_OK);
  const RECT lowerLeft{0, 4, 4, 8};
  ASSERT_EQ(device->StretchRect(source, nullptr, level, &lowerLeft, D3DTEXF_POINT), D3D_OK);
  // Rows 4-7 right: green drawn by the shaders (the viewport follows the new target).
  ASSERT_EQ(device->SetRenderTarget(0, level), D3D_OK);
  device->SetVertexShader(vs);
  device->SetPixelShader(constant);
  setVertexConstants(10, {0.5f, 0, 0, 0.5f, 0, 0.5f, 0, -0.5f, 0, 0, 1, 0, 0, 0, 0, 1});
  setVertexConstants(0, {1, 1, 1, 1});
  const float green[4] = {0, 1, 0, 1};
  ASSERT_EQ(device->SetPixelShaderConstantF(0, green, 1), D3D_OK);
  drawClipQuad(0xFFFFFFFF);
  // Sampled onto the back buffer at 2 x 2 pixels per texel, with a border beyond the texture.
  ASSERT_EQ(device->SetRenderTarget(0, back), D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  device->SetPixelShader(sample);
  const float one[4] = {1, 1, 1, 1};
  ASSERT_EQ(device->SetPixelShaderConstantF(3, one, 1), D3D_OK);
  device->SetTexture(2, t);
  for (uint32_t state : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER})
    device->SetSamplerState(2, state, D3DTEXF_POINT);
  device->SetSamplerState(2, D3DSAMP_ADDRESSU, 4);  // BORDER
  device->SetSamplerState(2, D3DSAMP_ADDRESSV, 4);
  device->SetSamplerState(2, 4, 0xFFFF00FF);  // BORDERCOLOR
  // 32 x 32 pixels at the top left, coordinates -0.5..1.5: the texture sits in the middle 16 x 16.
  setVertexConstants(10, {0.5f, 0, 0, -0.5f, 0, 2.0f / 3, 0, 1.0f / 3, 0, 0, 1, 0, 0, 0, 0, 1});
  drawClipQuad(0xFFFFFFFF, -0.5f + 1.0f / 64, 1.5f + 1.0f / 64);
  device->SetTexture(2, nullptr);
  device->SetPixelShader(nullptr);
  device->SetVertexShader(nullptr);
  const std::vector<uint32_t> p = pixels();
  const struct {
    uint32_t x, y, expected;
  } probes[] = {{9, 9, 0xFF808080u},   {22, 15, 0xFF808080u}, {9, 17, 0xFF0000FFu},
                {15, 23, 0xFF0000FFu}, {16, 16, 0xFF00FF00u}, {23, 23, 0xFF00FF00u},
                {4, 4, 0xFFFF00FFu},   {27, 20, 0xFFFF00FFu}, {33, 10, 0xFF000000u}};
  for (const auto& q : probes) EXPECT_EQ(p[q.y * kWidth + q.x], q.expected) << q.x << "," << q.y;
  source->Release();
  back->Release();
  level->Release();
  t->Release();
  sample->Release();
  constant->Release();
  vs->Release();
}

// Reset needs every render target released; what comes after starts from zeroed pixels, never
// from what GL held for the targets before.
TEST_F(D3D9Gl, ResetLosesRenderTargets) {
  start();
  if (IsSkipped()) return;
  Direct3DTexture9* t = nullptr;
  ASSERT_EQ(
      device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
      D3D_OK);
  Direct3DSurface9* level = nullptr;
  ASSERT_EQ(t->GetSurfaceLevel(0, &level), D3D_OK);
  ASSERT_EQ(device->ColorFill(level, nullptr, 0xFF123456), D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF654321, 1.0f, 0), D3D_OK);
  D3DPRESENT_PARAMETERS p;
  p.BackBufferWidth = kWidth;
  p.BackBufferHeight = kHeight;
  p.BackBufferFormat = D3DFMT_A8R8G8B8;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.Windowed = true;
  p.EnableAutoDepthStencil = true;
  p.AutoDepthStencilFormat = D3DFMT_D24S8;
  p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL);  // the target is alive
  level->Release();
  t->Release();
  ASSERT_EQ(device->Reset(&p), D3D_OK);
  device->SetRenderState(D3DRS_CULLMODE, 1);
  device->SetRenderState(D3DRS_ZENABLE, 0);
  ASSERT_EQ(
      device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
      D3D_OK);
  ASSERT_EQ(t->GetSurfaceLevel(0, &level), D3D_OK);
  // Drawn onto the new back buffer: the new target reads zero; the back buffer around it too.
  device->SetTexture(0, t);
  device->SetTextureStageState(0, D3DTSS_COLOROP, 2);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, 2);
  drawQuad({4 - 0.5f, 4 - 0.5f, 12 - 0.5f, 12 - 0.5f});
  device->SetTexture(0, nullptr);
  const std::vector<uint32_t> q = pixels();
  EXPECT_EQ(q[6 * kWidth + 6], 0u);
  EXPECT_EQ(q[20 * kWidth + 20], 0u);
  level->Release();
  t->Release();
}

// What the default profile promises, done by this back end: every render-target format with
// every multisample type (resolved by StretchRect), every depth format under a depth test, and
// four texture stages at once.
TEST_F(D3D9Gl, DefaultProfileIsTrueOfTheBackEnd) {
  start();
  if (IsSkipped()) return;
  const AdapterDesc adapter = d3d9QualifyingAdapter();
  EXPECT_EQ(adapter.caps.VertexShaderVersion, 0xFFFE0200u);
  EXPECT_EQ(adapter.caps.PixelShaderVersion, 0xFFFF0200u);
  EXPECT_FALSE(adapter.caps.Caps & D3DCAPS_READ_SCANLINE);
  Direct3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetRenderTarget(0, &back), D3D_OK);
  for (uint32_t format : adapter.renderTargetFormats) {
    std::vector<uint32_t> types(adapter.multisampleTypes.begin(), adapter.multisampleTypes.end());
    types.insert(types.begin(), 0);
    for (uint32_t samples : types) {
      Direct3DSurface9* target = nullptr;
      Direct3DSurface9* plain = nullptr;
      ASSERT_EQ(device->CreateRenderTarget(16, 16, format, samples, 0, false, &target, nullptr), D3D_OK);
      ASSERT_EQ(device->CreateRenderTarget(16, 16, format, 0, 0, false, &plain, nullptr), D3D_OK);
      ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
      ASSERT_EQ(device->SetDepthStencilSurface(nullptr), D3D_OK);
      ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
      drawQuad({2 - 0.5f, 2 - 0.5f, 6 - 0.5f, 6 - 0.5f, 0xFF40C080});
      ASSERT_EQ(device->StretchRect(target, nullptr, plain, nullptr, D3DTEXF_NONE), D3D_OK);
      ASSERT_EQ(device->SetRenderTarget(0, plain), D3D_OK);
      const std::vector<uint32_t> p = pixels();
      EXPECT_EQ(p[3 * 16 + 3], 0xFF40C080u) << format << " x" << samples;
      EXPECT_EQ(p[8 * 16 + 8], 0xFF000000u) << format << " x" << samples;
      plain->Release();
      target->Release();
    }
  }
  ASSERT_EQ(device->SetRenderTarget(0, back), D3D_OK);
  // Depth: a far quad drawn after a near one stays behind it.
  device->SetRenderState(D3DRS_ZENABLE, 1);
  for (uint32_t format : adapter.depthFormats) {
    Direct3DSurface9* depth = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(kWidth, kHeight, format, 0, 0, false, &depth, nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetDepthStencilSurface(depth), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    drawQuad({0 - 0.5f, 0 - 0.5f, 8 - 0.5f, 8 - 0.5f, 0xFFFF0000, 0.25f});
    drawQuad({4 - 0.5f, 4 - 0.5f, 12 - 0.5f, 12 - 0.5f, 0xFF00FF00, 0.75f});
    const std::vector<uint32_t> p = pixels();
    EXPECT_EQ(p[6 * kWidth + 6], 0xFFFF0000u) << format;
    EXPECT_EQ(p[10 * kWidth + 10], 0xFF00FF00u) << format;
    ASSERT_EQ(device->SetDepthStencilSurface(nullptr), D3D_OK);
    depth->Release();
  }
  device->SetRenderState(D3DRS_ZENABLE, 0);
  // Four stages, each adding its own one-texel texture: 0x10 + 0x20 + 0x40 + 0x80 in each channel.
  ASSERT_EQ(adapter.caps.MaxSimultaneousTextures, 4u);
  std::vector<Direct3DTexture9*> textures;
  for (uint32_t s = 0; s < 4; ++s) {
    std::vector<uint8_t> b;
    put32(b, 0xFF000000u | 0x010101u * (0x10u << s));
    textures.push_back(texture(D3DFMT_A8R8G8B8, 1, 1, b, 4));
    ASSERT_TRUE(textures.back());
    device->SetTexture(s, textures.back());
    device->SetTextureStageState(s, D3DTSS_COLOROP, s == 0 ? 2 : 7);  // SELECTARG1, then ADD
    device->SetTextureStageState(s, D3DTSS_COLORARG1, 2);
    device->SetTextureStageState(s, D3DTSS_COLORARG2, 1);
  }
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  drawQuad({0 - 0.5f, 0 - 0.5f, 4 - 0.5f, 4 - 0.5f});
  EXPECT_EQ(pixels()[kWidth + 1], 0xFFF0F0F0u);
  for (uint32_t s = 0; s < 4; ++s) {
    device->SetTexture(s, nullptr);
    textures[s]->Release();
  }
  back->Release();
}

// Post-effect passes draw into plain render-target textures while the multisampled swap chain's
// depth surface stays bound: GL gets a depth buffer of the target's own size and sample count.
TEST_F(D3D9Gl, RenderTargetTextureUnderAMultisampledDepthSurface) {
  start(4);
  if (IsSkipped()) return;
  Direct3DTexture9* t = nullptr;
  ASSERT_EQ(
      device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
      D3D_OK);
  Direct3DSurface9* level = nullptr;
  Direct3DSurface9* back = nullptr;
  ASSERT_EQ(t->GetSurfaceLevel(0, &level), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &back), D3D_OK);
  ASSERT_EQ(device->SetRenderTarget(0, level), D3D_OK);
  device->SetRenderState(D3DRS_ZENABLE, 1);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  drawQuad({0 - 0.5f, 0 - 0.5f, 8 - 0.5f, 8 - 0.5f, 0xFFFF0000, 0.25f});
  drawQuad({4 - 0.5f, 4 - 0.5f, 12 - 0.5f, 12 - 0.5f, 0xFF00FF00, 0.75f});
  const std::vector<uint32_t> p = pixels();
  EXPECT_EQ(p[6 * 16 + 6], 0xFFFF0000u);
  EXPECT_EQ(p[10 * 16 + 10], 0xFF00FF00u);
  EXPECT_EQ(p[14 * 16 + 14], 0xFF000000u);
  device->SetRenderState(D3DRS_ZENABLE, 0);
  ASSERT_EQ(device->SetRenderTarget(0, back), D3D_OK);
  back->Release();
  level->Release();
  t->Release();
}

TEST_F(D3D9Gl, ContentsSurviveTextureUpdatesAndPresent) {
  start();
  if (IsSkipped()) return;
  std::vector<uint8_t> red, blue;
  for (int i = 0; i < 16; ++i) {
    put32(red, 0xFFFF0000);
    put32(blue, 0xFF0000FF);
  }
  Direct3DTexture9* t = texture(D3DFMT_A8R8G8B8, 4, 4, red, 16);
  ASSERT_TRUE(t);
  device->SetTexture(0, t);
  device->SetTextureStageState(0, D3DTSS_COLOROP, 2);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
  drawQuad({0 - 0.5f, 0 - 0.5f, 4 - 0.5f, 4 - 0.5f});
  // A second lock after the texture was drawn: the next draw sees the new texels.
  D3DLOCKED_RECT locked;
  ASSERT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
  for (int y = 0; y < 4; ++y)
    std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, blue.data(), 16);
  t->UnlockRect(0);
  drawQuad({4 - 0.5f, 0 - 0.5f, 8 - 0.5f, 4 - 0.5f});
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  const std::vector<uint32_t> p = pixels();
  EXPECT_EQ(p[kWidth + 1], 0xFFFF0000u);
  EXPECT_EQ(p[kWidth + 5], 0xFF0000FFu);
  device->SetTexture(0, nullptr);
  t->Release();
}

}  // namespace
