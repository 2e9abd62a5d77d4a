/*
 * Answers the Direct3D 9 adapter queries from AdapterDesc records instead of hardware. A
 * process-wide State holds the records and an availability switch under one mutex. direct3DCreate9
 * copies the current records into a new Object, so d3d9SetAdapters affects only objects created
 * afterwards. Each query finds the record by ordinal and answers from its format sets;
 * CreateDevice hands the record to the recording device.
 */
#include "platform/d3d9/D3D9Adapter.h"

#include "platform/d3d9/D3D9Device.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

// Starts as the single qualifying adapter, available; d3d9ResetForTests returns it to exactly
// this.
struct State {
  std::mutex mutex;
  bool available = true;
  std::vector<AdapterDesc> adapters{d3d9QualifyingAdapter()};
};

// Function-local static, so the default adapter record is built on first use, not during static
// initialisation.
State& state() {
  static State s;
  return s;
}

class Object final : public Direct3D9 {
 public:
  explicit Object(std::vector<AdapterDesc> adapters) : adapters_(std::move(adapters)) {}

  uint32_t GetAdapterCount() override { return static_cast<uint32_t>(adapters_.size()); }

  HRESULT GetAdapterIdentifier(uint32_t adapter, uint32_t, D3DADAPTER_IDENTIFIER9* out) override {
    const AdapterDesc* a = find(adapter);
    if (!a || !out) return D3DERR_INVALIDCALL;
    *out = {};
    // The struct was zeroed and strncpy is given one byte less than the field, so a description of
    // 512 bytes or more is cut at 511 and still ends in a terminator.
    std::strncpy(out->Description, a->description.c_str(), sizeof(out->Description) - 1);
    std::strncpy(out->Driver, "stand-in", sizeof(out->Driver) - 1);
    out->DriverVersionHighPart = a->driverVersionHigh;
    out->DriverVersionLowPart = a->driverVersionLow;
    out->DeviceIdentifier = a->identifier;
    return D3D_OK;
  }

  // Counts only modes of the asked format: the qualifying adapter lists four sizes for each of two
  // formats, so X8R8G8B8 gives 4, while an unlisted format or a bad ordinal gives 0.
  uint32_t GetAdapterModeCount(uint32_t adapter, uint32_t format) override {
    const AdapterDesc* a = find(adapter);
    if (!a) return 0;
    return static_cast<uint32_t>(std::count_if(a->modes.begin(), a->modes.end(),
                                               [&](const D3DDISPLAYMODE& m) { return m.Format == format; }));
  }

  HRESULT EnumAdapterModes(uint32_t adapter, uint32_t format, uint32_t mode, D3DDISPLAYMODE* out) override {
    const AdapterDesc* a = find(adapter);
    if (!a || !out) return D3DERR_INVALIDCALL;
    // The index counts matching modes only. On the qualifying adapter, mode 2 of R5G6B5 is the
    // third R5G6B5 entry, 1024x768. An index at or past the count leaves the loop and fails.
    uint32_t index = 0;
    for (const D3DDISPLAYMODE& m : a->modes) {
      if (m.Format != format) continue;
      if (index++ == mode) {
        *out = m;
        return D3D_OK;
      }
    }
    return D3DERR_INVALIDCALL;
  }

  HRESULT GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE* out) override {
    const AdapterDesc* a = find(adapter);
    if (!a || !out) return D3DERR_INVALIDCALL;
    *out = {a->currentWidth, a->currentHeight, 60, a->currentFormat};
    return D3D_OK;
  }

  HRESULT CheckDeviceType(uint32_t adapter, uint32_t deviceType, uint32_t displayFormat,
                          uint32_t backBufferFormat, bool windowed) override {
    const AdapterDesc* a = find(adapter);
    if (!a || deviceType != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    // The display format must be accepted for the windowed or full-screen case. A back buffer of
    // the same format then passes. A different one passes only if it is a listed alpha back buffer
    // that d3d9DisplayFormatOf maps to that display format.
    const std::set<uint32_t>& accepted = windowed ? a->windowedFormats : a->fullScreenFormats;
    if (!accepted.count(displayFormat)) return D3DERR_NOTAVAILABLE;
    if (displayFormat == backBufferFormat) return D3D_OK;
    return a->alphaBackBuffers.count(backBufferFormat) &&
                   d3d9DisplayFormatOf(backBufferFormat) == displayFormat
               ? D3D_OK
               : D3DERR_NOTAVAILABLE;
  }

  HRESULT CheckDeviceFormat(uint32_t adapter, uint32_t deviceType, uint32_t, uint32_t usage,
                            uint32_t resourceType, uint32_t checkFormat) override {
    const AdapterDesc* a = find(adapter);
    // Usage bits are tested in order: depth-stencil, then render target, then plain textures. The
    // adapter format is ignored. Any other resource type without those bits is refused.
    if (!a || deviceType != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    if (usage & D3DUSAGE_DEPTHSTENCIL)
      return a->depthFormats.count(checkFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (usage & D3DUSAGE_RENDERTARGET)
      return a->renderTargetFormats.count(checkFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (resourceType == D3DRTYPE_TEXTURE)
      return a->textureFormats.count(checkFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
    return D3DERR_NOTAVAILABLE;
  }

  HRESULT CheckDepthStencilMatch(uint32_t adapter, uint32_t deviceType, uint32_t, uint32_t,
                                 uint32_t depthStencilFormat) override {
    const AdapterDesc* a = find(adapter);
    if (!a || deviceType != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    return a->depthFormats.count(depthStencilFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
  }

  HRESULT CheckDeviceMultiSampleType(uint32_t adapter, uint32_t deviceType, uint32_t, bool, uint32_t type,
                                     uint32_t* qualityLevels) override {
    const AdapterDesc* a = find(adapter);
    if (!a || deviceType != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
    if (!a->multisampleTypes.count(type)) return D3DERR_NOTAVAILABLE;
    // Every listed sample count reports one quality level.
    if (qualityLevels) *qualityLevels = 1;
    return D3D_OK;
  }

  HRESULT GetDeviceCaps(uint32_t adapter, uint32_t deviceType, D3DCAPS9* caps) override {
    const AdapterDesc* a = find(adapter);
    // capsFail lets a test make this call fail. Here every rejection, even a null pointer, is
    // NOTAVAILABLE rather than INVALIDCALL. The ordinal and device type are then overwritten from
    // the call.
    if (!a || !caps || deviceType != D3DDEVTYPE_HAL || a->capsFail) return D3DERR_NOTAVAILABLE;
    *caps = a->caps;
    caps->AdapterOrdinal = adapter;
    caps->DeviceType = D3DDEVTYPE_HAL;
    return D3D_OK;
  }

  HRESULT CreateDevice(uint32_t adapter, uint32_t deviceType, HWND focusWindow, uint32_t behaviour,
                       D3DPRESENT_PARAMETERS* parameters, Direct3DDevice9** device) override {
    const AdapterDesc* a = find(adapter);
    if (!a || deviceType != D3DDEVTYPE_HAL || !parameters || !device) return D3DERR_INVALIDCALL;
    return d3d9CreateRecordingDevice(*a, adapter, focusWindow, behaviour, *parameters, device);
  }

  // No reference count: the first Release deletes the object, so the pointer must not be used
  // afterwards.
  uint32_t Release() override {
    delete this;
    return 0;
  }

 private:
  const AdapterDesc* find(uint32_t adapter) const {
    // Out-of-range ordinals give null, which each query turns into its failure value.
    return adapter < adapters_.size() ? &adapters_[adapter] : nullptr;
  }
  std::vector<AdapterDesc> adapters_;
};

}  // namespace

AdapterDesc d3d9QualifyingAdapter() {
  AdapterDesc a;
  a.identifier = GUID{{0xD7B71E3Eu, 0x4340C9A6u, 0x6B7CA2A8u, 0x35C2D0A1u}};
  a.description = "Stand-in Graphics Adapter";
  a.driverVersionHigh = (8u << 16) | 17u;
  a.driverVersionLow = (12u << 16) | 6658u;
  a.caps.DevCaps = D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_HWRASTERIZATION;
  a.caps.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW |
                             D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_SEPARATEALPHABLEND;
  a.caps.TextureCaps = D3DPTEXTURECAPS_MIPMAP;
  a.caps.MaxSimultaneousTextures = 4;
  a.caps.MaxVertexShaderConst = 256;
  a.caps.MaxTextureWidth = 4096;
  a.caps.MaxTextureHeight = 4096;
  a.caps.VertexShaderVersion = 0xFFFE0200u;
  a.caps.PixelShaderVersion = 0xFFFF0200u;
  // Modes are pushed format by format, all four X8R8G8B8 sizes first, then R5G6B5, each at 60 Hz.
  const uint32_t sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}};
  for (uint32_t format : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
    for (const auto& s : sizes) a.modes.push_back({s[0], s[1], 60, format});
  a.fullScreenFormats = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};
  a.windowedFormats = {D3DFMT_X8R8G8B8};
  a.alphaBackBuffers = {D3DFMT_A8R8G8B8};
  a.textureFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
                      D3DFMT_A4R4G4B4, D3DFMT_DXT1,     D3DFMT_DXT3,   D3DFMT_DXT5};
  a.renderTargetFormats = {D3DFMT_A8R8G8B8};
  a.depthFormats = {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D16};
  a.multisampleTypes = {2, 4};
  return a;
}

Direct3D9* direct3DCreate9(uint32_t sdkVersion) {
  std::lock_guard<std::mutex> lock(state().mutex);
  // A wrong SDK version gives null exactly as a disabled Direct3D does.
  if (!state().available || sdkVersion != D3D_SDK_VERSION) return nullptr;
  // The object gets its own copy, so later changes to the shared list leave it untouched.
  return new Object(state().adapters);
}

void d3d9SetAdapters(const std::vector<AdapterDesc>& adapters) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().adapters = adapters;
}

void d3d9SetAvailable(bool available) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().available = available;
}

void d3d9ResetForTests() {
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().available = true;
    state().adapters = {d3d9QualifyingAdapter()};
  }
  d3d9ResetDeviceControls();
}

}  // namespace platform
