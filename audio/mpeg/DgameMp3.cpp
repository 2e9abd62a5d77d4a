#include "audio/mpeg/DgameMp3.h"

#include <cstring>

namespace kosm {

DgameMp3::~DgameMp3() { Close(); }

bool DgameMp3::Locate(DData& file, DData& view) {
  const int32_t size = file.GetSize();
  if (size < 0) return false;
  int32_t tag = 0;
  if (size >= 128) {
    char t[3] = {};
    if (file.Seek(size - 128, DData::kSeekBegin) && file.Read(t, 3) == 3 && std::memcmp(t, "TAG", 3) == 0)
      tag = 128;
  }
  if (!file.Seek(0, DData::kSeekBegin)) return false;
  uint8_t block[1024];
  int32_t at = 0;
  for (;;) {
    const int32_t n = file.Read(block, sizeof block);
    if (n <= 0) return false;
    // A sync in the last three bytes of a block is not seen.
    for (int32_t i = 0; n >= 4 && i <= n - 4; ++i)
      if (block[i] == 0xFF && (block[i + 1] & 0xE0) == 0xE0) {
        const int32_t start = at + i;
        // A sync inside the tag leaves no audio.
        if (start >= size - tag) return false;
        view.Close();
        return view.OpenSub(file, start, uint32_t(size - tag - start));
      }
    at += n;
  }
}

bool DgameMp3::Create() {
  if (state) return false;
  state.New();
  mpaInit(*state);
  flags |= kFlagReset;
  return true;
}

bool DgameMp3::Open(const uint8_t* first, uint32_t length, DData* view) {
  if (!state) return false;
  MpaStreamInfo info;
  if (!mpaStreamInfo(info, *state, first, length, false)) return false;
  format = waveFormatPcm16(info.channels, info.sampleRate);
  frameOutput = info.bytesPerFrame;
  largestFrame = info.largestFrame;
  uint64_t estimate = 0;
  if (view != nullptr && info.smallestFrame != 0) {
    const int32_t viewSize = view->GetSize();
    // No stream holds more frames than its smallest frame fits into its bytes.
    const uint64_t most =
        viewSize > 0 ? uint64_t(frameOutput) * (uint64_t(viewSize) / info.smallestFrame) : 0;
    estimate = info.vbrHeader != 0 ? uint64_t(frameOutput) * info.frameCount : most;
    if (estimate > most) estimate = most;
  }
  outputLength = estimate > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(estimate);
  state->reduction = 0;
  state->outputFlags = 0;
  state->frequencyLimit = info.sampleRate;
  return true;
}

uint32_t DgameMp3::Decode(void* output, const uint8_t* source, uint32_t length) {
  if (!state) return 0;
  if (flags & kFlagReset) {
    if (!mpaReset(source, *state, length)) return 0;
    flags &= ~kFlagReset;
  }
  MpaRequest request;
  request.source = source;
  request.sourceLength = length;
  request.output = static_cast<int16_t*>(output);
  if (!mpaDecodeFrame(*state, request)) return 0;
  return request.sourceLength;
}

bool DgameMp3::Close() {
  format = WAVEFORMATEX{};
  outputLength = 0;
  largestFrame = 0;
  frameOutput = 0;
  if (!state) return false;
  state.Reset();
  return true;
}

}  // namespace kosm
