// Steps 6 and 7 of Config::init: the settings dialog over the video and controller pages, then the
// device checks.
#include "app/Config.h"
#include "app/ConfigScript.h"
#include "framework/input/velInput.h"
#include "framework/input/velInputConfig.h"
#include "framework/log/velLog.h"
#include "framework/settings/velConfig.h"
#include "framework/text/velText.h"
#include "framework/video/velVideo.h"

namespace {

// Candidates offered by the video page, in order of preference; the last field is the mode flag.
constexpr VelVideoMode kModes[] = {
    {0, 1280, 960, 0}, {0, 1280, 1024, 0}, {0, 1024, 768, 0}, {0, 800, 600, 1}, {0, 640, 480, 1},
    {1, 1280, 960, 0}, {1, 1280, 1024, 0}, {1, 1024, 768, 0}, {1, 800, 600, 1}, {1, 640, 480, 1},
    {2, 1280, 960, 0}, {2, 1024, 768, 0},  {2, 800, 600, 1},  {2, 640, 480, 1},
};

}  // namespace

// Registers the video and controller pages on one dialog and shows or runs it as the mode asks. It
// returns false only when the dialog result is negative; the device checks after it only log.
bool configShowSettings(Config* config, ConfigScriptContext* context) {
  const int32_t mode = config->mode;
  VelConfigDialog dialog;
  velConfigDialogInit(&dialog);
  dialog.icon = 107;
  dialog.title = config->title;
  const bool net =
      mode == Config::kModeLounge || mode == Config::kModeNetConfig || mode == Config::kModeNetConfigCheck;
  // Lounge and the two network configuration modes use the "NetConfig" settings section; the other
  // modes pass null.
  dialog.section = net ? u"NetConfig" : nullptr;
  dialog.report = context->logHeader;

  // Holds the 14 entries of kModes.
  static const VelVideoModeList modeList{kModes, sizeof(kModes) / sizeof(kModes[0]), 1024, 1};
  velVideoRegistPlugin(&config->settings.video, &dialog, &modeList);

  // The leading device types that have a name, with the buttons the script added to each.
  VelInputTypeList types{};
  uint32_t typeCount = 0;
  while (typeCount < ConfigScriptContext::kDeviceTypes && context->deviceTypeNames[typeCount][0]) ++typeCount;
  for (uint32_t t = 0; t < typeCount; ++t) {
    const ConfigDeviceType& source = context->deviceTypes[t];
    VelInputType& type = types.types[t];
    type.name = context->deviceTypeNames[t];
    type.buttonCount = source.buttonCount;
    // Buttons beyond VEL_INPUT_BUTTONS are not copied; the script's value0 becomes the flags and
    // value1 the default key.
    for (uint32_t b = 0; b < source.buttonCount && b < VEL_INPUT_BUTTONS; ++b) {
      velTextCopy(source.buttons[b].name, type.buttons[b].label, 16);
      type.buttons[b].flags = static_cast<uint32_t>(source.buttons[b].value0);
      type.buttons[b].defaultKey = static_cast<uint32_t>(source.buttons[b].value1);
    }
  }
  types.typeCount = typeCount;
  // A negative pad count from the script becomes 0.
  types.padCount = context->padCount < 0 ? 0 : static_cast<uint32_t>(context->padCount);
  velInputRegistPlugin(&config->settings.input, &dialog, &types);

  bool show = true;
  bool check = true;
  // A network configuration check runs the checks without showing the dialog. Adjuster and lounge
  // starts neither show nor check. Every other mode does both.
  if (mode == Config::kModeNetConfigCheck) {
    show = false;
  } else if (mode == Config::kModeAdjuster || mode == Config::kModeLounge) {
    show = false;
    check = false;
  }
  if (velMswConfigShow(&dialog, show, check) < 0) return false;

  if (!velVideoGetDirect3D()) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] Direct3D9がインストールされていません。", "Config::init");
  }
  if (!(config->settings.video.flags & VEL_VIDEO_VALID)) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] 有効なグラフィックチップが見つかりません。", "Config::init");
  }
  if (!velInputGetDirectInput()) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] DirectInput8がインストールされていません。", "Config::init");
  }
  return true;
}
