#include "platform/DirectInput.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "platform/SdlWindows.h"

namespace platform {
namespace {

// A pad SDL sees. It stays open while it is attached, so that every device made for it reads it.
// Handles are looked up by SDL's instance id on each use: SDL_Quit frees them behind our back.
struct LiveSource {
  SDL_JoystickID id = -1;
  bool controller = false;  // read through SDL's game-controller layout
  SDL_JoystickGUID sdlGuid{};
  uint32_t ordinal = 0;                            // among the attached pads with the same SDL GUID
  int axes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // X, Y, Z, Rx, Ry, Rz, two sliders: the SDL axis
  int hats = 0;              // joystick: SDL hats 0.. ; controller: 1 when it has a d-pad
  std::vector<int> buttons;  // SDL button of each DirectInput button
};

struct PadRecord {
  PadDesc desc;
  DIJOYSTATE state;
  bool live = false;
  LiveSource source;
};

struct Cooperation {
  HWND window = nullptr;
  uint32_t flags = 0;
};

// One event of the input script: at a frame, a key, a pad button or a pad axis takes a value.
struct ScriptEvent {
  enum class Kind { kKey, kButton, kAxis };
  uint64_t frame = 0;
  Kind kind = Kind::kKey;
  uint32_t pad = 0;    // kButton, kAxis
  uint32_t index = 0;  // the key code, the button, or the axis (0 X .. 5 Rz)
  int32_t value = 0;   // kKey, kButton: 1 down, 0 up; kAxis: the axis value
};

struct State {
  std::mutex mutex;
  bool scriptChecked = false;  // TALVERIN_INPUT_SCRIPT looked at
  std::vector<ScriptEvent> script;
  size_t scriptNext = 0;
  uint64_t keyboardReads = 0;
  bool available = true;
  std::vector<PadRecord> pads;
  uint8_t keys[kKeyboardStateSize] = {};
  std::map<std::vector<uint32_t>, uint32_t> failures;
  std::map<std::vector<uint32_t>, Cooperation> cooperation;
  std::map<uint32_t, std::u16string> nameOverrides;
  std::map<uint32_t, bool> nameRemoved;
  uint32_t liveDevices = 0;
  bool ownsControllerSubsystem = false;
};

State& state() {
  static State s;
  return s;
}

std::vector<uint32_t> keyOf(const GUID& g) { return {g.words[0], g.words[1], g.words[2], g.words[3]}; }

uint32_t failuresOf(const GUID& g) {
  auto it = state().failures.find(keyOf(g));
  return it == state().failures.end() ? 0 : it->second;
}

bool fails(const GUID& g, DeviceFailure f) { return (failuresOf(g) & static_cast<uint32_t>(f)) != 0; }

// ---- Live pads: what SDL sees, while its video runs ----

// The instance identifier of a live pad: the same pad model plugged in as the n-th of its kind gets
// the same identifier in every run, so the mapping the profile keeps for it is found again.
// FNV-1a over SDL's GUID and that ordinal, from two starting values, gives the 128 bits.
GUID liveGuid(const SDL_JoystickGUID& sdlGuid, uint32_t ordinal) {
  uint8_t bytes[20];
  std::memcpy(bytes, sdlGuid.data, 16);
  for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<uint8_t>(ordinal >> (8 * i));
  auto fnv = [&](uint64_t h) {
    for (uint8_t b : bytes) {
      h ^= b;
      h *= 0x100000001B3ull;
    }
    return h;
  };
  const uint64_t a = fnv(0xCBF29CE484222325ull);
  const uint64_t b = fnv(0x84222325CBF29CE4ull);
  return GUID{{static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(b),
               static_cast<uint32_t>(b >> 32)}};
}

// A hat as the joystick state reports it: hundredths of a degree clockwise from up, or centred.
uint32_t povOf(uint8_t hat) {
  switch (hat) {
    case SDL_HAT_UP:
      return 0;
    case SDL_HAT_RIGHTUP:
      return 4500;
    case SDL_HAT_RIGHT:
      return 9000;
    case SDL_HAT_RIGHTDOWN:
      return 13500;
    case SDL_HAT_DOWN:
      return 18000;
    case SDL_HAT_LEFTDOWN:
      return 22500;
    case SDL_HAT_LEFT:
      return 27000;
    case SDL_HAT_LEFTUP:
      return 31500;
    default:
      return 0xFFFFFFFFu;  // centred, or opposite directions at once
  }
}

// SDL's axes run from -32768 to 32767; the joystick state's default range is 0 to 65535.
int32_t axisValue(int16_t value) { return static_cast<int32_t>(value) + 32768; }

// A game controller's buttons in the order the platform's pads number theirs.
constexpr SDL_GameControllerButton kControllerButtons[] = {
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_GUIDE,
    SDL_CONTROLLER_BUTTON_MISC1,
    SDL_CONTROLLER_BUTTON_PADDLE1,
    SDL_CONTROLLER_BUTTON_PADDLE2,
    SDL_CONTROLLER_BUTTON_PADDLE3,
    SDL_CONTROLLER_BUTTON_PADDLE4,
    SDL_CONTROLLER_BUTTON_TOUCHPAD,
};
// Its sticks on X/Y and Rx/Ry, its triggers on Z and Rz: a trigger at rest sits at the centre of its
// axis (SDL reports 0 to 32767), so only the positive direction of Z or Rz ever presses.
constexpr SDL_GameControllerAxis kControllerAxes[6] = {
    SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,  SDL_CONTROLLER_AXIS_TRIGGERLEFT,
    SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERRIGHT,
};
constexpr ObjectKind kAxisKinds[8] = {ObjectKind::kXAxis,  ObjectKind::kYAxis,  ObjectKind::kZAxis,
                                      ObjectKind::kRxAxis, ObjectKind::kRyAxis, ObjectKind::kRzAxis,
                                      ObjectKind::kSlider, ObjectKind::kSlider};

// Opens the pad at SDL's device index and describes it; false when SDL cannot open it (the pad is
// then left out, as a device that cannot be created is).
bool openLive(int index, PadRecord* record) {
  LiveSource& src = record->source;
  src.id = SDL_JoystickGetDeviceInstanceID(index);
  src.sdlGuid = SDL_JoystickGetDeviceGUID(index);
  const char* name = nullptr;
  if (SDL_IsGameController(index)) {
    SDL_GameController* c = SDL_GameControllerOpen(index);
    if (c == nullptr) return false;
    src.controller = true;
    name = SDL_GameControllerName(c);
    for (int i = 0; i < 6; ++i)
      if (SDL_GameControllerHasAxis(c, kControllerAxes[i])) src.axes[i] = kControllerAxes[i];
    for (SDL_GameControllerButton b : {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                                       SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT})
      if (SDL_GameControllerHasButton(c, b)) src.hats = 1;
    for (SDL_GameControllerButton b : kControllerButtons)
      if (SDL_GameControllerHasButton(c, b)) src.buttons.push_back(b);
  } else {
    SDL_Joystick* j = SDL_JoystickOpen(index);
    if (j == nullptr) return false;
    name = SDL_JoystickName(j);
    const int axes = std::clamp(SDL_JoystickNumAxes(j), 0, 8);
    for (int i = 0; i < axes; ++i) src.axes[i] = i;
    src.hats = std::clamp(SDL_JoystickNumHats(j), 0, 4);
    const int buttons = std::clamp(SDL_JoystickNumButtons(j), 0, 32);
    for (int i = 0; i < buttons; ++i) src.buttons.push_back(i);
  }
  PadDesc& desc = record->desc;
  desc.productName = utf8ToUtf16(name != nullptr ? name : "");
  for (int i = 0; i < 8; ++i)
    if (src.axes[i] >= 0) desc.objects.push_back(kAxisKinds[i]);
  for (int i = 0; i < src.hats; ++i) desc.objects.push_back(ObjectKind::kPov);
  for (size_t i = 0; i < src.buttons.size(); ++i) desc.objects.push_back(ObjectKind::kButton);
  for (int i = 0; i < 6; ++i) desc.ranges[i] = PadAxisRange{src.axes[i] >= 0, 0, 65535};
  return true;
}

void closeLive(const LiveSource& src) {
  if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) return;  // SDL_Quit already closed everything
  if (src.controller) {
    if (SDL_GameController* c = SDL_GameControllerFromInstanceID(src.id)) SDL_GameControllerClose(c);
  } else if (SDL_Joystick* j = SDL_JoystickFromInstanceID(src.id)) {
    SDL_JoystickClose(j);
  }
}

bool liveAttached(const LiveSource& src) {
  if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) return false;
  SDL_Joystick* j = SDL_JoystickFromInstanceID(src.id);
  return j != nullptr && SDL_JoystickGetAttached(j);
}

// Reads the pad into a joystick state; false once it has been unplugged.
bool readLive(const LiveSource& src, DIJOYSTATE* out) {
  if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) return false;
  DIJOYSTATE s;
  int32_t* fields[8] = {&s.lX, &s.lY, &s.lZ, &s.lRx, &s.lRy, &s.lRz, &s.rglSlider[0], &s.rglSlider[1]};
  if (src.controller) {
    SDL_GameController* c = SDL_GameControllerFromInstanceID(src.id);
    if (c == nullptr || !SDL_GameControllerGetAttached(c)) return false;
    for (int i = 0; i < 6; ++i)
      if (src.axes[i] >= 0)
        *fields[i] =
            axisValue(SDL_GameControllerGetAxis(c, static_cast<SDL_GameControllerAxis>(src.axes[i])));
    if (src.hats > 0) {
      uint8_t hat = 0;
      if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP)) hat |= SDL_HAT_UP;
      if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN)) hat |= SDL_HAT_DOWN;
      if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT)) hat |= SDL_HAT_LEFT;
      if (SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) hat |= SDL_HAT_RIGHT;
      s.rgdwPOV[0] = povOf(hat);
    }
    for (size_t i = 0; i < src.buttons.size(); ++i)
      if (SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(src.buttons[i])))
        s.rgbButtons[i] = 0x80;
  } else {
    SDL_Joystick* j = SDL_JoystickFromInstanceID(src.id);
    if (j == nullptr || !SDL_JoystickGetAttached(j)) return false;
    for (int i = 0; i < 8; ++i)
      if (src.axes[i] >= 0) *fields[i] = axisValue(SDL_JoystickGetAxis(j, src.axes[i]));
    for (int i = 0; i < src.hats; ++i) s.rgdwPOV[i] = povOf(SDL_JoystickGetHat(j, i));
    for (size_t i = 0; i < src.buttons.size(); ++i)
      if (SDL_JoystickGetButton(j, src.buttons[i])) s.rgbButtons[i] = 0x80;
  }
  *out = s;
  return true;
}

// Says which pad came or went, with its identifier as the profile writes it, so that a person can
// find their pad's entry there.
void reportLivePad(const PadRecord& pad, bool attached) {
  char id[64];
  const uint32_t* w = pad.desc.instance.words;
  std::snprintf(id, sizeof(id), "%x_%x_%x_%x", w[0], w[1], w[2], w[3]);
  debugOutput(u"[DirectInput] pad \"" + pad.desc.productName +
              (attached ? u"\" attached as " : u"\" detached: ") + utf8ToUtf16(id) + u"\n");
}

void forgetLivePads() {
  auto& pads = state().pads;
  for (auto it = pads.begin(); it != pads.end();) {
    if (it->live) {
      closeLive(it->source);
      it = pads.erase(it);
    } else {
      ++it;
    }
  }
}

// Brings the live pads up to date with what SDL sees: pads unplugged are forgotten, pads plugged in
// are opened and described. Without SDL's video every live pad goes, and the controller subsystem
// this module started is shut down again. Called with the state's mutex held.
void refreshLivePads(bool detect) {
  State& st = state();
  if (!sdlInputLive()) {
    forgetLivePads();
    if (st.ownsControllerSubsystem && SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0)
      SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    st.ownsControllerSubsystem = false;
    return;
  }
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) {
    forgetLivePads();  // whoever ran the subsystem shut it down: every handle is gone
    st.ownsControllerSubsystem = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    if (!st.ownsControllerSubsystem) return;
  }
  if (detect) SDL_JoystickUpdate();  // hot-plug detection runs here
  const int count = std::max(SDL_NumJoysticks(), 0);
  std::vector<SDL_JoystickID> present;
  for (int i = 0; i < count; ++i) present.push_back(SDL_JoystickGetDeviceInstanceID(i));
  for (auto it = st.pads.begin(); it != st.pads.end();) {
    if (it->live && std::find(present.begin(), present.end(), it->source.id) == present.end()) {
      reportLivePad(*it, false);
      closeLive(it->source);
      it = st.pads.erase(it);
    } else {
      ++it;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (present[i] < 0) continue;
    const bool known = std::any_of(st.pads.begin(), st.pads.end(),
                                   [&](const PadRecord& p) { return p.live && p.source.id == present[i]; });
    if (known) continue;
    PadRecord record;
    record.live = true;
    if (!openLive(i, &record)) continue;
    // The lowest ordinal no attached pad of the same kind holds: a second identical pad keeps its
    // identifier while the first one is unplugged and plugged in again.
    uint32_t ordinal = 0;
    for (bool taken = true; taken;) {
      taken = std::any_of(st.pads.begin(), st.pads.end(), [&](const PadRecord& p) {
        return p.live && p.source.ordinal == ordinal &&
               std::memcmp(p.source.sdlGuid.data, record.source.sdlGuid.data, 16) == 0;
      });
      if (taken) ++ordinal;
    }
    record.source.ordinal = ordinal;
    record.desc.instance = liveGuid(record.source.sdlGuid, ordinal);
    reportLivePad(record, true);
    st.pads.push_back(record);
  }
}

// Names of the keys as a US keyboard layout reports them.
const char16_t* defaultKeyName(uint32_t key) {
  static const std::map<uint32_t, const char16_t*> names = {
      {0x01, u"Esc"},   {0x02, u"1"},     {0x03, u"2"},          {0x04, u"3"},         {0x05, u"4"},
      {0x06, u"5"},     {0x07, u"6"},     {0x08, u"7"},          {0x09, u"8"},         {0x0A, u"9"},
      {0x0B, u"0"},     {0x0C, u"-"},     {0x0D, u"="},          {0x0E, u"Backspace"}, {0x0F, u"Tab"},
      {0x10, u"Q"},     {0x11, u"W"},     {0x12, u"E"},          {0x13, u"R"},         {0x14, u"T"},
      {0x15, u"Y"},     {0x16, u"U"},     {0x17, u"I"},          {0x18, u"O"},         {0x19, u"P"},
      {0x1C, u"Enter"}, {0x1D, u"Ctrl"},  {0x1E, u"A"},          {0x1F, u"S"},         {0x20, u"D"},
      {0x21, u"F"},     {0x22, u"G"},     {0x23, u"H"},          {0x24, u"J"},         {0x25, u"K"},
      {0x26, u"L"},     {0x2A, u"Shift"}, {0x2C, u"Z"},          {0x2D, u"X"},         {0x2E, u"C"},
      {0x2F, u"V"},     {0x30, u"B"},     {0x31, u"N"},          {0x32, u"M"},         {0x36, u"Right Shift"},
      {0x38, u"Alt"},   {0x39, u"Space"}, {0x3B, u"F1"},         {0x3C, u"F2"},        {0x3D, u"F3"},
      {0x3E, u"F4"},    {0x3F, u"F5"},    {0x40, u"F6"},         {0x41, u"F7"},        {0x42, u"F8"},
      {0x43, u"F9"},    {0x44, u"F10"},   {0x9D, u"Right Ctrl"}, {0xC8, u"Up"},        {0xCB, u"Left"},
      {0xCD, u"Right"}, {0xD0, u"Down"},
  };
  auto it = names.find(key);
  return it == names.end() ? nullptr : it->second;
}

// ---- The input script ----

constexpr uint32_t kScriptPads = 4;
constexpr uint32_t kScriptPadButtons = 32;
constexpr uintmax_t kScriptMaxBytes = 16u << 20;

// The instance identifier of scripted pad n.
GUID scriptPadGuid(uint32_t n) { return GUID{{0x5C000000u | n, 0x49505354u, 0x53435249u, 0x50540000u}}; }

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A whole decimal or 0x hexadecimal number no greater than the limit.
bool parseNumber(const std::string& text, uint64_t limit, uint64_t* out) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = text.c_str() + (hex ? 2 : 0);
  if (!std::isxdigit(static_cast<unsigned char>(*digits))) return false;  // no sign, no blank
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
  if (errno != 0 || end != text.c_str() + text.size() || v > limit) return false;
  *out = v;
  return true;
}

// A key's code from its number (a word starting with a digit: the digit keys go by their codes) or
// its name (any case).
bool parseKey(const std::string& text, uint32_t* key) {
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    uint64_t code = 0;
    if (!parseNumber(text, kKeyboardStateSize - 1, &code) || code == 0) return false;
    *key = static_cast<uint32_t>(code);
    return true;
  }
  const std::string wanted = lowered(text);
  for (uint32_t k = 1; k < kKeyboardStateSize; ++k) {
    const char16_t* name = defaultKeyName(k);
    if (name == nullptr) continue;
    std::string ascii;
    for (const char16_t* c = name; *c; ++c) ascii += static_cast<char>(*c);
    if (lowered(ascii) == wanted) {
      *key = k;
      return true;
    }
  }
  return false;
}

bool parseDownUp(const std::string& text, int32_t* value) {
  const std::string t = lowered(text);
  if (t != "down" && t != "up") return false;
  *value = t == "down" ? 1 : 0;
  return true;
}

// One line into an event; the reason when it is not one.
bool parseScriptLine(const std::string& line, ScriptEvent* event, std::string* why) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.size() < 3 || !parseNumber(words[0], UINT64_MAX, &event->frame)) {
    *why = "not \"<frame> key ...\" or \"<frame> pad ...\"";
    return false;
  }
  const std::string what = lowered(words[1]);
  if (what == "key") {
    // The name may hold spaces ("Right Shift"): everything between "key" and the last word.
    std::string name = words[2];
    for (size_t i = 3; i + 1 < words.size(); ++i) name += " " + words[i];
    event->kind = ScriptEvent::Kind::kKey;
    if (words.size() < 4 || !parseKey(name, &event->index)) {
      *why = "no such key";
      return false;
    }
    if (!parseDownUp(words.back(), &event->value)) {
      *why = "a key is \"down\" or \"up\"";
      return false;
    }
    return true;
  }
  if (what != "pad") {
    *why = "neither \"key\" nor \"pad\"";
    return false;
  }
  uint64_t pad = 0;
  if (words.size() != 6 || !parseNumber(words[2], kScriptPads - 1, &pad)) {
    *why = "not \"<frame> pad <0 to 3> button|axis ...\"";
    return false;
  }
  event->pad = static_cast<uint32_t>(pad);
  const std::string part = lowered(words[3]);
  if (part == "button") {
    uint64_t button = 0;
    event->kind = ScriptEvent::Kind::kButton;
    if (!parseNumber(words[4], kScriptPadButtons - 1, &button) || !parseDownUp(words[5], &event->value)) {
      *why = "not \"button <0 to 31> down|up\"";
      return false;
    }
    event->index = static_cast<uint32_t>(button);
    return true;
  }
  if (part == "axis") {
    static const char* const kAxes[6] = {"x", "y", "z", "rx", "ry", "rz"};
    const std::string axis = lowered(words[4]);
    uint64_t value = 0;
    event->kind = ScriptEvent::Kind::kAxis;
    const auto* found = std::find(std::begin(kAxes), std::end(kAxes), axis);
    if (found == std::end(kAxes) || !parseNumber(words[5], 65535, &value)) {
      *why = "not \"axis X|Y|Z|Rx|Ry|Rz <0 to 65535>\"";
      return false;
    }
    event->index = static_cast<uint32_t>(found - std::begin(kAxes));
    event->value = static_cast<int32_t>(value);
    return true;
  }
  *why = "neither \"button\" nor \"axis\"";
  return false;
}

void scriptLog(const std::string& path, const std::string& text) {
  debugOutput(u"[DirectInput] input script \"" + utf8ToUtf16(path) + u"\"" + utf8ToUtf16(text) + u"\n");
}

// Reads the script and attaches its pads, replacing the script played so far. Called with the
// state's mutex held.
bool loadScriptLocked(const std::string& path) {
  State& st = state();
  st.script.clear();
  st.scriptNext = 0;
  st.keyboardReads = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    scriptLog(path, " cannot be read: nothing is scripted");
    return false;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0, std::ios::beg);
  if (size < 0 || static_cast<uintmax_t>(size) > kScriptMaxBytes) {
    scriptLog(path, " is over 16 MiB: nothing is scripted");
    return false;
  }
  std::vector<ScriptEvent> events;
  int32_t pads = 0;  // the pads the script names: 0 to pads - 1
  std::string line;
  for (uint64_t number = 1; std::getline(file, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    ScriptEvent event;
    std::string why;
    if (!parseScriptLine(line, &event, &why)) {
      scriptLog(path, " line " + std::to_string(number) + ": " + why + ", skipped");
      continue;
    }
    if (event.kind != ScriptEvent::Kind::kKey) pads = std::max(pads, static_cast<int32_t>(event.pad) + 1);
    events.push_back(event);
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const ScriptEvent& a, const ScriptEvent& b) { return a.frame < b.frame; });
  st.script = std::move(events);
  for (int32_t n = 0; n < pads; ++n) {
    const GUID id = scriptPadGuid(static_cast<uint32_t>(n));
    if (std::any_of(st.pads.begin(), st.pads.end(),
                    [&](const PadRecord& p) { return p.desc.instance == id; }))
      continue;  // attached by an earlier script: it keeps its state
    PadRecord record;
    record.desc.instance = id;
    record.desc.productName = u"Scripted pad " + utf8ToUtf16(std::to_string(n));
    record.desc.objects = {ObjectKind::kXAxis,  ObjectKind::kYAxis,  ObjectKind::kZAxis,
                           ObjectKind::kRxAxis, ObjectKind::kRyAxis, ObjectKind::kRzAxis};
    record.desc.objects.insert(record.desc.objects.end(), kScriptPadButtons, ObjectKind::kButton);
    record.state.lX = record.state.lY = record.state.lZ = 32767;
    record.state.lRx = record.state.lRy = record.state.lRz = 32767;
    // Before the live pads, after the pads injected so far.
    const auto live = std::find_if(st.pads.begin(), st.pads.end(), [](const PadRecord& p) { return p.live; });
    st.pads.insert(live, record);
  }
  scriptLog(path, ": " + std::to_string(st.script.size()) + " events" +
                      (st.script.empty() ? std::string()
                                         : ", the last at frame " + std::to_string(st.script.back().frame)));
  return true;
}

// Plays the script's events up to the current frame (the keyboard reads made so far). Called with
// the state's mutex held.
void playScript() {
  State& st = state();
  while (st.scriptNext < st.script.size() && st.script[st.scriptNext].frame <= st.keyboardReads) {
    const ScriptEvent& e = st.script[st.scriptNext++];
    if (e.kind == ScriptEvent::Kind::kKey) {
      st.keys[e.index] = e.value != 0 ? 0x80 : 0;
      continue;
    }
    for (PadRecord& p : st.pads) {
      if (p.desc.instance != scriptPadGuid(e.pad)) continue;
      if (e.kind == ScriptEvent::Kind::kButton) {
        p.state.rgbButtons[e.index] = e.value != 0 ? 0x80 : 0;
      } else {
        int32_t* axes[6] = {&p.state.lX, &p.state.lY, &p.state.lZ, &p.state.lRx, &p.state.lRy, &p.state.lRz};
        *axes[e.index] = e.value;
      }
    }
  }
}

class Device final : public DirectInputDevice {
 public:
  explicit Device(const GUID& instance) : instance_(instance) {}

  HRESULT SetDataFormat(DataFormat format) override {
    format_ = format;
    hasFormat_ = true;
    return DI_OK;
  }
  HRESULT SetCooperativeLevel(HWND window, uint32_t flags) override {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (fails(instance_, DeviceFailure::kCooperativeLevel)) return DIERR_GENERIC;
    state().cooperation[keyOf(instance_)] = {window, flags};
    return DI_OK;
  }
  HRESULT Acquire() override {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (!hasFormat_ || fails(instance_, DeviceFailure::kAcquire)) return DIERR_NOTACQUIRED;
    if (!isKeyboard()) {
      // A live pad unplugged and plugged in again is a new SDL device with the same identifier.
      const PadRecord* pad = findPad();
      if (pad == nullptr || (pad->live && !liveAttached(pad->source))) refreshLivePads(false);
      if (!findPad()) return DIERR_INPUTLOST;  // detached
    }
    const bool again = acquired_;
    acquired_ = true;
    return again ? DI_NOEFFECT : DI_OK;
  }
  HRESULT Unacquire() override {
    const bool was = acquired_;
    acquired_ = false;
    return was ? DI_OK : DI_NOEFFECT;
  }
  HRESULT Poll() override {
    if (!acquired_) return DIERR_NOTACQUIRED;
    std::lock_guard<std::mutex> lock(state().mutex);
    const PadRecord* pad = isKeyboard() ? nullptr : findPad();
    if (pad != nullptr && pad->live && SDL_WasInit(SDL_INIT_JOYSTICK) != 0) SDL_JoystickUpdate();
    return DI_NOEFFECT;
  }
  HRESULT GetDeviceState(uint32_t size, void* data) override {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (!acquired_) return DIERR_NOTACQUIRED;
    if (fails(instance_, DeviceFailure::kState)) return DIERR_INPUTLOST;
    playScript();
    if (format_ == DataFormat::kKeyboard) {
      if (size != kKeyboardStateSize || !data) return DIERR_INVALIDPARAM;
      ++state().keyboardReads;  // the script's next frame
      std::memcpy(data, state().keys, kKeyboardStateSize);
      sdlKeyboardState(static_cast<uint8_t*>(data));  // a person's keys beside the injected ones
      return DI_OK;
    }
    if (size != kJoystickStateSize || !data) return DIERR_INVALIDPARAM;
    PadRecord* pad = findPad();
    if (!pad) return DIERR_INPUTLOST;
    if (pad->live && !readLive(pad->source, &pad->state)) return DIERR_INPUTLOST;
    std::memcpy(data, &pad->state, kJoystickStateSize);
    return DI_OK;
  }
  HRESULT GetCapabilities(DIDEVCAPS* caps) override {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (!caps || fails(instance_, DeviceFailure::kCapabilities)) return DIERR_GENERIC;
    *caps = {};
    if (const PadRecord* pad = findPad()) {
      for (ObjectKind k : pad->desc.objects) {
        if (k == ObjectKind::kButton)
          ++caps->dwButtons;
        else if (k == ObjectKind::kPov)
          ++caps->dwPOVs;
        else if (k != ObjectKind::kKey)
          ++caps->dwAxes;
      }
    }
    return DI_OK;
  }
  HRESULT EnumObjects(bool (*callback)(ObjectKind, void*), void* user) override {
    std::vector<ObjectKind> objects;
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      if (fails(instance_, DeviceFailure::kObjects)) return DIERR_GENERIC;
      if (const PadRecord* pad = findPad()) objects = pad->desc.objects;
    }
    for (ObjectKind k : objects)
      if (!callback(k, user)) break;
    return DI_OK;
  }
  HRESULT GetRange(uint32_t offset, int32_t* minimum, int32_t* maximum) override {
    std::lock_guard<std::mutex> lock(state().mutex);
    const PadRecord* pad = findPad();
    if (!pad || offset % 4 != 0 || offset > DIJOFS_RZ) return DIERR_UNSUPPORTED;
    const uint32_t axis = offset / 4;
    bool present = false;
    for (ObjectKind k : pad->desc.objects)
      if (static_cast<uint32_t>(k) == axis) present = true;
    const PadAxisRange& r = pad->desc.ranges[axis];
    if (!present || !r.readable) return DIERR_UNSUPPORTED;
    *minimum = r.minimum;
    *maximum = r.maximum;
    return DI_OK;
  }
  HRESULT GetKeyName(uint32_t key, char16_t* name, uint32_t capacity) override {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (!isKeyboard() || key >= kKeyboardStateSize || !name || capacity == 0) return DIERR_INVALIDPARAM;
    const char16_t* text = nullptr;
    auto over = state().nameOverrides.find(key);
    if (over != state().nameOverrides.end())
      text = over->second.c_str();
    else if (!state().nameRemoved.count(key))
      text = defaultKeyName(key);
    if (!text) return DIERR_UNSUPPORTED;
    uint32_t i = 0;
    for (; text[i] && i + 1 < capacity; ++i) name[i] = text[i];
    name[i] = 0;
    return DI_OK;
  }
  uint32_t Release() override {
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      --state().liveDevices;
    }
    delete this;
    return 0;
  }

 private:
  bool isKeyboard() const { return instance_ == GUID_SysKeyboard; }
  PadRecord* findPad() const {
    for (PadRecord& p : state().pads)
      if (p.desc.instance == instance_) return &p;
    return nullptr;
  }

  GUID instance_;
  DataFormat format_ = DataFormat::kKeyboard;
  bool hasFormat_ = false;
  bool acquired_ = false;
};

class Input final : public DirectInput8 {
 public:
  HRESULT CreateDevice(const GUID& instance, DirectInputDevice** device) override {
    if (!device) return DIERR_INVALIDPARAM;
    *device = nullptr;
    std::lock_guard<std::mutex> lock(state().mutex);
    if (fails(instance, DeviceFailure::kCreate)) return DIERR_GENERIC;
    refreshLivePads(false);
    bool known = instance == GUID_SysKeyboard;
    for (const PadRecord& p : state().pads)
      if (p.desc.instance == instance) known = true;
    if (!known) return DIERR_DEVICENOTREG;
    *device = new Device(instance);
    ++state().liveDevices;
    return DI_OK;
  }
  HRESULT EnumGameControllers(bool (*callback)(const DIDEVICEINSTANCEW*, void*), void* user) override {
    std::vector<DIDEVICEINSTANCEW> list;
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      refreshLivePads(true);  // pads plugged in or out since the last enumeration
      for (const PadRecord& p : state().pads) {
        DIDEVICEINSTANCEW d;
        d.guidInstance = p.desc.instance;
        d.guidProduct = p.desc.instance;
        const size_t n = std::min<size_t>(p.desc.productName.size(), 259);
        std::memcpy(d.tszProductName, p.desc.productName.data(), n * sizeof(char16_t));
        std::memcpy(d.tszInstanceName, p.desc.productName.data(), n * sizeof(char16_t));
        list.push_back(d);
      }
    }
    for (const DIDEVICEINSTANCEW& d : list)
      if (!callback(&d, user)) break;
    return DI_OK;
  }
  uint32_t Release() override {
    delete this;
    return 0;
  }
};

}  // namespace

DirectInput8* directInput8Create() {
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (!state().scriptChecked) {
      state().scriptChecked = true;
      const char* path = std::getenv("TALVERIN_INPUT_SCRIPT");
      if (path != nullptr && path[0] != 0) loadScriptLocked(path);
    }
    if (!state().available) return nullptr;
  }
  return new Input;
}

void directInputSetAvailable(bool available) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().available = available;
}

void directInputAddPad(const PadDesc& pad) {
  std::lock_guard<std::mutex> lock(state().mutex);
  PadRecord record;
  record.desc = pad;
  int32_t* axes[6] = {&record.state.lX,  &record.state.lY,  &record.state.lZ,
                      &record.state.lRx, &record.state.lRy, &record.state.lRz};
  for (int i = 0; i < 6; ++i)
    *axes[i] =
        static_cast<int32_t>((static_cast<int64_t>(pad.ranges[i].minimum) + pad.ranges[i].maximum) / 2);
  state().pads.push_back(record);
}

void directInputSetPadState(const GUID& instance, const DIJOYSTATE& padState) {
  std::lock_guard<std::mutex> lock(state().mutex);
  for (PadRecord& p : state().pads)
    if (p.desc.instance == instance && !p.live) p.state = padState;
}

void directInputSetKeyboardState(const uint8_t* state256) {
  std::lock_guard<std::mutex> lock(state().mutex);
  std::memcpy(state().keys, state256, kKeyboardStateSize);
}

void directInputSetKey(uint32_t key, bool down) {
  std::lock_guard<std::mutex> lock(state().mutex);
  if (key < kKeyboardStateSize) state().keys[key] = down ? 0x80 : 0;
}

void directInputSetFailures(const GUID& instance, uint32_t failures) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().failures[keyOf(instance)] = failures;
}

void directInputSetKeyName(uint32_t key, const char16_t* name) {
  std::lock_guard<std::mutex> lock(state().mutex);
  if (name) {
    state().nameOverrides[key] = name;
    state().nameRemoved.erase(key);
  } else {
    state().nameOverrides.erase(key);
    state().nameRemoved[key] = true;
  }
}

bool directInputCooperation(const GUID& instance, HWND* window, uint32_t* flags) {
  std::lock_guard<std::mutex> lock(state().mutex);
  auto it = state().cooperation.find(keyOf(instance));
  if (it == state().cooperation.end()) return false;
  if (window) *window = it->second.window;
  if (flags) *flags = it->second.flags;
  return true;
}

uint32_t directInputLiveDevices() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().liveDevices;
}

void directInputResetForTests() {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().available = true;
  forgetLivePads();
  state().pads.clear();
  std::memset(state().keys, 0, sizeof(state().keys));
  sdlReleaseKeys();
  state().failures.clear();
  state().cooperation.clear();
  state().nameOverrides.clear();
  state().nameRemoved.clear();
  state().script.clear();
  state().scriptNext = 0;
  state().keyboardReads = 0;
}

bool directInputLoadScript(const std::string& path) {
  std::lock_guard<std::mutex> lock(state().mutex);
  return loadScriptLocked(path);
}

uint64_t directInputScriptFrame() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().keyboardReads;
}

}  // namespace platform
