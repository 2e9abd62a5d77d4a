// The OpenGL back end in an SDL2 window: run under xvfb-run only (see platform/CMakeLists.txt), since
// it needs an X server. The window is sized to the back buffer, titled after the stand-in window and
// tied to it for the event pump; the device's pixels still read back from the frame buffer object.
#include <cstdlib>
#include <cstring>
#include <string>

#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/d3d9/D3D9Device.h"
#include "platform/DebugOutput.h"
#include "platform/SdlWindows.h"
#include "platform/Window.h"

// SDL's video sets up D-Bus, whose library keeps global memory until dbus_shutdown, which SDL never
// calls (another user of D-Bus in the process may still need it).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using namespace platform;

TEST(D3D9GlWindow, PresentsInAnSdlWindowTiedToTheStandInWindow) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::string output;
  DebugOutputSink previous =
      setDebugOutputSink([&](std::string_view text) { output += std::string(text) + "\n"; });
  d3d9ResetForTests();
  d3d9SetBackendChoice("window");
  ASSERT_TRUE(registerClass(u"GlWindowSmoke", &defWindowProc));
  HWND window = createWindow(0, u"GlWindowSmoke", u"Smoke \u30bf\u30a4\u30c8\u30eb", WS_POPUP | WS_VISIBLE, 0,
                             0, 320, 240, nullptr, nullptr);
  ASSERT_NE(window, nullptr);

  D3DPRESENT_PARAMETERS p;
  p.BackBufferWidth = 320;
  p.BackBufferHeight = 240;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.Windowed = true;
  p.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
  Direct3D9* d3d = direct3DCreate9(D3D_SDK_VERSION);
  Direct3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device),
            D3D_OK)
      << output;
  d3d->Release();

  SDL_Window* sdl = SDL_GL_GetCurrentWindow();
  ASSERT_NE(sdl, nullptr);
  const uint32_t id = SDL_GetWindowID(sdl);
  EXPECT_STREQ(SDL_GetWindowTitle(sdl), "Smoke \u30bf\u30a4\u30c8\u30eb");
  EXPECT_EQ(sdlWindowOwner(id), window);
  int w = 0, h = 0;
  SDL_GetWindowSize(sdl, &w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);

  const RECT left{0, 0, 160, 240};
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF3060C0, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->Clear(1, &left, D3DCLEAR_TARGET, 0xFFC06030, 1.0f, 0), D3D_OK);
  for (int frame = 0; frame < 3; ++frame)
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

  // The back buffer keeps its pixels across Present; the dump reads them, X byte opaque.
  Direct3DSurface9* back = nullptr;
  Direct3DSurface9* copy = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  ASSERT_EQ(device->CreateOffscreenPlainSurface(320, 240, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr),
            D3D_OK);
  ASSERT_EQ(device->GetRenderTargetData(back, copy), D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(copy->LockRect(&locked, nullptr, 0), D3D_OK);
  auto pixel = [&](int x, int y) {
    const uint8_t* b = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch + 4 * x;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  };
  EXPECT_EQ(pixel(10, 10), 0xFFC06030u);
  EXPECT_EQ(pixel(300, 200), 0xFF3060C0u);
  copy->UnlockRect();
  copy->Release();
  back->Release();

  device->Release();
  EXPECT_EQ(sdlWindowOwner(id), nullptr);
  destroyWindow(window);
  setDebugOutputSink(previous);
  d3d9ResetForTests();
}

}  // namespace
