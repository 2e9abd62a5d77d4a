// Texture loading by name for the engines, and the renderer the game-layer loaders reach.
#include <algorithm>
#include <cstring>
#include <string>

#include "framework/file/velPath.h"
#include "platform/CodePage.h"
#include "renderer/Render3dService.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"
#include "renderer/Dv3dObject.h"
#include "renderer/L3DRenderer.h"

void dv3dToMultiByte(const char16_t* text, char (&out)[kDv3dNameSize]) {
  const std::string converted = text != nullptr ? platform::utf16ToMultiByte(text) : std::string();
  size_t n = 0;
  while (n < converted.size()) {
    const size_t width = platform::isLeadByte(static_cast<uint8_t>(converted[n])) ? 2 : 1;
    if (n + width > kDv3dNameSize - 1) break;
    n += width;
  }
  n = std::min(n, converted.size());
  std::memcpy(out, converted.data(), n);
  out[n] = '\0';
}

// The application has one renderer at a time, held by the 3D service; `System` leads there.
L3DRenderer& dv3dGetRenderer(System*, const char* who) {
  L3DRenderer* renderer = render3dRenderer();
  // Without a device (no shader archive in the game data) nothing can be loaded for drawing.
  if (renderer == nullptr || !renderer->device) l3dError("[%s] renderer is not ready", who);
  return *renderer;
}

void dv3dLoadTexture(System* system, const char16_t* name, kosm::rcptr<L3DTexture>& result, bool mipmap) {
  L3DRenderer& renderer = dv3dGetRenderer(system, "dv3dLoadTexture");
  char multiByte[kDv3dNameSize];
  dv3dToMultiByte(name, multiByte);
  renderer.LoadTexture(result, lfmDefaultPack, multiByte, mipmap);
}

void dv3dLoadTextureFromDir(const char16_t* name, const char16_t* folder, kosm::rcptr<L3DTexture>& result,
                            System* system, bool mipmap) {
  char16_t path[kDv3dPathSize];
  velPathResolve(path, folder, kDv3dPathSize, name);
  dv3dLoadTexture(system, path, result, mipmap);
}
