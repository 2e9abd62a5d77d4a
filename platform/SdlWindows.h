// SDL2 windows standing for the stand-in's windows. The video back end opens an SDL window for the
// window a device draws into and ties the two together here; the event pump finds the stand-in window
// of an SDL event through the same table.
#pragma once

#include <cstdint>

#include "platform/Window.h"

namespace platform {

// Ties the SDL window with this id (SDL_GetWindowID) to a stand-in window, replacing an earlier tie.
void sdlAttachWindow(uint32_t sdlWindowId, HWND window);
// Forgets the tie of an SDL window that is about to close.
void sdlDetachWindow(uint32_t sdlWindowId);
// The stand-in window tied to the SDL window, or null.
HWND sdlWindowOwner(uint32_t sdlWindowId);

}  // namespace platform
