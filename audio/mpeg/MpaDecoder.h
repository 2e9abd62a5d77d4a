// The floating-point MPEG audio decoder beneath kosm::DgameMp3: MPEG-1, MPEG-2 (lower sampling
// frequencies) and MPEG-2.5, Layers I to III, decoded one frame at a time into interleaved 16-bit
// PCM at the stream's full rate and channel count.
//
// A state record decodes one stream. mpaInit builds its tables; mpaReset starts a stream at its
// first frame, which fixes the version, layer, sampling rate and channel count: a later frame whose
// header differs in any of them is refused like a bad header, so output buffers sized for the first
// frame always fit. Nothing here throws, logs or allocates; every value read from a frame that
// selects a table entry or a spectrum line is kept inside its table.
#pragma once

#include <cstdint>

#include "audio/mpeg/MpaBits.h"

namespace kosm {

// The fields of a frame header.
struct MpaFrameHeader {
  int version = 0;   // kMpaMpeg1, kMpaMpeg2, kMpaMpeg25
  int layer = 0;     // 1..3
  bool crc = false;  // a 16-bit CRC follows the header (skipped, never checked)
  int bitRateIndex = 0;
  int sampleIndex = 0;
  int padding = 0;
  int privateBit = 0;
  int mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  int modeExtension = 0;
  int copyright = 0;
  int original = 0;
  int emphasis = 0;

  int Channels() const { return mode == 3 ? 1 : 2; }
};

// What the first frame tells of a stream (mpaStreamInfo).
struct MpaStreamInfo {
  MpaFrameHeader header;
  uint32_t bitRate = 0;  // bits per second; 0 when a Xing or VBRI header marks a variable rate
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint32_t samplesPerFrame = 0;
  uint32_t bytesPerFrame = 0;  // PCM bytes one frame delivers
  uint32_t frameSize = 0;      // bytes of the first frame
  uint32_t smallestFrame = 0;
  uint32_t largestFrame = 0;
  int vbrHeader = 0;  // 0 none, 1 Xing, 2 VBRI
  uint32_t frameCount = 0;
  uint32_t byteCount = 0;
};

// One frame to decode: the source bytes (length in, bytes consumed out) and the PCM output.
struct MpaRequest {
  const uint8_t* source = nullptr;
  uint32_t sourceLength = 0;
  int16_t* output = nullptr;
  uint32_t outputBytes = 0;
};

struct MpaState;
using MpaLayerRoutine = void (*)(MpaState& state, const uint8_t* frame, uint32_t frameSize, int16_t* output);

// Layer III side information of one granule and channel.
struct MpaGranule {
  uint32_t part23Length = 0;
  uint32_t bigValues = 0;
  int globalGain = 0;
  uint32_t scalefacCompress = 0;
  bool windowSwitching = false;
  int blockType = 0;
  bool mixed = false;
  int tableSelect[3] = {};
  int subblockGain[3] = {};
  int region0Count = 0;
  int region1Count = 0;
  int preflag = 0;
  int scalefacScale = 0;
  int count1Table = 0;
};

struct MpaState {
  static constexpr uint32_t kReservoirSize = 8192;
  static constexpr uint32_t kReservoirKeep = 6692;

  // Output configuration: always full rate, 16-bit, the stream's channels.
  int reduction = 0;
  int outputFlags = 0;
  uint32_t frequencyLimit = 24000;

  // Fixed by the first frame at reset.
  uint32_t sampleRate = 0;
  uint32_t bytesPerFrame = 0;
  MpaFrameHeader first;
  int channels = 0;

  MpaBits bits;
  MpaFrameHeader header;
  uint32_t frameSize = 0;
  MpaLayerRoutine layerRoutine = nullptr;
  int subbandLimit = 32;  // subbands decoded; the rest are silent

  // Layers I and II.
  float requant[17] = {};    // 2 / (2^n - 1), n = 2..16
  float requantL2[18] = {};  // 2 / steps of each Layer II quantisation class
  float scaleFactors[64] = {};

  // Layer III.
  uint8_t reservoir[kReservoirSize + 8] = {};
  uint32_t reservoirFill = 0;
  MpaGranule granules[2][2];
  int scfsi[2][4] = {};
  uint8_t scalefacLong[2][22] = {};
  uint8_t scalefacShort[2][13][3] = {};
  // MPEG-2 intensity stereo: the position that marks a band of the right channel as not intensity.
  uint8_t illegalLong[22] = {};
  uint8_t illegalShort[13][3] = {};
  float spectrum[2][576] = {};
  float overlap[2][32][18] = {};
  int bandSlot = 0;

  // Synthesis: per channel a ring of 16 slots written by the DCT, newest at ringPos. A slot keeps
  // the DCT's 32 values in the four orders the window sum reads (see MpaSynth.cpp).
  alignas(32) float ring[2][16][64] = {};
  int ringPos[2] = {};
};

void mpaInit(MpaState& state);
bool mpaParseHeader(const uint8_t* bytes, MpaFrameHeader& fields);
// Parses the first frame's header and a Xing or VBRI header after its side information. With store
// set, records the stream's sampling rate and PCM bytes per frame in the state.
bool mpaStreamInfo(MpaStreamInfo& fields, MpaState& state, const uint8_t* bytes, uint32_t length, bool store);
bool mpaReset(const uint8_t* bytes, MpaState& state, uint32_t length);
bool mpaDecodeFrame(MpaState& state, MpaRequest& request);
// Bytes of a frame with this header at the sampling rate recorded at reset (or given).
uint32_t mpaFrameSize(const MpaFrameHeader& header, uint32_t sampleRate);

// Per-layer pieces (MpaLayer12.cpp, MpaLayer3.cpp, MpaSynth.cpp).
void mpaDecodeLayer1(MpaState& state, const uint8_t* frame, uint32_t frameSize, int16_t* output);
void mpaDecodeLayer2(MpaState& state, const uint8_t* frame, uint32_t frameSize, int16_t* output);
void mpaDecodeLayer3(MpaState& state, const uint8_t* frame, uint32_t frameSize, int16_t* output);
void mpaResetLayer3(MpaState& state);
// Bit k set where x[k] != 0, for the 18 lines of one subband: SSE2 where there is SSE2, else the
// scalar form (both always give the same mask).
uint32_t mpaNonZeroLines(const float* x);
uint32_t mpaNonZeroLinesScalar(const float* x);
// Runs the polyphase synthesis of `count` consecutive time slots of each of `channels` (1 or 2)
// channels (subbands[ch]: 32 subband samples per slot, slot after slot) into 32 PCM samples per
// slot and channel, interleaved by channel from `output`, slot after slot.
void mpaSynthesize(MpaState& state, const float* const* subbands, int channels, int count, int16_t* output);
// Interleaves `count` samples of two channels into pairs: SSE2 where there is SSE2, else the scalar
// form (both give the same pairs).
void mpaInterleave(const int16_t* left, const int16_t* right, int count, int16_t* output);
void mpaInterleaveScalar(const int16_t* left, const int16_t* right, int count, int16_t* output);
// Huffman decoding of Layer III (MpaHuffman.cpp): table 0..31 gives a pair (x, y) before linbits and
// signs, table 32 or 33 a count1 quadruple; returns the value packed as x << 4 | y.
uint32_t mpaHuffDecode(MpaBits& bits, int table);
// One table's lookup (an entry: value | code length << 8, or kMpaHuffPointer | width << 16 | start of
// the next level), fetched once per run of values and decoded inline.
constexpr uint32_t kMpaHuffPointer = 0x80000000u;
struct MpaHuffTable {
  const uint32_t* entries;
  uint32_t rootBits;  // 0: the table of zeros
};
MpaHuffTable mpaHuffTable(int table);
inline uint32_t mpaHuffDecode(MpaBits& bits, const MpaHuffTable& table) {
  if (table.rootBits == 0) return 0;
  uint32_t width = table.rootBits;
  uint32_t e = table.entries[bits.Peek(width)];
  while (e & kMpaHuffPointer) {
    bits.Skip(width);
    width = (e >> 16) & 0xFF;
    e = table.entries[(e & 0xFFFF) + bits.Peek(width)];
  }
  bits.Skip((e >> 8) & 0xFF);
  return e & 0xFF;
}
void mpaHuffPrepare();  // builds the lookup tables (once per process)

}  // namespace kosm
