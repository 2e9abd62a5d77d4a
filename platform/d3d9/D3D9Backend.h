// Private to platform/: the seam between the recording Direct3D 9 core and whatever makes pixels.
// The core owns every resource's bytes (D3D9Image) and validates every call; a back end only runs
// operations that were already checked and clipped. The memory back end works on the core's images
// directly and draws nothing; a GPU back end keeps its own copies, uploads them when the core says an
// image changed and writes pixels back into the core's image on readBack.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/D3D9Device.h"

namespace platform {

// One surface's memory: rows of `pitch` bytes (for DXT formats, rows of 4 x 4 blocks), zeroed at
// creation. Multisampled surfaces keep one resolved image.
struct D3D9Image {
  uint32_t id = 0;
  uint32_t format = 0;
  uint32_t width = 0, height = 0;
  uint32_t pitch = 0, rows = 0;
  uint32_t multiSample = 0;
  std::vector<uint8_t> bytes;
};

// Everything a draw needs, already checked: the vertex bytes it may read are inside `vertexBytes`,
// every index is below the vertex count.
struct D3D9DrawContext {
  uint32_t primitiveType = 0, primitiveCount = 0;
  const uint8_t* vertexBytes = nullptr;  // first vertex that may be read
  uint32_t vertexCount = 0, stride = 0;
  const D3D9FvfLayout* layout = nullptr;
  const uint8_t* indexBytes = nullptr;  // null for non-indexed draws
  uint32_t indexSize = 0, indexCount = 0;
  int32_t baseVertex = 0;
  D3D9Image* renderTarget = nullptr;
  D3D9Image* depthStencil = nullptr;
  D3DVIEWPORT9 viewport;
  const uint32_t* renderStates = nullptr;                             // kD3D9RenderStateCount
  const uint32_t (*samplerStates)[kD3D9SamplerStateCount] = nullptr;  // kD3D9SamplerCount rows
  const uint32_t (*stageStates)[kD3D9StageStateCount] = nullptr;      // kD3D9StageCount rows
  const D3D9Image* textures[kD3D9TextureSlots] = {};                  // level 0 of each bound texture
  // Every level of each bound texture (level 0 first), for back ends that sample mipmaps.
  const std::vector<std::unique_ptr<D3D9Image>>* textureLevels[kD3D9TextureSlots] = {};
  const std::vector<uint32_t>* vertexShader = nullptr;  // tokens, null for fixed function
  const std::vector<uint32_t>* pixelShader = nullptr;
  uint32_t vertexShaderId = 0, pixelShaderId = 0;  // as given to shaderCreated
  const float* vertexConstants = nullptr;          // vertexConstantCount registers of 4 floats
  uint32_t vertexConstantCount = 0;
  const float* pixelConstants = nullptr;  // pixelConstantCount registers of 4 floats
  uint32_t pixelConstantCount = 0;
};

class D3D9Backend {
 public:
  virtual ~D3D9Backend() = default;
  virtual const char* name() const = 0;
  virtual void clear(D3D9Image* target, D3D9Image* depth, const std::vector<RECT>& rects, uint32_t flags,
                     uint32_t color, float z, uint32_t stencil) = 0;
  virtual void colorFill(D3D9Image& image, const RECT& rect, uint32_t color) = 0;
  virtual void stretchRect(const D3D9Image& source, const RECT& sourceRect, D3D9Image& destination,
                           const RECT& destinationRect, uint32_t filter) = 0;
  // Makes the core's image of a render target hold its current pixels.
  virtual void readBack(D3D9Image& renderTarget) = 0;
  virtual void draw(const D3D9DrawContext& context) = 0;
  virtual void present(D3D9Image& backBuffer) = 0;
  // The core changed an image's bytes (unlock) or dropped it.
  virtual void imageChanged(D3D9Image&) {}
  virtual void imageReleased(D3D9Image&) {}
  // A swap chain was accepted (creation or reset): its parameters and the window it shows in.
  virtual void swapChainChanged(const D3DPRESENT_PARAMETERS&, HWND) {}
  // A shader whose byte code passed the walk is being created (ids are never reused by a device);
  // false with the reason when this back end cannot run it, and the creation fails.
  virtual bool shaderCreated(uint32_t, const std::vector<uint32_t>&, bool /*pixel*/, std::string*) {
    return true;
  }
  virtual void shaderReleased(uint32_t) {}
};

// What a back end knows when the device is created: the window it shows in and the size asked for
// (0 when the window's size will decide).
struct D3D9BackendSetup {
  HWND window = nullptr;
  uint32_t width = 0, height = 0;
};

std::unique_ptr<D3D9Backend> d3d9CreateMemoryBackend();
// The OpenGL back end on a headless EGL context or in an SDL2 window; null with the reason when the
// context cannot start.
std::unique_ptr<D3D9Backend> d3d9CreateGlBackend(bool window, const D3D9BackendSetup& setup,
                                                 std::string* why);

// ---- Format helpers shared by the core and the back ends ----
struct D3D9FormatInfo {
  uint32_t bytesPerPixel = 0;  // 0 for block formats
  uint32_t blockBytes = 0;     // DXT: bytes per 4 x 4 block
  bool depth = false;
  bool stencil = false;
};
// False for a format the core does not keep in memory.
bool d3d9FormatInfo(uint32_t format, D3D9FormatInfo* info);
// Sizes an image of the format (pitch, rows, zeroed bytes); false for an unknown format.
bool d3d9SizeImage(D3D9Image& image, uint32_t format, uint32_t width, uint32_t height);
// A D3DCOLOR (A, R, G, B from the top byte down) as the format stores it, little-endian, in `out`
// (bytesPerPixel bytes); false for formats without a colour layout.
bool d3d9EncodeColor(uint32_t format, uint32_t color, uint8_t* out);

}  // namespace platform
