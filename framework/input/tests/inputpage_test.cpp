/*
 * Tests for the input settings page: registration on a config dialog, defaults, saving and loading
 * keys, pad slots and remembered per-pad mappings in the profile, pad listing, including SDL
 * virtual pads, change detection on pad state, mapping proposal and refill, capture swaps, binding
 * texts, and full dialog runs. The InputPage fixture resets the fake DirectInput, restarts the
 * input library and adds pads A and B. newPage builds a page outside any window and runs its init;
 * each test frees every page it builds. InputDialog tests queue actions that run in order once
 * velMswConfigShow opens the dialog, then check the setting and profile afterwards.
 */
#include "framework/input/velInputConfig.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <cstring>
#include <string>
#include <vector>

#include "framework/settings/tests/settings_fixture.h"
#include "framework/text/velText.h"

namespace {

using namespace platform;
using namespace settings_test;

// The global environment is set up once for the whole run, before any fixture.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

constexpr uint32_t kOpt = VEL_INPUT_BUTTON_OPTIONAL;
constexpr uint32_t kDir = VEL_INPUT_BUTTON_DIRECTION;
constexpr uint32_t kAna = VEL_INPUT_BUTTON_ANALOG;

// Type 0 has four direction buttons (Up and Down analog-capable), two required buttons and two
// optional ones. Type 1 has one required and one optional. A star after a name in the dialog tests
// marks the required buttons.
VelInputTypeList makeTypes(uint32_t padCount) {
  VelInputTypeList l{};
  l.types[0].name = u"Standard";
  const VelInputTypeButton standard[] = {
      {u"Up", kDir | kAna, DIK_UP},
      {u"Down", kDir | kAna, DIK_DOWN},
      {u"Left", kDir, DIK_LEFT},
      {u"Right", kDir, DIK_RIGHT},
      {u"A", 0, DIK_Z},
      {u"B", kAna, DIK_X},
      {u"C", kOpt, DIK_C},
      {u"D", kOpt, DIK_V},
  };
  for (uint32_t i = 0; i < 8; ++i) l.types[0].buttons[i] = standard[i];
  l.types[0].buttonCount = 8;
  l.types[1].name = u"Simple";
  l.types[1].buttons[0] = {u"Fire", 0, DIK_SPACE};
  l.types[1].buttons[1] = {u"Menu", kOpt, DIK_ESCAPE};
  l.types[1].buttonCount = 2;
  l.typeCount = 2;
  l.padCount = padCount;
  return l;
}

const GUID kPadA{{0xa, 1, 2, 3}};
const GUID kPadB{{0xb, 1, 2, 3}};

// A stick, one hat and four buttons.
PadDesc standardPad(const GUID& id, const char16_t* name) {
  PadDesc pad;
  pad.instance = id;
  pad.productName = name;
  pad.objects = {ObjectKind::kXAxis,  ObjectKind::kYAxis,  ObjectKind::kPov,   ObjectKind::kButton,
                 ObjectKind::kButton, ObjectKind::kButton, ObjectKind::kButton};
  return pad;
}

// A fixed non-null handle, also used as the page's window and parent window.
HWND fakeWindow() { return reinterpret_cast<HWND>(static_cast<intptr_t>(0x2000)); }

struct InputPage : SettingsTest {
  void SetUp() override {
    SettingsTest::SetUp();
    // The fake is reset before the library restarts, so pads left by an earlier test never show
    // up. Both pads are added before any page lists them.
    directInputResetForTests();
    velInputTerm();
    velInputInit();
    types = makeTypes(2);
    directInputAddPad(standardPad(kPadA, u"Pad A"));
    directInputAddPad(standardPad(kPadB, u"Pad B"));
  }
  void TearDown() override {
    velInputTerm();
    EXPECT_EQ(directInputLiveDevices(), 0u);
    SettingsTest::TearDown();
  }
  // A page initialised on a fake dialog, without any window.
  VelInputPage* newPage(VelInputSetting* setting, bool defaults, bool warn, bool* result = nullptr) {
    // Each call reinitialises the fixture's dialog, so only the page from the latest call is tied
    // to it.
    dialog = VelConfigDialog{107, u"Settings", nullptr, nullptr, {}};
    velConfigDialogInit(&dialog);
    EXPECT_TRUE(velInputRegistPlugin(setting, &dialog, &types));
    // The page is taken off the dialog's list, so the test owns it and must call pluginFree
    // itself.
    auto* page = static_cast<VelInputPage*>(velListGetFirst(&dialog.pages));
    velListUnlink(&dialog.pages, page);
    // The profile location, section and windows are set before pluginOnInit, because init reads
    // the profile when defaults is false.
    page->profilePath = path.c_str();
    page->section = u"Config";
    page->window = fakeWindow();
    page->parentWindow = fakeWindow();
    // The return value is false whenever init warned about something, such as a missing remembered
    // pad or no DirectInput.
    const bool r = page->pluginOnInit(page, defaults, warn);
    if (result) *result = r;
    return page;
  }
  void enableSlot(VelInputSetting* s, uint32_t slot, const GUID& pad, uint32_t type) {
    s->padEnabled[slot] = 1;
    // The identifier is copied as 16 raw bytes, the size of the four GUID words.
    std::memcpy(s->padInstance[slot], pad.words, 16);
    s->padType[slot] = type;
  }
  std::u16string report(VelInputPage* page) {
    char16_t text[1024];
    page->pluginGetReport(text, 1024, page);
    return text;
  }
  VelInputTypeList types;
  VelConfigDialog dialog;
  std::u16string path = profilePath();
};

TEST_F(InputPage, RegistrationRefusesBadTypeLists) {
  VelInputSetting s;
  // The setting is filled with 0xFF so the test can see that registration clears it even when it
  // refuses.
  std::memset(&s, 0xFF, sizeof(s));
  VelConfigDialog d{107, u"t", nullptr, nullptr, {}};
  velConfigDialogInit(&d);
  VelInputTypeList empty = types;
  empty.typeCount = 0;
  EXPECT_FALSE(velInputRegistPlugin(&s, &d, &empty));
  EXPECT_EQ(s.keyboardType, 0u);  // still cleared
  VelInputTypeList tooMany = types;
  // A pad count of 5 is refused, and neither refused call adds a page.
  tooMany.padCount = 5;
  EXPECT_FALSE(velInputRegistPlugin(&s, &d, &tooMany));
  EXPECT_EQ(d.pages.count, 0u);
}

TEST_F(InputPage, DefaultsAndSaveLoadRoundTrip) {
  VelInputSetting s;
  VelInputPage* page = newPage(&s, true, false);
  ASSERT_EQ(page->pads.size(), 2u);
  // Twelve inputs: four stick directions (X and Y, each both ways), four directions of the one
  // hat, and four buttons.
  EXPECT_EQ(page->pads[0]->inputCount, 12u);
  // With defaults, keys follow type 0's default keys, and slots past its eight buttons stay 0.
  EXPECT_EQ(s.keys[0], DIK_UP);
  EXPECT_EQ(s.keys[7], DIK_V);
  EXPECT_EQ(s.keys[8], 0u);
  EXPECT_EQ(s.padEnabled[0], 0u);

  s.keyboardType = 1;
  std::memset(s.keys, 0, sizeof(s.keys));
  s.keys[0] = DIK_RETURN;
  s.keys[1] = DIK_ESCAPE;
  enableSlot(&s, 1, kPadB, 1);
  const uint32_t codes[16] = {29, 13};
  const uint32_t flags[16] = {0, 0};
  std::memcpy(s.padCodes[1], codes, sizeof(codes));
  // Two mappings are remembered, pad B for type 1 and then pad A for type 0. They are saved in
  // that order as groups 0 and 1.
  velInputPageRememberBinding(page, kPadB.words, 1, codes, flags);
  uint32_t analog[16] = {3, 4, 1, 2, 29, 30, 31, 32};
  uint32_t analogFlags[16] = {1, 1};
  velInputPageRememberBinding(page, kPadA.words, 0, analog, analogFlags);
  velInputSaveSetting(path.c_str(), u"Config", page);
  page->pluginFree(page, false);

  EXPECT_EQ(profileString(u"Config", u"inputKeyType"), u"1");
  // All sixteen key entries are written, unbound ones as 0.
  EXPECT_EQ(profileString(u"Config", u"inputKey15"), u"0");
  // A disabled slot writes an empty instance and no type entry. An enabled one writes its
  // identifier as hex words joined by underscores, so 0xb,1,2,3 becomes b_1_2_3.
  EXPECT_EQ(profileString(u"Config", u"inputPad0Instance"), u"");
  EXPECT_EQ(profileString(u"Config", u"inputPad1Instance"), u"b_1_2_3");
  EXPECT_EQ(profileString(u"Config", u"inputPad0Type"), u"<none>");
  EXPECT_EQ(profileString(u"configInputPadButtonSetting", u"guid1"), u"a_1_2_3");
  EXPECT_EQ(profileString(u"configInputPadButtonSetting", u"buttonFlag1_0"), u"1");
  // After the last group an empty identifier is written, which marks where reading stops.
  EXPECT_EQ(profileString(u"configInputPadButtonSetting", u"guid2"), u"");

  VelInputSetting back;
  bool ok = false;
  // Loading with defaults off restores the keyboard, the enabled slot and its codes, and both
  // remembered mappings.
  VelInputPage* again = newPage(&back, false, true, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(back.keyboardType, 1u);
  EXPECT_EQ(back.keys[0], DIK_RETURN);
  EXPECT_EQ(back.keys[1], DIK_ESCAPE);
  EXPECT_EQ(back.keys[2], 0u);
  EXPECT_EQ(back.padEnabled[0], 0u);
  EXPECT_EQ(back.padEnabled[1], 1u);
  EXPECT_EQ(back.padType[1], 1u);
  EXPECT_EQ(back.padCodes[1][0], 29u);
  EXPECT_EQ(back.padCodes[1][1], 13u);
  ASSERT_EQ(again->bindings.size(), 2u);
  const VelInputPadBinding* b = velInputPageFindBinding(again, kPadA.words, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(b->codes, b->codes + 8), std::vector<uint32_t>(analog, analog + 8));
  EXPECT_EQ(b->flags[0], 1u);
  again->pluginFree(again, false);
}

TEST_F(InputPage, LoadingRules) {
  profileWrite(u"Config", u"inputKeyType", u"0");
  // Key values above 255 fall back to the type's default. Slot 3's default is DIK_RIGHT.
  profileWrite(u"Config", u"inputKey3", u"300");  // above 255: the default
  profileWrite(u"Config", u"inputKey4", u"45");
  profileWrite(u"Config", u"inputKey9", u"45");  // beyond the type's buttons: not read
  const char16_t* section = u"configInputPadButtonSetting";
  profileWrite(section, u"guid0", u"a_1_2_3");
  profileWrite(section, u"type0", u"1");
  // A stored code of 61 loads as 0, and then its flag is not read, so flags[0] stays 0.
  profileWrite(section, u"button0_0", u"61");     // outside 1-60: 0
  profileWrite(section, u"buttonFlag0_0", u"1");  // not read for code 0
  profileWrite(section, u"button0_1", u"40");
  profileWrite(section, u"buttonFlag0_1", u"1");
  profileWrite(section, u"guid1", u"b_1_2_3");
  // A group with an invalid type is skipped but does not end the list. Only the missing guid2 ends
  // it.
  profileWrite(section, u"type1", u"7");        // invalid type: skipped
  profileWrite(section, u"guid3", u"b_1_2_3");  // after the empty guid2: never read
  profileWrite(section, u"type3", u"0");
  profileWrite(u"Config", u"inputPad0Instance", u"a_1_2_3");
  // Slot 0 names pad A with type 1. That matches the remembered group 0, so it loads enabled,
  // nothing is logged and init succeeds.
  profileWrite(u"Config", u"inputPad0Type", u"1");
  VelInputSetting s;
  bool ok = false;
  VelInputPage* page = newPage(&s, false, true, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(s.keys[3], DIK_RIGHT);
  EXPECT_EQ(s.keys[4], 45u);
  EXPECT_EQ(s.keys[9], 0u);
  ASSERT_EQ(page->bindings.size(), 1u);
  EXPECT_EQ(page->bindings[0].codes[0], 0u);
  EXPECT_EQ(page->bindings[0].flags[0], 0u);
  EXPECT_EQ(page->bindings[0].codes[1], 40u);
  EXPECT_EQ(page->bindings[0].flags[1], 1u);
  EXPECT_EQ(s.padEnabled[0], 1u);
  EXPECT_TRUE(logged().empty());
  page->pluginFree(page, false);

  // A pad without a remembered mapping for its type, and a detached pad: disabled, warned.
  for (const char16_t* instance : {u"b_1_2_3", u"c_1_2_3"}) {
    profileWrite(u"Config", u"inputPad1Instance", instance);
    profileWrite(u"Config", u"inputPad1Type", u"0");
    logged().clear();
    page = newPage(&s, false, true, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.padEnabled[0], 1u);
    EXPECT_EQ(s.padEnabled[1], 0u);
    EXPECT_TRUE(loggedText(u"Warning: [loadSetting] 前回使用したコントローラが見つかりませんでした。",
                           VEL_LOG_WARNING));
    page->pluginFree(page, false);
  }
  // A pad slot beyond the pad count is not read.
  types.padCount = 1;
  page = newPage(&s, false, true, &ok);
  EXPECT_TRUE(ok);
  page->pluginFree(page, false);
}

// Every remembered mapping that is saved comes back, however many pads and types were seen.
TEST_F(InputPage, EveryRememberedMappingIsReadBack) {
  VelInputSetting s;
  VelInputPage* page = newPage(&s, true, false);
  // More mappings than 64, each with its own identifier, split over both types.
  constexpr uint32_t kMappings = 70;  // more than the 64 that an earlier reader stopped at
  for (uint32_t k = 0; k < kMappings; ++k) {
    const uint32_t guid[4] = {k + 1, 0, 0, 0};
    // Codes cycle through the 32 button codes 29..60, and flags alternate with k's low bit, so
    // every group is distinguishable on reload.
    const uint32_t codes[16] = {29 + k % 32};
    const uint32_t flags[16] = {k & 1};
    velInputPageRememberBinding(page, guid, k % 2, codes, flags);
  }
  velInputSaveSetting(path.c_str(), u"Config", page);
  page->pluginFree(page, false);

  VelInputSetting back;
  VelInputPage* again = newPage(&back, false, false);
  ASSERT_EQ(again->bindings.size(), kMappings);
  for (uint32_t k = 0; k < kMappings; ++k) {
    const uint32_t guid[4] = {k + 1, 0, 0, 0};
    const VelInputPadBinding* b = velInputPageFindBinding(again, guid, k % 2);
    ASSERT_NE(b, nullptr) << k;
    EXPECT_EQ(b->codes[0], 29 + k % 32);
    EXPECT_EQ(b->flags[0], k & 1);
  }
  again->pluginFree(again, false);
}

// A pad SDL sees (a virtual one here) is listed by the page and found again by the identifier the
// profile remembers, in a later run too.
TEST_F(InputPage, ALivePadIsFoundByItsRememberedIdentifier) {
  // SDL runs with its dummy video driver so no real window or device is needed. The virtual
  // joystick has 2 axes, 6 buttons and 1 hat.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.naxes = 2;
  desc.nbuttons = 6;
  desc.nhats = 1;
  desc.name = "Live Pad";
  ASSERT_GE(SDL_JoystickAttachVirtualEx(&desc), 0) << SDL_GetError();
  VelInputSetting s;
  VelInputPage* page = newPage(&s, true, false);
  ASSERT_EQ(page->pads.size(), 3u);  // the two injected pads, then the live one
  const VelInputPadInfo* live = page->pads[2];
  EXPECT_EQ(std::u16string(live->instance.tszProductName), u"Live Pad");
  // 4 stick directions + 4 hat directions + 6 buttons.
  EXPECT_EQ(live->inputCount, 4u + 4u + 6u);
  const uint32_t* id = live->instance.guidInstance.words;
  const uint32_t codes[16] = {3, 4, 1, 2, 29, 30};
  const uint32_t flags[16] = {};
  velInputPageRememberBinding(page, id, 0, codes, flags);
  // Slot 0 is enabled on the live pad's identifier, so saving writes it as the slot instance and
  // as a remembered mapping.
  enableSlot(&s, 0, live->instance.guidInstance, 0);
  std::memcpy(s.padCodes[0], codes, sizeof(codes));
  velInputSaveSetting(path.c_str(), u"Config", page);
  page->pluginFree(page, false);

  // The next run: SDL starts again and the pad is plugged in anew.
  SDL_Quit();
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
  ASSERT_GE(SDL_JoystickAttachVirtualEx(&desc), 0);
  VelInputSetting back;
  bool ok = false;
  page = newPage(&back, false, true, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(back.padEnabled[0], 1u);
  EXPECT_EQ(back.padCodes[0][4], 29u);
  page->pluginFree(page, false);

  // Unplugged, it is missing from the next page and the slot stays off.
  ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0);
  page = newPage(&back, false, true, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(back.padEnabled[0], 0u);
  page->pluginFree(page, false);
  // The fake and SDL are both cleared, so the virtual pad does not leak into later tests.
  directInputResetForTests();
  SDL_Quit();
}

// A hand-made list: read up to the first empty identifier, a repeated pad and type keeps one
// binding with the later codes, and identifiers compare as numbers.
TEST_F(InputPage, LongMappingListsReadToTheFirstEmptyIdentifier) {
  std::string text = "[configInputPadButtonSetting]\r\n";
  // Groups 0..299 each name a different pad (k+1) with type 1 and button code 30.
  for (int k = 0; k < 300; ++k) {
    text += "guid" + std::to_string(k) + "=" + std::to_string(k + 1) + "_0_0_0\r\ntype" + std::to_string(k) +
            "=1\r\nbutton" + std::to_string(k) + "_0=" + std::to_string(30) + "\r\n";
  }
  // 09 and 9 parse to the same number, so this group replaces group 8's codes instead of adding a
  // binding. That keeps the count at 300.
  text += "guid300=09_0_0_0\r\ntype300=1\r\nbutton300_0=40\r\n";  // the same pad as group 8
  text += "guid302=ff_0_0_0\r\ntype302=1\r\n";                    // after the missing guid301
  writeProfileText(text);
  VelInputSetting s;
  VelInputPage* page = newPage(&s, false, false);
  // 300 groups stay 300 bindings: group 300 merged into group 8, and group 302 was never reached.
  EXPECT_EQ(page->bindings.size(), 300u);
  const uint32_t nine[4] = {9, 0, 0, 0};
  ASSERT_NE(velInputPageFindBinding(page, nine, 1), nullptr);
  EXPECT_EQ(velInputPageFindBinding(page, nine, 1)->codes[0], 40u);
  const uint32_t last[4] = {0xff, 0, 0, 0};
  EXPECT_EQ(velInputPageFindBinding(page, last, 1), nullptr);
  page->pluginFree(page, false);
}

TEST_F(InputPage, WithoutDirectInput) {
  velInputTerm();
  directInputSetAvailable(false);
  velInputInit();
  VelInputSetting s;
  bool ok = true;
  // ok starts true so the test can see init set it to false.
  VelInputPage* page = newPage(&s, false, true, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(
      loggedText(u"Warning: [pluginOnInit] "
                 u"使用可能なDirectInput8が見つかりません。\r\n最新のDirectXをインストールしてください。"));
  // Without DirectInput the report holds only a not-found line under its heading.
  EXPECT_EQ(report(page), u"-----\r\nController Setting\r\n  DirectInput8が見つかりません。\r\n\r\n");
  // Even freed with true, the page writes no keyboard type to the profile when DirectInput was
  // missing.
  page->pluginFree(page, true);
  EXPECT_EQ(profileString(u"Config", u"inputKeyType"), u"<none>");
}

TEST_F(InputPage, DetectionOrderAndEdges) {
  VelInputSetting s;
  VelInputPage* page = newPage(&s, true, false);
  VelInputPadInfo* pad = page->pads[0];
  // Range 0..65535: low 16383, high 49152.
  EXPECT_EQ(pad->low[0], 16383);
  EXPECT_EQ(pad->high[3], 49152);
  EXPECT_FALSE(pad->axisAvailable[4]);
  DIJOYSTATE centre;
  centre.lX = centre.lY = 32767;
  // velInputPadDetect compares against the pad's previous state and updates it as it goes. So each
  // step below sees the state the step before it left, and only a newly crossed input counts.
  pad->previous = centre;
  struct Step {
    const char* what;
    void (*set)(DIJOYSTATE&);
    uint32_t code;
  } steps[] = {
      {"centre", [](DIJOYSTATE&) {}, 0},
      {"x to high-1", [](DIJOYSTATE& s) { s.lX = 49151; }, 0},
      {"x to high", [](DIJOYSTATE& s) { s.lX = 49152; }, 2},
      {"x stays", [](DIJOYSTATE& s) { s.lX = 65535; }, 0},
      {"x back", [](DIJOYSTATE&) {}, 0},
      {"x to low", [](DIJOYSTATE& s) { s.lX = 16383; }, 1},
      {"y low and button",
       [](DIJOYSTATE& s) {
         s.lX = 16383;
         s.lY = 0;
         s.rgbButtons[2] = 0x80;
       },
       31},
      {"z moves (no z axis)", [](DIJOYSTATE& s) { s.lZ = 65535; }, 0},
      {"hat up-right and y high",
       [](DIJOYSTATE& s) {
         s.rgdwPOV[0] = 4500;
         s.lY = 65535;
       },
       16},
      {"hat held moves", [](DIJOYSTATE& s) { s.rgdwPOV[0] = 18000; }, 0},
      {"hat recentres", [](DIJOYSTATE&) {}, 0},
      {"hat down", [](DIJOYSTATE& s) { s.rgdwPOV[0] = 18000; }, 14},
      {"button 3 (not 4)",
       [](DIJOYSTATE& s) {
         s.rgdwPOV[0] = 18000;
         s.rgbButtons[3] = 0x80;
         s.rgbButtons[4] = 0x80;
       },
       32},
      {"hat 1 (absent)", [](DIJOYSTATE& s) { s.rgdwPOV[1] = 0; }, 0},
  };
  // Detection outcomes along the way: an axis already past its threshold reports nothing until it
  // comes back, a held hat that moves reports nothing until it recentres, and inputs the pad lacks
  // never report. That covers the Z axis, button index 4 (the pad has four buttons) and hat 1.
  for (const Step& step : steps) {
    DIJOYSTATE s2 = centre;
    step.set(s2);
    EXPECT_EQ(velInputPadDetect(pad, &s2), step.code) << step.what;
  }
  // Through the device: a hat held when the capture starts is ignored until it recentres.
  DIJOYSTATE held = centre;
  held.rgdwPOV[0] = 9000;
  directInputSetPadState(kPadA, held);
  // The reset takes the current hat position as the previous state. So a hat already held at 9000
  // (right) only reports code 16 after it has recentred and is pressed again.
  velInputPadResetPrevious(pad);
  EXPECT_EQ(velInputPadPoll(pad), 0u);
  directInputSetPadState(kPadA, centre);
  EXPECT_EQ(velInputPadPoll(pad), 0u);
  directInputSetPadState(kPadA, held);
  EXPECT_EQ(velInputPadPoll(pad), 16u);
  page->pluginFree(page, false);
}

TEST_F(InputPage, UnreadablePadsAreSkipped) {
  // Pad A fails when its objects are read and is left out of the list. Pad C has an unreadable
  // first range; it is still listed, and in these checks only indices 0 and 1 come out as zero.
  directInputSetFailures(kPadA, static_cast<uint32_t>(DeviceFailure::kObjects));
  PadDesc noRange = standardPad(GUID{{0xc}}, u"Pad C");
  noRange.ranges[0].readable = false;
  directInputAddPad(noRange);
  VelInputSetting s;
  VelInputPage* page = newPage(&s, true, false);
  ASSERT_EQ(page->pads.size(), 2u);
  EXPECT_EQ(std::u16string(page->pads[0]->instance.tszProductName), u"Pad B");
  EXPECT_EQ(page->pads[1]->low[0], 0);
  EXPECT_EQ(page->pads[1]->high[1], 0);
  EXPECT_EQ(page->pads[1]->high[3], 49152);
  page->pluginFree(page, false);
}

TEST_F(InputPage, MappingProposalAndFill) {
  VelInputSetting s;
  VelInputPage* page = newPage(&s, true, false);
  uint32_t codes[16], flags[16];
  // On the standard pad: Up/Down/Left/Right take Y-, Y+, X-, X+ (3, 4, 1, 2), then A to D take
  // buttons 29..32. Index 8 is past the type's buttons and stays 0. Up's flag stays 0 even though
  // Up is analog-capable.
  velInputProposeMapping(page->pads[0], &types.types[0], codes, flags);
  // Arrow-key directions on the stick, required buttons first, then the optional ones.
  EXPECT_EQ(std::vector<uint32_t>(codes, codes + 9), (std::vector<uint32_t>{3, 4, 1, 2, 29, 30, 31, 32, 0}));
  EXPECT_EQ(flags[0], 0u);

  // A pad with a hat and two buttons only: directions on the hat, then the buttons; the optional ones
  // get nothing.
  PadDesc small;
  small.instance = GUID{{0xd}};
  small.productName = u"Small";
  small.objects = {ObjectKind::kPov, ObjectKind::kButton, ObjectKind::kButton};
  directInputAddPad(small);
  page->pluginFree(page, false);
  page = newPage(&s, true, false);
  ASSERT_EQ(page->pads.size(), 3u);
  // On the small pad the directions go to hat 0's up/down/left/right (13..16). The two buttons
  // cover the required A and B, and the optional C and D get 0.
  velInputProposeMapping(page->pads[2], &types.types[0], codes, flags);
  EXPECT_EQ(std::vector<uint32_t>(codes, codes + 8), (std::vector<uint32_t>{13, 14, 15, 16, 29, 30, 0, 0}));

  // Filling: the last required unbound button takes the last bound optional one, repeatedly.
  uint32_t fill[16] = {3, 4, 1, 2, 0, 0, 31, 32};
  uint32_t fillFlags[16] = {0, 0, 0, 0, 0, 0, 0, 1};
  velInputFillRequired(&types.types[0], fill, fillFlags, -1);
  EXPECT_EQ(std::vector<uint32_t>(fill, fill + 8), (std::vector<uint32_t>{3, 4, 1, 2, 31, 32, 0, 0}));
  EXPECT_EQ(fillFlags[5], 1u);
  // Only slot 4 is unbound. Slot 7 is excluded, so slot 4 takes slot 6's 31 and slot 7 keeps 32.
  uint32_t excluded[16] = {3, 4, 1, 2, 0, 29, 31, 32};
  uint32_t excludedFlags[16] = {};
  velInputFillRequired(&types.types[0], excluded, excludedFlags, 7);
  EXPECT_EQ(std::vector<uint32_t>(excluded, excluded + 8),
            (std::vector<uint32_t>{3, 4, 1, 2, 31, 29, 0, 32}));
  page->pluginFree(page, false);
}

TEST_F(InputPage, CaptureSwaps) {
  // Button 5 capturing button 2's code: the two swap, flags included.
  uint32_t codes[16] = {3, 4, 1, 2, 29, 30, 31, 32};
  uint32_t flags[16] = {0, 0, 1, 0, 0, 0, 0, 0};
  // Slot 5 (B) takes code 1, which slot 2 (Left) held, and slot 2 takes slot 5's old 30.
  // Afterwards flags[2] is 0 and flags[5] is 1.
  velInputApplyButtonCapture(&types.types[0], codes, flags, 5, 1, true);
  EXPECT_EQ(std::vector<uint32_t>(codes, codes + 8), (std::vector<uint32_t>{3, 4, 30, 2, 29, 1, 31, 32}));
  EXPECT_EQ(flags[2], 0u);
  EXPECT_EQ(flags[5], 1u);
  // An optional button set to unused swaps with nothing; a required one set to unused is refilled
  // from the last optional binding, never from itself.
  velInputApplyButtonCapture(&types.types[0], codes, flags, 6, 0, false);
  EXPECT_EQ(std::vector<uint32_t>(codes, codes + 8), (std::vector<uint32_t>{3, 4, 30, 2, 29, 1, 0, 32}));
  // Slot 4 is required. Its empty code is refilled from the last bound optional slot, 7 (32), and
  // slot 7 becomes 0. Slot 6 was already 0 and is passed over.
  velInputApplyButtonCapture(&types.types[0], codes, flags, 4, 0, false);
  EXPECT_EQ(std::vector<uint32_t>(codes, codes + 8), (std::vector<uint32_t>{3, 4, 30, 2, 32, 1, 0, 0}));

  uint32_t keys[16] = {DIK_UP, DIK_DOWN, DIK_LEFT, DIK_RIGHT, DIK_Z, DIK_X};
  // Capturing a key already held by slot 5 swaps the two: slot 4 gets X and slot 5 gets Z.
  velInputApplyKeyCapture(keys, 4, DIK_X);
  EXPECT_EQ(keys[4], DIK_X);
  EXPECT_EQ(keys[5], DIK_Z);
  // Setting a slot to 0 clears only that slot and does not pull in any other unbound slot.
  velInputApplyKeyCapture(keys, 0, 0);
  EXPECT_EQ(keys[0], 0u);
  EXPECT_EQ(keys[6], 0u);
}

TEST_F(InputPage, BindingTexts) {
  struct Case {
    uint32_t code, flags;
    const char16_t* text;
  } cases[] = {{0, 0, u"なし"},    {1, 0, u"方向1"},    {12, 1, u"方向12(アナログ)"}, {13, 0, u"視点1"},
               {28, 0, u"視点16"}, {29, 0, u"ボタン1"}, {60, 0, u"ボタン32"},         {61, 0, u"なし"}};
  for (const Case& c : cases) {
    char16_t text[64];
    velInputBindingText(c.code, c.flags, text, 64);
    EXPECT_EQ(std::u16string(text), c.text);
  }
}

// ---- Through the dialog ----

struct InputDialog : InputPage {
  void SetUp() override {
    InputPage::SetUp();
    d = VelConfigDialog{107, u"Settings", nullptr, nullptr, {}};
    velConfigDialogInit(&d);
    // Registration uses the fixture's setting, so assertions after velMswConfigShow see whatever
    // the dialog stored.
    ASSERT_TRUE(velInputRegistPlugin(&setting, &d, &types));
    profileWrite(u"Config", u"default", u"1");
  }
  // Returns an action that checks the title of the window it runs on.
  static DialogAction expectTitle(const std::u16string& title) {
    return dialogCall([title](HWND w) {
      WindowInfo info;
      windowGetInfo(w, &info);
      EXPECT_EQ(info.title, title);
    });
  }
  static DialogAction press(uint32_t button) {
    return dialogCall([button](HWND) {
      DIJOYSTATE s;
      s.lX = s.lY = 32767;
      s.rgbButtons[button] = 0x80;
      directInputSetPadState(kPadB, s);
    });
  }
  VelConfigDialog d;
  VelInputSetting setting;
};

TEST_F(InputDialog, ChoosingPadsAndButtons) {
  // Queued actions run in this order once velMswConfigShow opens the dialog at the end of the
  // test. Checks inside them run on whichever window is active at that point.
  dialogQueueAction(dialogSelectTab(1));
  dialogQueueAction(dialogCall([](HWND w) {
    EXPECT_EQ(getControlText(findControl(w, u"（コントローラ1として機能します）")),
              u"（コントローラ1として機能します）");
  }));
  // Controller 1 gets pad A through the device capture.
  dialogQueueAction(dialogClickButton(u"設定", 1));
  dialogQueueAction(expectTitle(u"コントローラ1の設定"));
  dialogQueueAction(dialogClickButton(u"設定"));
  dialogQueueAction(expectTitle(u"コントローラの設定"));
  dialogQueueAction(dialogCall([](HWND) {
    DIJOYSTATE s;
    s.lX = s.lY = 32767;
    s.rgbButtons[0] = 0x80;
    directInputSetPadState(kPadA, s);
  }));
  dialogQueueAction(dialogTick(VEL_INPUT_TIMER_ID));
  dialogQueueAction(dialogCall([](HWND w) { EXPECT_NE(findControl(w, u"Pad A"), nullptr); }));
  dialogQueueAction(dialogClickButton(u"OK"));
  dialogQueueAction(dialogCall([](HWND w) {
    EXPECT_NE(findControl(w, u"Pad A"), nullptr);
    // After a pad is chosen, a mapping is proposed for it: Up goes on Y- (code 3).
    EXPECT_NE(findControl(w, u"方向3"), nullptr);  // proposed: Up on Y-
    EXPECT_NE(findControl(w, u"Up*"), nullptr);
    EXPECT_NE(findControl(w, u"C"), nullptr);
    EXPECT_TRUE(isControlEnabled(findControl(w, u"C")));
  }));
  dialogQueueAction(dialogClickButton(u"OK"));
  dialogQueueAction(dialogCall([this](HWND w) {
    EXPECT_EQ(setting.padEnabled[0], 1u);
    EXPECT_EQ(setting.padCodes[0][0], 3u);
    EXPECT_NE(findControl(w, u"Pad A"), nullptr);  // the page's slot text
  }));
  // Controller 2 takes pad A as well (detected by a button press): controller 1 loses it.
  dialogQueueAction(dialogClickButton(u"設定", 2));
  dialogQueueAction(dialogClickButton(u"設定"));
  dialogQueueAction(dialogCall([](HWND) {
    DIJOYSTATE s;
    s.lX = s.lY = 32767;
    directInputSetPadState(kPadA, s);
  }));
  dialogQueueAction(dialogCall([](HWND w) {
    EXPECT_EQ(findControl(w, u"Pad A"), nullptr);  // slot 2 starts without a pad
    EXPECT_NE(findControl(w, u"なし"), nullptr);
  }));
  dialogQueueAction(dialogTick(VEL_INPUT_TIMER_ID));
  dialogQueueAction(dialogCall([](HWND) {
    DIJOYSTATE s;
    s.lX = s.lY = 32767;
    s.rgbButtons[1] = 0x80;
    directInputSetPadState(kPadA, s);
  }));
  dialogQueueAction(dialogTick(VEL_INPUT_TIMER_ID));
  dialogQueueAction(dialogClickButton(u"OK"));
  // Button B (index 5, on pad button 1 = code 30) captures button 0 (code 29): swap with A; analog box.
  dialogQueueAction(dialogClickButton(u"B*"));
  dialogQueueAction(expectTitle(u"ボタンの設定"));
  dialogQueueAction(dialogCall([](HWND w) {
    EXPECT_NE(findControl(w, u"「B」として使用するコントローラのボタンを押してください。\r\n"), nullptr);
    EXPECT_NE(findControl(w, u"ボタン2"), nullptr);
    DIJOYSTATE s;
    s.lX = s.lY = 32767;
    s.rgbButtons[0] = 0x80;
    directInputSetPadState(kPadA, s);
  }));
  dialogQueueAction(dialogTick(VEL_INPUT_TIMER_ID));
  dialogQueueAction(dialogCall([](HWND w) { EXPECT_NE(findControl(w, u"ボタン1"), nullptr); }));
  dialogQueueAction(dialogClickButton(u"OK"));
  dialogQueueAction(dialogClickButton(u"OK"));
  dialogQueueAction(dialogCall([this](HWND) {
    // Controller 1 was disabled when controller 2 took pad A.
    EXPECT_EQ(setting.padEnabled[0], 0u);
    EXPECT_EQ(setting.padEnabled[1], 1u);
    EXPECT_EQ(setting.padCodes[1][4], 30u);
    EXPECT_EQ(setting.padCodes[1][5], 29u);
    EXPECT_TRUE(messageBoxRecords().empty());  // a button code: no analog question
  }));
  dialogQueueAction(dialogClickButton(u"OK"));
  // Only pad A's type-0 mapping is remembered, as group 0, and group 1's identifier is empty.
  EXPECT_EQ(velMswConfigShow(&d, true, false), VEL_OK);
  EXPECT_EQ(profileString(u"Config", u"inputPad0Instance"), u"");
  EXPECT_EQ(profileString(u"Config", u"inputPad1Instance"), u"a_1_2_3");
  EXPECT_EQ(profileString(u"configInputPadButtonSetting", u"guid0"), u"a_1_2_3");
  EXPECT_EQ(profileString(u"configInputPadButtonSetting", u"button0_5"), u"29");
  EXPECT_EQ(profileString(u"configInputPadButtonSetting", u"guid1"), u"");
  // Cooperation returned to the dialog when the captures closed.
  HWND window = nullptr;
  uint32_t flags = 0;
  ASSERT_TRUE(directInputCooperation(kPadA, &window, &flags));
  // After the captures close, pad A is back to exclusive, foreground cooperation.
  EXPECT_EQ(flags, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
}

TEST_F(InputDialog, AnalogQuestionTypeChangeAndReport) {
  // Pad B on controller 1, remembered for the standard type.
  profileWrite(u"Config", u"inputPad0Instance", u"b_1_2_3");
  profileWrite(u"Config", u"inputPad0Type", u"0");
  profileWrite(u"configInputPadButtonSetting", u"guid0", u"b_1_2_3");
  profileWrite(u"configInputPadButtonSetting", u"type0", u"0");
  const char16_t* codes[] = {u"3", u"4", u"1", u"2", u"29", u"30", u"31", u"32"};
  for (int i = 0; i < 8; ++i) {
    char16_t key[32];
    velTextFormat(key, 32, u"button0_%d", i);
    profileWrite(u"configInputPadButtonSetting", key, codes[i]);
  }
  // The single analog question gets Yes. It is asked when an analog-capable button captures an
  // axis direction.
  messageBoxQueueAnswer(IDYES);
  std::u16string text;
  dialogQueueAction(dialogSelectTab(1));
  dialogQueueAction(dialogClickButton(u"設定", 1));
  // Up (analog-capable) captures the stick's Y+ direction: the question is asked, Yes sets analog;
  // Down had Y+ and takes Up's old Y-.
  dialogQueueAction(dialogClickButton(u"Up*"));
  dialogQueueAction(dialogCall([](HWND) {
    DIJOYSTATE s;
    s.lX = 32767;
    s.lY = 65535;
    directInputSetPadState(kPadB, s);
  }));
  dialogQueueAction(dialogTick(VEL_INPUT_TIMER_ID));
  dialogQueueAction(dialogCall([](HWND w) { EXPECT_NE(findControl(w, u"方向ボタン4"), nullptr); }));
  dialogQueueAction(dialogClickButton(u"OK"));
  dialogQueueAction(dialogCall([](HWND w) {
    EXPECT_NE(findControl(w, u"方向4(アナログ)"), nullptr);
    EXPECT_NE(findControl(w, u"方向3"), nullptr);
  }));
  dialogQueueAction(dialogClickButton(u"OK"));
  dialogQueueAction(dialogSelectTab(0));
  // The report is read from the page's multiline edit on tab 0, before controller 1's type is
  // changed further below.
  dialogQueueAction(dialogCall([&](HWND w) {
    for (HCONTROL c : windowControls(w, u"EDIT"))
      if (getControlStyle(c) & ES_MULTILINE) text = getControlText(c);
  }));
  // Switching controller 1 to a type never used with pad B disables the slot.
  dialogQueueAction(dialogSelectTab(1));
  dialogQueueAction(dialogClickButton(u"設定", 1));
  // Picking type 1 (Simple) for controller 1 finds no remembered mapping for pad B with that type,
  // so its buttons cannot be edited. Once the dialog closes the slot is off, keeping type 1.
  dialogQueueAction(dialogPickItem(0, 1));
  dialogQueueAction(dialogCall([](HWND w) {
    EXPECT_NE(findControl(w, u"Fire*"), nullptr);
    EXPECT_FALSE(isControlVisible(findControl(w, u"C")));
    EXPECT_FALSE(isControlEnabled(findControl(w, u"Fire*")));
  }));
  dialogQueueAction(dialogClickButton(u"OK"));
  dialogQueueAction(dialogClickButton(u"OK"));
  EXPECT_EQ(velMswConfigShow(&d, true, true), VEL_OK);
  auto boxes = messageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"ボタンの種類選択");
  EXPECT_EQ(boxes[0].flags & 0xF, MB_YESNO);
  // Controller 2 was never set up, so the report lists it as invalid.
  const std::u16string expected =
      u"-----\r\nController Setting\r\n  Keyboard: \r\n    Type: Standard\r\n    Up: Up\r\n    Down: Down\r\n"
      u"    Left: Left\r\n    Right: Right\r\n    A: Z\r\n    B: X\r\n    C: C\r\n    D: V\r\n"
      u"  Controller1: \r\n    Type: Standard\r\n    Device: Pad B\r\n    Up: 方向4(アナログ)\r\n    Down: "
      u"方向3\r\n"
      u"    Left: 方向1\r\n    Right: 方向2\r\n    A: ボタン1\r\n    B: ボタン2\r\n    C: ボタン3\r\n    D: "
      u"ボタン4\r\n"
      u"  Controller2: \r\n    Invalid.\r\n\r\n";
  EXPECT_NE(text.find(expected), std::u16string::npos) << std::string(text.begin(), text.end());
  EXPECT_EQ(setting.padEnabled[0], 0u);
  EXPECT_EQ(setting.padType[0], 1u);
  EXPECT_EQ(profileString(u"Config", u"inputPad0Instance"), u"");
}

TEST_F(InputDialog, KeyCapture) {
  dialogQueueAction(dialogSelectTab(1));
  dialogQueueAction(dialogClickButton(u"設定"));
  dialogQueueAction(expectTitle(u"キーボードの設定"));
  dialogQueueAction(dialogClickButton(u"A*"));
  dialogQueueAction(dialogCall([](HWND w) {
    EXPECT_NE(findControl(w, u"Z"), nullptr);
    // Return and Space are both down on one tick, and the higher code, Space, is the one taken.
    directInputSetKey(DIK_RETURN, true);
    directInputSetKey(DIK_SPACE, true);  // the higher code wins
  }));
  dialogQueueAction(dialogTick(VEL_INPUT_TIMER_ID));
  dialogQueueAction(dialogCall([](HWND w) { EXPECT_NE(findControl(w, u"Space"), nullptr); }));
  dialogQueueAction(dialogClickButton(u"OK"));
  // Capturing B with an unnamed key shows none and unbinds.
  dialogQueueAction(dialogClickButton(u"C"));
  dialogQueueAction(dialogCall([](HWND) {
    // Key 0x70 has no name, so the capture shows none and the slot is left unbound.
    directInputSetKeyName(0x70, nullptr);
    directInputSetKey(0x70, true);
  }));
  dialogQueueAction(dialogTick(VEL_INPUT_TIMER_ID));
  dialogQueueAction(dialogClickButton(u"OK"));
  dialogQueueAction(dialogClickButton(u"OK"));
  EXPECT_EQ(velMswConfigShow(&d, true, false), VEL_OK);
  EXPECT_EQ(setting.keys[4], DIK_SPACE);
  EXPECT_EQ(setting.keys[6], 0u);
  // DIK_SPACE is 0x39, which the profile stores in decimal as 57.
  EXPECT_EQ(profileString(u"Config", u"inputKey4"), u"57");
  HWND window = nullptr;
  uint32_t flags = 0;
  ASSERT_TRUE(directInputCooperation(GUID_SysKeyboard, &window, &flags));
  // After the key captures close, the keyboard is back to non-exclusive, foreground cooperation.
  EXPECT_EQ(flags, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
}

}  // namespace

namespace {

TEST_F(InputDialog, PadWithTooFewInputsCannotBeChosen) {
  // One button only: six inputs are required by the standard type.
  const GUID kPoor{{0xc, 1, 2, 3}};
  // Pad C has a single button, so it lists one input against the six the standard type requires
  // (four directions, A and B).
  PadDesc poor;
  poor.instance = kPoor;
  poor.productName = u"Pad C";
  poor.objects = {ObjectKind::kButton};
  directInputAddPad(poor);
  dialogQueueAction(dialogSelectTab(1));
  dialogQueueAction(dialogClickButton(u"設定", 1));
  dialogQueueAction(dialogClickButton(u"設定"));
  dialogQueueAction(dialogCall([kPoor](HWND w) {
    EXPECT_NE(findControl(w, u"現在設定されているコントローラ"), nullptr);
    EXPECT_TRUE(isControlEnabled(findControl(w, u"OK")));
    DIJOYSTATE s;
    // Pressing its only button selects pad C. The label then shows that buttons are missing, and
    // OK is disabled.
    s.rgbButtons[0] = 0x80;
    directInputSetPadState(kPoor, s);
  }));
  dialogQueueAction(dialogTick(VEL_INPUT_TIMER_ID));
  dialogQueueAction(dialogCall([](HWND w) {
    EXPECT_NE(findControl(w, u"Pad C"), nullptr);
    EXPECT_NE(findControl(w, u"現在設定されているコントローラ(ボタンが足りません)"), nullptr);
    EXPECT_FALSE(isControlEnabled(findControl(w, u"OK")));
  }));
  // Choosing none again makes OK available; OK then leaves the slot without a pad.
  dialogQueueAction(dialogClickButton(u"コントローラを使わない"));
  dialogQueueAction(dialogCall([](HWND w) {
    EXPECT_NE(findControl(w, u"現在設定されているコントローラ"), nullptr);
    EXPECT_TRUE(isControlEnabled(findControl(w, u"OK")));
  }));
  // Three OKs close, in turn, the capture window, controller 1's settings and the main dialog.
  dialogQueueAction(dialogClickButton(u"OK"));
  dialogQueueAction(dialogClickButton(u"OK"));
  dialogQueueAction(dialogClickButton(u"OK"));
  EXPECT_EQ(velMswConfigShow(&d, true, false), VEL_OK);
  EXPECT_EQ(setting.padEnabled[0], 0u);
  EXPECT_EQ(profileString(u"Config", u"inputPad0Instance"), u"");
}

TEST_F(InputDialog, KeyboardTypeChangeTakesTheTypesDefaultKeys) {
  dialogQueueAction(dialogSelectTab(1));
  dialogQueueAction(dialogClickButton(u"設定"));
  // Picking type 1 for the keyboard replaces the keys with that type's defaults: Space and Escape.
  dialogQueueAction(dialogPickItem(0, 1));
  dialogQueueAction(dialogCall([](HWND w) {
    EXPECT_NE(findControl(w, u"Fire*"), nullptr);
    EXPECT_NE(findControl(w, u"Space"), nullptr);
    EXPECT_NE(findControl(w, u"Menu"), nullptr);
    EXPECT_FALSE(isControlVisible(findControl(w, u"C")));
  }));
  dialogQueueAction(dialogClickButton(u"OK"));
  dialogQueueAction(dialogClickButton(u"OK"));
  EXPECT_EQ(velMswConfigShow(&d, true, false), VEL_OK);
  EXPECT_EQ(setting.keyboardType, 1u);
  EXPECT_EQ(setting.keys[0], DIK_SPACE);
  EXPECT_EQ(setting.keys[1], DIK_ESCAPE);
  // Every slot past type 1's two buttons is cleared, and 0 is what gets written to the profile.
  for (uint32_t i = 2; i < 16; ++i) EXPECT_EQ(setting.keys[i], 0u) << i;
  EXPECT_EQ(profileString(u"Config", u"inputKeyType"), u"1");
  EXPECT_EQ(profileString(u"Config", u"inputKey2"), u"0");
}

}  // namespace
