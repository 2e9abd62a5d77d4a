#include "framework/input/velInputConfig.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/text/velText.h"
#include "platform/MessageBox.h"
#include "platform/Profile.h"

using namespace platform;

namespace {

constexpr const char16_t* kMappingSection = u"configInputPadButtonSetting";
constexpr const char16_t* kNone = u"なし";

bool readState(DirectInputDevice* device, DIJOYSTATE* state) {
  return diSucceeded(device->Acquire()) && diSucceeded(device->Poll()) &&
         diSucceeded(device->GetDeviceState(kJoystickStateSize, state));
}

bool isRequired(const VelInputTypeButton& b) { return (b.flags & VEL_INPUT_BUTTON_OPTIONAL) == 0; }

uint32_t requiredCount(const VelInputType& type) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < type.buttonCount; ++i)
    if (isRequired(type.buttons[i])) ++n;
  return n;
}

void writeUnsigned(const char16_t* section, const char16_t* key, uint32_t value, const char16_t* path) {
  char16_t text[16];
  velTextFormat(text, 16, u"%u", value);
  writePrivateProfileString(section, key, text, path);
}

uint32_t readUnsigned(const char16_t* section, const char16_t* key, uint32_t def, const char16_t* path) {
  return getPrivateProfileInt(section, key, static_cast<int32_t>(def), path);
}

// ---- Proposal ----

struct Proposal {
  const VelInputPadInfo* info;
  bool used[61] = {};

  bool take(uint32_t code) {
    if (code == 0 || code > 60 || used[code]) return false;
    bool available = false;
    if (code <= 12)
      available = info->axisAvailable[code - 1];
    else if (code <= 28)
      available = info->hatAvailable[code - 13];
    else
      available = info->buttonAvailable[code - 29];
    if (!available) return false;
    used[code] = true;
    return true;
  }
  uint32_t first(uint32_t from, uint32_t to) {
    for (uint32_t c = from; c <= to; ++c)
      if (take(c)) return c;
    return 0;
  }
  uint32_t axis() { return first(1, 12); }
  uint32_t hat() { return first(13, 28); }
  uint32_t button() { return first(29, 60); }
};

}  // namespace

// ---- Pure logic ----

void velInputSetDefaults(const VelInputTypeList* types, VelInputSetting* setting) {
  std::memset(setting, 0, sizeof(*setting));
  const VelInputType& type = types->types[0];
  for (uint32_t i = 0; i < type.buttonCount && i < VEL_INPUT_BUTTONS; ++i)
    setting->keys[i] = type.buttons[i].defaultKey;
}

void velInputFillRequired(const VelInputType* type, uint32_t codes[16], uint32_t flags[16],
                          int32_t excluded) {
  for (;;) {
    int32_t required = -1;
    int32_t optional = -1;
    for (uint32_t i = 0; i < type->buttonCount; ++i) {
      const bool req = isRequired(type->buttons[i]);
      if (req && codes[i] == 0) required = static_cast<int32_t>(i);
      if (!req && codes[i] != 0 && static_cast<int32_t>(i) != excluded) optional = static_cast<int32_t>(i);
    }
    if (required < 0 || optional < 0) return;
    codes[required] = codes[optional];
    flags[required] = flags[optional];
    codes[optional] = 0;
    flags[optional] = 0;
  }
}

void velInputProposeMapping(const VelInputPadInfo* info, const VelInputType* type, uint32_t codes[16],
                            uint32_t flags[16]) {
  Proposal p{info};
  const uint32_t n = type->buttonCount;
  for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i) {
    codes[i] = 0;
    flags[i] = 0;
  }
  auto direction = [&](uint32_t i) { return (type->buttons[i].flags & VEL_INPUT_BUTTON_DIRECTION) != 0; };
  // 1. Required direction buttons: arrow-key defaults try the main stick first.
  for (uint32_t i = 0; i < n; ++i) {
    if (!direction(i) || !isRequired(type->buttons[i])) continue;
    switch (type->buttons[i].defaultKey) {
      case DIK_UP:
        codes[i] = p.take(3) ? 3 : 0;
        break;
      case DIK_DOWN:
        codes[i] = p.take(4) ? 4 : 0;
        break;
      case DIK_LEFT:
        codes[i] = p.take(1) ? 1 : 0;
        break;
      case DIK_RIGHT:
        codes[i] = p.take(2) ? 2 : 0;
        break;
      default:
        break;
    }
    if (!codes[i]) codes[i] = p.axis();
    if (!codes[i]) codes[i] = p.hat();
    if (!codes[i]) codes[i] = p.button();
  }
  // 2. Required buttons.
  for (uint32_t i = 0; i < n; ++i) {
    if (codes[i] || !isRequired(type->buttons[i])) continue;
    codes[i] = p.button();
    if (!codes[i]) codes[i] = p.hat();
    if (!codes[i]) codes[i] = p.axis();
  }
  // 3. Direction buttons.
  for (uint32_t i = 0; i < n; ++i) {
    if (codes[i] || !direction(i)) continue;
    codes[i] = p.axis();
    if (!codes[i]) codes[i] = p.hat();
    if (!codes[i]) codes[i] = p.button();
  }
  // 4. All buttons.
  for (uint32_t i = 0; i < n; ++i) {
    if (codes[i]) continue;
    codes[i] = p.button();
    if (!codes[i]) codes[i] = p.hat();
    if (!codes[i]) codes[i] = p.axis();
  }
  velInputFillRequired(type, codes, flags, -1);
}

void velInputApplyButtonCapture(const VelInputType* type, uint32_t codes[16], uint32_t flags[16],
                                uint32_t button, uint32_t code, bool analog) {
  if (button >= VEL_INPUT_BUTTONS) return;
  uint32_t newFlags = 0;
  if (code != 0) {
    if (analog) newFlags |= 1;
    // Another button with this code takes this button's previous binding: the two swap.
    for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i) {
      if (i == button || codes[i] != code) continue;
      codes[i] = codes[button];
      flags[i] = flags[button];
    }
  }
  codes[button] = code;
  flags[button] = newFlags;
  velInputFillRequired(type, codes, flags, static_cast<int32_t>(button));
}

void velInputApplyKeyCapture(uint32_t keys[16], uint32_t button, uint32_t key) {
  if (button >= VEL_INPUT_BUTTONS) return;
  if (key != 0) {
    for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i)
      if (i != button && keys[i] == key) keys[i] = keys[button];
  }
  keys[button] = key;
}

void velInputBindingText(uint32_t code, uint32_t flags, char16_t* text, uint32_t capacity) {
  char16_t base[32];
  if (code >= 1 && code <= 12)
    velTextFormat(base, 32, u"方向%u", code);
  else if (code >= 13 && code <= 28)
    velTextFormat(base, 32, u"視点%u", code - 12);
  else if (code >= 29 && code <= 60)
    velTextFormat(base, 32, u"ボタン%u", code - 28);
  else
    velTextCopy(kNone, base, 32);
  if (flags & 1)
    velTextFormat(text, capacity, u"%ls(アナログ)", base);
  else
    velTextCopy(base, text, capacity);
}

VelInputPadInfo* velInputPadInfoCreate(DirectInput8* input, const DIDEVICEINSTANCEW* instance, HWND window) {
  if (!input || !instance) return nullptr;
  DirectInputDevice* device = nullptr;
  if (!diSucceeded(input->CreateDevice(instance->guidInstance, &device))) return nullptr;
  DIDEVCAPS caps;
  if (!diSucceeded(device->SetDataFormat(DataFormat::kJoystick)) ||
      !diSucceeded(device->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND)) ||
      !diSucceeded(device->GetCapabilities(&caps))) {
    device->Release();
    return nullptr;
  }
  auto* info = new VelInputPadInfo{};
  info->instance = *instance;
  info->device = device;
  const HRESULT r = device->EnumObjects(
      [](ObjectKind kind, void* user) {
        auto* i = static_cast<VelInputPadInfo*>(user);
        const uint32_t k = static_cast<uint32_t>(kind);
        if (k <= static_cast<uint32_t>(ObjectKind::kRzAxis)) {
          if (!i->axisAvailable[2 * k]) i->axisCount += 2;
          i->axisAvailable[2 * k] = i->axisAvailable[2 * k + 1] = true;
        } else if (kind == ObjectKind::kPov) {
          const uint32_t hat = i->hatCount / 4;
          if (hat < 4) {
            for (uint32_t d = 0; d < 4; ++d) i->hatAvailable[hat * 4 + d] = true;
            i->hatCount += 4;
          }
        } else if (kind == ObjectKind::kButton && i->buttonCount < 32) {
          i->buttonAvailable[i->buttonCount++] = true;
        }
        return true;
      },
      info);
  if (!diSucceeded(r)) {
    velInputPadInfoDestroy(info);
    return nullptr;
  }
  info->inputCount = info->axisCount + info->hatCount + info->buttonCount;
  device->Unacquire();
  for (uint32_t d = 0; d < 12; ++d) {
    int32_t minimum = 0, maximum = 0;
    if (!diSucceeded(device->GetRange(VEL_INPUT_AXIS_OFFSETS[d / 2], &minimum, &maximum))) continue;
    const int64_t quarter = (static_cast<int64_t>(maximum) - minimum) / 4;
    info->low[d] = static_cast<int32_t>(minimum + quarter);
    info->high[d] = static_cast<int32_t>(maximum - quarter);
  }
  return info;
}

void velInputPadInfoDestroy(VelInputPadInfo* info) {
  if (!info) return;
  if (info->device) info->device->Release();
  delete info;
}

uint32_t velInputPadDetect(VelInputPadInfo* info, const DIJOYSTATE* current) {
  uint32_t found = 0;
  const DIJOYSTATE& prev = info->previous;
  for (uint32_t d = 0; d < 12; ++d) {
    if (!info->axisAvailable[d]) continue;
    const int32_t now = velInputAxisValue(*current, d / 2);
    const int32_t before = velInputAxisValue(prev, d / 2);
    if (d % 2 == 0 ? (now <= info->low[d] && before > info->low[d])
                   : (now >= info->high[d] && before < info->high[d]))
      found = d + 1;
  }
  for (uint32_t h = 0; h < 16; ++h) {
    if (!info->hatAvailable[h]) continue;
    const uint32_t now = current->rgdwPOV[h / 4];
    const uint32_t before = prev.rgdwPOV[h / 4];
    if ((now & 0xFFFF) != 0xFFFF && (before & 0xFFFF) == 0xFFFF && velInputHatPressed(now, h % 4))
      found = 13 + h;
  }
  for (uint32_t b = 0; b < 32; ++b) {
    if (!info->buttonAvailable[b]) continue;
    if ((current->rgbButtons[b] & 0x80) && !(prev.rgbButtons[b] & 0x80)) found = 29 + b;
  }
  info->previous = *current;
  return found;
}

uint32_t velInputPadPoll(VelInputPadInfo* info) {
  DIJOYSTATE state;
  if (!readState(info->device, &state)) return 0;
  return velInputPadDetect(info, &state);
}

void velInputPadResetPrevious(VelInputPadInfo* info) {
  DIJOYSTATE state;
  if (!readState(info->device, &state)) state = DIJOYSTATE{};
  info->previous = state;
}

VelInputPadInfo* velInputPageFindPad(VelInputPage* page, const uint32_t guid[4]) {
  for (VelInputPadInfo* p : page->pads)
    if (velConfigGuidIsEqual(p->instance.guidInstance.words, guid)) return p;
  return nullptr;
}

VelInputPadBinding* velInputPageFindBinding(VelInputPage* page, const uint32_t guid[4], uint32_t type) {
  for (VelInputPadBinding& b : page->bindings)
    if (b.type == type && velConfigGuidIsEqual(b.guid, guid)) return &b;
  return nullptr;
}

void velInputPageRememberBinding(VelInputPage* page, const uint32_t guid[4], uint32_t type,
                                 const uint32_t codes[16], const uint32_t flags[16]) {
  VelInputPadBinding* b = velInputPageFindBinding(page, guid, type);
  if (!b) {
    page->bindings.push_back(VelInputPadBinding{});
    b = &page->bindings.back();
    std::memcpy(b->guid, guid, sizeof(b->guid));
    b->type = type;
  }
  std::memcpy(b->codes, codes, sizeof(b->codes));
  std::memcpy(b->flags, flags, sizeof(b->flags));
}

// ---- Profile ----

bool loadSetting(VelInputPage* page, const char16_t* profilePath, const char16_t* section, bool warn) {
  const VelInputTypeList* types = page->types;
  VelInputSetting* s = page->setting;
  velInputSetDefaults(types, s);
  if (!velInputGetDirectInput()) return false;
  char16_t key[48];
  // Keyboard.
  const uint32_t keyType = readUnsigned(section, u"inputKeyType", types->typeCount, profilePath);
  if (keyType < types->typeCount) {
    const VelInputType& type = types->types[keyType];
    s->keyboardType = keyType;
    for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i) {
      if (i >= type.buttonCount) {
        s->keys[i] = 0;  // not a button of this type
        continue;
      }
      velTextFormat(key, 48, u"inputKey%u", i);
      const uint32_t code = readUnsigned(section, key, type.buttons[i].defaultKey, profilePath);
      s->keys[i] = code > 255 ? type.buttons[i].defaultKey : code;
    }
  }
  // Remembered mappings, up to the first empty "guid%u". The section is read once: reading every
  // key from the file again would make a long list cost the square of its length.
  page->bindings.clear();
  char16_t text[128];
  const ProfileSection mappings(kMappingSection, profilePath);
  std::unordered_map<std::u16string, size_t> seen;  // identifier and type -> index in the bindings
  for (uint32_t k = 0;; ++k) {
    velTextFormat(key, 48, u"guid%u", k);
    mappings.getString(key, u"", text, 128);
    if (text[0] == 0) break;
    velTextFormat(key, 48, u"type%u", k);
    const uint32_t type = mappings.getInt(key, static_cast<int32_t>(types->typeCount));
    if (type >= types->typeCount) continue;
    uint32_t guid[4];
    velConfigGuidFromText(text, guid);
    uint32_t codes[16] = {}, flags[16] = {};
    for (uint32_t b = 0; b < types->types[type].buttonCount; ++b) {
      velTextFormat(key, 48, u"button%u_%u", k, b);
      const uint32_t code = mappings.getInt(key, 0);
      codes[b] = (code >= 1 && code <= 60) ? code : 0;
      if (codes[b] == 0) continue;
      velTextFormat(key, 48, u"buttonFlag%u_%u", k, b);
      flags[b] = mappings.getInt(key, 0);
    }
    // A later group for the same pad and type replaces the codes of the earlier one.
    std::u16string pair;
    for (uint32_t word : guid) pair += {static_cast<char16_t>(word >> 16), static_cast<char16_t>(word)};
    pair += static_cast<char16_t>(type);
    const auto [at, added] = seen.emplace(pair, page->bindings.size());
    if (added) page->bindings.push_back(VelInputPadBinding{});
    VelInputPadBinding& binding = page->bindings[at->second];
    std::memcpy(binding.guid, guid, sizeof(binding.guid));
    binding.type = type;
    std::memcpy(binding.codes, codes, sizeof(binding.codes));
    std::memcpy(binding.flags, flags, sizeof(binding.flags));
  }
  if (types->padCount == 0) return true;
  bool failed = false;
  for (uint32_t slot = 0; slot < types->padCount; ++slot) {
    velTextFormat(key, 48, u"inputPad%uInstance", slot);
    getPrivateProfileString(section, key, u"", text, 128, profilePath);
    if (text[0] == 0) continue;
    uint32_t guid[4];
    velConfigGuidFromText(text, guid);
    velTextFormat(key, 48, u"inputPad%uType", slot);
    const uint32_t type = readUnsigned(section, key, types->typeCount, profilePath);
    const VelInputPadBinding* binding = type < types->typeCount && velInputPageFindPad(page, guid)
                                            ? velInputPageFindBinding(page, guid, type)
                                            : nullptr;
    if (!binding) {
      failed = true;
      continue;
    }
    s->padEnabled[slot] = 1;
    std::memcpy(s->padInstance[slot], guid, sizeof(guid));
    s->padType[slot] = type;
    std::memcpy(s->padCodes[slot], binding->codes, sizeof(binding->codes));
    std::memcpy(s->padFlags[slot], binding->flags, sizeof(binding->flags));
  }
  if (failed) {
    if (warn)
      velLogPrintf(VEL_LOG_WARNING, u"Warning: [%s] 前回使用したコントローラが見つかりませんでした。",
                   "loadSetting");
    return false;
  }
  return true;
}

void velInputSaveSetting(const char16_t* profilePath, const char16_t* section, VelInputPage* page) {
  const VelInputSetting* s = page->setting;
  char16_t key[48];
  char16_t text[64];
  writeUnsigned(section, u"inputKeyType", s->keyboardType, profilePath);
  for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i) {
    velTextFormat(key, 48, u"inputKey%u", i);
    writeUnsigned(section, key, s->keys[i], profilePath);
  }
  uint32_t k = 0;
  for (const VelInputPadBinding& b : page->bindings) {
    velTextFormat(key, 48, u"guid%u", k);
    velConfigGuidToText(b.guid, text, 64);
    writePrivateProfileString(kMappingSection, key, text, profilePath);
    velTextFormat(key, 48, u"type%u", k);
    writeUnsigned(kMappingSection, key, b.type, profilePath);
    for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i) {
      velTextFormat(key, 48, u"button%u_%u", k, i);
      writeUnsigned(kMappingSection, key, b.codes[i], profilePath);
      velTextFormat(key, 48, u"buttonFlag%u_%u", k, i);
      writeUnsigned(kMappingSection, key, b.flags[i], profilePath);
    }
    ++k;
  }
  velTextFormat(key, 48, u"guid%u", k);
  writePrivateProfileString(kMappingSection, key, u"", profilePath);
  for (uint32_t slot = 0; slot < VEL_INPUT_PADS; ++slot) {
    velTextFormat(key, 48, u"inputPad%uInstance", slot);
    writePrivateProfileString(section, key, u"", profilePath);
  }
  for (uint32_t slot = 0; slot < VEL_INPUT_PADS; ++slot) {
    if (!(s->padEnabled[slot] & 1)) continue;
    velTextFormat(key, 48, u"inputPad%uInstance", slot);
    velConfigGuidToText(s->padInstance[slot], text, 64);
    writePrivateProfileString(section, key, text, profilePath);
    velTextFormat(key, 48, u"inputPad%uType", slot);
    writeUnsigned(section, key, s->padType[slot], profilePath);
  }
}

// ---- Capture windows and the page ----

namespace {

// The controller settings window of the keyboard (slot -1) or a controller slot; works on a copy.
struct SettingsWindow {
  VelInputPage* page;
  int32_t slot;
  VelInputSetting copy;
  HCONTROL typeList;
  HCONTROL deviceText;
  HCONTROL deviceButton;
  HCONTROL buttons[VEL_INPUT_BUTTONS];
  HCONTROL texts[VEL_INPUT_BUTTONS];
  HCONTROL ok;
  HCONTROL cancel;
};

uint32_t& typeOf(SettingsWindow* w) { return w->slot < 0 ? w->copy.keyboardType : w->copy.padType[w->slot]; }

uint32_t clampType(const VelInputTypeList* types, uint32_t type) {
  if (types->typeCount < 2) return 0;
  return type < types->typeCount ? type : types->typeCount - 1;
}

// The pad of a slot in the copy, when the slot is enabled and the pad attached.
VelInputPadInfo* slotPad(VelInputPage* page, const VelInputSetting& s, int32_t slot) {
  if (slot < 0 || !(s.padEnabled[slot] & 1)) return nullptr;
  return velInputPageFindPad(page, s.padInstance[slot]);
}

void keyName(VelInputPage* page, uint32_t key, char16_t* text, uint32_t capacity, const char16_t* fallback) {
  if (!page->keyboard || !diSucceeded(page->keyboard->GetKeyName(key, text, capacity)))
    velTextCopy(fallback, text, capacity);
}

void refreshSettingsWindow(SettingsWindow* w) {
  VelInputPage* page = w->page;
  const VelInputType& type = page->types->types[clampType(page->types, typeOf(w))];
  const uint32_t required = requiredCount(type);
  VelInputPadInfo* pad = slotPad(page, w->copy, w->slot);
  if (w->slot >= 0) setControlText(w->deviceText, pad ? pad->instance.tszProductName : kNone);
  for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i) {
    const bool used = i < type.buttonCount;
    showControl(w->buttons[i], used);
    showControl(w->texts[i], used);
    if (!used) continue;
    char16_t label[40];
    velTextFormat(label, 40, isRequired(type.buttons[i]) ? u"%ls*" : u"%ls", type.buttons[i].label);
    setControlText(w->buttons[i], label);
    char16_t text[64];
    if (w->slot < 0) {
      keyName(page, w->copy.keys[i], text, 64, kNone);
      if (w->copy.keys[i] == 0) velTextCopy(kNone, text, 64);
      enableControl(w->buttons[i], true);
    } else if (pad) {
      velInputBindingText(w->copy.padCodes[w->slot][i], w->copy.padFlags[w->slot][i], text, 64);
      enableControl(w->buttons[i], isRequired(type.buttons[i]) || pad->inputCount > required);
    } else {
      velTextCopy(kNone, text, 64);
      enableControl(w->buttons[i], false);
    }
    setControlText(w->texts[i], text);
  }
}

void selectType(SettingsWindow* w, uint32_t wanted) {
  VelInputPage* page = w->page;
  const uint32_t type = clampType(page->types, wanted);
  if (type == typeOf(w)) return;
  const VelInputType& t = page->types->types[type];
  if (w->slot < 0) {
    w->copy.keyboardType = type;
    for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i)
      w->copy.keys[i] = i < t.buttonCount ? t.buttons[i].defaultKey : 0;
    return;
  }
  VelInputPadInfo* pad = slotPad(page, w->copy, w->slot);
  const VelInputPadBinding* binding =
      pad ? velInputPageFindBinding(page, pad->instance.guidInstance.words, type) : nullptr;
  w->copy.padType[w->slot] = type;
  if (binding) {
    std::memcpy(w->copy.padCodes[w->slot], binding->codes, sizeof(binding->codes));
    std::memcpy(w->copy.padFlags[w->slot], binding->flags, sizeof(binding->flags));
  } else {
    // Never used with this pad: the pad has to be chosen again.
    w->copy.padEnabled[w->slot] = 0;
    std::memset(w->copy.padCodes[w->slot], 0, sizeof(w->copy.padCodes[w->slot]));
    std::memset(w->copy.padFlags[w->slot], 0, sizeof(w->copy.padFlags[w->slot]));
  }
}

// -- Device capture --

struct DeviceCapture {
  SettingsWindow* owner;
  VelInputPadInfo* choice;
  HCONTROL currentLabel;
  HCONTROL currentText;
  HCONTROL none;
  HCONTROL ok;
  HCONTROL cancel;
};

void refreshDeviceCapture(DeviceCapture* c) {
  const VelInputTypeList* types = c->owner->page->types;
  const uint32_t required = requiredCount(types->types[clampType(types, typeOf(c->owner))]);
  setControlText(c->currentText, c->choice ? c->choice->instance.tszProductName : kNone);
  const bool tooFew = c->choice && c->choice->inputCount < required;
  setControlText(c->currentLabel, tooFew ? u"現在設定されているコントローラ(ボタンが足りません)"
                                         : u"現在設定されているコントローラ");
  enableControl(c->ok, !tooFew);
}

void acceptDevice(DeviceCapture* c) {
  SettingsWindow* w = c->owner;
  VelInputPage* page = w->page;
  VelInputSetting& s = w->copy;
  const uint32_t slot = static_cast<uint32_t>(w->slot);
  if (!c->choice) {
    s.padEnabled[slot] = 0;
    return;
  }
  const uint32_t* guid = c->choice->instance.guidInstance.words;
  for (uint32_t other = 0; other < VEL_INPUT_PADS; ++other)
    if (other != slot && (s.padEnabled[other] & 1) && velConfigGuidIsEqual(s.padInstance[other], guid))
      s.padEnabled[other] = 0;
  s.padEnabled[slot] = 1;
  std::memcpy(s.padInstance[slot], guid, sizeof(s.padInstance[slot]));
  const uint32_t type = clampType(page->types, s.padType[slot]);
  s.padType[slot] = type;
  std::memset(s.padCodes[slot], 0, sizeof(s.padCodes[slot]));
  std::memset(s.padFlags[slot], 0, sizeof(s.padFlags[slot]));
  if (type >= page->types->typeCount) return;
  const VelInputType& t = page->types->types[type];
  if (const VelInputPadBinding* b = velInputPageFindBinding(page, guid, type)) {
    std::memcpy(s.padCodes[slot], b->codes, sizeof(b->codes));
    std::memcpy(s.padFlags[slot], b->flags, sizeof(b->flags));
  } else {
    velInputProposeMapping(c->choice, &t, s.padCodes[slot], s.padFlags[slot]);
  }
  velInputFillRequired(&t, s.padCodes[slot], s.padFlags[slot], -1);
}

LRESULT deviceCaptureProc(void* user, HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  auto* c = static_cast<DeviceCapture*>(user);
  VelInputPage* page = c->owner->page;
  switch (message) {
    case WM_CREATE: {
      char16_t text[512];
      const uint32_t n = static_cast<uint32_t>(c->owner->slot) + 1;
      velTextFormat(text, 512,
                    u"コントローラ%uとして使用するコントローラのボタンを押してください。\r\nコントローラ%"
                    u"uを使用しない場合、"
                    u"「コントローラを使わない」を押してください。\r\n("
                    u"ボタン数が足りないコントローラなどは使用できません)\r\n",
                    n, n);
      velMswConfigAddLabel(page, 5, text);
      c->currentLabel = velMswConfigAddLabel(page, 1, u"現在設定されているコントローラ");
      c->currentText = velMswConfigAddText(page);
      c->none = velMswConfigAddButton(page, u"コントローラを使わない");
      velMswConfigAddOkCancel(page, &c->ok, &c->cancel);
      for (VelInputPadInfo* pad : page->pads) {
        pad->device->Unacquire();
        pad->device->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
        velInputPadResetPrevious(pad);
      }
      c->choice = slotPad(page, c->owner->copy, c->owner->slot);
      setTimer(window, VEL_INPUT_TIMER_ID, 100);
      refreshDeviceCapture(c);
      return 0;
    }
    case WM_TIMER:
      if (wParam == VEL_INPUT_TIMER_ID) {
        for (VelInputPadInfo* pad : page->pads)
          if (velInputPadPoll(pad) != 0) c->choice = pad;
        refreshDeviceCapture(c);
      }
      return 0;
    case WM_COMMAND: {
      auto control = reinterpret_cast<HCONTROL>(lParam);
      if (control == c->none) {
        c->choice = nullptr;
        refreshDeviceCapture(c);
      } else if (control == c->ok) {
        acceptDevice(c);
        postMessage(window, WM_CLOSE, 0, 0);
      } else if (control == c->cancel) {
        postMessage(window, WM_CLOSE, 0, 0);
      }
      return 0;
    }
    case WM_CLOSE:
      killTimer(window, VEL_INPUT_TIMER_ID);
      postQuitMessage(0);
      return 0;
    default:
      return defWindowProc(window, message, wParam, lParam);
  }
}

// -- What the button and key captures share --

// The controls a capture dialog opens with: the request to press a button of `device` for the label
// (for an optional button, also how to leave it unused), the caption and text of the current setting,
// the "don't use" button of an optional button, and OK / Cancel.
template <class Capture>
void addCaptureControls(Capture* c, const VelInputTypeButton& b, const char16_t* device,
                        const char16_t* currentCaption) {
  VelInputPage* page = c->owner->page;
  char16_t text[512];
  const bool optional = !isRequired(b);
  if (optional)
    velTextFormat(text, 512,
                  u"「%ls」として使用する%lsのボタンを押してください。\r\n「%ls」を使用しない場合、"
                  u"「このボタンを使わない」を押してください。\r\n",
                  b.label, device, b.label);
  else
    velTextFormat(text, 512, u"「%ls」として使用する%lsのボタンを押してください。\r\n", b.label, device);
  velMswConfigAddLabel(page, optional ? 2 : 1, text);
  velMswConfigAddLabel(page, 1, currentCaption);
  c->currentText = velMswConfigAddText(page);
  if (optional) c->none = velMswConfigAddButton(page, u"このボタンを使わない");
  velMswConfigAddOkCancel(page, &c->ok, &c->cancel);
}

// -- Button capture (pads) --

struct ButtonCapture {
  SettingsWindow* owner;
  uint32_t button;
  uint32_t code;
  uint32_t flags;
  VelInputPadInfo* pad;
  HCONTROL currentText;
  HCONTROL none;
  HCONTROL ok;
  HCONTROL cancel;
};

void refreshCapture(ButtonCapture* c) {
  char16_t text[32];
  if (c->code >= 1 && c->code <= 12)
    velTextFormat(text, 32, u"方向ボタン%u", c->code);
  else if (c->code >= 13 && c->code <= 28)
    velTextFormat(text, 32, u"視点ボタン%u", c->code - 12);
  else if (c->code >= 29 && c->code <= 60)
    velTextFormat(text, 32, u"ボタン%u", c->code - 28);
  else
    velTextCopy(kNone, text, 32);
  setControlText(c->currentText, text);
}

void addCaptureControls(ButtonCapture* c, const VelInputTypeButton& b) {
  addCaptureControls(c, b, u"コントローラ", u"現在設定されているボタン");
}

void startCapture(ButtonCapture* c, HWND window) {
  if (c->pad) {
    c->pad->device->Unacquire();
    c->pad->device->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
    velInputPadResetPrevious(c->pad);
  }
}

void pollCapture(ButtonCapture* c) {
  if (!c->pad) return;
  if (const uint32_t code = velInputPadPoll(c->pad)) {
    c->code = code;
    c->flags &= ~1u;
    refreshCapture(c);
  }
}

void clearCapture(ButtonCapture* c) {
  c->code = 0;
  c->flags = 0;
}

void applyCapture(ButtonCapture* c, HWND window, const VelInputType& type, const VelInputTypeButton& b) {
  bool analog = false;
  if (c->code >= 1 && c->code <= 12 && (b.flags & VEL_INPUT_BUTTON_ANALOG)) {
    analog = messageBox(window,
                        u"選んだボタンはアナログ対応ですか？\r\n\r\n("
                        u"アナログ非対応のコントローラで「アナログ対応」を"
                        u"選択した場合、\r\n "
                        u"移動が常にダッシュになってしまうなどの不具合が発生するので注意してください)",
                        u"ボタンの種類選択", MB_YESNO | MB_ICONQUESTION) == IDYES;
  }
  const uint32_t slot = static_cast<uint32_t>(c->owner->slot);
  velInputApplyButtonCapture(&type, c->owner->copy.padCodes[slot], c->owner->copy.padFlags[slot], c->button,
                             c->code, analog);
}

// -- Key capture (keyboard) --

struct KeyCapture {
  SettingsWindow* owner;
  uint32_t button;
  uint32_t key;
  uint8_t previous[kKeyboardStateSize];
  HCONTROL currentText;
  HCONTROL none;
  HCONTROL ok;
  HCONTROL cancel;
};

bool readKeys(DirectInputDevice* keyboard, uint8_t* keys) {
  return keyboard && diSucceeded(keyboard->Acquire()) && diSucceeded(keyboard->Poll()) &&
         diSucceeded(keyboard->GetDeviceState(kKeyboardStateSize, keys));
}

void refreshCapture(KeyCapture* c) {
  char16_t text[64];
  if (c->key == 0)
    velTextCopy(kNone, text, 64);
  else
    keyName(c->owner->page, c->key, text, 64, kNone);
  setControlText(c->currentText, text);
}

void addCaptureControls(KeyCapture* c, const VelInputTypeButton& b) {
  addCaptureControls(c, b, u"キーボード", u"現在設定されているキー");
}

void startCapture(KeyCapture* c, HWND window) {
  VelInputPage* page = c->owner->page;
  if (page->keyboard) {
    page->keyboard->Unacquire();
    page->keyboard->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
  }
  if (!readKeys(page->keyboard, c->previous)) std::memset(c->previous, 0, sizeof(c->previous));
}

void pollCapture(KeyCapture* c) {
  VelInputPage* page = c->owner->page;
  uint8_t keys[kKeyboardStateSize];
  if (!readKeys(page->keyboard, keys)) return;
  int32_t pressed = -1;
  for (uint32_t k = 0; k < kKeyboardStateSize; ++k)
    if ((keys[k] & 0x80) && !(c->previous[k] & 0x80)) pressed = static_cast<int32_t>(k);
  std::memcpy(c->previous, keys, sizeof(keys));
  if (pressed >= 0) {
    char16_t name[64];
    c->key =
        page->keyboard && diSucceeded(page->keyboard->GetKeyName(static_cast<uint32_t>(pressed), name, 64))
            ? static_cast<uint32_t>(pressed)
            : 0;
    refreshCapture(c);
  }
}

void clearCapture(KeyCapture* c) { c->key = 0; }

void applyCapture(KeyCapture* c, HWND, const VelInputType&, const VelInputTypeButton&) {
  velInputApplyKeyCapture(c->owner->copy.keys, c->button, c->key);
}

// -- The capture window of either kind --

// Shows the capture's controls, then polls its device every 100 ms until OK, Cancel or close; OK
// applies the capture to the window's copy of the settings.
template <class Capture>
LRESULT captureProc(void* user, HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  auto* c = static_cast<Capture*>(user);
  VelInputPage* page = c->owner->page;
  const VelInputType& type = page->types->types[clampType(page->types, typeOf(c->owner))];
  const VelInputTypeButton& b = type.buttons[c->button];
  switch (message) {
    case WM_CREATE:
      addCaptureControls(c, b);
      startCapture(c, window);
      setTimer(window, VEL_INPUT_TIMER_ID, 100);
      refreshCapture(c);
      return 0;
    case WM_TIMER:
      if (wParam == VEL_INPUT_TIMER_ID) pollCapture(c);
      return 0;
    case WM_COMMAND: {
      auto control = reinterpret_cast<HCONTROL>(lParam);
      if (control && control == c->none) {
        clearCapture(c);
        refreshCapture(c);
      } else if (control == c->ok) {
        applyCapture(c, window, type, b);
        postMessage(window, WM_CLOSE, 0, 0);
      } else if (control == c->cancel) {
        postMessage(window, WM_CLOSE, 0, 0);
      }
      return 0;
    }
    case WM_CLOSE:
      killTimer(window, VEL_INPUT_TIMER_ID);
      postQuitMessage(0);
      return 0;
    default:
      return defWindowProc(window, message, wParam, lParam);
  }
}

// -- The controller settings window --

void restorePads(VelInputPage* page) {
  for (VelInputPadInfo* pad : page->pads) {
    pad->device->Unacquire();
    pad->device->SetCooperativeLevel(page->window, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
  }
}

LRESULT settingsWindowProc(void* user, HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  auto* w = static_cast<SettingsWindow*>(user);
  VelInputPage* page = w->page;
  const VelInputTypeList* types = page->types;
  switch (message) {
    case WM_CREATE: {
      const int32_t u = velMswConfigGetUnit();
      typeOf(w) = clampType(types, typeOf(w));
      if (types->typeCount >= 2) {
        velMswConfigAddLabel(page, 1, u"入力方法の種類");
        w->typeList = velMswConfigAddList(page);
        for (uint32_t t = 0; t < types->typeCount; ++t)
          velMswConfigListAdd(types->types[t].name, w->typeList, t);
        velMswConfigListSelectData(w->typeList, typeOf(w));
        page->cursor += 4 * u / 8;
      }
      if (w->slot < 0) {
        velMswConfigAddLabel(page, 2, u"キーボードはコントローラ1として機能します。");
      } else {
        velMswConfigAddLabel(page, 1, u"使用するコントローラ");
        velMswConfigAddTextButton(page, &w->deviceButton, &w->deviceText);
        setControlText(w->deviceButton, u"設定");
      }
      page->cursor += 4 * u / 8;
      velMswConfigAddLabel(page, 2, u"使用するボタン\r\n(*印は必須ボタンです)");
      for (uint32_t r = 0; r < 8; ++r)
        velMswConfigAddButtonPairs(page, &w->buttons[r], &w->texts[r], &w->buttons[r + 8], &w->texts[r + 8]);
      velMswConfigAddOkCancel(page, &w->ok, &w->cancel);
      refreshSettingsWindow(w);
      return 0;
    }
    case WM_COMMAND: {
      auto control = reinterpret_cast<HCONTROL>(lParam);
      const uint32_t code = commandCode(wParam);
      if (!control) return 0;
      if (control == w->typeList && code == CBN_SELCHANGE) {
        const intptr_t data = velMswConfigListGetData(w->typeList);
        if (data >= 0) selectType(w, static_cast<uint32_t>(data));
        refreshSettingsWindow(w);
      } else if (control == w->deviceButton) {
        DeviceCapture capture{w, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        velMswConfigRunSubDialog(page, u"コントローラの設定", 248, 128, deviceCaptureProc, &capture);
        restorePads(page);
        refreshSettingsWindow(w);
      } else if (control == w->ok) {
        const VelInputType& type = types->types[clampType(types, typeOf(w))];
        if (w->slot < 0) {
          for (uint32_t i = type.buttonCount; i < VEL_INPUT_BUTTONS; ++i) w->copy.keys[i] = 0;
        } else {
          const uint32_t slot = static_cast<uint32_t>(w->slot);
          for (uint32_t i = type.buttonCount; i < VEL_INPUT_BUTTONS; ++i) {
            w->copy.padCodes[slot][i] = 0;
            w->copy.padFlags[slot][i] = 0;
          }
          if (VelInputPadInfo* pad = slotPad(page, w->copy, w->slot))
            velInputPageRememberBinding(page, pad->instance.guidInstance.words, w->copy.padType[slot],
                                        w->copy.padCodes[slot], w->copy.padFlags[slot]);
        }
        *page->setting = w->copy;
        postMessage(window, WM_CLOSE, 0, 0);
      } else if (control == w->cancel) {
        postMessage(window, WM_CLOSE, 0, 0);
      } else {
        for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i) {
          if (control != w->buttons[i]) continue;
          if (w->slot < 0) {
            KeyCapture capture{w, i, w->copy.keys[i], {}, nullptr, nullptr, nullptr, nullptr};
            velMswConfigRunSubDialog(page, u"ボタンの設定", 248, 128, captureProc<KeyCapture>, &capture);
            if (page->keyboard) {
              page->keyboard->Unacquire();
              page->keyboard->SetCooperativeLevel(page->window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
            }
          } else {
            const uint32_t slot = static_cast<uint32_t>(w->slot);
            ButtonCapture capture{w,
                                  i,
                                  w->copy.padCodes[slot][i],
                                  w->copy.padFlags[slot][i],
                                  slotPad(page, w->copy, w->slot),
                                  nullptr,
                                  nullptr,
                                  nullptr,
                                  nullptr};
            velMswConfigRunSubDialog(page, u"ボタンの設定", 248, 128, captureProc<ButtonCapture>, &capture);
            restorePads(page);
          }
          refreshSettingsWindow(w);
          break;
        }
      }
      return 0;
    }
    case WM_CLOSE:
      postQuitMessage(0);
      return 0;
    default:
      return defWindowProc(window, message, wParam, lParam);
  }
}

void runSettingsWindow(VelInputPage* page, int32_t slot) {
  SettingsWindow w{};
  w.page = page;
  w.slot = slot;
  w.copy = *page->setting;
  char16_t title[64];
  if (slot < 0)
    velTextCopy(u"キーボードの設定", title, 64);
  else
    velTextFormat(title, 64, u"コントローラ%uの設定", static_cast<uint32_t>(slot) + 1);
  velMswConfigRunSubDialog(page, title, 256, 256, settingsWindowProc, &w);
}

// -- Page operations --

VelInputPage* asInput(VelConfigPlugin* p) { return static_cast<VelInputPage*>(p); }

void refreshPage(VelInputPage* page) {
  for (uint32_t slot = 0; slot < page->types->padCount; ++slot) {
    VelInputPadInfo* pad = slotPad(page, *page->setting, static_cast<int32_t>(slot));
    setControlText(page->padText[slot], pad ? pad->instance.tszProductName : kNone);
  }
}

std::vector<HCONTROL> pageControls(VelInputPage* page) {
  std::vector<HCONTROL> all{page->keyboardLabel, page->keyboardText, page->keyboardButton};
  for (uint32_t slot = 0; slot < page->types->padCount; ++slot) {
    all.push_back(page->padLabel[slot]);
    all.push_back(page->padText[slot]);
    all.push_back(page->padButton[slot]);
  }
  return all;
}

bool pageInit(VelConfigPlugin* p, bool defaults, bool warn) {
  VelInputPage* page = asInput(p);
  DirectInput8* input = velInputGetDirectInput();
  if (!input) {
    if (warn)
      velLogPrintf(VEL_LOG_WARNING,
                   u"Warning: [%s] "
                   u"使用可能なDirectInput8が見つかりません。\r\n最新のDirectXをインストールしてください。",
                   "pluginOnInit");
    return false;
  }
  DirectInputDevice* keyboard = nullptr;
  if (diSucceeded(input->CreateDevice(GUID_SysKeyboard, &keyboard)) &&
      diSucceeded(keyboard->SetDataFormat(DataFormat::kKeyboard)) &&
      diSucceeded(keyboard->SetCooperativeLevel(p->window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND))) {
    page->keyboard = keyboard;
  } else if (keyboard) {
    keyboard->Release();
  }
  struct Enum {
    VelInputPage* page;
    DirectInput8* input;
  } e{page, input};
  input->EnumGameControllers(
      [](const DIDEVICEINSTANCEW* instance, void* user) {
        auto* en = static_cast<Enum*>(user);
        if (VelInputPadInfo* info = velInputPadInfoCreate(en->input, instance, en->page->window))
          en->page->pads.push_back(info);
        return true;
      },
      &e);
  const int32_t u = velMswConfigGetUnit();
  page->keyboardLabel = velMswConfigAddLabel(p, 1, u"キーボード");
  velMswConfigAddTextButton(p, &page->keyboardButton, &page->keyboardText);
  setControlText(page->keyboardText, u"（コントローラ1として機能します）");
  setControlText(page->keyboardButton, u"設定");
  for (uint32_t slot = 0; slot < page->types->padCount; ++slot) {
    p->cursor += 4 * u / 8;
    char16_t label[32];
    velTextFormat(label, 32, u"コントローラ%u", slot + 1);
    page->padLabel[slot] = velMswConfigAddLabel(p, 1, label);
    velMswConfigAddTextButton(p, &page->padButton[slot], &page->padText[slot]);
    setControlText(page->padButton[slot], u"設定");
  }
  p->cursor += 4 * u / 8;
  for (HCONTROL c : pageControls(page)) showControl(c, false);
  page->initialized = true;
  if (defaults) {
    velInputSetDefaults(page->types, page->setting);
    return true;
  }
  return loadSetting(page, p->profilePath, p->section, warn);
}

void pageFree(VelConfigPlugin* p, bool save) {
  VelInputPage* page = asInput(p);
  if (save && page->initialized) velInputSaveSetting(p->profilePath, p->section, page);
  page->bindings.clear();
  for (VelInputPadInfo* pad : page->pads) velInputPadInfoDestroy(pad);
  page->pads.clear();
  if (page->keyboard) page->keyboard->Release();
  delete page;
}

void pageShow(VelConfigPlugin* p) {
  VelInputPage* page = asInput(p);
  if (!page->initialized) return;
  for (HCONTROL c : pageControls(page)) showControl(c, true);
  refreshPage(page);
}

void pageHide(VelConfigPlugin* p) {
  VelInputPage* page = asInput(p);
  if (!page->initialized) return;
  for (HCONTROL c : pageControls(page)) showControl(c, false);
}

bool pageIsOwnControl(VelConfigPlugin* p, HCONTROL control) {
  VelInputPage* page = asInput(p);
  if (!control || !page->initialized) return false;
  if (control == page->keyboardLabel) return true;
  for (uint32_t slot = 0; slot < page->types->padCount; ++slot)
    if (control == page->padLabel[slot]) return true;
  return false;
}

void pageOnCommand(VelConfigPlugin* p, uint32_t, HCONTROL control) {
  VelInputPage* page = asInput(p);
  if (!control || !page->initialized) return;
  if (control == page->keyboardButton) {
    runSettingsWindow(page, -1);
    refreshPage(page);
    return;
  }
  for (uint32_t slot = 0; slot < page->types->padCount; ++slot) {
    if (control != page->padButton[slot]) continue;
    runSettingsWindow(page, static_cast<int32_t>(slot));
    refreshPage(page);
    return;
  }
}

void pageGetReport(char16_t* buffer, uint32_t capacity, VelConfigPlugin* p) {
  VelInputPage* page = asInput(p);
  if (!velInputGetDirectInput()) {
    velTextCopy(u"-----\r\nController Setting\r\n  DirectInput8が見つかりません。\r\n\r\n", buffer, capacity);
    return;
  }
  if (!page->initialized) {
    velTextCopy(u"-----\r\nController Setting\r\n  初期化に失敗しました。\r\n\r\n", buffer, capacity);
    return;
  }
  const VelInputTypeList* types = page->types;
  const VelInputSetting* s = page->setting;
  std::u16string r = u"-----\r\nController Setting\r\n  Keyboard: \r\n";
  if (s->keyboardType < types->typeCount) {
    const VelInputType& t = types->types[s->keyboardType];
    r += u"    Type: ";
    r += t.name;
    r += u"\r\n";
    for (uint32_t i = 0; i < t.buttonCount; ++i) {
      char16_t name[64];
      keyName(page, s->keys[i], name, 64, u"unknown");
      r += std::u16string(u"    ") + t.buttons[i].label + u": " + name + u"\r\n";
    }
  } else {
    r += u"    Type: Invalid\r\n";
  }
  for (uint32_t slot = 0; slot < types->padCount; ++slot) {
    char16_t head[32];
    velTextFormat(head, 32, u"  Controller%u: \r\n", slot + 1);
    r += head;
    if (!(s->padEnabled[slot] & 1)) {
      r += u"    Invalid.\r\n";
      continue;
    }
    if (s->padType[slot] >= types->typeCount) {
      r += u"    Type: Invalid\r\n";
      continue;
    }
    const VelInputType& t = types->types[s->padType[slot]];
    const VelInputPadInfo* pad = velInputPageFindPad(page, s->padInstance[slot]);
    r += std::u16string(u"    Type: ") + t.name + u"\r\n";
    r += std::u16string(u"    Device: ") + (pad ? pad->instance.tszProductName : u"") + u"\r\n";
    for (uint32_t i = 0; i < t.buttonCount; ++i) {
      char16_t text[64];
      velInputBindingText(s->padCodes[slot][i], s->padFlags[slot][i], text, 64);
      r += std::u16string(u"    ") + t.buttons[i].label + u": " + text + u"\r\n";
    }
  }
  r += u"\r\n";
  velTextCopy(r.c_str(), buffer, capacity);
}

}  // namespace

bool velInputRegistPlugin(VelInputSetting* setting, VelConfigDialog* dialog, const VelInputTypeList* types) {
  std::memset(setting, 0, sizeof(*setting));
  bool valid = types && types->typeCount >= 1 && types->typeCount <= VEL_INPUT_TYPES &&
               types->padCount <= VEL_INPUT_PADS;
  for (uint32_t t = 0; valid && t < types->typeCount; ++t)
    if (types->types[t].buttonCount > VEL_INPUT_BUTTONS || !types->types[t].name) valid = false;
  if (!valid) {
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] invalid input type list", "velInputRegistPlugin");
    return false;
  }
  auto* page = new VelInputPage{};
  page->name = u"コントローラ";
  page->pluginOnInit = pageInit;
  page->pluginFree = pageFree;
  page->pluginShow = pageShow;
  page->pluginHide = pageHide;
  page->pluginIsOwnControl = pageIsOwnControl;
  page->pluginOnCommand = pageOnCommand;
  page->pluginGetReport = pageGetReport;
  page->setting = setting;
  page->types = types;
  velConfigDialogAddPage(dialog, page);
  return true;
}
