// Texture files from untrusted bytes: CreateTexturePack on the recording Direct3D 9 device, once on a
// device that takes compressed textures and once on one that does not, so both the "compress" and the
// "raw" entries of a container (and plain images) are read. The first input byte chooses the device
// and whether mipmaps are made; the rest is the file. A fatal report (LExceptGame) is the loader
// refusing the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "app/LExceptGame.h"
#include "fuzz/FuzzBase.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/DebugOutput.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"
#include "render3d/device/L3DDevice.h"

namespace {

// The pack holds the input under "t.dgt" and "t.dgi", so a file that is no container is read again
// by the image loader; "t_a" (a separate alpha image) never exists.
class InputPack : public LFmOverride {
 public:
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool IsDataExist(const char* name) override {
    return std::strcmp(name, "t.dgt") == 0 || std::strcmp(name, "t.dgi") == 0;
  }
  bool OpenData(kosm::DData& stream, const char* name, uint32_t) override {
    if (!IsDataExist(name)) return false;
    fuzzbase::open(stream, data, size);
    return true;
  }
};

struct Devices {
  platform::HWND window = nullptr;
  L3DDevice compressed, plain;
  kosm::rcptr<InputPack> pack;
};

Devices* devices = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  l3dReportFlags = 0;
  l3dLogLevel = 0;
  platform::setDebugOutputSink([](std::string_view) {});
  platform::d3d9ResetForTests();
  platform::d3d9SetBackendChoice("none");
  devices = new Devices;
  platform::registerClass(u"FuzzTexturePack", platform::defWindowProc);
  devices->window = platform::createWindow(0, u"FuzzTexturePack", u"fuzz", platform::WS_POPUP, 0, 0, 64, 64,
                                           nullptr, nullptr);
  l3dInit(nullptr);
  devices->compressed.Create(0, devices->window, 32, 640, 480, 0, 7);
  devices->plain.Create(0, devices->window, 32, 640, 480, 0,
                        L3DDevice::kCreateWindowed | L3DDevice::kCreateMipmap);
  lfmInit();
  lfmDefaultPack = lfmRegistPack("");
  devices->pack.New();
  lfmRegistOverride(kosm::rcptr<LFmOverride>(devices->pack));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x7FFFFFFF) return 0;
  devices->pack->data = data + 1;
  devices->pack->size = size - 1;
  L3DDevice& device = (data[0] & 1) ? devices->plain : devices->compressed;
  try {
    kosm::rcptr<L3DTexture> texture = device.CreateTexturePack("t", lfmDefaultPack, "t", (data[0] & 2) != 0);
    // Every level must be whole: read each one through a lock.
    uint32_t sum = 0;
    for (uint32_t level = 0; level < texture->levelCount; ++level) {
      platform::D3DSURFACE_DESC desc;
      platform::D3DLOCKED_RECT locked;
      if (texture->texture->GetLevelDesc(level, &desc) != platform::D3D_OK ||
          texture->texture->LockRect(level, &locked, nullptr, platform::D3DLOCK_READONLY) != platform::D3D_OK)
        __builtin_trap();
      const uint32_t rows = texture->kind == L3DTexture::kCompressed ? (desc.Height + 3) / 4 : desc.Height;
      const auto* bits = static_cast<const uint8_t*>(locked.pBits);
      for (size_t i = 0; i < size_t(rows) * uint32_t(locked.Pitch); ++i) sum += bits[i];
      texture->texture->UnlockRect(level);
    }
    volatile uint32_t sink = sum;
    (void)sink;
  } catch (const LExceptGame&) {
  }
  if (device.GetTextureCount() != 0) __builtin_trap();  // the record left the list with its handle
  return 0;
}
