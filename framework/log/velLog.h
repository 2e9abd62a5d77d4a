// Leveled log. velLogPrintf formats an entry (at most 1024 UTF-16 units; a longer one becomes the
// empty text), hands it to the sink under the log lock and then calls the hook outside the lock, so
// a hook that does not return (exit, or an exception unwinding the caller) leaves the lock free.
// The window module fills the sink with its log writer; the application core fills the hook with its
// fatal path. Level 0 is always fatal: the default hook exits with code 1.
#pragma once

#include <cstdint>

inline constexpr int32_t VEL_LOG_ERROR = 0;
inline constexpr int32_t VEL_LOG_WARNING = 1;
inline constexpr int32_t VEL_LOG_MESSAGE = 2;
inline constexpr int32_t VEL_LOG_INFORMATION = 3;
inline constexpr int32_t VEL_LOG_DEBUG = 4;

struct VelSpinLock;

using VelLogSink = void (*)(int32_t level, const char16_t* text);
using VelLogHook = void (*)(int32_t level);

// Formats with velTextFormatV (%s a byte string, %ls UTF-16) and logs the entry.
void velLogPrintf(int32_t level, const char16_t* format, ...);
// Logs a ready text: the sink under the lock, then the hook.
void velLogPuts(int32_t level, const char16_t* text);
// Hands a text to the sink under the log lock without calling the hook (for streams that feed the
// log, and for the fixed fatal entries that call the hook themselves).
void velLogSinkWrite(int32_t level, const char16_t* text);
// The log's recursive lock, for callers that write several sink calls as one unit.
VelSpinLock* velLogGetLock();

// Null restores the default. Both are installed under the log lock.
void velLogSetSink(VelLogSink sink);
void velLogSetHook(VelLogHook hook);
// Clears the log lock and installs both defaults (velCoreInit).
void velLogResetDefaults();

// Writes the text and a line end to the debug output and "%ls\n" to stderr (as UTF-8).
void velLogDefaultSink(int32_t level, const char16_t* text);
// exit(1) at level 0; nothing otherwise.
void velLogDefaultHook(int32_t level);
