// The map engine's sound groups as a game lays them out: the engine's "se" and "voice" groups beside
// "main", the map's beside its script and each object's in its folder, every sound of them in the
// engine's sound folder "se/". The real renderer's sound-effect manager over the headless mixer: each
// group plays its own sound (told apart by its level) when basePlaySe names its context, and voices
// follow the voice volume, sound effects the sound-effect volume.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "audio/DsndManager.h"
#include "map/tests/ObjectFixture.h"
#include "platform/DirectSound.h"
#include "renderer/tests/SoundTestSupport.h"

namespace maptest {
namespace {

using soundtest::LendingAudio;

// A constant-level wave of 64 frames.
std::string wave(int16_t value) { return soundtest::wave(64, value); }

class MapSoundTest : public ObjectTest {
 protected:
  void SetUp() override {
    ObjectTest::SetUp();
    ASSERT_TRUE(sound.Create(nullptr));
    platform::soundTakeMix();
    audio = std::make_unique<LendingAudio>(&sound);
    previousAudio = appServices().audio;
    appServices().audio = audio.get();
  }
  void afterEngine() override {
    if (started) appServices().render3d->stopAll();
  }
  void TearDown() override {
    ObjectTest::TearDown();
    sound.Release();
    appServices().audio = previousAudio;
  }

  // The loudest sample of the next frames mixed; every voice is stopped after.
  int loudest() {
    platform::soundMixFrames(16);
    int most = 0;
    for (int16_t v : platform::soundTakeMix()) most = std::max(most, std::abs(int(v)));
    appServices().render3d->stopAll();
    platform::soundMixFrames(16);
    platform::soundTakeMix();
    return most;
  }
  int play(int32_t id, int32_t voice) {
    call(engine->mainContext, u"call", u"basePlaySe", id, voice, 0);
    return loudest();
  }
  void volume(int32_t type, float v) { call(engine->mainContext, u"call", u"systemSetAudioVolume", type, v); }

  kosm::DsndManager sound;
  std::unique_ptr<LendingAudio> audio;
  AppAudio* previousAudio = nullptr;
};

TEST_F(MapSoundTest, EveryGroupPlaysFromTheSoundFolderAtTheVolumeOfItsKind) {
  startMap({{u"sys/se.prp", "@se0 name=coin\r\n"},
            {u"sys/voice.prp", "@se0 name=hello\r\n"},
            {u"map/field/field_se.prp", "@se0 name=step\r\n"},
            {u"map/field/field_voice.prp", "@se0 name=call\r\n"},
            {u"object/walker/walker_se.prp", "@se0 name=thud\r\n"},
            {u"object/walker/walker_voice.prp", "@se0 name=hi\r\n"},
            {u"se/coin.wav", wave(1000)},
            {u"se/hello.wav", wave(2000)},
            {u"se/step.wav", wave(3000)},
            {u"se/call.wav", wave(4000)},
            {u"se/thud.wav", wave(5000)},
            {u"se/hi.wav", wave(6000)}});
  ASSERT_FALSE(HasFatalFailure());
  const int32_t object = create(1, 1.0f, 0.0f, 1.0f);
  ASSERT_NE(object, 0);
  const int32_t map = intOf(call(engine->mainContext, u"call", u"mapGetBaseId"));
  volume(1, 1.0f);
  volume(2, 1.0f);

  struct Row {
    int32_t id;  // 0: the main context
    int32_t voice;
    int level;
  };
  const Row rows[] = {{0, 0, 1000},   {0, 1, 2000},      {map, 0, 3000},
                      {map, 1, 4000}, {object, 0, 5000}, {object, 1, 6000}};
  for (const Row& r : rows) EXPECT_EQ(play(r.id, r.voice), r.level) << r.id << " voice " << r.voice;

  // The voice volume silences the voices only; the sound-effect volume the rest.
  volume(2, 0.0f);
  for (const Row& r : rows)
    EXPECT_EQ(play(r.id, r.voice), r.voice == 1 ? 0 : r.level) << r.id << " " << r.voice;
  volume(2, 1.0f);
  volume(1, 0.0f);
  for (const Row& r : rows)
    EXPECT_EQ(play(r.id, r.voice), r.voice == 1 ? r.level : 0) << r.id << " " << r.voice;
}

}  // namespace
}  // namespace maptest
