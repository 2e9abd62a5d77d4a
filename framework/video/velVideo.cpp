/*
 * Wraps one Direct3D 9 object and uses it to choose display, texture, depth and multisample
 * formats per adapter. A caller's candidate list is filtered down to the modes an adapter can run.
 * velVideoFindMode is the core: its skip argument counts usable candidates only, so a skip index
 * names a mode for as long as the adapter and list stay the same. The dialog page stores that
 * index as combo-box item data and reruns the search to recover the mode. Settings go to a profile
 * section, keyed by adapter identifier plus that adapter's rank among adapters with an equal
 * identifier. With no object after velVideoInit, every query returns 0 or false and loading falls
 * back to an invalid default.
 */
#include "framework/video/velVideo.h"

#include <cstdlib>
#include <cstring>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/settings/velConfig.h"
#include "framework/text/velText.h"
#include "platform/Profile.h"

using namespace platform;

namespace {

// initialized guards init and term, registered keeps the exit handler to one registration across
// restarts, and object stays null when creation fails.
struct VideoModule {
  bool initialized = false;
  bool registered = false;
  Direct3D9* object = nullptr;
};
VideoModule g_video;

void videoAtExit() { velVideoTerm(); }

// Default for missing colour, width or height keys; it is compared by sameMode like a stored
// value, so a missing key loads only if some usable candidate has this value.
constexpr uint32_t kReadDefault = 12345;

// HRESULT success codes are non-negative.
bool ok(HRESULT r) { return r >= 0; }

// The three 32-bit display formats; they select the 32-bit texture rules below, while every other
// display format gets the 16-bit rules.
bool is32Bit(uint32_t format) {
  return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 || format == D3DFMT_A2R10G10B10;
}

// Whether the format can serve as a texture (usage 0) on the HAL device under the given display
// format.
bool textureOk(uint32_t adapter, uint32_t display, uint32_t format) {
  return ok(g_video.object->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, display, 0, D3DRTYPE_TEXTURE, format));
}

// A 32-bit display requires A8R8G8B8; a 16-bit display takes the first of three 16-bit formats
// that passes. 0 means none.
uint32_t textureFormat(uint32_t adapter, uint32_t display) {
  if (is32Bit(display)) return textureOk(adapter, display, D3DFMT_A8R8G8B8) ? D3DFMT_A8R8G8B8 : 0;
  for (uint32_t f : {D3DFMT_R5G6B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4})
    if (textureOk(adapter, display, f)) return f;
  return 0;
}

// Alpha textures have no fallback: A8R8G8B8 on a 32-bit display, A4R4G4B4 on any other.
uint32_t alphaTextureFormat(uint32_t adapter, uint32_t display) {
  const uint32_t f = is32Bit(display) ? D3DFMT_A8R8G8B8 : D3DFMT_A4R4G4B4;
  return textureOk(adapter, display, f) ? f : 0;
}

// Used only for the report line; either DXT1 or DXT5 counts.
bool compressedAvailable(uint32_t adapter, uint32_t display) {
  return textureOk(adapter, display, D3DFMT_DXT1) || textureOk(adapter, display, D3DFMT_DXT5);
}

// Rejects a missing object, an adapter index at or past the count, and a failed caps query. Every
// bit of both masks must be set. A minimum texture size of 0 disables the size check; with 1024, a
// width of 1023 fails.
bool adapterQualifies(uint32_t adapter, const VelVideoModeList* list) {
  if (!g_video.object || adapter >= g_video.object->GetAdapterCount()) return false;
  D3DCAPS9 caps;
  if (!ok(g_video.object->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &caps))) return false;
  const uint32_t dev = D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_HWRASTERIZATION;
  const uint32_t misc =
      D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW;
  if ((caps.DevCaps & dev) != dev || (caps.PrimitiveMiscCaps & misc) != misc) return false;
  if (list->minTextureSize != 0 &&
      (caps.MaxTextureWidth < list->minTextureSize || caps.MaxTextureHeight < list->minTextureSize))
    return false;
  return true;
}

// A candidate needs a display format plus both texture formats. Windowed mode 2 uses the desktop
// format, so any resolution passes. Fullscreen modes need an exact width and height among the
// adapter's enumerated modes in that display format. Unknown colour modes get display format 0 and
// fail.
bool candidateUsable(uint32_t adapter, const VelVideoMode& mode) {
  const uint32_t display = velVideoDisplayFormat(adapter, mode.colorMode);
  if (!display || !textureFormat(adapter, display) || !alphaTextureFormat(adapter, display)) return false;
  if (mode.colorMode == 2) return true;
  const uint32_t count = g_video.object->GetAdapterModeCount(adapter, display);
  for (uint32_t i = 0; i < count; ++i) {
    D3DDISPLAYMODE m;
    if (ok(g_video.object->EnumAdapterModes(adapter, display, i, &m)) &&
        static_cast<int64_t>(m.Width) == mode.width && static_cast<int64_t>(m.Height) == mode.height)
      return true;
  }
  return false;
}

// Copies the 16-byte device identifier; fills it with zeros when the query fails.
void identifierOf(uint32_t adapter, uint32_t words[4]) {
  D3DADAPTER_IDENTIFIER9 id;
  if (ok(g_video.object->GetAdapterIdentifier(adapter, 0, &id)))
    std::memcpy(words, id.DeviceIdentifier.words, 16);
  else
    std::memset(words, 0, 16);
}

// Ignores user, so candidates with equal colour mode and resolution compare equal here.
bool sameMode(const VelVideoMode& a, const VelVideoMode& b) {
  return a.colorMode == b.colorMode && a.width == b.width && a.height == b.height;
}

int32_t readInt(const char16_t* section, const char16_t* key, int32_t def, const char16_t* path) {
  return static_cast<int32_t>(getPrivateProfileInt(section, key, def, path));
}

void writeUnsigned(const char16_t* section, const char16_t* key, uint32_t value, const char16_t* path) {
  char16_t text[16];
  velTextFormat(text, 16, u"%u", value);
  writePrivateProfileString(section, key, text, path);
}

void writeInt(const char16_t* section, const char16_t* key, int32_t value, const char16_t* path) {
  char16_t text[16];
  velTextFormat(text, 16, u"%d", value);
  writePrivateProfileString(section, key, text, path);
}

// ---- The page ----

struct VideoPage : VelConfigPlugin {
  VelVideoSetting* setting;
  const VelVideoModeList* list;
  bool initialized;
  HCONTROL adapterLabel, adapterList, modeLabel, modeList, multisampleLabel, multisampleList, noFlip,
      compatible;
};

// Valid because the only plugin given these callbacks is the VideoPage allocated in
// velVideoRegistPlugin.
VideoPage* asVideo(VelConfigPlugin* p) { return static_cast<VideoPage*>(p); }

// Item data i stands for i + 1 samples, and data 0 for off; the current level is then selected by
// its data.
void fillMultisample(VideoPage* page) {
  VelVideoSetting* s = page->setting;
  resetItems(page->multisampleList);
  velMswConfigListAdd(u"なし", page->multisampleList, 0);
  for (uint32_t i = 1; i <= 15; ++i) {
    if (!velVideoMultisampleOffered(s->adapter, &s->mode, i)) continue;
    char16_t text[32];
    velTextFormat(text, 32, u"%d samples", static_cast<int32_t>(i + 1));
    velMswConfigListAdd(text, page->multisampleList, static_cast<intptr_t>(i));
  }
  velMswConfigListSelectData(page->multisampleList, static_cast<intptr_t>(s->multisample));
}

// The selected item's data is a skip index, rerun through velVideoFindMode for the current
// adapter. A different resolution, colour or user value clears the level; reselecting the same
// candidate keeps it.
void onModeSelected(VideoPage* page) {
  VelVideoSetting* s = page->setting;
  const intptr_t skip = velMswConfigListGetData(page->modeList);
  VelVideoMode chosen;
  if (skip >= 0 && velVideoFindMode(&chosen, page->list, s->adapter, static_cast<uint32_t>(skip))) {
    if (!sameMode(chosen, s->mode) || chosen.user != s->mode.user) s->multisample = 0;
    s->mode = chosen;
  }
  // Without multisampling there is no level list to fill (the control is null), so the level is
  // forced to 0.
  if (!page->list->multisample) {
    s->multisample = 0;
    return;
  }
  fillMultisample(page);
}

// Rebuilds the mode list for the chosen adapter, with each item's data set to its skip index. The
// stored mode is preselected only when the adapter did not change; a new adapter starts at its
// first usable mode. onModeSelected then writes the mode into the setting and refills the levels.
void onAdapterSelected(VideoPage* page) {
  VelVideoSetting* s = page->setting;
  const intptr_t data = velMswConfigListGetData(page->adapterList);
  if (data < 0) return;
  const uint32_t adapter = static_cast<uint32_t>(data);
  resetItems(page->modeList);
  VelVideoMode mode;
  int selected = -1;
  for (uint32_t skip = 0; velVideoFindMode(&mode, page->list, adapter, skip); ++skip) {
    char16_t text[64];
    if (mode.colorMode == 0 || mode.colorMode == 1)
      velTextFormat(text, 64, u"Fullscreen %dbpp %dx%d", mode.colorMode == 0 ? 32 : 16, mode.width,
                    mode.height);
    else
      velTextFormat(text, 64, u"Window %dx%d", mode.width, mode.height);
    velMswConfigListAdd(text, page->modeList, static_cast<intptr_t>(skip));
    // The first usable candidate equal by sameMode wins; user is not compared.
    if (adapter == s->adapter && selected < 0 && sameMode(mode, s->mode)) selected = static_cast<int>(skip);
  }
  // Assigning the adapter only after the loop keeps the comparison above against the old adapter.
  if (adapter != s->adapter) {
    s->adapter = adapter;
    selected = 0;
  }
  setSelection(page->modeList, selected < 0 ? 0 : selected);
  onModeSelected(page);
}

// Without Direct3D the page adds no controls, stays uninitialized and fails (warning only if
// asked). Otherwise it lays out the labels, lists and check boxes hidden until pageShow. The
// adapter list holds only adapters with at least one usable mode. Then it takes defaults, or loads
// the setting, which itself falls back to defaults and returns false on failure.
bool pageInit(VelConfigPlugin* p, bool defaults, bool warn) {
  VideoPage* page = asVideo(p);
  if (!g_video.object) {
    if (warn)
      velLogPrintf(
          VEL_LOG_WARNING,
          u"Warning: [%s] 使用可能なDirect3D9が見つかりません。\r\n最新のDirectXをインストールしてください。",
          "pluginOnInit");
    return false;
  }
  const int32_t u = velMswConfigGetUnit();
  page->adapterLabel = velMswConfigAddLabel(p, 1, u"使用するビデオカード");
  page->adapterList = velMswConfigAddList(p);
  // Half a layout unit of space after each list.
  p->cursor += u / 2;
  page->modeLabel = velMswConfigAddLabel(p, 1, u"使用する解像度");
  page->modeList = velMswConfigAddList(p);
  p->cursor += u / 2;
  if (page->list->multisample) {
    page->multisampleLabel = velMswConfigAddLabel(p, 1, u"アンチエイリアシングのレベル");
    page->multisampleList = velMswConfigAddList(p);
    p->cursor += u / 2;
  }
  page->noFlip = velMswConfigAddCheck(p, u"フリップを行わない");
  page->compatible = velMswConfigAddCheck(p, u"互換モードでレンダリング");
  // The null test skips the multisample controls when they were never created.
  for (HCONTROL c : {page->adapterLabel, page->adapterList, page->modeLabel, page->modeList,
                     page->multisampleLabel, page->multisampleList, page->noFlip, page->compatible})
    if (c) showControl(c, false);
  const uint32_t count = g_video.object->GetAdapterCount();
  for (uint32_t a = 0; a < count; ++a) {
    VelVideoMode mode;
    if (!velVideoFindMode(&mode, page->list, a, 0)) continue;
    D3DADAPTER_IDENTIFIER9 id;
    if (!ok(g_video.object->GetAdapterIdentifier(a, 0, &id))) continue;
    char16_t name[512];
    velTextFormat(name, 512, u"%s", id.Description);
    velMswConfigListAdd(name, page->adapterList, static_cast<intptr_t>(a));
  }
  page->initialized = true;
  if (defaults) {
    velVideoSelectDefault(page->setting, page->list);
    return true;
  }
  return loadSetting(page->setting, page->list, p->profilePath, p->section, warn);
}

// Saves only if pageInit succeeded, then frees the page that velVideoRegistPlugin allocated.
void pageFree(VelConfigPlugin* p, bool save) {
  VideoPage* page = asVideo(p);
  if (save && page->initialized) velVideoSaveSetting(p->section, p->profilePath, page->setting);
  delete page;
}

// Controls are enabled only for a valid setting; each show rebuilds the adapter, mode and level
// lists from the setting, so changes made while hidden are picked up.
void pageShow(VelConfigPlugin* p) {
  VideoPage* page = asVideo(p);
  if (!page->initialized) return;
  HCONTROL controls[] = {page->adapterLabel,     page->adapterList,     page->modeLabel, page->modeList,
                         page->multisampleLabel, page->multisampleList, page->noFlip,    page->compatible};
  const bool valid = (page->setting->flags & VEL_VIDEO_VALID) != 0;
  for (HCONTROL c : controls) {
    if (!c) continue;
    showControl(c, true);
    enableControl(c, valid);
  }
  if (!valid) return;
  velMswConfigListSelectData(page->adapterList, static_cast<intptr_t>(page->setting->adapter));
  onAdapterSelected(page);
  setCheck(page->noFlip, (page->setting->flags & VEL_VIDEO_NO_FLIP) != 0);
  setCheck(page->compatible, (page->setting->flags & VEL_VIDEO_COMPATIBLE) != 0);
}

void pageHide(VelConfigPlugin* p) {
  VideoPage* page = asVideo(p);
  if (!page->initialized) return;
  for (HCONTROL c : {page->adapterLabel, page->adapterList, page->modeLabel, page->modeList,
                     page->multisampleLabel, page->multisampleList, page->noFlip, page->compatible})
    if (c) showControl(c, false);
}

bool pageIsOwnControl(VelConfigPlugin* p, HCONTROL control) {
  VideoPage* page = asVideo(p);
  if (!control) return false;
  return control == page->adapterLabel || control == page->modeLabel || control == page->multisampleLabel ||
         control == page->noFlip || control == page->compatible;
}

// A check-box click flips its flag bit and sets the box from the new flags; a combo-box selection
// change updates the adapter, the mode or the level.
void pageOnCommand(VelConfigPlugin* p, uint32_t code, HCONTROL control) {
  VideoPage* page = asVideo(p);
  if (!page->initialized || !control) return;
  if (code == BN_CLICKED && (control == page->noFlip || control == page->compatible)) {
    const uint32_t bit = control == page->noFlip ? VEL_VIDEO_NO_FLIP : VEL_VIDEO_COMPATIBLE;
    page->setting->flags ^= bit;
    setCheck(control, (page->setting->flags & bit) != 0);
    return;
  }
  if (code != CBN_SELCHANGE) return;
  if (control == page->adapterList)
    onAdapterSelected(page);
  else if (control == page->modeList)
    onModeSelected(page);
  else if (control == page->multisampleList && page->multisampleList) {
    const intptr_t data = velMswConfigListGetData(page->multisampleList);
    if (data >= 0) page->setting->multisample = static_cast<uint32_t>(data);
  }
}

// Reports in order: no Direct3D, a failed init, no valid setting, or the full details. Each driver
// version half splits into two 16-bit fields; a high part of 8 << 16 | 17 prints as 8.17. The
// shader thresholds are the version tokens for vertex and pixel shader 2.0. The level prints as a
// sample count, 0 when off.
void pageGetReport(char16_t* buffer, uint32_t capacity, VelConfigPlugin* p) {
  VideoPage* page = asVideo(p);
  if (!g_video.object) {
    velTextCopy(u"-----\r\nVideo Setting\r\n  Direct3D9が見つかりません。\r\n\r\n", buffer, capacity);
    return;
  }
  if (!page->initialized) {
    velTextCopy(u"-----\r\nVideo Setting\r\n  初期化に失敗しました。\r\n\r\n", buffer, capacity);
    return;
  }
  const VelVideoSetting* s = page->setting;
  if (!(s->flags & VEL_VIDEO_VALID)) {
    velTextCopy(u"-----\r\nVideo Setting\r\n  有効なグラフィックチップが見つかりません。\r\n\r\n", buffer,
                capacity);
    return;
  }
  D3DADAPTER_IDENTIFIER9 id;
  // Zeroed structures on a failed query, so the report prints an empty name and versions 0.
  if (!ok(g_video.object->GetAdapterIdentifier(s->adapter, 0, &id))) id = D3DADAPTER_IDENTIFIER9{};
  D3DCAPS9 caps;
  if (!ok(g_video.object->GetDeviceCaps(s->adapter, D3DDEVTYPE_HAL, &caps))) caps = D3DCAPS9{};
  const uint32_t display = velVideoDisplayFormat(s->adapter, s->mode.colorMode);
  const bool full = s->mode.colorMode == 0 || s->mode.colorMode == 1;
  const int32_t bits = s->mode.colorMode == 0 ? 32 : (s->mode.colorMode == 1 ? 16 : 0);
  velTextFormat(
      buffer, capacity,
      u"-----\r\nVideo Setting\r\n  Adaptor: %s(%d.%d.%d.%d)\r\n  Color: %d(%ls)\r\n  Res: %d x %d\r\n"
      u"  Multisample: %d\r\n  Compress: %ls\r\n  NoFlip: %ls\r\n  Vshader: %ls\r\n  Pshader: %ls\r\n"
      u"  Compatible: %ls\r\n\r\n",
      id.Description, static_cast<int32_t>(id.DriverVersionHighPart >> 16),
      static_cast<int32_t>(id.DriverVersionHighPart & 0xFFFF),
      static_cast<int32_t>(id.DriverVersionLowPart >> 16),
      static_cast<int32_t>(id.DriverVersionLowPart & 0xFFFF), bits, full ? u"Fullscreen" : u"Windowed",
      s->mode.width, s->mode.height, s->multisample ? static_cast<int32_t>(s->multisample + 1) : 0,
      display && compressedAvailable(s->adapter, display) ? u"Available" : u"Not available",
      (s->flags & VEL_VIDEO_NO_FLIP) ? u"Yes" : u"No",
      caps.VertexShaderVersion >= 0xFFFE0200u ? u"Available" : u"Not available",
      caps.PixelShaderVersion >= 0xFFFF0200u ? u"Available" : u"Not available",
      (s->flags & VEL_VIDEO_COMPATIBLE) ? u"Yes" : u"No");
}

}  // namespace

// Repeat calls do nothing until velVideoTerm. A failed creation leaves object null, which every
// other call treats as no Direct3D. The exit handler is registered only once; if registration
// fails, an error is logged and registered stays false, so the next init after a term tries again.
void velVideoInit() {
  if (g_video.initialized) return;
  g_video.initialized = true;
  g_video.object = direct3DCreate9(D3D_SDK_VERSION);
  if (!g_video.registered) {
    if (std::atexit(videoAtExit) != 0) {
      velLogPrintf(VEL_LOG_ERROR, u"Error: Can't initialized.");
      return;
    }
    g_video.registered = true;
  }
}

// Releases the object; a second call does nothing until the next init.
void velVideoTerm() {
  if (!g_video.initialized) return;
  g_video.initialized = false;
  if (g_video.object) {
    g_video.object->Release();
    g_video.object = nullptr;
  }
}

Direct3D9* velVideoGetDirect3D() { return g_video.object; }

// Colour mode 0 tries A2R10G10B10 then X8R8G8B8, and mode 1 tries R5G6B5 then X1R5G5B5, each
// checked fullscreen. Mode 2 takes the current desktop format if it works windowed. Any other
// mode, or a failed check, gives 0.
uint32_t velVideoDisplayFormat(uint32_t adapter, int32_t colorMode) {
  if (!g_video.object) return 0;
  if (colorMode == 0 || colorMode == 1) {
    const uint32_t candidates[2][2] = {{D3DFMT_A2R10G10B10, D3DFMT_X8R8G8B8},
                                       {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}};
    for (uint32_t f : candidates[colorMode])
      if (ok(g_video.object->CheckDeviceType(adapter, D3DDEVTYPE_HAL, f, f, false))) return f;
    return 0;
  }
  if (colorMode == 2) {
    D3DDISPLAYMODE current;
    if (!ok(g_video.object->GetAdapterDisplayMode(adapter, &current))) return 0;
    if (ok(g_video.object->CheckDeviceType(adapter, D3DDEVTYPE_HAL, current.Format, current.Format, true)))
      return current.Format;
  }
  return 0;
}

// The first format usable both as a depth-stencil surface and together with the display format; 0
// when none is.
uint32_t velVideoDepthFormat(uint32_t adapter, uint32_t displayFormat) {
  if (!g_video.object) return 0;
  for (uint32_t f : {D3DFMT_D32, D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D24X8, D3DFMT_D16}) {
    if (ok(g_video.object->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, displayFormat, D3DUSAGE_DEPTHSTENCIL,
                                             D3DRTYPE_SURFACE, f)) &&
        ok(g_video.object->CheckDepthStencilMatch(adapter, D3DDEVTYPE_HAL, displayFormat, displayFormat, f)))
      return f;
  }
  return 0;
}

// Index 1 to 15 means index + 1 samples, passed as the multisample type; the display and the depth
// format must both support it, windowed for any colour mode other than 0 and 1.
bool velVideoMultisampleOffered(uint32_t adapter, const VelVideoMode* mode, uint32_t index) {
  if (!g_video.object || index < 1 || index > 15) return false;
  const uint32_t display = velVideoDisplayFormat(adapter, mode->colorMode);
  if (!display) return false;
  const uint32_t depth = velVideoDepthFormat(adapter, display);
  if (!depth) return false;
  const bool windowed = mode->colorMode != 0 && mode->colorMode != 1;
  return ok(g_video.object->CheckDeviceMultiSampleType(adapter, D3DDEVTYPE_HAL, display, windowed, index + 1,
                                                       nullptr)) &&
         ok(g_video.object->CheckDeviceMultiSampleType(adapter, D3DDEVTYPE_HAL, depth, windowed, index + 1,
                                                       nullptr));
}

// skip counts only usable candidates. In the test list, where users 13 and 14 are unusable, skip 3
// returns user 15.
bool velVideoFindMode(VelVideoMode* out, const VelVideoModeList* list, uint32_t adapter, uint32_t skip) {
  if (!adapterQualifies(adapter, list)) return false;
  for (uint32_t i = 0; i < list->count; ++i) {
    if (!candidateUsable(adapter, list->modes[i])) continue;
    if (skip-- == 0) {
      *out = list->modes[i];
      return true;
    }
  }
  return false;
}

// Flags and level are cleared first, so a missing object or no usable adapter leaves an invalid
// setting with adapter and mode untouched.
void velVideoSelectDefault(VelVideoSetting* setting, const VelVideoModeList* list) {
  setting->flags = 0;
  setting->multisample = 0;
  if (!g_video.object) return;
  const uint32_t count = g_video.object->GetAdapterCount();
  for (uint32_t a = 0; a < count; ++a) {
    VelVideoMode mode;
    if (velVideoFindMode(&mode, list, a, 0)) {
      setting->adapter = a;
      setting->mode = mode;
      setting->flags = VEL_VIDEO_VALID;
      return;
    }
  }
}

// The stored identifier picks the videoNo-th adapter with that identifier; only that adapter's
// usable candidates are then searched for the stored colour and resolution. Success returns true
// with the candidate's user value. Every failure warns if asked, applies the defaults and returns
// false, even when those defaults are valid.
bool loadSetting(VelVideoSetting* setting, const VelVideoModeList* list, const char16_t* profilePath,
                 const char16_t* section, bool warn) {
  setting->flags = 0;
  if (!g_video.object) return false;
  char16_t text[128];
  getPrivateProfileString(section, u"videoGuid", u"", text, 128, profilePath);
  if (text[0] != 0) {
    uint32_t wanted[4];
    velConfigGuidFromText(text, wanted);
    const uint32_t number = static_cast<uint32_t>(readInt(section, u"videoNo", 0, profilePath));
    uint32_t matches = 0;
    const uint32_t count = g_video.object->GetAdapterCount();
    for (uint32_t a = 0; a < count; ++a) {
      uint32_t id[4];
      identifierOf(a, id);
      if (!velConfigGuidIsEqual(id, wanted)) continue;
      // Counts equal identifiers; with videoNo 1, the first match is skipped and the second one is
      // used.
      if (matches++ != number) continue;
      const VelVideoMode stored{readInt(section, u"videoColor", kReadDefault, profilePath),
                                readInt(section, u"videoWidth", kReadDefault, profilePath),
                                readInt(section, u"videoHeight", kReadDefault, profilePath), 0};
      VelVideoMode mode;
      for (uint32_t skip = 0; velVideoFindMode(&mode, list, a, skip); ++skip) {
        if (!sameMode(mode, stored)) continue;
        setting->adapter = a;
        setting->mode = mode;
        setting->multisample = 0;
        if (list->multisample) {
          // Only a level that this adapter offers for the mode; anything else (a hand-edited or stale
          // value) would reach device creation.
          const uint32_t level = getPrivateProfileInt(section, u"videoMultisample", 0, profilePath);
          if (velVideoMultisampleOffered(a, &mode, level)) setting->multisample = level;
        }
        if (readInt(section, u"videoNoFlip", 0, profilePath) != 0) setting->flags |= VEL_VIDEO_NO_FLIP;
        if (readInt(section, u"videoCompatible", 0, profilePath) != 0) setting->flags |= VEL_VIDEO_COMPATIBLE;
        setting->flags |= VEL_VIDEO_VALID;
        return true;
      }
      // The numbered adapter was found but has no matching mode, so the search stops there.
      break;
    }
  }
  if (warn)
    velLogPrintf(VEL_LOG_WARNING,
                 u"Warning: [%s] 有効なビデオの設定が見つかりません。\r\nデフォルトの設定を使用します。",
                 "loadSetting");
  velVideoSelectDefault(setting, list);
  return false;
}

void velVideoSaveSetting(const char16_t* section, const char16_t* profilePath,
                         const VelVideoSetting* setting) {
  // The identifier is cleared first, so an invalid setting or a missing object leaves an empty
  // videoGuid and loadSetting falls back to defaults.
  writePrivateProfileString(section, u"videoGuid", u"", profilePath);
  if (!g_video.object || !(setting->flags & VEL_VIDEO_VALID)) return;
  uint32_t id[4];
  identifierOf(setting->adapter, id);
  // The rank among lower-numbered adapters with the same identifier; for two identical adapters,
  // adapter 1 stores 1.
  uint32_t earlier = 0;
  for (uint32_t a = 0; a < setting->adapter; ++a) {
    uint32_t other[4];
    identifierOf(a, other);
    if (velConfigGuidIsEqual(id, other)) ++earlier;
  }
  char16_t text[64];
  velConfigGuidToText(id, text, 64);
  writePrivateProfileString(section, u"videoGuid", text, profilePath);
  writeUnsigned(section, u"videoNo", earlier, profilePath);
  writeInt(section, u"videoColor", setting->mode.colorMode, profilePath);
  writeInt(section, u"videoWidth", setting->mode.width, profilePath);
  writeInt(section, u"videoHeight", setting->mode.height, profilePath);
  writeUnsigned(section, u"videoMultisample", setting->multisample, profilePath);
  writeUnsigned(section, u"videoNoFlip", (setting->flags & VEL_VIDEO_NO_FLIP) ? 1 : 0, profilePath);
  writeUnsigned(section, u"videoCompatible", (setting->flags & VEL_VIDEO_COMPATIBLE) ? 1 : 0, profilePath);
}

// Zeroes the caller's setting and adds a heap page that pageFree deletes. The setting and the list
// are kept by pointer and are used until the page is freed.
void velVideoRegistPlugin(VelVideoSetting* setting, VelConfigDialog* dialog, const VelVideoModeList* list) {
  std::memset(setting, 0, sizeof(*setting));
  auto* page = new VideoPage{};
  page->name = u"ビデオ";
  page->pluginOnInit = pageInit;
  page->pluginFree = pageFree;
  page->pluginShow = pageShow;
  page->pluginHide = pageHide;
  page->pluginIsOwnControl = pageIsOwnControl;
  page->pluginOnCommand = pageOnCommand;
  page->pluginGetReport = pageGetReport;
  page->setting = setting;
  page->list = list;
  velConfigDialogAddPage(dialog, page);
}
