// Shell stand-in: opening a web address in the user's browser (ShellExecute's "open" of a URL).
// The address goes to xdg-open as one argument of an argument vector, never through a shell, and
// only http and https addresses are opened. Tests switch to recording, which opens nothing.
#pragma once

#include <string>
#include <vector>

namespace platform {

// True when the browser was asked to open the address (or, while recording, when it was recorded).
bool shellOpenUrl(const char16_t* url);

// ---- Test controls ----
void shellSetRecording(bool recording);
std::vector<std::u16string> shellOpenedUrls();
void shellResetForTests();  // recording off, record cleared

}  // namespace platform
