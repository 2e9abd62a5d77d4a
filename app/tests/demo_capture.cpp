// The demo's music heard end to end: runs the demo program headless on the virtual clock with the mix
// captured to a WAV file, and checks that the capture is silent before the menu engine starts its
// looping tune, holds music for as long as the menu engine runs, that what sounds is the tune itself
// (decoded here on its own and compared) until the jingle joins it, and that the next engine's start
// clears the music. The menu script plays the tune with bgmPlay and the jingle with bgmPlaySound, so
// this covers the script natives, the music player, the streams, the Ogg Vorbis decoder and the mixer.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRate = 48000;
// Frames of one analysis window: 100 ms.
constexpr size_t kWindow = kRate / 10;
// A window whose RMS is below this (of full scale 32768) counts as silent; the tune's quietest
// passages stay well above it.
constexpr double kSilence = 30.0;

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

struct Capture {
  std::vector<int16_t> samples;  // interleaved stereo
  std::vector<double> rms;       // per window, both channels
};

// Reads the mixer's capture: a 44-byte PCM header (48 kHz, stereo, 16-bit) whose sizes match the file.
void readCapture(const fs::path& path, Capture& out) {
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GE(bytes.size(), 44u);
  ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  ASSERT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le16(bytes, 20), 1);
  EXPECT_EQ(le16(bytes, 22), 2);
  EXPECT_EQ(le32(bytes, 24), kRate);
  EXPECT_EQ(le16(bytes, 34), 16);
  ASSERT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
  const uint32_t data = le32(bytes, 40);
  // The header is rewritten when the device is released: its sizes cover everything mixed.
  ASSERT_EQ(size_t(data), bytes.size() - 44);
  EXPECT_EQ(le32(bytes, 4), data + 36);
  out.samples.resize(data / 2);
  for (size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = int16_t(le16(bytes, 44 + i * 2));
  for (size_t w = 0; (w + 1) * kWindow * 2 <= out.samples.size(); ++w) {
    double sum = 0;
    for (size_t i = w * kWindow * 2; i < (w + 1) * kWindow * 2; ++i)
      sum += double(out.samples[i]) * out.samples[i];
    out.rms.push_back(std::sqrt(sum / double(kWindow * 2)));
  }
}

// The left channel of an Ogg Vorbis file at the mix rate (linear interpolation, as the mixer does).
std::vector<double> decodeLeft(const fs::path& path) {
  std::vector<double> out;
  OggVorbis_File file;
  if (ov_fopen(path.c_str(), &file) != 0) return out;
  const vorbis_info* info = ov_info(&file, -1);
  const long rate = info->rate;
  std::vector<double> source;
  for (;;) {
    float** pcm = nullptr;
    int section = 0;
    const long n = ov_read_float(&file, &pcm, 4096, &section);
    if (n <= 0) break;
    source.insert(source.end(), pcm[0], pcm[0] + n);
  }
  ov_clear(&file);
  for (size_t i = 0;; ++i) {
    const double at = double(i) * double(rate) / kRate;
    const size_t k = size_t(at);
    if (k + 1 >= source.size()) break;
    out.push_back(32768.0 * (source[k] + (source[k + 1] - source[k]) * (at - double(k))));
  }
  return out;
}

// Correlation of the capture's left channel from frame `from` with the reference from frame 0.
double correlation(const std::vector<int16_t>& capture, size_t from, const std::vector<double>& reference,
                   size_t frames) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < frames && (from + i) * 2 < capture.size() && i < reference.size(); ++i) {
    const double a = capture[(from + i) * 2], b = reference[i];
    ab += a * b, aa += a * a, bb += b * b;
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

class DemoCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path demo = fs::path(TALVERIN_BINARY_DIR) / "demo";
    root = fs::path(TALVERIN_BINARY_DIR) / "demo-capture";
    fs::remove_all(root);
    for (const char* folder : {"data", "config", "tmp"}) fs::create_directories(root / "home" / folder);
    for (const char* file : {"system.dat", "ver"}) fs::copy_file(demo / file, root / file);
    fs::create_directories(root / "frames");  // the battle's frame dumps
    // A hard link where the disk allows it: the program is large in a sanitizer build.
    std::error_code linked;
    fs::create_hard_link(demo / "talverin", root / "talverin", linked);
    if (linked) fs::copy_file(demo / "talverin", root / "talverin");
  }

  // Runs the demo once (the recording run) and returns its exit code; a hang is killed.
  int runDemo() {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(root.c_str()) != 0) _exit(127);
      setenv("XDG_DATA_HOME", (root / "home/data").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (root / "home/config").c_str(), 1);
      setenv("TMPDIR", (root / "home/tmp").c_str(), 1);
      setenv("TALVERIN_VIRTUAL_CLOCK", "1", 1);
      setenv("TALVERIN_VIDEO", "headless", 1);  // never a window, display or not
      setenv("LP_NUM_THREADS", "0", 1);         // llvmpipe on the calling thread: the same pixels
      setenv("TALVERIN_DEBUG_OUTPUT", "stderr", 1);
      setenv("TALVERIN_AUDIO_CAPTURE", (root / "capture.wav").c_str(), 1);
      unsetenv("TALVERIN_AUDIO");
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      const int err = open((root / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      const std::string exe = (root / "talverin").string();
      char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
      execv(exe.c_str(), argv);
      _exit(127);
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string errors() const {
    std::ifstream in(root / "stderr.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root;
};

TEST_F(DemoCapture, TunePlaysWhileTheMenuEngineRuns) {
  ASSERT_EQ(runDemo(), 0) << errors();
  ASSERT_NE(errors().find("menu: from start, run 1"), std::string::npos) << errors();
  Capture capture;
  readCapture(root / "capture.wav", capture);
  if (HasFatalFailure()) return;

  // The first stretch of sounding windows is the tune: the menu engine runs 600 frames (10 s). The
  // battle after it has sounds of its own.
  size_t bestStart = 0, bestLength = 0;
  while (bestStart < capture.rms.size() && capture.rms[bestStart] < kSilence) ++bestStart;
  while (bestStart + bestLength < capture.rms.size() && capture.rms[bestStart + bestLength] >= kSilence)
    ++bestLength;
  ASSERT_GE(bestLength, 95u) << "longest sounding stretch " << bestLength / 10.0 << " s at "
                             << bestStart / 10.0 << " s of " << capture.rms.size() / 10.0 << " s";
  EXPECT_LE(bestLength, 105u);
  // The start engine plays nothing: silence comes first.
  EXPECT_GE(bestStart, 3u);
  for (size_t w = 0; w + 1 < bestStart; ++w) EXPECT_LT(capture.rms[w], kSilence) << "window " << w;

  // Music, not noise or a stuck level: it is neither clipped nor constant, and both channels differ
  // (the melody and the bass are panned apart).
  size_t clipped = 0, differing = 0;
  const size_t first = bestStart * kWindow * 2, last = (bestStart + bestLength) * kWindow * 2;
  for (size_t i = first; i < last; i += 2) {
    clipped += capture.samples[i] == 32767 || capture.samples[i] == -32768;
    differing += capture.samples[i] != capture.samples[i + 1];
  }
  EXPECT_EQ(clipped, 0u);
  EXPECT_GT(differing, (last - first) / 4);
  double lowest = 1e9, highest = 0;
  for (size_t w = bestStart; w < bestStart + bestLength; ++w) {
    lowest = std::min(lowest, capture.rms[w]);
    highest = std::max(highest, capture.rms[w]);
  }
  EXPECT_GT(highest, 1000.0);
  EXPECT_GT(highest, 2 * lowest);

  // The next engine clears the music: the basic engine that comes before the battle plays nothing.
  ASSERT_GT(capture.rms.size(), bestStart + bestLength + 6);
  for (size_t w = bestStart + bestLength + 1; w < bestStart + bestLength + 6; ++w)
    EXPECT_LT(capture.rms[w], kSilence) << "window " << w;

  // Sample by sample the tune as it was encoded: find where it starts (within the first sounding
  // window), then compare second by second. The jingle starts 9 s into the menu engine.
  const std::vector<double> tune = decodeLeft(fs::path(TALVERIN_BINARY_DIR) / "data/stage/menu/tune.ogg");
  ASSERT_GT(tune.size(), size_t(kRate) * 10);
  size_t onset = bestStart * kWindow;
  double best = -1;
  for (size_t from = bestStart > 0 ? (bestStart - 1) * kWindow : 0; from < (bestStart + 1) * kWindow;
       ++from) {
    const double c = correlation(capture.samples, from, tune, kWindow);
    if (c > best) best = c, onset = from;
  }
  for (size_t second = 0; second < 8; ++second) {
    const std::vector<double> part(tune.begin() + long(second * kRate),
                                   tune.begin() + long((second + 1) * kRate));
    EXPECT_GT(correlation(capture.samples, onset + second * kRate, part, kRate), 0.99) << "second " << second;
  }
  // With the jingle over it the mix is the tune plus something as loud.
  double extra = 0, music = 0;
  for (size_t i = size_t(9.1 * kRate); i < size_t(9.9 * kRate); ++i) {
    const double d = capture.samples[(onset + i) * 2] - tune[i];
    extra += d * d;
    music += tune[i] * tune[i];
  }
  EXPECT_GT(extra, music / 4);
}

}  // namespace
