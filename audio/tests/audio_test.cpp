// The audio layer on the headless mixer: the mixer read back, sources, the sound cache, streams
// stepped on the virtual clock, sound-effect groups served from memory, and the music player.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/LExceptGame.h"
#include "audio/BgmPlayer.h"
#include "audio/DWave.h"
#include "audio/DsndManager.h"
#include "audio/DsndStream.h"
#include "audio/LSeManager.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/DirectSound.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

namespace {

using platform::WAVEFORMATEX;

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
}
void put16(std::string& s, uint16_t v) {
  s += char(v);
  s += char(v >> 8);
}
std::string chunk(const char* id, const std::string& body) {
  std::string s(id, 4);
  put32(s, uint32_t(body.size()));
  s += body;
  if (body.size() & 1) s += '\0';
  return s;
}
std::string fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t align,
                std::string extra = "") {
  std::string s;
  put16(s, tag);
  put16(s, channels);
  put32(s, rate);
  put32(s, rate * align);
  put16(s, align);
  put16(s, bits);
  if (!extra.empty() || tag != 1) {
    put16(s, uint16_t(extra.size()));
    s += extra;
  }
  return s;
}
std::string riff(const char* type, const std::string& body) {
  return chunk("RIFF", std::string(type, 4) + body);
}
// 16-bit stereo PCM of the given frames (left, right).
std::string pcm(const std::vector<std::pair<int16_t, int16_t>>& frames) {
  std::string s;
  for (auto [l, r] : frames) {
    put16(s, uint16_t(l));
    put16(s, uint16_t(r));
  }
  return s;
}
std::string wave(uint32_t rate, const std::string& samples) {
  return riff("WAVE", chunk("fmt ", fmt(1, 2, rate, 16, 4)) + chunk("data", samples));
}

class Audio : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::clockSetVirtual(true);
    previous = platform::setDebugOutputSink([this](std::string_view text) { log += text; });
    kosm::gDebug.enabled = true;
    l3dReportFlags = 0;
    l3dLogLevel = 0;
    platform::soundTakeMix();
  }
  void TearDown() override {
    platform::setDebugOutputSink(previous);
    l3dTermCommon();
    platform::clockSetVirtual(false);
  }
  std::string log;
  platform::DebugOutputSink previous;
};

TEST_F(Audio, MixerSumsGainsCursorsAndEnds) {
  platform::IDirectSound* device = nullptr;
  ASSERT_EQ(platform::DirectSoundCreate(nullptr, &device, nullptr), platform::DS_OK);
  platform::IDirectSound* second = nullptr;
  EXPECT_EQ(platform::DirectSoundCreate(nullptr, &second, nullptr), platform::DSERR_ALLOCATED);
  const WAVEFORMATEX format{1, 2, 48000, 192000, 4, 16, 0};
  platform::DSBUFFERDESC desc;
  desc.flags = 0x180A8;
  desc.bufferBytes = 16;
  desc.format = &format;
  platform::IDirectSoundBuffer* a = nullptr;
  ASSERT_EQ(device->CreateSoundBuffer(&desc, &a, nullptr), platform::DS_OK);
  void* p = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(a->Lock(0, 0, &p, &n, nullptr, nullptr, platform::DSBLOCK_ENTIREBUFFER), platform::DS_OK);
  const std::string samples = pcm({{1000, -1000}, {2000, -2000}, {30000, -30000}, {4, 5}});
  std::memcpy(p, samples.data(), 16);
  a->Unlock(p, n, nullptr, 0);
  platform::IDirectSoundBuffer* b = nullptr;
  ASSERT_EQ(device->DuplicateSoundBuffer(a, &b), platform::DS_OK);  // shares the samples
  a->Play(0, 0, 0);
  b->SetVolume(-10000);
  b->Play(0, 0, platform::DSBPLAY_LOOPING);
  platform::soundMixFrames(6);
  std::vector<int16_t> mix = platform::soundTakeMix();
  const std::vector<int16_t> want = {1000, -1000, 2000, -2000, 30000, -30000, 4, 5, 0, 0, 0, 0};
  EXPECT_EQ(mix, want);
  uint32_t status = 0;
  a->GetStatus(&status);
  EXPECT_EQ(status, 0u);  // the one-shot ended once its end was mixed
  b->GetStatus(&status);
  EXPECT_EQ(status, platform::DSBSTATUS_PLAYING | platform::DSBSTATUS_LOOPING);
  uint32_t play = 0;
  b->GetCurrentPosition(&play, nullptr);
  EXPECT_EQ(play, 8u);  // six frames into a looping four-frame buffer
  // Both at full level saturate; -600 hundredths of a decibel is a gain of 10^-0.3.
  b->SetVolume(0);
  a->SetCurrentPosition(8);
  a->Play(0, 0, 0);
  b->SetCurrentPosition(8);
  platform::soundMixFrames(1);
  mix = platform::soundTakeMix();
  EXPECT_EQ(mix, (std::vector<int16_t>{32767, -32768}));
  EXPECT_NEAR(platform::soundGainFromAttenuation(-600), std::pow(10.0, -0.3), 1e-6);
  a->Release();
  b->Release();

  // What the real device refuses.
  platform::IDirectSoundBuffer* bad = nullptr;
  desc.bufferBytes = 3;
  EXPECT_EQ(device->CreateSoundBuffer(&desc, &bad, nullptr), platform::DSERR_INVALIDPARAM);
  desc.bufferBytes = 0x10000000;
  EXPECT_EQ(device->CreateSoundBuffer(&desc, &bad, nullptr), platform::DSERR_INVALIDPARAM);
  desc.bufferBytes = 16;
  for (WAVEFORMATEX f :
       {WAVEFORMATEX{2, 2, 48000, 192000, 4, 16, 0}, WAVEFORMATEX{1, 3, 48000, 288000, 6, 16, 0},
        WAVEFORMATEX{1, 2, 48000, 192000, 2, 16, 0}, WAVEFORMATEX{1, 2, 99, 396, 4, 16, 0},
        WAVEFORMATEX{1, 2, 48000, 1, 4, 16, 0}}) {
    desc.format = &f;
    EXPECT_EQ(device->CreateSoundBuffer(&desc, &bad, nullptr), platform::DSERR_BADFORMAT);
  }
  EXPECT_EQ(platform::soundLiveBuffers(), 0u);
  device->Release();
}

TEST_F(Audio, AttenuationTable) {
  const float inf = std::numeric_limits<float>::infinity();
  // Volumes a script may give: an infinite one is above 1.0, a NaN one counts as 0.
  const std::pair<float, int32_t> table[] = {{0.0f, -10000},
                                             {0.000001f, -9966},
                                             {0.25f, -1000},
                                             {0.5f, -500},
                                             {1.0f, 0},
                                             {2.0f, 0},
                                             {inf, 0},
                                             {1e30f, 0},
                                             {std::numeric_limits<float>::max(), 0},
                                             {-inf, -10000},
                                             {-0.0f, -10000},
                                             {std::numeric_limits<float>::denorm_min(), -10000},
                                             {std::numeric_limits<float>::quiet_NaN(), -10000}};
  for (auto [volume, want] : table) EXPECT_EQ(kosm::DsndVolumeToAttenuation(volume), want) << volume;
}

TEST_F(Audio, WaveSourcesFindTheirChunksAndCapReads) {
  auto open = [](const std::string& bytes, kosm::DWave& w) {
    kosm::DData file;
    modelwriter::openMemory(file, bytes, "test.wav");
    return w.Open(file);
  };
  const std::string samples = pcm({{1, 2}, {3, 4}, {5, 6}});
  {
    // data before fmt, an odd chunk with its pad byte in front of both.
    kosm::DWave w;
    ASSERT_TRUE(open(
        riff("WAVE", chunk("junk", "abc") + chunk("data", samples) + chunk("fmt ", fmt(1, 2, 44100, 16, 4))),
        w));
    EXPECT_EQ(w.kind, kosm::DWave::kPcm);
    EXPECT_EQ(w.outputLength, 12u);
    EXPECT_EQ(w.outputFormat.nSamplesPerSec, 44100u);
    char buffer[64];
    EXPECT_EQ(w.Read(buffer, 4), -1);  // before BeginDecode
    EXPECT_NE(log.find("[DWave] Run BeginDecode before Read 'test.wav'\r\n"), std::string::npos);
    ASSERT_TRUE(w.BeginDecode());
    EXPECT_EQ(w.Read(buffer, 64), 12);
    EXPECT_EQ(std::string(buffer, 12), samples);
    EXPECT_EQ(w.Read(buffer, 64), 0);
    w.Rewind();
    w.SeekTime(2.0f / 44100.0f);
    EXPECT_EQ(w.Read(buffer, 64), 4);
  }
  {
    // A "fmt " chunk below 16 bytes fails even with playable data; a data chunk longer than the file
    // is cut to what is there.
    kosm::DWave w;
    EXPECT_FALSE(
        open(riff("WAVE", chunk("fmt ", fmt(1, 2, 44100, 16, 4).substr(0, 14)) + chunk("data", samples)), w));
    std::string lying = riff("WAVE", chunk("fmt ", fmt(1, 2, 44100, 16, 4)) + chunk("data", samples));
    lying[lying.size() - 16] = '\xFF';  // data size low byte
    lying[lying.size() - 15] = '\xFF';
    ASSERT_TRUE(open(lying, w));
    EXPECT_EQ(w.outputLength, 12u);
  }
  {
    // SeekTime of 0.5 s at 44.1 kHz 16-bit stereo skips 88200 bytes.
    kosm::DWave w;
    ASSERT_TRUE(open(wave(44100, std::string(200000, '\0')), w));
    w.BeginDecode();
    w.SeekTime(0.5f);
    std::vector<char> rest(300000);
    EXPECT_EQ(w.Read(rest.data(), uint32_t(rest.size())), 200000 - 88200);
  }
  {
    // An AVI whose first stream is video reads the chunks of stream 01.
    std::string strh(56, '\0');
    std::memcpy(strh.data(), "vids", 4);
    const std::string video = chunk("LIST", std::string("strl") + chunk("strh", strh));
    std::memcpy(strh.data(), "auds", 4);
    const std::string audio =
        chunk("LIST", std::string("strl") + chunk("strh", strh) + chunk("strf", fmt(1, 2, 22050, 16, 4)));
    const std::string hdrl =
        chunk("LIST", std::string("hdrl") + chunk("avih", std::string(56, '\0')) + video + audio);
    const std::string movi =
        chunk("LIST", std::string("movi") + chunk("00dc", "frame") + chunk("01wb", pcm({{7, 8}})) +
                          chunk("00dc", "frame2") + chunk("01wb", pcm({{9, 10}, {11, 12}})));
    kosm::DWave w;
    ASSERT_TRUE(open(riff("AVI ", hdrl + movi), w));
    EXPECT_EQ(w.kind, kosm::DWave::kAvi);
    EXPECT_EQ(w.outputLength, 12u);
    w.BeginDecode();
    char buffer[16];
    ASSERT_EQ(w.Read(buffer, 16), 12);
    EXPECT_EQ(std::string(buffer, 12), pcm({{7, 8}, {9, 10}, {11, 12}}));
  }
  {
    // mu-law through the codec registry; an unknown tag is refused with the codec line.
    kosm::DWave w;
    ASSERT_TRUE(open(riff("WAVE", chunk("fmt ", fmt(7, 1, 8000, 8, 1)) +
                                      chunk("data", std::string("\xFF\x7F\x00\x80", 4))),
                     w));
    EXPECT_EQ(w.kind, kosm::DWave::kAcm);
    EXPECT_EQ(w.outputLength, 8u);
    ASSERT_TRUE(w.BeginDecode());
    int16_t out[4];
    ASSERT_EQ(w.Read(out, 8), 8);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], -32124);
    EXPECT_EQ(out[3], 32124);
    kosm::DWave unknown;
    log.clear();
    EXPECT_FALSE(open(riff("WAVE", chunk("fmt ", fmt(0x99, 1, 8000, 8, 1)) + chunk("data", "ab")), unknown));
    EXPECT_EQ(log, "[DWave] Can't init ACM to 'test.wav'\r\n");
  }
}

// Memory that counts the reads made of it.
class CountingFile : public kosm::DDataOverride {
 public:
  std::string data;
  size_t position = 0;
  uint32_t reads = 0;
  int32_t Write(const void*, uint32_t) override { return -1; }
  int32_t Read(void* buffer, uint32_t count) override {
    ++reads;
    const size_t n = position < data.size() ? std::min<size_t>(count, data.size() - position) : 0;
    if (n != 0) std::memcpy(buffer, data.data() + position, n);
    position += n;
    return int32_t(n);
  }
  bool Seek(int32_t p, int32_t kind) override {
    const int64_t target = kind == kosm::DData::kSeekEnd ? int64_t(data.size()) + p : p;
    if (target < 0) return false;
    position = size_t(target);
    return true;
  }
  int32_t Tell() override { return int32_t(position); }
  int32_t GetSize() override { return int32_t(data.size()); }
  bool SetEnd() override { return false; }
  bool Flush() override { return true; }
};

// Opening an AVI walks its chunks once: thousands of lists before the header list and inside it
// cost reads in proportion to their number. The stream number counts every list in the header list.
TEST_F(Audio, AviHeadersAreFoundInOnePass) {
  const uint32_t lists = 3000;
  std::string junk;
  for (uint32_t i = 0; i < lists; ++i) junk += chunk("LIST", "junk");
  std::string strh(56, '\0');
  std::memcpy(strh.data(), "auds", 4);
  const std::string audio =
      chunk("LIST", std::string("strl") + chunk("strh", strh) + chunk("strf", fmt(1, 2, 22050, 16, 4)));
  std::string inner;
  for (uint32_t i = 0; i < 12; ++i) inner += chunk("LIST", "odml");
  const std::string hdrl =
      chunk("LIST", std::string("hdrl") + chunk("avih", std::string(56, '\0')) + inner + audio);
  const std::string movi = chunk("LIST", std::string("movi") + chunk("12wb", pcm({{7, 8}})) +
                                             chunk("00dc", "f") + chunk("12wb", pcm({{9, 10}})));
  kosm::rcptr<CountingFile> memory;
  memory.New();
  memory->data = riff("AVI ", junk + hdrl + junk + movi);
  kosm::DData file;
  ASSERT_TRUE(file.OpenOverride(kosm::rcptr<kosm::DDataOverride>(memory), "long.avi"));
  kosm::DWave w;
  ASSERT_TRUE(w.Open(file));
  EXPECT_LT(memory->reads, 10 * (2 * lists + 30));
  EXPECT_EQ(w.kind, kosm::DWave::kAvi);
  EXPECT_EQ(w.outputLength, 8u);
  ASSERT_TRUE(w.BeginDecode());
  char buffer[16];
  ASSERT_EQ(w.Read(buffer, 16), 8);
  EXPECT_EQ(std::string(buffer, 8), pcm({{7, 8}, {9, 10}}));
}

// Every codec of the registry decodes exactly as sox decodes the same file.
TEST_F(Audio, CodecsMatchSox) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  const std::string dir = std::string(TALVERIN_BINARY_DIR) + "/audio-codecs-" + std::to_string(getpid());
  std::system(("mkdir -p " + dir).c_str());
  const std::string src = dir + "/tone.wav";
  ASSERT_EQ(
      std::system(("sox -n -r 22050 -c 2 -b 16 " + src + " synth 0.3 sine 440 sine 660 2>/dev/null").c_str()),
      0);
  auto slurp = [](const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    std::string s;
    char buffer[4096];
    size_t n;
    while (f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
    if (f) std::fclose(f);
    return s;
  };
  for (const char* encoding : {"ima-adpcm", "ms-adpcm", "a-law", "u-law", "gsm-full-rate"}) {
    const std::string coded = dir + "/" + encoding + ".wav", ref = dir + "/" + encoding + ".raw";
    const std::string shape =
        std::string(encoding) == "gsm-full-rate" ? " -r 8000 -c 1" : "";  // GSM: mono 8 kHz
    ASSERT_EQ(std::system(("sox " + src + shape + " -e " + encoding + " " + coded + " 2>/dev/null").c_str()),
              0);
    ASSERT_EQ(
        std::system(("sox " + coded + " -e signed-integer -b 16 -t raw " + ref + " 2>/dev/null").c_str()), 0);
    const std::string expected = slurp(ref);
    kosm::DData file;
    modelwriter::openMemory(file, slurp(coded), "coded.wav");
    kosm::DWave w;
    ASSERT_TRUE(w.Open(file)) << encoding;
    ASSERT_TRUE(w.BeginDecode()) << encoding;
    std::string decoded(w.outputLength, '\0');
    ASSERT_EQ(w.Read(decoded.data(), w.outputLength), int32_t(w.outputLength)) << encoding;
    // sox leaves out the padding of a last partial block; everything it gives must match exactly.
    ASSERT_GE(decoded.size(), expected.size()) << encoding;
    EXPECT_TRUE(decoded.compare(0, expected.size(), expected) == 0) << encoding;
  }
}

// WAVE_FORMAT_EXTENSIBLE with integer and float sub-formats converts to 16-bit PCM: integers keep
// their top 16 bits (8-bit ones are unsigned), floats are scaled by 32768, rounded and clipped.
TEST_F(Audio, ExtensibleWavesConvertTo16Bits) {
  auto extensible = [](uint16_t channels, uint16_t bits, uint16_t sub, const std::string& data,
                       uint16_t align = 0) {
    std::string extra;
    put16(extra, bits);  // valid bits
    put32(extra, channels == 1 ? 4 : 3);
    put16(extra, sub);
    extra += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    if (align == 0) align = uint16_t(channels * bits / 8);
    return riff("WAVE", chunk("fmt ", fmt(0xFFFE, channels, 8000, bits, align, extra)) + chunk("data", data));
  };
  auto f32 = [](std::initializer_list<float> values) {
    std::string out;
    for (float v : values) out.append(reinterpret_cast<const char*>(&v), 4);
    return out;
  };
  auto f64 = [](std::initializer_list<double> values) {
    std::string out;
    for (double v : values) out.append(reinterpret_cast<const char*>(&v), 8);
    return out;
  };
  struct Case {
    const char* what;
    std::string file;
    std::vector<int16_t> want;  // empty: refused
  } cases[] = {
      {"16-bit stereo",
       extensible(2, 16, 1, pcm({{1000, -1000}, {-32768, 32767}})),
       {1000, -1000, -32768, 32767}},
      {"24-bit",
       extensible(1, 24, 1, std::string("\x56\x34\x12\x00\x00\x80\xFF\xFF\xFF", 9)),
       {0x1234, -32768, -1}},
      {"32-bit", extensible(1, 32, 1, std::string("\x78\x56\x34\x12\x00\x00\x00\x80", 8)), {0x1234, -32768}},
      {"8-bit", extensible(1, 8, 1, std::string("\x80\xFF\x00", 3)), {0, 32512, -32768}},
      {"float",
       extensible(1, 32, 3, f32({0.5f, -1.0f, 2.0f, -0.00002f, std::nanf("")})),
       {16384, -32768, 32767, -1, 0}},
      {"double stereo", extensible(2, 64, 3, f64({0.25, -0.25})), {8192, -8192}},
      {"16-bit float", extensible(1, 16, 3, "ab"), {}},
      {"unknown sub-format", extensible(1, 16, 2, "ab"), {}},
      {"block align off", extensible(2, 16, 1, "abcd", 2), {}},
  };
  for (const Case& c : cases) {
    kosm::DData file;
    modelwriter::openMemory(file, c.file, "ext.wav");
    kosm::DWave w;
    log.clear();
    const bool opened = w.Open(file);
    ASSERT_EQ(opened, !c.want.empty()) << c.what;
    if (!opened) {
      EXPECT_EQ(log, "[DWave] Can't init ACM to 'ext.wav'\r\n") << c.what;
      continue;
    }
    EXPECT_EQ(w.kind, kosm::DWave::kAcm) << c.what;
    EXPECT_EQ(w.outputFormat.wBitsPerSample, 16u) << c.what;
    ASSERT_TRUE(w.BeginDecode()) << c.what;
    std::vector<int16_t> got(c.want.size() + 4);
    ASSERT_EQ(w.Read(got.data(), uint32_t(got.size() * 2)), int32_t(c.want.size() * 2)) << c.what;
    got.resize(c.want.size());
    EXPECT_EQ(got, c.want) << c.what;
  }
}

std::string slurpFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  std::string s;
  char buffer[4096];
  size_t n;
  while (f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
  if (f) std::fclose(f);
  return s;
}

// Every PCM byte a source gives, read in pieces of `piece` bytes.
std::string readAll(kosm::DWave& w, uint32_t piece) {
  std::string out;
  std::vector<char> buffer(piece);
  for (int32_t got; (got = w.Read(buffer.data(), piece)) > 0;) out.append(buffer.data(), size_t(got));
  return out;
}

// MPEG audio stored in WAVE (tags 0x55 and 0x50) and in AVI audio chunks cut anywhere decodes through
// the codec registry to exactly what the same frames give as a plain MPEG file; a rewind starts over.
TEST_F(Audio, MpegInsideWaveAndAviDecodesLikeThePlainStream) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  const std::string dir = std::string(TALVERIN_BINARY_DIR) + "/audio-mpeg-wave-" + std::to_string(getpid());
  std::system(("mkdir -p " + dir).c_str());
  const std::string src = dir + "/tone.wav";
  ASSERT_EQ(
      std::system(("sox -n -r 32000 -c 2 -b 16 " + src + " synth 0.4 sine 440 sine 550 2>/dev/null").c_str()),
      0);
  struct Case {
    const char* tool;
    const char* command;
    uint16_t tag;
    uint32_t kbps;
  } cases[] = {{"lame", "lame --quiet -t -b 96 %s %s", 0x55, 96},
               {"twolame", "twolame --quiet -b 128 %s %s", 0x50, 128}};
  int ran = 0;
  for (const Case& c : cases) {
    if (std::system((std::string("command -v ") + c.tool + " >/dev/null 2>&1").c_str()) != 0) continue;
    ++ran;
    SCOPED_TRACE(c.tool);
    const std::string out = dir + "/tone." + c.tool;
    char command[1024];
    std::snprintf(command, sizeof command, c.command, src.c_str(), out.c_str());
    ASSERT_EQ(std::system((std::string(command) + " 2>/dev/null").c_str()), 0);
    const std::string frames = slurpFile(out);
    ASSERT_GT(frames.size(), 1000u);

    kosm::DData plainFile;
    modelwriter::openMemory(plainFile, frames, "plain");
    kosm::DWave plain;
    ASSERT_TRUE(plain.Open(plainFile));
    ASSERT_EQ(plain.kind, kosm::DWave::kMpeg);
    ASSERT_TRUE(plain.BeginDecode());
    const std::string expected = readAll(plain, 1 << 20);
    ASSERT_GE(expected.size(), 32000u * 4 * 4 / 10);

    std::string extra;  // the codec record after cbSize
    if (c.tag == 0x55) {
      put16(extra, 1);                                      // id
      put32(extra, 2);                                      // flags: padding as the frames say
      put16(extra, uint16_t(144 * c.kbps * 1000 / 32000));  // frame size
      put16(extra, 1);                                      // frames per block
      put16(extra, 1393);                                   // codec delay
    } else {
      put16(extra, 2);  // Layer II
      put32(extra, c.kbps * 1000);
      put16(extra, 1);  // stereo
      put16(extra, 0);
      put16(extra, 1);
      put16(extra, 0);
      put32(extra, 0);
      put32(extra, 0);
    }
    std::string format = fmt(c.tag, 2, 32000, 0, 1, extra);
    const uint32_t bytesPerSecond = c.kbps * 125;  // the record's byte rate is the stream's
    for (int i = 0; i < 4; ++i) format[8 + i] = char(bytesPerSecond >> (8 * i));
    const std::string waveFile = riff("WAVE", chunk("fmt ", format) + chunk("data", frames));

    std::string strh(56, '\0');
    std::memcpy(strh.data(), "auds", 4);
    std::string movi = "movi";
    for (size_t at = 0, piece = 1; at < frames.size(); at += piece, piece = piece * 7 % 1500 + 1)
      movi += chunk("00dc", "frame") + chunk("00wb", frames.substr(at, piece));
    const std::string aviFile = riff(
        "AVI ",
        chunk("LIST", std::string("hdrl") + chunk("avih", std::string(56, '\0')) +
                          chunk("LIST", std::string("strl") + chunk("strh", strh) + chunk("strf", format))) +
            chunk("LIST", movi));

    for (const std::string* bytes : {&waveFile, &aviFile}) {
      kosm::DData file;
      modelwriter::openMemory(file, *bytes, "wrapped");
      kosm::DWave w;
      ASSERT_TRUE(w.Open(file));
      EXPECT_EQ(w.kind & kosm::DWave::kAcm, kosm::DWave::kAcm);
      EXPECT_EQ(w.outputFormat.nSamplesPerSec, 32000u);
      EXPECT_EQ(w.outputFormat.nChannels, 2u);
      EXPECT_GE(w.outputLength, expected.size());
      ASSERT_TRUE(w.BeginDecode());
      std::string half(expected.size() / 2, '\0');
      ASSERT_EQ(w.Read(half.data(), uint32_t(half.size())), int32_t(half.size()));
      EXPECT_TRUE(half == expected.substr(0, half.size()));
      w.Rewind();
      const std::string all = readAll(w, 3000);
      EXPECT_EQ(all.size(), expected.size());
      EXPECT_TRUE(all == expected);
    }
  }
  if (ran == 0) GTEST_SKIP() << "no MPEG encoder is installed";
}

// MPEG audio and Ogg Vorbis open by content through their decoders; a file ending in an ID3v1 tag
// loses the tag, and the decoded stream is the tone that was encoded.
TEST_F(Audio, MpegAndVorbisSourcesDecodeThroughDWave) {
  const std::string dir = std::string(TALVERIN_BINARY_DIR) + "/audio-compressed";
  std::system(("mkdir -p " + dir).c_str());
  const std::string src = dir + "/tone.wav";
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + src + " synth 0.5 sine 440 2>/dev/null").c_str()),
            0);
  auto slurp = [](const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    std::string s;
    char buffer[4096];
    size_t n;
    while (f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
    if (f) std::fclose(f);
    return s;
  };
  struct Case {
    const char* tool;
    const char* command;
    uint32_t kind;
  };
  const Case cases[] = {{"lame", "lame --quiet -b 128 --id3v1-only --tt tone %s %s", kosm::DWave::kMpeg},
                        {"sox", "sox %s %s", kosm::DWave::kVorbis}};
  for (const Case& c : cases) {
    if (std::system((std::string("command -v ") + c.tool + " >/dev/null 2>&1").c_str()) != 0) continue;
    const std::string out = dir + "/tone" + (c.kind == kosm::DWave::kMpeg ? ".mp3" : ".ogg");
    char command[1024];
    std::snprintf(command, sizeof command, c.command, src.c_str(), out.c_str());
    ASSERT_EQ(std::system((std::string(command) + " 2>/dev/null").c_str()), 0) << command;
    std::string bytes = slurp(out);
    if (c.kind == kosm::DWave::kMpeg) {
      // Most MP3 files start with an ID3v2 tag; this one's text holds FF FE, a Layer I header's first
      // bytes, and a footer.
      std::string tag("ID3\x04\x00\x10\x00\x00\x01\x00", 10);  // 128 bytes of frames, 10 of footer
      for (int i = 0; i < 138; ++i) tag += "\xFF\xFE\x90"[i % 3];
      bytes = tag + bytes;
    }
    kosm::DData file;
    modelwriter::openMemory(file, bytes, "tone");
    kosm::DWave w;
    ASSERT_TRUE(w.Open(file)) << c.tool;
    EXPECT_EQ(w.kind, c.kind);
    EXPECT_EQ(w.outputFormat.nSamplesPerSec, 44100u);
    EXPECT_EQ(w.outputFormat.nChannels, 2u);
    ASSERT_TRUE(w.BeginDecode());
    std::string pcm(w.outputLength, '\0');
    const int32_t got = w.Read(pcm.data(), w.outputLength);
    // At least the half second encoded (encoders add padding), never more than the length at open.
    EXPECT_GE(got, int32_t(44100 * 4 / 2)) << c.tool;
    EXPECT_LE(uint32_t(got), w.outputLength);
    int16_t peak = 0;
    for (int32_t i = 0; i + 1 < got; i += 2)
      peak = std::max<int16_t>(peak, int16_t(uint8_t(pcm[i]) | pcm[i + 1] << 8));
    EXPECT_GT(peak, 8000) << c.tool;  // the tone, not silence
    w.Rewind();
    w.SeekTime(0.25f);
    std::vector<char> rest(w.outputLength);
    EXPECT_LT(w.Read(rest.data(), uint32_t(rest.size())), got) << c.tool;
  }
}

// Bytes that no decoder takes are refused with a line naming the file, even when they hold false
// MPEG frame syncs.
TEST_F(Audio, UndecodableFilesAreRefusedByName) {
  std::string noise(5000, '\0');
  uint32_t x = 39;
  for (char& b : noise) {
    x = x * 1103515245u + 12345u;
    b = char(x >> 16);
  }
  for (size_t at = 100; at + 4 < noise.size(); at += 700) noise.replace(at, 4, "\xFF\xFB\x90\xC0");
  for (const std::string& bytes : {noise, std::string(4000, '\xFF')}) {
    kosm::DData file;
    modelwriter::openMemory(file, bytes, "tune.ogg");
    kosm::DWave w;
    log.clear();
    EXPECT_FALSE(w.Open(file));
    EXPECT_EQ(log, "[DWave] No decoder takes 'tune.ogg'\r\n");
  }
}

class Sound : public Audio {
 protected:
  void SetUp() override {
    Audio::SetUp();
    ASSERT_TRUE(manager.Create(nullptr));
  }
  void TearDown() override {
    manager.Release();
    Audio::TearDown();
  }
  kosm::rcptr<kosm::DsndBuffer> load(const char* name, const std::string& bytes) {
    kosm::DData file;
    modelwriter::openMemory(file, bytes, name);
    return manager.LoadBuffer(name, file);
  }
  kosm::DsndManager manager;
};

TEST_F(Sound, CacheVoicesAndDuckTransitions) {
  auto voice = load("se/Hit.wav", wave(48000, pcm({{100, 100}, {200, 200}})));
  ASSERT_TRUE(voice);
  EXPECT_EQ(manager.cache.GetCount(), 1u);
  auto second = manager.GetBuffer("SE/hit.WAV");  // ASCII case folded
  ASSERT_TRUE(second);
  EXPECT_EQ(manager.cache.GetCount(), 1u);
  second->Play(1.0f);
  platform::soundMixFrames(2);
  EXPECT_EQ(platform::soundTakeMix(), (std::vector<int16_t>{100, 100, 200, 200}));
  voice.Reset();
  second.Reset();  // the last voice takes the sound out of the cache
  EXPECT_EQ(manager.cache.GetCount(), 0u);
  EXPECT_FALSE(manager.GetBuffer("se/hit.wav"));
  log.clear();
  EXPECT_FALSE(load("bad.wav", "not a sound"));
  EXPECT_EQ(log, "[DWave] No decoder takes 'bad.wav'\r\n[DsndData] Can't read wave data \"bad.wav\"\r\n");

  // Ducking: streams hear only the transitions between no bits and some bits.
  kosm::DData file;
  modelwriter::openMemory(file, wave(48000, std::string(192000 * 2, '\0')), "music.wav");
  auto stream = manager.CreateFileStream(file);
  ASSERT_TRUE(stream);
  stream->manualCycles = true;
  stream->Play(1.0f, 0.0f, 0.5f, 0.0f);
  manager.SetDuck(1);
  EXPECT_TRUE(stream->flags & kosm::DsndStream::kDuckRequest);
  stream->_Cycle(platform::timeGetTime());
  EXPECT_FLOAT_EQ(stream->duckRamp.current, 0.5f);
  manager.SetDuck(2);
  EXPECT_FALSE(stream->flags & kosm::DsndStream::kDuckRequest);
  manager.ClearDuck(1);
  EXPECT_FALSE(stream->flags & kosm::DsndStream::kDuckRequest);
  manager.ClearDuck(2);
  EXPECT_TRUE(stream->flags & kosm::DsndStream::kDuckRequest);
  stream->_Cycle(platform::timeGetTime());
  EXPECT_FLOAT_EQ(stream->duckRamp.current, 1.0f);
  stream.Reset();
  EXPECT_EQ(manager.streams.GetCount(), 0u);
}

TEST_F(Sound, StreamsEndAfterTheirLastBytePlays) {
  // Half a second of 48 kHz audio in a one-second ring, played once.
  std::string half;
  for (int i = 0; i < 24000; ++i) half += pcm({{int16_t(i), int16_t(-i)}});
  kosm::DData file;
  modelwriter::openMemory(file, wave(48000, half), "short.wav");
  auto stream = manager.CreateFileStream(file);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->remaining, 96000u);
  stream->manualCycles = true;
  stream->Play(1.0f, 0.0f, 1.0f, 0.0f);
  ASSERT_TRUE(stream->IsPlaying());
  platform::soundMixFrames(12000);
  EXPECT_TRUE(stream->_Cycle(platform::timeGetTime()));
  EXPECT_EQ(stream->remaining, 96000u - 48000u);
  std::vector<int16_t> mix = platform::soundTakeMix();
  EXPECT_EQ(mix[2 * 11999], 11999);
  platform::soundMixFrames(12000);
  EXPECT_FALSE(stream->_Cycle(platform::timeGetTime()));  // exactly its bytes were played
  stream->_End();
  EXPECT_FALSE(stream->IsPlaying());
  stream->Play(1.0f, 0.0f, 1.0f, 0.0f);  // played out: nothing until Rewind
  EXPECT_FALSE(stream->IsPlaying());
  stream->Rewind();
  stream->Play(1.0f, 0.0f, 1.0f, 0.0f);
  EXPECT_TRUE(stream->IsPlaying());
  stream->FadeOut(0.0f);  // stops at the next cycle
  EXPECT_FALSE(stream->_Cycle(platform::timeGetTime()));
  EXPECT_EQ(stream->fade.current, 0.0f);

  // A playlist item whose format differs is refused.
  kosm::rcptr<kosm::DsndList> list;
  list.New();
  kosm::DData a, b;
  modelwriter::openMemory(a, wave(48000, half), "a.wav");
  modelwriter::openMemory(b, wave(44100, half), "b.wav");
  EXPECT_TRUE(list->Add(a, 2));
  EXPECT_FALSE(list->Add(b, 0));
  EXPECT_EQ(list->items.GetCount(), 1u);
  // Repeat 2 plays three times, then the list ends.
  list->Reset();
  EXPECT_TRUE(list->Next());
  EXPECT_TRUE(list->Next());
  EXPECT_FALSE(list->Next());
}

// A looping item that opens but never yields audio ends after its rewind gives nothing, with one log
// line naming it, whether the prefill or a later refill reaches it; what comes before it plays whole.
TEST_F(Sound, LoopingItemsWithoutAudioEnd) {
  for (const uint32_t goodFrames : {0u, 24000u, 72000u}) {
    SCOPED_TRACE(goodFrames);
    kosm::rcptr<kosm::DsndList> list;
    list.New();
    kosm::DData good, dead;
    modelwriter::openMemory(
        good, wave(48000, pcm(std::vector<std::pair<int16_t, int16_t>>(goodFrames, {1000, 1000}))),
        "good.wav");
    modelwriter::openMemory(dead, wave(48000, ""), "dead.wav");
    if (goodFrames != 0) {
      ASSERT_TRUE(list->Add(good, 0));
    }
    ASSERT_TRUE(list->Add(dead, -1));
    log.clear();
    platform::soundTakeMix();
    auto stream = manager.CreateStream(list);  // the prefill
    ASSERT_TRUE(stream);
    stream->manualCycles = true;
    for (int round = 0; round < 2; ++round) {
      stream->Rewind();
      stream->Play(1.0f, 0.0f, 1.0f, 0.0f);
      int cycles = 0;
      while (stream->IsPlaying() && cycles < 20) {
        platform::soundMixFrames(12000);
        if (!stream->_Cycle(platform::timeGetTime())) stream->_End();
        ++cycles;
      }
      EXPECT_FALSE(stream->IsPlaying());
      const std::vector<int16_t> mix = platform::soundTakeMix();
      EXPECT_EQ(uint32_t(std::count(mix.begin(), mix.end(), int16_t(1000))), 2 * goodFrames);
    }
    EXPECT_EQ(log, "[DsndStream] No audio in 'dead.wav': not repeated\r\n");
  }
}

TEST_F(Sound, RampsJumpOnceAndMoveInRealTime) {
  kosm::DsndStream::_RAMP r;
  kosm::DsndStream::_RampStart(r, 0.0f, 0.5f);
  EXPECT_EQ(r.current, 0.5f);
  EXPECT_TRUE(kosm::DsndStream::_RampAdvance(r, 10));  // the jump is reported once
  EXPECT_FALSE(kosm::DsndStream::_RampAdvance(r, 10));
  kosm::DsndStream::_RampStart(r, 1.0f, 1.0f);  // 0.5 per second at speed 1: 500 ms
  EXPECT_EQ(r.duration, 500u);
  EXPECT_TRUE(kosm::DsndStream::_RampAdvance(r, 250));
  EXPECT_FLOAT_EQ(r.current, 0.75f);
  EXPECT_TRUE(kosm::DsndStream::_RampAdvance(r, 300));
  EXPECT_EQ(r.current, 1.0f);
  EXPECT_EQ(r.duration, 0u);
  EXPECT_FALSE(kosm::DsndStream::_RampAdvance(r, 300));
  // Levels and speeds a script may give: a NaN target jumps there, a span of more than 2^32
  // milliseconds takes the longest ramp there is rather than a wrapped or undefined one.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float speed, target;
    uint32_t duration;
  } cases[] = {{1.0f, nan, 0u},
               {1.0f, std::numeric_limits<float>::infinity(), UINT32_MAX},
               {1.0f, 1e30f, UINT32_MAX},
               {0.00001f, 50.0f, UINT32_MAX},  // 4.9e9 ms
               {0.001f, 3.0f, 2000000u}};
  for (const auto& c : cases) {
    r = kosm::DsndStream::_RAMP{};
    r.current = 1.0f;
    kosm::DsndStream::_RampStart(r, c.speed, c.target);
    EXPECT_EQ(r.duration, c.duration) << c.target;
  }
}

// Serves sound-effect groups and sounds from memory through the pack override.
class MemoryPacks : public LFmOverride {
 public:
  bool IsDataExist(const char* name) override { return files.count(name) != 0; }
  bool OpenData(kosm::DData& stream, const char* name, uint32_t) override {
    auto it = files.find(name);
    if (it == files.end()) return false;
    modelwriter::openMemory(stream, it->second, name);
    return true;
  }
  std::map<std::string, std::string> files;
};

class Groups : public Sound {
 protected:
  void SetUp() override {
    Sound::SetUp();
    lfmInit();
    packs.New();
    lfmRegistOverride(kosm::rcptr<LFmOverride>(packs));
    lfmDefaultPack = lfmRegistPack("");
    se = new LSeManager(&manager);
    se->_ReserveTypeSetting();
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "log:\n%s\n", log.c_str());
    delete se;
    lfmRegistOverride({});
    lfmTerm();
    Sound::TearDown();
  }
  kosm::rcptr<MemoryPacks> packs;
  LSeManager* se = nullptr;
};

TEST_F(Groups, PropFilesVoicesKeysAndDucking) {
  const std::string tone = wave(48000, pcm({{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  packs->files["fx/hit.wav"] = tone;
  packs->files["fx/boom.wav"] = tone;
  // @se07 counts for the number of sounds; sound 7 itself reads only "@se7". A Shift-JIS trail byte
  // 0x5C inside a quoted value is no escape; the full-width space separates.
  packs->files["fx/group.prp"] =
      "@prop count=2 flags=\"stop\"\r\n"
      "@se0 name = hit count = 2 flags = \"stop autovol\"\n"
      "@se2\x81\x40name=boom count=1 flags=\"3d\"\n"
      "@se3 name=\"\x95\x5C\" count=1\n"
      "; @se07 is only counted\n"
      "@se4 name=missing\n";
  LSeManager::_GROUPINFO* g = se->LoadGroup(0, "fx/group", nullptr, 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->soundCount, 8u);
  EXPECT_EQ(g->sounds[0].voiceCount, 2u);
  EXPECT_EQ(g->sounds[0].flags, 3u);
  EXPECT_EQ(g->sounds[1].voiceCount, 0u);  // defaults, no name
  EXPECT_EQ(g->sounds[1].flags, 1u);
  EXPECT_EQ(g->sounds[2].voiceCount, 1u);
  EXPECT_EQ(g->sounds[2].flags, 0u);
  EXPECT_EQ(g->sounds[3].voiceCount, 0u);  // "表.wav" is not in the pack
  EXPECT_EQ(g->sounds[4].voiceCount, 0u);
  EXPECT_EQ(se->LoadGroup(0, "FX/GROUP", nullptr, 0), g);
  EXPECT_EQ(g->refs, 2u);

  // Stealing: two voices, three plays while both sound: the third takes the first voice again.
  int keyA = 0, keyB = 0;
  se->Play(0, g, &keyA);
  se->Play(0, g, &keyB);
  LSeManager::_VOICE* first = &g->sounds[0].voices[0];
  LSeManager::_VOICE* secondVoice = &g->sounds[0].voices[1];
  EXPECT_EQ(first->key, 0u);
  EXPECT_EQ(secondVoice->key, 1u);
  EXPECT_EQ(g->refs, 4u);
  se->Play(0, g, &keyB);
  EXPECT_EQ(g->refs, 4u);
  EXPECT_EQ(first->key, 0u);  // key A's entry went; key B moved into its place
  EXPECT_EQ(secondVoice->key, 0u);
  EXPECT_EQ(se->keyCount, 1u);
  se->Update();
  EXPECT_EQ(manager.duck, 1u);
  se->StopKey(&keyB);
  EXPECT_EQ(se->keyCount, 0u);
  EXPECT_EQ(g->refs, 2u);
  se->Update();
  EXPECT_EQ(manager.duck, 0u);

  // A voice that has played out is reaped, and with it its duck bit, in one Update.
  se->Play(0, g, nullptr);
  se->Update();
  EXPECT_EQ(manager.duck, 1u);
  platform::soundMixFrames(8);
  se->Update();
  EXPECT_EQ(manager.duck, 0u);
  EXPECT_EQ(se->playing, nullptr);

  se->UnloadGroup(g);
  EXPECT_EQ(g->refs, 1u);
  se->UnloadGroup(g);
  EXPECT_EQ(se->groups.GetCount(), 0u);
  EXPECT_EQ(manager.cache.GetCount(), 0u);
  EXPECT_THROW(se->LoadGroup(0, "fx/group", nullptr, 3), LExceptGame);
  EXPECT_THROW(se->configureTypeSetting(3, 1.0f), LExceptGame);
}

TEST_F(Groups, HugeSoundNumbersAreNotASoundTable) {
  packs->files["g.prp"] = "@se2000000000 name=x\n@se99999999999999999999 name=y\n@se-5\n@se1\n";
  LSeManager::_GROUPINFO* g = se->LoadGroup(0, "g", nullptr, 0);
  EXPECT_EQ(g->soundCount, 2u);
}

TEST_F(Groups, MusicTracksAndJingles) {
  const std::string body = wave(48000, std::string(48000 * 4 * 2, '\0'));
  packs->files["bgm/theme.ogg"] = body;  // content, not the name, decides the kind
  for (const char* name : {"bgm/jingle1.ogg", "bgm/jingle2.ogg", "bgm/jingle3.ogg", "bgm/jingle4.ogg"})
    packs->files[name] = wave(48000, std::string(4800 * 4, '\0'));
  const float volumes[3] = {0.5f, 1.0f, 1.0f};
  BgmPlayer bgm;
  bgm.manager = &manager;
  bgm.volumes = volumes;
  log.clear();
  bgm.play(0, u"bgm", u"none", u"theme", true, 0.0f, 0.5f, 0.0f);
  ASSERT_TRUE(bgm.streams[0]);
  EXPECT_EQ(bgm.trackVolumes[0], 0.5f);
  EXPECT_TRUE(bgm.streams[0]->IsPlaying());
  bgm.play(1, u"bgm", u"none", u"absent", true, 0.0f, 1.0f, 0.0f);
  EXPECT_FALSE(bgm.sources[1]);
  EXPECT_FALSE(bgm.streams[1]);
  // Missing and undecodable tunes are named in the log; an empty name is no tune.
  packs->files["bgm/noise.ogg"] = std::string(5000, '\x5A');
  bgm.play(2, u"bgm", u"", u"noise", true, 0.0f, 1.0f, 0.0f);
  EXPECT_FALSE(bgm.streams[2]);
  bgm.playSound(1, u"bgm", u"noise", 0);
  EXPECT_FALSE(bgm.jingles[0]);
  EXPECT_EQ(log,
            "[BgmPlayer] Can't find music \"bgm/none.ogg\"\r\n"
            "[BgmPlayer] Can't find music \"bgm/none.ogg\"\r\n"
            "[BgmPlayer] Can't find music \"bgm/absent.ogg\"\r\n"
            "[DWave] No decoder takes 'bgm/noise.ogg'\r\n"
            "[BgmPlayer] Can't read music \"bgm/noise.ogg\"\r\n"
            "[DWave] No decoder takes 'bgm/noise.ogg'\r\n"
            "[BgmPlayer] Can't read music \"bgm/noise.ogg\"\r\n");
  auto jingleName = [&](int slot) -> std::string {
    if (!bgm.jingles[slot]) return "(empty)";
    return bgm.jingles[slot]->source->items.GetFirst()->source.GetName();
  };
  bgm.playSound(1, u"bgm", u"jingle1", 1);
  bgm.playSound(1, u"bgm", u"jingle2", 0);
  bgm.playSound(1, u"bgm", u"jingle3", 0);
  EXPECT_EQ(bgm.ducking, 1u);
  EXPECT_EQ(jingleName(0), "bgm/jingle1.ogg");
  bgm.playSound(1, u"bgm", u"jingle4", 0);  // a fourth: the oldest goes, the new one takes slot 2
  EXPECT_EQ(bgm.ducking, 0u);
  EXPECT_EQ(jingleName(0), "bgm/jingle2.ogg");
  EXPECT_EQ(jingleName(1), "bgm/jingle3.ogg");
  EXPECT_EQ(jingleName(2), "bgm/jingle4.ogg");
  EXPECT_EQ(manager.streams.GetCount(), 4u);  // the theme and three jingles: the oldest is gone
  bgm.clear();
  EXPECT_FALSE(bgm.streams[0]);
  EXPECT_EQ(manager.streams.GetCount(), 0u);
}

// A jingle plays out on its stream's own thread while the frame loop keeps asking the player for
// its state: the player drops it once the thread has stopped it, and its ducking ends with it.
TEST_F(Groups, JinglesThatPlayOutOnTheirThreadAreDropped) {
  packs->files["bgm/short.ogg"] = wave(48000, std::string(2400 * 4, '\0'));
  BgmPlayer bgm;
  bgm.manager = &manager;
  bgm.playSound(0, u"bgm", u"short", 1);
  ASSERT_TRUE(bgm.jingles[0]);
  EXPECT_EQ(bgm.ducking, 1u);
  // The mixer follows the real clock; mixing ahead makes the end come without waiting for it.
  for (int round = 0; round < 4000 && bgm.jingles[0]; ++round) {
    bgm.update();
    platform::soundMixFrames(4800);
    platform::soundTakeMix();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(bgm.jingles[0]);
  EXPECT_EQ(bgm.ducking, 0u);
  bgm.clear();
}

}  // namespace
