// The renderer of each engine run is made from "sys/renderer.csa" of the game data: data without the
// archive cannot run, and the run ends when the renderer is made, with the message naming the file.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/AppServices.h"
#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/log/tests/LogCapture.h"
#include "framework/window/velMsw.h"
#include "platform/CodePage.h"
#include "platform/d3d9/D3D9Adapter.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "renderer/Render3dService.h"
#include "render3d/core/l3dReport.h"
#include "renderer/L3DRenderer.h"
#include "renderer/tests/RendererArchive.h"

namespace {

class RendererArchive : public VelFrameworkTest {
 protected:
  void SetUp() override {
    VelFrameworkTest::SetUp();
    using namespace platform;
    d3d9ResetForTests();
    d3d9SetAdapters({d3d9QualifyingAdapter()});
    d3d9SetBackendChoice("none");
    messageBoxSetEcho(false);
    registerClass(u"RendererArchive", defWindowProc);
    window.hwnd = createWindow(0, u"RendererArchive", u"test", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
    window.windowed = 1;
    render3dRegisterServices(services);
    r3d = services.render3d;
    // A folder per test: ctest runs the cases as parallel processes.
    folder = std::filesystem::path(TALVERIN_BINARY_DIR) / "renderer-archive-test" /
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    if (started) {
      r3d->releaseRenderer();
      r3d->releaseDevice();
      r3d->term();
    }
    l3dTermCommon();
    platform::destroyWindow(window.hwnd);
    platform::unregisterClass(u"RendererArchive");
    platform::d3d9ResetForTests();
    platform::messageBoxSetEcho(true);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    VelFrameworkTest::TearDown();
  }

  // Game data with or without the archive, the 3D layer started on it and a device made.
  void start(bool withArchive) {
    PackWriter pack;
    if (withArchive) pack.add(u"sys/renderer.csa", rendererfixture::rendererArchive());
    pack.add(u"sys/config.cnut", "x");
    const std::string path = (folder / "data.dat").string();
    pack.write(path);
    ASSERT_EQ(velFileRegistPack(platform::utf8ToUtf16(path).c_str()), VEL_OK);
    r3d->init();
    started = true;
    ASSERT_TRUE(r3d->findAdapter(0));
    AppDeviceDesc desc{};
    desc.window = &window;
    desc.flags = 7;
    ASSERT_TRUE(r3d->createDevice(desc));
  }

  AppServices services{};
  AppRender3d* r3d = nullptr;
  VelWindow window{};
  std::filesystem::path folder;
  bool started = false;
};

TEST_F(RendererArchive, MissingArchiveEndsTheRunNamingTheFile) {
  start(false);
  EXPECT_THROW(r3d->resetRenderer(nullptr), VelFatalEntry);
  ASSERT_FALSE(logged().empty());
  EXPECT_EQ(logged().back().second, u"ファイル \"sys/renderer.csa\" を開けませんでした。");
}

TEST_F(RendererArchive, TheArchiveMakesTheRendererOfTheRun) {
  start(true);
  r3d->resetRenderer(nullptr);
  L3DRenderer* renderer = render3dRenderer();
  ASSERT_NE(renderer, nullptr);
  EXPECT_NE(renderer->device, nullptr);
  EXPECT_NE(renderer->effectManager, nullptr);
}

}  // namespace
