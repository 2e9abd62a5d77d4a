/*
 * Decodes compressed WAVE sample formats into 16-bit little-endian PCM behind ACM-style calls.
 * describe reads the stored format record into an AcmStream: it asks the tag registry for a codec
 * factory first, and otherwise checks the fields of a built-in format and works out its samples
 * per block. acmStreamOpen allocates that stream, and acmStreamPrepareHeader sets the 0x20000
 * status bit that acmStreamConvert requires. acmStreamConvert then hands the call to a registered
 * codec, or decodes whole blocks into a scratch sample vector and writes them out as bytes.
 * acmStreamClose deletes the stream.
 */
#include "platform/Acm.h"

#include "platform/DBytes.h"

#include <gsm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// A factory registered for any of these tags takes precedence over the built-in decoder, because
// describe asks the registry first.
constexpr uint16_t kTagMsAdpcm = 0x02;
constexpr uint16_t kTagALaw = 0x06;
constexpr uint16_t kTagMuLaw = 0x07;
constexpr uint16_t kTagImaAdpcm = 0x11;
constexpr uint16_t kTagGsm610 = 0x31;
constexpr uint16_t kTagExtensible = 0xFFFE;

// GSM 6.10 as WAVE stores it: two frames (33 and 32 bytes) of 160 samples in a 65-byte block.
constexpr uint32_t kGsmBlockBytes = 65;
// Two frames of 160 samples each.
constexpr uint32_t kGsmBlockSamples = 320;

// The sub-format GUID of WAVE_FORMAT_EXTENSIBLE after its first two bytes (the plain format tag).
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct CodecRegistry {
  std::mutex lock;
  std::map<uint16_t, AcmCodecFactory> factories;
};

// A function-local static, so the registry is built on first use from whichever thread gets there
// first.
CodecRegistry& registry() {
  static CodecRegistry r;
  return r;
}

// Returns a copy of the function pointer taken under the lock, so a later registration does not
// affect the caller; null when no factory is registered for the tag.
AcmCodecFactory registeredCodec(uint16_t tag) {
  CodecRegistry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  const auto it = r.factories.find(tag);
  return it == r.factories.end() ? nullptr : it->second;
}

using kosm::DLoadU16LE;
using kosm::DLoadU32LE;

// Reached only through an index clamped to 0..88 in decodeIma.
const int16_t kImaStep[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Bit 3 of a nibble is the sign, so the upper half of this table repeats the lower half.
const int8_t kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
// Step multipliers in 1/256 units (decodeMs shifts by 8): nibble 0 scales delta by 230/256, and
// nibble 7 by 614/256.
const int16_t kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

int16_t clamp16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

// Example: 0xD5 xor 0x55 is 0x80, so segment 0 gives t = 8, and the set top bit keeps it positive,
// giving +8.
int16_t alaw(uint8_t a) {
  a ^= 0x55;
  int32_t t = (a & 0x0F) << 4;
  const int32_t segment = (a & 0x70) >> 4;
  if (segment == 0)
    t += 8;
  else if (segment == 1)
    t += 0x108;
  else
    t = (t + 0x108) << (segment - 1);
  return int16_t((a & 0x80) ? t : -t);
}

// Example: 0xFF inverts to 0x00, t = 0x84 shifted by 0, and the clear top bit gives 0x84 - 0x84 =
// 0.
int16_t mulaw(uint8_t u) {
  u = uint8_t(~u);
  int32_t t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return int16_t((u & 0x80) ? 0x84 - t : t - 0x84);
}

}  // namespace

// One per open stream; the handle is a pointer to it. It uses either a registered codec or the
// built-in fields below. It cannot be copied because its destructor frees the GSM state.
struct AcmStream {
  WAVEFORMATEX source;
  uint32_t samplesPerBlock = 0;       // ADPCM, GSM; 1 for A-law, mu-law and extensible
  std::vector<int16_t> coefficients;  // MS ADPCM pairs
  uint16_t subFormat = 0;             // extensible: 1 integer PCM, 3 float
  std::unique_ptr<AcmCodec> codec;    // a registered codec
  WAVEFORMATEX pcm;                   // what a registered codec delivers
  gsm gsmState = nullptr;
  bool prepared = false;

  AcmStream() = default;
  AcmStream(const AcmStream&) = delete;
  AcmStream& operator=(const AcmStream&) = delete;
  ~AcmStream() {
    if (gsmState) gsm_destroy(gsmState);
  }

  // A-law and mu-law take one byte per channel per block, so a stereo mu-law block is 2 bytes.
  uint32_t blockBytes() const {
    return source.wFormatTag == kTagALaw || source.wFormatTag == kTagMuLaw ? source.nChannels
                                                                           : source.nBlockAlign;
  }
  // Example: mono IMA with nBlockAlign 256 has 505 samples per block, giving 1010 output bytes.
  uint32_t blockOutput() const { return samplesPerBlock * source.nChannels * 2; }

  // A fresh GSM decoder (its filters carry over from block to block).
  bool resetGsm() {
    if (gsmState) gsm_destroy(gsmState);
    gsmState = gsm_create();
    // WAV49 selects the 65-byte packing of two frames; a failed create or option makes the open or
    // START conversion fail.
    int wav49 = 1;
    return gsmState != nullptr && gsm_option(gsmState, GSM_OPT_WAV49, &wav49) != -1;
  }

  // The second frame starts 33 bytes in; out needs room for 320 samples.
  void decodeGsm(const uint8_t* in, int16_t* out) {
    // libgsm reads the frames through non-const pointers; it does not write them.
    uint8_t block[kGsmBlockBytes];
    std::memcpy(block, in, sizeof block);
    gsm_decode(gsmState, block, out);
    gsm_decode(gsmState, block + 33, out + 160);
  }

  // One frame: a single sample per channel, interleaved. Wider integer samples keep their last two
  // bytes, the top ones in little endian. Floats are scaled by 32768 and clamped, so 1.0 becomes
  // 32767 and -1.0 becomes -32768; NaN becomes 0.
  void decodeExtensible(const uint8_t* in, int16_t* out) const {
    const uint32_t bytes = source.wBitsPerSample / 8u;
    for (uint32_t c = 0; c < source.nChannels; ++c, in += bytes) {
      if (subFormat == 1) {
        // Integer samples keep their top 16 bits; 8-bit samples are unsigned.
        out[c] = bytes == 1 ? int16_t((int32_t(in[0]) - 128) * 256) : int16_t(DLoadU16LE(in + bytes - 2));
        continue;
      }
      double v;
      if (bytes == 4) {
        float f;
        std::memcpy(&f, in, 4);
        v = f;
      } else {
        std::memcpy(&v, in, 8);
      }
      v *= 32768.0;
      out[c] = std::isnan(v) ? 0 : int16_t(std::lrint(std::clamp(v, -32768.0, 32767.0)));
    }
  }

  // Each channel header is 4 bytes: an int16 predictor, then the step index at byte 2; byte 3 is
  // not read. The header predictor is output sample 0. The two-entry arrays rely on describe
  // allowing at most two channels.
  void decodeIma(const uint8_t* in, int16_t* out) const {
    const uint32_t ch = source.nChannels;
    int32_t predictor[2];
    int32_t index[2];
    for (uint32_t c = 0; c < ch; ++c) {
      predictor[c] = int16_t(DLoadU16LE(in + 4 * c));
      index[c] = std::min<int32_t>(in[4 * c + 2], 88);
      out[c] = int16_t(predictor[c]);
    }
    const uint8_t* data = in + 4 * ch;
    // Per channel, groups of 4 bytes (8 samples), channels interleaved group by group.
    for (uint32_t s = 1; s < samplesPerBlock; ++s) {
      const uint32_t n = s - 1;
      for (uint32_t c = 0; c < ch; ++c) {
        const uint32_t group = n / 8;
        const uint32_t within = n % 8;
        // Example: n = 9 gives group 1, within 1, so byte (ch + c) * 4; odd positions take the
        // high nibble.
        const uint8_t byte = data[(group * ch + c) * 4 + within / 2];
        const uint8_t nibble = within & 1 ? byte >> 4 : byte & 0x0F;
        const int32_t step = kImaStep[index[c]];
        // diff is step/8 plus step/4, step/2 and step for nibble bits 0, 1 and 2.
        int32_t diff = step >> 3;
        if (nibble & 1) diff += step >> 2;
        if (nibble & 2) diff += step >> 1;
        if (nibble & 4) diff += step;
        if (nibble & 8) diff = -diff;
        predictor[c] = std::clamp(predictor[c] + diff, -32768, 32767);
        index[c] = std::clamp(index[c] + kImaIndex[nibble], 0, 88);
        out[s * ch + c] = int16_t(predictor[c]);
      }
    }
  }

  // The header holds ch predictor bytes, then ch int16 deltas, ch sample1 values and ch sample2
  // values. The older sample2 is output first, then sample1.
  void decodeMs(const uint8_t* in, int16_t* out) const {
    const uint32_t ch = source.nChannels;
    int32_t coef1[2], coef2[2], delta[2], s1[2], s2[2];
    for (uint32_t c = 0; c < ch; ++c) {
      // Clamping to the last coefficient pair keeps an out-of-range predictor byte inside the
      // table.
      const uint32_t predictor = std::min<uint32_t>(in[c], uint32_t(coefficients.size() / 2 - 1));
      coef1[c] = coefficients[predictor * 2];
      coef2[c] = coefficients[predictor * 2 + 1];
      delta[c] = std::max<int32_t>(int16_t(DLoadU16LE(in + ch + 2 * c)), -0x00FFFFFF);
      s1[c] = int16_t(DLoadU16LE(in + 3 * ch + 2 * c));
      s2[c] = int16_t(DLoadU16LE(in + 5 * ch + 2 * c));
      out[c] = int16_t(s2[c]);
      out[ch + c] = int16_t(s1[c]);
    }
    const uint8_t* data = in + 7 * ch;
    uint32_t nibbleIndex = 0;
    for (uint32_t s = 2; s < samplesPerBlock; ++s) {
      for (uint32_t c = 0; c < ch; ++c, ++nibbleIndex) {
        const uint8_t byte = data[nibbleIndex / 2];
        // Nibbles run high first and carry on across channels and samples with no per-channel
        // grouping.
        const uint8_t nibble = nibbleIndex & 1 ? byte & 0x0F : byte >> 4;
        const int32_t signedNibble = nibble & 8 ? int32_t(nibble) - 16 : nibble;
        // Coefficients are in 1/256 units, hence the shift.
        const int32_t predicted = (s1[c] * coef1[c] + s2[c] * coef2[c]) >> 8;
        const int16_t sample = clamp16(predicted + signedNibble * delta[c]);
        s2[c] = s1[c];
        s1[c] = sample;
        // Damaged blocks can grow the step without end; no encoder's stream comes near the cap.
        delta[c] = int32_t(std::clamp<int64_t>((int64_t(kMsAdapt[nibble]) * delta[c]) >> 8, 16, 0x00FFFFFF));
        out[s * ch + c] = sample;
      }
    }
  }
};

// A null or short record returns f without reading anything; cbSize is read only when 18 bytes are
// there.
WAVEFORMATEX waveFormatFromBytes(const uint8_t* b, uint32_t size) {
  WAVEFORMATEX f;
  if (b == nullptr || size < 16) return f;
  f.wFormatTag = DLoadU16LE(b);
  f.nChannels = DLoadU16LE(b + 2);
  f.nSamplesPerSec = DLoadU32LE(b + 4);
  f.nAvgBytesPerSec = DLoadU32LE(b + 8);
  f.nBlockAlign = DLoadU16LE(b + 12);
  f.wBitsPerSample = DLoadU16LE(b + 14);
  f.cbSize = size >= 18 ? DLoadU16LE(b + 16) : 0;
  return f;
}

namespace {

// Checks the source against its codec; fills the stream's parameters.
bool describe(const uint8_t* bytes, uint32_t size, AcmStream& s) {
  s.source = waveFormatFromBytes(bytes, size);
  const WAVEFORMATEX& f = s.source;
  // Checked again here because waveFormatFromBytes tolerates short input.
  if (size < 16) return false;
  // A registered codec skips the channel and rate limits below; a null codec from its factory
  // refuses the format.
  if (const AcmCodecFactory factory = registeredCodec(f.wFormatTag)) {
    s.codec = factory(bytes, size, &s.pcm);
    return s.codec != nullptr;
  }
  if (f.nChannels != 1 && f.nChannels != 2) return false;
  if (f.nSamplesPerSec < 100 || f.nSamplesPerSec > 200000) return false;
  switch (f.wFormatTag) {
    case kTagALaw:
    case kTagMuLaw:
      s.samplesPerBlock = 1;
      return f.wBitsPerSample == 8 && f.nBlockAlign == f.nChannels;
    case kTagGsm610:
      // Mono 65-byte blocks of 320 samples; the extra field, when there, must say so.
      if (f.nChannels != 1 || f.nBlockAlign != kGsmBlockBytes) return false;
      // The word at offset 18 is the samples per block, checked only when the extra bytes contain
      // it.
      if (f.cbSize >= 2 && size >= 20 && DLoadU16LE(bytes + 18) != kGsmBlockSamples) return false;
      s.samplesPerBlock = kGsmBlockSamples;
      return true;
    case kTagExtensible: {
      // The sub-format tag sits at offset 24 and the rest of its GUID at 26, so 40 bytes are
      // needed.
      if (f.cbSize < 22 || size < 40) return false;
      if (std::memcmp(bytes + 26, kSubFormatTail, sizeof kSubFormatTail) != 0) return false;
      s.subFormat = DLoadU16LE(bytes + 24);
      const bool integer = s.subFormat == 1 && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16 ||
                                                f.wBitsPerSample == 24 || f.wBitsPerSample == 32);
      const bool real = s.subFormat == 3 && (f.wBitsPerSample == 32 || f.wBitsPerSample == 64);
      if (!integer && !real) return false;
      s.samplesPerBlock = 1;
      return f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8u;
    }
    case kTagImaAdpcm: {
      // A block needs the 4-byte header per channel plus a whole number of 4-byte groups per
      // channel. Example: mono nBlockAlign 256 gives (256 - 4) * 8 / 4 + 1 = 505 samples.
      if (f.wBitsPerSample != 4 || f.nBlockAlign < 4u * f.nChannels + 4u * f.nChannels) return false;
      if ((f.nBlockAlign - 4u * f.nChannels) % (4u * f.nChannels) != 0) return false;
      s.samplesPerBlock = (f.nBlockAlign - 4u * f.nChannels) * 8 / (4u * f.nChannels) + 1;
      return true;
    }
    case kTagMsAdpcm: {
      // Extra bytes: samples per block at 18, the coefficient pair count at 20, and the pairs from
      // 22. cbSize must cover them and must lie within size.
      if (f.wBitsPerSample != 4 || size < 22 || f.cbSize < 4 || 18u + f.cbSize > size) return false;
      const uint32_t samplesPerBlock = DLoadU16LE(bytes + 18);
      const uint32_t count = DLoadU16LE(bytes + 20);
      if (count == 0 || 4u + 4u * count > f.cbSize) return false;
      const uint32_t header = 7u * f.nChannels;
      if (f.nBlockAlign < header || samplesPerBlock < 2) return false;
      // The block must hold exactly the nibbles its samples need.
      if ((uint64_t(samplesPerBlock - 2) * f.nChannels + 1) / 2 > f.nBlockAlign - header) return false;
      s.samplesPerBlock = samplesPerBlock;
      for (uint32_t i = 0; i < count * 2; ++i)
        s.coefficients.push_back(int16_t(DLoadU16LE(bytes + 22 + 2 * i)));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// The flags are ignored. A registered codec reports its own PCM format; otherwise the result is
// 16-bit PCM at the source rate and channel count, so 22050 Hz stereo gives 88200 bytes per second
// and a block of 4.
int32_t acmFormatSuggest(const uint8_t* source, uint32_t sourceSize, WAVEFORMATEX* destination, uint32_t) {
  AcmStream s;
  if (destination == nullptr || !describe(source, sourceSize, s)) return ACMERR_NOTPOSSIBLE;
  if (s.codec) {
    *destination = s.pcm;
    return 0;
  }
  *destination = {WAVE_FORMAT_PCM,
                  s.source.nChannels,
                  s.source.nSamplesPerSec,
                  s.source.nSamplesPerSec * s.source.nChannels * 2u,
                  uint16_t(s.source.nChannels * 2),
                  16,
                  0};
  return 0;
}

int32_t acmStreamOpen(HACMSTREAM* stream, const uint8_t* source, uint32_t sourceSize,
                      const WAVEFORMATEX* destination) {
  if (stream == nullptr || destination == nullptr) return MMSYSERR_INVALPARAM;
  *stream = nullptr;
  auto s = new AcmStream;
  WAVEFORMATEX suggested;
  // The destination must match the suggested format in tag, channels, rate and bit depth; its
  // byte-rate and block fields are not compared. Only a built-in GSM stream creates its decoder
  // here.
  if (!describe(source, sourceSize, *s) || acmFormatSuggest(source, sourceSize, &suggested, 0) != 0 ||
      destination->wFormatTag != WAVE_FORMAT_PCM || destination->nChannels != suggested.nChannels ||
      destination->nSamplesPerSec != suggested.nSamplesPerSec || destination->wBitsPerSample != 16 ||
      (s->source.wFormatTag == kTagGsm610 && !s->codec && !s->resetGsm())) {
    // On every refusal *stream stays null.
    delete s;
    return ACMERR_NOTPOSSIBLE;
  }
  *stream = s;
  return 0;
}

// Built-in formats count whole blocks only. Example: 1000 bytes of mono IMA in 256-byte blocks is
// 3 blocks, giving 3030 bytes. A result above 32 bits is refused.
int32_t acmStreamSize(HACMSTREAM stream, uint32_t bytes, uint32_t* outputBytes, uint32_t) {
  if (stream == nullptr || outputBytes == nullptr) return MMSYSERR_INVALPARAM;
  const uint64_t out = stream->codec ? stream->codec->OutputSize(bytes)
                                     : uint64_t(bytes / stream->blockBytes()) * stream->blockOutput();
  if (out > 0xFFFFFFFFu) return ACMERR_NOTPOSSIBLE;
  *outputBytes = uint32_t(out);
  return 0;
}

int32_t acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t) {
  // 84 matches the default cbStruct of ACMSTREAMHEADER.
  if (stream == nullptr || header == nullptr || header->cbStruct != 84) return MMSYSERR_INVALPARAM;
  header->fdwStatus |= 0x20000;  // prepared
  stream->prepared = true;
  return 0;
}

// Needs the prepared bit from acmStreamPrepareHeader. Built-in decoders keep no state between
// blocks except GSM, which START resets. END has no effect on them.
int32_t acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags) {
  if (stream == nullptr || header == nullptr || !(header->fdwStatus & 0x20000)) return MMSYSERR_INVALPARAM;
  if (stream->codec) {
    uint32_t used = 0, written = 0;
    stream->codec->Convert(header->pbSrc, header->cbSrcLength, header->pbDst, header->cbDstLength, flags,
                           &used, &written);
    header->cbSrcLengthUsed = used;
    header->cbDstLengthUsed = written;
    return 0;
  }
  if (stream->source.wFormatTag == kTagGsm610 && (flags & ACM_STREAMCONVERTF_START) && !stream->resetGsm())
    return ACMERR_NOTPOSSIBLE;
  const uint32_t inBlock = stream->blockBytes();
  const uint32_t outBlock = stream->blockOutput();
  uint32_t blocks = header->cbSrcLength / inBlock;
  // Conversion is limited by whichever buffer runs out first. Trailing partial blocks are left
  // unconverted and show up as the shortfall in the used counts.
  blocks = std::min(blocks, header->cbDstLength / outBlock);
  std::vector<int16_t> samples(outBlock / 2);
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint8_t* in = header->pbSrc + size_t(b) * inBlock;
    switch (stream->source.wFormatTag) {
      case kTagALaw:
        for (uint32_t c = 0; c < stream->source.nChannels; ++c) samples[c] = alaw(in[c]);
        break;
      case kTagMuLaw:
        for (uint32_t c = 0; c < stream->source.nChannels; ++c) samples[c] = mulaw(in[c]);
        break;
      case kTagImaAdpcm:
        stream->decodeIma(in, samples.data());
        break;
      case kTagGsm610:
        stream->decodeGsm(in, samples.data());
        break;
      case kTagExtensible:
        stream->decodeExtensible(in, samples.data());
        break;
      // Only MS ADPCM reaches here, as describe admits no other built-in tag.
      default:
        stream->decodeMs(in, samples.data());
        break;
    }
    uint8_t* out = header->pbDst + size_t(b) * outBlock;
    // Written byte by byte, low byte first, so the output is little endian on any host.
    for (size_t i = 0; i < samples.size(); ++i) {
      out[2 * i] = uint8_t(samples[i]);
      out[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
    }
  }
  header->cbSrcLengthUsed = blocks * inBlock;
  header->cbDstLengthUsed = blocks * outBlock;
  return 0;
}

int32_t acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t) {
  if (stream == nullptr || header == nullptr) return MMSYSERR_INVALPARAM;
  header->fdwStatus &= ~0x20000u;
  stream->prepared = false;
  return 0;
}

// Affects formats described afterwards; streams already open keep the codec they were given.
void acmRegisterCodec(uint16_t tag, AcmCodecFactory factory) {
  CodecRegistry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  r.factories[tag] = factory;
}

int32_t acmStreamClose(HACMSTREAM stream, uint32_t) {
  // Frees any registered codec and GSM state; a null handle is accepted, since deleting null does
  // nothing.
  delete stream;
  return 0;
}

}  // namespace platform
