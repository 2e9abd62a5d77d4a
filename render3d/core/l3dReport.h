// The 3D layer's reporting: every failure of the device, the renderer, the resource files, the model
// and effect loaders, the battle and map engines and the network roles is one line of multibyte text
// that goes to the log, to a message box at once or to a queue shown at shutdown, and, for an error,
// ends the run by throwing LExceptGame. The same unit carries the layer's levelled log calls.
//
// Threads: reports and log entries may come from the network threads as well as the main thread; one
// recursive section serialises them. l3dShowPendingMessages and l3dTermCommon run on the main thread.
#pragma once

#include <cstdint>
#include <string>

// Bit 0: show a box at once. Bit 1: queue the text for l3dShowPendingMessages. Start-up sets 2.
extern uint32_t l3dReportFlags;
// Log entries of a level up to this threshold are written. Start-up sets 0.
extern uint32_t l3dLogLevel;

// Formats are printf-like over multibyte text (the program's code page); "%ls" takes a UTF-16 string.
// A format written as a u8"" literal is converted from UTF-8 to the code page first, so the layer's
// Japanese texts can stand in the source as they read; the values are never converted. Texts longer
// than 16383 bytes are cut: a report naming a file at the system's path limit (4096 bytes) stays whole.
constexpr uint32_t kL3dFormatSize = 16384;

void l3dReport(const char* text);
void l3dWarning(const char* format, ...);
void l3dWarning(const char8_t* format, ...);
[[noreturn]] void l3dError(const char* format, ...);
[[noreturn]] void l3dError(const char8_t* format, ...);
// The format's one value becomes the full name of that file of that pack.
[[noreturn]] void l3dErrorPackFile(const char* format, uint32_t pack, const char* name);
[[noreturn]] void l3dErrorPackFile(const char8_t* format, uint32_t pack, const char* name);
[[noreturn]] void l3dThrowExceptGame();
// A null text writes an empty line.
void l3dLogText(const char* text, uint32_t level);
void l3dLog(uint32_t level, const char* format, ...);
void l3dLog(uint32_t level, const char8_t* format, ...);
void l3dLogPackFile(uint32_t level, const char* format, uint32_t pack, const char* name);
void l3dLogPackFile(uint32_t level, const char8_t* format, uint32_t pack, const char* name);
// A UTF-8 text in the program's code page.
std::string l3dCodePage(const char8_t* text);
void l3dShowPendingMessages();
void l3dTermCommon();
