// The MPEG audio bit reader: most significant bit first over a byte range whose end it never reads
// past. Reading beyond the end yields zero bits and marks the reader overrun, which the caller
// checks once per unit (a side information block, a granule's part of the main data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kosm {

struct MpaBits {
  const uint8_t* data = nullptr;
  uint32_t position = 0;  // in bits from data
  uint32_t limit = 0;     // in bits

  void Init(const uint8_t* bytes, uint32_t byteCount, uint32_t startBit = 0) {
    data = bytes;
    limit = byteCount * 8;
    position = startBit;
  }
  bool Overrun() const { return position > limit; }
  uint32_t Left() const { return position < limit ? limit - position : 0; }

  // The next n (0..25) bits without consuming them; bits past the end read as 0.
  uint32_t Peek(uint32_t n) const {
    if (n == 0) return 0;
    const uint32_t byte = position >> 3;
    const uint32_t bytes = limit >> 3;
    uint32_t word = 0;
    if (byte + 4 <= bytes) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      std::memcpy(&word, data + byte, 4);
      word = __builtin_bswap32(word);
#else
      word = uint32_t(data[byte]) << 24 | uint32_t(data[byte + 1]) << 16 | uint32_t(data[byte + 2]) << 8 |
             data[byte + 3];
#endif
    } else {
      for (uint32_t i = 0; i < 4; ++i) word = word << 8 | (byte + i < bytes ? data[byte + i] : 0u);
    }
    return (word << (position & 7)) >> (32 - n);
  }
  // The next 64 bits, first bit highest, without consuming them; bits past the end read as 0. At least
  // 57 of them are the stream's own (or the zeros past its end).
  uint64_t Window() const {
    const uint32_t byte = position >> 3;
    const uint32_t bytes = limit >> 3;
    uint64_t word = 0;
    if (byte + 8 <= bytes) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      std::memcpy(&word, data + byte, 8);
      word = __builtin_bswap64(word);
#else
      for (uint32_t i = 0; i < 8; ++i) word = word << 8 | data[byte + i];
#endif
    } else {
      for (uint32_t i = 0; i < 8; ++i) word = word << 8 | (byte + i < bytes ? data[byte + i] : 0u);
    }
    return word << (position & 7);
  }
  void Skip(uint32_t n) { position += n; }
  uint32_t Get(uint32_t n) {
    const uint32_t v = Peek(n);
    position += n;
    return v;
  }
  // Up to 32 bits in two steps, for the rare long fields.
  uint32_t GetLong(uint32_t n) {
    if (n <= 16) return Get(n);
    const uint32_t high = Get(n - 16);
    return high << 16 | Get(16);
  }
};

}  // namespace kosm
