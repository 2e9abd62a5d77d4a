// A renderer over the recording Direct3D 9 stand-in (memory back end, full records), created from a
// fixture archive written to the build tree. Fatal reports are captured as message-box records.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/LExceptGame.h"
#include "base/DData.h"
#include "platform/CodePage.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"
#include "renderer/L3DRenderer.h"
#include "renderer/tests/RendererArchive.h"

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace platform;
    d3d9ResetForTests();
    d3d9SetBackendChoice("none");
    d3d9SetLogLevel(D3D9LogLevel::kFull);
    messageBoxSetEcho(false);
    messageBoxClearRecords();
    l3dReportFlags = 1;
    l3dLogLevel = 0;
    registerClass(u"RendererTest", defWindowProc);
    window = createWindow(0, u"RendererTest", u"test", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
  }
  void TearDown() override {
    renderer.Reset();
    if (device) device->Release();
    device.Reset();
    l3dTerm();
    platform::destroyWindow(window);
    platform::unregisterClass(u"RendererTest");
    platform::d3d9ResetForTests();
    l3dTermCommon();
    platform::messageBoxSetEcho(true);
    std::filesystem::remove_all(folder());
  }

  std::filesystem::path folder() const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::filesystem::path(TALVERIN_BINARY_DIR) / "renderer-test" /
           (std::string(info->test_suite_name()) + "." + info->name());
  }

  void makeDevice(const platform::AdapterDesc& adapter = platform::d3d9QualifyingAdapter()) {
    platform::d3d9SetAdapters({adapter});
    l3dInit(nullptr);
    device.New();
    device->Create(0, window, 32, 640, 480, 0, 7);
  }

  // Creates the renderer from the archive bytes, written to the file of that name below the test's
  // folder (the device first when there is none).
  void create(const std::string& archiveBytes = rendererfixture::rendererArchive(),
              const std::string& file = "renderer.csa") {
    if (!device) makeDevice();
    const std::string path = (folder() / file).string();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << archiveBytes;
    kosm::DData stream;
    ASSERT_TRUE(stream.Open(path.c_str(), kosm::DData::kRead));
    renderer.New();
    renderer->Create(device, {}, stream);
    stream.Close();
  }

  platform::D3D9Recorder* recorder() { return platform::d3d9Recorder(device->GetDevice()); }

  // The one fatal report since the last call, in the program's code page.
  std::string fatal() {
    const auto records = platform::messageBoxRecords();
    platform::messageBoxClearRecords();
    return records.size() == 1 ? platform::utf16ToMultiByte(records[0].text)
                               : "(" + std::to_string(records.size()) + " reports)";
  }

  platform::HWND window = nullptr;
  kosm::rcptr<L3DDevice> device;
  kosm::rcptr<L3DRenderer> renderer;
};
