// The device's textures. Each texture is an L3DTexture record held by its users through a kosm::rcptr
// and listed in its device without a reference, so that a name is loaded once (L3DDevice::FindTexture)
// and the device can release every Direct3D texture when it is released. Three kinds: managed textures
// filled from an image (or created empty and filled through Lock), compressed DXT1/DXT3 textures read
// from a texture container, and render-target textures, which live in the default pool and are made
// again, with their contents lost, after a device reset.
//
// Texture container: a "DMF " archive with a "spec" entry ("DTCC" or "DTCA", then the square size as
// a little-endian u32), the mip levels in Direct3D's locked DXT layout under "compress" and an image
// file with inverted alpha under "raw".
//
// Users read the record's fields directly. Failures of creation and loading are fatal (l3dError).
// Main thread only.
#pragma once

#include <cstdint>

#include "base/DData.h"
#include "base/DImage.h"
#include "platform/d3d9/D3D9Device.h"

class L3DDevice;

class L3DTexture {
 public:
  static constexpr uint32_t kManaged = 0, kCompressed = 1, kRenderTarget = 2;
  static constexpr uint32_t kNameSize = 264;  // 263 bytes and the NUL

  L3DTexture() = default;
  L3DTexture(const L3DTexture&) = delete;
  L3DTexture& operator=(const L3DTexture&) = delete;
  ~L3DTexture();

  // After a successful device reset: a render-target texture is made again, its contents lost.
  void _Reset();
  // Copies the current render target (as far as the viewport and this texture both reach) into a
  // render-target texture.
  void CopyBackBuffer();
  // Fills a render-target texture with a D3DCOLOR.
  void FillColor(uint32_t color);
  // Locks a rectangle of a one-level managed texture and returns its first byte; the caller unlocks
  // with texture->UnlockRect(0).
  uint8_t* Lock(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t& pitch);

  L3DDevice* device = nullptr;                    // null once the device released it
  platform::Direct3DTexture9* texture = nullptr;  // one reference; null while released
  char name[kNameSize] = {};                      // empty for render-target textures
  int32_t imageFormat = -1;                       // the kosm::DImage format of its memory; -1 for DXT
  uint32_t width = 0, height = 0;                 // after adjustment
  bool alpha = false;                             // alpha format (compressed: DXT3)
  uint32_t levelCount = 0;
  uint32_t kind = kManaged;
  // Set when a render-target texture is (re-)created; cleared when it is rendered into, filled or
  // copied into.
  bool contentsLost = false;
};

// Reads `container` as a texture container. False (nothing else done) when it is no "DMF " archive;
// otherwise `entry` is opened on "compress" (compressed wanted) or "raw" and `size` and `alpha` come
// from "spec". A malformed container is fatal.
bool l3dGetTextureData(kosm::DData& container, kosm::DData& entry, uint32_t& size, bool& alpha,
                       bool compressed);

// Builds a format-2 image from the colour file `name` of the pack (tried with the image extensions)
// and, when "<name>_a" exists, its alpha from that file's green channel; else alpha 255.
void l3dLoadTextureImage(uint32_t pack, kosm::DImage& image, bool& hasAlpha, const char* name);
