/*
 * Tests the video module against scripted Direct3D 9 adapters and the settings fixture's temporary
 * profile. The tests cover adapter qualification, mode filtering, default selection, saving and
 * loading a setting, and the dialog page driven through queued dialog actions. Each Video test
 * starts from a reset scripted Direct3D and a freshly initialized module. useAdapters restarts the
 * module after replacing the adapter set, so later calls see the new adapters. Helpers that read
 * the profile and the log come from SettingsTest.
 */
#include "framework/video/velVideo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/settings/tests/settings_fixture.h"

namespace {

using namespace platform;
using namespace settings_test;

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

// Candidates as colorMode, width, height, user; the user values 10 to 15 let the tests tell which
// candidate a lookup returned, since sameMode ignores that field.
const VelVideoMode kModes[] = {
    {0, 800, 600, 10},   {1, 800, 600, 11}, {2, 640, 480, 12},
    {0, 1600, 1200, 13}, {3, 640, 480, 14}, {0, 1024, 768, 15},
};
// Six candidates, a minimum texture size of 1024 and multisampling on; the second list drops both
// the size minimum and multisampling.
const VelVideoModeList kList{kModes, 6, 1024, 1};
const VelVideoModeList kListNoMultisample{kModes, 6, 0, 0};

struct Video : SettingsTest {
  void SetUp() override {
    SettingsTest::SetUp();
    d3d9ResetForTests();
    restart();
  }
  void TearDown() override {
    velVideoTerm();
    d3d9ResetForTests();
    SettingsTest::TearDown();
  }
  // Term before init, because velVideoInit does nothing while the module is already initialized
  // and would keep the old object.
  void restart() {
    velVideoTerm();
    velVideoInit();
  }
  void useAdapters(const std::vector<AdapterDesc>& adapters) {
    d3d9SetAdapters(adapters);
    restart();
  }
  // Goes straight to loadSetting with the page's section name, so the tests see its return value
  // and warning without a dialog.
  bool load(VelVideoSetting* s, const VelVideoModeList& list = kList, bool warn = true) {
    return loadSetting(s, &list, profilePath().c_str(), u"Config", warn);
  }
  void save(const VelVideoSetting& s) { velVideoSaveSetting(u"Config", profilePath().c_str(), &s); }
};

// Each row removes one requirement from an otherwise qualifying adapter; only the unchanged row
// may find a mode.
TEST_F(Video, QualificationNeedsEveryCapability) {
  struct Row {
    const char* what;
    void (*change)(AdapterDesc&);
  } rows[] = {
      {"all", [](AdapterDesc&) {}},
      {"tl vertex", [](AdapterDesc& a) { a.caps.DevCaps &= ~D3DDEVCAPS_DRAWPRIMTLVERTEX; }},
      {"hw raster", [](AdapterDesc& a) { a.caps.DevCaps &= ~D3DDEVCAPS_HWRASTERIZATION; }},
      {"maskz", [](AdapterDesc& a) { a.caps.PrimitiveMiscCaps &= ~D3DPMISCCAPS_MASKZ; }},
      {"cull none", [](AdapterDesc& a) { a.caps.PrimitiveMiscCaps &= ~D3DPMISCCAPS_CULLNONE; }},
      {"cull cw", [](AdapterDesc& a) { a.caps.PrimitiveMiscCaps &= ~D3DPMISCCAPS_CULLCW; }},
      {"cull ccw", [](AdapterDesc& a) { a.caps.PrimitiveMiscCaps &= ~D3DPMISCCAPS_CULLCCW; }},
      {"tex width", [](AdapterDesc& a) { a.caps.MaxTextureWidth = 1023; }},
      {"tex height", [](AdapterDesc& a) { a.caps.MaxTextureHeight = 1023; }},
      {"caps fail", [](AdapterDesc& a) { a.capsFail = true; }},
  };
  for (const Row& row : rows) {
    // A fresh qualifying adapter per row, so each row changes exactly one capability.
    AdapterDesc a = d3d9QualifyingAdapter();
    row.change(a);
    useAdapters({a});
    VelVideoMode mode{};
    const bool expected = std::string(row.what) == "all";
    EXPECT_EQ(velVideoFindMode(&mode, &kList, 0, 0), expected) << row.what;
    // Only one adapter exists, so index 1 fails the adapter-count check for every row.
    EXPECT_FALSE(velVideoFindMode(&mode, &kList, 1, 0)) << row.what;  // no such adapter
  }
  // Without a minimum texture size the size does not matter.
  AdapterDesc small = d3d9QualifyingAdapter();
  // A 256-pixel limit fails the 1024 minimum of kList but passes a list whose minimum is 0.
  small.caps.MaxTextureWidth = small.caps.MaxTextureHeight = 256;
  useAdapters({small});
  VelVideoMode mode{};
  EXPECT_TRUE(velVideoFindMode(&mode, &kListNoMultisample, 0, 0));
}

TEST_F(Video, FindModeSkipsUnusableCandidatesInOrder) {
  std::vector<int32_t> users;
  VelVideoMode mode{};
  // Raising skip walks the usable candidates in list order until velVideoFindMode returns false.
  for (uint32_t skip = 0; velVideoFindMode(&mode, &kList, 0, skip); ++skip) users.push_back(mode.user);
  // 1600x1200 is no display mode of the adapter; colour mode 3 has no display format.
  EXPECT_EQ(users, (std::vector<int32_t>{10, 11, 12, 15}));

  // No 16-bit formats, windowed refused, 30-bit display preferred for 32-bit modes.
  AdapterDesc a = d3d9QualifyingAdapter();
  // The 30-bit format comes first, and velVideoDisplayFormat tries it before X8R8G8B8 for colour
  // mode 0; no 16-bit format remains for colour mode 1.
  a.fullScreenFormats = {D3DFMT_A2R10G10B10, D3DFMT_X8R8G8B8};
  // An empty windowed list makes the windowed check for the desktop format fail, so colour mode 2
  // has no display format.
  a.windowedFormats.clear();
  // The adapter's display modes move to the 30-bit format so the fullscreen resolution check still
  // finds 800x600 and 1024x768.
  for (auto& m : a.modes)
    if (m.Format == D3DFMT_X8R8G8B8) m.Format = D3DFMT_A2R10G10B10;
  useAdapters({a});
  users.clear();
  for (uint32_t skip = 0; velVideoFindMode(&mode, &kList, 0, skip); ++skip) users.push_back(mode.user);
  // Only the colour-mode-0 candidates that pass the resolution check remain: 800x600 and 1024x768.
  EXPECT_EQ(users, (std::vector<int32_t>{10, 15}));
  EXPECT_EQ(velVideoDisplayFormat(0, 0), D3DFMT_A2R10G10B10);
  EXPECT_EQ(velVideoDisplayFormat(0, 1), 0u);
  EXPECT_EQ(velVideoDisplayFormat(0, 2), 0u);

  // A 16-bit display needs some 16-bit texture format and A4R4G4B4 for alpha.
  a = d3d9QualifyingAdapter();
  // Without A4R4G4B4 the 16-bit alpha texture check fails; 32-bit displays need only A8R8G8B8, so
  // only candidate 11 drops out.
  a.textureFormats.erase(D3DFMT_A4R4G4B4);
  useAdapters({a});
  users.clear();
  for (uint32_t skip = 0; velVideoFindMode(&mode, &kList, 0, skip); ++skip) users.push_back(mode.user);
  EXPECT_EQ(users, (std::vector<int32_t>{10, 12, 15}));
}

TEST_F(Video, DefaultsTakeTheFirstAdapterWithAUsableMode) {
  AdapterDesc bad = d3d9QualifyingAdapter();
  // No device caps at all, so adapter 0 fails qualification and the default moves on to adapter 1.
  bad.caps.DevCaps = 0;
  useAdapters({bad, d3d9QualifyingAdapter()});
  VelVideoSetting s{};
  s.multisample = 3;
  velVideoSelectDefault(&s, &kList);
  EXPECT_EQ(s.flags, VEL_VIDEO_VALID);
  EXPECT_EQ(s.adapter, 1u);
  EXPECT_EQ(s.mode.user, 10);
  // velVideoSelectDefault clears the multisample level even when a valid adapter is found.
  EXPECT_EQ(s.multisample, 0u);
  useAdapters({bad});
  velVideoSelectDefault(&s, &kList);
  // With no usable adapter the flags end at 0, which marks the setting invalid.
  EXPECT_EQ(s.flags, 0u);
}

// Adapter 1 has the same identifier as adapter 0, so it is stored as the second match (videoNo 1)
// and must load back as adapter 1, not adapter 0.
TEST_F(Video, TwoIdenticalAdaptersRoundTrip) {
  useAdapters({d3d9QualifyingAdapter(), d3d9QualifyingAdapter()});
  VelVideoSetting s{VEL_VIDEO_VALID | VEL_VIDEO_COMPATIBLE, 1, kModes[5], 1};
  save(s);
  EXPECT_EQ(profileString(u"Config", u"videoGuid"), u"d7b71e3e_4340c9a6_6b7ca2a8_35c2d0a1");
  EXPECT_EQ(profileString(u"Config", u"videoNo"), u"1");
  EXPECT_EQ(profileString(u"Config", u"videoColor"), u"0");
  EXPECT_EQ(profileString(u"Config", u"videoWidth"), u"1024");
  EXPECT_EQ(profileString(u"Config", u"videoHeight"), u"768");
  EXPECT_EQ(profileString(u"Config", u"videoMultisample"), u"1");
  EXPECT_EQ(profileString(u"Config", u"videoNoFlip"), u"0");
  EXPECT_EQ(profileString(u"Config", u"videoCompatible"), u"1");
  VelVideoSetting back{};
  EXPECT_TRUE(load(&back));
  EXPECT_EQ(back.flags, VEL_VIDEO_VALID | VEL_VIDEO_COMPATIBLE);
  EXPECT_EQ(back.adapter, 1u);
  // The stored 1024x768 colour-0 mode is matched against the list again; user 15 comes from the
  // list, not from the profile.
  EXPECT_EQ(back.mode.user, 15);
  EXPECT_EQ(back.multisample, 1u);
  EXPECT_TRUE(logged().empty());
}

TEST_F(Video, StoredSettingsThatNoLongerFitFallBackToDefaults) {
  // Every case must log this warning and fall back to the default setting.
  const std::u16string warning =
      u"Warning: [loadSetting] 有効なビデオの設定が見つかりません。\r\nデフォルトの設定を使用します。";
  struct Case {
    const char* what;
    std::vector<std::pair<const char16_t*, const char16_t*>> keys;
  } cases[] = {
      {"no guid", {}},
      {"other guid",
       {{u"videoGuid", u"1_2_3_4"},
        {u"videoColor", u"0"},
        {u"videoWidth", u"800"},
        {u"videoHeight", u"600"}}},
      {"second of one",
       {{u"videoGuid", u"d7b71e3e_4340c9a6_6b7ca2a8_35c2d0a1"},
        {u"videoNo", u"1"},
        {u"videoColor", u"0"},
        {u"videoWidth", u"800"},
        {u"videoHeight", u"600"}}},
      {"no 16-bit modes",
       {{u"videoGuid", u"d7b71e3e_4340c9a6_6b7ca2a8_35c2d0a1"},
        {u"videoColor", u"1"},
        {u"videoWidth", u"800"},
        {u"videoHeight", u"600"}}},
      {"missing width",
       {{u"videoGuid", u"d7b71e3e_4340c9a6_6b7ca2a8_35c2d0a1"},
        {u"videoColor", u"0"},
        {u"videoHeight", u"600"}}},
  };
  AdapterDesc a = d3d9QualifyingAdapter();
  // The removal leaves this test's adapter with no usable colour-mode-1 candidate, which the "no
  // 16-bit modes" case relies on.
  a.fullScreenFormats.erase(D3DFMT_R5G6B5);
  useAdapters({a});
  for (const Case& c : cases) {
    removeProfile();
    logged().clear();
    for (const auto& kv : c.keys) profileWrite(u"Config", kv.first, kv.second);
    // Non-default starting values, so the test can see that the fallback overwrites flags, adapter
    // and multisample.
    VelVideoSetting s{VEL_VIDEO_NO_FLIP, 7, {}, 5};
    EXPECT_FALSE(load(&s)) << c.what;
    EXPECT_TRUE(loggedText(warning, VEL_LOG_WARNING)) << c.what;
    EXPECT_EQ(s.flags, VEL_VIDEO_VALID) << c.what;
    EXPECT_EQ(s.adapter, 0u);
    EXPECT_EQ(s.mode.user, 10) << c.what;
    EXPECT_EQ(s.multisample, 0u);
    logged().clear();
    // The same fallback with warn off must log nothing.
    EXPECT_FALSE(load(&s, kList, false));
    EXPECT_TRUE(logged().empty());
  }
}

// Only levels that the adapter offers for the loaded mode survive loading; anything else is
// replaced by 0.
TEST_F(Video, StoredMultisampleMustBeOffered) {
  struct Case {
    const char16_t* stored;
    const VelVideoModeList* list;
    uint32_t expected;
  } cases[] = {{u"1", &kList, 1},
               {u"3", &kList, 3},
               {u"2", &kList, 0},
               {u"16", &kList, 0},
               {u"99", &kList, 0},
               {u"-1", &kList, 0},
               {u"1", &kListNoMultisample, 0}};
  for (const Case& c : cases) {
    VelVideoSetting s{VEL_VIDEO_VALID, 0, kModes[0], 0};
    save(s);
    profileWrite(u"Config", u"videoMultisample", c.stored);
    VelVideoSetting back{};
    EXPECT_TRUE(load(&back, *c.list));
    EXPECT_EQ(back.multisample, c.expected) << std::string(c.stored, c.stored + 2);
  }
  // Offered levels need a depth format as well.
  AdapterDesc a = d3d9QualifyingAdapter();
  // With no depth format, velVideoDepthFormat returns 0, so no level is offered.
  a.depthFormats.clear();
  useAdapters({a});
  EXPECT_FALSE(velVideoMultisampleOffered(0, &kModes[0], 1));
}

// Saving an invalid setting writes only an empty videoGuid; the earlier valid save is removed
// first so no older keys remain.
TEST_F(Video, InvalidSettingSavesOnlyAnEmptyGuid) {
  VelVideoSetting valid{VEL_VIDEO_VALID, 0, kModes[0], 0};
  save(valid);
  removeProfile();
  VelVideoSetting invalid{0, 0, kModes[0], 0};
  save(invalid);
  EXPECT_EQ(profileString(u"Config", u"videoGuid"), u"");
  EXPECT_EQ(profileString(u"Config", u"videoColor"), u"<none>");
  EXPECT_EQ(profileText(), "[Config]\r\nvideoGuid=\r\n");
}

// ---- The page, through the dialog ----

struct VideoPageTest : Video {
  void SetUp() override {
    Video::SetUp();
    // A fresh dialog per test, with the video page registered on it; registration zeroes the
    // setting.
    dialog = VelConfigDialog{107, u"Settings", nullptr, nullptr, {}};
    velConfigDialogInit(&dialog);
    velVideoRegistPlugin(&setting, &dialog, &kList);
  }
  // Combo boxes of the page in layout order: adapters, modes, multisample levels.
  static std::vector<HCONTROL> lists(HWND w) { return windowControls(w, u"COMBOBOX"); }
  VelConfigDialog dialog;
  VelVideoSetting setting;
};

TEST_F(VideoPageTest, ChoosingModesAndLevels) {
  AdapterDesc other = d3d9QualifyingAdapter();
  // A second adapter with its own identifier, description and multisample types, so switching
  // adapters must refill the level list.
  other.identifier = GUID{{1, 2, 3, 4}};
  other.description = "Second";
  other.multisampleTypes = {2, 3, 4, 8};
  useAdapters({d3d9QualifyingAdapter(), other});
  std::u16string report;
  // Tab 1 is the video page; the actions run in queue order once velMswConfigShow opens the
  // dialog.
  dialogQueueAction(dialogSelectTab(1));
  dialogQueueAction(dialogCall([&](HWND w) {
    auto l = lists(w);
    ASSERT_EQ(l.size(), 3u);
    auto adapters = getItems(l[0]);
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0].text, u"Stand-in Graphics Adapter");
    EXPECT_EQ(adapters[1].data, 1);
    auto modes = getItems(l[1]);
    ASSERT_EQ(modes.size(), 4u);
    EXPECT_EQ(modes[0].text, u"Fullscreen 32bpp 800x600");
    EXPECT_EQ(modes[1].text, u"Fullscreen 16bpp 800x600");
    EXPECT_EQ(modes[2].text, u"Window 640x480");
    // Mode items carry the skip index as data; the fourth usable candidate (user 15) has skip 3.
    EXPECT_EQ(modes[3].data, 3);
    EXPECT_EQ(getSelection(l[1]), 0);
    auto levels = getItems(l[2]);
    ASSERT_EQ(levels.size(), 3u);
    // The first level item always means off (data 0); this adapter adds 2 and 4 samples.
    EXPECT_EQ(levels[0].text, u"なし");
    EXPECT_EQ(levels[1].text, u"2 samples");
    EXPECT_EQ(levels[2].data, 3);
    EXPECT_TRUE(isControlEnabled(l[0]));
  }));
  // Picks are matched by item data, not position: data 3 is the 4-sample level, while only three
  // items exist.
  dialogQueueAction(dialogPickItem(2, 3));  // 4 samples
  dialogQueueAction(dialogCall([&](HWND) { EXPECT_EQ(setting.multisample, 3u); }));
  // Reselecting the same mode keeps the level, because onModeSelected resets it only when the mode
  // or its user value changes.
  dialogQueueAction(dialogPickItem(1, 0));  // the same resolution again keeps the level
  dialogQueueAction(dialogCall([&](HWND) { EXPECT_EQ(setting.multisample, 3u); }));
  dialogQueueAction(dialogPickItem(1, 3));  // another resets it
  dialogQueueAction(dialogCall([&](HWND w) {
    EXPECT_EQ(setting.mode.user, 15);
    EXPECT_EQ(setting.multisample, 0u);
    EXPECT_EQ(getSelection(lists(w)[2]), 0);
  }));
  // A new adapter selects its first usable mode and refills the levels: off plus 2, 3, 4 and 8
  // samples, five items.
  dialogQueueAction(dialogPickItem(0, 1));  // the second adapter: first mode, its own levels
  dialogQueueAction(dialogCall([&](HWND w) {
    EXPECT_EQ(setting.adapter, 1u);
    EXPECT_EQ(setting.mode.user, 10);
    EXPECT_EQ(getItemCount(lists(w)[2]), 5);
  }));
  dialogQueueAction(dialogPickItem(2, 7));  // 8 samples
  dialogQueueAction(dialogClickButton(u"フリップを行わない"));
  // Two clicks toggle the compatible bit on and off again, so only the no-flip flag stays set.
  dialogQueueAction(dialogClickButton(u"互換モードでレンダリング"));
  dialogQueueAction(dialogClickButton(u"互換モードでレンダリング"));
  dialogQueueAction(dialogCall([&](HWND w) {
    EXPECT_TRUE(getCheck(findControl(w, u"フリップを行わない")));
    EXPECT_FALSE(getCheck(findControl(w, u"互換モードでレンダリング")));
  }));
  dialogQueueAction(dialogSelectTab(0));
  dialogQueueAction(dialogCall([&](HWND w) {
    for (HCONTROL c : windowControls(w, u"EDIT"))
      if (getControlStyle(c) & ES_MULTILINE) report = getControlText(c);
  }));
  dialogQueueAction(dialogClickButton(u"OK"));
  // OK closes the dialog; the page then saves the setting through pageFree.
  EXPECT_EQ(velMswConfigShow(&dialog, true, true), VEL_OK);
  // The report counts samples as index plus one, so index 7 shows as 8.
  EXPECT_NE(
      report.find(u"-----\r\nVideo Setting\r\n  Adaptor: Second(8.17.12.6658)\r\n  Color: 32(Fullscreen)\r\n"
                  u"  Res: 800 x 600\r\n  Multisample: 8\r\n  Compress: Available\r\n  NoFlip: Yes\r\n"
                  u"  Vshader: Available\r\n  Pshader: Available\r\n  Compatible: No\r\n\r\n"),
      std::u16string::npos);
  EXPECT_EQ(profileString(u"Config", u"videoGuid"), u"1_2_3_4");
  EXPECT_EQ(profileString(u"Config", u"videoMultisample"), u"7");
  EXPECT_EQ(profileString(u"Config", u"videoNoFlip"), u"1");
}

TEST_F(VideoPageTest, WithoutDirect3D) {
  // With Direct3D unavailable the restart leaves the module without an object, so pageInit fails
  // before adding any control.
  d3d9SetAvailable(false);
  restart();
  std::u16string report;
  dialogQueueAction(dialogCall([&](HWND w) {
    for (HCONTROL c : windowControls(w, u"EDIT"))
      if (getControlStyle(c) & ES_MULTILINE) report = getControlText(c);
  }));
  dialogQueueAction(dialogClickButton(u"キャンセル"));
  // Presumably makes the dialog start from defaults; the expected result below still reflects the
  // failed page.
  profileWrite(u"Config", u"default", u"1");
  EXPECT_EQ(velMswConfigShow(&dialog, false, true), VEL_IO_ERROR);  // shown because the page failed
  EXPECT_TRUE(
      loggedText(u"Warning: [pluginOnInit] "
                 u"使用可能なDirect3D9が見つかりません。\r\n最新のDirectXをインストールしてください。",
                 VEL_LOG_WARNING));
  EXPECT_NE(report.find(u"-----\r\nVideo Setting\r\n  Direct3D9が見つかりません。\r\n\r\n"),
            std::u16string::npos);
}

// Invalid defaults leave the page's controls shown but disabled, and the adapter list empty.
TEST_F(VideoPageTest, NoUsableAdapterDisablesTheControls) {
  AdapterDesc bad = d3d9QualifyingAdapter();
  bad.caps.DevCaps = 0;
  useAdapters({bad});
  std::u16string report;
  dialogQueueAction(dialogSelectTab(1));
  dialogQueueAction(dialogCall([&](HWND w) {
    for (HCONTROL c : lists(w)) {
      EXPECT_TRUE(isControlVisible(c));
      EXPECT_FALSE(isControlEnabled(c));
    }
    EXPECT_EQ(getItemCount(lists(w)[0]), 0);
  }));
  dialogQueueAction(dialogSelectTab(0));
  dialogQueueAction(dialogCall([&](HWND w) {
    for (HCONTROL c : windowControls(w, u"EDIT"))
      if (getControlStyle(c) & ES_MULTILINE) report = getControlText(c);
  }));
  // The profile ends with only the default flag and the empty videoGuid that saving an invalid
  // setting writes.
  EXPECT_EQ(velMswConfigShow(&dialog, true, false), VEL_OK);
  EXPECT_NE(report.find(u"  有効なグラフィックチップが見つかりません。\r\n"), std::u16string::npos);
  EXPECT_EQ(profileText(), "[Config]\r\ndefault=1\r\nvideoGuid=\r\n");
}

}  // namespace
