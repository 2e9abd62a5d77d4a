#include "audio/mpeg/MpaAcmCodec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/WaveFormat.h"
#include "audio/mpeg/MpaDecoder.h"
#include "audio/mpeg/MpaTables.h"
#include "platform/DBytes.h"
#include "platform/Acm.h"

namespace kosm {
namespace {

constexpr uint16_t kTagMpeg = 0x50;
constexpr uint16_t kTagMpegLayer3 = 0x55;
// Declared byte rates outside 8 to 448 kbit/s are no MPEG audio stream's.
constexpr uint32_t kLeastBytesPerSecond = 1000;
constexpr uint32_t kMostBytesPerSecond = 56000;

class MpaAcmCodec : public platform::AcmCodec {
 public:
  static std::unique_ptr<platform::AcmCodec> Make(const uint8_t* bytes, uint32_t size, WAVEFORMATEX* pcm) {
    const WAVEFORMATEX f = platform::waveFormatFromBytes(bytes, size);
    if (f.nChannels != 1 && f.nChannels != 2) return nullptr;
    if (f.nAvgBytesPerSec < kLeastBytesPerSecond || f.nAvgBytesPerSec > kMostBytesPerSecond) return nullptr;
    bool knownRate = false;
    for (const auto& rates : kMpaSampleRates)
      for (const uint32_t rate : rates) knownRate = knownRate || rate == f.nSamplesPerSec;
    if (!knownRate) return nullptr;
    auto codec = std::make_unique<MpaAcmCodec>();
    codec->format = f;
    if (f.wFormatTag == kTagMpegLayer3) {
      codec->layers = 1u << 3;
      codec->samplesPerFrame = f.nSamplesPerSec >= 32000 ? 1152 : 576;
    } else {
      // The MPEG-1 record's head-layer field (1 Layer I, 2 Layer II) narrows the layers when given.
      const uint32_t head = f.cbSize >= 22 && size >= 20 ? DLoadU16LE(bytes + 18) : 0;
      codec->layers = head == 1 ? 1u << 1 : head == 2 ? 1u << 2 : (1u << 1 | 1u << 2);
      codec->samplesPerFrame = head == 1 ? 384 : 1152;
    }
    codec->state = std::make_unique<MpaState>();
    mpaInit(*codec->state);
    codec->state->frequencyLimit = f.nSamplesPerSec;
    *pcm = waveFormatPcm16(f.nChannels, f.nSamplesPerSec);
    return codec;
  }

  // The declared byte rate's duration of `bytes`, in whole frames, and one frame more: a call's
  // output may complete a frame begun in the previous one.
  uint64_t OutputSize(uint32_t bytes) const override {
    const uint64_t samples =
        (uint64_t(bytes) * format.nSamplesPerSec + format.nAvgBytesPerSec - 1) / format.nAvgBytesPerSec;
    const uint64_t frames = (samples + samplesPerFrame - 1) / samplesPerFrame + 1;
    return frames * samplesPerFrame * format.nChannels * 2;
  }

  void Convert(const uint8_t* source, uint32_t sourceLength, uint8_t* output, uint32_t outputLength,
               uint32_t flags, uint32_t* sourceUsed, uint32_t* outputUsed) override {
    if (flags & platform::ACM_STREAMCONVERTF_START) {
      held.clear();
      started = false;
    }
    if (source != nullptr && sourceLength != 0) held.insert(held.end(), source, source + sourceLength);
    *sourceUsed = sourceLength;
    uint32_t written = 0;
    size_t at = 0;
    const bool end = (flags & platform::ACM_STREAMCONVERTF_END) != 0;
    while (held.size() - at >= 4) {
      MpaFrameHeader h;
      if (!mpaParseHeader(held.data() + at, h) || !Fits(h)) {
        ++at;  // not a frame of this stream: look for the next header
        continue;
      }
      if (!started) {
        // The decoder starts at this frame; its probe reads a fixed number of bytes.
        uint8_t probe[kProbeBytes] = {};
        std::memcpy(probe, held.data() + at, std::min<size_t>(sizeof probe, held.size() - at));
        if (!mpaReset(probe, *state, sizeof probe) || state->bytesPerFrame == 0) {
          ++at;
          continue;
        }
        started = true;
      } else if (h.version != state->first.version || h.sampleIndex != state->first.sampleIndex ||
                 h.layer != state->first.layer || h.Channels() != state->channels) {
        ++at;
        continue;
      }
      const uint32_t size = mpaFrameSize(h, state->sampleRate);
      if (size == 0 || held.size() - at < size) {
        if (end) at = held.size();  // a frame cut by the end of the data
        break;
      }
      if (outputLength - written < state->bytesPerFrame) break;
      // A Layer III frame whose reservoir is missing writes nothing: it is silence.
      std::memset(output + written, 0, state->bytesPerFrame);
      MpaRequest request;
      request.source = held.data() + at;
      request.sourceLength = uint32_t(held.size() - at);
      request.output = reinterpret_cast<int16_t*>(output + written);
      if (!mpaDecodeFrame(*state, request)) {
        ++at;
        continue;
      }
      at += size;
      written += state->bytesPerFrame;
    }
    held.erase(held.begin(), held.begin() + std::ptrdiff_t(at));
    *outputUsed = written;
  }

 private:
  static constexpr uint32_t kProbeBytes = 156;

  // A header of the stream this record describes: its layer, rate and channel count.
  bool Fits(const MpaFrameHeader& h) const {
    return (layers >> h.layer & 1) != 0 &&
           kMpaSampleRates[h.version][h.sampleIndex] == format.nSamplesPerSec &&
           uint32_t(h.Channels()) == format.nChannels;
  }

  WAVEFORMATEX format;
  uint32_t layers = 0;  // bit n: Layer n is taken
  uint32_t samplesPerFrame = 1152;
  std::unique_ptr<MpaState> state;
  std::vector<uint8_t> held;  // source bytes not yet decoded
  bool started = false;
};

}  // namespace

void mpaRegisterAcmCodecs() {
  static const bool registered = [] {
    platform::acmRegisterCodec(kTagMpeg, &MpaAcmCodec::Make);
    platform::acmRegisterCodec(kTagMpegLayer3, &MpaAcmCodec::Make);
    return true;
  }();
  (void)registered;
}

}  // namespace kosm
