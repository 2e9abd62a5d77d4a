// Test-side writers: random but valid Layer I frames (no encoder package writes Layer I), and a
// patcher that puts a VBRI header where the decoder looks for one.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace mpatest {

class BitWriter {
 public:
  std::vector<uint8_t> bytes;
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> used);
      used = (used + 1) & 7;
    }
  }

 private:
  int used = 0;
};

// `frames` Layer I frames (version 0 MPEG-1, 1 MPEG-2) with random allocations, scale factors and
// samples; stereo streams use joint stereo with a random bound per frame. Subband 31 stays empty.
inline std::vector<uint8_t> layer1Stream(int version, int channels, long rate, int frames, uint32_t seed) {
  std::mt19937 random(seed);
  auto below = [&](uint32_t n) { return uint32_t(random() % n); };
  const int sampleIndex = version == 0 ? (rate == 44100   ? 0
                                          : rate == 48000 ? 1
                                                          : 2)
                                       : (rate == 22050   ? 0
                                          : rate == 24000 ? 1
                                                          : 2);
  const int bitRateIndex = version == 0 ? 12 : 14;  // 384 and 256 kbit/s
  const uint32_t kbps = version == 0 ? 384 : 256;
  std::vector<uint8_t> out;
  for (int f = 0; f < frames; ++f) {
    const int padding = int(below(2));
    const uint32_t size = (12000 * kbps / uint32_t(rate) + uint32_t(padding)) * 4;
    const int mode = channels == 1 ? 3 : 1;
    const int modeExtension = int(below(4));
    const int bound = channels == 1 ? 32 : (modeExtension + 1) * 4;
    BitWriter w;
    w.Put(0xFFF, 12);
    w.Put(version == 0 ? 1 : 0, 1);
    w.Put(3, 2);  // Layer I
    w.Put(1, 1);  // no CRC
    w.Put(uint32_t(bitRateIndex), 4);
    w.Put(uint32_t(sampleIndex), 2);
    w.Put(uint32_t(padding), 1);
    w.Put(0, 1);
    w.Put(uint32_t(mode), 2);
    w.Put(uint32_t(modeExtension), 2);
    w.Put(0, 4);
    int alloc[2][32] = {};
    long budget = long(size) * 8 - 32 - 4L * 32 * channels;
    for (int sb = 0; sb < 31; ++sb)
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
        const int a = int(below(8));
        const long cost = a == 0 ? 0 : 12L * (a + 1) + 6L * (sb < bound ? 1 : channels);
        if (cost <= budget) {
          alloc[ch][sb] = a;
          budget -= cost;
        }
      }
    for (int sb = bound; sb < 32 && channels == 2; ++sb) alloc[1][sb] = alloc[0][sb];
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) w.Put(uint32_t(alloc[ch][sb]), 4);
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < channels; ++ch)
        if (alloc[ch][sb] != 0) w.Put(8 + below(50), 6);
    for (int s = 0; s < 12; ++s)
      for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch)
          if (alloc[ch][sb] != 0) {
            const int n = alloc[ch][sb] + 1;
            w.Put(below((1u << n) - 1), n);  // the all-ones code is forbidden
          }
    w.bytes.resize(size, 0);
    out.insert(out.end(), w.bytes.begin(), w.bytes.end());
  }
  return out;
}

// Writes a VBRI header (byte count at +10, frame count at +14, big endian) after the side
// information of the first frame, which starts at `first`.
inline void patchVbri(std::vector<uint8_t>& file, size_t first, uint32_t bytes, uint32_t frames) {
  const bool mpeg1 = (file[first + 1] & 0x08) != 0;
  const bool mono = (file[first + 3] >> 6) == 3;
  const bool crc = (file[first + 1] & 1) == 0;
  const size_t at = first + 4 + (crc ? 2 : 0) + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  const uint8_t head[10] = {'V', 'B', 'R', 'I', 0, 1, 0, 0, 0, 50};
  for (size_t i = 0; i < 10; ++i) file[at + i] = head[i];
  for (int i = 0; i < 4; ++i) {
    file[at + 10 + size_t(i)] = uint8_t(bytes >> (24 - 8 * i));
    file[at + 14 + size_t(i)] = uint8_t(frames >> (24 - 8 * i));
  }
}

}  // namespace mpatest
