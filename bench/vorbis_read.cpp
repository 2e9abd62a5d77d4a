// Ogg Vorbis reads: kosm::DgameVorbis::Read against direct ov_read calls over the same bytes in
// memory, in the same run. Goal: ours takes at most 1.05 times the direct reads.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <cstring>
#include <vector>

#include "audio/DgameVorbis.h"
#include "audio/mpeg/tests/MpaTestFiles.h"
#include "audio/tests/OggTestFiles.h"

namespace {

// Encoded once, on the first call, and shared by both benchmarks, so that both decode the same
// bytes.
const std::vector<uint8_t>& file() {
  static const std::vector<uint8_t> bytes = oggtest::encodeTone(2, 44100, 10 * 44100, 0.4f);
  return bytes;
}

void DgameVorbisRead(benchmark::State& state) {
  // The argument is the size of each read request, 4096 or 17640 bytes.
  std::vector<uint8_t> buffer(size_t(state.range(0)));
  kosm::DData stream;
  mpatest::openMemory(stream, file());
  kosm::DgameVorbis ogg;
  if (!ogg.Open(stream)) {
    state.SkipWithError("no stream");
    return;
  }
  int64_t bytes = 0;
  for (auto _ : state) {
    ogg.Rewind();
    // Reads until Read returns 0 or a negative value. The count adds up over all iterations for
    // SetBytesProcessed.
    for (int32_t n; (n = ogg.Read(buffer.data(), uint32_t(buffer.size()))) > 0;) bytes += n;
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(DgameVorbisRead)->Arg(4096)->Arg(17640)->Unit(benchmark::kMillisecond);

// The cursor that the callbacks below move over the encoded bytes.
struct Memory {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

void DirectOvRead(benchmark::State& state) {
  std::vector<char> buffer(size_t(state.range(0)));
  Memory m{&file()};
  ov_callbacks cb = {[](void* p, size_t size, size_t count, void* s) -> size_t {
                       Memory& m = *static_cast<Memory*>(s);
                       const size_t left = m.at < m.bytes->size() ? m.bytes->size() - m.at : 0;
                       // Copies at most what is left. A cursor at or past the end copies nothing,
                       // which ov_read takes as end of file.
                       const size_t n = std::min(size * count, left);
                       std::memcpy(p, m.bytes->data() + m.at, n);
                       m.at += n;
                       // Returns whole elements of `size`, as fread does.
                       return n / size;
                     },
                     [](void* s, ogg_int64_t offset, int whence) -> int {
                       Memory& m = *static_cast<Memory*>(s);
                       const int64_t base = whence == SEEK_SET   ? 0
                                            : whence == SEEK_CUR ? int64_t(m.at)
                                                                 : int64_t(m.bytes->size());
                       // Sets the cursor from the start, the current position or the end,
                       // according to whence, and always reports success.
                       m.at = size_t(base + offset);
                       return 0;
                     },
                     nullptr, [](void* s) -> long { return long(static_cast<Memory*>(s)->at); }};
  OggVorbis_File vf;
  if (ov_open_callbacks(&m, &vf, nullptr, 0, cb) != 0) {
    state.SkipWithError("no stream");
    return;
  }
  int64_t bytes = 0;
  int link = 0;
  for (auto _ : state) {
    // Every iteration decodes the whole stream from the first sample.
    ov_pcm_seek(&vf, 0);
    // The caller's request met in full from reads of at most 4096 bytes, as DgameVorbis does.
    for (;;) {
      size_t got = 0;
      long n = 1;
      // The arguments to ov_read ask for little-endian, 16-bit, signed samples. A 17640-byte
      // request takes four 4096-byte reads and one of 1256 bytes.
      while (got < buffer.size() &&
             (n = ov_read(&vf, buffer.data() + got, int(std::min<size_t>(4096, buffer.size() - got)), 0, 2, 1,
                          &link)) > 0)
        got += size_t(n);
      bytes += int64_t(got);
      // n is 0 at the end of the stream or negative on an error; either one ends this iteration.
      if (n <= 0) break;
    }
  }
  ov_clear(&vf);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(DirectOvRead)->Arg(4096)->Arg(17640)->Unit(benchmark::kMillisecond);

}  // namespace
