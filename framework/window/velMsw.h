// Window module: the program's main window, the low-level keyboard hook that keeps the Windows keys
// in the game, the log writer (log file and message boxes) and the names of the per-user files
// beside the log: "<program>.log" and the profile "<program>.ini" in the local application-data root.
//
// velMswInit installs the writer as the log sink and reads the section "debug" of the profile:
// "level" (error, warning, message, information or debug, any case), "file" (0 turns the log file
// off; default 1) and "fileFlush" (non-zero flushes after every entry; default 0).
//
// The window, its procedure, the hook and the message pump belong to the main thread; the log writer
// runs on any thread that logs, always under the log's lock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Window.h"

// Option bits of a window description.
inline constexpr uint8_t VEL_MSW_NO_COMPOSITION = 1;  // desktop composition off while the program runs
inline constexpr uint8_t VEL_MSW_KEYBOARD_HOOK = 2;   // swallow the Windows keys while active

// Tag of the copy-data messages that reach the copy-data callback.
inline constexpr uintptr_t VEL_MSW_COPYDATA_TAG = 0x414D4344;

using VelMswCopyDataCallback = void (*)(const void* data, uint32_t size, void* user);

// Filled by the caller of velMswWindowCreate; read only during the call.
struct VelWindowDesc {
  uint8_t options;
  uint16_t iconId;  // 0: none
  const char16_t* title;
  int32_t width;       // client area; 0 means 320
  int32_t height;      // 0 means 240
  uint8_t fullScreen;  // non-zero: borderless pop-up kept on top
  VelMswCopyDataCallback copyData;
  void* copyDataUser;
};

struct VelWindow {
  platform::HWND hwnd;
  uint8_t windowed;
  uint8_t closeRequested;     // set by a close message; the owner reads and clears it every frame
  uint8_t keepAwakeFallback;  // the display request is repeated every frame
  uint8_t dragging;
  int32_t dragX, dragY;  // cursor position at the last drag step
  VelMswCopyDataCallback copyData;
  void* copyDataUser;
};

// Configured log level (0-4, initially 2): entries up to this level go to the log file.
extern int32_t velMswLogLevel;
// Owner of the log's message boxes (null until the owner stores the main window there).
extern platform::HWND velMswLogOwner;

void velMswInit();
void velMswTerm();

// The log sink: "[Err] ", "[Warn] ", "[Mes] ", "[Info] " or "[Debug] " + text + CR LF into the log file
// when the level is at most velMswLogLevel; errors and warnings also in a message box whose caption
// is the prefix.
void velMswLogWriter(int32_t level, const char16_t* text);

// "//<localappdata>/" + the program file's name with the extension replaced, whatever its length.
std::u16string velMswGetAppDataPath(const char16_t* extension);
// The profile's path in system form, used by every profile read and write.
std::u16string velMswGetProfilePath();

// Sets the class name to "VELUM_MSW_WINDOW_CLASS_" + suffix (cut to 64 units); refused (logged at
// level 3) once the class has been registered.
void velMswWindowSetClassName(const char16_t* suffix);
// The current class name (64-unit buffer), for the second-instance lookup.
const char16_t* velMswWindowGetClassName();

// A new window, or null after logging "ウインドウの作成に失敗しました。" at level 3.
VelWindow* velMswWindowCreate(const VelWindowDesc* desc);
void velMswWindowDestroy(VelWindow* window);
// Once per frame: dispatches the queued messages without blocking, carries out a caption drag and
// repeats the keep-awake request when needed.
void velMswWindowUpdate(VelWindow* window);
// Brings any top-level window (also another process's) to the foreground.
void velMswWindowBringToFront(platform::HWND hwnd);

// The settings dialog's set-up and release, run by velMswInit and velMswTerm once the dialog module
// has installed them (null: nothing).
void velMswSetDialogHooks(void (*setUp)(), void (*release)());
