// Private to platform/: what becomes of the X display that SDL's video speaks to.
//
// Xlib's own answer to a window destroyed under the program (an X error such as BadDrawable) or to a
// connection the server dropped (an I/O error) is to print a line and call exit(), from inside
// whatever call met it: in the middle of a frame, with the static objects then torn down around a
// device that is still drawing. The handlers installed here never leave: they note what happened
// and return, and the SDL bridge turns the note into WM_CLOSE on the tied windows, so the program
// ends as when its window is closed (settings saved, teardown in order, a line in the log).
//
// A window or display gone stays gone for the process: nothing is shown any more, and the calls that
// would only speak to the dead window or connection are skipped.
#pragma once

#include <cstdint>
#include <string>

struct SDL_Window;

namespace platform {

// Installs the process's X error and I/O error handlers over SDL's (the first time), and watches the
// X window and connection of an SDL window: errors naming that window mark it gone, and an I/O error
// on its connection no longer ends the process. Returns the window's watch (its X window id), or 0
// for a window of another video driver, which is not watched.
uint64_t x11Watch(SDL_Window* window);
// Stops watching a window that is about to be destroyed. A window already gone stays known, so that
// the errors its destruction still brings are taken for what they are.
void x11Unwatch(uint64_t watch);

// Destroys an SDL window without waiting on the X server. SDL hides a window before it destroys it,
// and on X11 hiding waits for the server's UnmapNotify of the window. A window that another program
// destroyed has had its UnmapNotify already, yet SDL may still take it for shown (under a window
// manager it reports the dead window shown again after that unmap): the wait would never end.
// Other video drivers: SDL_DestroyWindow as it is.
void x11DestroyWindow(SDL_Window* window);

// True once the X server dropped the connection: no X call can reach it any more.
bool x11ConnectionLost();
// True once the watched window is gone: destroyed by another client, refused by the display, or its
// connection lost. False for watch 0.
bool x11WindowLost(uint64_t watch);

// What went wrong, once: true with the description the first time it is asked after a loss, false
// before and afterwards.
bool x11TakeLoss(std::string* what);

}  // namespace platform
