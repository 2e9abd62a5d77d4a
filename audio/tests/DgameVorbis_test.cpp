// kosm::DgameVorbis against direct libvorbisfile decoding of the same bytes.
#include "audio/DgameVorbis.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <cstring>
#include <random>

#include "audio/mpeg/tests/MpaTestFiles.h"
#include "audio/tests/OggTestFiles.h"

namespace {

using mpatest::Bytes;

// Read position over bytes owned by the test, for libvorbisfile's callbacks. The bytes must
// outlive the decode.
struct Memory {
  const Bytes* bytes;
  size_t at = 0;
};

// The whole stream as libvorbisfile decodes it, from sample `from` on.
Bytes reference(const Bytes& file, long from = 0) {
  Memory m{&file};
  // Copies at most size*count bytes, clamped to what remains after at; a position past the end
  // copies nothing. It returns the number of whole elements copied.
  ov_callbacks cb = {[](void* p, size_t size, size_t count, void* s) -> size_t {
                       Memory& m = *static_cast<Memory*>(s);
                       const size_t n =
                           std::min(size * count, m.bytes->size() - std::min(m.at, m.bytes->size()));
                       std::memcpy(p, m.bytes->data() + m.at, n);
                       m.at += n;
                       return n / size;
                     },
                     [](void* s, ogg_int64_t offset, int whence) -> int {
                       Memory& m = *static_cast<Memory*>(s);
                       // Seeks from the start, the current position or the end, as whence says.
                       // The tell callback returns at. No close callback is given, since the test
                       // owns the bytes.
                       const int64_t base = whence == SEEK_SET   ? 0
                                            : whence == SEEK_CUR ? int64_t(m.at)
                                                                 : int64_t(m.bytes->size());
                       m.at = size_t(base + offset);
                       return 0;
                     },
                     nullptr, [](void* s) -> long { return long(static_cast<Memory*>(s)->at); }};
  OggVorbis_File vf;
  Bytes out;
  if (ov_open_callbacks(&m, &vf, nullptr, 0, cb) != 0) return out;
  // Seeking before the first read makes the output start at sample from.
  if (from != 0) ov_pcm_seek(&vf, from);
  char buffer[4096];
  int link = 0;
  // Asks for little-endian, 16-bit, signed samples. A return of 0 ends the stream, and negative
  // returns are skipped.
  for (long n; (n = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &link)) != 0;)
    if (n > 0) out.insert(out.end(), buffer, buffer + n);
  ov_clear(&vf);
  return out;
}

// Reads in pieces of the given size until Read gives 0 or a negative result.
Bytes readAll(kosm::DgameVorbis& ogg, uint32_t piece) {
  Bytes out;
  std::vector<uint8_t> buffer(piece);
  for (int32_t n; (n = ogg.Read(buffer.data(), piece)) > 0;)
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  return out;
}

TEST(DgameVorbis, MonoFormatLengthAndEnd) {
  // 30000 mono 16-bit samples give the 60000 bytes expected below.
  const Bytes file = oggtest::encodeTone(1, 22050, 30000);
  kosm::DData stream;
  mpatest::openMemory(stream, file);
  kosm::DgameVorbis ogg;
  ASSERT_TRUE(ogg.Open(stream));
  EXPECT_EQ(ogg.format.wFormatTag, 1);
  EXPECT_EQ(ogg.format.nChannels, 1);
  EXPECT_EQ(ogg.format.nSamplesPerSec, 22050u);
  EXPECT_EQ(ogg.format.nBlockAlign, 2);
  EXPECT_EQ(ogg.format.nAvgBytesPerSec, 44100u);
  EXPECT_EQ(ogg.format.wBitsPerSample, 16);
  EXPECT_EQ(ogg.outputLength, 60000u);
  EXPECT_FALSE(ogg.Open(stream)) << "already open";

  const Bytes all = readAll(ogg, 100000);
  EXPECT_EQ(all.size(), 60000u);
  EXPECT_EQ(all, reference(file));
  uint8_t byte = 0;
  // Once at the end, every further Read gives 0, and a zero-byte request also gives 0.
  EXPECT_EQ(ogg.Read(&byte, 1), 0);
  EXPECT_EQ(ogg.Read(&byte, 1), 0) << "the end stays until Rewind";
  EXPECT_EQ(ogg.Read(&byte, 0), 0);
  ogg.Rewind();
  EXPECT_EQ(readAll(ogg, 7777), all);
  EXPECT_TRUE(ogg.Close());
  // After Close, a second Close fails and Read gives -1.
  EXPECT_FALSE(ogg.Close());
  EXPECT_EQ(ogg.Read(&byte, 1), -1);
}

TEST(DgameVorbis, PiecesOfAnySizeJoinToTheLibrarysStream) {
  const Bytes file = oggtest::encodeTone(2, 44100, 44100);
  const Bytes expected = reference(file);
  // 44100 stereo frames of 4 bytes each.
  ASSERT_EQ(expected.size(), 44100u * 4);
  kosm::DData stream;
  mpatest::openMemory(stream, file);
  kosm::DgameVorbis ogg;
  ASSERT_TRUE(ogg.Open(stream));
  Bytes got;
  // Piece sizes are cycled to straddle the 4096 mark and to include tiny reads.
  const uint32_t pieces[] = {10000, 1, 3, 4096, 4097, 8191, 2};
  for (size_t i = 0; got.size() < expected.size(); ++i) {
    std::vector<uint8_t> buffer(pieces[i % 7]);
    const int32_t n = ogg.Read(buffer.data(), uint32_t(buffer.size()));
    ASSERT_GT(n, 0);
    // A request is met in full until the stream ends.
    if (got.size() + buffer.size() <= expected.size()) {
      ASSERT_EQ(uint32_t(n), buffer.size());
    }
    EXPECT_LE(ogg.buffered, kosm::DgameVorbis::kBufferSize);
    got.insert(got.end(), buffer.begin(), buffer.begin() + n);
  }
  EXPECT_EQ(got, expected);
}

TEST(DgameVorbis, SeekTimeMovesFromTheCurrentSampleAfterTheBufferedBytes) {
  const Bytes file = oggtest::encodeTone(2, 44100, 3 * 44100);
  kosm::DData stream;
  mpatest::openMemory(stream, file);
  kosm::DgameVorbis ogg;
  ASSERT_TRUE(ogg.Open(stream));
  const Bytes whole = reference(file);

  // From the start, a one-second seek lands on sample 44100.
  ogg.SeekTime(1.0f);
  Bytes got(8000);
  ASSERT_EQ(ogg.Read(got.data(), 8000), 8000);
  const Bytes fromOne = reference(file, 44100);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), fromOne.begin()));

  ogg.Rewind();
  ASSERT_EQ(ogg.Read(got.data(), 1000), 1000);
  // Bytes already decoded but not yet handed out; the seek must not drop them.
  const uint32_t pending = ogg.buffered;
  ASSERT_GT(pending, 0u);
  ogg.SeekTime(0.5f);
  Bytes rest(pending + 4000);
  ASSERT_EQ(ogg.Read(rest.data(), uint32_t(rest.size())), int32_t(rest.size()));
  EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + pending, whole.begin() + 1000));
  // The library had decoded (1000 + pending) / 4 samples when the seek added half a second.
  const Bytes after = reference(file, long((1000 + pending) / 4) + 22050);
  EXPECT_TRUE(std::equal(rest.begin() + pending, rest.end(), after.begin()));
}

TEST(DgameVorbis, BadStreamsDoNotOpen) {
  std::mt19937 random(3);
  const Bytes good = oggtest::encodeTone(2, 44100, 20000);
  Bytes noise(5000);
  for (uint8_t& b : noise) b = uint8_t(random());
  Bytes capture = noise;
  std::memcpy(capture.data(), "OggS", 4);
  // The cases are empty input, random noise, noise that begins with the "OggS" capture pattern,
  // and the first 200 bytes of a good file. Each must fail and leave both stream and view closed.
  const Bytes cases[] = {Bytes{}, noise, capture, Bytes(good.begin(), good.begin() + 200)};
  for (const Bytes& bytes : cases) {
    kosm::DData stream;
    mpatest::openMemory(stream, bytes);
    kosm::DgameVorbis ogg;
    EXPECT_FALSE(ogg.Open(stream)) << bytes.size();
    EXPECT_FALSE(ogg.stream);
    EXPECT_FALSE(ogg.view.IsOpen());
  }
}

TEST(DgameVorbis, AFailingMediumEndsTheStream) {
  // Long enough that the library still has pages to fetch once the medium fails.
  const Bytes file = oggtest::encodeTone(2, 44100, 10 * 44100, 0.9f);
  kosm::DData stream;
  kosm::rcptr<mpatest::MemoryFile> memory = mpatest::openMemory(stream, file);
  kosm::DgameVorbis ogg;
  ASSERT_TRUE(ogg.Open(stream));
  // Reads fail only after Open, so the first Read returns what was decoded before the failure,
  // then the stream ends with 0.
  memory->failReads = true;
  std::vector<uint8_t> buffer(1000000);
  const int32_t n = ogg.Read(buffer.data(), uint32_t(buffer.size()));
  EXPECT_GE(n, 0);
  EXPECT_LT(n, 1000000);
  EXPECT_EQ(ogg.Read(buffer.data(), 10), 0);
}

}  // namespace
