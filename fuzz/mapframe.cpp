// A map frame from untrusted bytes: the input is a map piece and the model of its draw object. The
// map engine, on the real renderer over the recording device, resets onto them, places eight decals
// over the merged land and runs 30 frames of update and draw. A fatal report (the reader or the model
// loader refusing a file) ends the input as it ends a run; the engine is then torn down.
//
// Input: one flag byte (bit 0: the model is also the draw object's layer 0, bit 1: its clear water,
// bit 2: the camera draws map mode's two passes), the piece's length (32 bits, little-endian), the
// piece, and the model in what follows. The files live in a folder of this process next to the
// program; the renderer's shaders and the decal's texture come from a pack made once.
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <string>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/Config.h"
#include "app/EngineParams.h"
#include "app/LExceptGame.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "app/tests/ServiceDoubles.h"
#include "framework/core/velCore.h"
#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/log/velLog.h"
#include "framework/timer/velTimer.h"
#include "framework/window/velMsw.h"
#include "map/MapCamera.h"
#include "map/MapEngine.h"
#include "map/collision/CollQuery.h"
#include "map/runtime/MapRuntime.h"
#include "platform/Clock.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/device/tests/BmpFixture.h"
#include "renderer/Render3dService.h"
#include "render3d/core/l3dReport.h"
#include "renderer/tests/RendererArchive.h"
#include "script/ScriptHost.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxInput = 1u << 18;
constexpr uint32_t kDecals = 8;
constexpr int kFrames = 30;

fs::path programDir() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) std::abort();
  return fs::path(std::string(self, static_cast<size_t>(n))).parent_path();
}

struct World {
  servicedouble::QuietSprite sprite;
  Config config;
  System* system = nullptr;
  VelWindow window{};
  std::string game;  // the game's folder, relative to the program
  fs::path gameOnDisk;
  fs::path pack;
};

World* gWorld = nullptr;

// At exit, before the framework's own teardown gives back the hash entries that hold the script
// host's interned names (they would show as leaks after it).
void tearDown() {
  delete gWorld->system->scriptHost;
  gWorld->system->scriptHost = nullptr;
  std::error_code ignored;
  fs::remove_all(gWorld->gameOnDisk, ignored);
  fs::remove(gWorld->pack, ignored);
}

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void writeFile(const std::string& relative, const uint8_t* data, size_t size) {
  VelFile* out = velFileOpen(VEL_FILE_MODE_WRITE, wide(relative).c_str(), VEL_FILE_CREATE);
  if (out == nullptr) std::abort();
  uint32_t written = 0;
  if (size != 0) velFileWrite(out, data, static_cast<uint32_t>(size), &written);
  velFileClose(out);
}

void removeFile(const std::string& relative) {
  std::error_code ignored;
  fs::remove(gWorld->gameOnDisk.parent_path() / relative, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gWorld = new World;
  World& w = *gWorld;
  platform::clockSetVirtual(true);
  velCoreInit();
  velLogSetSink([](int32_t, const char16_t*) {});
  velLogSetHook(appErrorHook);
  velMswInit();
  velTimerInit();
  appBinaryPoolInit();
  platform::setDebugOutputSink([](std::string_view) {});
  platform::messageBoxSetEcho(false);
  platform::d3d9SetAdapters({platform::d3d9QualifyingAdapter()});
  platform::d3d9SetBackendChoice("none");
  platform::d3d9SetLogLevel(platform::D3D9LogLevel::kCounts);
  l3dReportFlags = 0;
  l3dLogLevel = 0;

  // The game's folder and the pack, named after this process.
  const std::string id = std::to_string(getpid());
  w.game = "mapframe_fuzz_" + id + "/";
  w.gameOnDisk = programDir() / w.game;
  fs::create_directories(w.gameOnDisk / "map" / "f");
  w.pack = programDir() / ("mapframe_fuzz_" + id + ".dat");
  std::atexit(tearDown);
  PackWriter pack;
  pack.add(u"sys/renderer.csa", rendererfixture::rendererArchive());
  pack.add(wide(w.game) + u"sys/stain.bmp", testbmp::solidBmp(2, 2, 0xFFFFFFFFu));
  pack.write(w.pack.string());
  if (velFileRegistPack(wide(w.pack.string()).c_str()) != VEL_OK) std::abort();

  appServices().sprite = &w.sprite;
  render3dRegisterServices(appServices());
  w.system = new System();
  w.system->config = &w.config;
  w.system->scriptHost = new ScriptHost();
  platform::registerClass(u"mapframe", platform::defWindowProc);
  w.window.hwnd =
      platform::createWindow(0, u"mapframe", u"fuzz", platform::WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
  w.window.windowed = 1;
  AppRender3d* r3d = appServices().render3d;
  r3d->init();
  l3dReportFlags = 0;
  AppDeviceDesc desc{};
  desc.window = &w.window;
  desc.flags = 7;
  if (!r3d->findAdapter(0) || !r3d->createDevice(desc)) std::abort();
  r3d->resetRenderer(w.system);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > kMaxInput) return 0;
  World& w = *gWorld;
  const uint8_t flags = data[0];
  const size_t pieceSize = std::min<size_t>(size - 5, uint32_t(data[1]) | uint32_t(data[2]) << 8 |
                                                          uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24);
  const uint8_t* piece = data + 5;
  const uint8_t* model = piece + pieceSize;
  const size_t modelSize = size - 5 - pieceSize;
  const std::string folder = w.game + "map/f/";
  writeFile(folder + "f.caym", piece, pieceSize);
  writeFile(folder + "f.dgo", model, modelSize);
  if (flags & 1) {
    writeFile(folder + "f_layer0.dgo", model, modelSize);
  } else {
    removeFile(folder + "f_layer0.dgo");
  }
  if (flags & 2) {
    writeFile(folder + "f_waterC.dgo", model, modelSize);
  } else {
    removeFile(folder + "f_waterC.dgo");
  }

  qm::Engine* engine = new qm::Engine();
  try {
    AppEngineArgs args;
    const std::u16string dir = wide(w.game);
    args.directory = dir.c_str();
    engine->prepare(w.system, args);
    engine->setup();
    engine->taskEnabled = true;
    if (engine->camera) engine->camera->mapMode = (flags & 4) != 0;
    engine->resetRuntime(u"f", u"f");
    qm::MapRuntime& map = *engine->map;
    const int32_t stain = engine->createDecalHandle(u"stain.bmp", 1.0f);
    const qm::DecalHandle* handle = engine->findDecalHandle(stain);
    if (handle == nullptr) std::abort();  // the pack's texture
    // Eight decals spread over the merged bounds (fixed point, 1024 to a unit), turned and sized
    // by their number.
    const float lo[3] = {map.boundsMin().x / 1024.0f, map.boundsMin().y / 1024.0f,
                         map.boundsMin().z / 1024.0f};
    const float hi[3] = {map.boundsMax().x / 1024.0f, map.boundsMax().y / 1024.0f,
                         map.boundsMax().z / 1024.0f};
    for (uint32_t i = 0; i < kDecals; ++i) {
      const float t = (static_cast<float>(i) + 0.5f) / kDecals;
      const float centre[3] = {lo[0] + (hi[0] - lo[0]) * t, hi[1], lo[2] + (hi[2] - lo[2]) * (1.0f - t)};
      const float scale[3] = {0.25f * static_cast<float>(i + 1), 4.0f, 0.25f * static_cast<float>(i + 1)};
      qm::RuntimeLandFinder land(map);
      map.decals.add(land, handle, 1.0f, centre, 0.4f * static_cast<float>(i), scale, 0, 10, 20 + 2 * i);
    }
    for (int frame = 0; frame < kFrames; ++frame) {
      engine->update();
      engine->draw();
    }
  } catch (const LExceptGame&) {
  }
  delete engine;
  return 0;
}
