// Direct3D 9 stand-in, adapter part: the adapters, their identifiers, capabilities, display modes and
// the format and multisample checks that decide what the program may use. No device is created here.
//
// Each adapter is a record that a test can set up (AdapterDesc). By default there is one adapter that
// offers everything the program needs. The checks answer from the record's sets of accepted formats.
// CreateDevice makes the recording device of platform/D3D9Device.h with the adapter's record.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/DirectInput.h"  // GUID

namespace platform {

// Format numbers of the platform.
constexpr uint32_t D3DFMT_UNKNOWN = 0, D3DFMT_R8G8B8 = 20, D3DFMT_A8R8G8B8 = 21, D3DFMT_X8R8G8B8 = 22,
                   D3DFMT_R5G6B5 = 23, D3DFMT_X1R5G5B5 = 24, D3DFMT_A1R5G5B5 = 25, D3DFMT_A4R4G4B4 = 26,
                   D3DFMT_X4R4G4B4 = 30, D3DFMT_A8B8G8R8 = 32, D3DFMT_X8B8G8R8 = 33, D3DFMT_A2R10G10B10 = 35,
                   D3DFMT_D32 = 71, D3DFMT_D15S1 = 73, D3DFMT_D24S8 = 75, D3DFMT_D24X8 = 77,
                   D3DFMT_D24X4S4 = 79, D3DFMT_D16 = 80, D3DFMT_INDEX16 = 101, D3DFMT_INDEX32 = 102;
constexpr uint32_t D3DFMT_DXT1 = 0x31545844u, D3DFMT_DXT3 = 0x33545844u,
                   D3DFMT_DXT5 = 0x35545844u;  // 'DXT1', 'DXT3', 'DXT5'

constexpr uint32_t D3DDEVTYPE_HAL = 1;
constexpr uint32_t D3DRTYPE_SURFACE = 1, D3DRTYPE_TEXTURE = 3;
constexpr uint32_t D3DUSAGE_RENDERTARGET = 0x1, D3DUSAGE_DEPTHSTENCIL = 0x2;
constexpr uint32_t D3DADAPTER_DEFAULT = 0;
constexpr uint32_t D3D_SDK_VERSION = 32;

constexpr uint32_t D3DDEVCAPS_DRAWPRIMTLVERTEX = 0x400, D3DDEVCAPS_HWRASTERIZATION = 0x80000;
constexpr uint32_t D3DPMISCCAPS_MASKZ = 0x2, D3DPMISCCAPS_CULLNONE = 0x10, D3DPMISCCAPS_CULLCW = 0x20,
                   D3DPMISCCAPS_CULLCCW = 0x40, D3DPMISCCAPS_SEPARATEALPHABLEND = 0x20000;
constexpr uint32_t D3DCAPS_READ_SCANLINE = 0x20000;
constexpr uint32_t D3DPTEXTURECAPS_POW2 = 0x2, D3DPTEXTURECAPS_SQUAREONLY = 0x20,
                   D3DPTEXTURECAPS_NONPOW2CONDITIONAL = 0x100, D3DPTEXTURECAPS_MIPMAP = 0x4000;

constexpr HRESULT D3D_OK = 0;
constexpr HRESULT D3DERR_DEVICELOST = static_cast<HRESULT>(0x88760868u);
constexpr HRESULT D3DERR_DEVICENOTRESET = static_cast<HRESULT>(0x88760869u);
constexpr HRESULT D3DERR_NOTAVAILABLE = static_cast<HRESULT>(0x8876086Au);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = static_cast<HRESULT>(0x8876017Cu);
constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);

struct D3DCAPS9 {
  uint32_t DeviceType = D3DDEVTYPE_HAL;
  uint32_t AdapterOrdinal = 0;  // filled by GetDeviceCaps
  uint32_t Caps = 0;
  uint32_t DevCaps = 0;
  uint32_t TextureCaps = 0;
  uint32_t MaxSimultaneousTextures = 0;
  uint32_t MaxVertexShaderConst = 0;
  uint32_t PrimitiveMiscCaps = 0;
  uint32_t MaxTextureWidth = 0;
  uint32_t MaxTextureHeight = 0;
  uint32_t VertexShaderVersion = 0;
  uint32_t PixelShaderVersion = 0;
};

struct D3DADAPTER_IDENTIFIER9 {
  char Driver[512] = {};
  char Description[512] = {};  // multibyte text
  char DeviceName[32] = {};
  uint32_t DriverVersionLowPart = 0;
  uint32_t DriverVersionHighPart = 0;
  uint32_t VendorId = 0, DeviceId = 0, SubSysId = 0, Revision = 0;
  GUID DeviceIdentifier;
  uint32_t WHQLLevel = 0;
};

struct D3DDISPLAYMODE {
  uint32_t Width = 0, Height = 0, RefreshRate = 0;
  uint32_t Format = D3DFMT_UNKNOWN;
};

// One adapter as a test configures it.
struct AdapterDesc {
  GUID identifier;
  std::string description;  // multibyte
  uint32_t driverVersionHigh = 0, driverVersionLow = 0;
  bool capsFail = false;
  D3DCAPS9 caps;
  std::vector<D3DDISPLAYMODE> modes;  // every format's modes; EnumAdapterModes filters by format
  uint32_t currentFormat = D3DFMT_X8R8G8B8;
  uint32_t currentWidth = 1920, currentHeight = 1080;
  std::set<uint32_t> fullScreenFormats;    // CheckDeviceType, full screen (display = back buffer)
  std::set<uint32_t> windowedFormats;      // CheckDeviceType, windowed
  std::set<uint32_t> textureFormats;       // CheckDeviceFormat as a texture
  std::set<uint32_t> renderTargetFormats;  // CheckDeviceFormat as a render-target texture
  // Back buffers with alpha accepted over their X display format (A8R8G8B8 over X8R8G8B8, ...), in
  // both CheckDeviceType forms.
  std::set<uint32_t> alphaBackBuffers;
  std::set<uint32_t> depthFormats;      // CheckDeviceFormat as a depth surface and CheckDepthStencilMatch
  std::set<uint32_t> multisampleTypes;  // CheckDeviceMultiSampleType, any surface format (2-16)
};

// An adapter that offers everything: 32- and 16-bit full-screen modes at 640x480, 800x600, 1024x768
// and 1280x720, windowed on X8R8G8B8 with an A8R8G8B8 or X8R8G8B8 back buffer, D24S8, D24X8 and D16
// depth, textures in the 32- and 16-bit formats and DXT1/3/5, A8R8G8B8 render targets, 2 and 4
// samples, shaders 2.0 (256 vertex constants), four textures at once, mipmaps, separate alpha blend.
AdapterDesc d3d9QualifyingAdapter();

struct D3DPRESENT_PARAMETERS;
class Direct3DDevice9;
struct HWND__;
using HWND = HWND__*;
constexpr uint32_t D3DCREATE_MULTITHREADED = 0x4, D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20,
                   D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40, D3DCREATE_MIXED_VERTEXPROCESSING = 0x80;

class Direct3D9 {
 public:
  virtual ~Direct3D9() = default;
  virtual uint32_t GetAdapterCount() = 0;
  virtual HRESULT GetAdapterIdentifier(uint32_t adapter, uint32_t flags, D3DADAPTER_IDENTIFIER9* out) = 0;
  virtual uint32_t GetAdapterModeCount(uint32_t adapter, uint32_t format) = 0;
  virtual HRESULT EnumAdapterModes(uint32_t adapter, uint32_t format, uint32_t mode, D3DDISPLAYMODE* out) = 0;
  virtual HRESULT GetAdapterDisplayMode(uint32_t adapter, D3DDISPLAYMODE* out) = 0;
  virtual HRESULT CheckDeviceType(uint32_t adapter, uint32_t deviceType, uint32_t displayFormat,
                                  uint32_t backBufferFormat, bool windowed) = 0;
  virtual HRESULT CheckDeviceFormat(uint32_t adapter, uint32_t deviceType, uint32_t adapterFormat,
                                    uint32_t usage, uint32_t resourceType, uint32_t checkFormat) = 0;
  virtual HRESULT CheckDepthStencilMatch(uint32_t adapter, uint32_t deviceType, uint32_t adapterFormat,
                                         uint32_t renderTargetFormat, uint32_t depthStencilFormat) = 0;
  virtual HRESULT CheckDeviceMultiSampleType(uint32_t adapter, uint32_t deviceType, uint32_t surfaceFormat,
                                             bool windowed, uint32_t type, uint32_t* qualityLevels) = 0;
  virtual HRESULT GetDeviceCaps(uint32_t adapter, uint32_t deviceType, D3DCAPS9* caps) = 0;
  // The recording device (platform/D3D9Device.h); the present parameters get the sizes it chose.
  virtual HRESULT CreateDevice(uint32_t adapter, uint32_t deviceType, HWND focusWindow, uint32_t behaviour,
                               D3DPRESENT_PARAMETERS* parameters, Direct3DDevice9** device) = 0;
  virtual uint32_t Release() = 0;
};

// Direct3DCreate9: null while a test has made Direct3D 9 unavailable or for a wrong SDK version.
Direct3D9* direct3DCreate9(uint32_t sdkVersion);

// ---- Test controls ----
// The adapters of objects created from now on (existing objects keep theirs).
void d3d9SetAdapters(const std::vector<AdapterDesc>& adapters);
void d3d9SetAvailable(bool available);
// One qualifying adapter, available; the device controls of platform/D3D9Device.h reset as well.
void d3d9ResetForTests();

}  // namespace platform
