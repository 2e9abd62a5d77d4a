/*
 * Opens audio data of several container kinds and delivers it as PCM bytes in outputFormat. Open
 * tries RIFF WAVE first, then AVI, MPEG audio and Ogg Vorbis in turn. The kind bits it sets choose
 * the read path: raw bytes for PCM (walked chunk by chunk when kAvi is set), the codec stream for
 * kAcm, the MPEG decoder for kMpeg and the Vorbis reader for kVorbis. Callers open, call
 * BeginDecode, then Read or SeekTime, and finish with EndDecode. Rewind restarts from dataStart,
 * and outputLeft caps every non-Vorbis read at the output length.
 */
#include "audio/DWave.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/mpeg/MpaAcmCodec.h"
#include "platform/DBytes.h"

namespace kosm {

namespace {

// A null name is printed as empty text.
void debugPrint(const char* head, const char* name, const char* tail) {
  std::string text = head;
  text += name ? name : "";
  text += tail;
  gDebug.Print(text.c_str());
}

}  // namespace

// Bytes from position to the end of the file, or 0 when the size is unknown or position lies past
// the end. For example, a size of 100 and a position of 40 give 60.
uint64_t DWave::_BytesAfter(uint32_t position) {
  const int32_t size = file.GetSize();
  return size < 0 || uint32_t(size) < position ? 0 : uint64_t(uint32_t(size) - position);
}

// Reads 8-byte chunk headers from the current position and finds the n-th chunk (counting from 0)
// with this id. On success the file is left at the start of that chunk's body.
bool DWave::_FindChunk(const char* id, uint32_t n, uint32_t* size) {
  for (;;) {
    uint8_t head[8];
    if (file.Read(head, 8) != 8) return false;
    const uint32_t length = DLoadU32LE(head + 4);
    if (std::memcmp(head, id, 4) == 0) {
      if (n == 0) {
        *size = length;
        return true;
      }
      --n;
    }
    // Chunk bodies are padded to an even length, so a 7-byte body skips 8 bytes.
    const uint64_t skip = uint64_t(length) + (length & 1);
    // A skip beyond the int32 range, or a failed seek, ends the search with false.
    if (skip > 0x7FFFFFFF || !file.Seek(int32_t(skip), DData::kSeekCurrent)) return false;
  }
}

bool DWave::_ReadFormat(uint32_t size) {
  // Fewer than 16 bytes cannot hold the basic format fields.
  if (size < 16) return false;
  // The record is read whole: a format chunk cannot be larger than what the file still holds.
  const int32_t at = file.Tell();
  if (at < 0 || size > _BytesAfter(uint32_t(at))) return false;
  // The buffer takes at least 18 bytes and is zeroed, so a 16-byte record reads as if its
  // extra-size field were 0.
  formatSize = std::max<uint32_t>(size, 18);
  format.Alloc(formatSize);
  std::memset(format.Get(), 0, formatSize);
  return file.Read(format.Get(), size) == int32_t(size);
}

void DWave::_AcmFailure() { debugPrint("[DWave] Can't init ACM to '", file.GetName(), "'\r\n"); }

// Asks the codec registry for a PCM output format and opens a stream only to learn the output size
// of sourceLength bytes, then closes it. BeginDecode opens the stream used for decoding.
bool DWave::_InitAcm() {
  outputFormat = {};
  outputFormat.wFormatTag = platform::WAVE_FORMAT_PCM;
  outputLength = 0;
  platform::HACMSTREAM stream = nullptr;
  uint32_t length = 0;
  if (platform::acmFormatSuggest(format.Get(), formatSize, &outputFormat,
                                 platform::ACM_FORMATSUGGESTF_WFORMATTAG) != 0 ||
      platform::acmStreamOpen(&stream, format.Get(), formatSize, &outputFormat) != 0 ||
      platform::acmStreamSize(stream, sourceLength, &length, platform::ACM_STREAMSIZEF_SOURCE) != 0) {
    // The stream is closed only when acmStreamOpen got as far as creating it.
    if (stream) platform::acmStreamClose(stream, 0);
    _AcmFailure();
    return false;
  }
  platform::acmStreamClose(stream, 0);
  outputLength = length;
  // Resets every read position to dataStart now that the lengths are known.
  Rewind();
  return true;
}

bool DWave::Open(DData& source) {
  // A second Open without Close is refused.
  if (open) return false;
  // Registers the MPEG codecs before any format query, so that the WAVE path can convert
  // MPEG-coded data.
  mpaRegisterAcmCodecs();
  file.Close();
  const int32_t size = source.GetSize();
  // file becomes a sub-view over the whole source, so all positions below are relative to it.
  if (size < 0 || !file.OpenSub(source, 0, uint32_t(size))) return false;
  file.Seek(0, DData::kSeekBegin);
  decoding = false;
  uint8_t head[12];
  if (file.Read(head, 12) == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
      std::memcmp(head + 8, "WAVE", 4) == 0) {
    uint32_t chunk = 0;
    bool ok = _FindChunk("fmt ", 0, &chunk) && _ReadFormat(chunk);
    if (ok) {
      const platform::WAVEFORMATEX source = platform::waveFormatFromBytes(format.Get(), formatSize);
      // The data chunk is searched again from byte 12, since it may come before or after the
      // format chunk.
      file.Seek(12, DData::kSeekBegin);
      ok = _FindChunk("data", 0, &chunk);
      if (ok) {
        dataStart = uint32_t(file.Tell());
        // What the chunk says, but never more than the file holds.
        const uint32_t length = uint32_t(std::min<uint64_t>(chunk, _BytesAfter(dataStart)));
        if (source.wFormatTag == platform::WAVE_FORMAT_PCM) {
          kind = kPcm;
          outputFormat = source;
          outputFormat.cbSize = 0;
          // A PCM format with a zero block size or a zero byte rate is refused.
          ok = source.nBlockAlign != 0 && source.nAvgBytesPerSec != 0;
          outputLength = length;
          if (ok) Rewind();
        } else {
          kind = kAcm;
          sourceLength = length;
          ok = _InitAcm();
        }
      }
    }
    open = ok;
  } else {
    // The AVI test reads the RIFF header itself. The MPEG test gets the caller's source rather
    // than the sub-view. Vorbis is tried last.
    open = _OpenAvi() || _OpenMp3(source) || _OpenVorbis();
    if (!open) debugPrint("[DWave] No decoder takes '", file.GetName(), "'\r\n");
  }
  if (!open) {
    open = true;  // so that Close releases everything
    Close();
    return false;
  }
  return true;
}

bool DWave::_FindAviChunk() {
  // The next audio chunk from aviNext: bytes left = its size, aviNext past its body.
  if (!file.Seek(int32_t(aviNext), DData::kSeekBegin)) return false;
  uint32_t size = 0;
  if (!_FindChunk(aviChunk, 0, &size)) return false;
  const uint32_t at = uint32_t(file.Tell());
  // The chunk's byte count is clipped to what the file still holds.
  aviLeft = uint32_t(std::min<uint64_t>(size, _BytesAfter(at)));
  const uint64_t next = uint64_t(at) + size + (size & 1);
  // Kept within the int32 range, because Seek takes an int32_t.
  aviNext = uint32_t(std::min<uint64_t>(next, 0x7FFFFFFF));
  return true;
}

bool DWave::_NextChunk(uint32_t& at, uint32_t end, uint8_t head[12], uint32_t& size) {
  // The chunk at `at` (its id, size and, for lists, the list type); `at` moves past its body and pad.
  if (uint64_t(at) + 8 > end || !file.Seek(int32_t(at), DData::kSeekBegin) || file.Read(head, 8) != 8)
    return false;
  size = DLoadU32LE(head + 4);
  // The list-type bytes are zeroed, so a chunk that is not a list never matches a type left over
  // from an earlier header.
  std::memset(head + 8, 0, 4);
  // A LIST with a size below 4 keeps the zeroed type.
  if (std::memcmp(head, "LIST", 4) == 0 && size >= 4 && file.Read(head + 8, 4) != 4) return false;
  const uint64_t next = uint64_t(at) + 8 + size + (size & 1);
  // Clamping at end guarantees that the walk stops at the boundary.
  at = uint32_t(std::min<uint64_t>(next, end));
  return true;
}

bool DWave::_OpenAvi() {
  uint8_t head[12];
  file.Seek(0, DData::kSeekBegin);
  if (file.Read(head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "AVI ", 4) != 0)
    return false;
  const int32_t fileSize = file.GetSize();
  if (fileSize < 12) return false;
  const uint32_t fileEnd = uint32_t(fileSize);
  // One walk over the top-level chunks finds the first header list and the first movie list.
  uint32_t hdrl = 0, hdrlEnd = 0, movi = 0;
  uint32_t size = 0;
  // Walks until both lists are found or no further chunk fits.
  for (uint32_t at = 12; (hdrl == 0 || movi == 0);) {
    const uint32_t chunkAt = at;
    if (!_NextChunk(at, fileEnd, head, size)) break;
    if (hdrl == 0 && std::memcmp(head, "LIST", 4) == 0 && std::memcmp(head + 8, "hdrl", 4) == 0) {
      // The list body starts after its 12-byte header (id, size and list type). hdrlEnd is the
      // position just past the list.
      hdrl = chunkAt + 12;
      hdrlEnd = at;
    } else if (movi == 0 && std::memcmp(head, "LIST", 4) == 0 && std::memcmp(head + 8, "movi", 4) == 0) {
      movi = chunkAt + 12;
    }
  }
  if (hdrl == 0) return false;
  // The stream lists inside the header list, counted from 0 among its lists: the first audio
  // stream's count is its number (two digits at most in the chunk id).
  int32_t stream = -1;
  uint32_t n = 0;
  // n counts only lists. The 100 cap matches the two-digit stream number in the chunk id.
  for (uint32_t at = hdrl; n < 100 && stream < 0;) {
    const uint32_t listAt = at;
    if (!_NextChunk(at, hdrlEnd, head, size)) break;
    // Chunks that are not lists, such as the main header, are skipped without being counted.
    if (std::memcmp(head, "LIST", 4) != 0) continue;
    const uint32_t number = n++;
    if (std::memcmp(head + 8, "strl", 4) != 0) continue;
    uint32_t strh = 0, strf = 0, strfSize = 0, strhSize = 0;
    // The inner walk is bounded by at, which is now the end of this stream list.
    for (uint32_t in = listAt + 12; strh == 0 || strf == 0;) {
      const uint32_t chunkAt = in;
      uint32_t chunkSize = 0;
      if (!_NextChunk(in, at, head, chunkSize)) break;
      if (strh == 0 && std::memcmp(head, "strh", 4) == 0) {
        strh = chunkAt + 8;
        strhSize = chunkSize;
      } else if (strf == 0 && std::memcmp(head, "strf", 4) == 0) {
        strf = chunkAt + 8;
        strfSize = chunkSize;
      }
    }
    // An audio check needs the full 56-byte stream header.
    if (strh == 0 || strhSize < 56) continue;
    uint8_t header56[56];
    if (!file.Seek(int32_t(strh), DData::kSeekBegin) || file.Read(header56, 56) != 56) continue;
    // The stream type at the start of the header marks an audio stream.
    if (std::memcmp(header56, "auds", 4) != 0) continue;
    // If the first audio stream has no readable format, the whole open fails rather than trying a
    // later stream.
    if (strf == 0 || !file.Seek(int32_t(strf), DData::kSeekBegin) || !_ReadFormat(strfSize)) return false;
    stream = int32_t(number);
  }
  if (stream < 0 || movi == 0) return false;
  char id[16];
  // Stream 1 gives "01wb". Only its four characters are copied, without a terminator.
  std::snprintf(id, sizeof id, "%02dwb", stream);
  std::memcpy(aviChunk, id, 4);
  // movi is the movie list's body, just past its list type.
  file.Seek(int32_t(movi), DData::kSeekBegin);
  dataStart = uint32_t(file.Tell());
  uint64_t total = 0;
  aviNext = dataStart;
  while (_FindAviChunk()) total += aviLeft;
  sourceLength = uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
  const platform::WAVEFORMATEX source = platform::waveFormatFromBytes(format.Get(), formatSize);
  // PCM audio is read raw from the chunks. Any other format goes through the codec as kAvi | kAcm.
  if (source.wFormatTag == platform::WAVE_FORMAT_PCM) {
    if (source.nBlockAlign == 0 || source.nAvgBytesPerSec == 0) return false;
    kind = kAvi;
    outputFormat = source;
    outputFormat.cbSize = 0;
    outputLength = sourceLength;
    Rewind();
    return true;
  }
  kind = kAvi | kAcm;
  return _InitAcm();
}

bool DWave::_OpenMp3(DData& source) {
  DData view;
  // Locate gives the view that the MPEG data occupies inside the source.
  if (!mp3.Locate(source, view)) return false;
  uint8_t first[DgameMp3::kProbeBytes];
  view.Seek(0, DData::kSeekBegin);
  if (view.Read(first, sizeof first) != int32_t(sizeof first)) return false;
  // The first bytes must carry an MPEG audio frame sync: 0xFF and the top three bits of the next
  // byte set.
  if (first[0] != 0xFF || (first[1] & 0xE0) != 0xE0) return false;
  const int32_t size = view.GetSize();
  // Any failure closes the decoder before returning.
  if (size < 0 || !mp3.Create() || !mp3.Open(first, sizeof first, &view)) {
    mp3.Close();
    return false;
  }
  kind = kMpeg;
  // From here file reads the located MPEG data, so dataStart is 0 within it.
  file.Close();
  file.Duplicate(view);
  dataStart = 0;
  sourceLength = uint32_t(size);
  outputFormat = mp3.format;
  outputLength = mp3.outputLength;
  // The source buffer takes at least 8192 bytes, and more if the largest frame needs it.
  sourceBufferSize = std::max<uint32_t>(mp3.largestFrame, 8192);
  sourceBuffer.Alloc(sourceBufferSize);
  outputBufferSize = mp3.frameOutput;
  outputBuffer.Alloc(outputBufferSize);
  // Silence until a first frame is decoded (a reservoir miss keeps the buffer as it is).
  if (outputBufferSize != 0) std::memset(outputBuffer.Get(), 0, outputBufferSize);
  Rewind();
  // The open succeeds only if the decoder reported a frame output size.
  return outputBufferSize != 0;
}

bool DWave::_OpenVorbis() {
  file.Seek(0, DData::kSeekBegin);
  // The reader reads from the sub-view from byte 0. Format and length both come from it.
  if (!vorbis.Open(file)) return false;
  kind = kVorbis;
  outputFormat = vorbis.format;
  outputLength = vorbis.outputLength;
  Rewind();
  return true;
}

// Hands out decoded bytes left over from the last frame first. A null destination discards them,
// which is how SeekTime skips.
int32_t DWave::_DecodeMp3(uint8_t* destination, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    if (pending != 0) {
      const uint32_t take = std::min(pending, n - done);
      if (destination) std::memcpy(destination + done, outputBuffer.Get() + pendingOffset, take);
      done += take;
      pending -= take;
      pendingOffset += take;
      continue;
    }
    // Each successful decode fills the whole output buffer, which then becomes pending.
    uint32_t used = mp3.Decode(outputBuffer.Get(), sourceBuffer.Get() + sourceOffset, sourceHeld);
    // A result of 0 means too little data for a frame. For example, with an 8192-byte buffer, 500
    // bytes held and 10000 left, the refill reads 7692.
    if (used == 0) {
      // More data: keep what is unconsumed at the front and fill the rest from the file.
      std::memmove(sourceBuffer.Get(), sourceBuffer.Get() + sourceOffset, sourceHeld);
      sourceOffset = 0;
      const uint32_t want = std::min(sourceLeft, sourceBufferSize - sourceHeld);
      // Nothing more can be read: either the source is used up or the buffer is already full.
      if (want == 0) break;
      const int32_t got = file.Read(sourceBuffer.Get() + sourceHeld, want);
      // A short read of the file fails the whole call with -1.
      if (got < 0 || uint32_t(got) < want) return -1;
      sourceHeld += want;
      sourceLeft -= want;
      used = mp3.Decode(outputBuffer.Get(), sourceBuffer.Get(), sourceHeld);
      // Still no frame after a refill ends the output.
      if (used == 0) break;
    }
    // The clamp keeps sourceHeld from wrapping if the decoder reports more than it was given.
    used = std::min(used, sourceHeld);
    sourceOffset += used;
    sourceHeld -= used;
    pending = outputBufferSize;
    pendingOffset = 0;
  }
  return int32_t(done);
}

bool DWave::BeginDecode() {
  if (!open || decoding) return false;
  // Only the codec kinds need a stream, buffers and a header.
  if (!(kind & kAcm)) {
    decoding = true;
    return true;
  }
  const platform::WAVEFORMATEX source = platform::waveFormatFromBytes(format.Get(), formatSize);
  uint32_t length = 0;
  uint32_t chunkOut = 0;
  // 1024 blocks a chunk, but never more blocks than the whole source holds: the output is the same
  // and a file's block size cannot make a huge buffer for a small sound.
  const uint64_t blocks =
      source.nBlockAlign == 0 ? 0 : (uint64_t(sourceLength) + source.nBlockAlign - 1) / source.nBlockAlign;
  // For example, a 512-byte block with a 1,000,000-byte source gives 1954 blocks, clamped to 1024,
  // so the chunk is 524288 bytes.
  const uint64_t chunk = uint64_t(source.nBlockAlign) * std::clamp<uint64_t>(blocks, 1, 1024);
  if (platform::acmFormatSuggest(format.Get(), formatSize, &outputFormat,
                                 platform::ACM_FORMATSUGGESTF_WFORMATTAG) != 0 ||
      platform::acmStreamOpen(&acm, format.Get(), formatSize, &outputFormat) != 0 ||
      platform::acmStreamSize(acm, sourceLength, &length, platform::ACM_STREAMSIZEF_SOURCE) != 0 ||
      chunk == 0 || chunk > 0x0FFFFFFF ||
      platform::acmStreamSize(acm, uint32_t(chunk), &chunkOut, platform::ACM_STREAMSIZEF_SOURCE) != 0 ||
      chunkOut == 0) {
    _AcmFailure();
    if (acm) platform::acmStreamClose(acm, 0);
    acm = nullptr;
    return false;
  }
  // The output length from this decoding stream replaces the value found at open.
  outputLength = length;
  sourceBufferSize = uint32_t(chunk);
  sourceBuffer.Alloc(sourceBufferSize);
  outputBufferSize = chunkOut;
  outputBuffer.Alloc(outputBufferSize);
  // The header points at the two buffers and is prepared once. _ReadDecoded sets the source length
  // for each conversion.
  header = {};
  header.pbSrc = sourceBuffer.Get();
  header.cbSrcLength = sourceBufferSize;
  header.pbDst = outputBuffer.Get();
  header.cbDstLength = outputBufferSize;
  platform::acmStreamPrepareHeader(acm, &header, 0);
  // The first conversion starts the codec afresh.
  acmRestart = true;
  decoding = true;
  return true;
}

bool DWave::EndDecode() {
  if (!decoding) return false;
  decoding = false;
  if (acm) {
    // The header is unprepared before its stream is closed.
    platform::acmStreamUnprepareHeader(acm, &header, 0);
    platform::acmStreamClose(acm, 0);
    acm = nullptr;
  }
  return true;
}

void DWave::Rewind() {
  if (kind == kVorbis) {
    vorbis.Rewind();
    outputLeft = outputLength;
    return;
  }
  // For the other kinds, the file returns to dataStart with every counter and buffer position
  // reset.
  outputLeft = outputLength;
  acmRestart = true;
  sourceHeld = 0;
  sourceOffset = 0;
  // The MPEG decoder is flagged to reset on its next decode.
  if (kind == kMpeg) mp3.flags |= DgameMp3::kFlagReset;
  file.Seek(int32_t(dataStart), DData::kSeekBegin);
  sourceLeft = sourceLength;
  pending = 0;
  pendingOffset = 0;
  if (kind & kAvi) {
    aviNext = dataStart;
    // Positions AVI reads at the first audio chunk. When there is none, aviLeft stays 0 and reads
    // deliver nothing.
    if (!_FindAviChunk()) {
      aviNext = dataStart;
      aviLeft = 0;
    }
  }
}

int32_t DWave::_ReadRaw(uint8_t* destination, uint32_t n) {
  if (!(kind & kAvi)) {
    // Outside AVI, a null destination skips by seeking forward.
    if (destination == nullptr) return file.Seek(int32_t(n), DData::kSeekCurrent) ? int32_t(n) : -1;
    return file.Read(destination, n);
  }
  uint32_t done = 0;
  while (done < n) {
    // Crosses chunk boundaries, finding the next audio chunk whenever the current one runs out.
    if (aviLeft == 0) {
      if (!_FindAviChunk()) break;
      continue;
    }
    const uint32_t take = std::min(aviLeft, n - done);
    if (destination == nullptr) {
      if (!file.Seek(int32_t(take), DData::kSeekCurrent)) break;
    } else {
      const int32_t got = file.Read(destination + done, take);
      if (got <= 0) break;
      done += uint32_t(got);
      aviLeft -= uint32_t(got);
      // A short read stops the loop, and the bytes already read are still counted.
      if (uint32_t(got) < take) break;
      continue;
    }
    done += take;
    aviLeft -= take;
  }
  return int32_t(done);
}

int32_t DWave::_ReadDecoded(uint8_t* destination, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    if (pending != 0) {
      const uint32_t take = std::min(pending, n - done);
      if (destination) std::memcpy(destination + done, outputBuffer.Get() + pendingOffset, take);
      done += take;
      pending -= take;
      pendingOffset += take;
      continue;
    }
    // The start flag is sent only on the first conversion after BeginDecode or Rewind.
    const uint32_t start = acmRestart ? platform::ACM_STREAMCONVERTF_START : 0;
    if (sourceLeft == 0) {
      // No more source: a codec that holds part of a unit from earlier chunks delivers it now.
      header.cbSrcLength = 0;
      if (platform::acmStreamConvert(acm, &header, platform::ACM_STREAMCONVERTF_END | start) != 0 ||
          header.cbDstLengthUsed == 0)
        break;
      acmRestart = false;
      pending = header.cbDstLengthUsed;
      pendingOffset = 0;
      continue;
    }
    // Reads at most one chunk. A short final chunk is zero-filled to the full buffer size and
    // converted whole.
    const uint32_t want = std::min(sourceLeft, sourceBufferSize);
    const int32_t got = _ReadRaw(sourceBuffer.Get(), want);
    // A short read of the source fails the whole call with -1.
    if (got < 0 || uint32_t(got) < want) return -1;
    sourceLeft -= want;
    std::memset(sourceBuffer.Get() + want, 0, sourceBufferSize - want);
    header.cbSrcLength = sourceBufferSize;
    if (platform::acmStreamConvert(acm, &header, start) != 0) break;
    acmRestart = false;
    // A chunk may complete no unit of a codec that holds partial units: the next one goes on.
    pending = header.cbDstLengthUsed;
    pendingOffset = 0;
  }
  return int32_t(done);
}

int32_t DWave::Read(void* destination, uint32_t bytes) {
  if (!open) return -1;
  if (!decoding) {
    debugPrint("[DWave] Run BeginDecode before Read '", file.GetName(), "'\r\n");
    return -1;
  }
  if (bytes == 0) return 0;
  // Vorbis reads are not capped by outputLeft. The reader stops at its own end.
  if (kind == kVorbis) return vorbis.Read(destination, bytes);
  // For example, with 1000 bytes left, a 4096-byte request reads 1000.
  const uint32_t n = std::min(bytes, outputLeft);
  if (n == 0) return 0;
  const int32_t got = kind == kMpeg   ? _DecodeMp3(static_cast<uint8_t*>(destination), n)
                      : (kind & kAcm) ? _ReadDecoded(static_cast<uint8_t*>(destination), n)
                                      : _ReadRaw(static_cast<uint8_t*>(destination), n);
  // Only positive counts reduce outputLeft, so a -1 leaves it as it was.
  if (got > 0) outputLeft -= uint32_t(got);
  return got;
}

void DWave::SeekTime(float seconds) {
  if (!decoding) {
    debugPrint("[DWave] Run BeginDecode before Read '", file.GetName(), "'\r\n");
    return;
  }
  if (kind == kVorbis) {
    vorbis.SeekTime(seconds);
    return;
  }
  // For example, 0.1 s at 44100 bytes per second is 4410 bytes. A 4-byte block rounds this down to
  // 4408.
  const double wanted = std::nearbyint(double(seconds) * outputFormat.nAvgBytesPerSec);
  uint32_t bytes = wanted <= 0 ? 0 : wanted >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(wanted);
  if (outputFormat.nBlockAlign != 0) bytes -= bytes % outputFormat.nBlockAlign;
  // The skip never passes the remaining output.
  bytes = std::min(bytes, outputLeft);
  const int32_t skipped = kind == kMpeg   ? _DecodeMp3(nullptr, bytes)
                          : (kind & kAcm) ? _ReadDecoded(nullptr, bytes)
                                          : _ReadRaw(nullptr, bytes);
  if (skipped > 0) outputLeft -= uint32_t(skipped);
}

bool DWave::Close() {
  // Buffers and decoders are released even when not open. The return value only tells whether
  // anything was open.
  format.Reset();
  sourceBuffer.Reset();
  outputBuffer.Reset();
  formatSize = sourceBufferSize = outputBufferSize = 0;
  sourceHeld = sourceOffset = 0;
  mp3.Close();
  vorbis.Close();
  file.Close();
  if (!open) return false;
  // Ends decoding before the counters are cleared, so the codec stream is closed.
  EndDecode();
  open = false;
  kind = 0;
  outputLength = outputLeft = sourceLength = sourceLeft = 0;
  return true;
}

}  // namespace kosm
