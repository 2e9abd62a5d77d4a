/*
 * Keeps the process-wide Direct3D object and a packed table of the adapters that pass the layer's
 * capability checks, and drives the device's life: creation, mode switches by reset, render-target
 * changes, screenshots and vertical-blank waits. l3dInit must run before L3DDevice::Create, which
 * reads that table by an index that differs from the Direct3D ordinal. Create tests a full-screen
 * and a window configuration against the format table, creates the device in one and falls back to
 * the other, then fetches surfaces, picks texture formats and sets up the state cache. Reset
 * releases surfaces and resources in a fixed order, resets into the requested mode and rebuilds
 * them in reverse.
 */
#include "render3d/device/L3DDevice.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/DImage.h"
#include "base/DimgFile.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"

using namespace platform;

namespace {

// One row of the format table: colour, depth and stencil bit counts (zero where the row is not of
// that kind), whether it can be a display format, the back buffer paired with it when it is, and
// the name the logs print.
struct SurfaceFormat {
  uint32_t format;
  uint32_t colorBits, depthBits, stencilBits;
  bool display;
  uint32_t backBuffer;
  const char* name;
};

// Searched in this order. Each X display format appears twice so that its back buffer with alpha is
// tried before the one without.
constexpr SurfaceFormat kFormats[] = {
    {D3DFMT_R5G6B5, 16, 0, 0, true, D3DFMT_R5G6B5, "R5G6B5"},
    {D3DFMT_X1R5G5B5, 16, 0, 0, true, D3DFMT_A1R5G5B5, "X1R5G5B5"},
    {D3DFMT_X1R5G5B5, 16, 0, 0, true, D3DFMT_X1R5G5B5, "X1R5G5B5"},
    {D3DFMT_A1R5G5B5, 16, 0, 0, false, D3DFMT_UNKNOWN, "A1R5G5B5"},
    {D3DFMT_X4R4G4B4, 16, 0, 0, true, D3DFMT_A4R4G4B4, "X4R4G4B4"},
    {D3DFMT_X4R4G4B4, 16, 0, 0, true, D3DFMT_X4R4G4B4, "X4R4G4B4"},
    {D3DFMT_A4R4G4B4, 16, 0, 0, false, D3DFMT_UNKNOWN, "A4R4G4B4"},
    {D3DFMT_X8R8G8B8, 32, 0, 0, true, D3DFMT_A8R8G8B8, "X8R8G8B8"},
    {D3DFMT_X8R8G8B8, 32, 0, 0, true, D3DFMT_X8R8G8B8, "X8R8G8B8"},
    {D3DFMT_A8R8G8B8, 32, 0, 0, false, D3DFMT_UNKNOWN, "A8R8G8B8"},
    {D3DFMT_X8B8G8R8, 32, 0, 0, true, D3DFMT_A8B8G8R8, "X8B8G8R8"},
    {D3DFMT_X8B8G8R8, 32, 0, 0, true, D3DFMT_X8B8G8R8, "X8B8G8R8"},
    {D3DFMT_A8B8G8R8, 32, 0, 0, false, D3DFMT_UNKNOWN, "A8B8G8R8"},
    {D3DFMT_R8G8B8, 24, 0, 0, true, D3DFMT_R8G8B8, "R8G8B8"},
    {D3DFMT_DXT1, 0, 0, 0, false, D3DFMT_UNKNOWN, "DXT1"},
    {D3DFMT_DXT3, 0, 0, 0, false, D3DFMT_UNKNOWN, "DXT3"},
    {D3DFMT_D15S1, 0, 15, 1, false, D3DFMT_UNKNOWN, "D15S1"},
    {D3DFMT_D16, 0, 16, 0, false, D3DFMT_UNKNOWN, "D16"},
    {D3DFMT_D24X8, 0, 24, 0, false, D3DFMT_UNKNOWN, "D24X8"},
    {D3DFMT_D24X4S4, 0, 24, 4, false, D3DFMT_UNKNOWN, "D24X4S4"},
    {D3DFMT_D24S8, 0, 24, 8, false, D3DFMT_UNKNOWN, "D24S8"},
    {D3DFMT_D32, 0, 32, 0, false, D3DFMT_UNKNOWN, "D32"},
};

constexpr HRESULT kOk = D3D_OK;

// Shared by every function here; null before l3dInit and after l3dTerm.
Direct3D9* gD3d = nullptr;
bool gOwned = false;  // opened here, not lent by the caller
// Usable adapters only, packed from index 0; after l3dInit gAdapterCount equals its size.
std::vector<L3D_ADAPTER> gAdapters;
uint32_t gAdapterCount = 0;

// Has no range check, so the caller must already have checked the index against gAdapterCount.
uint32_t ordinalOf(uint32_t adapter) { return gAdapters[adapter].caps.AdapterOrdinal; }

// Gives the colour bits the table records for the desktop format, e.g. 32 for an X8R8G8B8 desktop,
// or 0 when the mode query fails or no 16, 24 or 32-bit row has that format; depth rows have
// colorBits 0 and never match.
uint32_t desktopDepth(uint32_t ordinal) {
  D3DDISPLAYMODE mode;
  if (gD3d->GetAdapterDisplayMode(ordinal, &mode) != kOk) return 0;
  for (uint32_t bits : {16u, 24u, 32u})
    for (const SurfaceFormat& row : kFormats)
      if (row.format == mode.Format && row.colorBits == bits) return bits;
  return 0;
}

// Fills mode whenever the display mode can be read, even if the windowed device-type check then
// fails.
bool windowCapableDesktop(uint32_t ordinal, D3DDISPLAYMODE& mode) {
  return gD3d->GetAdapterDisplayMode(ordinal, &mode) == kOk &&
         gD3d->CheckDeviceType(ordinal, D3DDEVTYPE_HAL, mode.Format, mode.Format, true) == kOk;
}

// The first display-candidate row of that depth with a mode of exactly that size that the device
// type check accepts; the refresh rate is not compared.
bool findFullScreenMode(uint32_t ordinal, uint32_t bits, uint32_t width, uint32_t height, uint32_t& display,
                        uint32_t& back) {
  for (const SurfaceFormat& row : kFormats) {
    if (!row.display || row.colorBits != bits) continue;
    const uint32_t count = gD3d->GetAdapterModeCount(ordinal, row.format);
    for (uint32_t i = 0; i < count; ++i) {
      D3DDISPLAYMODE mode;
      if (gD3d->EnumAdapterModes(ordinal, row.format, i, &mode) != kOk) continue;
      if (mode.Width != width || mode.Height != height) continue;
      // Each display row is tried with its own paired back buffer, so an X format with an alpha
      // back buffer wins over the same X format without.
      if (gD3d->CheckDeviceType(ordinal, D3DDEVTYPE_HAL, row.format, row.backBuffer, false) == kOk) {
        display = row.format;
        back = row.backBuffer;
        return true;
      }
    }
  }
  return false;
}

// Only rows whose format equals the current desktop format are candidates, because a windowed
// device keeps the desktop's format.
bool findWindowFormats(uint32_t ordinal, uint32_t& display, uint32_t& back) {
  D3DDISPLAYMODE mode;
  if (!windowCapableDesktop(ordinal, mode)) return false;
  for (const SurfaceFormat& row : kFormats) {
    if (!row.display || row.format != mode.Format) continue;
    if (gD3d->CheckDeviceType(ordinal, D3DDEVTYPE_HAL, row.format, row.backBuffer, true) == kOk) {
      display = row.format;
      back = row.backBuffer;
      return true;
    }
  }
  return false;
}

// 16-bit depth formats are never chosen.
uint32_t findDepthFormat(uint32_t ordinal, uint32_t display, uint32_t back) {
  // In table order the candidates are D24X8, D24X4S4, D24S8 and then D32; the first one that the
  // display format takes as a depth-stencil surface and that matches the back buffer is returned.
  for (const SurfaceFormat& row : kFormats) {
    if (row.depthBits < 24) continue;
    if (gD3d->CheckDeviceFormat(ordinal, D3DDEVTYPE_HAL, display, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                row.format) == kOk &&
        gD3d->CheckDepthStencilMatch(ordinal, D3DDEVTYPE_HAL, display, back, row.format) == kOk)
      return row.format;
  }
  return D3DFMT_UNKNOWN;
}

// Both DXT1 and DXT3 textures must be accepted; one alone gives false.
bool supportsCompressed(uint32_t ordinal, uint32_t display) {
  return gD3d->CheckDeviceFormat(ordinal, D3DDEVTYPE_HAL, display, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT1) == kOk &&
         gD3d->CheckDeviceFormat(ordinal, D3DDEVTYPE_HAL, display, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT3) == kOk;
}

// The type is kept only when both the back buffer and the depth format take it.
void chooseMultisample(uint32_t ordinal, uint32_t type, bool windowed, D3DPRESENT_PARAMETERS& p) {
  // Cleared first so that every early return leaves the parameters without multisampling.
  p.MultiSampleType = D3DMULTISAMPLE_NONE;
  p.MultiSampleQuality = 0;
  if (type == D3DMULTISAMPLE_NONE) return;
  uint32_t backLevels = 0, depthLevels = 0;
  if (gD3d->CheckDeviceMultiSampleType(ordinal, D3DDEVTYPE_HAL, p.BackBufferFormat, windowed, type,
                                       &backLevels) != kOk ||
      gD3d->CheckDeviceMultiSampleType(ordinal, D3DDEVTYPE_HAL, p.AutoDepthStencilFormat, windowed, type,
                                       &depthLevels) != kOk)
    return;
  p.MultiSampleType = type;
  const uint32_t levels = std::min(backLevels, depthLevels);
  // The quality is the highest level both surfaces share: 4 back-buffer levels and 2 depth levels
  // give quality 1.
  p.MultiSampleQuality = levels > 0 ? levels - 1 : 0;
}

void clientSize(HWND window, uint32_t& width, uint32_t& height) {
  RECT r;
  // Both sides fall back to 1 when the client rectangle can't be read, and a collapsed window
  // still yields at least 1x1, so no zero-sized back buffer is requested.
  width = height = 1;
  if (!getClientRect(window, &r)) return;
  width = static_cast<uint32_t>(std::max(r.right - r.left, 1));
  height = static_cast<uint32_t>(std::max(r.bottom - r.top, 1));
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Output longer than 1023 characters is cut at the buffer's end; vsnprintf still terminates it.
std::string format(const char* fmt, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

template <typename T>
void release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace

void l3dInit(Direct3D9* d3d) {
  // An object opened by an earlier call is released before it is replaced; a lent one is left to
  // its owner.
  if (gD3d && gOwned && gD3d != d3d) gD3d->Release();
  // The adapter interface has no AddRef: a lent object stays its owner's, and only an object opened
  // here is released by l3dTerm.
  gOwned = d3d == nullptr;
  gD3d = d3d ? d3d : direct3DCreate9(D3D_SDK_VERSION);
  // l3dError is the fatal path, so the calls below never see a null object.
  if (!gD3d) l3dError(u8"[l3dInit] Direct3Dを使用できません");
  const uint32_t total = gD3d->GetAdapterCount();
  gAdapters.assign(total, L3D_ADAPTER{});
  gAdapterCount = 0;
  for (uint32_t ordinal = 0; ordinal < total; ++ordinal) {
    // Written at the next free slot, so a rejected ordinal's slot is overwritten by the next
    // ordinal, which packs the usable adapters to the front.
    L3D_ADAPTER& record = gAdapters[gAdapterCount];
    record = L3D_ADAPTER{};
    if (gD3d->GetDeviceCaps(ordinal, D3DDEVTYPE_HAL, &record.caps) != kOk) continue;
    const D3DCAPS9& c = record.caps;
    constexpr uint32_t kDevCaps = D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_DRAWPRIMTLVERTEX;
    constexpr uint32_t kMiscCaps =
        D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
    // An adapter is kept only with hardware rasterisation, transformed-vertex drawing, depth-write
    // masking, all three cull modes, textures of at least 1024x1024 and at least one texture
    // stage.
    if ((c.DevCaps & kDevCaps) != kDevCaps || (c.PrimitiveMiscCaps & kMiscCaps) != kMiscCaps ||
        c.MaxTextureWidth < 1024 || c.MaxTextureHeight < 1024 || c.MaxSimultaneousTextures < 1)
      continue;
    if (gD3d->GetAdapterIdentifier(ordinal, 0, &record.identifier) != kOk) continue;
    ++gAdapterCount;
  }
  // Drops the tail slots left unused by rejected adapters.
  gAdapters.resize(gAdapterCount);
  if (gAdapterCount == 0) l3dError(u8"[l3dInit] 利用可能なDirect3D対応デバイスがありません");
}

// Only an object that l3dInit opened is released; a lent one is just forgotten.
void l3dTerm() {
  gAdapters.clear();
  gAdapterCount = 0;
  if (gOwned) release(gD3d);
  gD3d = nullptr;
  gOwned = false;
}

Direct3D9* l3dGetDirect3D() { return gD3d; }
uint32_t l3dGetAdapterCount() { return gAdapterCount; }
// at() throws std::out_of_range for an index at or past the count.
const L3D_ADAPTER& l3dGetAdapter(uint32_t index) { return gAdapters.at(index); }

// Returns the first row with that format, so a format listed twice still has one name.
const char* l3dFormatName(uint32_t format) {
  for (const SurfaceFormat& row : kFormats)
    if (row.format == format) return row.name;
  return "unknown";
}

// Release does nothing when no device exists.
L3DDevice::~L3DDevice() { Release(); }

void L3DDevice::Create(uint32_t adapter, HWND window, uint32_t depth, uint32_t width, uint32_t height,
                       uint32_t multisample, uint32_t createFlags) {
  // A second Create before Release is fatal.
  if (device_) l3dError(u8"[L3DDevice::Create] すでに作成されている");
  if (adapter >= gAdapterCount)
    l3dError(u8"[L3DDevice::Create] 指定されたアダプタ番号(%d)は存在しない", static_cast<int>(adapter));
  // Every per-device field is cleared so that a Create after Release starts from nothing.
  lost_ = windowed_ = false;
  window_ = window;
  adapter_ = adapter;
  fullParams_ = D3DPRESENT_PARAMETERS{};
  windowParams_ = D3DPRESENT_PARAMETERS{};
  fullFormat_ = windowFormat_ = D3DFMT_UNKNOWN;
  flags_ = 0;
  colorDepth_ = 0;
  caps_ = gAdapters[adapter].caps;
  const uint32_t ordinal = ordinalOf(adapter);
  const D3DADAPTER_IDENTIFIER9& id = gAdapters[adapter].identifier;

  const uint32_t desktop = desktopDepth(ordinal);
  // A request n from 1 to 15 becomes multisample type n+1, so 1 gives type 2; 0, or 16 and above,
  // means none.
  const uint32_t sampleType = multisample == 0 || multisample >= 16 ? D3DMULTISAMPLE_NONE : multisample + 1;

  uint32_t fullDepth = 0;
  // Full screen is considered only when both sizes are given; otherwise only the window mode can
  // be used.
  if (width != 0 && height != 0) {
    fullParams_.BackBufferWidth = width;
    fullParams_.BackBufferHeight = height;
    std::vector<uint32_t> depths;
    // A given depth is the only one tried; otherwise the desktop depth comes first and then 16, 32
    // and 24, so a 32-bit desktop tries 32, 16, 32, 24.
    if (depth != 0) {
      depths = {depth};
    } else {
      if (desktop != 0) depths.push_back(desktop);
      depths.insert(depths.end(), {16u, 32u, 24u});
    }
    for (uint32_t bits : depths) {
      if (findFullScreenMode(ordinal, bits, width, height, fullFormat_, fullParams_.BackBufferFormat)) {
        flags_ |= kFullScreen;
        fullDepth = bits;
        break;
      }
    }
    if (flags_ & kFullScreen) {
      fullParams_.EnableAutoDepthStencil = true;
      fullParams_.AutoDepthStencilFormat =
          findDepthFormat(ordinal, fullFormat_, fullParams_.BackBufferFormat);
      // A mode with no depth format of 24 bits or more is dropped.
      if (fullParams_.AutoDepthStencilFormat == D3DFMT_UNKNOWN) flags_ &= ~kFullScreen;
    }
    if (flags_ & kFullScreen) chooseMultisample(ordinal, sampleType, false, fullParams_);
    fullParams_.SwapEffect = D3DSWAPEFFECT_DISCARD;
    fullParams_.Windowed = false;
    // Every full-screen mode asks for 60 Hz.
    fullParams_.FullScreen_RefreshRateInHz = 60;
    if (createFlags & kCreateImmediate) {
      fullParams_.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    } else {
      fullParams_.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
      // kVSyncWanted records the request; kVSync is set only once the device actually runs full
      // screen.
      flags_ |= kVSyncWanted;
    }
  }

  D3DDISPLAYMODE desktopMode;
  // The window mode needs a known desktop depth and a desktop format the HAL accepts windowed; its
  // back buffer starts at the window's client size.
  if (windowCapableDesktop(ordinal, desktopMode) && desktop != 0) {
    clientSize(window, windowParams_.BackBufferWidth, windowParams_.BackBufferHeight);
    if (findWindowFormats(ordinal, windowFormat_, windowParams_.BackBufferFormat)) flags_ |= kWindow;
    if (flags_ & kWindow) {
      windowParams_.EnableAutoDepthStencil = true;
      windowParams_.AutoDepthStencilFormat =
          findDepthFormat(ordinal, windowFormat_, windowParams_.BackBufferFormat);
      if (windowParams_.AutoDepthStencilFormat == D3DFMT_UNKNOWN) flags_ &= ~kWindow;
    }
    if (flags_ & kWindow) chooseMultisample(ordinal, sampleType, true, windowParams_);
    windowParams_.SwapEffect = D3DSWAPEFFECT_DISCARD;
    windowParams_.Windowed = true;
    // Windowed presentation never waits for the vertical blank.
    windowParams_.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  }

  // Fatal only when neither mode survived the checks.
  if (!(flags_ & (kFullScreen | kWindow)))
    l3dError(u8"[L3DDevice::Create] D3D機能が利用できませんでした(%.255s/%.255s)", id.Description, id.Driver);

  // With both modes usable the deeper depth wins, e.g. a 16-bit full-screen mode on a 32-bit
  // desktop gives 32; colorDepth_ later steers the texture format search.
  if ((flags_ & kFullScreen) && (flags_ & kWindow))
    colorDepth_ = std::max(fullDepth, desktop);
  else
    colorDepth_ = (flags_ & kFullScreen) ? fullDepth : desktop;

  // Compression is enabled only when every usable mode's display format takes both DXT formats.
  if (createFlags & kCreateCompressed) {
    bool all = true;
    if (flags_ & kFullScreen) all = all && supportsCompressed(ordinal, fullFormat_);
    if (flags_ & kWindow) all = all && supportsCompressed(ordinal, windowFormat_);
    if (all) flags_ |= kCompressed;
  }
  if ((createFlags & kCreateMipmap) && (caps_.TextureCaps & D3DPTEXTURECAPS_MIPMAP)) flags_ |= kMipmap;
  if (caps_.VertexShaderVersion >= 0xFFFE0101u) flags_ |= kVertexShader;
  if (caps_.PixelShaderVersion >= 0xFFFF0101u) flags_ |= kPixelShader;

  // Starts windowed when that is asked for and possible, or when full screen is unusable;
  // otherwise starts full screen.
  windowed_ = (flags_ & kWindow) && ((createFlags & kCreateWindowed) || !(flags_ & kFullScreen));
  const bool began = windowed_;
  for (;;) {
    D3DPRESENT_PARAMETERS& p = windowed_ ? windowParams_ : fullParams_;
    const uint32_t behaviour =
        (flags_ & kVertexShader) ? D3DCREATE_MIXED_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    // CreateDevice can write into the parameters it is given, so it gets a copy, and the stored
    // parameters take it only on success.
    D3DPRESENT_PARAMETERS attempt = p;
    if (gD3d->CreateDevice(ordinal, D3DDEVTYPE_HAL, window, behaviour, &attempt, &device_) == kOk) {
      p = attempt;
      break;
    }
    device_ = nullptr;
    // A failed mixed-processing attempt is retried once with software processing before the other
    // mode is tried.
    if (behaviour == D3DCREATE_MIXED_VERTEXPROCESSING) {
      attempt = p;
      if (gD3d->CreateDevice(ordinal, D3DDEVTYPE_HAL, window,
                             D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &attempt,
                             &device_) == kOk) {
        p = attempt;
        break;
      }
      device_ = nullptr;
    }
    const bool otherUsable = windowed_ ? (flags_ & kFullScreen) != 0 : (flags_ & kWindow) != 0;
    // At most two modes are tried: after one switch windowed_ differs from began, so the next
    // failure is fatal, as is any failure when the other mode is unusable.
    if (!otherUsable || !windowed_ == began) l3dError(u8"[L3DDevice::Create] D3Dデバイスが作成できません");
    windowed_ = !windowed_;
  }
  if (!windowed_ && (flags_ & kVSyncWanted)) flags_ |= kVSync;

  // These need the created device: the surfaces are the device's own, and the texture formats are
  // checked against the display format of the mode that was actually created.
  _RestoreSurfaces();
  _CreateTextureManager();
  _InitStates();

  // A device made by the software fallback reports vertex shaders as off.
  if (flags_ & kVertexShader) {
    D3DDEVICE_CREATION_PARAMETERS created;
    if (device_->GetCreationParameters(&created) == kOk &&
        (created.BehaviorFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING))
      flags_ &= ~kVertexShader;
  }

  auto onOff = [this](uint32_t bit) { return (flags_ & bit) ? "enable" : "disable"; };
  // The driver version prints as four 16-bit parts, the high part's upper and lower halves first.
  std::string log = format("[L3DDevice::Create] Using a D3D Adapter is %.255s(%.255s v%d.%d.%d.%d).\r\n",
                           id.Description, id.Driver, static_cast<int>(id.DriverVersionHighPart >> 16),
                           static_cast<int>(id.DriverVersionHighPart & 0xFFFF),
                           static_cast<int>(id.DriverVersionLowPart >> 16),
                           static_cast<int>(id.DriverVersionLowPart & 0xFFFF));
  if (flags_ & kFullScreen)
    log +=
        format("\tFullscreen:\r\n\t\tBackbuffer: %dx%dx%d(%s)\r\n\t\tDepth: %s\r\n\t\tMultisample: %d\r\n",
               static_cast<int>(width), static_cast<int>(height), static_cast<int>(fullDepth),
               l3dFormatName(fullParams_.BackBufferFormat), l3dFormatName(fullParams_.AutoDepthStencilFormat),
               static_cast<int>(fullParams_.MultiSampleType));
  else
    log += "\tCan't use in fullscreen mode.\r\n";
  if (flags_ & kWindow)
    log += format(
        "\tWindow:\r\n\t\tBackbuffer: %dx%dx%d(%s)\r\n\t\tDepth: %s\r\n\t\tMultisample: %d\r\n",
        static_cast<int>(windowParams_.BackBufferWidth), static_cast<int>(windowParams_.BackBufferHeight),
        static_cast<int>(desktop), l3dFormatName(windowParams_.BackBufferFormat),
        l3dFormatName(windowParams_.AutoDepthStencilFormat), static_cast<int>(windowParams_.MultiSampleType));
  else
    log += "\tCan't use in window mode.\r\n";
  log += format(
      "\tStencil: %s\r\n\tTexture Compress: %s\r\n\tVertex Shader: %s\r\n\tVertex Shader Const: "
      "%d\r\n\tVertex "
      "Shader Matrix: %d\r\n\tPixel Shader: %s\r\n\tTexture mipmap: %s\r\n",
      onOff(kStencil), onOff(kCompressed), onOff(kVertexShader), static_cast<int>(caps_.MaxVertexShaderConst),
      256, onOff(kPixelShader), onOff(kMipmap));
  l3dLogText(log.c_str(), 0);
}

namespace {

// The image format that shares a pixel format's memory layout; -1 for none.
int32_t imageFormatOf(uint32_t format) {
  switch (format) {
    case D3DFMT_R8G8B8:
      return 3;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      return 2;
    case D3DFMT_R5G6B5:
      return 6;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
      return 4;
    case D3DFMT_X4R4G4B4:
    case D3DFMT_A4R4G4B4:
      return 5;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
      return 0;
    default:
      return -1;
  }
}

}  // namespace

void L3DDevice::_CreateTextureManager() {
  const uint32_t ordinal = ordinalOf(adapter_);
  const uint32_t display = windowed_ ? windowFormat_ : fullFormat_;
  // Returns the first format the display format accepts as a texture with that usage, or
  // D3DFMT_UNKNOWN.
  auto first = [&](std::initializer_list<uint32_t> formats, uint32_t usage) -> uint32_t {
    for (uint32_t format : formats)
      if (gD3d->CheckDeviceFormat(ordinal, D3DDEVTYPE_HAL, display, usage, D3DRTYPE_TEXTURE, format) == kOk)
        return format;
    return D3DFMT_UNKNOWN;
  };
  // Deeper modes try 24 and 32-bit colour formats before the 16-bit ones; 16-bit modes try them in
  // the reverse order.
  if (colorDepth_ > 16)
    colorFormat_ = first({D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X8B8G8R8, D3DFMT_A8B8G8R8,
                          D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_X4R4G4B4, D3DFMT_A4R4G4B4},
                         0);
  else
    colorFormat_ = first({D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_X4R4G4B4, D3DFMT_A4R4G4B4,
                          D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_X8B8G8R8, D3DFMT_A8B8G8R8},
                         0);
  // The zero test relies on D3DFMT_UNKNOWN being 0.
  if (!colorFormat_) l3dError(u8"[L3DDevice::_CreateTexture] カラーテクスチャフォーマットが見つかりません");
  if (colorDepth_ > 16)
    alphaFormat_ = first({D3DFMT_A8R8G8B8, D3DFMT_A8B8G8R8, D3DFMT_A4R4G4B4}, 0);
  else
    alphaFormat_ = first({D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8, D3DFMT_A8B8G8R8}, 0);
  if (!alphaFormat_) l3dError(u8"[L3DDevice::_CreateTexture] アルファテクスチャフォーマットが見つかりません");
  // Having no render-target format is not fatal; renderFormat_ then stays D3DFMT_UNKNOWN.
  renderFormat_ = first({D3DFMT_A8R8G8B8, D3DFMT_A8B8G8R8}, D3DUSAGE_RENDERTARGET);
  // Each is -1 when the chosen format has no matching image layout.
  colorImageFormat_ = imageFormatOf(colorFormat_);
  alphaImageFormat_ = imageFormatOf(alphaFormat_);
  const std::string log = format(
      "[L3DDevice::_CreateTextureManager]\r\n\tColor texture format: %s\r\n\tAlpha texture format: "
      "%s\r\n\tRender texture format: %s\r\n",
      l3dFormatName(colorFormat_), l3dFormatName(alphaFormat_), l3dFormatName(renderFormat_));
  l3dLogText(log.c_str(), 0);
}

void L3DDevice::_AdjustTextureSize(uint32_t& width, uint32_t& height) const {
  const uint32_t caps = caps_.TextureCaps;
  // Rounds up to a power of two and stops at 0x80000000 so the shift cannot overflow: 300 gives
  // 512, while 0 and 1 give 1.
  auto pow2 = [](uint32_t side) {
    uint32_t p = 1;
    while (p < side && p < 0x80000000u) p <<= 1;
    return p;
  };
  // Conditional non-power-of-two support is handled like the strict power-of-two limit.
  if (caps & (D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL)) {
    width = pow2(width);
    height = pow2(height);
  }
  const bool square = (caps & D3DPTEXTURECAPS_SQUAREONLY) != 0;
  // Square-only hardware first grows both sides to the larger one, then after the per-axis limits
  // shrinks them to the smaller: 512x128 with a width limit of 256 becomes 512x512, then 256x512,
  // then 256x256.
  if (square) width = height = std::max(width, height);
  width = std::min(width, caps_.MaxTextureWidth);
  height = std::min(height, caps_.MaxTextureHeight);
  if (square) width = height = std::min(width, height);
}

void L3DDevice::Release() {
  // Does nothing without a device, so repeated calls and the destructor are harmless.
  if (!device_) return;
  // Device resources go first and the device last; depth records are dropped only after
  // _ReleaseSurfaces has released their surfaces.
  _ReleasePShaders();
  _ReleaseVShaders();
  _ReleaseIBuffers();
  _ReleaseVBuffers();
  _ReleaseTextures();
  _ReleaseSurfaces();
  depthSurfaces_.clear();
  release(device_);
}

void L3DDevice::_ReleaseSurfaces() {
  release(defaultTarget_);
  release(currentTarget_);
  release(defaultDepth_);
  // Only cleared, since it points at one of the surfaces released here.
  currentDepth_ = nullptr;
  // Records keep their sizes so that _RestoreSurfaces can re-create each surface.
  for (_L3DDEV_DEPTH_SURFACE& record : depthSurfaces_) release(record.surface);
}

bool L3DDevice::_RestoreSurfaces() {
  _ReleaseSurfaces();
  // GetRenderTarget returns a counted reference held by defaultTarget_; currentTarget_ takes a
  // second one so that each pointer can be released on its own.
  if (device_->GetRenderTarget(0, &defaultTarget_) != kOk) {
    defaultTarget_ = nullptr;
    return false;
  }
  currentTarget_ = defaultTarget_;
  currentTarget_->AddRef();
  D3DSURFACE_DESC desc;
  currentTarget_->GetDesc(&desc);
  targetWidth_ = desc.Width;
  targetHeight_ = desc.Height;
  // On failure the surfaces already fetched stay in place for the next _ReleaseSurfaces.
  if (device_->GetDepthStencilSurface(&defaultDepth_) != kOk) {
    defaultDepth_ = nullptr;
    return false;
  }
  currentDepth_ = defaultDepth_;
  for (_L3DDEV_DEPTH_SURFACE& record : depthSurfaces_) {
    // Depth surfaces are rebuilt at their recorded sizes; the first failure stops the loop, and
    // later records stay without a surface until SetRenderTarget refills them.
    record.surface = _CreateDepthSurface(record.width, record.height);
    if (!record.surface) return false;
  }
  return true;
}

Direct3DSurface9* L3DDevice::_CreateDepthSurface(uint32_t width, uint32_t height) {
  // Uses the current mode's depth format and multisampling so the surface matches the back buffer;
  // true lets its contents be discarded.
  const D3DPRESENT_PARAMETERS& p = GetPresentParameters();
  Direct3DSurface9* surface = nullptr;
  if (device_->CreateDepthStencilSurface(width, height, p.AutoDepthStencilFormat, p.MultiSampleType,
                                         p.MultiSampleQuality, true, &surface, nullptr) != kOk)
    return nullptr;
  return surface;
}

void L3DDevice::_UnbindAll() {
  // Textures are unbound through the cache and then flushed, so the cache and the device agree
  // that no texture is set.
  for (uint32_t stage = 0; stage < kStages; ++stage) SetStateTexture(stage, nullptr);
  FlushStates();
  if (vertexShader_) SetVertexShader(softwareProcessing_, nullptr);  // marks the FVF for sending again
  SetPixelShader(nullptr);
  SetStreamSource(nullptr, 0);
  SetIndices(nullptr);
  // Managed resources are evicted from video memory.
  device_->EvictManagedResources();
}

bool L3DDevice::Reset(bool toWindow) {
  // Without a device the call only marks the device lost.
  if (!device_) {
    lost_ = true;
    return false;
  }
  lost_ = false;
  const uint32_t ordinal = ordinalOf(adapter_);
  auto fail = [this] {
    lost_ = true;
    return false;
  };
  D3DDISPLAYMODE mode;
  uint32_t width = 0, height = 0;
  if (toWindow) {
    clientSize(window_, width, height);
    if (gD3d->GetAdapterDisplayMode(ordinal, &mode) != kOk) return fail();
    const HRESULT level = device_->TestCooperativeLevel();
    // When size, desktop format and mode are all unchanged, a working device needs nothing and a
    // device waiting for reset goes on; any other state fails with lost_ set so the caller can try
    // later. For a real change only a device still lost fails.
    if (width == windowParams_.BackBufferWidth && height == windowParams_.BackBufferHeight &&
        mode.Format == windowFormat_ && windowed_) {
      if (level == kOk) return true;
      if (level != D3DERR_DEVICENOTRESET) return fail();
    } else if (level != kOk && level != D3DERR_DEVICENOTRESET) {
      return fail();
    }
  } else {
    const HRESULT level = device_->TestCooperativeLevel();
    // Staying full screen resets only a device waiting for reset.
    if (!windowed_) {
      if (level == kOk) return true;
      if (level != D3DERR_DEVICENOTRESET) return fail();
    } else if (level != kOk && level != D3DERR_DEVICENOTRESET) {
      return fail();
    }
  }

  // Everything the device holds goes before Reset: bindings, the current target, the back-buffer
  // and depth surfaces, then the textures and buffers.
  _UnbindAll();
  // A render-target texture still bound as the target would keep itself alive through the device's
  // reference, and Direct3D refuses to reset while it lives.
  SetRenderTargetDefault();
  _ReleaseSurfaces();
  _LoseTextures();
  _LoseVBuffers();
  _LoseIBuffers();

  bool reset = false;
  if (toWindow && (flags_ & kWindow)) {
    // The desktop format may have changed since Create, so the display row and its back buffer are
    // chosen again for the current desktop mode.
    const SurfaceFormat* found = nullptr;
    for (const SurfaceFormat& row : kFormats) {
      if (row.display && row.format == mode.Format &&
          gD3d->CheckDeviceType(ordinal, D3DDEVTYPE_HAL, row.format, row.backBuffer, true) == kOk) {
        found = &row;
        break;
      }
    }
    if (!found) return fail();
    // The window's present size replaces the stored one; the stored parameters and format change
    // only when Reset succeeds.
    D3DPRESENT_PARAMETERS p = windowParams_;
    p.BackBufferWidth = width;
    p.BackBufferHeight = height;
    p.BackBufferFormat = found->backBuffer;
    if (device_->Reset(&p) == kOk) {
      windowParams_ = p;
      windowFormat_ = mode.Format;
      windowed_ = true;
      reset = true;
    }
  } else if (flags_ & kFullScreen) {
    // A window request without a usable window mode ends up here when full screen exists.
    D3DPRESENT_PARAMETERS p = fullParams_;
    if (device_->Reset(&p) == kOk) {
      windowed_ = false;
      reset = true;
    }
  }
  // kVSync is recomputed before the success check, so it matches windowed_ even when Reset failed.
  flags_ &= ~kVSync;
  if (!windowed_ && (flags_ & kVSyncWanted)) flags_ |= kVSync;
  if (!reset) return fail();
  // After Reset the device starts from default states, so bindings are cleared again and the
  // surfaces, textures, cached states and buffers are sent back in that order.
  _UnbindAll();
  if (!_RestoreSurfaces()) return fail();
  _RestoreTextures();
  _ApplyAllStates();
  _RestoreVBuffers();
  _RestoreIBuffers();
  return true;
}

bool L3DDevice::Present() {
  if (!device_ || lost_) return false;
  // Present is never called while lost_ is set; any failure it returns, a lost device among them,
  // answers false.
  return device_->Present(nullptr, nullptr, nullptr, nullptr) == kOk;
}

bool L3DDevice::SetRenderTarget(bool withDepth, kosm::rcptr<L3DTexture> target) {
  if (!device_) return false;
  // A null target restores the back buffer and its depth surface.
  if (!target) return SetTargetSurfaces(defaultTarget_, defaultDepth_);
  if (target->kind != L3DTexture::kRenderTarget || !target->texture) return false;
  Direct3DSurface9* surface = nullptr;
  // GetSurfaceLevel adds a reference, which is given back at the end after SetTargetSurfaces has
  // taken its own.
  if (target->texture->GetSurfaceLevel(0, &surface) != kOk) return false;
  target->contentsLost = false;
  Direct3DSurface9* depth = nullptr;
  if (withDepth) {
    // Depth surfaces are shared by every render target of exactly the same size.
    auto found = std::find_if(depthSurfaces_.begin(), depthSurfaces_.end(), [&](const auto& record) {
      return record.width == target->width && record.height == target->height;
    });
    if (found != depthSurfaces_.end() && found->surface) {
      depth = found->surface;
    } else {
      depth = _CreateDepthSurface(target->width, target->height);
      if (!depth) {
        release(surface);
        return false;
      }
      // A record left without its surface by a failed restore takes the new one, so the list does
      // not grow by a surface on every call.
      if (found != depthSurfaces_.end())
        found->surface = depth;
      else
        depthSurfaces_.push_back({depth, target->width, target->height});
    }
  }
  const bool result = SetTargetSurfaces(surface, depth);
  release(surface);
  return result;
}

bool L3DDevice::SetTargetSurfaces(Direct3DSurface9* surface, Direct3DSurface9* depth) {
  // The new surface is referenced before the old one is released, and the viewport is reset to
  // full size only when the target changes.
  if (surface != currentTarget_) {
    device_->SetRenderTarget(0, surface);
    if (surface) surface->AddRef();
    release(currentTarget_);
    currentTarget_ = surface;
    D3DSURFACE_DESC desc;
    // The stored target size keeps its old value when the description can't be read.
    if (surface && surface->GetDesc(&desc) == kOk) {
      targetWidth_ = desc.Width;
      targetHeight_ = desc.Height;
    }
    ResetViewport();
  }
  if (depth != currentDepth_) {
    // No reference is taken; defaultDepth_ or a depth record owns the surface.
    device_->SetDepthStencilSurface(depth);
    currentDepth_ = depth;
  }
  return true;
}

// UINT32_MAX is clamped to the target's size, so the viewport covers the whole target.
void L3DDevice::ResetViewport() { SetViewportSize(UINT32_MAX, UINT32_MAX); }

void L3DDevice::SetViewportSize(uint32_t width, uint32_t height) {
  if (!device_ || !currentTarget_) return;
  D3DSURFACE_DESC desc;
  if (currentTarget_->GetDesc(&desc) != kOk) return;
  D3DVIEWPORT9 viewport;
  // Each side is the smaller of the request and the target, never below 1: an 800x600 target with
  // a 1024x512 request gives 800x512.
  viewport.Width = std::min(std::max(desc.Width, 1u), width);
  viewport.Height = std::min(std::max(desc.Height, 1u), height);
  viewport.MinZ = 0.0f;
  viewport.MaxZ = 1.0f;
  device_->SetViewport(&viewport);
}

bool L3DDevice::WriteScreenShot(kosm::DData& stream) {
  if (!device_) return false;
  Direct3DSurface9* back = nullptr;
  Direct3DSurface9* resolved = nullptr;
  Direct3DSurface9* copy = nullptr;
  bool ok = false;
  D3DSURFACE_DESC desc;
  // The source is the first back buffer of swap chain 0.
  if (device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) == kOk && back->GetDesc(&desc) == kOk) {
    // A multisampled back buffer cannot be read back directly; it is resolved into a plain target
    // of the same size first.
    Direct3DSurface9* source = back;
    bool ready = true;
    if (desc.MultiSampleType != D3DMULTISAMPLE_NONE) {
      ready = device_->CreateRenderTarget(desc.Width, desc.Height, desc.Format, D3DMULTISAMPLE_NONE, 0, false,
                                          &resolved, nullptr) == kOk &&
              device_->StretchRect(back, nullptr, resolved, nullptr, D3DTEXF_NONE) == kOk;
      source = resolved;
    }
    D3DLOCKED_RECT locked;
    // GetRenderTargetData copies into a system-memory surface of the same size and format, which
    // can then be locked for reading.
    if (ready &&
        device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                             nullptr) == kOk &&
        device_->GetRenderTargetData(source, copy) == kOk && copy->LockRect(&locked, nullptr, 0) == kOk) {
      int32_t imageFormat = -1;
      switch (desc.Format) {
        case D3DFMT_R8G8B8:
          imageFormat = 3;
          break;
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
          imageFormat = 2;
          break;
        case D3DFMT_R5G6B5:
          imageFormat = 6;
          break;
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
          imageFormat = 4;
          break;
        case D3DFMT_A4R4G4B4:
          imageFormat = 5;
          break;
        case D3DFMT_A8B8G8R8:
        case D3DFMT_X8B8G8R8:
          imageFormat = 0;
          break;
        default:
          break;
      }
      // A format with no image layout, or a pitch that isn't positive, writes nothing and answers
      // false.
      if (imageFormat >= 0 && locked.Pitch > 0) {
        kosm::DImageHolder image;
        // The image borrows the locked memory, so the surface stays locked until the bitmap is
        // written.
        if (image.Attach(kosm::rcptr<char>::Borrow(static_cast<char*>(locked.pBits)), desc.Width, desc.Height,
                         static_cast<uint32_t>(locked.Pitch), static_cast<uint32_t>(imageFormat)))
          ok = kosm::DimgWriteBitmap(stream, image);
      }
      copy->UnlockRect();
    }
  }
  // release skips null pointers, so every path ends here whichever step failed.
  release(copy);
  release(resolved);
  release(back);
  return ok;
}

void L3DDevice::WaitVBlank() {
  // Returns at once when the hardware cannot report its raster status.
  if (!device_ || !(caps_.Caps & D3DCAPS_READ_SCANLINE)) return;
  D3DRASTER_STATUS status;
  // First waits out any blank already under way, then waits for the next one to begin, so a
  // successful wait returns at the start of a vertical blank; a failing status query ends either
  // loop.
  while (device_->GetRasterStatus(0, &status) == kOk && status.InVBlank) {
  }
  while (device_->GetRasterStatus(0, &status) == kOk && !status.InVBlank) {
  }
}
