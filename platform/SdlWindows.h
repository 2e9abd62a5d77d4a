// SDL2 windows standing for the stand-in's windows. The video back end opens an SDL window for the
// window a device draws into and ties the two together here; the event pump finds the stand-in window
// of an SDL event through the same table.
//
// The pump is how a person at the keyboard reaches the program: the stand-in's message pumps
// (peekMessage, getMessage) run it, and it turns SDL's events into what the stand-in's windows get
// from their injection calls. A window's close button becomes WM_CLOSE on the tied window; focus
// gained or lost makes it the foreground window (or not) with WM_ACTIVATEAPP 1 (or 0); minimising and
// restoring set its minimised state with WM_SIZE; SDL_QUIT (the last window closed, or an interrupt
// signal) asks every tied window of the pumping thread to close. Keys pass the low-level keyboard
// hooks, reach the foreground window as WM_KEYDOWN/WM_KEYUP and are held in the live keyboard state
// that DirectInput's keyboard reads beside the injected one.
//
// Without SDL's video subsystem (headless runs, most tests) the pump does nothing. Only the thread
// that owns a tied window pumps: SDL's events belong to the thread that runs its video.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Window.h"

namespace platform {

// Ties the SDL window with this id (SDL_GetWindowID) to a stand-in window, replacing an earlier tie.
void sdlAttachWindow(uint32_t sdlWindowId, HWND window);
// Forgets the tie of an SDL window that is about to close.
void sdlDetachWindow(uint32_t sdlWindowId);
// The stand-in window tied to the SDL window, or null.
HWND sdlWindowOwner(uint32_t sdlWindowId);

// Takes every pending SDL event (see above). Re-entrant calls, from a hook or a window procedure that
// pumps again, return at once.
//
// A tied window that goes away under the program (another program destroyed its X window, or the
// connection to the X display was lost) gets WM_CLOSE here once, as if its close button had been
// pressed; nothing is drawn into it any more. Xlib's default, to print a line and exit from inside
// the failing call, never runs.
void sdlPumpEvents();
// What took a window or the display away, once: true with the description (UTF-8) the first time
// it is asked after such a loss, false otherwise.
bool sdlTakeWindowLoss(std::string* what);
// True while SDL's video subsystem runs: the keyboard and the pads are then live.
bool sdlInputLive();
// ORs the keys held on SDL's keyboard (bit 7 at the key's DirectInput scan code) into a 256-byte state;
// leaves the state alone while the input is not live.
void sdlKeyboardState(uint8_t* state256);
// Lets go of every live key (focus loss does this, since SDL sends no key-up to an unfocused window).
void sdlReleaseKeys();
// The DirectInput scan code (DIK_ value) and the virtual-key code of an SDL scancode; 0 for keys
// without one.
uint32_t sdlScancodeToDik(int32_t scancode);
uint32_t sdlScancodeToVirtualKey(int32_t scancode);

}  // namespace platform
