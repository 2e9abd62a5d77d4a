// Post effects on the headless GL back end (llvmpipe): the post-effect fixture with shader files that
// compute (PostEffectShaderFixtures.h), a 320 x 240 full-screen device, and helpers that put exact
// texels into targets, draw a synthetic scene and read targets back.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/LExceptGame.h"
#include "platform/d3d9/D3D9Device.h"
#include "render3d/device/L3DDevice.h"
#include "renderer/posteffect/tests/PostEffectFixture.h"
#include "renderer/posteffect/tests/PostEffectShaderFixtures.h"

class PostEffectGlTest : public PostEffectTest {
 protected:
  static constexpr uint32_t kWidth = 320, kHeight = 240;

  void SetUp() override {
    PostEffectTest::SetUp();
    // Reference pixels come from llvmpipe, also on machines with a GPU, on the calling thread.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("LP_NUM_THREADS", "0", 1);
    platform::d3d9SetBackendChoice("headless");
    platform::d3d9SetLogLevel(platform::D3D9LogLevel::kCounts);
    posteffectshaders::addAll(pack->files);
    config.settings.video.mode.width = kWidth;
    config.settings.video.mode.height = kHeight;
  }

  // The device in a 320 x 240 full-screen mode and the created effects, with a renderer when asked
  // (noise textures and the water's camera need one; the chains do not). Skips the test where EGL
  // cannot start.
  void start(bool withRenderer = false) {
    platform::AdapterDesc adapter = platform::d3d9QualifyingAdapter();
    adapter.modes.push_back({kWidth, kHeight, 60, platform::D3DFMT_X8R8G8B8});
    platform::d3d9SetAdapters({adapter});
    l3dInit(nullptr);
    device.New();
    try {
      device->Create(0, window, 32, kWidth, kHeight, 0, L3DDevice::kCreateMipmap);
    } catch (const LExceptGame&) {
      GTEST_SKIP() << "no GL device here: " << fatal();
    }
    ASSERT_STREQ(platform::d3d9BackendName(device->GetDevice()), "headless");
    if (withRenderer) create(posteffectshaders::rendererArchive());
    ASSERT_TRUE(effect.create(&system, device.Get(), renderer.Get())) << "a post-effect shader was refused";
    effect._resetStates();  // as render does before its passes
  }

  // Fills a rectangle of a target with one colour (exact texels).
  void fill(const L3DTexture& target, int x, int y, int w, int h, uint32_t argb) {
    platform::Direct3DSurface9* surface = nullptr;
    ASSERT_EQ(target.texture->GetSurfaceLevel(0, &surface), platform::D3D_OK);
    const platform::RECT r{x, y, x + w, y + h};
    EXPECT_EQ(device->GetDevice()->ColorFill(surface, &r, argb), platform::D3D_OK);
    surface->Release();
  }

  // A target's (or, for null, the back buffer's) texels, row by row, as A8R8G8B8 words.
  std::vector<uint32_t> read(const L3DTexture* target, uint32_t* widthOut = nullptr) {
    platform::Direct3DDevice9* d = device->GetDevice();
    platform::Direct3DSurface9* surface = nullptr;
    if (target)
      target->texture->GetSurfaceLevel(0, &surface);
    else
      d->GetBackBuffer(0, 0, 0, &surface);
    platform::D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    platform::Direct3DSurface9* copy = nullptr;
    EXPECT_EQ(d->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                             platform::D3DPOOL_SYSTEMMEM, &copy, nullptr),
              platform::D3D_OK);
    EXPECT_EQ(d->GetRenderTargetData(surface, copy), platform::D3D_OK);
    platform::D3DLOCKED_RECT locked;
    EXPECT_EQ(copy->LockRect(&locked, nullptr, 0), platform::D3D_OK);
    std::vector<uint32_t> out(size_t(desc.Width) * desc.Height);
    for (uint32_t y = 0; y < desc.Height; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(locked.pBits) + size_t(y) * uint32_t(locked.Pitch);
      for (uint32_t x = 0; x < desc.Width; ++x)
        out[size_t(y) * desc.Width + x] = uint32_t(row[4 * x]) | uint32_t(row[4 * x + 1]) << 8 |
                                          uint32_t(row[4 * x + 2]) << 16 | uint32_t(row[4 * x + 3]) << 24;
    }
    copy->UnlockRect();
    copy->Release();
    surface->Release();
    if (widthOut) *widthOut = desc.Width;
    return out;
  }

  // Screen-space quads of one colour each into whatever target is bound, as the 3D drawing would
  // put them into the scene: no shaders, no depth, no blending.
  struct SceneQuad {
    float x, y, w, h;
    uint32_t argb;
  };
  void drawScene(uint32_t background, const std::vector<SceneQuad>& quads) {
    device->GetDevice()->Clear(0, nullptr, platform::D3DCLEAR_TARGET, background, 1.0f, 0);
    device->SetVertexShader(false, nullptr);
    device->SetPixelShader(nullptr);
    device->SetFVF(platform::D3DFVF_XYZRHW | platform::D3DFVF_DIFFUSE);
    device->SetStateRender(platform::D3DRS_CULLMODE, 1);
    device->SetStateRender(platform::D3DRS_ZENABLE, 0);
    device->SetStateTexture(0, nullptr);
    device->SetStateTexStage(0, platform::D3DTSS_COLOROP, 3);  // select argument 2: the diffuse colour
    device->SetStateTexStage(0, platform::D3DTSS_ALPHAOP, 3);
    device->FlushStates();
    for (const SceneQuad& q : quads) {
      std::vector<uint8_t> v;
      auto f32 = [&](float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        for (int i = 0; i < 4; ++i) v.push_back(uint8_t(b >> (8 * i)));
      };
      const float xs[4] = {q.x, q.x + q.w, q.x + q.w, q.x}, ys[4] = {q.y, q.y, q.y + q.h, q.y + q.h};
      for (int i = 0; i < 4; ++i) {
        f32(xs[i] - 0.5f);
        f32(ys[i] - 0.5f);
        f32(0.0f);
        f32(1.0f);
        for (int b = 0; b < 4; ++b) v.push_back(uint8_t(q.argb >> (8 * b)));
      }
      static const uint16_t kIndices[6] = {0, 1, 2, 0, 2, 3};
      device->DrawIndexedPrimitiveUP(platform::D3DPT_TRIANGLELIST, 4, 2, kIndices, v.data(), 20);
    }
  }
};
