/*
 * Supplies the 3D service registered into AppServices, with one device and a renderer whose frame,
 * sound-effect and post-effect calls do nothing or return empty results. init raises the report
 * settings, starts the 3D layer's file manager, registers a pack and an override that routes every
 * lookup through LFmVelum, and only then marks files ready. createDevice sizes the device from the
 * description or the configured video mode. Screenshots write an all-black 24-bit bitmap through
 * the 3D layer's file open, and only while a device exists and files are ready. term clears that
 * readiness before lfmTerm.
 */
#include "render3d/L3DDevice.h"

#include "app/AppServices.h"
#include "app/Config.h"
#include "app/DDataVelum.h"
#include "app/System.h"
#include "base/DImage.h"
#include "base/DimgFile.h"
#include "model3d/L3DEffectManager.h"
#include "platform/CodePage.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

#include <cstring>
#include <string>

bool L3DDevice::Create(int32_t w, int32_t h, uint32_t f) {
  // A windowed device takes the window's client size; the headless window keeps the requested one.
  width = w > 0 ? w : 640;
  height = h > 0 ? h : 480;
  flags = f;
  created = true;
  return true;
}

// Size and flags are kept; only created drops, which is what hasDevice, present and
// WriteScreenShot test.
void L3DDevice::Release() { created = false; }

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

// Set by init only after the override is registered, and cleared by term before lfmTerm, so no
// screenshot is attempted while lookups could not reach the framework's files.
bool gFilesReady = false;

}  // namespace

bool L3DDevice::WriteScreenShot(const char16_t* path) {
  if (!created || !gFilesReady) return false;
  kosm::DImage image;
  if (!image.Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 3)) return false;
  // Clears every row over its full pitch, so the written image is black.
  std::memset(image.GetBits(), 0, static_cast<size_t>(image.GetPitch()) * static_cast<size_t>(height));
  kosm::DData data;
  std::string name = platform::utf16ToMultiByte(path);
  lfmOpenFile(name.c_str(), data, kosm::DData::kWrite | kosm::DData::kAlways | kosm::DData::kNew);
  // The open reports failure only through the stream's state, which is checked here.
  if (!data.IsOpen()) return false;
  bool ok = kosm::DimgWriteBitmap(data, image);
  data.Close();
  return ok;
}

namespace {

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
  }
  void showPendingMessages() override { l3dShowPendingMessages(); }
  void term() override {
    gFilesReady = false;
    lfmTerm();
  }
  void termCommon() override { l3dTermCommon(); }
  bool findAdapter(uint32_t ordinal) override { return ordinal == 0; }
  bool createDevice(const AppDeviceDesc& desc) override {
    // A zero width or height in the description falls back to the configured video mode; for
    // example desc {0, 600} with a configured 800 x 600 mode gives 800 x 600.
    return device.Create(desc.width ? desc.width : windowWidth(desc),
                         desc.height ? desc.height : windowHeight(desc), desc.flags);
  }
  void releaseDevice() override { device.Release(); }
  bool hasDevice() override { return device.created; }
  bool isLost() override { return false; }
  // True only for a created device whose flags have neither 0x1 nor 0x8 set.
  bool presentsOnVBlank() override { return device.created && !(device.flags & 1) && !(device.flags & 8); }
  void reset() override {}
  void resetViewport() override {}
  void resetCurrent() override {}
  bool present() override { return device.created; }
  void waitVBlank() override {}
  void clearDepth() override {}
  void beginScene() override {}
  void endScene() override {}
  bool writeScreenShot(const char16_t* path) override { return device.WriteScreenShot(path); }
  // Replaces the effect manager with a default-constructed one, dropping whatever it ran; the
  // System pointer is not read.
  void resetRenderer(System*) override { effects = L3DEffectManager(); }
  void releaseRenderer() override {}
  void stopAll() override { effects.StopAll(); }
  bool hasSeManager() override { return false; }
  uint32_t seTypeCount() override { return 0; }
  void seSetTypeVolume(uint32_t, float) override {}
  void seUpdate() override {}
  void sePlay(void*, int32_t) override {}
  void* seLoadGroup(const char16_t*, const char16_t*) override { return nullptr; }
  void seUnloadGroup(void*) override {}
  // Only bit 0 of the manager's task result is reported.
  bool effectTask() override { return (effects.Task() & 1) != 0; }
  void* postEffectCreate(System*) override { return nullptr; }
  void postEffectDestroy(void*) override {}
  void postEffectUpdate(void*) override {}
  void postEffectBeginScene(void*) override {}
  void postEffectRender(void*) override {}

 private:
  // Reached from createDevice only when desc.width is 0, so without a configuration the result
  // there is 640.
  static int32_t windowWidth(const AppDeviceDesc& desc) {
    return gSystem && gSystem->config ? gSystem->config->settings.video.mode.width
                                      : (desc.width ? desc.width : 640);
  }
  static int32_t windowHeight(const AppDeviceDesc& desc) {
    return gSystem && gSystem->config ? gSystem->config->settings.video.mode.height
                                      : (desc.height ? desc.height : 480);
  }

  L3DDevice device;
  L3DEffectManager effects;
};

Render3dStandIn gRender3d;

}  // namespace

void render3dRegisterServices(AppServices& services) { services.render3d = &gRender3d; }
