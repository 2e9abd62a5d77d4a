// The renderer's creation from an untrusted shader archive: the archive index, every entry the
// renderer looks for and the masked byte code the device walks. A refusal is the layer's fatal
// report (LExceptGame); nothing may read outside the input or allocate from an unchecked size.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/LExceptGame.h"
#include "fuzz/FuzzBase.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "renderer/L3DRenderer.h"

namespace {

// One device for the whole run, on the recording stand-in without pixels.
kosm::rcptr<L3DDevice> gDevice;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  l3dReportFlags = 0;
  l3dLogLevel = 0;
  platform::setDebugOutputSink([](std::string_view) {});
  platform::messageBoxSetEcho(false);
  platform::d3d9SetBackendChoice("none");
  platform::d3d9SetLogLevel(platform::D3D9LogLevel::kCounts);
  platform::registerClass(u"renderercsa", platform::defWindowProc);
  platform::HWND window =
      platform::createWindow(0, u"renderercsa", u"fuzz", platform::WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
  l3dInit(nullptr);
  gDevice.New();
  gDevice->Create(0, window, 32, 640, 480, 0, 7);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  kosm::DData stream;
  fuzzbase::open(stream, data, size);
  kosm::rcptr<L3DRenderer> renderer;
  renderer.New();
  try {
    renderer->Create(gDevice, {}, stream);
  } catch (const LExceptGame&) {
  }
  return 0;
}
