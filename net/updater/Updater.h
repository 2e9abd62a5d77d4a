// The start-up version check: asks a web server, directly or through the user's proxy, for
// "/<directory>/ver<version>.txt". 200 means a newer version exists (the result dialog is shown and
// the user may open the home page, which ends the program), 404 that this one is the latest, 301 is
// followed. The whole check gives up after five seconds, and every network problem or malformed
// reply lets the program start as usual after one "Message:" log line. Main thread only.
#pragma once

#include <cstdint>

#include "platform/Window.h"

struct VelSocket;

// What the check leaves for its caller to release (updaterRelease): the progress dialog and the
// TCP socket record.
struct UpdaterRecord {
  platform::HWND dialog = nullptr;
  VelSocket* socket = nullptr;
};

// The address the result dialog's link opens.
inline constexpr const char16_t* kUpdaterHomePage = u"https://quentalo.example/";

namespace Updater {
// True to go on starting the program, false to quit (the user clicked the home-page link).
bool run(UpdaterRecord* record, const char16_t* server, int32_t port, const char16_t* directory,
         uint32_t gameVersion, const char16_t* caption);
}  // namespace Updater

// Closes the socket and destroys the progress dialog.
void updaterRelease(UpdaterRecord* record);
