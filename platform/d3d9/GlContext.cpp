// GL context providers: EGL surfaceless (headless) and an SDL2 window.
#define GL_GLEXT_PROTOTYPES 1
#define EGL_EGLEXT_PROTOTYPES 1
#include "platform/d3d9/GlContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include <cstdlib>
#include <mutex>

#include "platform/CodePage.h"
#include "platform/SdlWindows.h"
#include "platform/Thread.h"
#include "platform/X11Display.h"

namespace platform {

namespace {

thread_local GlContext* currentContext = nullptr;

// Both providers must give at least GL 4.5 (clip control, direct state access).
bool hasGl45(std::string* why) {
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  if (major > 4 || (major == 4 && minor >= 5)) return true;
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  *why = std::string("OpenGL 4.5 is needed, the context has ") + (version ? version : "none");
  return false;
}

// ---- EGL ----

// One display for the process. It is never terminated: terminating unloads the driver, which the
// leak checker then reports as an unknown module's leak.
EGLDisplay surfacelessDisplay(std::string* why) {
  static std::mutex mutex;
  static EGLDisplay display = EGL_NO_DISPLAY;
  static std::string failure;
  std::lock_guard<std::mutex> lock(mutex);
  if (display != EGL_NO_DISPLAY) return display;
  if (!failure.empty()) {
    *why = failure;
    return EGL_NO_DISPLAY;
  }
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay d = EGL_NO_DISPLAY;
  if (getPlatformDisplay) d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (d == EGL_NO_DISPLAY) {
    failure = "EGL has no surfaceless platform";
  } else if (!eglInitialize(d, &major, &minor)) {
    failure = "eglInitialize failed (0x" + std::to_string(eglGetError()) + ")";
  } else {
    display = d;
    return display;
  }
  *why = failure;
  return EGL_NO_DISPLAY;
}

class EglContext final : public GlContext {
 public:
  EglContext(EGLDisplay d, EGLContext c) : display(d), context(c) {}
  ~EglContext() override {
    forget();
    eglDestroyContext(display, context);
  }
  const char* name() const override { return "headless"; }

 protected:
  bool makeCurrent() override { return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context); }
  void releaseCurrent() override { eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

 private:
  EGLDisplay display;
  EGLContext context;
};

// ---- SDL2 window ----

// SDL's video and its GL library start once and stay for the process: unloading the GL driver
// makes the leak checker report the driver as an unknown module's leak (as eglTerminate would).
bool startSdlVideo(std::string* why) {
  static std::mutex mutex;
  static bool started = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (started) return true;
  // With no display SDL quietly picks a driver that shows nothing; that is no window.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    *why = "no display (DISPLAY and WAYLAND_DISPLAY are unset)";
    return false;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *why = std::string("SDL video: ") + SDL_GetError();
    return false;
  }
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if (driver != "x11" && driver != "wayland") {
    *why = "SDL found no display (video driver \"" + driver + "\")";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  if (SDL_GL_LoadLibrary(nullptr) != 0) {
    *why = std::string("SDL GL library: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  started = true;
  return true;
}

class SdlContext final : public GlContext {
 public:
  SdlContext(SDL_Window* w, SDL_GLContext c, HWND owner)
      : window(w), context(c), hwnd(owner), watch(x11Watch(w)) {
    if (hwnd) sdlAttachWindow(SDL_GetWindowID(window), hwnd);
  }
  ~SdlContext() override {
    forget();
    if (hwnd) sdlDetachWindow(SDL_GetWindowID(window));
    x11Unwatch(watch);
    // With the connection to the display gone, SDL would wait forever for events that never come;
    // the server has dropped the window and the context's drawable with the connection anyway.
    if (x11ConnectionLost()) return;
    SDL_GL_DeleteContext(context);
    x11DestroyWindow(window);
  }
  const char* name() const override { return "window"; }

  void present(uint32_t framebuffer, uint32_t width, uint32_t height) override {
    // A window gone (destroyed by another program, or its display lost) shows nothing any more; the
    // event pump closes its owner.
    if (x11WindowLost(watch)) return;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    // Framebuffer 0 has its origin at the bottom: the one flip of the frame happens here.
    const bool sameSize = uint32_t(w) == width && uint32_t(h) == height;
    glBlitFramebuffer(0, 0, GLint(width), GLint(height), 0, h, w, 0, GL_COLOR_BUFFER_BIT,
                      sameSize ? GL_NEAREST : GL_LINEAR);
    SDL_GL_SwapWindow(window);
  }

  void swapChainChanged(HWND owner, uint32_t width, uint32_t height, bool vsync) override {
    if (x11WindowLost(watch)) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    if (uint32_t(w) != width || uint32_t(h) != height) SDL_SetWindowSize(window, int(width), int(height));
    // Some drivers refuse a swap interval (Xvfb refuses 0); the frame pacing of the device still holds.
    SDL_GL_SetSwapInterval(vsync ? 1 : 0);
    if (owner && owner != hwnd) {
      if (hwnd) sdlDetachWindow(SDL_GetWindowID(window));
      hwnd = owner;
      sdlAttachWindow(SDL_GetWindowID(window), hwnd);
    }
  }

 protected:
  bool makeCurrent() override { return SDL_GL_MakeCurrent(window, context) == 0; }
  void releaseCurrent() override { SDL_GL_MakeCurrent(window, nullptr); }

 private:
  SDL_Window* window;
  SDL_GLContext context;
  HWND hwnd;
  uint64_t watch;  // the X window's watch; 0 off X11
};

}  // namespace

GlContext::~GlContext() = default;

bool GlContext::use() {
  if (currentContext == this) return true;
  // GLX and EGL contexts are not current together on one thread: let go of the other first.
  if (currentContext) currentContext->releaseCurrent();
  currentContext = nullptr;
  if (!makeCurrent()) return false;
  currentContext = this;
  return true;
}

void GlContext::forget() {
  if (currentContext == this) {
    releaseCurrent();
    currentContext = nullptr;
  }
}

void GlContext::present(uint32_t, uint32_t, uint32_t) {}
void GlContext::swapChainChanged(HWND, uint32_t, uint32_t, bool) {}

std::string glCurrentVersion() {
  if (!currentContext) return "";
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return std::string(version ? version : "?") + " / " + (renderer ? renderer : "?");
}

std::unique_ptr<GlContext> glCreateHeadlessContext(std::string* why) {
  // The driver's threads start here: they run on the process's processors, not the main thread's pin.
  ProcessAffinityScope everyProcessor;
  EGLDisplay display = surfacelessDisplay(why);
  if (display == EGL_NO_DISPLAY) return nullptr;
  if (!eglBindAPI(EGL_OPENGL_API)) {
    *why = "EGL has no desktop OpenGL";
    return nullptr;
  }
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                     EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) {
    *why = "EGL offers no OpenGL configuration";
    return nullptr;
  }
  // No attributes: Mesa then gives its highest compatibility profile.
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT) {
    *why = "eglCreateContext failed (0x" + std::to_string(eglGetError()) + ")";
    return nullptr;
  }
  auto result = std::make_unique<EglContext>(display, context);
  if (!result->use()) {
    *why = "eglMakeCurrent failed";
    return nullptr;
  }
  if (!hasGl45(why)) return nullptr;
  return result;
}

std::unique_ptr<GlContext> glCreateWindowContext(HWND owner, uint32_t width, uint32_t height,
                                                 std::string* why) {
  ProcessAffinityScope everyProcessor;  // as for the headless context
  if (!startSdlVideo(why)) return nullptr;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  std::string title = "talverin";
  WindowInfo info;
  if (owner && windowGetInfo(owner, &info) && !info.title.empty()) title = utf16ToUtf8(info.title);
  SDL_Window* window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                       int(width ? width : 640), int(height ? height : 480), SDL_WINDOW_OPENGL);
  if (!window) {
    *why = std::string("SDL window: ") + SDL_GetError();
    return nullptr;
  }
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context) {
    *why = std::string("SDL GL context: ") + SDL_GetError();
    x11DestroyWindow(window);
    return nullptr;
  }
  auto result = std::make_unique<SdlContext>(window, context, owner);
  if (!result->use()) {
    *why = std::string("SDL_GL_MakeCurrent: ") + SDL_GetError();
    return nullptr;
  }
  if (!hasGl45(why)) return nullptr;
  return result;
}

}  // namespace platform
