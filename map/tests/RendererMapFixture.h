// The map engine tests that need the real renderer (over the recording device): a hidden window, the
// 3D services registered, a pack of the renderer's shader archive and the test's files below the test
// game's folder, each test in a folder of its own. Warnings and errors the engine logs show with a
// failing test.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/log/tests/LogCapture.h"
#include "map/tests/MapEngineFixture.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "renderer/Render3dService.h"
#include "renderer/posteffect/PostEffect.h"
#include "renderer/tests/RendererArchive.h"

namespace maptest {

class RendererMapTest : public MapEngineTest {
 protected:
  // className names the test's window class; folderName its folder below the build tree.
  RendererMapTest(const char16_t* className, const char* folderName)
      : className_(className), folderName_(folderName) {}

  void SetUp() override {
    MapEngineTest::SetUp();
    using namespace platform;
    d3d9ResetForTests();
    d3d9SetAdapters({d3d9QualifyingAdapter()});
    d3d9SetBackendChoice("none");
    messageBoxSetEcho(false);
    l3dReportFlags = 1;
    l3dLogLevel = 0;
    registerClass(className_, defWindowProc);
    window.hwnd = createWindow(0, className_, u"test", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
    window.windowed = 1;
    render3dRegisterServices(appServices());
    velLogSetSink([](int32_t level, const char16_t* text) {
      if (level <= VEL_LOG_WARNING) std::fprintf(stderr, "log %d: %s\n", level, utf8(text).c_str());
    });
  }

  void TearDown() override {
    delete engine;
    engine = nullptr;
    afterEngine();
    if (started) {
      appServices().render3d->releaseRenderer();
      appServices().render3d->term();
    }
    l3dTermCommon();
    platform::destroyWindow(window.hwnd);
    platform::unregisterClass(className_);
    platform::d3d9ResetForTests();
    platform::messageBoxSetEcho(true);
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
    velLogSetSink(nullptr);
    MapEngineTest::TearDown();
  }

  // What a test holds beside the engine goes after the engine and before the renderer.
  virtual void afterEngine() {}

  std::filesystem::path folder() const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::path(TALVERIN_BINARY_DIR) / folderName_ /
           (std::string(info->name()) + "-" + std::to_string(::getpid()));
  }

  // The renderer started on a pack of these files (names under the test game's folder) and, when
  // asked, the post effects' shaders.
  void startRenderer(const std::map<std::u16string, std::string>& files, bool postEffectShaders = false) {
    std::filesystem::create_directories(folder());
    PackWriter pack;
    pack.add(u"sys/renderer.csa", rendererfixture::rendererArchive());
    for (const auto& [name, bytes] : files) pack.add(u"scripts/game/" + name, bytes);
    for (uint32_t i = 0; postEffectShaders && i < PostEffectShaders::kCount; ++i) {
      const std::string file = PostEffectShaders::kFiles[i];
      const std::string name = file.substr(15, file.size() - 19);  // "sys/posteffect/" ... ".vsh"
      pack.add(std::u16string(file.begin(), file.end()),
               rendererfixture::shaderBlob(name, PostEffectShaders::IsPixel(i)));
    }
    const std::string path = (folder() / "data.dat").string();
    pack.write(path);
    ASSERT_EQ(velFileRegistPack(std::u16string(path.begin(), path.end()).c_str()), VEL_OK);
    AppRender3d* r3d = appServices().render3d;
    r3d->init();
    started = true;
    l3dReportFlags = 1;
    ASSERT_TRUE(r3d->findAdapter(0));
    AppDeviceDesc desc{};
    desc.window = &window;
    desc.flags = 7;
    ASSERT_TRUE(r3d->createDevice(desc));
    r3d->resetRenderer(system);
    ASSERT_NE(render3dRenderer(), nullptr);
  }

  VelWindow window{};
  bool started = false;

 private:
  const char16_t* className_;
  const char* folderName_;
};

}  // namespace maptest
