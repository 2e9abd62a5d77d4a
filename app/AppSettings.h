// The video and input settings record that the settings dialog fills and Config keeps.
#pragma once

#include "framework/input/velInput.h"
#include "framework/video/velVideo.h"

struct AppSettings {
  VelVideoSetting video;  // flags (VEL_VIDEO_*), adapter, mode, multisample
  VelInputSetting input;  // the controller settings
};
