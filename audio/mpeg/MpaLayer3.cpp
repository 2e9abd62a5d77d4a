// Layer III: side information, the main-data reservoir, scale factors, Huffman decoding,
// requantisation, joint stereo, reordering, alias reduction and the hybrid filter bank, then the
// synthesis. Every count read from a frame is clamped to the table or spectrum it selects, and the
// bit reader stops at the reservoir's fill: a granule whose Huffman data runs past its part of the
// main data is silent.
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/mpeg/MpaDecoder.h"
#include "audio/mpeg/MpaTables.h"

namespace kosm {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kGainLowest = -512, kGainCount = 640;

struct Layer3Tables {
  float pow43[2 * 8207 - 1];  // sign(x) |x|^(4/3) at x + 8206 for every value 15 + 13 linbits give
  float gain[kGainCount];     // 2^(q/4) for quarters q from kGainLowest
  float imdctLong[18][18];    // [input k][computed output]; outputs 0..8 and 18..26
  float imdctShort[6][12];    // [input k][output i]
  float window[4][36];        // long-block windows by block type (2 unused)
  float windowShort[12];
  float cs[8], ca[8];           // alias reduction butterflies
  float isLeft[7], isRight[7];  // MPEG-1 intensity positions 0..6
  float lsfIs[2][32];           // MPEG-2 intensity: i0^k for intensity scale 0 and 1

  Layer3Tables() {
    for (int i = 0; i < 8207; ++i) {
      const float m =
          i < 32 ? float(std::pow(double(i), 4.0 / 3.0)) : float(double(i) * std::cbrt(double(i)));
      pow43[8206 - i] = -m;
      pow43[8206 + i] = m;  // +0 at zero
    }
    for (int i = 0; i < kGainCount; ++i) gain[i] = float(std::exp2(double(kGainLowest + i) * 0.25));
    for (int k = 0; k < 18; ++k)
      for (int n = 0; n < 18; ++n) {
        const int i = n < 9 ? n : n + 9;
        imdctLong[k][n] = float(std::cos(kPi / 72.0 * double(2 * i + 19) * double(2 * k + 1)));
      }
    for (int k = 0; k < 6; ++k)
      for (int i = 0; i < 12; ++i)
        imdctShort[k][i] = float(std::cos(kPi / 24.0 * double(2 * i + 7) * double(2 * k + 1)));
    for (int i = 0; i < 36; ++i) {
      const double longSin = std::sin(kPi / 36.0 * (i + 0.5));
      window[0][i] = float(longSin);
      window[1][i] = float(i < 18   ? longSin
                           : i < 24 ? 1.0
                           : i < 30 ? std::sin(kPi / 12.0 * (i - 18 + 0.5))
                                    : 0.0);
      window[3][i] = float(i < 6    ? 0.0
                           : i < 12 ? std::sin(kPi / 12.0 * (i - 6 + 0.5))
                           : i < 18 ? 1.0
                                    : longSin);
      window[2][i] = 0.0f;
    }
    for (int i = 0; i < 12; ++i) windowShort[i] = float(std::sin(kPi / 12.0 * (i + 0.5)));
    const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int i = 0; i < 8; ++i) {
      const double root = std::sqrt(1.0 + c[i] * c[i]);
      cs[i] = float(1.0 / root);
      ca[i] = float(c[i] / root);
    }
    for (int p = 0; p < 7; ++p) {
      if (p == 6) {
        isLeft[p] = 1.0f;
        isRight[p] = 0.0f;
        continue;
      }
      const double ratio = std::tan(double(p) * kPi / 12.0);
      isLeft[p] = float(ratio / (1.0 + ratio));
      isRight[p] = float(1.0 / (1.0 + ratio));
    }
    for (int k = 0; k < 32; ++k) {
      lsfIs[0][k] = float(std::pow(2.0, -0.25 * k));
      lsfIs[1][k] = float(std::pow(2.0, -0.5 * k));
    }
  }
};

const Layer3Tables& tables() {
  static const Layer3Tables built;
  return built;
}

uint32_t sideInfoBytes(const MpaFrameHeader& h) {
  if (h.version == kMpaMpeg1) return h.mode == 3 ? 17 : 32;
  return h.mode == 3 ? 9 : 17;
}

// Reads the side information; returns main_data_begin.
uint32_t readSideInfo(MpaState& st, MpaBits& bits) {
  const MpaFrameHeader& h = st.header;
  const int channels = h.Channels();
  const bool mpeg1 = h.version == kMpaMpeg1;
  const uint32_t mainDataBegin = bits.Get(mpeg1 ? 9 : 8);
  bits.Skip(mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
  if (mpeg1)
    for (int ch = 0; ch < channels; ++ch)
      for (int i = 0; i < 4; ++i) st.scfsi[ch][i] = int(bits.Get(1));
  const int granules = mpeg1 ? 2 : 1;
  for (int gr = 0; gr < granules; ++gr)
    for (int ch = 0; ch < channels; ++ch) {
      MpaGranule& g = st.granules[gr][ch];
      g.part23Length = bits.Get(12);
      g.bigValues = bits.Get(9);
      if (g.bigValues > 288) g.bigValues = 288;
      g.globalGain = int(bits.Get(8));
      g.scalefacCompress = bits.Get(mpeg1 ? 4 : 9);
      g.windowSwitching = bits.Get(1) != 0;
      if (g.windowSwitching) {
        g.blockType = int(bits.Get(2));
        g.mixed = bits.Get(1) != 0;
        g.tableSelect[0] = int(bits.Get(5));
        g.tableSelect[1] = int(bits.Get(5));
        g.tableSelect[2] = 0;
        for (int w = 0; w < 3; ++w) g.subblockGain[w] = int(bits.Get(3));
        g.region0Count = g.blockType == 2 && !g.mixed ? 8 : 7;
        g.region1Count = 20 - g.region0Count;
      } else {
        g.blockType = 0;
        g.mixed = false;
        for (int r = 0; r < 3; ++r) g.tableSelect[r] = int(bits.Get(5));
        for (int w = 0; w < 3; ++w) g.subblockGain[w] = 0;
        g.region0Count = int(bits.Get(4));
        g.region1Count = int(bits.Get(3));
      }
      g.preflag = mpeg1 ? int(bits.Get(1)) : 0;
      g.scalefacScale = int(bits.Get(1));
      g.count1Table = int(bits.Get(1));
    }
  return mainDataBegin;
}

bool isShort(const MpaGranule& g) { return g.windowSwitching && g.blockType == 2; }

void readScalefactorsMpeg1(MpaState& st, MpaBits& bits, int gr, int ch, const MpaGranule& g) {
  const uint32_t slen1 = kMpaSlen[0][g.scalefacCompress & 15];
  const uint32_t slen2 = kMpaSlen[1][g.scalefacCompress & 15];
  uint8_t* l = st.scalefacLong[ch];
  uint8_t(*s)[3] = st.scalefacShort[ch];
  if (isShort(g)) {
    int first = 0;
    if (g.mixed) {
      for (int sfb = 0; sfb < 8; ++sfb) l[sfb] = uint8_t(bits.Get(slen1));
      first = 3;
    }
    for (int sfb = first; sfb < 12; ++sfb)
      for (int w = 0; w < 3; ++w) s[sfb][w] = uint8_t(bits.Get(sfb < 6 ? slen1 : slen2));
    s[12][0] = s[12][1] = s[12][2] = 0;
    return;
  }
  static const int groups[5] = {0, 6, 11, 16, 21};
  for (int i = 0; i < 4; ++i) {
    if (gr == 1 && st.scfsi[ch][i]) continue;  // shared with the first granule
    for (int sfb = groups[i]; sfb < groups[i + 1]; ++sfb) l[sfb] = uint8_t(bits.Get(i < 2 ? slen1 : slen2));
  }
  l[21] = 0;
}

void readScalefactorsLsf(MpaState& st, MpaBits& bits, int ch, MpaGranule& g) {
  const MpaFrameHeader& h = st.header;
  const bool rightIntensity = h.mode == 1 && (h.modeExtension & 1) && ch == 1;
  uint32_t slen[4] = {};
  int table = 0;
  uint32_t sfc = g.scalefacCompress;
  g.preflag = 0;
  if (!rightIntensity) {
    if (sfc < 400) {
      slen[0] = (sfc >> 4) / 5, slen[1] = (sfc >> 4) % 5, slen[2] = (sfc & 15) >> 2, slen[3] = sfc & 3;
      table = 0;
    } else if (sfc < 500) {
      sfc -= 400;
      slen[0] = (sfc >> 2) / 5, slen[1] = (sfc >> 2) % 5, slen[2] = sfc & 3;
      table = 1;
    } else {
      sfc -= 500;
      slen[0] = sfc / 3, slen[1] = sfc % 3;
      g.preflag = 1;
      table = 2;
    }
  } else {
    sfc >>= 1;
    if (sfc < 180) {
      slen[0] = sfc / 36, slen[1] = (sfc % 36) / 6, slen[2] = (sfc % 36) % 6;
      table = 3;
    } else if (sfc < 244) {
      sfc -= 180;
      slen[0] = (sfc & 63) >> 4, slen[1] = (sfc & 15) >> 2, slen[2] = sfc & 3;
      table = 4;
    } else {
      sfc -= 244;
      slen[0] = sfc / 3, slen[1] = sfc % 3;
      table = 5;
    }
  }
  const int kind = isShort(g) ? (g.mixed ? 2 : 1) : 0;
  uint8_t values[40] = {}, illegal[40] = {};
  int n = 0;
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < kMpaLsfBands[table][kind][p] && n < 39; ++i, ++n) {
      values[n] = uint8_t(bits.Get(slen[p]));
      illegal[n] = uint8_t((1u << slen[p]) - 1);
    }
  uint8_t* l = st.scalefacLong[ch];
  uint8_t(*s)[3] = st.scalefacShort[ch];
  if (kind == 0) {
    for (int sfb = 0; sfb < 21; ++sfb) {
      l[sfb] = values[sfb];
      st.illegalLong[sfb] = illegal[sfb];
    }
    l[21] = 0;
    st.illegalLong[21] = st.illegalLong[20];
    return;
  }
  int next = 0;
  int first = 0;
  if (kind == 2) {
    for (int sfb = 0; sfb < 6; ++sfb, ++next) {
      l[sfb] = values[next];
      st.illegalLong[sfb] = illegal[next];
    }
    first = 3;
  }
  for (int sfb = first; sfb < 12; ++sfb)
    for (int w = 0; w < 3; ++w, ++next) {
      s[sfb][w] = values[next];
      st.illegalShort[sfb][w] = illegal[next];
    }
  for (int w = 0; w < 3; ++w) {
    s[12][w] = 0;
    st.illegalShort[12][w] = st.illegalShort[11][w];
  }
}

// Huffman values are at most 15 + 2^13 - 1 = 8206 in size. Zero gives +0 times the gain, a negative
// value the negated product, as the unsigned power times the gain would.
inline float pow43(const Layer3Tables& t, int v) { return t.pow43[8206 + v]; }

// A non-zero value takes its sign, the window's first bit; zero takes none. Without a branch: the
// signs are as good as random.
inline int withSign(uint64_t& w, uint32_t& position, int value) {
  const int has = value != 0;
  const int negative = int(w >> 63) & has;
  w <<= has;
  position += uint32_t(has);
  return (value ^ -negative) + negative;
}
// Takes the window's first n bits, added to `value`, advancing `position`.
inline void take(uint64_t& w, uint32_t& position, uint32_t n, int& value) {
  value += int(w >> (64 - n));
  w <<= n;
  position += n;
}

// Decodes one code of a table with at least one value from the window, consuming it.
inline uint32_t huffmanPair(const MpaHuffTable& table, uint64_t& w, uint32_t& position) {
  uint32_t width = table.rootBits;
  uint32_t e = table.entries[w >> (64 - width)];
  while (e & kMpaHuffPointer) {
    w <<= width;
    position += width;
    width = (e >> 16) & 0xFF;
    e = table.entries[(e & 0xFFFF) + (w >> (64 - width))];
  }
  const uint32_t length = (e >> 8) & 0xFF;
  w <<= length;
  position += length;
  return e & 0xFF;
}

// Huffman-decodes one granule and channel into `values`; false when the data run past `end`.
bool decodeHuffman(MpaState& st, MpaBits& stream, const MpaGranule& g, uint32_t end, int* values,
                   int& count) {
  MpaBits bits = stream;  // a copy the stores into `values` cannot touch, kept in registers
  const uint16_t* bandLong = kMpaBandLong[st.bandSlot];
  const uint16_t* bandShort = kMpaBandShort[st.bandSlot];
  const int bigEnd = int(g.bigValues) * 2;
  int region1, region2;
  if (g.windowSwitching) {
    region1 = isShort(g) && !g.mixed ? bandShort[3] * 3 : bandLong[8];
    region2 = 576;
  } else {
    const int r1 = g.region0Count + 1;
    const int r2 = g.region0Count + g.region1Count + 2;
    region1 = bandLong[r1 < 22 ? r1 : 22];
    region2 = bandLong[r2 < 22 ? r2 : 22];
  }
  if (region1 > bigEnd) region1 = bigEnd;
  if (region2 > bigEnd) region2 = bigEnd;
  const int ends[3] = {region1, region2, bigEnd};
  int i = 0;
  // The 64-bit window holds the stream's bits from `bits.position` up to `windowEnd`; it is
  // reloaded only when a value may need more than that.
  uint64_t w = 0;
  uint32_t windowEnd = 0;
  auto reload = [&](uint32_t need) {
    if (bits.position + need > windowEnd) {
      w = bits.Window();
      windowEnd = (bits.position & ~7u) + 64;
    }
  };
  for (int r = 0; r < 3; ++r) {
    const int table = g.tableSelect[r];
    const MpaHuffCodes& codes = kMpaHuffCodes[table];
    const uint32_t linbits = codes.linbits;
    if (codes.size == 0) {
      for (; i < ends[r]; ++i) values[i] = 0;
      continue;
    }
    const MpaHuffTable lookup = mpaHuffTable(table);
    for (; i < ends[r]; i += 2) {
      // One pair: a code of at most 19 bits and two signs, or (with linbits) the code, then the
      // linbits and signs (at most 28 bits).
      reload(21);
      const uint32_t pair = huffmanPair(lookup, w, bits.position);
      int x = int(pair >> 4), y = int(pair & 15);
      if (linbits != 0 && (x == 15 || y == 15)) {
        reload(28);
        if (x == 15) take(w, bits.position, linbits, x);
      }
      x = withSign(w, bits.position, x);
      if (linbits != 0 && y == 15) take(w, bits.position, linbits, y);
      y = withSign(w, bits.position, y);
      values[i] = x;
      values[i + 1] = y;
    }
  }
  const MpaHuffTable quadTable = mpaHuffTable(32 + g.count1Table);
  while (i < 576 && bits.position < end) {
    reload(10);  // a code of at most 6 bits and four signs
    const uint32_t q = huffmanPair(quadTable, w, bits.position);
    for (int k = 3; k >= 0; --k) {
      const int v = withSign(w, bits.position, int((q >> k) & 1));
      if (i < 576) values[i++] = v;
    }
  }
  count = i;
  stream = bits;
  return bits.position <= end && !bits.Overrun();
}

// Requantises the decoded values of one granule and channel into the spectrum.
void requantise(const MpaState& st, int ch, const MpaGranule& g, const int* values, int count, float* xr) {
  const Layer3Tables& t = tables();
  const uint16_t* bandLong = kMpaBandLong[st.bandSlot];
  const uint16_t* bandShort = kMpaBandShort[st.bandSlot];
  const int shift = g.scalefacScale ? 4 : 2;  // in quarter powers of two
  const int base = g.globalGain - 210;
  auto gain = [&t](int quarters) {
    const int i = quarters - kGainLowest;
    return i >= 0 && i < kGainCount ? t.gain[i] : float(std::exp2(double(quarters) * 0.25));
  };
  int line = 0;
  int longBands = 22;
  int firstShort = 13;
  if (isShort(g)) {
    longBands = g.mixed ? (st.header.version == kMpaMpeg1 ? 8 : 6) : 0;
    firstShort = g.mixed ? 3 : 0;
  }
  for (int sfb = 0; sfb < longBands && line < count; ++sfb) {
    const int sf = st.scalefacLong[ch][sfb] + (g.preflag ? kMpaPretab[sfb] : 0);
    const float f = gain(base - shift * sf);
    const int end = bandLong[sfb + 1] < count ? bandLong[sfb + 1] : count;
    for (; line < end; ++line) xr[line] = pow43(t, values[line]) * f;
  }
  for (int sfb = firstShort; sfb < 13 && line < count; ++sfb) {
    const int width = bandShort[sfb + 1] - bandShort[sfb];
    for (int w = 0; w < 3 && line < count; ++w) {
      const float f = gain(base - 8 * g.subblockGain[w] - shift * st.scalefacShort[ch][sfb][w]);
      const int end = line + width < count ? line + width : count;
      for (; line < end; ++line) xr[line] = pow43(t, values[line]) * f;
    }
  }
  for (; line < 576; ++line) xr[line] = 0.0f;
}

void midSide(float* l, float* r, int from, int to) {
  const float s = float(1.0 / std::sqrt(2.0));
  for (int i = from; i < to; ++i) {
    const float m = l[i], d = r[i];
    l[i] = (m + d) * s;
    r[i] = (m - d) * s;
  }
}

// Intensity stereo over [from, to) at position `pos` of the right channel.
void intensity(const MpaState& st, float* l, float* r, int from, int to, int pos) {
  const Layer3Tables& t = tables();
  float kl, kr;
  if (st.header.version == kMpaMpeg1) {
    kl = t.isLeft[pos];
    kr = t.isRight[pos];
  } else {
    const int scale = int(st.granules[0][1].scalefacCompress & 1);
    kl = kr = 1.0f;
    if (pos & 1)
      kl = t.lsfIs[scale][(pos + 1) >> 1];
    else
      kr = t.lsfIs[scale][pos >> 1];
  }
  for (int i = from; i < to; ++i) {
    const float v = l[i];
    l[i] = v * kl;
    r[i] = v * kr;
  }
}

void jointStereo(MpaState& st, const MpaGranule& g, float* l, float* r) {
  const bool ms = (st.header.modeExtension & 2) != 0;
  const bool is = (st.header.modeExtension & 1) != 0;
  if (!is) {
    if (ms) midSide(l, r, 0, 576);
    return;
  }
  const bool mpeg1 = st.header.version == kMpaMpeg1;
  const uint16_t* bandLong = kMpaBandLong[st.bandSlot];
  const uint16_t* bandShort = kMpaBandShort[st.bandSlot];
  auto stereoBand = [&](int from, int to, int pos, int illegal) {
    if (pos == illegal || (mpeg1 && pos > 6)) {
      if (ms) midSide(l, r, from, to);
    } else {
      intensity(st, l, r, from, to, pos);
    }
  };
  if (!isShort(g)) {
    int last = 575;
    while (last >= 0 && r[last] == 0.0f) --last;
    int start = 0;  // first band wholly above the right channel's last non-zero line
    while (start < 22 && bandLong[start] <= last) ++start;
    if (ms) midSide(l, r, 0, bandLong[start]);
    for (int sfb = start; sfb < 22; ++sfb) {
      const int src = sfb < 21 ? sfb : 20;  // the top band uses the position of the one below
      stereoBand(bandLong[sfb], bandLong[sfb + 1], st.scalefacLong[1][src], mpeg1 ? 7 : st.illegalLong[src]);
    }
    return;
  }
  const int first = g.mixed ? 3 : 0;
  if (g.mixed && ms) midSide(l, r, 0, bandShort[3] * 3);
  for (int w = 0; w < 3; ++w) {
    int start = first;  // first band of this window above its last non-zero line
    for (int sfb = 12; sfb >= first; --sfb) {
      const int width = bandShort[sfb + 1] - bandShort[sfb];
      const int from = bandShort[sfb] * 3 + w * width;
      bool zero = true;
      for (int i = from; i < from + width; ++i) zero = zero && r[i] == 0.0f;
      if (!zero) {
        start = sfb + 1;
        break;
      }
    }
    for (int sfb = first; sfb < 13; ++sfb) {
      const int width = bandShort[sfb + 1] - bandShort[sfb];
      const int from = bandShort[sfb] * 3 + w * width;
      if (sfb < start) {
        if (ms) midSide(l, r, from, from + width);
        continue;
      }
      const int src = sfb < 12 ? sfb : 11;
      stereoBand(from, from + width, st.scalefacShort[1][src][w], mpeg1 ? 7 : st.illegalShort[src][w]);
    }
  }
}

// Short bands come window by window; the filter bank wants them interleaved by frequency.
void reorder(const MpaState& st, const MpaGranule& g, float* xr) {
  const uint16_t* bandShort = kMpaBandShort[st.bandSlot];
  float tmp[576];
  for (int sfb = g.mixed ? 3 : 0; sfb < 13; ++sfb) {
    const int width = bandShort[sfb + 1] - bandShort[sfb];
    const int start = bandShort[sfb] * 3;
    std::memcpy(tmp, xr + start, sizeof(float) * size_t(3 * width));
    for (int f = 0; f < width; ++f)
      for (int w = 0; w < 3; ++w) xr[start + 3 * f + w] = tmp[w * width + f];
  }
}

// Alias reduction, the hybrid filter bank and the frequency inversion of one granule and channel.
void hybrid(MpaState& st, int ch, const MpaGranule& g, float* xr, float (*out)[32]) {
  const Layer3Tables& t = tables();
  const int limit = st.subbandLimit;
  for (int i = 18 * limit; i < 576; ++i) xr[i] = 0.0f;
  auto usedBands = [&] {  // subbands holding non-zero values
    for (int sb = limit - 1; sb >= 0; --sb)
      if (mpaNonZeroLines(xr + 18 * sb) != 0) return sb + 1;
    return 0;
  };
  if (!isShort(g) || g.mixed) {
    int boundaries = isShort(g) ? 1 : usedBands();
    if (boundaries > limit - 1) boundaries = limit - 1;
    for (int sb = 1; sb <= boundaries; ++sb)
      for (int i = 0; i < 8; ++i) {
        const float a = xr[18 * sb - 1 - i], b = xr[18 * sb + i];
        xr[18 * sb - 1 - i] = a * t.cs[i] - b * t.ca[i];
        xr[18 * sb + i] = b * t.cs[i] + a * t.ca[i];
      }
  }
  const int used = usedBands();
  for (int sb = 0; sb < 32; ++sb) {
    float* prev = st.overlap[ch][sb];
    if (sb >= limit) {
      for (int i = 0; i < 18; ++i) out[i][sb] = 0.0f;
      continue;
    }
    if (sb >= used) {  // silent input: only the overlap of the granule before comes out
      for (int i = 0; i < 18; ++i) {
        float v = 0.0f + prev[i];
        prev[i] = 0.0f;
        if ((sb & 1) && (i & 1)) v = -v;
        out[i][sb] = v;
      }
      continue;
    }
    float z[36];
    const float* x = xr + 18 * sb;
    const int type = g.windowSwitching && !(g.mixed && sb < 2) ? g.blockType : 0;
    if (type != 2) {
      // Spectra are sparse at low rates: only the non-zero inputs are summed, found first without
      // a branch per input (a zero input would add nothing but the sign of a zero).
      float y[18] = {};
      for (uint32_t live = mpaNonZeroLines(x); live != 0; live &= live - 1) {
        const int k = __builtin_ctz(live);
        const float xk = x[k];
        const float* c = t.imdctLong[k];
        for (int n = 0; n < 18; ++n) y[n] += xk * c[n];
      }
      const float* w = t.window[type];
      for (int i = 0; i < 9; ++i) {
        z[i] = y[i] * w[i];
        z[17 - i] = -y[i] * w[17 - i];
        z[18 + i] = y[9 + i] * w[18 + i];
        z[35 - i] = y[9 + i] * w[35 - i];
      }
    } else {
      for (float& v : z) v = 0.0f;
      for (int win = 0; win < 3; ++win) {
        float y[12] = {};
        for (int k = 0; k < 6; ++k) {
          const float xk = x[3 * k + win];
          for (int i = 0; i < 12; ++i) y[i] += xk * t.imdctShort[k][i];
        }
        for (int i = 0; i < 12; ++i) z[6 + 6 * win + i] += y[i] * t.windowShort[i];
      }
    }
    for (int i = 0; i < 18; ++i) {
      float v = z[i] + prev[i];
      prev[i] = z[18 + i];
      if ((sb & 1) && (i & 1)) v = -v;
      out[i][sb] = v;
    }
  }
}

}  // namespace

uint32_t mpaNonZeroLinesScalar(const float* x) {
  uint32_t mask = 0;
  for (int k = 0; k < 18; ++k) mask |= uint32_t(x[k] != 0.0f) << k;
  return mask;
}

uint32_t mpaNonZeroLines(const float* x) {
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  uint32_t mask = 0;
  for (int k = 0; k < 16; k += 4)
    mask |= uint32_t(_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(x + k), zero))) << k;
  return mask | uint32_t(x[16] != 0.0f) << 16 | uint32_t(x[17] != 0.0f) << 17;
#else
  return mpaNonZeroLinesScalar(x);
#endif
}

void mpaResetLayer3(MpaState& state) {
  tables();
  state.reservoirFill = 0;
  std::memset(state.overlap, 0, sizeof state.overlap);
  state.bandSlot = state.first.version * 3 + state.first.sampleIndex;
}

void mpaDecodeLayer3(MpaState& st, const uint8_t* frame, uint32_t frameSize, int16_t* output) {
  const MpaFrameHeader& h = st.header;
  const int channels = h.Channels();
  const bool mpeg1 = h.version == kMpaMpeg1;
  const uint32_t sideStart = 4 + (h.crc ? 2u : 0u);
  const uint32_t sideLength = sideInfoBytes(h);
  MpaBits side;
  const uint32_t sideAvailable = frameSize > sideStart ? frameSize - sideStart : 0;
  side.Init(frame + sideStart, sideLength < sideAvailable ? sideLength : sideAvailable);
  const uint32_t mainDataBegin = readSideInfo(st, side);

  // Append this frame's main data to the reservoir, first compacting it when it is full enough.
  const uint32_t mainStart = sideStart + sideLength;
  uint32_t mainLength = frameSize > mainStart ? frameSize - mainStart : 0;
  if (st.reservoirFill > MpaState::kReservoirKeep ||
      st.reservoirFill + mainLength > MpaState::kReservoirSize) {
    const uint32_t keep = mainDataBegin < st.reservoirFill ? mainDataBegin : st.reservoirFill;
    std::memmove(st.reservoir, st.reservoir + st.reservoirFill - keep, keep);
    st.reservoirFill = keep;
  }
  if (st.reservoirFill + mainLength > MpaState::kReservoirSize)
    mainLength = MpaState::kReservoirSize - st.reservoirFill;
  const uint32_t fillBefore = st.reservoirFill;
  std::memcpy(st.reservoir + fillBefore, frame + mainStart, mainLength);
  st.reservoirFill += mainLength;
  // A frame reaching back further than the reservoir holds writes no samples.
  if (mainDataBegin > fillBefore) return;

  MpaBits& bits = st.bits;
  bits.Init(st.reservoir, st.reservoirFill, (fillBefore - mainDataBegin) * 8);
  const int granules = mpeg1 ? 2 : 1;
  int values[576];
  float out[2][18][32];
  for (int gr = 0; gr < granules; ++gr) {
    for (int ch = 0; ch < channels; ++ch) {
      MpaGranule& g = st.granules[gr][ch];
      const uint32_t partStart = bits.position;
      const uint32_t partEnd = partStart + g.part23Length;
      if (mpeg1)
        readScalefactorsMpeg1(st, bits, gr, ch, g);
      else
        readScalefactorsLsf(st, bits, ch, g);
      int count = 0;
      float* xr = st.spectrum[ch];
      if (bits.position <= partEnd && decodeHuffman(st, bits, g, partEnd, values, count))
        requantise(st, ch, g, values, count, xr);
      else
        std::memset(xr, 0, sizeof st.spectrum[ch]);
      bits.position = partEnd;
    }
    if (channels == 2 && h.mode == 1) jointStereo(st, st.granules[gr][1], st.spectrum[0], st.spectrum[1]);
    for (int ch = 0; ch < channels; ++ch) {
      const MpaGranule& g = st.granules[gr][ch];
      if (isShort(g)) reorder(st, g, st.spectrum[ch]);
      hybrid(st, ch, g, st.spectrum[ch], out[ch]);
    }
    const float* const slots[2] = {out[0][0], out[1][0]};
    mpaSynthesize(st, slots, channels, 18, output + gr * 18 * 32 * channels);
  }
}

}  // namespace kosm
