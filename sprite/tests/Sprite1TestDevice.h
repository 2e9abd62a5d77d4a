// What the first-generation sprite tests draw into: the recording Direct3D 9 stand-in (memory back
// end, full records) with a 640 x 480 device, a renderer created from a fixture shader archive, and a
// configuration whose display size a test chooses. Not a fixture itself, so fixtures of other
// bases (the script tests) can hold one.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/Config.h"
#include "base/DData.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "render3d/device/L3DDevice.h"
#include "renderer/L3DRenderer.h"
#include "renderer/tests/RendererArchive.h"
#include "sprite/Sprite1Engine.h"

class Sprite1TestDevice {
 public:
  // alphaFormat: 2 = A8R8G8B8, 5 = A4R4G4B4 alpha textures.
  void start(uint32_t alphaFormat = 2, int32_t displayWidth = 640, int32_t displayHeight = 480) {
    using namespace platform;
    d3d9ResetForTests();
    AdapterDesc adapter = d3d9QualifyingAdapter();
    if (alphaFormat != 2) adapter.textureFormats.erase(D3DFMT_A8R8G8B8);
    d3d9SetAdapters({adapter});
    d3d9SetBackendChoice("none");
    d3d9SetLogLevel(D3D9LogLevel::kFull);
    messageBoxSetEcho(false);
    l3dReportFlags = 1;
    l3dLogLevel = 0;
    registerClass(u"Sprite1Test", defWindowProc);
    window = createWindow(0, u"Sprite1Test", u"test", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
    l3dInit(nullptr);
    device.New();
    device->Create(0, window, 32, 640, 480, 0, 7);
    ASSERT_EQ(device->GetAlphaImageFormat(), static_cast<int32_t>(alphaFormat));
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = std::filesystem::path(TALVERIN_BINARY_DIR) / "sprite1-test" /
             (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "renderer.csa").string();
    std::ofstream(path, std::ios::binary) << rendererfixture::rendererArchive();
    kosm::DData stream;
    ASSERT_TRUE(stream.Open(path.c_str(), kosm::DData::kRead));
    renderer.New();
    renderer->Create(device, {}, stream);
    stream.Close();
    config.settings.video.mode.width = displayWidth;
    config.settings.video.mode.height = displayHeight;
    sprite1CreateEngineOn(&engine, device.Get(), renderer.Get(), &config);
    started = true;
  }
  void stop() {
    if (!started) return;
    started = false;
    sprite1DestroyEngine(&engine);
    renderer.Reset();
    device->Release();
    device.Reset();
    l3dTerm();
    platform::destroyWindow(window);
    platform::unregisterClass(u"Sprite1Test");
    platform::d3d9ResetForTests();
    l3dTermCommon();
    platform::messageBoxSetEcho(true);
    std::filesystem::remove_all(folder);
  }

  platform::D3D9Recorder* recorder() { return platform::d3d9Recorder(device->GetDevice()); }
  // Draws the engine with a fresh record; the draws it made.
  const std::vector<platform::D3D9Draw>& draw() {
    recorder()->clear();
    sprite1DrawEngine(&engine);
    return recorder()->draws;
  }

  bool started = false;
  platform::HWND window = nullptr;
  std::filesystem::path folder;
  kosm::rcptr<L3DDevice> device;
  kosm::rcptr<L3DRenderer> renderer;
  Config config;
  Sprite1Engine engine;
};

// The value of a render state at a draw (the platform default when the draw does not list it).
inline uint32_t sprite1DrawState(const platform::D3D9Draw& draw, uint32_t state) {
  for (auto [k, v] : draw.renderStates)
    if (k == state) return v;
  return platform::d3d9DefaultRenderState(state);
}
