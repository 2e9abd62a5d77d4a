// Layers I and II: bit allocation, scale factors and sample requantisation, then the synthesis.
// Subbands at or above the decoded bandwidth are read (they take bits) but synthesised as silence.
#include <cstring>

#include "audio/mpeg/MpaDecoder.h"
#include "audio/mpeg/MpaTables.h"

namespace kosm {
namespace {

uint32_t frameStart(const MpaFrameHeader& h) { return 4 + (h.crc ? 2u : 0u); }

// The joint-stereo bound: subbands from it on share one allocation and one sample.
int jointBound(const MpaFrameHeader& h, int limit) {
  if (h.mode != 1) return limit;
  const int bound = (h.modeExtension + 1) * 4;
  return bound < limit ? bound : limit;
}

// A code of `steps` levels (2^n - 1, or 3, 5, 9 for grouped codes) as a fraction in (-1, 1):
// (code - (steps - 1) / 2) × 2 / steps, the factor taken from a table.
inline float requantise(uint32_t code, uint32_t steps, float factor) {
  return (float(code) - 0.5f * float(steps - 1)) * factor;
}

// The three codes packed in a grouped sample code (3, 5 or 9 steps; 5, 7 or 10 bits), lowest
// first: digits[g][code] for steps 3, 5, 9 by g. Codes the bits allow past steps^3 unpack by the
// same divisions (the last value then exceeds the step count, as the arithmetic gives it).
struct GroupedDigits {
  uint8_t digits[3][1024][3];
  GroupedDigits() {
    const uint32_t steps[3] = {3, 5, 9}, bits[3] = {5, 7, 10};
    for (int g = 0; g < 3; ++g)
      for (uint32_t code = 0; code < (1u << bits[g]); ++code) {
        uint32_t rest = code;
        for (int i = 0; i < 3; ++i) {
          digits[g][code][i] = uint8_t(rest % steps[g]);
          rest /= steps[g];
        }
      }
  }
};

const uint8_t (*groupedDigits(uint32_t steps))[3] {
  static const GroupedDigits built;
  return built.digits[steps == 3 ? 0 : steps == 5 ? 1 : 2];
}

}  // namespace

void mpaDecodeLayer1(MpaState& state, const uint8_t* frame, uint32_t frameSize, int16_t* output) {
  const MpaFrameHeader& h = state.header;
  const int channels = h.Channels();
  const int bound = jointBound(h, 32);
  MpaBits& bits = state.bits;
  const uint32_t start = frameStart(h);
  bits.Init(frame + start, frameSize > start ? frameSize - start : 0);

  uint8_t alloc[2][32] = {};
  uint8_t scale[2][32] = {};
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < channels; ++ch) {
      if (sb >= bound && ch == 1) {
        alloc[1][sb] = alloc[0][sb];
        continue;
      }
      alloc[ch][sb] = uint8_t(bits.Get(4));
    }
  for (int sb = 0; sb < 32; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (alloc[ch][sb] != 0) scale[ch][sb] = uint8_t(bits.Get(6));

  const int limit = state.subbandLimit;
  float samples[2][12][32];
  std::memset(samples, 0, sizeof samples);
  for (int s = 0; s < 12; ++s) {
    for (int sb = 0; sb < 32; ++sb) {
      const int decoded = sb < bound ? channels : 1;
      for (int ch = 0; ch < decoded; ++ch) {
        const int a = alloc[ch][sb];
        if (a == 0) continue;
        // Allocation 15 is forbidden; it is read as 16-bit samples, which the tables still cover.
        const int n = a + 1;
        const float v = requantise(bits.Get(uint32_t(n)), (1u << n) - 1, state.requant[n]);
        samples[ch][s][sb] = v * state.scaleFactors[scale[ch][sb]];
        // Above the bound one sample serves both channels, each with its own scale factor.
        if (decoded == 1 && channels == 2) samples[1][s][sb] = v * state.scaleFactors[scale[1][sb]];
      }
    }
    for (int ch = 0; ch < channels; ++ch)
      for (int sb = limit; sb < 32; ++sb) samples[ch][s][sb] = 0.0f;
  }
  const float* const slots[2] = {samples[0][0], samples[1][0]};
  mpaSynthesize(state, slots, channels, 12, output);
}

void mpaDecodeLayer2(MpaState& state, const uint8_t* frame, uint32_t frameSize, int16_t* output) {
  const MpaFrameHeader& h = state.header;
  const int channels = h.Channels();
  int which = 4;
  if (h.version == kMpaMpeg1) {
    const uint32_t perChannel = kMpaBitRates[0][1][h.bitRateIndex] / uint32_t(channels);
    const uint32_t rate = kMpaSampleRates[0][h.sampleIndex];
    if (perChannel <= 48)
      which = rate == 32000 ? 3 : 2;
    else if (rate == 48000 || perChannel <= 80)
      which = 0;
    else
      which = 1;
  }
  const MpaL2AllocTable& table = mpaL2Alloc(which);
  const int sblimit = table.sblimit;
  const int bound = jointBound(h, sblimit);
  MpaBits& bits = state.bits;
  const uint32_t start = frameStart(h);
  bits.Init(frame + start, frameSize > start ? frameSize - start : 0);

  uint8_t cls[2][32] = {};
  for (int sb = 0; sb < sblimit; ++sb) {
    const uint32_t n = table.bits[sb];
    if (sb < bound) {
      for (int ch = 0; ch < channels; ++ch) cls[ch][sb] = table.classes[sb][bits.Get(n)];
    } else {
      cls[0][sb] = table.classes[sb][bits.Get(n)];
      cls[1][sb] = cls[0][sb];
    }
  }
  uint8_t scfsi[2][32] = {};
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < channels; ++ch)
      if (cls[ch][sb] != 0) scfsi[ch][sb] = uint8_t(bits.Get(2));
  uint8_t scale[2][32][3] = {};
  for (int sb = 0; sb < sblimit; ++sb)
    for (int ch = 0; ch < channels; ++ch) {
      if (cls[ch][sb] == 0) continue;
      uint8_t* s = scale[ch][sb];
      switch (scfsi[ch][sb]) {
        case 0:
          s[0] = uint8_t(bits.Get(6));
          s[1] = uint8_t(bits.Get(6));
          s[2] = uint8_t(bits.Get(6));
          break;
        case 1:
          s[0] = s[1] = uint8_t(bits.Get(6));
          s[2] = uint8_t(bits.Get(6));
          break;
        case 2:
          s[0] = s[1] = s[2] = uint8_t(bits.Get(6));
          break;
        default:
          s[0] = uint8_t(bits.Get(6));
          s[1] = s[2] = uint8_t(bits.Get(6));
          break;
      }
    }

  const int limit = state.subbandLimit;
  float samples[2][36][32];  // [channel][slot][subband]
  std::memset(samples, 0, sizeof samples);
  for (int gr = 0; gr < 12; ++gr) {
    const int part = gr >> 2;
    for (int sb = 0; sb < sblimit; ++sb) {
      const int decoded = sb < bound ? channels : 1;
      for (int ch = 0; ch < decoded; ++ch) {
        const int c = cls[ch][sb];
        if (c == 0) continue;
        const MpaL2Class& q = kMpaL2Classes[c];
        const float factor = state.requantL2[c];
        float v[3];
        if (q.grouped) {
          const uint8_t* digits = groupedDigits(q.steps)[bits.Get(q.bits)];
          for (int i = 0; i < 3; ++i) v[i] = requantise(digits[i], q.steps, factor);
        } else {
          for (int i = 0; i < 3; ++i) v[i] = requantise(bits.Get(q.bits), q.steps, factor);
        }
        for (int i = 0; i < 3; ++i) {
          samples[ch][3 * gr + i][sb] = v[i] * state.scaleFactors[scale[ch][sb][part]];
          if (decoded == 1 && channels == 2)
            samples[1][3 * gr + i][sb] = v[i] * state.scaleFactors[scale[1][sb][part]];
        }
      }
    }
    for (int ch = 0; ch < channels; ++ch)
      for (int i = 0; i < 3; ++i)
        for (int sb = limit; sb < 32; ++sb) samples[ch][3 * gr + i][sb] = 0.0f;
  }
  const float* const slots[2] = {samples[0][0], samples[1][0]};
  mpaSynthesize(state, slots, channels, 36, output);
}

}  // namespace kosm
