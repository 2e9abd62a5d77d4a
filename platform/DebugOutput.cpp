/*
 * Routes debug text to an installed sink or, when there is none, to standard error if an
 * environment variable asks for it; otherwise the text is dropped. One mutex guards the sink and
 * is held while the sink runs. The UTF-16 overload checks for a listener before converting, then
 * hands off to the multibyte overload, which takes the lock again to deliver.
 */
#include "platform/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/CodePage.h"

namespace platform {

namespace {

std::mutex& sinkLock() {
  static std::mutex lock;
  return lock;
}

DebugOutputSink& currentSink() {
  static auto* sink = new DebugOutputSink;  // never destroyed: output may come during exit
  return *sink;
}

bool toStderr() {
  // Read once, on the first call; changing the variable later has no effect.
  static const bool enabled = [] {
    const char* v = std::getenv("TALVERIN_DEBUG_OUTPUT");
    return v != nullptr && std::strcmp(v, "stderr") == 0;
  }();
  return enabled;
}

void defaultSink(std::string_view text) {
  if (!toStderr()) return;
  std::string utf8 = utf16ToUtf8(multiByteToUtf16(text));
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
}

}  // namespace

void debugOutput(std::string_view text) {
  std::lock_guard lock(sinkLock());
  // The sink runs with the non-recursive mutex held, so a sink must not call back into these
  // functions.
  if (currentSink())
    currentSink()(text);
  else
    defaultSink(text);
}

void debugOutput(std::u16string_view text) {
  // Every log entry comes here: without a listener the text is not even converted.
  {
    std::lock_guard lock(sinkLock());
    if (!currentSink() && !toStderr()) return;
  }
  // The lock is not held during the conversion. A sink installed in between is still the one that
  // receives the text.
  debugOutput(std::string_view(utf16ToMultiByte(text)));
}

DebugOutputSink setDebugOutputSink(DebugOutputSink sink) {
  std::lock_guard lock(sinkLock());
  DebugOutputSink previous = std::move(currentSink());
  currentSink() = std::move(sink);
  return previous;
}

bool debugOutputListened() {
  std::lock_guard lock(sinkLock());
  return static_cast<bool>(currentSink()) || toStderr();
}

bool debugOutputIsStderr() {
  std::lock_guard lock(sinkLock());
  return !currentSink() && toStderr();
}

}  // namespace platform
