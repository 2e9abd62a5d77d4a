// Bench of the tests that set a whole battle up: the real 3D service on the recording device (the
// memory back end) over a window, a resource pack with the shader archive, a stage model and the
// files a test adds, and a System with its script host. The service is wrapped so that the
// sound-effect groups the engine loads by name are recorded instead of loaded.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/Config.h"
#include "app/System.h"
#include "app/tests/ServiceDoubles.h"
#include "framework/file/tests/PackWriter.h"
#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/window/velMsw.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/CodePage.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "renderer/Render3dService.h"
#include "render3d/core/l3dReport.h"
#include "renderer/L3DRenderer.h"
#include "renderer/tests/RendererArchive.h"
#include "script/ScriptHost.h"

namespace battlebench {

// The real service, but for the sound-effect groups loaded by name (recorded; a group is handed out
// on request) and the post effects (none).
class RecordingRender3d : public servicedouble::ForwardingRender3d {
 public:
  bool hasSeManager() override { return true; }
  uint32_t seTypeCount() override { return 3; }
  void sePlay(void* g, int32_t row) override { plays.emplace_back(g, row); }
  void* seLoadGroup(const char16_t* directory, const char16_t* name, const char16_t*, uint32_t) override {
    loads.push_back(std::u16string(directory) + u"|" + name);
    return groupExists ? &group : nullptr;
  }
  void seUnloadGroup(void* g) override { unloads.push_back(g); }

  bool groupExists = true;
  int group = 0;
  std::vector<std::u16string> loads;
  std::vector<void*> unloads;
  std::vector<std::pair<void*, int32_t>> plays;
};

// A stage model: the writer's model with the animation "start".
inline std::string stageModel() {
  modelwriter::Model model = modelwriter::simpleModel();
  model.anims.at(0).name = "start";
  return model.masked();
}

// Window, pack, device and renderer of one test; everything goes again in stop.
class Bench {
 public:
  // Starts the service with a pack of the shader archive and files (names to bytes) in folder.
  void start(const std::filesystem::path& folder, const std::map<std::string, std::string>& files,
             const char16_t* windowClass) {
    using namespace platform;
    className = windowClass;
    d3d9ResetForTests();
    d3d9SetAdapters({d3d9QualifyingAdapter()});
    d3d9SetBackendChoice("none");
    d3d9SetLogLevel(D3D9LogLevel::kCalls);
    messageBoxSetEcho(false);
    registerClass(windowClass, defWindowProc);
    window.hwnd = createWindow(0, windowClass, u"test", WS_POPUP, 0, 0, 65, 48, nullptr, nullptr);
    window.windowed = 1;
    AppServices real{};
    render3dRegisterServices(real);
    render3d.real = real.render3d;
    appServices().render3d = &render3d;

    root = folder;
    std::filesystem::create_directories(root);
    PackWriter pack;
    pack.add(u"sys/renderer.csa", rendererfixture::rendererArchive());
    for (const auto& [name, bytes] : files) pack.add(platform::utf8ToUtf16(name), bytes);
    const std::string path = (root / "data.dat").string();
    pack.write(path);
    ASSERT_EQ(velFileRegistPack(platform::utf8ToUtf16(path).c_str()), VEL_OK);
    render3d.init();
    started = true;
    l3dReportFlags = 1;
    ASSERT_TRUE(render3d.findAdapter(0));
    AppDeviceDesc desc{};
    desc.window = &window;
    desc.flags = 7;
    ASSERT_TRUE(render3d.createDevice(desc));
    render3d.resetRenderer(nullptr);
    ASSERT_NE(render3dRenderer(), nullptr);
  }

  void stop() {
    if (started) {
      render3d.releaseRenderer();
      render3d.term();
      started = false;
    }
    l3dTermCommon();
    appServices().render3d = nullptr;
    if (window.hwnd != nullptr) {
      platform::destroyWindow(window.hwnd);
      platform::unregisterClass(className);
      window.hwnd = nullptr;
    }
    platform::d3d9ResetForTests();
    platform::messageBoxSetEcho(true);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  L3DRenderer& renderer() { return *render3dRenderer(); }
  platform::D3D9Recorder& recorder() { return *platform::d3d9Recorder(renderer().device->GetDevice()); }
  // The device calls of that name recorded since the recorder was last cleared.
  std::vector<platform::D3D9Call> calls(const char* name) {
    std::vector<platform::D3D9Call> out;
    for (const platform::D3D9Call& call : recorder().calls) {
      if (std::string(call.name) == name) out.push_back(call);
    }
    return out;
  }

  RecordingRender3d render3d;
  VelWindow window{};
  std::filesystem::path root;
  const char16_t* className = u"";
  bool started = false;
};

}  // namespace battlebench
