#include "app/Config.h"
#include "app/ConfigScript.h"

bool configShowSettings(Config* config, ConfigScriptContext*) {
    config->settings.flags = APP_SETTINGS_VALID;
    config->settings.adapter = 0;
    config->settings.colorMode = 2;
    config->settings.width = 640;
    config->settings.height = 480;
    return true;
}
