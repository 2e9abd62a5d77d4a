// The video and input settings record that the settings dialog fills and Config keeps.
#pragma once

#include <cstdint>

inline constexpr uint32_t APP_SETTINGS_VALID = 1;
inline constexpr uint32_t APP_SETTINGS_NO_FLIP = 2;
inline constexpr uint32_t APP_SETTINGS_COMPATIBLE = 4;

struct AppSettings {
    uint32_t flags;           // APP_SETTINGS_*
    uint32_t adapter;         // adapter ordinal
    int32_t colorMode;        // 0 full screen 32-bit, 1 full screen 16-bit, 2 windowed
    int32_t width;
    int32_t height;
    int32_t modeFlag;
    int32_t multisample;
};
