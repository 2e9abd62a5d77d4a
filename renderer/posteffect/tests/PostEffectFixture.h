// Post effects over the recording Direct3D 9 stand-in (memory back end, full records): a device in a
// 640 x 480 full-screen mode, a renderer from the fixture archive, and the default pack held in memory
// with the 25 shader files (each the smallest blob the device takes, named after its file so that the
// draw records say which shader ran), noise images and model files as a test adds them.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Config.h"
#include "app/System.h"
#include "framework/video/velVideo.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/d3d9/D3D9Device.h"
#include "render3d/core/lfm.h"
#include "renderer/posteffect/PostEffect.h"
#include "renderer/tests/RendererTestBase.h"

namespace posteffectfixture {

// The default pack: every name a test put in it, nothing else.
class MemoryPack : public LFmOverride {
 public:
  bool IsDataExist(const char* name) override { return files.count(name) != 0; }
  bool OpenData(kosm::DData& stream, const char* name, uint32_t) override {
    auto found = files.find(name);
    if (found == files.end()) return false;
    modelwriter::openMemory(stream, found->second, name);
    return true;
  }
  std::map<std::string, std::string> files;
};

// A 24-bit bottom-up BMP of w x h grey pixels.
inline std::string bmp(uint32_t w, uint32_t h) {
  const uint32_t row = (w * 3 + 3) / 4 * 4;
  std::string out;
  auto u16 = [&](uint32_t v) {
    out += char(v);
    out += char(v >> 8);
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  out += "BM";
  u32(54 + row * h);
  u32(0);
  u32(54);
  u32(40);
  u32(w);
  u32(h);
  u16(1);
  u16(24);
  u32(0);
  u32(row * h);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  out.append(size_t(row) * h, char(0x80));
  return out;
}

}  // namespace posteffectfixture

class PostEffectTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    lfmInit();
    lfmDefaultPack = lfmRegistPack("");
    pack.New();
    lfmRegistOverride(kosm::rcptr<LFmOverride>(pack));
    for (uint32_t i = 0; i < PostEffectShaders::kCount; ++i) {
      const std::string file = PostEffectShaders::kFiles[i];
      const std::string name = file.substr(15, file.size() - 19);  // "sys/posteffect/" ... ".vsh"
      pack->files[file] = rendererfixture::shaderBlob(name, PostEffectShaders::IsPixel(i));
    }
    config.settings.video.mode.width = 640;
    config.settings.video.mode.height = 480;
    system.config = &config;
  }
  void TearDown() override {
    effect.release();
    renderer.Reset();
    lfmRegistOverride({});
    pack.Reset();
    lfmTerm();
    RendererTest::TearDown();
  }

  // A full-screen 640 x 480 device (multisample index 0: none) and, when asked, the renderer (whose
  // creation needs pixel shaders).
  void makeFullScreen(const platform::AdapterDesc& adapter = platform::d3d9QualifyingAdapter(),
                      uint32_t multisample = 0, bool withRenderer = true) {
    platform::d3d9SetAdapters({adapter});
    l3dInit(nullptr);
    device.New();
    device->Create(0, window, 32, 640, 480, multisample, L3DDevice::kCreateMipmap);
    if (withRenderer) create();
  }
  bool createEffect() { return effect.create(&system, device.Get(), renderer.Get()); }
  void ready() {
    makeFullScreen();
    ASSERT_TRUE(createEffect());
    recorder()->clear();
  }

  // Names of the targets and textures the draw records mention, by their Direct3D ids.
  void nameTargets() {
    names.clear();
    auto name = [&](const kosm::rcptr<L3DTexture>& texture, const std::string& n) {
      names[texture->texture->Id()] = n;
      platform::Direct3DSurface9* surface = nullptr;
      texture->texture->GetSurfaceLevel(0, &surface);
      names[surface->Id()] = n;
      surface->Release();
    };
    name(effect.scene, "scene");
    name(effect.work, "work");
    for (int i = 0; i < 3; ++i) name(effect.q[i], "Q" + std::to_string(i));
    for (int i = 0; i < 3; ++i) name(effect.e[i], "E" + std::to_string(i));
    for (int i = 0; i < 3; ++i) name(effect.s[i], "S" + std::to_string(i));
    for (int i = 0; i < 2; ++i) name(effect.t[i], "T" + std::to_string(i));
    platform::Direct3DSurface9* back = nullptr;
    device->GetDevice()->GetBackBuffer(0, 0, 0, &back);
    names[back->Id()] = "back";
    back->Release();
    if (effect.shimmerNoise) names[effect.shimmerNoise->texture->Id()] = "noise";
  }
  std::string nameOf(uint32_t id) const {
    auto found = names.find(id);
    return found == names.end() ? (id ? "?" + std::to_string(id) : "") : found->second;
  }
  // Size of a named target or texture.
  std::pair<float, float> sizeOf(const std::string& n) const {
    if (n == "back")
      return {float(device->GetPresentParameters().BackBufferWidth),
              float(device->GetPresentParameters().BackBufferHeight)};
    const kosm::rcptr<L3DTexture>* all[] = {
        &effect.scene, &effect.work, &effect.q[0], &effect.q[1], &effect.q[2], &effect.e[0], &effect.e[1],
        &effect.e[2],  &effect.s[0], &effect.s[1], &effect.s[2], &effect.t[0], &effect.t[1]};
    for (const auto* texture : all)
      if (nameOf((*texture)->texture->Id()) == n)
        return {float((*texture)->width), float((*texture)->height)};
    if (n == "noise" && effect.shimmerNoise)
      return {float(effect.shimmerNoise->width), float(effect.shimmerNoise->height)};
    return {0.0f, 0.0f};
  }

  kosm::rcptr<posteffectfixture::MemoryPack> pack;
  Config config;
  System system;
  PostEffect effect;
  std::map<uint32_t, std::string> names;
};
