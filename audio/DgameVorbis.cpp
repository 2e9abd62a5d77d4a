/*
 * Decodes Ogg Vorbis through libvorbisfile into 16-bit signed little-endian PCM, reading from a
 * sub-view of a DData stream. Open gives the library callbacks that read, seek and tell through
 * that view, then computes format and outputLength from the stream's info and total sample count.
 * Read copies decoded blocks out of buffer, refilling it from the library. Rewind and SeekTime
 * move by sample position. A non-null stream marks the reader as open.
 */
#include "audio/DgameVorbis.h"

#include <vorbis/vorbisfile.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace kosm {
namespace {

// libvorbisfile tells a read error from the end of the file by errno when a read gives 0 bytes, so
// errno is cleared first and set only when the stream fails.
size_t readCallback(void* destination, size_t size, size_t count, void* source) {
  errno = 0;
  if (size == 0 || count == 0) return 0;
  // Caps the request so its byte count fits in 32 bits while staying a multiple of size.
  const size_t wanted = count > 0xFFFFFFFFu / size ? 0xFFFFFFFFu / size * size : size * count;
  const int32_t got = static_cast<DgameVorbis*>(source)->view.Read(destination, uint32_t(wanted));
  if (got < 0) {
    errno = EIO;
    return 0;
  }
  // Partial items are dropped: 10 bytes read with a size of 4 report 2 items.
  return size_t(got) / size;
}

int seekCallback(void* source, ogg_int64_t offset, int whence) {
  // Any whence other than current or end is treated as from the beginning.
  const int32_t kind = whence == SEEK_CUR   ? DData::kSeekCurrent
                       : whence == SEEK_END ? DData::kSeekEnd
                                            : DData::kSeekBegin;
  // Streams are 32-bit; the library learns of a bad position from what it then reads.
  static_cast<DgameVorbis*>(source)->view.Seek(int32_t(uint32_t(uint64_t(offset))), kind);
  // Always reports success to the library.
  return 0;
}

long tellCallback(void* source) { return static_cast<DgameVorbis*>(source)->view.Tell(); }

// Clamps 64-bit byte counts to the 32-bit fields.
uint32_t saturate(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

}  // namespace

DgameVorbis::~DgameVorbis() { Close(); }

bool DgameVorbis::Open(DData& file) {
  // A second Open without Close is refused.
  if (stream) return false;
  view.Close();
  // The view covers the file from byte 0 with no upper bound.
  if (!view.OpenSub(file, 0, DData::kUnbounded) || !view.Seek(0, DData::kSeekBegin)) {
    view.Close();
    return false;
  }
  stream.New();
  std::memset(stream.Get(), 0, sizeof(OggVorbis_File));
  // No close callback is given, so the library never closes view; Close does that.
  const ov_callbacks callbacks = {readCallback, seekCallback, nullptr, tellCallback};
  bool ok = ov_open_callbacks(this, stream.Get(), nullptr, 0, callbacks) == 0;
  vorbis_info* info = ok ? ov_info(stream.Get(), -1) : nullptr;
  // Link -1 asks for the whole stream across all links.
  const ogg_int64_t total = ok ? ov_pcm_total(stream.Get(), -1) : OV_EINVAL;
  ok = ok && info != nullptr && total != OV_EINVAL && info->channels > 0 && info->rate > 0;
  if (!ok) {
    ov_clear(stream.Get());
    stream.Reset();
    view.Close();
    return false;
  }
  format = waveFormatPcm16(uint32_t(info->channels), uint32_t(info->rate));
  // The byte rate is recomputed in 64 bits as rate times block size, for example 48000 Hz with a
  // 4-byte block gives 192000.
  format.nAvgBytesPerSec = saturate(uint64_t(info->rate) * format.nBlockAlign);
  // A negative total counts as 0.
  outputLength = saturate(uint64_t(format.nBlockAlign) * uint64_t(total > 0 ? total : 0));
  Rewind();
  return true;
}

int32_t DgameVorbis::Read(void* destination, uint32_t bytes) {
  if (!stream) return -1;
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint32_t delivered = 0;
  int failures = 0;
  // Stays below 0x7FFFFFFF, so the count fits the int32_t result.
  while (delivered < bytes && delivered < 0x7FFFFFFFu) {
    if (buffered == 0) {
      if (ended) break;
      int link = 0;
      const long got =
          ov_read(stream.Get(), reinterpret_cast<char*>(buffer), int(kBufferSize), 0, 2, 1, &link);
      if (got < 0) {
        // A hole or a bad packet is skipped; a library that keeps failing ends the stream.
        if (++failures >= kReadFailures) ended = true;
        continue;
      }
      if (got == 0) {
        ended = true;
        break;
      }
      failures = 0;
      buffered = uint32_t(got);
      offset = 0;
    }
    uint32_t n = bytes - delivered;
    if (n > buffered) n = buffered;
    std::memcpy(out + delivered, buffer + offset, n);
    delivered += n;
    offset += n;
    buffered -= n;
  }
  return int32_t(delivered);
}

// Drops buffered samples and clears the end flag before seeking to sample 0.
void DgameVorbis::Rewind() {
  if (!stream) return;
  buffered = 0;
  offset = 0;
  ended = false;
  ov_pcm_seek(stream.Get(), 0);
}

void DgameVorbis::SeekTime(float seconds) {
  if (!stream) return;
  const double samples = double(seconds) * double(format.nSamplesPerSec);
  if (!std::isfinite(samples) || std::fabs(samples) > 9.0e15) return;
  // Seeks relative to the current sample. For example, 2 s at 44100 Hz moves forward 88200
  // samples.
  ov_pcm_seek(stream.Get(), ov_pcm_tell(stream.Get()) + std::llround(samples));
}

bool DgameVorbis::Close() {
  // The buffer state is cleared even when nothing was open.
  buffered = 0;
  offset = 0;
  ended = false;
  if (!stream) return false;
  ov_clear(stream.Get());
  stream.Reset();
  view.Close();
  format = WAVEFORMATEX{};
  outputLength = 0;
  return true;
}

}  // namespace kosm
