// Debug-output stand-in: the text a program hands to the debugger. Without a debugger nobody sees
// it, so by default it is dropped; setting the environment variable TALVERIN_DEBUG_OUTPUT to "stderr"
// sends it, as UTF-8, to standard error. Tests install a sink to capture it.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

// Multibyte (Shift-JIS) text, passed to the sink as given.
void debugOutput(std::string_view text);
// UTF-16 text, converted to the multibyte code page first.
void debugOutput(std::u16string_view text);

using DebugOutputSink = std::function<void(std::string_view multiByteText)>;

// Installs a sink (an empty one restores the default) and returns the previous one. Calls from any
// thread are serialised.
DebugOutputSink setDebugOutputSink(DebugOutputSink sink);

// True when debug output reaches someone (a sink, or standard error by the environment variable):
// text that costs work to make need not be made otherwise.
bool debugOutputListened();

// True when debug output goes to standard error (the environment variable, and no sink installed):
// a writer that also writes to standard error would show each text twice.
bool debugOutputIsStderr();

}  // namespace platform
