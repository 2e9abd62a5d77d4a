// Video module: Direct3D 9 loading, the choice of usable adapters and display modes, and the "ビデオ"
// page of the settings dialog, which keeps the chosen video setting in the profile file.
//
// Colour modes: 0 full screen 32-bit, 1 full screen 16-bit, 2 windowed. Multisample index 0 is none,
// 1-15 mean 2-16 samples. Profile keys in the dialog's section: videoGuid ("%x_%x_%x_%x"), videoNo,
// videoColor, videoWidth, videoHeight, videoMultisample, videoNoFlip, videoCompatible.
// Main thread only.
#pragma once

#include <cstdint>

#include "platform/d3d9/D3D9Adapter.h"

struct VelConfigDialog;

struct VelVideoMode {
  int32_t colorMode;
  int32_t width;
  int32_t height;
  int32_t user;  // copied unchanged into the chosen setting
};

// The application core's candidates, in order of preference.
struct VelVideoModeList {
  const VelVideoMode* modes;
  uint32_t count;
  uint32_t minTextureSize;  // both directions; 0: no requirement
  uint32_t multisample;     // non-zero enables the multisample choice
};

inline constexpr uint32_t VEL_VIDEO_VALID = 1;
inline constexpr uint32_t VEL_VIDEO_NO_FLIP = 2;
inline constexpr uint32_t VEL_VIDEO_COMPATIBLE = 4;

struct VelVideoSetting {
  uint32_t flags;
  uint32_t adapter;
  VelVideoMode mode;
  uint32_t multisample;
};

void velVideoInit();
void velVideoTerm();
platform::Direct3D9* velVideoGetDirect3D();

// The (skip + 1)-th usable candidate of the list on a qualifying adapter.
bool velVideoFindMode(VelVideoMode* out, const VelVideoModeList* list, uint32_t adapter, uint32_t skip);
// The first adapter with a usable candidate and its first usable candidate; invalid when none.
void velVideoSelectDefault(VelVideoSetting* setting, const VelVideoModeList* list);
// Reads the stored setting; false (after the warning, with the warn flag) when it does not fit any more,
// in which case the defaults are selected.
bool loadSetting(VelVideoSetting* setting, const VelVideoModeList* list, const char16_t* profilePath,
                 const char16_t* section, bool warn);
void velVideoSaveSetting(const char16_t* section, const char16_t* profilePath,
                         const VelVideoSetting* setting);
// Clears the setting and appends the "ビデオ" page to the dialog.
void velVideoRegistPlugin(VelVideoSetting* setting, VelConfigDialog* dialog, const VelVideoModeList* list);

// Format choices of a colour mode on an adapter (0: none).
uint32_t velVideoDisplayFormat(uint32_t adapter, int32_t colorMode);
uint32_t velVideoDepthFormat(uint32_t adapter, uint32_t displayFormat);
// Whether the adapter offers a multisample index (1-15) for a mode.
bool velVideoMultisampleOffered(uint32_t adapter, const VelVideoMode* mode, uint32_t index);
