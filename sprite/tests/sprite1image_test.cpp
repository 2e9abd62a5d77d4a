// First-generation images from texture files of the game data, as the script-only engine loads them:
// the application's 3D service holds the renderer and the files come from a registered resource pack.
// The image's logical size is the texture's, doubled with the small resource set; a name is resolved
// against the engine's directory and shares the device's texture.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/AppServices.h"
#include "app/Config.h"
#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/log/tests/LogCapture.h"
#include "framework/window/velMsw.h"
#include "platform/CodePage.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "renderer/Render3dService.h"
#include "render3d/core/l3dReport.h"
#include "render3d/device/tests/BmpFixture.h"
#include "renderer/L3DRenderer.h"
#include "renderer/tests/RendererArchive.h"
#include "sprite/Sprite1Engine.h"

namespace {

using testbmp::solidBmp;

namespace fs = std::filesystem;

class Sprite1Image : public VelFrameworkTest {
 protected:
  void SetUp() override {
    VelFrameworkTest::SetUp();
    using namespace platform;
    d3d9ResetForTests();
    d3d9SetAdapters({d3d9QualifyingAdapter()});
    d3d9SetBackendChoice("none");
    d3d9SetLogLevel(D3D9LogLevel::kFull);
    messageBoxSetEcho(false);
    l3dReportFlags = 1;
    l3dLogLevel = 0;
    registerClass(u"Sprite1Image", defWindowProc);
    // The fixture class shares its name with the engine's image type, so the test bodies below
    // must spell the engine type as ::Sprite1Image.
    window.hwnd = createWindow(0, u"Sprite1Image", u"test", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
    window.windowed = 1;
    render3dRegisterServices(services);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = fs::path(TALVERIN_BINARY_DIR) / "sprite1-image" / info->name();
    fs::create_directories(folder);
    // The pack holds the renderer archive and a 64 x 32 bitmap, and it is registered before the 3D
    // service starts, so the pack's files are readable when the device and renderer are created.
    PackWriter pack;
    pack.add(u"sys/renderer.csa", rendererfixture::rendererArchive());
    pack.add(u"menu/title.bmp", solidBmp(64, 32));
    const std::string path = (folder / "data.dat").string();
    pack.write(path);
    ASSERT_EQ(velFileRegistPack(platform::utf8ToUtf16(path).c_str()), VEL_OK);
    services.render3d->init();
    // started is set only once the service has been initialised, so TearDown never terminates a
    // service that an earlier failed assertion kept from starting.
    started = true;
    l3dReportFlags = 1;
    ASSERT_TRUE(services.render3d->findAdapter(0));
    AppDeviceDesc desc{};
    desc.window = &window;
    desc.flags = 7;
    ASSERT_TRUE(services.render3d->createDevice(desc));
    services.render3d->resetRenderer(nullptr);
    ASSERT_NE(render3dRenderer(), nullptr);
    config.settings.video.mode.width = 640;
    config.settings.video.mode.height = 480;
    // The engine draws with the 3D service's device and renderer, against a 640 x 480 display.
    sprite1CreateEngineOn(&engine, &render3dDevice(), render3dRenderer(), &config);
  }
  void TearDown() override {
    // The sprite engine goes first, while the renderer and device that its images and draws use
    // still exist.
    sprite1DestroyEngine(&engine);
    if (started) {
      services.render3d->releaseRenderer();
      services.render3d->term();
    }
    l3dTermCommon();
    platform::destroyWindow(window.hwnd);
    platform::unregisterClass(u"Sprite1Image");
    platform::d3d9ResetForTests();
    platform::messageBoxSetEcho(true);
    // The error_code overload keeps a missing or locked folder from throwing during teardown.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    VelFrameworkTest::TearDown();
  }

  AppServices services{};
  VelWindow window{};
  bool started = false;
  fs::path folder;
  Config config;
  Sprite1Engine engine;
};

TEST_F(Sprite1Image, FileImagesTakeTheTextureSizeTimesTheResourceFactor) {
  ::Sprite1Image* title = sprite1CreateImage(u"menu/", &engine, u"title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->kind, 0u);
  EXPECT_EQ(title->width, 64u);
  EXPECT_EQ(title->height, 32u);
  config.resourceSizeMode = 2;
  ::Sprite1Image* again = sprite1CreateImage(u"menu/sub/", &engine, u"../title");
  EXPECT_EQ(again->texture.Get(), title->texture.Get());
  EXPECT_EQ(again->width, 128u);
  EXPECT_EQ(again->height, 64u);
  // A rect over the file image draws with its texture.
  Sprite1Renderer* r = sprite1CreateRenderer(&engine, 640, 480, 1);
  Sprite1Rect* rect = sprite1CreateRect(r, title);
  // Level 0 places the rect in the renderer's chain; without a level it would not appear in the
  // draw.
  sprite1SetRectLevel(rect, 0);
  platform::D3D9Recorder* recorder = platform::d3d9Recorder(render3dDevice().GetDevice());
  recorder->clear();
  sprite1DrawEngine(&engine);
  ASSERT_EQ(recorder->draws.size(), 1u);
  EXPECT_NE(recorder->draws[0].textures[0], 0u);
}

}  // namespace
