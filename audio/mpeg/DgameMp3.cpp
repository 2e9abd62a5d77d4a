#include "audio/mpeg/DgameMp3.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/mpeg/MpaTables.h"

namespace kosm {

DgameMp3::~DgameMp3() { Close(); }

namespace {

constexpr int kChainFrames = 4;  // a sync is taken when this many frames follow one another

// Bytes of a leading ID3v2 tag (header, body and footer), or 0 when the data does not start with one.
uint32_t id3v2Size(const uint8_t* b, uint32_t n) {
  if (n < 10 || std::memcmp(b, "ID3", 3) != 0 || b[3] == 0xFF || b[4] == 0xFF) return 0;
  if ((b[6] | b[7] | b[8] | b[9]) & 0x80) return 0;  // the size is four 7-bit groups
  const uint32_t body = uint32_t(b[6]) << 21 | uint32_t(b[7]) << 14 | uint32_t(b[8]) << 7 | b[9];
  return 10 + body + ((b[5] & 0x10) ? 10 : 0);
}

}  // namespace

bool mpaFramesFollow(const uint8_t* data, uint32_t length, uint32_t at) {
  MpaFrameHeader first;
  if (uint64_t(at) + 4 > length || !mpaParseHeader(data + at, first)) return false;
  const uint32_t rate = kMpaSampleRates[first.version][first.sampleIndex];
  uint32_t position = at;
  for (int frame = 0; frame < kChainFrames; ++frame) {
    MpaFrameHeader h;
    if (!mpaParseHeader(data + position, h) || h.version != first.version || h.layer != first.layer ||
        h.sampleIndex != first.sampleIndex || h.Channels() != first.Channels())
      return false;
    const uint32_t size = mpaFrameSize(h, rate);
    if (size < 4) return false;
    // The first frame must be whole; a later one may be cut by the end of the data.
    if (uint64_t(position) + size > length) return frame > 0;
    position += size;
    if (uint64_t(position) + 4 > length) return true;  // the data ends after whole frames
  }
  return true;
}

bool DgameMp3::Locate(DData& file, DData& view) {
  const int32_t size = file.GetSize();
  if (size < 0) return false;
  uint32_t end = uint32_t(size);
  if (size >= 128) {
    char t[3] = {};
    if (file.Seek(size - 128, DData::kSeekBegin) && file.Read(t, 3) == 3 && std::memcmp(t, "TAG", 3) == 0)
      end -= 128;
  }
  // A leading ID3v2 tag is skipped by the size its header gives.
  uint8_t head[10];
  uint32_t begin = 0;
  if (file.Seek(0, DData::kSeekBegin) && file.Read(head, 10) == 10) begin = id3v2Size(head, 10);
  if (begin >= end) return false;
  // The first sync whose frames follow one another consistently starts the audio. The search reads
  // windows that hold a sync and the frames after it (no frame reaches 3 KB).
  constexpr uint32_t kWindow = 65536, kLookAhead = kChainFrames * 8192;
  std::vector<uint8_t> window;
  for (uint32_t from = begin; from < end;) {
    const uint32_t n = uint32_t(std::min<uint64_t>(uint64_t(kWindow) + kLookAhead, end - from));
    window.resize(n);
    if (!file.Seek(int32_t(from), DData::kSeekBegin) || file.Read(window.data(), n) != int32_t(n))
      return false;
    const bool last = from + n == end;
    const uint32_t scan = last ? n : kWindow;
    // Every offset of the window is a candidate: the look-ahead holds the byte after its last one.
    for (uint32_t i = 0; i < scan && i + 1 < n; ++i) {
      if (window[i] != 0xFF || (window[i + 1] & 0xE0) != 0xE0) continue;
      if (!mpaFramesFollow(window.data(), n, i)) continue;
      view.Close();
      return view.OpenSub(file, int32_t(from + i), end - (from + i));
    }
    if (last) break;
    from += kWindow;
  }
  return false;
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
