// Private to platform/: OpenGL contexts for the Direct3D 9 stand-in's GL back end. A provider gives a
// current GL 4.5 compatibility context: headless through EGL on Mesa's surfaceless platform (no
// display, no window), or an SDL2 window for a person. The back end draws only into its own
// framebuffer objects; framebuffer 0 belongs to the provider and is touched only by present.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Window.h"

namespace platform {

class GlContext {
 public:
  virtual ~GlContext();
  GlContext() = default;
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  virtual const char* name() const = 0;
  // Makes this context current on the calling thread (a no-op when it is); false when it cannot be.
  bool use();
  // Shows `width` x `height` of the framebuffer object (its row 0 is the top row) and swaps.
  // Headless: nothing to show.
  virtual void present(uint32_t framebuffer, uint32_t width, uint32_t height);
  // The swap chain changed: its size and whether presenting waits for the vertical blank.
  virtual void swapChainChanged(HWND window, uint32_t width, uint32_t height, bool vsync);

 protected:
  virtual bool makeCurrent() = 0;
  virtual void releaseCurrent() = 0;
  // Called by a provider's destructor while its context still exists.
  void forget();
};

// "GL_VERSION / GL_RENDERER" of the context current on this thread, "" when none is current. Reference
// images of rendering tests are tied to the driver that made them.
std::string glCurrentVersion();

// EGL without a surface; false-y with the reason when EGL, the platform or GL 4.5 is missing.
std::unique_ptr<GlContext> glCreateHeadlessContext(std::string* why);
// An SDL2 window of the given size, titled after the stand-in window and tied to it for the event
// pump; fails without a display (SDL would fall back to an invisible driver).
std::unique_ptr<GlContext> glCreateWindowContext(HWND window, uint32_t width, uint32_t height,
                                                 std::string* why);

}  // namespace platform
