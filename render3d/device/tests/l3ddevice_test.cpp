// The device over the recording Direct3D 9 stand-in: the adapter table, the mode search and its
// fall-backs, creation fall-backs, the caps log, every reset path, viewports, screenshots.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/LExceptGame.h"
#include "base/DData.h"
#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "render3d/device/L3DDevice.h"

namespace {

using namespace platform;

// Fixture giving each test a freshly reset Direct3D layer, a 320x240 popup window, captured debug
// output and recorded message boxes; tests call init() to install an adapter table before creating
// the device.
class L3dDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layer is reset before the backend choice, so every test starts from its default
    // adapters, hooks and queues.
    d3d9ResetForTests();
    d3d9SetBackendChoice("none");
    // Every debug line goes into log for the caps-log test; the previous sink is kept so TearDown
    // can put it back.
    previousSink = setDebugOutputSink([this](std::string_view text) { log += text; });
    // Message boxes are recorded instead of echoed, which is how fatal() reads what a fatal report
    // showed.
    messageBoxSetEcho(false);
    messageBoxClearRecords();
    l3dReportFlags = 1;
    l3dLogLevel = 0;
    registerClass(u"L3dDeviceTest", defWindowProc);
    // The 320x240 client area is the windowed back-buffer size that the mode and viewport tests
    // expect.
    window = createWindow(0, u"L3dDeviceTest", u"test", WS_POPUP, 0, 0, 320, 240, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    // The device goes first, then the layer, then the window it was created on; the Direct3D layer
    // is reset only after all of them are gone.
    device.Release();
    l3dTerm();
    destroyWindow(window);
    unregisterClass(u"L3dDeviceTest");
    d3d9ResetForTests();
    l3dTermCommon();
    setDebugOutputSink(previousSink);
    messageBoxSetEcho(true);
  }
  // Sets the adapters before l3dInit, which builds the adapter table from them; tests that loop
  // call l3dTerm before the next init.
  void init(const std::vector<AdapterDesc>& adapters) {
    d3d9SetAdapters(adapters);
    l3dInit(nullptr);
  }
  // The text of the one box a fatal report showed.
  std::string fatal() {
    // Records are cleared on every call, so the next check sees only boxes shown after it.
    const auto records = messageBoxRecords();
    messageBoxClearRecords();
    // Anything but exactly one box yields "(n)" with the count, so a test expecting a message
    // fails showing how many boxes came up.
    return records.size() == 1 ? utf16ToMultiByte(records[0].text)
                               : "(" + std::to_string(records.size()) + ")";
  }
  // Converts the expected UTF-8 text to the layer's code page, matching the box text after
  // utf16ToMultiByte.
  static std::string cp(const char8_t* text) { return l3dCodePage(text); }

  L3DDevice device;
  HWND window = nullptr;
  std::string log;
  DebugOutputSink previousSink;
};

TEST_F(L3dDeviceTest, AdapterTableKeepsOnlyAdaptersThatCanRunTheLayer) {
  const AdapterDesc good = d3d9QualifyingAdapter();
  // Seven copies of a qualifying adapter; each of the first five is spoiled in one way, so only
  // ordinals 5 and 6 should remain.
  std::vector<AdapterDesc> adapters(7, good);
  adapters[0].caps.DevCaps &= ~D3DDEVCAPS_HWRASTERIZATION;
  adapters[1].caps.PrimitiveMiscCaps &= ~D3DPMISCCAPS_CULLCCW;
  adapters[2].caps.MaxTextureHeight = 512;
  adapters[3].caps.MaxSimultaneousTextures = 0;
  adapters[4].capsFail = true;
  adapters[5].description = "fifth";
  adapters[6].caps.MaxTextureWidth = 1024;  // the limit itself is enough
  adapters[6].description = "sixth";
  init(adapters);
  // The table is indexed 0..count-1, apart from the Direct3D ordinals, so index 0 holds ordinal 5
  // and index 1 ordinal 6.
  ASSERT_EQ(l3dGetAdapterCount(), 2u);
  EXPECT_EQ(l3dGetAdapter(0).caps.AdapterOrdinal, 5u);
  EXPECT_STREQ(l3dGetAdapter(0).identifier.Description, "fifth");
  EXPECT_EQ(l3dGetAdapter(1).caps.AdapterOrdinal, 6u);
  EXPECT_STREQ(l3dGetAdapter(1).identifier.Description, "sixth");

  // Every Direct3D call takes the record's ordinal: the device lands on adapter 6.
  device.Create(1, window, 0, 0, 0, 0, L3DDevice::kCreateWindowed);
  D3DDEVICE_CREATION_PARAMETERS created;
  ASSERT_EQ(device.GetDevice()->GetCreationParameters(&created), D3D_OK);
  EXPECT_EQ(created.AdapterOrdinal, 6u);
  // Creating a second time without Release is fatal.
  EXPECT_THROW(device.Create(1, window, 0, 0, 0, 0, 1), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[L3DDevice::Create] すでに作成されている"));
  device.Release();
  // Index 2 is past the two-entry table, although Direct3D lists seven adapters.
  EXPECT_THROW(device.Create(2, window, 0, 0, 0, 0, 1), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[L3DDevice::Create] 指定されたアダプタ番号(2)は存在しない"));
}

TEST_F(L3dDeviceTest, NoUsableAdapterOrNoDirect3DIsFatal) {
  AdapterDesc weak = d3d9QualifyingAdapter();
  // DevCaps 0 drops hardware rasterization among others, so the only adapter is left out and
  // l3dInit finds none usable.
  weak.caps.DevCaps = 0;
  d3d9SetAdapters({weak});
  EXPECT_THROW(l3dInit(nullptr), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[l3dInit] 利用可能なDirect3D対応デバイスがありません"));
  // With Direct3D itself unavailable, a different message is reported.
  d3d9SetAvailable(false);
  EXPECT_THROW(l3dInit(nullptr), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[l3dInit] Direct3Dを使用できません"));
}

// One row of the mode-search table: the adapter change, the Create arguments and what the device
// should end up with.
struct ModeCase {
  const char* name;
  void (*adapt)(AdapterDesc&);
  // Rows with createFlags 7 rather than 6 are the ones that ask for the window, as "window asked"
  // against the first row shows.
  uint32_t depth, width, height, multisample, createFlags;
  // Expected.
  uint32_t modeFlags;  // 0x1 | 0x2
  // Going by the rows, modeFlags bit 0x1 marks full screen usable and 0x2 the window: "size not
  // listed" expects 2, "desktop not windowable" expects 1; windowed is the mode the device was
  // created in.
  bool windowed;
  // fullBackBuffer is checked only when not windowed; colorDepth is, in every row here, the larger
  // depth of the usable modes, e.g. 16-bit full screen beside a 32-bit desktop gives 32.
  uint32_t fullBackBuffer, depthFormat, samples, colorDepth;
};

// Adapter change for rows that use the qualifying adapter as it is.
void none(AdapterDesc&) {}

const ModeCase kModes[] = {
    {"full screen 32 at a listed size", none, 32, 800, 600, 0, 6, 3, false, D3DFMT_A8R8G8B8, D3DFMT_D24X8, 0,
     32},
    {"window asked", none, 32, 800, 600, 0, 7, 3, true, D3DFMT_A8R8G8B8, D3DFMT_D24X8, 0, 32},
    {"size not listed: window only", none, 32, 900, 600, 0, 6, 2, true, 0, D3DFMT_D24X8, 0, 32},
    {"size 0: window only", none, 0, 0, 0, 0, 7, 2, true, 0, D3DFMT_D24X8, 0, 32},
    {"16-bit full screen asked", none, 16, 640, 480, 0, 6, 3, false, D3DFMT_R5G6B5, D3DFMT_D24X8, 0, 32},
    {"depth 0: the desktop depth first", none, 0, 640, 480, 0, 6, 3, false, D3DFMT_A8R8G8B8, D3DFMT_D24X8, 0,
     32},
    {"depth 0: 16 when the desktop depth has no such mode",
     [](AdapterDesc& a) {
       // The desktop format has only 640x480, so 800x600 at depth 0 is found only among the 16-bit
       // modes.
       a.modes = {{640, 480, 60, D3DFMT_X8R8G8B8}, {800, 600, 75, D3DFMT_R5G6B5}};
     },
     0, 800, 600, 0, 6, 3, false, D3DFMT_R5G6B5, D3DFMT_D24X8, 0, 32},
    {"refresh rate not compared",
     [](AdapterDesc& a) {
       // The only mode lists 85 Hz, yet the present parameters still carry 60 Hz.
       a.modes = {{1024, 768, 85, D3DFMT_X8R8G8B8}};
     },
     32, 1024, 768, 0, 6, 3, false, D3DFMT_A8R8G8B8, D3DFMT_D24X8, 0, 32},
    {"back buffer without alpha when alpha is refused", [](AdapterDesc& a) { a.alphaBackBuffers.clear(); },
     32, 640, 480, 0, 6, 3, false, D3DFMT_X8R8G8B8, D3DFMT_D24X8, 0, 32},
    {"16-bit depth formats passed over",
     [](AdapterDesc& a) {
       // D16 is skipped, leaving D24X4S4 as the chosen depth format.
       a.depthFormats = {D3DFMT_D16, D3DFMT_D24X4S4};
     },
     32, 640, 480, 0, 6, 3, false, D3DFMT_A8R8G8B8, D3DFMT_D24X4S4, 0, 32},
    {"multisample index 1 is two samples", none, 32, 640, 480, 1, 6, 3, false, D3DFMT_A8R8G8B8, D3DFMT_D24X8,
     2, 32},
    {"multisample index 3 is four samples", none, 32, 640, 480, 3, 6, 3, false, D3DFMT_A8R8G8B8, D3DFMT_D24X8,
     4, 32},
    {"multisample type not offered", none, 32, 640, 480, 2, 6, 3, false, D3DFMT_A8R8G8B8, D3DFMT_D24X8, 0,
     32},
    {"multisample index 16 or more is none",
     [](AdapterDesc& a) {
       // 16 and 17 are offered, yet index 16 still yields no multisampling; below that, index n
       // asks for n+1 samples, so index 2 (three samples, not offered by default) also yields
       // none.
       a.multisampleTypes = {2, 4, 16, 17};
     },
     32, 640, 480, 16, 6, 3, false, D3DFMT_A8R8G8B8, D3DFMT_D24X8, 0, 32},
    {"desktop not windowable: full screen only", [](AdapterDesc& a) { a.windowedFormats.clear(); }, 16, 640,
     480, 0, 7, 1, false, D3DFMT_R5G6B5, D3DFMT_D24X8, 0, 16},
    {"16-bit desktop, 32-bit full screen: the larger depth",
     [](AdapterDesc& a) {
       // A windowable 16-bit desktop: the window runs at 16 bits, full screen at 32, and the
       // reported colour depth is 32.
       a.currentFormat = D3DFMT_R5G6B5;
       a.windowedFormats = {D3DFMT_R5G6B5};
     },
     32, 640, 480, 0, 6, 3, false, D3DFMT_A8R8G8B8, D3DFMT_D24X8, 0, 32},
};

TEST_F(L3dDeviceTest, ModeSearchChoosesFormatsDepthAndSamples) {
  // Each row gets a fresh layer over its own adapter; Release and l3dTerm at the end let the next
  // init start over.
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(c.name);
    AdapterDesc a = d3d9QualifyingAdapter();
    c.adapt(a);
    init({a});
    device.Create(0, window, c.depth, c.width, c.height, c.multisample, c.createFlags);
    // Only the two mode bits are compared here; the feature and sync bits are checked separately
    // below.
    EXPECT_EQ(device.GetFlags() & 3, c.modeFlags);
    EXPECT_EQ(device.IsWindowed(), c.windowed);
    EXPECT_EQ(device.GetColorDepth(), c.colorDepth);
    const D3DPRESENT_PARAMETERS& p = device.GetPresentParameters();
    if (!c.windowed) {
      EXPECT_EQ(p.BackBufferFormat, c.fullBackBuffer);
      EXPECT_EQ(p.BackBufferWidth, c.width);
      // The full-screen refresh rate is 60 in every row, including the one whose only mode lists
      // 85 Hz.
      EXPECT_EQ(p.FullScreen_RefreshRateInHz, 60u);
      EXPECT_EQ(p.PresentationInterval, D3DPRESENT_INTERVAL_DEFAULT);
      EXPECT_EQ(device.GetFlags() & 0x180, 0x180u);  // vertical sync wanted and active
    } else {
      // Windowed back buffers take the client size, not the width and height passed to Create.
      EXPECT_EQ(p.BackBufferWidth, 320u);  // the client size
      EXPECT_EQ(p.BackBufferHeight, 240u);
      EXPECT_EQ(p.PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
      EXPECT_EQ(device.GetFlags() & 0x100, 0u);
    }
    EXPECT_TRUE(p.EnableAutoDepthStencil);
    EXPECT_EQ(p.AutoDepthStencilFormat, c.depthFormat);
    // MultiSampleType holds the sample count, 0 when none.
    EXPECT_EQ(p.MultiSampleType, c.samples);
    EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_EQ(device.GetFlags() & 0x78, 0x78u);  // DXT, shaders, mipmaps
    device.Release();
    l3dTerm();
  }
}

TEST_F(L3dDeviceTest, FeatureFlagsFollowCapsAndAskedFeatures) {
  AdapterDesc a = d3d9QualifyingAdapter();
  // Without DXT3 the DXT bit 0x8 is missing from the flags below.
  a.textureFormats.erase(D3DFMT_DXT3);
  a.caps.VertexShaderVersion = 0xFFFE0100u;
  a.caps.PixelShaderVersion = 0xFFFF0101u;
  init({a});
  // Compression and immediate presentation only, so mipmaps are not asked and the interval is
  // immediate even in full screen.
  device.Create(0, window, 32, 640, 480, 0, L3DDevice::kCreateCompressed | L3DDevice::kCreateImmediate);
  EXPECT_EQ(device.GetFlags(), 0x1u | 0x2u | 0x20u);  // no DXT3, no vertex shaders, mipmaps not asked
  EXPECT_EQ(device.GetPresentParameters().PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
  D3DDEVICE_CREATION_PARAMETERS created;
  device.GetDevice()->GetCreationParameters(&created);
  // The device is created with software vertex processing alone, matching the missing
  // vertex-shader bit.
  EXPECT_EQ(created.BehaviorFlags, D3DCREATE_SOFTWARE_VERTEXPROCESSING);
}

TEST_F(L3dDeviceTest, NothingUsableIsFatalWithTheAdapterNames) {
  AdapterDesc a = d3d9QualifyingAdapter();
  a.currentFormat = D3DFMT_A2R10G10B10;  // not in the layer's table: desktop depth unknown
  // The 300-character description comes out cut to 255 characters in the fatal message.
  a.description = std::string(300, 'd');
  init({a});
  // Size 0 rules out full screen and the unknown desktop depth rules out the window, so no mode is
  // usable.
  EXPECT_THROW(device.Create(0, window, 0, 0, 0, 0, 7), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[L3DDevice::Create] D3D機能が利用できませんでした(") + std::string(255, 'd') +
                         "/stand-in)");
  // A failed Create leaves no device behind.
  EXPECT_EQ(device.GetDevice(), nullptr);
}

TEST_F(L3dDeviceTest, CreationFallsBackToSoftwareProcessingThenToTheOtherMode) {
  init({d3d9QualifyingAdapter()});
  std::vector<std::pair<uint32_t, bool>> attempts;
  // Full screen fails in every processing mode; the window works in software processing only.
  d3d9SetFaultHook([&](const D3D9FaultQuery& q) -> HRESULT {
    if (q.call != "CreateDevice") return D3D_OK;
    attempts.emplace_back(q.behaviour, q.windowed);
    if (!q.windowed || q.behaviour == D3DCREATE_MIXED_VERTEXPROCESSING) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  });
  // Flags 6 leave out the window, so full screen is tried first: mixed processing (0x80), then
  // 0x24, then the same two in the window.
  device.Create(0, window, 32, 640, 480, 0, 6);
  const std::vector<std::pair<uint32_t, bool>> expected = {
      {0x80, false}, {0x24, false}, {0x80, true}, {0x24, true}};
  EXPECT_EQ(attempts, expected);
  EXPECT_TRUE(device.IsWindowed());
  EXPECT_EQ(device.GetFlags() & 0x10, 0u);  // software processing taken: no vertex shaders
  EXPECT_EQ(device.GetFlags() & 0x100, 0u);
  device.Release();

  // Both modes failing is fatal after the two modes were tried once each.
  attempts.clear();
  // Every CreateDevice now fails.
  d3d9SetFaultHook([&](const D3D9FaultQuery& q) -> HRESULT {
    if (q.call == "CreateDevice") attempts.emplace_back(q.behaviour, q.windowed);
    return q.call == "CreateDevice" ? D3DERR_NOTAVAILABLE : D3D_OK;
  });
  EXPECT_THROW(device.Create(0, window, 32, 640, 480, 0, 7), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[L3DDevice::Create] D3Dデバイスが作成できません"));
  // Four attempts: two processing modes in each display mode, each display mode once.
  EXPECT_EQ(attempts.size(), 4u);
  EXPECT_TRUE(attempts[0].second);  // window asked: the window first
  // Only one mode usable: no flip at all.
  attempts.clear();
  // Size 0 leaves only the window usable, so only its two processing modes are tried.
  EXPECT_THROW(device.Create(0, window, 0, 0, 0, 0, 7), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[L3DDevice::Create] D3Dデバイスが作成できません"));
  EXPECT_EQ(attempts.size(), 2u);
}

TEST_F(L3dDeviceTest, CapsLogIsOneEntry) {
  AdapterDesc a = d3d9QualifyingAdapter();
  // Only two-sample multisampling is offered; index 1 below asks for it, and both modes log
  // Multisample: 2.
  a.multisampleTypes = {2};
  init({a});
  log.clear();
  device.Create(0, window, 32, 800, 600, 1, 6);
  // The whole log is compared, so any change of wording, order or line endings (\r\n inside an
  // entry, \n after it) breaks this.
  EXPECT_EQ(
      log,
      "[L3DDevice::_CreateTextureManager]\r\n\tColor texture format: X8R8G8B8\r\n"
      "\tAlpha texture format: A8R8G8B8\r\n\tRender texture format: A8R8G8B8\r\n\n"
      "[L3DDevice::Create] Using a D3D Adapter is Stand-in Graphics Adapter(stand-in v8.17.12.6658).\r\n"
      "\tFullscreen:\r\n\t\tBackbuffer: 800x600x32(A8R8G8B8)\r\n\t\tDepth: D24X8\r\n\t\tMultisample: 2\r\n"
      "\tWindow:\r\n\t\tBackbuffer: 320x240x32(A8R8G8B8)\r\n\t\tDepth: D24X8\r\n\t\tMultisample: 2\r\n"
      "\tStencil: disable\r\n\tTexture Compress: enable\r\n\tVertex Shader: enable\r\n"
      "\tVertex Shader Const: 256\r\n\tVertex Shader Matrix: 256\r\n\tPixel Shader: enable\r\n"
      "\tTexture mipmap: enable\r\n\n");
  device.Release();
  // Without windowed formats the window is unusable, and flags 0 below turn off compression and
  // mipmaps.
  a.windowedFormats.clear();
  init({a});
  log.clear();
  device.Create(0, window, 16, 640, 480, 0, 0);
  EXPECT_NE(log.find("\tFullscreen:\r\n\t\tBackbuffer: 640x480x16(R5G6B5)\r\n"), std::string::npos);
  EXPECT_NE(log.find("\tCan't use in window mode.\r\n\tStencil: disable\r\n\tTexture Compress: disable\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("\tTexture mipmap: disable\r\n"), std::string::npos);
  // 16 bits: the 16-bit formats first.
  EXPECT_NE(log.find("\tColor texture format: R5G6B5\r\n\tAlpha texture format: A4R4G4B4\r\n"
                     "\tRender texture format: A8R8G8B8\r\n"),
            std::string::npos);
}

TEST_F(L3dDeviceTest, TextureFormatsFollowTheDepthAndWhatTheAdapterTakes) {
  AdapterDesc a = d3d9QualifyingAdapter();
  // Only a 16-bit colour format without alpha and A8B8G8R8 are taken, and no render-target format
  // at all.
  a.textureFormats = {D3DFMT_X1R5G5B5, D3DFMT_A8B8G8R8};
  a.renderTargetFormats.clear();
  init({a});
  device.Create(0, window, 32, 640, 480, 0, 6);
  EXPECT_EQ(device.GetColorFormat(), D3DFMT_A8B8G8R8);  // above 16 bits the 32-bit formats first
  EXPECT_EQ(device.GetColorImageFormat(), 0);
  EXPECT_EQ(device.GetAlphaFormat(), D3DFMT_A8B8G8R8);
  // Without render-target formats the render format is 0 and Create still succeeds.
  EXPECT_EQ(device.GetRenderFormat(), 0u);
  device.Release();
  // With no format carrying alpha, Create fails on the alpha format.
  a.textureFormats = {D3DFMT_X1R5G5B5};
  init({a});
  EXPECT_THROW(device.Create(0, window, 32, 640, 480, 0, 6), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[L3DDevice::_CreateTexture] アルファテクスチャフォーマットが見つかりません"));
  device.Release();
  // With no format at all, the colour format fails first.
  a.textureFormats = {};
  init({a});
  EXPECT_THROW(device.Create(0, window, 32, 640, 480, 0, 6), LExceptGame);
  EXPECT_EQ(fatal(), cp(u8"[L3DDevice::_CreateTexture] カラーテクスチャフォーマットが見つかりません"));
}

TEST_F(L3dDeviceTest, TextureSizesFollowTheCaps) {
  struct Case {
    uint32_t caps, maxW, maxH, w, h, wantW, wantH;
  };
  // POW2 rounds 100x60 up to 128x64; conditional non-power-of-two still rounds 1x3 to 1x4;
  // square-only with POW2 grows 256x64 to 256x256; square-only caps 4000x10 at the smaller limit,
  // 1024x1024; no caps clamp 4000x3000 to 2048x1024.
  const Case cases[] = {
      {0, 4096, 4096, 100, 60, 100, 60},
      {D3DPTEXTURECAPS_POW2, 4096, 4096, 100, 60, 128, 64},
      {D3DPTEXTURECAPS_NONPOW2CONDITIONAL, 4096, 4096, 1, 3, 1, 4},
      {D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_SQUAREONLY, 4096, 4096, 256, 64, 256, 256},
      {D3DPTEXTURECAPS_SQUAREONLY, 2048, 1024, 4000, 10, 1024, 1024},
      {0, 2048, 1024, 4000, 3000, 2048, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.caps << " " << c.w << "x" << c.h);
    AdapterDesc a = d3d9QualifyingAdapter();
    a.caps.TextureCaps = c.caps;
    a.caps.MaxTextureWidth = c.maxW;
    a.caps.MaxTextureHeight = c.maxH;
    init({a});
    // Only the texture caps matter, so any usable device will do.
    device.Create(0, window, 0, 0, 0, 0, 7);
    uint32_t w = c.w, h = c.h;
    device._AdjustTextureSize(w, h);
    EXPECT_EQ(w, c.wantW);
    EXPECT_EQ(h, c.wantH);
    device.Release();
    l3dTerm();
  }
}

TEST_F(L3dDeviceTest, ResetPaths) {
  init({d3d9QualifyingAdapter()});
  // Call-level logging makes the recorder keep the calls that resets() counts.
  d3d9SetLogLevel(D3D9LogLevel::kCalls);
  device.Create(0, window, 32, 640, 480, 0, 7);
  ASSERT_TRUE(device.IsWindowed());
  D3D9Recorder* rec = d3d9Recorder(device.GetDevice());
  // Counts the Reset calls among those recorded since the last clear.
  auto resets = [&] {
    size_t n = 0;
    for (const D3D9Call& c : rec->calls) n += std::strcmp(c.name, "Reset") == 0;
    return n;
  };

  // Unchanged window on a fine device: nothing is touched.
  rec->clear();
  EXPECT_TRUE(device.Reset(true));
  EXPECT_EQ(rec->calls.size(), 0u);

  // A resized window resets with the new client size; the surfaces are let go first, or the
  // device would refuse.
  setWindowPos(window, nullptr, 0, 0, 400, 300, 0);
  EXPECT_TRUE(device.Reset(true));
  EXPECT_EQ(resets(), 1u);
  EXPECT_EQ(device.GetPresentParameters().BackBufferWidth, 400u);
  EXPECT_EQ(device.GetTargetWidth(), 400u);

  // To full screen and back.
  EXPECT_TRUE(device.Reset(false));
  EXPECT_FALSE(device.IsWindowed());
  EXPECT_EQ(device.GetTargetWidth(), 640u);
  // Vertical sync is active in full screen only.
  EXPECT_EQ(device.GetFlags() & 0x100, 0x100u);
  rec->clear();
  EXPECT_TRUE(device.ResetCurrent());  // full screen and fine: nothing to do
  EXPECT_EQ(resets(), 0u);
  EXPECT_TRUE(device.Reset(true));
  EXPECT_TRUE(device.IsWindowed());
  EXPECT_EQ(device.GetFlags() & 0x100, 0u);

  // A lost device: presenting fails, the lost-but-not-resettable state keeps it lost, the next
  // reset recovers it.
  d3d9SetFaultHook([](const D3D9FaultQuery& q) { return q.call == "Present" ? D3DERR_DEVICELOST : D3D_OK; });
  EXPECT_FALSE(device.Present());
  d3d9SetFaultHook({});
  // The next cooperative-level query reports lost, which is not yet resettable.
  d3d9QueueCooperativeLevels({D3DERR_DEVICELOST});
  EXPECT_FALSE(device.ResetCurrent());
  EXPECT_TRUE(device.IsLost());
  EXPECT_FALSE(device.Present());
  rec->clear();
  EXPECT_TRUE(device.ResetCurrent());  // same size, but the device asks for a reset
  EXPECT_EQ(resets(), 1u);
  EXPECT_FALSE(device.IsLost());
  EXPECT_TRUE(device.Present());

  // A failing Reset leaves the device lost with its surfaces released; a later reset restores them.
  d3d9SetFaultHook([](const D3D9FaultQuery& q) { return q.call == "Reset" ? D3DERR_DEVICELOST : D3D_OK; });
  setWindowPos(window, nullptr, 0, 0, 500, 300, 0);
  EXPECT_FALSE(device.Reset(true));
  EXPECT_TRUE(device.IsLost());
  d3d9SetFaultHook({});
  // Recovery picks up the current 500-pixel client width.
  EXPECT_TRUE(device.Reset(true));
  EXPECT_EQ(device.GetTargetWidth(), 500u);
  EXPECT_TRUE(device.Present());

  device.Release();
  EXPECT_FALSE(device.Reset(true));  // no device: lost
  EXPECT_TRUE(device.IsLost());
}

TEST_F(L3dDeviceTest, FullScreenOnlyDeviceResetsToFullScreenWhenAWindowIsAsked) {
  AdapterDesc a = d3d9QualifyingAdapter();
  // No windowed formats: the device is full screen only.
  a.windowedFormats.clear();
  init({a});
  device.Create(0, window, 32, 640, 480, 0, 7);
  ASSERT_FALSE(device.IsWindowed());
  // The device reports it needs a reset; asking for the window still resets into full screen and
  // succeeds.
  d3d9QueueCooperativeLevels({D3DERR_DEVICENOTRESET});
  EXPECT_TRUE(device.Reset(true));
  EXPECT_FALSE(device.IsWindowed());
}

TEST_F(L3dDeviceTest, ViewportFollowsTheTargetAndIsLimitedToIt) {
  init({d3d9QualifyingAdapter()});
  device.Create(0, window, 0, 0, 0, 0, 7);
  D3DVIEWPORT9 v;
  // Height 1000 is cut to the 240-line target; width 100 fits.
  device.SetViewportSize(100, 1000);
  device.GetDevice()->GetViewport(&v);
  EXPECT_EQ(v.X, 0u);
  EXPECT_EQ(v.Width, 100u);
  EXPECT_EQ(v.Height, 240u);
  // Back to the whole 320x240 target with the full 0..1 depth range.
  device.ResetViewport();
  device.GetDevice()->GetViewport(&v);
  EXPECT_EQ(v.Width, 320u);
  EXPECT_EQ(v.Height, 240u);
  EXPECT_EQ(v.MinZ, 0.0f);
  EXPECT_EQ(v.MaxZ, 1.0f);
  EXPECT_TRUE(device.SetRenderTargetDefault());
}

std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file; a file that can't be opened gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(L3dDeviceTest, ScreenShotWritesTheBackBufferEvenWhenMultisampled) {
  const std::filesystem::path file = std::filesystem::path(TALVERIN_BINARY_DIR) / "l3ddevice-shot.bmp";
  for (uint32_t multisample : {0u, 1u}) {
    SCOPED_TRACE(multisample);
    init({d3d9QualifyingAdapter()});
    // A 3x2 window makes a back buffer small enough to check byte by byte.
    setWindowPos(window, nullptr, 0, 0, 3, 2, 0);
    device.Create(0, window, 0, 0, 0, multisample, 7);
    // Index 1 asks for two samples, so the second pass shoots from a multisampled back buffer.
    ASSERT_EQ(device.GetPresentParameters().MultiSampleType, multisample ? 2u : 0u);
    ASSERT_EQ(device.GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0), D3D_OK);
    kosm::DData stream;
    ASSERT_TRUE(
        stream.Open(file.string().c_str(), kosm::DData::kWrite | kosm::DData::kAlways | kosm::DData::kNew));
    EXPECT_TRUE(device.WriteScreenShot(stream));
    stream.Close();
    const std::vector<uint8_t> bytes = fileBytes(file);
    // A 54-byte header, then each row of 3 pixels at 3 bytes is 9 bytes, padded to 12.
    ASSERT_EQ(bytes.size(), 54u + 2 * 12);  // two rows of 3 pixels padded to 12 bytes
    EXPECT_EQ(bytes[0], 'B');
    // Byte 28 of a BMP header holds the bits per pixel: 24.
    EXPECT_EQ(bytes[28], 24);
    for (size_t row = 0; row < 2; ++row)
      for (size_t x = 0; x < 3; ++x) {
        const uint8_t* px = &bytes[54 + row * 12 + x * 3];
        // The clear colour 0xFF102030 is stored blue, green, red: 0x30, 0x20, 0x10, with alpha
        // dropped.
        EXPECT_EQ(px[0], 0x30);
        EXPECT_EQ(px[1], 0x20);
        EXPECT_EQ(px[2], 0x10);
      }
    device.Release();
    l3dTerm();
  }
  std::filesystem::remove(file);
}

TEST_F(L3dDeviceTest, ScreenShotOfA4BitBackBufferFails) {
  AdapterDesc a = d3d9QualifyingAdapter();
  // With the only mode and full-screen format X4R4G4B4 and no alpha or windowed formats, 16-bit
  // full screen is the one choice.
  a.modes = {{640, 480, 60, D3DFMT_X4R4G4B4}};
  a.fullScreenFormats = {D3DFMT_X4R4G4B4};
  a.alphaBackBuffers.clear();
  a.windowedFormats.clear();
  init({a});
  device.Create(0, window, 16, 640, 480, 0, 6);
  ASSERT_EQ(device.GetPresentParameters().BackBufferFormat, D3DFMT_X4R4G4B4);
  const std::filesystem::path file = std::filesystem::path(TALVERIN_BINARY_DIR) / "l3ddevice-shot4.bmp";
  kosm::DData stream;
  ASSERT_TRUE(
      stream.Open(file.string().c_str(), kosm::DData::kWrite | kosm::DData::kAlways | kosm::DData::kNew));
  // Create succeeded, but the 4-bit back buffer can't be written and WriteScreenShot reports
  // false.
  EXPECT_FALSE(device.WriteScreenShot(stream));
  stream.Close();
  std::filesystem::remove(file);
}

TEST_F(L3dDeviceTest, WaitVBlankEndsAtTheStartOfTheNextBlank) {
  AdapterDesc a = d3d9QualifyingAdapter();
  init({a});
  device.Create(0, window, 0, 0, 0, 0, 7);
  device.WaitVBlank();  // no scan-line capability: the raster status is never asked
  EXPECT_EQ(d3d9Recorder(device.GetDevice())->counts.refusals, 0u);
  D3DRASTER_STATUS status;
  device.Release();
  l3dTerm();
  // Advertising scan-line reading lets WaitVBlank poll the raster status.
  a.caps.Caps = D3DCAPS_READ_SCANLINE;
  init({a});
  device.Create(0, window, 0, 0, 0, 0, 7);
  device.WaitVBlank();
  // The beam stands on the first blank line: the next one is in the blank as well.
  ASSERT_EQ(device.GetDevice()->GetRasterStatus(0, &status), D3D_OK);
  EXPECT_TRUE(status.InVBlank);
}

}  // namespace
