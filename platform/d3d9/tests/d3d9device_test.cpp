// The recording Direct3D 9 device: memory and locks, vertex formats, lifetimes, reset, surface
// operations, draw records, validation of everything a caller hands it, and failure injection.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/DebugOutput.h"

namespace {

using namespace platform;

// A vertex-shader or pixel-shader blob from tokens.
std::vector<uint8_t> blob(std::initializer_list<uint32_t> tokens) {
  // Each 32-bit token is stored as four bytes, least significant first, so 0x0000FFFF becomes FF
  // FF 00 00; shader validation and creation both take code in this byte form.
  std::vector<uint8_t> b;
  for (uint32_t t : tokens)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t >> (8 * i)));
  return b;
}

// Writes v little-endian into the four bytes at p; the caller must have four bytes there.
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
// The float's bit pattern is taken with memcpy rather than a pointer cast, then stored with put32,
// so the vertex bytes read back as exactly f.
void putFloat(uint8_t* p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  put32(p, bits);
}

// Every test starts with no pixel back end chosen and its debug text collected in output, which
// tests search for expected messages; TearDown releases a still-held device and puts the earlier
// sink back.
class D3D9Device : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called both here and in TearDown, so the global settings tests change (fault hook, adapters,
    // log level, back end) are cleared on both sides of each test.
    d3d9ResetForTests();
    d3d9SetBackendChoice("none");
    // The previous sink is kept so TearDown can restore it; the lambda captures this, so it must
    // not outlive the fixture.
    previousSink = setDebugOutputSink([this](std::string_view text) { output += text; });
  }
  void TearDown() override {
    // Tests that release the device themselves set it to null, so it is not released a second time
    // here.
    if (device) device->Release();
    setDebugOutputSink(previousSink);
    d3d9ResetForTests();
  }
  // The 64 by 32 default matters elsewhere: the draw test expects a 64-wide viewport and the
  // scan-line test expects 32 polls for 32 lines.
  D3DPRESENT_PARAMETERS windowed(uint32_t w = 64, uint32_t h = 32) {
    D3DPRESENT_PARAMETERS p;
    p.BackBufferWidth = w;
    p.BackBufferHeight = h;
    p.BackBufferFormat = D3DFMT_A8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = true;
    p.EnableAutoDepthStencil = true;
    p.AutoDepthStencilFormat = D3DFMT_D24S8;
    p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return p;
  }
  // A value-initialised p has BackBufferWidth 0, and that is the sign to use windowed(). The
  // factory is released right after CreateDevice, so tests hold only the device. When creation
  // fails, device is expected to stay null.
  HRESULT create(uint32_t behaviour = D3DCREATE_MIXED_VERTEXPROCESSING, D3DPRESENT_PARAMETERS p = {}) {
    if (p.BackBufferWidth == 0) p = windowed();
    Direct3D9* d3d = direct3DCreate9(D3D_SDK_VERSION);
    // The device lands in the fixture member, so TearDown releases it even when an assertion ends
    // the test early.
    const HRESULT r = d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, behaviour, &p, &device);
    d3d->Release();
    return r;
  }
  // Valid only while a device exists; it dereferences the recorder of the current device.
  D3D9Recorder& rec() { return *d3d9Recorder(device); }

  Direct3DDevice9* device = nullptr;
  std::string output;
  DebugOutputSink previousSink;
};

TEST_F(D3D9Device, LockRoundTripsPerFormat) {
  ASSERT_EQ(create(), D3D_OK);
  struct Case {
    uint32_t format;
    uint32_t pitch8;  // pitch of an 8-wide level
    RECT rect;        // a partial lock
    uint32_t offset;  // its first byte within the level
  };
  // Offsets are row times pitch plus column times bytes per pixel, or for DXT block row times
  // pitch plus block column times block size: for DXT1 {4, 4, 8, 8} that is block row 1 times 16
  // plus block column 1 times 8, giving 24.
  const Case cases[] = {
      {D3DFMT_A8R8G8B8, 32, {2, 1, 4, 3}, 1 * 32 + 2 * 4},
      {D3DFMT_R5G6B5, 16, {3, 5, 8, 8}, 5 * 16 + 3 * 2},
      {D3DFMT_A4R4G4B4, 16, {0, 7, 1, 8}, 7 * 16},
      {D3DFMT_DXT1, 16, {4, 4, 8, 8}, 1 * 16 + 8},  // two 8-byte blocks per block row
      {D3DFMT_DXT3, 32, {4, 0, 8, 4}, 16},          // 16-byte blocks
  };
  for (const Case& c : cases) {
    Direct3DTexture9* t = nullptr;
    // A level count of 0 asks for the full chain: 8, 4, 2 and 1 wide, hence four levels.
    ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, c.format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK) << c.format;
    EXPECT_EQ(t->GetLevelCount(), 4u);
    D3DLOCKED_RECT whole;
    ASSERT_EQ(t->LockRect(0, &whole, nullptr, 0), D3D_OK);
    EXPECT_EQ(uint32_t(whole.Pitch), c.pitch8);
    auto* base = static_cast<uint8_t*>(whole.pBits);
    // Level 0 has 8 pixel rows, but DXT formats pack it into 2 block rows, so pitch times rows
    // covers the whole level in both cases.
    for (uint32_t i = 0; i < c.pitch8 * (c.format == D3DFMT_DXT1 || c.format == D3DFMT_DXT3 ? 2 : 8); ++i)
      ASSERT_EQ(base[i], 0) << "levels start zeroed";
    EXPECT_EQ(t->LockRect(0, &whole, nullptr, 0), D3DERR_INVALIDCALL);  // locked already
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    D3DLOCKED_RECT part;
    // The partial lock must point into the same memory the whole lock returned, so its offset from
    // base is compared with the expected first byte.
    ASSERT_EQ(t->LockRect(0, &part, &c.rect, 0), D3D_OK);
    EXPECT_EQ(static_cast<uint8_t*>(part.pBits) - base, ptrdiff_t(c.offset)) << c.format;
    static_cast<uint8_t*>(part.pBits)[0] = 0xA5;
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    // A read-only lock of the whole level sees the byte written through the partial lock, which
    // shows the two locks share one buffer.
    ASSERT_EQ(t->LockRect(0, &whole, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<uint8_t*>(whole.pBits)[c.offset], 0xA5);
    t->UnlockRect(0);
    // The smallest level still has one block or pixel.
    D3DSURFACE_DESC d;
    // Level 3 of an 8-wide chain is 8 >> 3 = 1 wide, even for DXT, where the memory still holds
    // one 4 by 4 block.
    ASSERT_EQ(t->GetLevelDesc(3, &d), D3D_OK);
    EXPECT_EQ(d.Width, 1u);
    // Right edge 9 is past the 8-pixel width, so the rectangle is refused.
    const RECT outside{6, 6, 9, 8};
    EXPECT_EQ(t->LockRect(0, &part, &outside, 0), D3DERR_INVALIDCALL);
    // Level 4 is one past the last of the four levels.
    EXPECT_EQ(t->LockRect(4, &part, nullptr, 0), D3DERR_INVALIDCALL);
    t->Release();
  }
  Direct3DTexture9* t = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  // Left edge 2 does not fall on a 4-pixel block boundary, so DXT refuses it.
  const RECT unaligned{2, 0, 6, 4};
  D3DLOCKED_RECT part;
  EXPECT_EQ(t->LockRect(0, &part, &unaligned, 0), D3DERR_INVALIDCALL);
  t->Release();
  // Width 6 is not a multiple of 4, so a DXT texture is refused at creation with a logged reason.
  EXPECT_EQ(device->CreateTexture(6, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
  EXPECT_NE(output.find("[D3D9] CreateTexture: DXT level 0 is not a multiple of 4"), std::string::npos);
}

TEST_F(D3D9Device, VertexFormatsDecodeStridesAndFields) {
  struct Case {
    uint32_t fvf;
    bool valid;
    uint32_t stride;
  };
  // Each code is paired with whether decoding accepts it and, if it does, the stride in bytes;
  // strides are checked only for accepted codes, since the layout is not compared on failure.
  const Case cases[] = {
      {0x815E, true, 56},  {0x835E, true, 72},   {0x244, true, 36},  {0x842, true, 80},
      {0x112, true, 32},   {0x1006, true, 16},   {0x4002, true, 16}, {0x30142, true, 20},  // one 1-float set
      {0x1002, false, 0},  {0x900E, false, 0},   {0x14, false, 0},   {0x900, false, 0},
      {0x30002, false, 0}, {0x200000, false, 0},
  };
  for (const Case& c : cases) {
    D3D9FvfLayout l;
    EXPECT_EQ(d3d9DecodeFvf(c.fvf, &l), c.valid) << std::hex << c.fvf;
    if (c.valid) {
      EXPECT_EQ(l.stride, c.stride) << std::hex << c.fvf;
    }
  }
  // The 3D layer's 56-byte vertex: four weights, the indices word, normal, diffuse, one uv set.
  uint8_t v[56] = {};
  for (int i = 0; i < 3; ++i) putFloat(v + 4 * i, float(i + 1));
  putFloat(v + 12, 0.25f);
  putFloat(v + 16, 0.75f);
  v[28] = 1;
  v[29] = 2;
  putFloat(v + 36, 1.0f);
  put32(v + 44, 0x80FF4020u);
  putFloat(v + 48, 0.5f);
  putFloat(v + 52, -2.0f);
  D3D9FvfLayout l;
  ASSERT_TRUE(d3d9DecodeFvf(0x815E, &l));
  // The field values come straight from the raw bytes through the decoded layout; no device is
  // needed.
  const D3D9Vertex d = d3d9ReadVertex(l, v);
  EXPECT_EQ(d.position[2], 3.0f);
  EXPECT_EQ(d.weightCount, 4u);
  EXPECT_EQ(d.weights[1], 0.75f);
  // Bytes 1 and 2 at offsets 28 and 29 read little-endian as 0x0201.
  EXPECT_EQ(d.blendIndices, 0x0201u);
  EXPECT_EQ(d.normal[1], 1.0f);
  EXPECT_EQ(d.diffuse, 0x80FF4020u);
  EXPECT_EQ(d.tex[0][1], -2.0f);
}

TEST_F(D3D9Device, ResetIsRefusedWhileDefaultPoolResourcesLive) {
  ASSERT_EQ(create(), D3D_OK);
  Direct3DTexture9* managed = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  D3DLOCKED_RECT l;
  // Byte 5 is set in the managed texture so the end of the test can show managed contents outlive
  // the reset.
  managed->LockRect(0, &l, nullptr, 0);
  static_cast<uint8_t*>(l.pBits)[5] = 7;
  managed->UnlockRect(0);
  // A default-pool render target is the kind of resource that must be gone before a reset.
  Direct3DTexture9* target = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                  nullptr),
            D3D_OK);
  D3DPRESENT_PARAMETERS p = windowed(32, 16);
  // The refused reset also leaves the device needing a reset, which TestCooperativeLevel reports
  // next.
  EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL);
  EXPECT_NE(output.find("a default-pool resource is still alive"), std::string::npos);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  // Bound, the target outlives its last handle and still blocks the reset.
  ASSERT_EQ(device->SetTexture(1, target), D3D_OK);
  EXPECT_EQ(target->Release(), 1u);
  Direct3DTexture9* bound = nullptr;
  // GetTexture hands back another reference, released at once, so only the binding's reference
  // remains.
  ASSERT_EQ(device->GetTexture(1, &bound), D3D_OK);
  EXPECT_EQ(bound, target);
  bound->Release();
  EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL);
  // Unbinding drops the last reference, so the render target is destroyed and no longer blocks
  // Reset.
  ASSERT_EQ(device->SetTexture(1, nullptr), D3D_OK);  // the last reference goes
  // A held back buffer blocks it as well.
  Direct3DSurface9* back = nullptr;
  // GetBackBuffer hands out a reference to the back buffer; while it is held the reset is refused.
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  EXPECT_EQ(device->Reset(&p), D3DERR_INVALIDCALL);
  back->Release();
  // With the back buffer released nothing blocks the reset, and the device becomes usable again.
  ASSERT_EQ(device->Reset(&p), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  EXPECT_EQ(p.BackBufferWidth, 32u);
  D3DVIEWPORT9 v;
  // The viewport follows the new 32-wide back buffer rather than the old 64.
  device->GetViewport(&v);
  EXPECT_EQ(v.Width, 32u);
  // Managed contents survive.
  managed->LockRect(0, &l, nullptr, 0);
  EXPECT_EQ(static_cast<uint8_t*>(l.pBits)[5], 7);
  managed->UnlockRect(0);
  managed->Release();
}

TEST_F(D3D9Device, ResourcesKeepTheDeviceAndBindingsDropWithIt) {
  ASSERT_EQ(create(), D3D_OK);
  Direct3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0x842, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  Direct3DTexture9* t = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  device->SetTexture(0, t);
  device->SetStreamSource(0, vb, 0, 80);
  EXPECT_EQ(device->Release(), 0u);  // bindings go; the buffer and texture keep the device's memory
  // Null so TearDown does not release a device whose count is already 0.
  device = nullptr;
  void* data = nullptr;
  // The buffer is still lockable and writable after the device's own count reached 0.
  ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
  std::memset(data, 1, 64);
  vb->Unlock();
  EXPECT_EQ(t->Release(), 0u);
  EXPECT_EQ(vb->Release(), 0u);  // the device goes with the last one (the leak checker watches)
}

TEST_F(D3D9Device, FillCopyAndReadBackGiveExactBytes) {
  ASSERT_EQ(create(), D3D_OK);
  // The whole 64 by 32 back buffer takes 0xFF102030 first; every copied pixel not in the filled
  // rectangle carries this colour.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030u, 1.0f, 0), D3D_OK);
  Direct3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  // Right and bottom edges are exclusive: the fill covers x 2 to 3 and y 1 to 2.
  const RECT fill{2, 1, 4, 3};
  ASSERT_EQ(device->ColorFill(back, &fill, 0x80FF0000u), D3D_OK);
  Direct3DTexture9* target = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                  nullptr),
            D3D_OK);
  Direct3DSurface9* level = nullptr;
  ASSERT_EQ(target->GetSurfaceLevel(0, &level), D3D_OK);
  const RECT from{0, 0, 4, 4};
  // An unscaled copy of the top-left 4 by 4 pixels into the same place on the target level.
  ASSERT_EQ(device->StretchRect(back, &from, level, &from, D3DTEXF_NONE), D3D_OK);
  // Scaled copies take the nearest pixel.
  const RECT half{2, 0, 4, 2}, wide{4, 4, 8, 8};
  // The 2 by 2 source doubles into a 4 by 4 destination; each destination pixel takes source x = 2
  // + (dx - 4) / 2 and y = (dy - 4) / 2, so (5, 6) reads (2, 1), which was filled, and (4, 5)
  // reads (2, 0), which was not.
  ASSERT_EQ(device->StretchRect(back, &half, level, &wide, D3DTEXF_NONE), D3D_OK);
  Direct3DSurface9* copy = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr),
            D3D_OK);
  // Copies the whole target level into the 8 by 8 system-memory surface so its bytes can be locked
  // and read.
  ASSERT_EQ(device->GetRenderTargetData(level, copy), D3D_OK);
  D3DLOCKED_RECT l;
  ASSERT_EQ(copy->LockRect(&l, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Builds each 32-bit colour from its four bytes in little-endian order, the same order the
  // colour values were given in.
  auto pixel = [&](int x, int y) {
    const uint8_t* p = static_cast<const uint8_t*>(l.pBits) + y * l.Pitch + x * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  };
  EXPECT_EQ(pixel(0, 0), 0xFF102030u);
  EXPECT_EQ(pixel(2, 1), 0x80FF0000u);
  EXPECT_EQ(pixel(3, 2), 0x80FF0000u);
  // Bottom edge 3 of the fill is exclusive, so (3, 3) keeps the clear colour.
  EXPECT_EQ(pixel(3, 3), 0xFF102030u);
  EXPECT_EQ(pixel(4, 4), 0xFF102030u);  // from (2, 0), outside the filled rectangle
  EXPECT_EQ(pixel(4, 5), 0xFF102030u);
  EXPECT_EQ(pixel(5, 6), 0x80FF0000u);  // from (2, 1)
  EXPECT_EQ(pixel(7, 7), 0x80FF0000u);
  EXPECT_EQ(pixel(5, 0), 0u);  // never written: zero
  copy->UnlockRect();
  // Readback wants a plain, same-sized system-memory surface and a single-sample target.
  Direct3DSurface9* small = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &small, nullptr),
            D3D_OK);
  // The 4 by 4 surface does not match the 8 by 8 level.
  EXPECT_EQ(device->GetRenderTargetData(level, small), D3DERR_INVALIDCALL);
  Direct3DSurface9* multi = nullptr;
  // Multisample type 4 makes this target multisampled, which readback refuses with a logged
  // reason.
  ASSERT_EQ(device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, 4, 0, false, &multi, nullptr), D3D_OK);
  EXPECT_EQ(device->GetRenderTargetData(multi, small), D3DERR_INVALIDCALL);
  EXPECT_NE(output.find("source is multisampled"), std::string::npos);
  // Right edge 9 is past the 8-wide level.
  const RECT outside{0, 0, 9, 1};
  EXPECT_EQ(device->ColorFill(level, &outside, 0), D3DERR_INVALIDCALL);
  // All these types share the D3D9Object base, so one loop releases them; level goes before
  // target.
  for (D3D9Object* o : std::initializer_list<D3D9Object*>{multi, small, copy, level, target, back})
    o->Release();
}

// Clears with rectangles touch exactly the pixels inside them (clipped to the target), on a target
// whose pixels have unequal bytes and one whose pixels repeat a byte.
TEST_F(D3D9Device, ClearRectanglesTouchExactlyTheirPixels) {
  ASSERT_EQ(create(), D3D_OK);
  Direct3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  Direct3DSurface9* copy = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(64, 32, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr),
            D3D_OK);
  // The second rectangle is clipped to x 50 to 63 and y 25 to 31; its part past the target is
  // never visited by the check loops.
  const RECT rects[2] = {{3, 2, 20, 9}, {50, 25, 80, 40}};  // the second reaches past the corner
  // 0x11223344 has four different bytes, so a wrong byte order shows; 0x77777777 repeats one byte,
  // so a fill done by repeated bytes also has to touch exactly the right pixels.
  for (const uint32_t color : {0x11223344u, 0x77777777u}) {
    SCOPED_TRACE(color);
    // A full clear first, so nothing from the previous colour's pass remains.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Clear(2, rects, D3DCLEAR_TARGET, color, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->GetRenderTargetData(back, copy), D3D_OK);
    D3DLOCKED_RECT l;
    ASSERT_EQ(copy->LockRect(&l, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t wrong = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 64; ++x) {
        uint32_t p;
        // memcpy reads the four bytes without an unaligned or aliasing pointer read.
        std::memcpy(&p, static_cast<const uint8_t*>(l.pBits) + y * l.Pitch + x * 4, 4);
        bool inside = false;
        for (const RECT& r : rects)
          inside = inside || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
        // Counting the wrong pixels keeps the result to one expectation instead of up to 2048
        // failures.
        if (p != (inside ? color : 0xFF000000u)) ++wrong;
      }
    }
    copy->UnlockRect();
    EXPECT_EQ(wrong, 0u);
  }
  copy->Release();
  back->Release();
}

TEST_F(D3D9Device, DrawsAreRecordedWithTheirStateAndMemoryDrawsUnbindTheStream) {
  // Full logging is what fills rec().calls, which the end of the test searches.
  d3d9SetLogLevel(D3D9LogLevel::kFull);
  ASSERT_EQ(create(), D3D_OK);
  // A vertex shader named by its comment.
  const std::vector<uint8_t> vs = blob(
      {0xFFFE0200u, 0x0003FFFEu, 0x454D414Eu, 0x6D726F6Eu, 0x00326C61u, 0x0000FFFFu});  // "NAME" "normal2"
  Direct3DVertexShader9* shader = nullptr;
  ASSERT_EQ(device->CreateVertexShader(vs.data(), uint32_t(vs.size()), &shader), D3D_OK);
  Direct3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(3 * 80, D3DUSAGE_WRITEONLY, 0x842, D3DPOOL_MANAGED, &vb, nullptr),
            D3D_OK);
  Direct3DTexture9* t = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  device->SetStreamSource(0, vb, 0, 80);
  device->SetTexture(2, t);
  device->SetVertexShader(shader);
  // A value other than the default, so it appears in the draw's state list.
  device->SetRenderState(D3DRS_CULLMODE, 2);
  device->SetRenderState(D3DRS_ZWRITEENABLE, 1);  // the default: not listed
  const float constants[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Eight floats fill registers 254 and 255, four per register.
  ASSERT_EQ(device->SetVertexShaderConstantF(254, constants, 2), D3D_OK);
  // The memory draw uses the 56-byte layout, not the buffer's own.
  device->SetFVF(0x815E);
  std::vector<uint8_t> vertices(4 * 56);
  // Only the first position float is set: vertex v has x = v.
  for (int v = 0; v < 4; ++v) putFloat(vertices.data() + v * 56, float(v));
  const uint16_t idx[6] = {3, 1, 2, 2, 1, 3};
  // Minimum index 1, 3 vertices and 2 triangles, hence six 16-bit indices read from idx.
  ASSERT_EQ(
      device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 1, 3, 2, idx, D3DFMT_INDEX16, vertices.data(), 56),
      D3D_OK);
  ASSERT_EQ(rec().draws.size(), 1u);
  const D3D9Draw& d = rec().draws[0];
  EXPECT_STREQ(d.call, "DrawIndexedPrimitiveUP");
  // Only vertices 1 to 3 are recorded, so vertices[0] is source vertex 1 with x = 1.
  ASSERT_EQ(d.vertices.size(), 3u);  // vertices 1 to 3
  EXPECT_EQ(d.vertices[0].position[0], 1.0f);
  // Indices are rebased by the minimum index 1: {3, 1, 2, 2, 1, 3} becomes {2, 0, 1, 1, 0, 2}.
  EXPECT_EQ(d.indices, (std::vector<uint32_t>{2, 0, 1, 1, 0, 2}));
  EXPECT_EQ(d.renderStates, (std::vector<std::pair<uint32_t, uint32_t>>{{D3DRS_CULLMODE, 2}}));
  // The texture is recorded by its Id under stage 2.
  EXPECT_EQ(d.textures[2], t->Id());
  EXPECT_EQ(d.vertexShaderName, "normal2");
  // The constants are one flat array of four floats per register; 254 * 4 + 5 is the second float
  // of register 255, which is constants[5], 6.
  EXPECT_EQ(d.vertexConstants[254 * 4 + 5], 6.0f);
  // No viewport was set, so the recorded one covers the 64-wide back buffer.
  EXPECT_EQ(d.viewport.Width, 64u);
  // The memory draw left no stream source: a buffer draw now is refused.
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
  EXPECT_NE(output.find("no stream source"), std::string::npos);
  // The refused draw is not counted: one draw and its two primitives.
  EXPECT_EQ(rec().counts.draws, 1u);
  EXPECT_EQ(rec().counts.primitives, 2u);
  // The call level saw the state traffic in order.
  bool sawCull = false;
  // Scans the call log for a SetRenderState whose first argument is the cull-mode state number.
  for (const D3D9Call& c : rec().calls) sawCull |= std::string(c.name) == "SetRenderState" && c.args[0] == 22;
  EXPECT_TRUE(sawCull);
  shader->Release();
  vb->Release();
  t->Release();
}

TEST_F(D3D9Device, EveryNumberACallerHandsInIsChecked) {
  d3d9SetLogLevel(D3D9LogLevel::kFull);
  ASSERT_EQ(create(), D3D_OK);
  device->SetFVF(0x842);
  std::vector<uint8_t> vertices(4 * 80);
  const uint16_t bad[3] = {0, 1, 4};  // 4 vertices: index 4 is past them
  EXPECT_EQ(
      device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 1, bad, D3DFMT_INDEX16, vertices.data(), 80),
      D3DERR_INVALIDCALL);
  const uint16_t low[3] = {0, 1, 2};  // below the minimum index 1
  EXPECT_EQ(
      device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 1, 3, 1, low, D3DFMT_INDEX16, vertices.data(), 80),
      D3DERR_INVALIDCALL);
  // The FVF 0x842 has the 80-byte stride from the decode table, so 56 is refused.
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices.data(), 56),
            D3DERR_INVALIDCALL);  // stride
  EXPECT_EQ(device->DrawPrimitiveUP(9, 1, vertices.data(), 80), D3DERR_INVALIDCALL);
  // Zero primitives are refused rather than drawn as nothing.
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 0, vertices.data(), 80), D3DERR_INVALIDCALL);
  // None of the refused memory draws left a draw record.
  EXPECT_TRUE(rec().draws.empty());

  Direct3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(3 * 80, D3DUSAGE_WRITEONLY, 0x842, D3DPOOL_MANAGED, &vb, nullptr),
            D3D_OK);
  Direct3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device->CreateIndexBuffer(6, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
            D3D_OK);
  void* data = nullptr;
  // Offset 200 plus 41 bytes reaches 241, one past the 240-byte buffer.
  EXPECT_EQ(vb->Lock(200, 41, &data, 0), D3DERR_INVALIDCALL);
  // Offset 241 starts past the end, even with a size of 0.
  EXPECT_EQ(vb->Lock(241, 0, &data, 0), D3DERR_INVALIDCALL);
  // Six bytes hold three 16-bit indices.
  ASSERT_EQ(ib->Lock(0, 6, &data, 0), D3D_OK);
  const uint8_t indexBytes[6] = {0, 0, 1, 0, 3, 0};  // index 3 is past the three vertices
  std::memcpy(data, indexBytes, 6);
  ib->Unlock();
  // A second Unlock with no lock held is refused.
  EXPECT_EQ(ib->Unlock(), D3DERR_INVALIDCALL);
  device->SetStreamSource(0, vb, 0, 80);
  device->SetIndices(ib);
  // With 3 vertices allowed, the stored index 3 falls outside 0 to 2.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3DERR_INVALIDCALL);
  // Four vertices are more than the three the buffer holds.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 1),
            D3DERR_INVALIDCALL);  // 4 > buffer
  // Starting at index 1, three indices need 8 bytes, past the 6-byte buffer.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 1, 1),
            D3DERR_INVALIDCALL);  // past the ib
  // Start vertex 1 plus three vertices needs a fourth vertex.
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3DERR_INVALIDCALL);
  // The only accepted draw in this test, which is why exactly one record remains at the end.
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
  // Offset 240 equals the buffer size and leaves no vertex.
  EXPECT_EQ(device->SetStreamSource(0, vb, 240, 80), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetStreamSource(1, vb, 0, 80), D3DERR_INVALIDCALL);

  const float f[8] = {};
  // Two registers from 255 end at 256, past the hardware limit given in the comment.
  EXPECT_EQ(device->SetVertexShaderConstantF(255, f, 2), D3DERR_INVALIDCALL);  // 256 in hardware
  // 0xFFFFFFFF plus 2 wraps to 1 in 32 bits, and the range must still be refused.
  EXPECT_EQ(device->SetVertexShaderConstantF(0xFFFFFFFFu, f, 2), D3DERR_INVALIDCALL);
  ASSERT_EQ(device->SetSoftwareVertexProcessing(true), D3D_OK);
  EXPECT_EQ(device->SetVertexShaderConstantF(255, f, 2), D3D_OK);  // software processing has more
  // The buffer was created while hardware processing was on, so a draw from it is refused once
  // software processing is switched on.
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);  // buffer made for hardware
  // Two registers from 31 end past the pixel constant range.
  EXPECT_EQ(device->SetPixelShaderConstantF(31, f, 2), D3DERR_INVALIDCALL);
  // State numbers 0 and 210 are not accepted, while POINTSIZE is.
  EXPECT_EQ(device->SetRenderState(0, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetRenderState(210, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetRenderState(D3DRS_POINTSIZE, 1), D3D_OK);  // defined by the platform
  // Sampler 16 is one past samplers 0 to 15.
  EXPECT_EQ(device->SetSamplerState(16, D3DSAMP_ADDRESSU, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetSamplerState(0, 0, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetTextureStageState(0, 12, 1), D3DERR_INVALIDCALL);
  // Stage 8 is one past stages 0 to 7.
  EXPECT_EQ(device->SetTextureStageState(8, D3DTSS_COLOROP, 1), D3DERR_INVALIDCALL);
  // The stage number is checked even when the texture is null.
  EXPECT_EQ(device->SetTexture(16, nullptr), D3DERR_INVALIDCALL);
  // X 60 plus width 8 reaches 68, past the 64-wide target.
  D3DVIEWPORT9 v{60, 0, 8, 8, 0, 1};
  EXPECT_EQ(device->SetViewport(&v), D3DERR_INVALIDCALL);
  const RECT clearRect{0, 0, 1, 1};
  // A count of 1 with no rectangle array is refused.
  EXPECT_EQ(device->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3DERR_INVALIDCALL);
  // Z 2.0 is outside the 0 to 1 depth range.
  EXPECT_EQ(device->Clear(1, &clearRect, D3DCLEAR_TARGET, 0, 2.0f, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(rec().draws.size(), 1u);
  vb->Release();
  ib->Release();
}

// Long index runs, so the stray index sits in the vectorised body or the tail of the range check,
// in both widths, including values with the top bit set (which a signed compare would take as small).
TEST_F(D3D9Device, EveryIndexOfALongRunIsInsideTheVertexRange) {
  d3d9SetLogLevel(D3D9LogLevel::kFull);
  ASSERT_EQ(create(), D3D_OK);
  device->SetFVF(0x842);
  // 300 indices make 100 triangles over vertices 5 to 104.
  constexpr uint32_t kMin = 5, kVertices = 100, kCount = 300;
  // The memory holds all 105 vertices, so every in-range index addresses real bytes.
  std::vector<uint8_t> vertices(size_t(kMin + kVertices) * 80);
  struct Case {
    uint32_t format, at, value;
    HRESULT result;
  };
  const Case cases[] = {
      {D3DFMT_INDEX16, 0, kMin, D3D_OK},
      {D3DFMT_INDEX16, 150, kMin + kVertices - 1, D3D_OK},
      {D3DFMT_INDEX16, 150, kMin + kVertices, D3DERR_INVALIDCALL},  // one past the range
      {D3DFMT_INDEX16, 299, kMin - 1, D3DERR_INVALIDCALL},          // below the minimum, in the tail
      {D3DFMT_INDEX16, 8, 0x8000, D3DERR_INVALIDCALL},
      {D3DFMT_INDEX16, 17, 0xFFFF, D3DERR_INVALIDCALL},
      {D3DFMT_INDEX32, 150, kMin + kVertices - 1, D3D_OK},
      {D3DFMT_INDEX32, 64, kMin + kVertices, D3DERR_INVALIDCALL},
      {D3DFMT_INDEX32, 298, 0, D3DERR_INVALIDCALL},
      {D3DFMT_INDEX32, 3, 0x80000000u, D3DERR_INVALIDCALL},
      {D3DFMT_INDEX32, 40, 0xFFFFFFFFu, D3DERR_INVALIDCALL},
  };
  for (const Case& c : cases) {
    const uint32_t size = c.format == D3DFMT_INDEX16 ? 2 : 4;
    std::vector<uint8_t> indices(size_t(kCount) * size);
    for (uint32_t i = 0; i < kCount; ++i) {
      // Filler indices are kMin + (i * 7) % 100; as 7 and 100 share no factor, the first 100
      // indices cover all 100 vertices and each appears three times, so replacing one index keeps
      // the full range.
      const uint32_t value = i == c.at ? c.value : kMin + (i * 7) % kVertices;
      // Each index is written little-endian in 2 or 4 bytes.
      for (uint32_t b = 0; b < size; ++b) indices[size_t(i) * size + b] = uint8_t(value >> (8 * b));
    }
    // Cleared each case so a refused draw can be shown to leave no record.
    rec().clear();
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, kMin, kVertices, kCount / 3, indices.data(),
                                             c.format, vertices.data(), 80),
              c.result)
        << "format " << c.format << " index " << c.at << " = " << c.value;
    if (c.result == D3D_OK) {
      ASSERT_EQ(rec().draws.size(), 1u);
      EXPECT_EQ(rec().draws[0].indices.size(), size_t(kCount));
      // Every vertex from 5 to 104 is used, so all 100 are recorded.
      EXPECT_EQ(rec().draws[0].vertices.size(), size_t(kVertices));  // lowest to highest
    } else {
      EXPECT_TRUE(rec().draws.empty());
    }
  }
}

TEST_F(D3D9Device, ShaderByteCodeIsWalkedTokenByToken) {
  struct Case {
    const char* what;
    bool pixel;
    std::vector<uint32_t> tokens;
    bool valid;
  };
  const Case cases[] = {
      {"vs 1.1 with def literals",
       false,
       {0xFFFE0101u, 0x00000051u, 0xA00F0000u, 0x3F000000u, 0x00000000u, 0x3F800000u, 0x3F800000u,
        0x00000001u, 0xC00F0000u, 0x90E40000u, 0x0000FFFFu},
       true},
      {"vs 2.0 lengths", false, {0xFFFE0200u, 0x02000001u, 0x800F0000u, 0x90E40000u, 0x0000FFFFu}, true},
      {"ps 1.4 phase",
       true,
       {0xFFFF0104u, 0x0000FFFDu, 0x00000001u, 0x800F0000u, 0xB0E40000u, 0x0000FFFFu},
       true},
      {"no end", false, {0xFFFE0200u, 0x02000001u, 0x800F0000u, 0x90E40000u}, false},
      {"comment past the end", false, {0xFFFE0200u, 0x0005FFFEu, 0x0u, 0x0000FFFFu}, false},
      {"instruction past the end", false, {0xFFFE0200u, 0x05000001u, 0x800F0000u, 0x0000FFFFu}, false},
      {"def past the end", false, {0xFFFE0101u, 0x00000051u, 0xA00F0000u, 0x0000FFFFu}, false},
      // Declarations and definitions of models 2 and 3 state their whole length.
      {"def shorter than its literals", false, {0xFFFE0200u, 0x01000051u, 0xA0230000u, 0x0000FFFFu}, false},
      {"defi shorter than its literals",
       false,
       {0xFFFE0200u, 0x02000030u, 0xF0E40000u, 0u, 0x0000FFFFu},
       false},
      {"defb longer than its literal",
       false,
       {0xFFFE0200u, 0x0300002Fu, 0xE00F0000u, 1u, 0u, 0x0000FFFFu},
       false},
      {"dcl without its register", true, {0xFFFF0200u, 0x0100001Fu, 0x80000000u, 0x0000FFFFu}, false},
      {"dcl whole", true, {0xFFFF0200u, 0x0200001Fu, 0x80000000u, 0x900F0000u, 0x0000FFFFu}, true},
      {"def whole", false, {0xFFFE0200u, 0x05000051u, 0xA00F0000u, 0u, 0u, 0u, 0u, 0x0000FFFFu}, true},
      {"model above the caps", true, {0xFFFF0300u, 0x0000FFFFu}, false},
      {"pixel code as vertex", false, {0xFFFF0200u, 0x0000FFFFu}, false},
      {"unknown model", false, {0xFFFE0107u, 0x0000FFFFu}, false},
      {"parameter where an instruction belongs", false, {0xFFFE0200u, 0x800F0000u, 0x0000FFFFu}, false},
      {"unknown instruction", false, {0xFFFE0200u, 0x00000070u, 0x0000FFFFu}, false},
  };
  ASSERT_EQ(create(), D3D_OK);
  for (const Case& c : cases) {
    std::vector<uint8_t> b;
    // The same little-endian packing as blob.
    for (uint32_t t : c.tokens)
      for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t >> (8 * i)));
    std::string why;
    EXPECT_EQ(
        d3d9ValidateShader(b.data(), b.size(), c.pixel, c.pixel ? 0xFFFF0200u : 0xFFFE0200u, nullptr, &why),
        c.valid)
        << c.what << ": " << why;
    if (c.pixel) {
      Direct3DPixelShader9* s = nullptr;
      // Device creation must agree with the validator on every case; s is released only when it
      // was created.
      EXPECT_EQ(device->CreatePixelShader(b.data(), uint32_t(b.size()), &s) == D3D_OK, c.valid) << c.what;
      if (s) s->Release();
    } else {
      Direct3DVertexShader9* s = nullptr;
      EXPECT_EQ(device->CreateVertexShader(b.data(), uint32_t(b.size()), &s) == D3D_OK, c.valid) << c.what;
      if (s) s->Release();
    }
  }
}

TEST_F(D3D9Device, InjectedFailures) {
  // Creation by behaviour and mode: mixed fails, software multithreaded in a window works.
  d3d9SetFaultHook([](const D3D9FaultQuery& q) {
    // Any call other than a mixed-processing CreateDevice passes with D3D_OK.
    return q.call == "CreateDevice" && (q.behaviour & D3DCREATE_MIXED_VERTEXPROCESSING) ? D3DERR_NOTAVAILABLE
                                                                                        : D3D_OK;
  });
  EXPECT_EQ(create(D3DCREATE_MIXED_VERTEXPROCESSING), D3DERR_NOTAVAILABLE);
  // A failed creation leaves the device pointer null.
  EXPECT_EQ(device, nullptr);
  ASSERT_EQ(create(D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED), D3D_OK);
  D3DDEVICE_CREATION_PARAMETERS cp;
  device->GetCreationParameters(&cp);
  // The creation parameters report the behaviour flags exactly as given.
  EXPECT_EQ(cp.BehaviorFlags, D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED);
  // A device made for software processing cannot switch to hardware.
  EXPECT_EQ(device->SetSoftwareVertexProcessing(false), D3DERR_INVALIDCALL);

  // Each resource and shader creation fails when asked to.
  const std::vector<uint8_t> vs = blob({0xFFFE0101u, 0x0000FFFFu});
  const std::vector<uint8_t> ps = blob({0xFFFF0101u, 0x0000FFFFu});
  const char* calls[] = {"CreateTexture",      "CreateVertexBuffer",        "CreateIndexBuffer",
                         "CreateRenderTarget", "CreateDepthStencilSurface", "CreateOffscreenPlainSurface",
                         "CreateVertexShader", "CreatePixelShader"};
  for (const char* name : calls) {
    // Only the named creation fails; the others must still succeed in the same pass.
    d3d9SetFaultHook(
        [name](const D3D9FaultQuery& q) { return q.call == name ? D3DERR_OUTOFVIDEOMEMORY : D3D_OK; });
    Direct3DTexture9* t = nullptr;
    Direct3DVertexBuffer9* vb = nullptr;
    Direct3DIndexBuffer9* ib = nullptr;
    Direct3DSurface9* rt = nullptr;
    Direct3DSurface9* ds = nullptr;
    Direct3DSurface9* off = nullptr;
    Direct3DVertexShader9* v = nullptr;
    Direct3DPixelShader9* p = nullptr;
    // All eight creations run on every pass, in the same order as calls, so results[i] lines up
    // with calls[i].
    const HRESULT results[] = {
        device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
        device->CreateVertexBuffer(56, 0, 0, D3DPOOL_MANAGED, &vb, nullptr),
        device->CreateIndexBuffer(6, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
        device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, 0, 0, false, &rt, nullptr),
        device->CreateDepthStencilSurface(4, 4, D3DFMT_D24S8, 0, 0, true, &ds, nullptr),
        device->CreateOffscreenPlainSurface(4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &off, nullptr),
        device->CreateVertexShader(vs.data(), uint32_t(vs.size()), &v),
        device->CreatePixelShader(ps.data(), uint32_t(ps.size()), &p),
    };
    for (size_t i = 0; i < std::size(calls); ++i)
      EXPECT_EQ(results[i], std::string(calls[i]) == name ? D3DERR_OUTOFVIDEOMEMORY : D3D_OK)
          << name << " " << calls[i];
    // Failed creations left their pointer null, and those are skipped.
    for (D3D9Object* o : std::initializer_list<D3D9Object*>{t, vb, ib, rt, ds, off, v, p})
      if (o) o->Release();
  }

  // Loss at Present, then the cooperative level and reset paths.
  d3d9SetFaultHook([](const D3D9FaultQuery& q) { return q.call == "Present" ? D3DERR_DEVICELOST : D3D_OK; });
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  d3d9SetFaultHook(nullptr);
  // The loss persists after the hook is removed: Present still reports it.
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  // The queued levels are returned in order; once they run out the lost device reports that it
  // needs a reset.
  d3d9QueueCooperativeLevels({D3DERR_DEVICELOST, D3DERR_DEVICELOST});
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  D3DPRESENT_PARAMETERS p = windowed();
  d3d9SetFaultHook([](const D3D9FaultQuery& q) { return q.call == "Reset" ? D3DERR_DEVICELOST : D3D_OK; });
  // A reset can itself fail when the hook asks it to.
  EXPECT_EQ(device->Reset(&p), D3DERR_DEVICELOST);
  d3d9SetFaultHook(nullptr);
  ASSERT_EQ(device->Reset(&p), D3D_OK);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // Only the successful Present is counted; the two lost ones are not.
  EXPECT_EQ(rec().counts.presents, 1u);
}

TEST_F(D3D9Device, SwapChainAndModes) {
  // Full screen needs a mode of that size; alpha back buffers go over their X display format.
  D3DPRESENT_PARAMETERS full = windowed(800, 600);
  full.Windowed = false;
  full.BackBufferFormat = D3DFMT_X8R8G8B8;
  ASSERT_EQ(create(D3DCREATE_MIXED_VERTEXPROCESSING, full), D3D_OK);
  // Released and set to null so the next create() assigns a fresh device and TearDown does not
  // release this one.
  device->Release();
  device = nullptr;
  // No display mode is 801 wide, so full-screen creation is refused.
  full.BackBufferWidth = 801;
  EXPECT_EQ(create(D3DCREATE_MIXED_VERTEXPROCESSING, full), D3DERR_INVALIDCALL);
  D3DPRESENT_PARAMETERS w = windowed();
  w.BackBufferFormat = D3DFMT_R5G6B5;  // the desktop is 32-bit
  EXPECT_EQ(create(D3DCREATE_MIXED_VERTEXPROCESSING, w), D3DERR_INVALIDCALL);
  w = windowed();
  // Multisample type 8 is refused at creation.
  w.MultiSampleType = 8;
  EXPECT_EQ(create(D3DCREATE_MIXED_VERTEXPROCESSING, w), D3DERR_INVALIDCALL);
  // Mixed and software processing requested together are refused.
  EXPECT_EQ(create(D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING),
            D3DERR_INVALIDCALL);
  // A back end named explicitly that this build lacks makes creation fail.
  d3d9SetBackendChoice("vector");
  EXPECT_EQ(create(), D3DERR_NOTAVAILABLE);
  EXPECT_NE(output.find("pixel back end \"vector\" is not available"), std::string::npos);
}

TEST_F(D3D9Device, ScanLinePollsReachTheBlankUnderTheVirtualClock) {
  // The adapter gains the read-scan-line cap; without it GetRasterStatus is refused, as the end
  // shows.
  AdapterDesc a = d3d9QualifyingAdapter();
  a.caps.Caps |= D3DCAPS_READ_SCANLINE;
  d3d9SetAdapters({a});
  ASSERT_EQ(create(), D3D_OK);
  // The virtual clock makes each poll's time step fixed, so the poll count and elapsed time are
  // exact.
  clockSetVirtual(true);
  uint32_t ms = timeGetTime();
  D3DRASTER_STATUS s;
  int polls = 0;
  do {
    ASSERT_EQ(device->GetRasterStatus(0, &s), D3D_OK);
    ++polls;
  } while (!s.InVBlank && polls < 1000);
  EXPECT_TRUE(s.InVBlank);
  // Each poll moves one line down the 32-line back buffer, so the blank arrives on poll 32.
  EXPECT_EQ(polls, 32);  // a 32-line back buffer
  // Reaching the blank took at most 17 ms of virtual time.
  EXPECT_LE(timeGetTime() - ms, 17u);
  clockSetVirtual(false);
  device->Release();
  device = nullptr;
  // Back to an adapter without the cap, so the same call is refused.
  d3d9SetAdapters({d3d9QualifyingAdapter()});
  ASSERT_EQ(create(), D3D_OK);
  EXPECT_EQ(device->GetRasterStatus(0, &s), D3DERR_INVALIDCALL);
}

}  // namespace
