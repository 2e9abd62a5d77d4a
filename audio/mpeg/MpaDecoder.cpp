// Header parsing, stream information, reset and the frame loop of the MPEG audio decoder.
#include "audio/mpeg/MpaDecoder.h"

#include <cmath>
#include <cstring>

#include "audio/mpeg/MpaTables.h"

namespace kosm {
namespace {

uint32_t readBig32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t bitRateKbps(const MpaFrameHeader& h, int index) {
  return kMpaBitRates[h.version == kMpaMpeg1 ? 0 : 1][h.layer - 1][index];
}

// Bytes of a frame of this header at bit rate index `index`, with or without padding.
uint32_t frameBytes(const MpaFrameHeader& h, int index, uint32_t rate, int padding) {
  const uint32_t kbps = bitRateKbps(h, index);
  if (rate == 0) return 0;
  if (h.layer == 1) return (12000 * kbps / rate + uint32_t(padding)) * 4;
  if (h.layer == 3 && h.version != kMpaMpeg1) return 72000 * kbps / rate + uint32_t(padding);
  return 144000 * kbps / rate + uint32_t(padding);
}

uint32_t sideInfoBytes(const MpaFrameHeader& h) {
  if (h.layer != 3) return 0;
  if (h.version == kMpaMpeg1) return h.mode == 3 ? 17 : 32;
  return h.mode == 3 ? 9 : 17;
}

}  // namespace

void mpaInit(MpaState& state) {
  mpaHuffPrepare();
  state.reduction = 0;
  state.outputFlags = 0;
  state.frequencyLimit = 24000;
  for (int n = 2; n <= 16; ++n) state.requant[n] = float(2.0 / double((1 << n) - 1));
  for (int c = 1; c < 18; ++c) state.requantL2[c] = float(2.0 / double(kMpaL2Classes[c].steps));
  // Layer I and II scale factors: 2^(1 - i/3), in 16-bit units (full scale 32768 is applied in the
  // synthesis window).
  for (int i = 0; i < 63; ++i) state.scaleFactors[i] = float(std::pow(2.0, 1.0 - double(i) / 3.0));
  state.scaleFactors[63] = 0.0f;
}

bool mpaParseHeader(const uint8_t* b, MpaFrameHeader& f) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  if ((b[1] & 0xF0) == 0xE0)
    f.version = kMpaMpeg25;  // also the reserved version code
  else
    f.version = (b[1] & 0x08) ? kMpaMpeg1 : kMpaMpeg2;
  const int layerCode = (b[1] >> 1) & 3;
  if (layerCode == 0) return false;
  f.layer = 4 - layerCode;
  f.crc = (b[1] & 1) == 0;
  f.bitRateIndex = b[2] >> 4;
  f.sampleIndex = (b[2] >> 2) & 3;
  if (f.bitRateIndex == 0 || f.bitRateIndex == 15 || f.sampleIndex == 3) return false;
  f.padding = (b[2] >> 1) & 1;
  f.privateBit = b[2] & 1;
  f.mode = b[3] >> 6;
  f.modeExtension = (b[3] >> 4) & 3;
  f.copyright = (b[3] >> 3) & 1;
  f.original = (b[3] >> 2) & 1;
  f.emphasis = b[3] & 3;
  return true;
}

uint32_t mpaFrameSize(const MpaFrameHeader& header, uint32_t sampleRate) {
  return frameBytes(header, header.bitRateIndex, sampleRate, header.padding);
}

bool mpaStreamInfo(MpaStreamInfo& info, MpaState& state, const uint8_t* bytes, uint32_t length, bool store) {
  info = MpaStreamInfo{};
  if (length < 4 || !mpaParseHeader(bytes, info.header)) return false;
  const MpaFrameHeader& h = info.header;
  const uint32_t at = 4 + (h.crc ? 2 : 0) + sideInfoBytes(h);
  info.sampleRate = kMpaSampleRates[h.version][h.sampleIndex];
  info.bitRate = bitRateKbps(h, h.bitRateIndex) * 1000;
  info.frameSize = mpaFrameSize(h, info.sampleRate);
  if (at + 18 <= length && std::memcmp(bytes + at, "Xing", 4) == 0) {
    if ((readBig32(bytes + at + 4) & 3) == 0) return false;
    info.vbrHeader = 1;
    info.frameCount = readBig32(bytes + at + 8);
    info.byteCount = readBig32(bytes + at + 12);
  } else if (at + 18 <= length && std::memcmp(bytes + at, "VBRI", 4) == 0) {
    info.vbrHeader = 2;
    info.byteCount = readBig32(bytes + at + 10);
    info.frameCount = readBig32(bytes + at + 14);
  }
  if (info.vbrHeader != 0) {
    int low = 1, high = 1;
    for (int i = 1; i <= 14; ++i) {
      if (bitRateKbps(h, i) < bitRateKbps(h, low)) low = i;
      if (bitRateKbps(h, i) > bitRateKbps(h, high)) high = i;
    }
    info.smallestFrame = frameBytes(h, low, info.sampleRate, 0);
    info.largestFrame = frameBytes(h, high, info.sampleRate, 1);
    info.bitRate = 0;
  } else {
    info.smallestFrame = frameBytes(h, h.bitRateIndex, info.sampleRate, 0);
    info.largestFrame = info.smallestFrame + (h.layer == 1 ? 4 : 1);
  }
  info.samplesPerFrame = h.layer == 1 ? 384 : (h.layer == 2 || h.version == kMpaMpeg1) ? 1152 : 576;
  info.samplesPerFrame >>= state.reduction;
  info.channels = uint32_t(h.Channels());
  info.bytesPerFrame = info.samplesPerFrame * info.channels * 2;
  if (store) {
    state.sampleRate = info.sampleRate;
    state.bytesPerFrame = info.bytesPerFrame;
  }
  return true;
}

bool mpaReset(const uint8_t* bytes, MpaState& state, uint32_t length) {
  if (length < 156) return false;
  MpaStreamInfo info;
  if (!mpaStreamInfo(info, state, bytes, length, true)) return false;
  state.first = info.header;
  state.channels = int(info.channels);
  std::memset(state.ring, 0, sizeof state.ring);
  state.ringPos[0] = state.ringPos[1] = 0;
  uint32_t limit = (state.frequencyLimit * 64 + state.sampleRate / 2) / state.sampleRate;
  const uint32_t cap = state.reduction == 0 ? 31 : state.reduction == 1 ? 15 : 8;
  if (limit > cap) limit = cap;
  state.subbandLimit = int(limit);
  switch (info.header.layer) {
    case 1:
      state.layerRoutine = mpaDecodeLayer1;
      break;
    case 2:
      state.layerRoutine = mpaDecodeLayer2;
      break;
    default:
      state.layerRoutine = mpaDecodeLayer3;
      mpaResetLayer3(state);
      break;
  }
  return true;
}

bool mpaDecodeFrame(MpaState& state, MpaRequest& request) {
  const uint32_t available = request.sourceLength;
  request.sourceLength = 0;
  request.outputBytes = 0;
  if (state.layerRoutine == nullptr || available < 5) return false;
  MpaFrameHeader h;
  if (!mpaParseHeader(request.source, h)) return false;
  // Output buffers are sized by the first frame: a frame of another shape is a bad header.
  if (h.version != state.first.version || h.layer != state.first.layer ||
      h.sampleIndex != state.first.sampleIndex || h.Channels() != state.channels)
    return false;
  const uint32_t size = mpaFrameSize(h, state.sampleRate);
  if (size == 0 || available < size) return false;
  state.header = h;
  state.frameSize = size;
  state.layerRoutine(state, request.source, size, request.output);
  request.sourceLength = size;
  request.outputBytes = state.bytesPerFrame;
  return true;
}

}  // namespace kosm
