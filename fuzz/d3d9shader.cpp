// Shader byte code from untrusted bytes: the device's token walk, then creation on a recording device
// (which copies the accepted tokens). Nothing may be read past the blob.
#include <cstdint>

#include "platform/d3d9/D3D9Device.h"

namespace {

platform::Direct3DDevice9* device() {
  static platform::Direct3DDevice9* d = [] {
    platform::d3d9SetBackendChoice("none");
    platform::Direct3D9* d3d = platform::direct3DCreate9(platform::D3D_SDK_VERSION);
    platform::D3DPRESENT_PARAMETERS p;
    p.BackBufferWidth = 4;
    p.BackBufferHeight = 4;
    p.BackBufferFormat = platform::D3DFMT_X8R8G8B8;
    p.Windowed = true;
    platform::Direct3DDevice9* created = nullptr;
    d3d->CreateDevice(0, platform::D3DDEVTYPE_HAL, nullptr, platform::D3DCREATE_MIXED_VERTEXPROCESSING, &p,
                      &created);
    d3d->Release();
    return created;
  }();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::D3D9ShaderInfo info;
  std::string why;
  for (bool pixel : {false, true}) {
    // The highest model the device could promise, so every version check is exercised.
    platform::d3d9ValidateShader(data, size, pixel, pixel ? 0xFFFF0300u : 0xFFFE0300u, &info, &why);
  }
  platform::Direct3DDevice9* d = device();
  if (!d) __builtin_trap();
  platform::Direct3DVertexShader9* vs = nullptr;
  if (d->CreateVertexShader(data, uint32_t(size), &vs) == platform::D3D_OK) vs->Release();
  platform::Direct3DPixelShader9* ps = nullptr;
  if (d->CreatePixelShader(data, uint32_t(size), &ps) == platform::D3D_OK) ps->Release();
  return 0;
}
