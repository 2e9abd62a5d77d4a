// kosm::DImage: a rectangle of pixels in one of the eight formats, with its own row pitch, held in
// a shared pixel buffer. All pixel access goes through the virtual addressing operations, so the
// conversion family serves top-down images, bottom-up images (DImageReverse) and memory owned
// elsewhere (DImageHolder, such as a locked texture level) with the same code.
//
// Protocol: Lock (or LockBuffer) before touching pixels and Unlock after; walk rows from the
// first-row address that Lock returns with NextLine/OffsetLine. Addresses are computed, never
// checked against the buffer: callers keep to the image's width and height.
#pragma once

#include "base/DImagePixel.h"
#include "base/DObject.h"
#include "base/rcptr.h"

#include <cstdint>

namespace kosm {

class DImage : public DObject {
 public:
  DImage();
  ~DImage() override;

  DImage(const DImage&) = delete;
  DImage& operator=(const DImage&) = delete;

  // Gives the image a buffer; pitch 0 means width x bytes per pixel rounded up to a multiple
  // of 4. With the same height and pitch the current buffer stays and is re-interpreted;
  // any other size change needs Destroy first. False leaves the image unchanged.
  virtual bool Create(uint32_t width, uint32_t height, uint32_t pitch, uint32_t format);
  virtual bool Create(uint32_t width, uint32_t height, uint32_t format);
  // Releases the buffer; false for an empty image. The format field keeps its value.
  virtual bool Destroy();

  virtual uint32_t GetWidth() const;
  virtual uint32_t GetHeight() const;
  virtual uint32_t GetPitch() const;
  virtual uint32_t GetBitsPerPixel() const;
  virtual uint32_t GetBytesPerPixel() const;
  virtual uint32_t GetFormat() const;

  virtual uint8_t* OffsetPixel(uint8_t* address, int32_t dx, int32_t dy);
  virtual const uint8_t* OffsetPixel(const uint8_t* address, int32_t dx, int32_t dy) const;
  virtual uint8_t* GetPixelAddress(uint32_t x, uint32_t y);
  virtual const uint8_t* GetPixelAddress(uint32_t x, uint32_t y) const;
  virtual uint8_t* OffsetLine(uint8_t* address, int32_t n) const;
  virtual uint8_t* NextLine(uint8_t* address) const;
  virtual uint8_t* GetBits();
  virtual uint8_t* GetBuffer();
  // The address of row 0.
  virtual uint8_t* Lock();
  virtual const uint8_t* Lock() const;
  // The lowest address of the pixel memory.
  virtual uint8_t* LockBuffer();
  virtual const uint8_t* LockBuffer() const;
  virtual void Unlock() const;

  // Read-only row stepping for source images, through the same virtual operations.
  const uint8_t* OffsetLine(const uint8_t* address, int32_t n) const {
    return OffsetLine(const_cast<uint8_t*>(address), n);
  }
  const uint8_t* NextLine(const uint8_t* address) const { return NextLine(const_cast<uint8_t*>(address)); }

 protected:
  // The pixel memory's lowest address (null when empty).
  uint8_t* Base() const { return reinterpret_cast<uint8_t*>(buffer_.Get()); }
  // Sets the size fields for a format; false for a bad size or format. Shared by Create and
  // DImageHolder::Attach.
  static bool Layout(uint32_t width, uint32_t height, uint32_t& pitch, uint32_t format, uint32_t& bits,
                     uint32_t& bytes);

  rcptr<char> buffer_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t pitch_ = 0;
  uint32_t bitsPerPixel_ = 0;
  uint32_t bytesPerPixel_ = 0;
  uint32_t format_ = 0;
};

// Rows bottom-up (the row order of a BMP file): row 0 is the last row in memory.
class DImageReverse : public DImage {
 public:
  using DImage::NextLine;
  using DImage::OffsetLine;

  uint8_t* OffsetPixel(uint8_t* address, int32_t dx, int32_t dy) override;
  const uint8_t* OffsetPixel(const uint8_t* address, int32_t dx, int32_t dy) const override;
  uint8_t* GetPixelAddress(uint32_t x, uint32_t y) override;
  const uint8_t* GetPixelAddress(uint32_t x, uint32_t y) const override;
  uint8_t* OffsetLine(uint8_t* address, int32_t n) const override;
  uint8_t* NextLine(uint8_t* address) const override;
  uint8_t* Lock() override;
  const uint8_t* Lock() const override;
};

// An image over pixel memory it does not allocate, such as a locked surface level. A handle
// without a count block borrows the memory, which the owner keeps valid until the holder is
// emptied or destroyed.
class DImageHolder : public DImage {
 public:
  DImageHolder();
  ~DImageHolder() override;

  // Refers to existing memory; pitch 0 is computed as in Create. False (nothing changed) for
  // a zero size, a format above 7 or a pitch below width x bytes per pixel.
  bool Attach(const rcptr<char>& buffer, uint32_t width, uint32_t height, uint32_t pitch, uint32_t format);
};

}  // namespace kosm
