// Constant tables of MPEG audio Layers I to III (ISO/IEC 11172-3 and 13818-3): bit rates, sampling
// rates, Layer II allocation, Layer III scale-factor bands and Huffman codes, and the synthesis
// window. The Huffman codes are kept as the standard prints them (length and code per value pair);
// MpaHuffman.cpp builds its lookup tables from them.
#pragma once

#include <cstdint>

namespace kosm {

// Version index: 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5.
inline constexpr int kMpaMpeg1 = 0;
inline constexpr int kMpaMpeg2 = 1;
inline constexpr int kMpaMpeg25 = 2;

// Bit rates in kbit/s by [version is MPEG-1 ? 0 : 1][layer - 1][index 0..15]; 0 for free format and
// the forbidden index 15.
extern const uint16_t kMpaBitRates[2][3][16];
// Sampling rates in Hz by [version][index 0..2].
extern const uint32_t kMpaSampleRates[3][3];

// Layer II allocation: one table per class of stream. A table gives, per subband, the number of
// allocation bits and, per allocation value, the quantisation class (0 = not transmitted).
struct MpaL2AllocTable {
  uint8_t sblimit;
  uint8_t bits[32];         // allocation bits per subband
  uint8_t classes[32][16];  // quantisation class per subband and allocation value
};
// Quantisation classes of Layer II (index 1..17): steps, bits per sample (or per grouped code), and
// whether three samples share one code.
struct MpaL2Class {
  uint16_t steps;
  uint8_t bits;
  bool grouped;
};
extern const MpaL2Class kMpaL2Classes[18];
// 0..3: the MPEG-1 tables a to d; 4: the lower sampling frequencies of MPEG-2.
const MpaL2AllocTable& mpaL2Alloc(int which);

// Layer III scale-factor band boundaries by sampling-rate slot (0..2 MPEG-1 44.1, 48, 32 kHz;
// 3..5 MPEG-2 22.05, 24, 16 kHz; 6..8 MPEG-2.5 11.025, 12, 8 kHz).
extern const uint16_t kMpaBandLong[9][23];
extern const uint16_t kMpaBandShort[9][14];
// Pre-emphasis added to the long-block scale factors when preflag is set.
extern const uint8_t kMpaPretab[22];
// MPEG-1 scale-factor lengths by scalefac_compress.
extern const uint8_t kMpaSlen[2][16];
// MPEG-2 scale-factor counts by [table][block kind: long, short, mixed][partition].
extern const uint8_t kMpaLsfBands[6][3][4];

// Layer III Huffman code tables 0..31 (pairs) and 32, 33 (count1 tables A and B).
struct MpaHuffCodes {
  uint8_t size;  // values per dimension for pair tables (0: the empty table 0 or an unused slot)
  uint8_t linbits;
  const uint8_t* lengths;  // size × size, row x, column y (count1: 16 values v w x y)
  const uint16_t* codes;
  uint8_t sourceTable;  // the table whose codes this one shares (itself when it has its own)
};
extern const MpaHuffCodes kMpaHuffCodes[34];

// The synthesis window D[0..256] scaled by 65536 (the rest follows by symmetry, see MpaSynth.cpp).
extern const int32_t kMpaWindow[257];

}  // namespace kosm
