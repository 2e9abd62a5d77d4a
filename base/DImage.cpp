/*
 * Sizes images and computes pixel addresses. Layout checks a size and format and derives bits,
 * bytes and pitch. Create then allocates a 16-byte-aligned buffer, and Attach adopts a given
 * buffer. DImage counts rows upward from the buffer's lowest address, while DImageReverse puts row
 * 0 at the last row in memory. Every signed offset goes through Step, so negative counts stay
 * negative.
 */
#include "base/DImage.h"

#include <cstddef>

namespace kosm {

namespace {

// Signed steps are multiplied in pointer width: a negative count times a 32-bit pitch must not
// wrap to a huge positive offset.
inline ptrdiff_t Step(int64_t n, uint32_t pitch) { return ptrdiff_t(n) * ptrdiff_t(pitch); }

}  // namespace

DImage::DImage() = default;

DImage::~DImage() = default;

// Example: width 3 in format 1 gives 24 bits, 3 bytes, 9 row bytes and a default pitch of 12; a
// given pitch of 8 fails. The 64-bit product cannot wrap before the check.
bool DImage::Layout(uint32_t width, uint32_t height, uint32_t& pitch, uint32_t format, uint32_t& bits,
                    uint32_t& bytes) {
  if (width == 0 || height == 0 || format >= DimgFormatCount) return false;
  bits = DimgBitsPerPixel(format);
  bytes = (bits + 7) / 8;
  const uint64_t rowBytes = uint64_t(width) * bytes;
  uint64_t p = pitch;
  if (p == 0) p = (rowBytes + 3) & ~uint64_t(3);
  if (rowBytes > p || p > UINT32_MAX) return false;
  pitch = uint32_t(p);
  return true;
}

bool DImage::Create(uint32_t width, uint32_t height, uint32_t pitch, uint32_t format) {
  uint32_t bits = 0;
  uint32_t bytes = 0;
  if (!Layout(width, height, pitch, format, bits, bytes)) return false;
  // The 16 spare bytes leave room to align row 0, and the total must fit the 32-bit allocation
  // size.
  const uint64_t total = uint64_t(height) * pitch + 16;
  if (total > UINT32_MAX) return false;
  // Layout rejects height 0, so this matches only an image already sized by Create or Attach.
  if (height == height_ && pitch == pitch_) {
    // Same rows: the buffer is kept and re-interpreted in the new width and format.
    width_ = width;
    bitsPerPixel_ = bits;
    bytesPerPixel_ = bytes;
    format_ = format;
    return true;
  }
  if (Base() != nullptr) return false;

  rcptr<char> block;
  block.Alloc(uint32_t(total));
  // Row 0 starts on a 16-byte boundary, 1 to 16 bytes into the allocation.
  const uintptr_t start = reinterpret_cast<uintptr_t>(block.Get());
  // Example: start mod 16 = 5 gives skip 11. An aligned block gives 16, not 0, which the spare
  // bytes cover.
  const uint32_t skip = uint32_t(16 - (start & 15));
  buffer_ = block.Offset(skip);
  width_ = width;
  height_ = height;
  pitch_ = pitch;
  bitsPerPixel_ = bits;
  bytesPerPixel_ = bytes;
  format_ = format;
  return true;
}

bool DImage::Create(uint32_t width, uint32_t height, uint32_t format) {
  return Create(width, height, 0, format);
}

bool DImage::Destroy() {
  if (Base() == nullptr) return false;
  buffer_.Reset();
  width_ = 0;
  height_ = 0;
  pitch_ = 0;
  bitsPerPixel_ = 0;
  bytesPerPixel_ = 0;
  return true;
}

uint32_t DImage::GetWidth() const { return width_; }
uint32_t DImage::GetHeight() const { return height_; }
uint32_t DImage::GetPitch() const { return pitch_; }
uint32_t DImage::GetBitsPerPixel() const { return bitsPerPixel_; }
uint32_t DImage::GetBytesPerPixel() const { return bytesPerPixel_; }
uint32_t DImage::GetFormat() const { return format_; }

uint8_t* DImage::OffsetPixel(uint8_t* address, int32_t dx, int32_t dy) {
  return address + Step(dx, bytesPerPixel_) + Step(dy, pitch_);
}

const uint8_t* DImage::OffsetPixel(const uint8_t* address, int32_t dx, int32_t dy) const {
  return address + Step(dx, bytesPerPixel_) + Step(dy, pitch_);
}

uint8_t* DImage::GetPixelAddress(uint32_t x, uint32_t y) {
  return Base() + Step(x, bytesPerPixel_) + Step(y, pitch_);
}

const uint8_t* DImage::GetPixelAddress(uint32_t x, uint32_t y) const {
  return Base() + Step(x, bytesPerPixel_) + Step(y, pitch_);
}

uint8_t* DImage::OffsetLine(uint8_t* address, int32_t n) const { return address + Step(n, pitch_); }

uint8_t* DImage::NextLine(uint8_t* address) const { return address + pitch_; }

// Both go through the virtual Lock and LockBuffer, so a DImageReverse returns its row-0 address
// here.
uint8_t* DImage::GetBits() { return Lock(); }

uint8_t* DImage::GetBuffer() { return LockBuffer(); }

uint8_t* DImage::Lock() { return Base(); }

const uint8_t* DImage::Lock() const { return Base(); }

uint8_t* DImage::LockBuffer() { return Base(); }

const uint8_t* DImage::LockBuffer() const { return Base(); }

void DImage::Unlock() const {}

// ---- DImageReverse ----

uint8_t* DImageReverse::OffsetPixel(uint8_t* address, int32_t dx, int32_t dy) {
  return address + Step(dx, bytesPerPixel_) - Step(dy, pitch_);
}

const uint8_t* DImageReverse::OffsetPixel(const uint8_t* address, int32_t dx, int32_t dy) const {
  return address + Step(dx, bytesPerPixel_) - Step(dy, pitch_);
}

uint8_t* DImageReverse::GetPixelAddress(uint32_t x, uint32_t y) {
  // Example: with height 4, row 0 lies 3 pitches above the base and row 3 at the base.
  return Base() + Step(int64_t(height_) - int64_t(y) - 1, pitch_) + Step(x, bytesPerPixel_);
}

const uint8_t* DImageReverse::GetPixelAddress(uint32_t x, uint32_t y) const {
  return Base() + Step(int64_t(height_) - int64_t(y) - 1, pitch_) + Step(x, bytesPerPixel_);
}

uint8_t* DImageReverse::OffsetLine(uint8_t* address, int32_t n) const { return address - Step(n, pitch_); }

// Widening before the negation keeps the unsigned pitch from wrapping.
uint8_t* DImageReverse::NextLine(uint8_t* address) const { return address - ptrdiff_t(pitch_); }

// Row 0 is the highest row in memory here, while the inherited LockBuffer still gives the lowest
// address. An empty image returns null.
uint8_t* DImageReverse::Lock() {
  return Base() == nullptr ? nullptr : Base() + Step(int64_t(height_) - 1, pitch_);
}

const uint8_t* DImageReverse::Lock() const {
  return Base() == nullptr ? nullptr : Base() + Step(int64_t(height_) - 1, pitch_);
}

// ---- DImageHolder ----

DImageHolder::DImageHolder() = default;

DImageHolder::~DImageHolder() = default;

// Unlike Create, this replaces any held buffer whatever its size. The fields are written only
// after Layout passes, so a failure changes nothing.
bool DImageHolder::Attach(const rcptr<char>& buffer, uint32_t width, uint32_t height, uint32_t pitch,
                          uint32_t format) {
  uint32_t bits = 0;
  uint32_t bytes = 0;
  if (!Layout(width, height, pitch, format, bits, bytes)) return false;
  buffer_ = buffer;
  width_ = width;
  height_ = height;
  pitch_ = pitch;
  bitsPerPixel_ = bits;
  bytesPerPixel_ = bytes;
  format_ = format;
  return true;
}

}  // namespace kosm
