// Our MPEG audio decoder against libmpg123 on streams made by the encoders at test time: the same
// frame count and stream facts, and every sample within 1 LSB of libmpg123's float output truncated
// and clipped as ours is. The input is low-passed so that subband 31, which we leave silent, is
// empty in every vector. The Layer I vectors come from the test-side frame writer.
#include <gtest/gtest.h>
#include <mpg123.h>

#include <cmath>

#include "audio/mpeg/tests/MpaFrameWriter.h"
#include "audio/mpeg/tests/MpaTestFiles.h"

namespace {

using mpatest::Bytes;

struct Reference {
  bool ok = false;
  std::vector<std::vector<float>> frames;
  std::vector<mpg123_frameinfo> infos;
};

Reference decodeReference(const Bytes& file, long rate, int channels) {
  Reference r;
  int err = 0;
  mpg123_handle* h = mpg123_new(nullptr, &err);
  if (h == nullptr) return r;
  // Gapless handling is removed and the info frame is ignored, so libmpg123 does not trim encoder
  // delay or padding from the output.
  mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME | MPG123_QUIET, 0.0);
  // Clearing every format first leaves 32-bit float at the vector's own rate and channel count as
  // the only output libmpg123 may give.
  mpg123_format_none(h);
  mpg123_format(h, rate, channels, MPG123_ENC_FLOAT_32);
  // The whole file is fed in one call. ok is set as soon as the feed is accepted, so a reference
  // that decodes no frames still counts as opened and is then caught by the frame-count checks.
  if (mpg123_open_feed(h) == MPG123_OK && mpg123_feed(h, file.data(), file.size()) == MPG123_OK) {
    r.ok = true;
    for (;;) {
      int rc = mpg123_framebyframe_next(h);
      // The first frame announces a new format; that is treated as success so the frame is still
      // decoded.
      if (rc == MPG123_NEW_FORMAT) rc = MPG123_OK;
      // Any other code, including running out of fed bytes at the end of the stream, ends the
      // loop.
      if (rc != MPG123_OK) break;
      off_t num = 0;
      unsigned char* audio = nullptr;
      size_t bytes = 0;
      if (mpg123_framebyframe_decode(h, &num, &audio, &bytes) != MPG123_OK) break;
      std::vector<float> samples(bytes / sizeof(float));
      // The copy is skipped for an empty frame, where the vector has no storage to copy into.
      if (bytes != 0) std::memcpy(samples.data(), audio, bytes);
      r.frames.push_back(std::move(samples));
      mpg123_frameinfo info{};
      // The frame info is taken after each decode so that infos[f] describes frames[f]; the test
      // checks its version and layer.
      mpg123_info(h, &info);
      r.infos.push_back(info);
    }
  }
  mpg123_delete(h);
  return r;
}

// Converts a reference float to 16 bits the way our decoder does: it scales by 32768, clips at the
// 16-bit ends and otherwise truncates toward zero. For example, 0.50002 scales to 16384.66 and
// gives 16384 where rounding would give 16385.
int16_t truncated(float f) {
  const double v = double(f) * 32768.0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return int16_t(std::trunc(v));
}

// version indexes the test's versions table: 0 is MPEG-1, 1 is MPEG-2 and 2 is MPEG-2.5.
struct Vector {
  const char* name;
  // The literal "layer1" means the frame writer builds the stream. Any other value is a shell line
  // whose {IN}, {IN_MONO}, {IN_WIDE} and {OUT} are filled with scratch paths.
  const char* command;  // made from in.wav (or in-mono.wav) into the file named `name`
  int version;          // expected header facts
  int layer;
  int channels;
  long rate;
  // Chooses which way the final length check points.
  int vbr;  // 0 CBR, 1 Xing
};

class MpaAccuracy : public ::testing::TestWithParam<Vector> {
 protected:
  static void SetUpTestSuite() {
    scratch = new mpatest::Scratch();
    haveEncoders = mpatest::haveTool("sox") && mpatest::haveTool("lame") && mpatest::haveTool("twolame");
    if (!haveEncoders) return;
    // Two seconds of tones, a sweep and noise, low-passed well below the top subband of the lowest
    // rate each vector is made at (the resampling encoders filter again).
    const std::string synth = " synth 2.2 sine 220 sine 3000 pinknoise vol 0.5 sinc -3000 ";
    // The && chain stops at the first failed run, so haveEncoders is true only when all three
    // inputs exist.
    haveEncoders = mpatest::run("sox -n -r 44100 -c 2 -b 16 " + (*scratch / "in.wav") + synth +
                                "remix 1 2 tremolo 3 60") &&
                   mpatest::run("sox -n -r 48000 -c 1 -b 16 " + (*scratch / "in-mono.wav") + synth) &&
                   mpatest::run("sox -n -r 44100 -c 2 -b 16 " + (*scratch / "in-wide.wav") +
                                " synth 2.2 sine 100-9000 pinknoise vol 0.6 sinc -9000 remix 1 2");
  }
  static void TearDownTestSuite() {
    delete scratch;
    scratch = nullptr;
  }
  // Shared by every vector of the suite; it is null outside the suite's lifetime.
  static mpatest::Scratch* scratch;
  static bool haveEncoders;
};
mpatest::Scratch* MpaAccuracy::scratch = nullptr;
bool MpaAccuracy::haveEncoders = false;

TEST_P(MpaAccuracy, EverySampleWithinOneStepOfTheReference) {
  const Vector& v = GetParam();
  Bytes file;
  if (std::string(v.command) == "layer1") {
    file = mpatest::layer1Stream(v.version, v.channels, v.rate, 40, 7);
  } else {
    if (!haveEncoders) GTEST_SKIP() << "sox, lame or twolame is missing";
    std::string command = v.command;
    // Every occurrence of each placeholder is replaced. OUT becomes the scratch path of v.name, so
    // "{OUT}.wav" names an intermediate WAV beside it.
    for (const char* key : {"IN_MONO", "IN_WIDE", "IN", "OUT"}) {
      const std::string value = std::string(key) == "IN"        ? *scratch / "in.wav"
                                : std::string(key) == "IN_MONO" ? *scratch / "in-mono.wav"
                                : std::string(key) == "IN_WIDE" ? *scratch / "in-wide.wav"
                                                                : *scratch / v.name;
      // The braces are part of the search, so "{IN}" never matches inside "{IN_MONO}". The length
      // removed is the key plus two, so "{OUT}" removes 5 characters.
      for (size_t at; (at = command.find(std::string("{") + key + "}")) != std::string::npos;)
        command.replace(at, std::strlen(key) + 2, value);
    }
    ASSERT_TRUE(mpatest::run(command)) << command;
    file = mpatest::readFile(*scratch / v.name);
  }
  ASSERT_FALSE(file.empty());

  const mpatest::Decoded ours = mpatest::decodeAll(file);
  ASSERT_TRUE(ours.opened);
  EXPECT_EQ(ours.format.nChannels, v.channels);
  EXPECT_EQ(long(ours.format.nSamplesPerSec), v.rate);
  const Reference ref = decodeReference(file, v.rate, v.channels);
  ASSERT_TRUE(ref.ok);
  // Frame counts must match exactly, and there must be more than 10 frames so the comparison
  // covers real audio.
  ASSERT_EQ(ours.frames.size(), ref.frames.size());
  ASSERT_GT(ours.frames.size(), 10u);
  const int versions[] = {MPG123_1_0, MPG123_2_0, MPG123_2_5};
  size_t worst = 0, worstFrame = 0, worstIndex = 0, mismatches = 0;
  int peak = 0;
  size_t halfway = 0, truncatedLikeOurs = 0;
  for (size_t f = 0; f < ours.frames.size(); ++f) {
    const mpg123_frameinfo& info = ref.infos[f];
    EXPECT_EQ(info.version, versions[v.version]);
    EXPECT_EQ(info.layer, v.layer);
    ASSERT_EQ(ours.frames[f].size(), ref.frames[f].size()) << "frame " << f;
    for (size_t i = 0; i < ours.frames[f].size(); ++i) {
      // Difference in LSBs against the reference truncated as ours is. Each sample off by more
      // than 1 is counted for the failure message.
      const size_t diff = size_t(std::abs(int(ours.frames[f][i]) - int(truncated(ref.frames[f][i]))));
      if (diff > 1) ++mismatches;
      // Where truncating and rounding the reference differ, ours must have truncated.
      const double exact = double(ref.frames[f][i]) * 32768.0;
      // Only in-range samples whose fraction is at least one half in size are counted. For
      // example, 100.7 truncates to 100 but rounds to 101 and is counted, while 100.3 gives 100
      // both ways and is skipped.
      if (std::fabs(exact) < 32767.0 && std::trunc(exact) != std::round(exact)) {
        ++halfway;
        if (ours.frames[f][i] == int16_t(std::trunc(exact))) ++truncatedLikeOurs;
      }
      peak = std::max(peak, std::abs(int(ours.frames[f][i])));
      // Only a strictly larger difference replaces the worst, so the first worst sample is the one
      // reported.
      if (diff > worst) worst = diff, worstFrame = f, worstIndex = i;
    }
  }
  EXPECT_GT(peak, 1000) << "the vector is (nearly) silent";
  // More than 99% of the counted samples must match truncation exactly. With 1000 counted, more
  // than 990 must match; with none counted, the check fails.
  EXPECT_GT(truncatedLikeOurs, halfway * 99 / 100) << "samples are truncated toward zero, not rounded";
  EXPECT_LE(worst, 1u) << mismatches << " samples off; worst at frame " << worstFrame << " sample "
                       << worstIndex;
  // CBR length estimates lie a little above the truth; Xing counts are exact.
  const uint64_t decodedBytes = uint64_t(ours.frames.size()) * ours.frameOutput;
  if (v.vbr)
    EXPECT_LE(ours.outputLength, decodedBytes);
  else
    EXPECT_GE(ours.outputLength, decodedBytes);
}

// Row fields are name, command, version index, layer, channels, rate and VBR flag. The rates of
// MPEG-2 and MPEG-2.5 rows fall in those versions' rate families. Some Layer II rows resample with
// sox into {OUT}.wav first and encode that file.
const Vector kVectors[] = {
    {"l3-44k-joint.mp3", "lame --quiet -b 128 -m j {IN} {OUT}", 0, 3, 2, 44100, 0},
    {"l3-44k-stereo-notag.mp3", "lame --quiet -t -b 192 -m s {IN} {OUT}", 0, 3, 2, 44100, 0},
    {"l3-44k-ms.mp3", "lame --quiet -b 112 -m f {IN} {OUT}", 0, 3, 2, 44100, 0},
    {"l3-48k-mono.mp3", "lame --quiet -b 64 -m m {IN_MONO} {OUT}", 0, 3, 1, 48000, 0},
    {"l3-32k-crc.mp3", "lame --quiet -p -b 96 --resample 32 {IN} {OUT}", 0, 3, 2, 32000, 0},
    {"l3-44k-id3v1.mp3", "lame --quiet -b 128 --id3v1-only --tt title {IN} {OUT}", 0, 3, 2, 44100, 0},
    {"l3-44k-nores.mp3", "lame --quiet --nores -b 160 {IN} {OUT}", 0, 3, 2, 44100, 0},
    {"l3-44k-vbr.mp3", "lame --quiet -V 2 {IN} {OUT}", 0, 3, 2, 44100, 1},
    {"l3-44k-wide.mp3", "lame --quiet -b 256 --lowpass 17 {IN_WIDE} {OUT}", 0, 3, 2, 44100, 0},
    {"l3-44k-320.mp3", "lame --quiet -b 320 --lowpass 17 {IN_WIDE} {OUT}", 0, 3, 2, 44100, 0},
    {"l3-22k.mp3", "lame --quiet -b 64 --resample 22.05 {IN} {OUT}", 1, 3, 2, 22050, 0},
    {"l3-24k-mono.mp3", "lame --quiet -b 32 -m m --resample 24 {IN_MONO} {OUT}", 1, 3, 1, 24000, 0},
    {"l3-16k-vbr.mp3", "lame --quiet -V 5 --resample 16 {IN} {OUT}", 1, 3, 2, 16000, 1},
    {"l3-11k.mp3", "lame --quiet -b 32 --resample 11.025 {IN} {OUT}", 2, 3, 2, 11025, 0},
    {"l3-12k-mono.mp3", "lame --quiet -b 24 -m m --resample 12 {IN_MONO} {OUT}", 2, 3, 1, 12000, 0},
    {"l3-8k.mp3", "lame --quiet -b 16 --resample 8 {IN} {OUT}", 2, 3, 2, 8000, 0},
    {"l2-44k-192.mp2", "twolame --quiet -b 192 {IN} {OUT}", 0, 2, 2, 44100, 0},
    {"l2-44k-96.mp2", "twolame --quiet -b 96 {IN} {OUT}", 0, 2, 2, 44100, 0},
    {"l2-44k-joint.mp2", "twolame --quiet -b 128 -m j {IN} {OUT}", 0, 2, 2, 44100, 0},
    {"l2-48k-mono.mp2", "twolame --quiet -b 64 -m m {IN_MONO} {OUT}", 0, 2, 1, 48000, 0},
    {"l2-32k-low.mp2", "sox {IN} -r 32000 {OUT}.wav && twolame --quiet -d -b 96 {OUT}.wav {OUT}", 0, 2, 2,
     32000, 0},
    {"l2-44k-crc.mp2", "twolame --quiet -p -b 256 {IN_WIDE} {OUT}", 0, 2, 2, 44100, 0},
    {"l2-22k.mp2", "sox {IN} -r 22050 {OUT}.wav && twolame --quiet -b 96 {OUT}.wav {OUT}", 1, 2, 2, 22050, 0},
    {"l2-16k-mono.mp2", "sox {IN_MONO} -r 16000 {OUT}.wav && twolame --quiet -b 32 {OUT}.wav {OUT}", 1, 2, 1,
     16000, 0},
    {"l1-44k-stereo", "layer1", 0, 1, 2, 44100, 0},
    {"l1-48k-mono", "layer1", 0, 1, 1, 48000, 0},
    {"l1-22k-stereo", "layer1", 1, 1, 2, 22050, 0},
};

// Test names come from the file name with every non-alphanumeric character turned into an
// underscore, so "l3-44k-joint.mp3" becomes "l3_44k_joint_mp3", as gtest names allow only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Vectors, MpaAccuracy, ::testing::ValuesIn(kVectors),
                         [](const ::testing::TestParamInfo<Vector>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
