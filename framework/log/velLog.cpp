#include "framework/log/velLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/core/velCore.h"
#include "framework/text/velText.h"
#include "platform/CodePage.h"
#include "platform/DebugOutput.h"

namespace {

VelSpinLock g_logLock;
// Constant-initialised, so the defaults hold from process start.
VelLogSink g_sink = velLogDefaultSink;
VelLogHook g_hook = velLogDefaultHook;

// Most entries fit the first buffer. One that does not is formatted again in a buffer that holds a
// path at the system's limit (4096 bytes) several times over, so an entry naming a file below a deep
// folder still names it whole; longer still, it arrives as the empty text.
constexpr uint32_t kEntryCapacity = 1025;
constexpr uint32_t kLongEntryCapacity = 16385;

}  // namespace

VelSpinLock* velLogGetLock() { return &g_logLock; }

void velLogSinkWrite(int32_t level, const char16_t* text) {
  VelSpinLockGuard guard(&g_logLock);
  g_sink(level, text);
}

void velLogPuts(int32_t level, const char16_t* text) {
  velLogSinkWrite(level, text);
  VelLogHook hook;
  {
    VelSpinLockGuard guard(&g_logLock);
    hook = g_hook;
  }
  hook(level);
}

void velLogPrintf(int32_t level, const char16_t* format, ...) {
  auto* buffer = static_cast<char16_t*>(std::malloc(kEntryCapacity * sizeof(char16_t)));
  if (buffer == nullptr) {
    velLogPuts(VEL_LOG_ERROR, u"Error: Out of memory.");
    return;
  }
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  velTextFormatV(buffer, kEntryCapacity, format, args);
  va_end(args);
  if (buffer[0] == 0 && format != nullptr && format[0] != 0) {
    // Empty from a non-empty format: too long for the first buffer (or not convertible, which the
    // second attempt reports the same way).
    auto* larger = static_cast<char16_t*>(std::realloc(buffer, kLongEntryCapacity * sizeof(char16_t)));
    if (larger == nullptr) {
      va_end(again);
      std::free(buffer);
      velLogPuts(VEL_LOG_ERROR, u"Error: Out of memory.");
      return;
    }
    buffer = larger;
    velTextFormatV(buffer, kLongEntryCapacity, format, again);
  }
  va_end(again);
  VelLogHook hook;
  {
    // The buffer is freed on every path, also when a sink throws.
    struct Free {
      char16_t* p;
      ~Free() { std::free(p); }
    } owner{buffer};
    VelSpinLockGuard guard(&g_logLock);
    g_sink(level, buffer);
    hook = g_hook;
  }
  // The entry is freed before the hook, which may not return.
  hook(level);
}

void velLogSetSink(VelLogSink sink) {
  VelSpinLockGuard guard(&g_logLock);
  g_sink = sink ? sink : velLogDefaultSink;
}

void velLogSetHook(VelLogHook hook) {
  VelSpinLockGuard guard(&g_logLock);
  g_hook = hook ? hook : velLogDefaultHook;
}

void velLogResetDefaults() {
  velSpinLockClear(&g_logLock);
  g_sink = velLogDefaultSink;
  g_hook = velLogDefaultHook;
}

void velLogDefaultSink(int32_t /*level*/, const char16_t* text) {
  const std::u16string_view entry = text ? std::u16string_view(text) : std::u16string_view();
  platform::debugOutput(entry);
  platform::debugOutput(std::u16string_view(u"\r\n"));
  // Where the debugger output is standard error itself, the entry is already there.
  if (platform::debugOutputIsStderr()) return;
  const std::string utf8 = platform::utf16ToUtf8(entry);
  std::fputs(utf8.c_str(), stderr);
  std::fputc('\n', stderr);
}

void velLogDefaultHook(int32_t level) {
  if (level == VEL_LOG_ERROR) std::exit(1);
}
