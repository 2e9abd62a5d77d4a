// The sound device's SDL2 output, run under SDL's disk driver: what SDL writes is what the headless
// mixer gives for the same buffers.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/DirectSound.h"

namespace {

std::vector<int16_t> playRamp(uint32_t frames) {
  platform::IDirectSound* device = nullptr;
  EXPECT_EQ(platform::DirectSoundCreate(nullptr, &device, nullptr), platform::DS_OK);
  const platform::WAVEFORMATEX format{1, 2, 48000, 192000, 4, 16, 0};
  platform::DSBUFFERDESC desc;
  desc.flags = 0x180A8;
  desc.bufferBytes = frames * 4;
  desc.format = &format;
  platform::IDirectSoundBuffer* buffer = nullptr;
  EXPECT_EQ(device->CreateSoundBuffer(&desc, &buffer, nullptr), platform::DS_OK);
  void* p = nullptr;
  uint32_t n = 0;
  buffer->Lock(0, 0, &p, &n, nullptr, nullptr, platform::DSBLOCK_ENTIREBUFFER);
  auto* bytes = static_cast<uint8_t*>(p);
  for (uint32_t i = 0; i < frames * 2; ++i) {
    const int16_t v = int16_t(i + 1);
    bytes[2 * i] = uint8_t(v);
    bytes[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
  }
  buffer->Unlock(p, n, nullptr, 0);
  buffer->Play(0, 0, 0);
  std::vector<int16_t> mix;
  const char* output = std::getenv("TALVERIN_AUDIO");
  if (output == nullptr || std::string(output) != "sdl2") {
    platform::soundMixFrames(frames);
    mix = platform::soundTakeMix();
  } else {
    // SDL pulls the mix on its own thread: wait until the one-shot buffer has played out.
    for (int i = 0; i < 400; ++i) {
      uint32_t status = 1;
      buffer->GetStatus(&status);
      if (status == 0) break;
      platform::sleepMs(10);
    }
    platform::sleepMs(100);
  }
  buffer->Release();
  device->Release();
  return mix;
}

TEST(SoundOutput, SdlDiskDriverWritesTheHeadlessMix) {
  const uint32_t frames = 4800;
  const std::vector<int16_t> headless = playRamp(frames);
  ASSERT_EQ(headless.size(), frames * 2);

  const std::string path = std::string(TALVERIN_BINARY_DIR) + "/sdl-disk-audio.raw";
  std::remove(path.c_str());
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  setenv("TALVERIN_AUDIO", "sdl2", 1);
  playRamp(frames);
  unsetenv("TALVERIN_AUDIO");

  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr) << "SDL's disk driver wrote nothing";
  std::vector<int16_t> written;
  uint8_t b[2];
  while (std::fread(b, 1, 2, f) == 2) written.push_back(int16_t(uint16_t(b[0] | b[1] << 8)));
  std::fclose(f);
  // Silence until the buffer started, then exactly the headless mix.
  size_t start = 0;
  while (start < written.size() && written[start] == 0) ++start;
  ASSERT_GE(written.size(), start + headless.size());
  EXPECT_TRUE(std::equal(headless.begin(), headless.end(), written.begin() + long(start)));
}

}  // namespace
