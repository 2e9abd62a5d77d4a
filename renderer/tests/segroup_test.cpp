// The engines' sound-effect groups through the 3D service: game data in a resource pack, the device on
// the recording stand-in, the renderer made by the service with the audio service's sound manager over
// the headless mixer. A group of the script directory loads, a row plays at the volume of the group's
// kind with its sound read from the sound directory given (or beside the group file), unloading lets
// it go, and handles the renderer no longer holds are left alone (no double free).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppServices.h"
#include "audio/DsndManager.h"
#include "audio/LSeManager.h"
#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/log/tests/LogCapture.h"
#include "framework/window/velMsw.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/d3d9/D3D9Adapter.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/DirectSound.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "renderer/Render3dService.h"
#include "render3d/core/l3dReport.h"
#include "renderer/L3DRenderer.h"
#include "renderer/tests/RendererArchive.h"
#include "renderer/tests/SoundTestSupport.h"

namespace {

using soundtest::wave;
using TestAudio = soundtest::LendingAudio;

class SeGroups : public VelFrameworkTest {
 protected:
  void SetUp() override {
    VelFrameworkTest::SetUp();
    using namespace platform;
    d3d9ResetForTests();
    d3d9SetAdapters({d3d9QualifyingAdapter()});
    d3d9SetBackendChoice("none");
    messageBoxSetEcho(false);
    messageBoxClearRecords();
    registerClass(u"SeGroups", defWindowProc);
    window.hwnd = createWindow(0, u"SeGroups", u"test", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
    window.windowed = 1;
    clockSetVirtual(true);  // the mixer mixes only what a test asks for
    ASSERT_TRUE(sound.Create(nullptr));
    soundTakeMix();
    audio = std::make_unique<TestAudio>(&sound);
    previousAudio = appServices().audio;
    appServices().audio = audio.get();
    render3dRegisterServices(services);
    r3d = services.render3d;

    // The script directory "scr" holds "seList.prp" and its sound; sound 1 has no file.
    PackWriter pack;
    pack.add(u"sys/renderer.csa", rendererfixture::rendererArchive());
    pack.add(u"scr/seList.prp", "@se0 name=tone count=2\r\n@se1 name=none\r\n");
    pack.add(u"scr/tone.wav", wave(64, 1000));
    // Groups laid out as the engines keep them: the group files in "sys", their sounds in "se".
    pack.add(u"sys/se.prp", "@se0 name=coin\r\n");
    pack.add(u"sys/voice.prp", "@se0 name=hello\r\n");
    pack.add(u"se/coin.wav", wave(64, 2000));
    pack.add(u"se/hello.wav", wave(64, 3000));
    // A folder per test: ctest runs the cases as parallel processes.
    folder = std::filesystem::path(TALVERIN_BINARY_DIR) / "segroup-test" /
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(folder);
    path = (folder / "data.dat").string();
    pack.write(path);
    ASSERT_EQ(velFileRegistPack(platform::utf8ToUtf16(path).c_str()), VEL_OK);
    r3d->init();
    started = true;
    l3dReportFlags = 1;
    ASSERT_TRUE(r3d->findAdapter(0));
    AppDeviceDesc desc{};
    desc.window = &window;
    desc.flags = 7;
    ASSERT_TRUE(r3d->createDevice(desc));
    r3d->resetRenderer(nullptr);
    ASSERT_TRUE(r3d->hasSeManager());
    // Only the sound-effect volume sounds: a row played at another type's volume stays silent.
    r3d->seSetTypeVolume(0, 0.0f);
    r3d->seSetTypeVolume(1, 1.0f);
    r3d->seSetTypeVolume(2, 0.0f);
  }
  void TearDown() override {
    if (started) {
      r3d->releaseRenderer();
      r3d->releaseDevice();
      r3d->term();
    }
    EXPECT_EQ(platform::soundLiveBuffers(), 1u);  // the primary buffer only: every voice went
    sound.Release();
    appServices().audio = previousAudio;
    l3dTermCommon();
    platform::destroyWindow(window.hwnd);
    platform::unregisterClass(u"SeGroups");
    platform::d3d9ResetForTests();
    platform::messageBoxSetEcho(true);
    platform::clockSetVirtual(false);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    VelFrameworkTest::TearDown();
  }

  LSeManager& manager() { return *render3dRenderer()->seManager; }
  // The loudest sample of the next `frames` mixed frames.
  static int loudest(uint32_t frames) {
    platform::soundMixFrames(frames);
    int most = 0;
    for (int16_t v : platform::soundTakeMix()) most = std::max(most, std::abs(int(v)));
    return most;
  }

  AppServices services{};
  AppRender3d* r3d = nullptr;
  kosm::DsndManager sound;
  std::unique_ptr<TestAudio> audio;
  AppAudio* previousAudio = nullptr;
  VelWindow window{};
  std::filesystem::path folder;
  std::string path;
  bool started = false;
};

TEST_F(SeGroups, ScriptDirectoryGroupLoadsPlaysAndUnloads) {
  void* group = r3d->seLoadGroup(u"scr", u"seList", nullptr, 1);
  ASSERT_NE(group, nullptr);
  auto* g = static_cast<LSeManager::_GROUPINFO*>(group);
  EXPECT_EQ(g->type, 1u);
  ASSERT_EQ(g->soundCount, 2u);
  EXPECT_EQ(g->sounds[0].voiceCount, 2u);
  EXPECT_EQ(g->sounds[1].voiceCount, 0u);
  EXPECT_EQ(loudest(16), 0);

  r3d->sePlay(group, 0);
  EXPECT_EQ(g->refs, 2u);  // the load's and the playing voice's
  EXPECT_EQ(loudest(16), 1000);
  // Rows past the group, without voices, or negative play nothing.
  for (int32_t row : {1, 2, -1}) r3d->sePlay(group, row);
  EXPECT_EQ(g->refs, 2u);

  // Unloaded while its voice sounds, the group stays with the voice until it has played out.
  r3d->seUnloadGroup(group);
  EXPECT_EQ(manager().groups.GetCount(), 1u);
  EXPECT_EQ(g->refs, 1u);
  EXPECT_EQ(loudest(64), 1000);
  r3d->seUpdate();
  EXPECT_EQ(manager().playing, nullptr);
  EXPECT_EQ(manager().groups.GetCount(), 0u);
  // A second unload or play of the same handle touches nothing.
  r3d->seUnloadGroup(group);
  r3d->sePlay(group, 0);
  EXPECT_EQ(loudest(16), 0);
}

TEST_F(SeGroups, SoundsComeFromTheSoundDirectoryAtTheVolumeOfTheGroupsKind) {
  void* se = r3d->seLoadGroup(u"sys", u"se", u"se/", 1);
  void* voice = r3d->seLoadGroup(u"sys", u"voice", u"se/", 2);
  ASSERT_NE(se, nullptr);
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(static_cast<LSeManager::_GROUPINFO*>(voice)->type, 2u);
  r3d->sePlay(se, 0);
  EXPECT_EQ(loudest(16), 2000);
  r3d->stopAll();
  // The voice volume is 0 here: a voice group plays silently until that volume rises.
  r3d->sePlay(voice, 0);
  EXPECT_EQ(loudest(16), 0);
  r3d->stopAll();
  r3d->seSetTypeVolume(2, 1.0f);
  r3d->seSetTypeVolume(1, 0.0f);
  r3d->sePlay(voice, 0);
  EXPECT_EQ(loudest(16), 3000);
  r3d->stopAll();
  r3d->seUnloadGroup(voice);
  r3d->seUnloadGroup(se);
  r3d->seUpdate();
  EXPECT_EQ(manager().groups.GetCount(), 0u);
}

TEST_F(SeGroups, MissingGroupIsNullAndTwoLoadsShareOneGroup) {
  EXPECT_EQ(r3d->seLoadGroup(u"scr", u"none", nullptr, 1), nullptr);
  EXPECT_EQ(r3d->seLoadGroup(u"other", u"seList", nullptr, 1), nullptr);
  void* a = r3d->seLoadGroup(u"scr", u"seList", nullptr, 1);
  void* b = r3d->seLoadGroup(u"scr", u"seList", nullptr, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  r3d->seUnloadGroup(a);
  ASSERT_EQ(manager().groups.GetCount(), 1u);
  r3d->sePlay(b, 0);  // still held once
  EXPECT_EQ(loudest(16), 1000);
  r3d->seUnloadGroup(b);
  EXPECT_EQ(manager().groups.GetCount(), 1u);  // the voice's reference
  loudest(64);
  r3d->seUpdate();
  EXPECT_EQ(manager().groups.GetCount(), 0u);
}

TEST_F(SeGroups, GroupsStillHeldGoBeforeTheRendererAndTheirHandlesAreInert) {
  // An engine cut short keeps its handle across the renderer's reset: the service lets go of the
  // group first, and the engine's late unload and play find nothing to touch.
  void* group = r3d->seLoadGroup(u"scr", u"seList", nullptr, 1);
  ASSERT_NE(group, nullptr);
  r3d->sePlay(group, 0);
  r3d->resetRenderer(nullptr);
  ASSERT_TRUE(r3d->hasSeManager());
  EXPECT_EQ(manager().groups.GetCount(), 0u);
  r3d->seUnloadGroup(group);
  r3d->sePlay(group, 0);
  EXPECT_EQ(loudest(16), 0);

  // The same after the renderer's release at the end of the run.
  group = r3d->seLoadGroup(u"scr", u"seList", nullptr, 1);
  ASSERT_NE(group, nullptr);
  r3d->releaseRenderer();
  EXPECT_FALSE(r3d->hasSeManager());
  r3d->seUnloadGroup(group);
  r3d->sePlay(group, 0);
}

TEST_F(SeGroups, NoSoundManagerMeansNoGroups) {
  appServices().audio = nullptr;
  r3d->resetRenderer(nullptr);
  EXPECT_FALSE(r3d->hasSeManager());
  void* group = r3d->seLoadGroup(u"scr", u"seList", nullptr, 1);
  EXPECT_EQ(group, nullptr);
  r3d->sePlay(group, 0);
  r3d->seUnloadGroup(group);
}

}  // namespace
