// The memory back end of the Direct3D 9 stand-in: clears, fills, copies and readback on the core's
// images, so frame dumps and screenshots run without a GPU; draws are recorded by the core and make
// no pixels here.
#include <algorithm>
#include <cstring>

#include "platform/d3d9/D3D9Backend.h"

namespace platform {

namespace {

// The frame loop clears whole targets every frame: the first row is written pixel by pixel, and
// every other row is a copy of it.
void fillRect(D3D9Image& image, const RECT& rect, const uint8_t* pixel, uint32_t bytesPerPixel) {
  if (bytesPerPixel == 0 || rect.right <= rect.left || rect.bottom <= rect.top) return;
  const size_t rowBytes = size_t(rect.right - rect.left) * bytesPerPixel;
  uint8_t* first = image.bytes.data() + size_t(rect.top) * image.pitch + size_t(rect.left) * bytesPerPixel;
  bool uniform = true;
  for (uint32_t i = 1; i < bytesPerPixel; ++i) uniform = uniform && pixel[i] == pixel[0];
  if (uniform) {
    std::memset(first, pixel[0], rowBytes);
  } else {
    std::memcpy(first, pixel, bytesPerPixel);
    // Doubling copies: each pass copies what the row holds so far.
    for (size_t done = bytesPerPixel; done < rowBytes; done *= 2)
      std::memcpy(first + done, first, std::min(done, rowBytes - done));
  }
  for (int32_t y = rect.top + 1; y < rect.bottom; ++y)
    std::memcpy(first + size_t(y - rect.top) * image.pitch, first, rowBytes);
}

// Depth and stencil as the depth format stores them.
void encodeDepth(uint32_t format, float z, uint32_t stencil, uint32_t flags, uint8_t* pixel, uint8_t* mask) {
  z = std::clamp(z, 0.0f, 1.0f);
  uint32_t value = 0, keep = 0;
  uint32_t bytes = 4;
  switch (format) {
    case D3DFMT_D16:
      value = uint32_t(z * 65535.0f + 0.5f);
      bytes = 2;
      keep = (flags & D3DCLEAR_ZBUFFER) ? 0 : 0xFFFF;
      break;
    case D3DFMT_D15S1:
      value = uint32_t(z * 32767.0f + 0.5f) << 1 | (stencil & 1);
      bytes = 2;
      keep = ((flags & D3DCLEAR_ZBUFFER) ? 0 : 0xFFFEu) | ((flags & D3DCLEAR_STENCIL) ? 0 : 1u);
      break;
    case D3DFMT_D32:
      value = uint32_t(double(z) * 4294967295.0 + 0.5);
      keep = (flags & D3DCLEAR_ZBUFFER) ? 0 : 0xFFFFFFFFu;
      break;
    default: {  // D24S8, D24X8, D24X4S4: depth in the top 24 bits
      const uint32_t stencilBits = format == D3DFMT_D24S8 ? 0xFF : format == D3DFMT_D24X4S4 ? 0xF : 0;
      value = uint32_t(z * 16777215.0f + 0.5f) << 8 | (stencil & stencilBits);
      keep = ((flags & D3DCLEAR_ZBUFFER) ? 0 : 0xFFFFFF00u) | ((flags & D3DCLEAR_STENCIL) ? 0 : stencilBits);
      break;
    }
  }
  for (uint32_t i = 0; i < bytes; ++i) {
    pixel[i] = uint8_t(value >> (8 * i));
    mask[i] = uint8_t(keep >> (8 * i));
  }
}

class MemoryBackend final : public D3D9Backend {
 public:
  const char* name() const override { return "none"; }

  void clear(D3D9Image* target, D3D9Image* depth, const std::vector<RECT>& rects, uint32_t flags,
             uint32_t color, float z, uint32_t stencil) override {
    D3D9FormatInfo info;
    if (target && (flags & D3DCLEAR_TARGET) && d3d9FormatInfo(target->format, &info)) {
      uint8_t pixel[4];
      if (d3d9EncodeColor(target->format, color, pixel))
        for (const RECT& r : rects) fillRect(*target, clip(*target, r), pixel, info.bytesPerPixel);
    }
    if (depth && (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && d3d9FormatInfo(depth->format, &info)) {
      uint8_t pixel[4], keep[4];
      encodeDepth(depth->format, z, stencil, flags, pixel, keep);
      bool keepsNothing = true;
      for (uint32_t i = 0; i < info.bytesPerPixel; ++i) keepsNothing = keepsNothing && keep[i] == 0;
      for (const RECT& r : rects) {
        if (keepsNothing) {
          fillRect(*depth, clip(*depth, r), pixel, info.bytesPerPixel);
          continue;
        }
        const RECT c = clip(*depth, r);
        for (int32_t y = c.top; y < c.bottom; ++y) {
          uint8_t* p = depth->bytes.data() + size_t(y) * depth->pitch + size_t(c.left) * info.bytesPerPixel;
          for (int32_t x = c.left; x < c.right; ++x)
            for (uint32_t i = 0; i < info.bytesPerPixel; ++i, ++p)
              *p = uint8_t((*p & keep[i]) | (pixel[i] & ~keep[i]));
        }
      }
    }
  }

  void colorFill(D3D9Image& image, const RECT& rect, uint32_t color) override {
    D3D9FormatInfo info;
    uint8_t pixel[4];
    if (d3d9FormatInfo(image.format, &info) && d3d9EncodeColor(image.format, color, pixel))
      fillRect(image, clip(image, rect), pixel, info.bytesPerPixel);
  }

  // Nearest sample for every filter: the memory back end keeps whole pixels.
  void stretchRect(const D3D9Image& source, const RECT& s, D3D9Image& destination, const RECT& d,
                   uint32_t) override {
    D3D9FormatInfo info;
    if (!d3d9FormatInfo(source.format, &info) || info.bytesPerPixel == 0) return;
    const int64_t sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    // Rows are staged first so that a copy within one image reads what was there before.
    std::vector<uint8_t> row(size_t(dw) * info.bytesPerPixel);
    std::vector<uint8_t> staged(size_t(dh) * row.size());
    for (int64_t y = 0; y < dh; ++y) {
      const int64_t sy = s.top + y * sh / dh;
      for (int64_t x = 0; x < dw; ++x) {
        const int64_t sx = s.left + x * sw / dw;
        std::memcpy(staged.data() + size_t(y) * row.size() + size_t(x) * info.bytesPerPixel,
                    source.bytes.data() + size_t(sy) * source.pitch + size_t(sx) * info.bytesPerPixel,
                    info.bytesPerPixel);
      }
    }
    for (int64_t y = 0; y < dh; ++y)
      std::memcpy(destination.bytes.data() + size_t(d.top + y) * destination.pitch +
                      size_t(d.left) * info.bytesPerPixel,
                  staged.data() + size_t(y) * row.size(), row.size());
  }

  void readBack(D3D9Image&) override {}  // the core's image is the render target
  void draw(const D3D9DrawContext&) override {}
  void present(D3D9Image&) override {}

 private:
  static RECT clip(const D3D9Image& image, const RECT& r) {
    RECT c;
    c.left = std::clamp<int32_t>(r.left, 0, int32_t(image.width));
    c.right = std::clamp<int32_t>(r.right, c.left, int32_t(image.width));
    c.top = std::clamp<int32_t>(r.top, 0, int32_t(image.height));
    c.bottom = std::clamp<int32_t>(r.bottom, c.top, int32_t(image.height));
    return c;
  }
};

}  // namespace

std::unique_ptr<D3D9Backend> d3d9CreateMemoryBackend() { return std::make_unique<MemoryBackend>(); }

}  // namespace platform
