// The behaviours of the MPEG audio back end that the standards leave open: probing, header rules,
// stream information, length estimates, the frame loop and bad data. Streams come from the
// test-side frame writers, so no encoder is needed.
#include "audio/mpeg/DgameMp3.h"

#include <gtest/gtest.h>

#include <random>

#include "audio/mpeg/MpaTables.h"
#include "audio/mpeg/tests/MpaFrameWriter.h"
#include "audio/mpeg/tests/MpaTestFiles.h"

namespace {

using mpatest::Bytes;

// An MPEG-1 Layer III mono frame at 44.1 kHz, 128 kbit/s (417 bytes, 418 padded) whose two granules
// carry the given side information; the main data is `fill`.
Bytes layer3Frame(uint32_t mainDataBegin, uint32_t part23, uint32_t bigValues, uint32_t table, uint8_t fill,
                  int padding = 0) {
  mpatest::BitWriter w;
  w.Put(0xFFFB, 16);  // MPEG-1, Layer III, no CRC
  w.Put(0x9, 4);      // 128 kbit/s
  w.Put(0, 2);        // 44.1 kHz
  w.Put(uint32_t(padding), 1);
  w.Put(0, 1);
  w.Put(3, 2);  // single channel
  w.Put(0, 6);
  w.Put(mainDataBegin, 9);
  w.Put(0, 5 + 4);
  for (int gr = 0; gr < 2; ++gr) {
    w.Put(part23, 12);
    w.Put(bigValues, 9);
    w.Put(210, 8);  // global gain
    w.Put(0, 4 + 1);
    w.Put(table, 5);
    w.Put(table, 5);
    w.Put(table, 5);
    w.Put(15, 4);
    w.Put(7, 3);
    w.Put(0, 3);
  }
  Bytes frame = w.bytes;
  frame.resize(417 + size_t(padding), fill);
  return frame;
}

Bytes repeat(const Bytes& frame, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Locate takes the first sync that the next frames follow, after a leading ID3v2 tag; bytes that
// merely look like a header (in junk, in random data, in a tag's text) are passed over.
TEST(DgameMp3, LocateFindsTheFirstConsistentSyncAndCutsTags) {
  const Bytes frames = repeat(layer3Frame(0, 0, 0, 0, 0), 4);
  Bytes tag(128, 'x');
  std::memcpy(tag.data(), "TAG", 3);
  Bytes block(1021, 0x20);  // a header whose frame ends inside the real frames: no second header there
  block.push_back(0xFF);
  block.push_back(0xFB);
  block.push_back(0x90);
  // An ID3v2 tag whose text holds FF FE (a UTF-16 byte order mark, a Layer I header's first bytes).
  auto id3v2 = [](uint32_t body, bool footer) {
    Bytes t{'I',
            'D',
            '3',
            4,
            0,
            uint8_t(footer ? 0x10 : 0),
            uint8_t(body >> 21 & 0x7F),
            uint8_t(body >> 14 & 0x7F),
            uint8_t(body >> 7 & 0x7F),
            uint8_t(body & 0x7F)};
    for (uint32_t i = 0; i < body + (footer ? 10 : 0); ++i)
      t.push_back(i % 3 == 0 ? 0xFF : i % 3 == 1 ? 0xFE : 0x90);
    return t;
  };
  // A single Layer I frame of 32 bytes (32 kbit/s, 48 kHz, mono), then "TAG" in a file below 128 bytes.
  Bytes small{0xFF, 0xFF, 0x14, 0xC0};
  small.resize(32, 0);
  small.insert(small.end(), {'T', 'A', 'G'});
  std::mt19937 random(39);
  Bytes noise(5000);
  for (uint8_t& b : noise) b = uint8_t(random());
  // A header that the next frame contradicts (another layer), before the real frames.
  Bytes contradicted = layer3Frame(0, 0, 0, 0, 0);
  contradicted.push_back(0xFF);
  contradicted.push_back(0xFD);  // Layer II
  contradicted.push_back(0x90);
  contradicted.push_back(0xC0);
  struct Case {
    const char* what;
    Bytes file;
    int32_t size;  // of the view; -1: Locate fails
  } cases[] = {
      {"plain", frames, int32_t(frames.size())},
      {"leading junk", concat(Bytes(10, 0x41), frames), int32_t(frames.size())},
      // The search reads 64 KiB windows: a sync on a window's last or next window's first byte.
      {"sync on a window's last byte", concat(Bytes(65535, 0x41), frames), int32_t(frames.size())},
      {"sync on a window's first byte", concat(Bytes(65536, 0x41), frames), int32_t(frames.size())},
      {"trailing tag", concat(frames, tag), int32_t(frames.size())},
      {"no tag test below 128 bytes", small, 35},
      {"a false sync before the frames", concat(block, frames), int32_t(frames.size())},
      {"a header the next one contradicts", concat(contradicted, frames), int32_t(frames.size())},
      {"ID3v2 tag holding FF FE", concat(id3v2(300, false), frames), int32_t(frames.size())},
      {"ID3v2 tag with a footer", concat(id3v2(41, true), frames), int32_t(frames.size())},
      {"ID3v2 tag and nothing else", id3v2(600, false), -1},
      {"random bytes", noise, -1},
      {"no sync", Bytes(3000, 0x11), -1},
      {"empty", Bytes{}, -1},
      {"sync only inside the tag", concat(Bytes(10, 0), Bytes{'T', 'A', 'G', 0xFF, 0xFB, 0, 0}), -1},
  };
  cases[std::size(cases) - 1].file.resize(138, 0);
  for (const Case& c : cases) {
    kosm::DData stream, view;
    mpatest::openMemory(stream, c.file);
    kosm::DgameMp3 mp3;
    const bool found = mp3.Locate(stream, view);
    EXPECT_EQ(found, c.size >= 0) << c.what;
    if (found) {
      EXPECT_EQ(view.GetSize(), c.size) << c.what;
    }
  }
}

TEST(DgameMp3, HeaderRules) {
  struct Case {
    uint8_t b[4];
    bool ok;
    int version, layer;
    bool crc;
  } cases[] = {
      {{0xFF, 0xFB, 0x90, 0x64}, true, kosm::kMpaMpeg1, 3, false},
      {{0xFF, 0xFA, 0x90, 0x64}, true, kosm::kMpaMpeg1, 3, true},
      {{0xFF, 0xF3, 0x90, 0x64}, true, kosm::kMpaMpeg2, 3, false},
      {{0xFF, 0xE3, 0x90, 0x64}, true, kosm::kMpaMpeg25, 3, false},
      {{0xFF, 0xEB, 0x90, 0x64}, true, kosm::kMpaMpeg25, 3, false},  // reserved version code
      {{0xFF, 0xFD, 0x90, 0x64}, true, kosm::kMpaMpeg1, 2, false},
      {{0xFF, 0xFF, 0x90, 0x64}, true, kosm::kMpaMpeg1, 1, false},
      {{0xFF, 0xF9, 0x90, 0x64}, false, 0, 0, false},  // layer code 0
      {{0xFF, 0xFB, 0x00, 0x64}, false, 0, 0, false},  // free format
      {{0xFF, 0xFB, 0xF0, 0x64}, false, 0, 0, false},  // bit-rate index 15
      {{0xFF, 0xFB, 0x9C, 0x64}, false, 0, 0, false},  // sampling index 3
      {{0xFF, 0xDB, 0x90, 0x64}, false, 0, 0, false},  // no sync
      {{0xFE, 0xFB, 0x90, 0x64}, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    kosm::MpaFrameHeader h;
    const bool ok = kosm::mpaParseHeader(c.b, h);
    EXPECT_EQ(ok, c.ok) << std::hex << int(c.b[1]) << int(c.b[2]);
    if (!ok || !c.ok) continue;
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.layer, c.layer);
    EXPECT_EQ(h.crc, c.crc);
  }
}

struct Opened {
  bool ok = false;
  uint32_t outputLength = 0, frameOutput = 0, largestFrame = 0, rate = 0, channels = 0;
};

Opened open(const Bytes& file) {
  Opened o;
  kosm::DData stream, view;
  mpatest::openMemory(stream, file);
  kosm::DgameMp3 mp3;
  if (!mp3.Locate(stream, view) || !mp3.Create()) return o;
  uint8_t first[kosm::DgameMp3::kProbeBytes] = {};
  view.Seek(0, kosm::DData::kSeekBegin);
  view.Read(first, sizeof first);
  o.ok = mp3.Open(first, sizeof first, &view);
  o.outputLength = mp3.outputLength;
  o.frameOutput = mp3.frameOutput;
  o.largestFrame = mp3.largestFrame;
  o.rate = mp3.format.nSamplesPerSec;
  o.channels = mp3.format.nChannels;
  return o;
}

// A Xing header in the first frame of a stream of `frames` silent frames.
Bytes withXing(uint32_t flags, uint32_t count, int frames) {
  Bytes first = layer3Frame(0, 0, 0, 0, 0);
  const uint8_t xing[16] = {'X',
                            'i',
                            'n',
                            'g',
                            uint8_t(flags >> 24),
                            uint8_t(flags >> 16),
                            uint8_t(flags >> 8),
                            uint8_t(flags),
                            uint8_t(count >> 24),
                            uint8_t(count >> 16),
                            uint8_t(count >> 8),
                            uint8_t(count),
                            0,
                            0,
                            0x10,
                            0};
  std::memcpy(first.data() + 4 + 17, xing, sizeof xing);
  return concat(first, repeat(layer3Frame(0, 0, 0, 0, 0), frames - 1));
}

TEST(DgameMp3, StreamInformationAndLengthEstimates) {
  const uint32_t l3Mono = 1152 * 2;
  // Constant bit rate: frame output × (view size / smallest frame); padded frames make the
  // estimate a little longer than the stream.
  const Bytes padded = repeat(layer3Frame(0, 0, 0, 0, 0, 1), 420);
  Opened o = open(padded);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.rate, 44100u);
  EXPECT_EQ(o.channels, 1u);
  EXPECT_EQ(o.frameOutput, l3Mono);
  EXPECT_EQ(o.largestFrame, 418u);
  EXPECT_EQ(o.outputLength, l3Mono * 421);
  EXPECT_EQ(mpatest::decodeAll(padded).frames.size(), 420u);

  // Xing: the count decides, the flags must mark a count or a size, and no count reaches past what
  // the bytes can hold.
  o = open(withXing(1, 25, 30));
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.outputLength, l3Mono * 25);
  EXPECT_EQ(o.largestFrame, 144000u * 320 / 44100 + 1);
  EXPECT_TRUE(open(withXing(2, 25, 30)).ok);
  EXPECT_FALSE(open(withXing(0xC, 25, 30)).ok);
  // The smallest frame of a variable rate is that of 32 kbit/s: 104 bytes.
  EXPECT_EQ(open(withXing(3, 0xFFFFFFFFu, 30)).outputLength, l3Mono * (30 * 417 / 104));

  // VBRI: byte count at +10, frame count at +14.
  Bytes vbri = repeat(layer3Frame(0, 0, 0, 0, 0), 30);
  mpatest::patchVbri(vbri, 0, uint32_t(vbri.size()), 12);
  o = open(vbri);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.outputLength, l3Mono * 12);

  // Frame outputs of the other layers and versions.
  o = open(mpatest::layer1Stream(0, 1, 48000, 5, 1));
  EXPECT_EQ(o.frameOutput, 384u * 2);
  EXPECT_EQ(open(mpatest::layer1Stream(1, 2, 22050, 5, 1)).frameOutput, 384u * 4);
  Bytes l2 = layer3Frame(0, 0, 0, 0, 0);  // the same bit-rate index in Layer II stereo: 160 kbit/s
  l2[1] = 0xFD;
  l2[3] = 0x04;
  l2.resize(144000 * 160 / 44100);
  o = open(repeat(l2, 4));
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.frameOutput, 1152u * 4);
  Bytes lsf = layer3Frame(0, 0, 0, 0, 0);  // MPEG-2 Layer III, 22.05 kHz stereo: 576 samples
  lsf[1] = 0xF3;
  lsf[3] = 0x04;
  lsf.resize(72000 * 80 / 22050);  // bit-rate index 9 is 80 kbit/s here
  o = open(repeat(lsf, 4));
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.rate, 22050u);
  EXPECT_EQ(o.frameOutput, 576u * 4);

  Bytes free = repeat(layer3Frame(0, 0, 0, 0, 0), 4);
  for (size_t at = 2; at < free.size(); at += 417) free[at] &= 0x0F;  // free format throughout
  EXPECT_FALSE(open(free).ok);
  Bytes junkFirst =
      concat(Bytes{0x49, 0x44, 0x33, 0xFF, 0xE0, 0x00, 0x00}, repeat(layer3Frame(0, 0, 0, 0, 0), 4));
  o = open(junkFirst);
  EXPECT_TRUE(o.ok) << "a sync that is no header is passed over";
  EXPECT_EQ(o.outputLength, l3Mono * 4);
}

struct Decoder {
  kosm::DgameMp3 mp3;
  explicit Decoder(const Bytes& first) {
    EXPECT_TRUE(mp3.Create());
    EXPECT_TRUE(mp3.Open(first.data(), uint32_t(first.size()), nullptr));
  }
  uint32_t Decode(std::vector<int16_t>& out, const Bytes& bytes, size_t at = 0) {
    return mp3.Decode(out.data(), bytes.data() + at, uint32_t(bytes.size() - at));
  }
};

TEST(DgameMp3, FrameLoopRefusesShortAndForeignFrames) {
  const Bytes frame = layer3Frame(0, 0, 0, 0, 0);
  const Bytes stream = repeat(frame, 3);
  Decoder d(stream);
  std::vector<int16_t> out(1152, 7);
  Bytes tiny(stream.begin(), stream.begin() + 100);
  EXPECT_EQ(d.Decode(out, tiny), 0u) << "the first frame needs 156 bytes to start";
  EXPECT_EQ(d.Decode(out, stream), 417u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(d.Decode(out, Bytes(stream.begin(), stream.begin() + 4)), 0u);
  EXPECT_EQ(d.Decode(out, Bytes(stream.begin(), stream.begin() + 416)), 0u) << "a partial frame";
  // A frame of another rate, channel count, layer or version would not fit the buffers.
  Bytes other = frame;
  other[2] = 0x94;  // 48 kHz
  EXPECT_EQ(d.Decode(out, other), 0u);
  other = frame;
  other[3] = 0x04;  // stereo
  EXPECT_EQ(d.Decode(out, other), 0u);
  other = frame;
  other[1] = 0xFD;  // Layer II
  EXPECT_EQ(d.Decode(out, other), 0u);
  other = frame;
  other[1] = 0xF3;  // MPEG-2
  EXPECT_EQ(d.Decode(out, other), 0u);
  EXPECT_EQ(d.Decode(out, stream, 417), 417u);
}

TEST(DgameMp3, ReservoirMissKeepsTheOutputAndOverReadsAreSilent) {
  // The first frame reaches back 100 bytes into an empty reservoir: it writes nothing.
  const Bytes first = layer3Frame(100, 800, 100, 15, 0x5A);
  Decoder d(first);
  std::vector<int16_t> out(1152, 1234);
  EXPECT_EQ(d.Decode(out, first), 417u);
  for (int16_t s : out) ASSERT_EQ(s, 1234);
  // A granule whose 288 value pairs (4 bits each at least) cannot fit its 200 bits of Huffman data
  // is silent, whatever the bytes.
  std::mt19937 random(9);
  Bytes noisy = layer3Frame(0, 200, 288, 24, 0);
  for (size_t i = 4 + 17; i < noisy.size(); ++i) noisy[i] = uint8_t(random());
  EXPECT_EQ(d.Decode(out, noisy), 417u);
  for (int16_t s : out) ASSERT_EQ(s, 0);
}

// One Layer I MPEG-1 mono frame at 48 kHz with 15-bit samples in one subband at full scale.
Bytes layer1Tone(int subband) {
  mpatest::BitWriter w;
  w.Put(0xFFFF, 16);
  w.Put(0xC, 4);  // 384 kbit/s
  w.Put(1, 2);    // 48 kHz
  w.Put(0, 2);
  w.Put(3, 2);  // single channel
  w.Put(0, 6);
  for (int sb = 0; sb < 32; ++sb) w.Put(sb == subband ? 14 : 0, 4);
  w.Put(0, 6);  // scale factor 2.0
  for (int s = 0; s < 12; ++s) w.Put((s & 1) ? 0x7FF0 : 0x0010, 15);
  Bytes frame = w.bytes;
  frame.resize(384, 0);
  return frame;
}

TEST(DgameMp3, SubbandThirtyOneIsSilent) {
  for (int subband : {30, 31}) {
    const mpatest::Decoded decoded = mpatest::decodeAll(repeat(layer1Tone(subband), 4));
    ASSERT_EQ(decoded.frames.size(), 4u);
    int peak = 0;
    for (const auto& frame : decoded.frames)
      for (int16_t s : frame) peak = std::max(peak, std::abs(int(s)));
    if (subband == 31)
      EXPECT_EQ(peak, 0);
    else
      EXPECT_GT(peak, 10000);
  }
}

TEST(DgameMp3, HuffmanTablesAreCompletePrefixCodes) {
  for (int t = 0; t < 34; ++t) {
    const kosm::MpaHuffCodes& h = kosm::kMpaHuffCodes[t];
    if (h.size == 0) continue;
    const int n = t >= 32 ? 16 : h.size * h.size;
    double kraft = 0;
    for (int i = 0; i < n; ++i) {
      kraft += std::ldexp(1.0, -h.lengths[i]);
      ASSERT_LT(h.codes[i], 1u << h.lengths[i]) << t;
      for (int j = 0; j < n; ++j) {
        if (i == j || h.lengths[j] < h.lengths[i]) continue;
        EXPECT_NE(h.codes[j] >> (h.lengths[j] - h.lengths[i]), h.codes[i])
            << "table " << t << ": " << i << " " << j;
      }
    }
    EXPECT_EQ(kraft, 1.0) << "table " << t;
  }
}

}  // namespace
