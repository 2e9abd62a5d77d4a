#include "renderer/Render3dService.h"

#include "app/AppServices.h"
#include "app/DDataVelum.h"
#include "framework/video/velVideo.h"
#include "framework/window/velMsw.h"
#include "model3d/L3DEffectManager.h"
#include "platform/CodePage.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"
#include "render3d/device/L3DDevice.h"
#include "renderer/posteffect/PostEffect.h"
#include "renderer/Dv3dObject.h"
#include "renderer/L3DRenderer.h"
#include "renderer/l3dRadixSort.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// The 3D layer's file override: every lookup goes to the framework's packs and disk.
class LFmVelumOverride : public LFmOverride {
 public:
  bool IsDataExist(const char* name) override { return files.IsDataExist(name); }
  bool OpenData(kosm::DData& stream, const char* name, uint32_t flags) override {
    return files.OpenData(stream, name, flags);
  }

 private:
  LFmVelum files;
};

bool gFilesReady = false;

class Render3dStandIn : public AppRender3d {
 public:
  void init() override {
    // From here on every report is queued for the boxes of the teardown, and only level 0 is logged.
    l3dReportFlags = 2;
    l3dLogLevel = 0;
    lfmInit();
    lfmDefaultPack = lfmRegistPack("");
    kosm::rcptr<LFmVelumOverride> files;
    files.New();
    lfmRegistOverride(kosm::rcptr<LFmOverride>(files));
    gFilesReady = true;
    l3dInit(velVideoGetDirect3D());
  }
  void showPendingMessages() override { l3dShowPendingMessages(); }
  void term() override {
    unloadEngineGroups();
    renderer.Reset();  // its shaders before the device
    device.Release();
    l3dTerm();
    gFilesReady = false;
    lfmTerm();
  }
  void termCommon() override {
    l3dTermCommon();
    l3dRadixSortTerm();
  }
  // The settings name an adapter by its Direct3D ordinal; the device takes the table index.
  bool findAdapter(uint32_t ordinal) override {
    for (uint32_t i = 0; i < l3dGetAdapterCount(); ++i) {
      if (l3dGetAdapter(i).caps.AdapterOrdinal == ordinal) {
        adapter = i;
        return true;
      }
    }
    return false;
  }
  bool createDevice(const AppDeviceDesc& desc) override {
    device.Create(adapter, desc.window ? desc.window->hwnd : nullptr, static_cast<uint32_t>(desc.colorDepth),
                  static_cast<uint32_t>(desc.width), static_cast<uint32_t>(desc.height),
                  static_cast<uint32_t>(desc.multisample), desc.flags);
    return true;
  }
  void releaseDevice() override { device.Release(); }
  bool hasDevice() override { return device.GetDevice() != nullptr; }
  bool isLost() override { return device.IsLost(); }
  bool presentsOnVBlank() override { return (device.GetFlags() & L3DDevice::kVSync) != 0; }
  void reset() override { device.ResetCurrent(); }
  void resetViewport() override { device.ResetViewport(); }
  void resetCurrent() override { device.ResetCurrent(); }
  bool present() override { return device.Present(); }
  void waitVBlank() override { device.WaitVBlank(); }
  void clearDepth() override {
    if (device.GetDevice()) device.GetDevice()->Clear(0, nullptr, platform::D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  }
  void beginScene() override {
    if (device.GetDevice()) device.GetDevice()->BeginScene();
  }
  void endScene() override {
    if (device.GetDevice()) device.GetDevice()->EndScene();
  }
  bool writeScreenShot(const char16_t* path) override {
    if (!device.GetDevice() || !gFilesReady) return false;
    kosm::DData data;
    const std::string name = platform::utf16ToMultiByte(path);
    lfmOpenFile(name.c_str(), data, kosm::DData::kWrite | kosm::DData::kAlways | kosm::DData::kNew);
    if (!data.IsOpen()) return false;
    const bool ok = device.WriteScreenShot(data);
    data.Close();
    return ok;
  }
  // The renderer of one engine's run, from "sys/renderer.csa" of the default pack. Game data without
  // that archive cannot run: opening it ends the program with the message naming the file.
  void resetRenderer(System*) override {
    unloadEngineGroups();
    renderer.Reset();
    renderer.New();
    if (!device.GetDevice()) return;
    kosm::DData stream;
    lfmOpenPackData(lfmDefaultPack, stream, kArchive);
    AppAudio* audio = appServices().audio;
    kosm::DsndManager* sound = audio ? audio->soundManager() : nullptr;
    renderer->Create(kosm::rcptr<L3DDevice>::Borrow(&device), kosm::rcptr<kosm::DsndManager>::Borrow(sound),
                     stream);
    // The three sound-effect types whose volumes System sets next.
    if (renderer->seManager) renderer->seManager->_ReserveTypeSetting();
  }
  void releaseRenderer() override {
    unloadEngineGroups();
    renderer.Reset();
  }
  void stopAll() override {
    if (renderer) renderer->StopAll();
  }
  bool hasSeManager() override { return renderer && renderer->seManager; }
  uint32_t seTypeCount() override { return hasSeManager() ? renderer->seManager->typeCount : 0; }
  void seSetTypeVolume(uint32_t type, float volume) override {
    if (hasSeManager()) renderer->seManager->configureTypeSetting(type, volume);
  }
  void seUpdate() override {
    if (hasSeManager()) renderer->seManager->Update();
  }
  // The engines' groups: "<name>.prp" of the directory in the default pack, its sounds read from the
  // sound directory (beside the file without one), played at the volume of its kind. Null without a
  // manager or without the file.
  void* seLoadGroup(const char16_t* directory, const char16_t* name, const char16_t* soundDirectory,
                    uint32_t kind) override {
    LSeManager::_GROUPINFO* group = dv3dLoadSeGroup(nullptr, name, soundDirectory, kind, directory);
    if (group) engineGroups.push_back(group);
    return group;
  }
  // A handle not held (any more) is left alone: the renderer that made it has freed its groups.
  void seUnloadGroup(void* group) override {
    auto held = std::find(engineGroups.begin(), engineGroups.end(), group);
    if (held == engineGroups.end()) return;
    engineGroups.erase(held);
    renderer->seManager->UnloadGroup(static_cast<LSeManager::_GROUPINFO*>(group));
  }
  void sePlay(void* group, int32_t row) override {
    if (row < 0 || std::find(engineGroups.begin(), engineGroups.end(), group) == engineGroups.end()) return;
    renderer->seManager->Play(static_cast<uint32_t>(row), static_cast<LSeManager::_GROUPINFO*>(group),
                              nullptr);
  }
  bool effectTask() override {
    if (!renderer || !renderer->effectManager) return false;
    renderer->effectManager->Task();
    return (renderer->effectManager->GetFrameFlag() & 1) != 0;
  }
  // The engine's post effects; null, silently, where the device or the game data cannot run them.
  void* postEffectCreate(System* system) override {
    L3DRenderer* current = renderer && renderer->device ? renderer.Get() : nullptr;
    auto effect = std::make_unique<PostEffect>();
    if (!effect->create(system, &device, current)) return nullptr;
    return effect.release();
  }
  void postEffectDestroy(void* effect) override { delete static_cast<PostEffect*>(effect); }
  void postEffectUpdate(void* effect) override { static_cast<PostEffect*>(effect)->update(); }
  void postEffectBeginScene(void* effect) override { static_cast<PostEffect*>(effect)->beginScene(); }
  void postEffectRender(void* effect) override { static_cast<PostEffect*>(effect)->render(); }

  // Lets go of the engines' groups before their manager goes with the renderer, so that no engine
  // handle outlives it: the engines unload theirs when they end; this covers a run cut short.
  void unloadEngineGroups() {
    std::vector<LSeManager::_GROUPINFO*> held;
    held.swap(engineGroups);
    if (renderer && renderer->seManager)
      for (LSeManager::_GROUPINFO* group : held) renderer->seManager->UnloadGroup(group);
  }

  // Public so that tests can reach the device through render3dDevice.
  L3DDevice device;
  uint32_t adapter = 0;
  kosm::rcptr<L3DRenderer> renderer;
  static constexpr const char* kArchive = "sys/renderer.csa";
  // One entry per reference the engines hold (a group loaded twice is listed twice).
  std::vector<LSeManager::_GROUPINFO*> engineGroups;
};

Render3dStandIn gRender3d;

}  // namespace

void render3dRegisterServices(AppServices& services) { services.render3d = &gRender3d; }

L3DDevice& render3dDevice() { return gRender3d.device; }

L3DRenderer* render3dRenderer() { return gRender3d.renderer.Get(); }
