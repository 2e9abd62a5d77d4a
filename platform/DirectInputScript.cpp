// The input script (TALVERIN_INPUT_SCRIPT): keys, pad buttons and pad axes set at given frames.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "platform/DirectInputState.h"

namespace platform::dinput {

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

}  // namespace platform::dinput
