// Little-endian fields of fixed byte layouts (files, packets, records in memory), read and written
// one field at a time by shifting, never by casting bytes to a structure.
//
// DByteReader walks a span of bytes: every read is checked against what is left, and a read past
// the end yields 0, reads nothing and fails the reader for good (Ok() turns false), so a parser reads
// a whole header and tests Ok() once before it trusts any count, length or offset in it.
// DByteWriter mirrors it over a buffer of fixed size: a write that does not fit writes nothing and
// fails the writer for good.
//
// Header-only and dependent on the standard library alone, so that every layer, the platform
// stand-ins included, reads and writes its layouts through this one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kosm {

// Loads and stores at a place whose size the caller has checked already (a row of pixels, say).
inline uint16_t DLoadU16LE(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t DLoadU32LE(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void DStoreU16LE(uint8_t* p, uint16_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}
inline void DStoreU32LE(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}

class DByteReader {
 public:
  DByteReader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}

  uint8_t U8() {
    const uint8_t* p;
    return Take(1, &p) ? p[0] : 0;
  }
  uint16_t U16() {
    const uint8_t* p;
    return Take(2, &p) ? DLoadU16LE(p) : 0;
  }
  uint32_t U32() {
    const uint8_t* p;
    return Take(4, &p) ? DLoadU32LE(p) : 0;
  }
  int16_t I16() { return int16_t(U16()); }
  int32_t I32() { return int32_t(U32()); }
  uint64_t U64() {
    const uint64_t low = U32();
    return low | uint64_t(U32()) << 32;
  }
  float F32() {
    const uint32_t bits = U32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // Copies the next n bytes; false (nothing copied) when fewer are left.
  bool Bytes(void* out, size_t n) {
    const uint8_t* p;
    if (!Take(n, &p)) return false;
    if (n != 0) std::memcpy(out, p, n);
    return true;
  }
  // Steps over n bytes (padding, fields this reader has no use for).
  bool Skip(size_t n) {
    const uint8_t* p;
    return Take(n, &p);
  }
  // Moves to an absolute offset; an offset past the end fails the reader.
  bool Seek(size_t offset) {
    if (!ok_ || offset > size_) return Fail();
    position_ = offset;
    return true;
  }

  bool Ok() const { return ok_; }
  size_t Position() const { return position_; }
  size_t Remaining() const { return size_ - position_; }

 private:
  bool Fail() {
    ok_ = false;
    return false;
  }
  bool Take(size_t n, const uint8_t** p) {
    if (!ok_ || n > size_ - position_) return Fail();
    *p = data_ + position_;
    position_ += n;
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  bool ok_ = true;
};

class DByteWriter {
 public:
  DByteWriter(void* data, size_t size) : data_(static_cast<uint8_t*>(data)), size_(size) {}

  void U8(uint8_t value) {
    uint8_t* p;
    if (Take(1, &p)) p[0] = value;
  }
  void U16(uint16_t value) {
    uint8_t* p;
    if (Take(2, &p)) DStoreU16LE(p, value);
  }
  void U32(uint32_t value) {
    uint8_t* p;
    if (Take(4, &p)) DStoreU32LE(p, value);
  }
  void I32(int32_t value) { U32(uint32_t(value)); }
  void U64(uint64_t value) {
    uint8_t* p;
    if (Take(8, &p)) {
      DStoreU32LE(p, uint32_t(value));
      DStoreU32LE(p + 4, uint32_t(value >> 32));
    }
  }
  void F32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    U32(bits);
  }
  void Bytes(const void* in, size_t n) {
    uint8_t* p;
    if (Take(n, &p) && n != 0) std::memcpy(p, in, n);
  }
  // Writes n zero bytes (padding, fields a 32-bit layout held as pointers).
  void Zeros(size_t n) {
    uint8_t* p;
    if (Take(n, &p) && n != 0) std::memset(p, 0, n);
  }

  bool Ok() const { return ok_; }
  size_t Position() const { return position_; }

 private:
  bool Take(size_t n, uint8_t** p) {
    if (!ok_ || n > size_ - position_) {
      ok_ = false;
      return false;
    }
    *p = data_ + position_;
    position_ += n;
    return true;
  }

  uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  bool ok_ = true;
};

}  // namespace kosm
