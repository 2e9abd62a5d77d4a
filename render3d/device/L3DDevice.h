// The 3D layer's one Direct3D 9 device. Before the device exists, l3dInit opens Direct3D and keeps the
// adapters that can run the layer; L3DDevice::Create then picks a full-screen mode and a window mode on
// one adapter, so the program can switch between them at any time, and creates the device in one of
// them, falling back to the other. Resets recover a lost device or switch modes; the device keeps the
// depth surfaces it made so a reset can re-create them.
//
// Fatal failures go through l3dError (LExceptGame); the other operations answer by their result.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/DData.h"
#include "platform/D3D9Device.h"

// One usable adapter: its caps (AdapterOrdinal is the Direct3D ordinal) and its identifier.
struct L3D_ADAPTER {
  platform::D3DCAPS9 caps;
  platform::D3DADAPTER_IDENTIFIER9 identifier;
};

// Null opens Direct3D itself; otherwise the object given is used (one reference is taken).
void l3dInit(platform::Direct3D9* d3d);
// Releases the adapter table and the Direct3D object (application shutdown).
void l3dTerm();
platform::Direct3D9* l3dGetDirect3D();
uint32_t l3dGetAdapterCount();
const L3D_ADAPTER& l3dGetAdapter(uint32_t index);

// The name of a surface format as the logs print it ("unknown" outside the layer's table).
const char* l3dFormatName(uint32_t format);

struct _L3DDEV_DEPTH_SURFACE {
  platform::Direct3DSurface9* surface = nullptr;
  uint32_t width = 0, height = 0;
};

class L3DDevice {
 public:
  // Flag bits.
  static constexpr uint32_t kFullScreen = 0x1, kWindow = 0x2, kStencil = 0x4, kCompressed = 0x8,
                            kVertexShader = 0x10, kPixelShader = 0x20, kMipmap = 0x40, kVSyncWanted = 0x80,
                            kVSync = 0x100;
  // Create flags.
  static constexpr uint32_t kCreateWindowed = 0x1, kCreateCompressed = 0x2, kCreateMipmap = 0x4,
                            kCreateImmediate = 0x8;

  L3DDevice() = default;
  L3DDevice(const L3DDevice&) = delete;
  L3DDevice& operator=(const L3DDevice&) = delete;
  ~L3DDevice();

  void Create(uint32_t adapter, platform::HWND window, uint32_t depth, uint32_t width, uint32_t height,
              uint32_t multisample, uint32_t createFlags);
  void Release();
  bool Reset(bool toWindow);
  bool ResetCurrent() { return Reset(windowed_); }
  bool Present();
  // The back buffer and its depth surface again (the texture form arrives with the textures).
  bool SetRenderTargetDefault();
  void ResetViewport();
  void SetViewportSize(uint32_t width, uint32_t height);
  bool WriteScreenShot(kosm::DData& stream);
  void WaitVBlank();

  platform::Direct3DDevice9* GetDevice() const { return device_; }
  uint32_t GetFlags() const { return flags_; }
  const platform::D3DCAPS9& GetCaps() const { return caps_; }
  bool IsWindowed() const { return windowed_; }
  bool IsLost() const { return lost_; }
  uint32_t GetColorDepth() const { return colorDepth_; }
  uint32_t GetAdapter() const { return adapter_; }
  const platform::D3DPRESENT_PARAMETERS& GetPresentParameters() const {
    return windowed_ ? windowParams_ : fullParams_;
  }
  uint32_t GetTargetWidth() const { return targetWidth_; }
  uint32_t GetTargetHeight() const { return targetHeight_; }
  size_t GetDepthSurfaceCount() const { return depthSurfaces_.size(); }

  // Internal steps, public for the resource parts of the layer.
  void _ReleaseSurfaces();
  bool _RestoreSurfaces();
  platform::Direct3DSurface9* _CreateDepthSurface(uint32_t width, uint32_t height);
  void _UnbindAll();

 private:
  bool SetTargetSurfaces(platform::Direct3DSurface9* surface, platform::Direct3DSurface9* depth);

  platform::Direct3DDevice9* device_ = nullptr;
  bool windowed_ = false;
  bool lost_ = false;
  platform::HWND window_ = nullptr;
  uint32_t adapter_ = 0;
  uint32_t fullFormat_ = 0;
  platform::D3DPRESENT_PARAMETERS fullParams_;
  uint32_t windowFormat_ = 0;
  platform::D3DPRESENT_PARAMETERS windowParams_;
  uint32_t flags_ = 0;
  uint32_t colorDepth_ = 0;
  platform::D3DCAPS9 caps_;
  platform::Direct3DSurface9* defaultTarget_ = nullptr;
  platform::Direct3DSurface9* currentTarget_ = nullptr;
  uint32_t targetWidth_ = 0, targetHeight_ = 0;
  platform::Direct3DSurface9* defaultDepth_ = nullptr;
  platform::Direct3DSurface9* currentDepth_ = nullptr;  // no reference of its own
  std::vector<_L3DDEV_DEPTH_SURFACE> depthSurfaces_;
};
