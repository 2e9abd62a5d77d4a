// The input configuration's mapping logic: defaults, required buttons, proposals from what a pad has,
// captures applied to a mapping, binding texts, pad information and detection.
#include "framework/input/velInputConfig.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "framework/core/velCore.h"
#include "framework/input/velInputConfigParts.h"
#include "framework/log/velLog.h"
#include "framework/text/velText.h"
#include "platform/MessageBox.h"
#include "platform/Profile.h"

using namespace platform;
using namespace velinputconfig;

namespace {

// The three calls stop at the first failure, so the result is true only when acquire, poll and
// state read all succeed.
bool readState(DirectInputDevice* device, DIJOYSTATE* state) {
  return diSucceeded(device->Acquire()) && diSucceeded(device->Poll()) &&
         diSucceeded(device->GetDeviceState(kJoystickStateSize, state));
}

// ---- Proposal ----

struct Proposal {
  const VelInputPadInfo* info;
  // Indexed by binding code 1 to 60, with index 0 unused; each code is handed out at most once per
  // proposal, so no two buttons get the same input.
  bool used[61] = {};

  // Codes 1 to 12 are axis directions, 13 to 28 hat directions and 29 to 60 buttons; for example
  // code 15 checks hatAvailable[2], hat 0 left, and code 30 checks buttonAvailable[1]. A code is
  // taken only if the pad has that input and it is still free.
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
  // The lowest free, available code in [from, to], marked as used, or 0 when the range is
  // exhausted.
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
  // Zeroing leaves keyboard type 0, every pad slot disabled and every key past the first type's
  // buttons at 0.
  std::memset(setting, 0, sizeof(*setting));
  const VelInputType& type = types->types[0];
  for (uint32_t i = 0; i < type.buttonCount && i < VEL_INPUT_BUTTONS; ++i)
    setting->keys[i] = type.buttons[i].defaultKey;
}

// Each pass picks the last unbound required button and the last bound optional button, moves the
// binding and clears the optional one. The loop ends because each pass unbinds one optional
// button. Example: button 0 required and unbound, buttons 1 and 2 optional with codes 30 and 31:
// button 0 takes 31 from button 2, then nothing required is unbound and the loop stops.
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
  // All sixteen entries are cleared, not only the type's, so buttons beyond buttonCount stay 0;
  // flags stay 0, so a proposal never marks anything analog.
  for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i) {
    codes[i] = 0;
    flags[i] = 0;
  }
  auto direction = [&](uint32_t i) { return (type->buttons[i].flags & VEL_INPUT_BUTTON_DIRECTION) != 0; };
  // 1. Required direction buttons: arrow-key defaults try the main stick first.
  for (uint32_t i = 0; i < n; ++i) {
    if (!direction(i) || !isRequired(type->buttons[i])) continue;
    // Arrow-key defaults map to Y- (3), Y+ (4), X- (1) and X+ (2). When that direction is missing
    // or already taken, the fallback order below applies.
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
    // Required buttons are served before optional ones in steps 3 and 4, so when inputs run short
    // it is the optional buttons that go unbound.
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
  // An out-of-range button leaves the mapping unchanged.
  if (button >= VEL_INPUT_BUTTONS) return;
  uint32_t newFlags = 0;
  // Code 0 unbinds the button with no swap and no analog flag.
  if (code != 0) {
    if (analog) newFlags |= 1;
    // Another button with this code takes this button's previous binding: the two swap.
    for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i) {
      // This runs before the button is overwritten, so the other button receives the old binding.
      // Example: button 2 has 30 and button 5 has 35; capturing 35 for button 2 gives button 5
      // code 30 with button 2's old flags.
      if (i == button || codes[i] != code) continue;
      codes[i] = codes[button];
      flags[i] = flags[button];
    }
  }
  codes[button] = code;
  flags[button] = newFlags;
  // The captured button is excluded so that, if it is optional, the fill cannot move the binding
  // just chosen onto a required button.
  velInputFillRequired(type, codes, flags, static_cast<int32_t>(button));
}

void velInputApplyKeyCapture(uint32_t keys[16], uint32_t button, uint32_t key) {
  if (button >= VEL_INPUT_BUTTONS) return;
  // Key 0 is shared by any number of unbound buttons, so clearing swaps nothing.
  if (key != 0) {
    for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i)
      if (i != button && keys[i] == key) keys[i] = keys[button];
  }
  keys[button] = key;
}

void velInputBindingText(uint32_t code, uint32_t flags, char16_t* text, uint32_t capacity) {
  char16_t base[32];
  // Numbers restart in each range: code 14 is 視点2, and code 30 with flag 1 gives ボタン2(アナログ). Code
  // 0 and codes above 60 give なし.
  if (code >= 1 && code <= 12)
    velTextFormat(base, 32, u"方向%u", code);
  else if (code >= 13 && code <= 28)
    velTextFormat(base, 32, u"視点%u", code - 12);
  else if (code >= 29 && code <= 60)
    velTextFormat(base, 32, u"ボタン%u", code - 28);
  else
    velTextCopy(kNone, base, 32);
  // Only bit 0 of the flags is read.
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
  // If any of the three setup calls fails, the device is released before returning null.
  if (!diSucceeded(device->SetDataFormat(DataFormat::kJoystick)) ||
      !diSucceeded(device->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND)) ||
      !diSucceeded(device->GetCapabilities(&caps))) {
    device->Release();
    return nullptr;
  }
  // Value-initialised, so every availability array and count starts at zero for the enumeration
  // below.
  auto* info = new VelInputPadInfo{};
  info->instance = *instance;
  info->device = device;
  const HRESULT r = device->EnumObjects(
      [](ObjectKind kind, void* user) {
        auto* i = static_cast<VelInputPadInfo*>(user);
        const uint32_t k = static_cast<uint32_t>(kind);
        if (k <= static_cast<uint32_t>(ObjectKind::kRzAxis)) {
          // Each axis kind k fills directions 2k and 2k+1. The check counts an axis once even if
          // it is reported twice.
          if (!i->axisAvailable[2 * k]) i->axisCount += 2;
          i->axisAvailable[2 * k] = i->axisAvailable[2 * k + 1] = true;
        } else if (kind == ObjectKind::kPov) {
          // hatCount counts directions, four per hat, so hatCount / 4 is the next hat's index; a
          // fifth or later hat is ignored.
          const uint32_t hat = i->hatCount / 4;
          if (hat < 4) {
            for (uint32_t d = 0; d < 4; ++d) i->hatAvailable[hat * 4 + d] = true;
            i->hatCount += 4;
          }
        } else if (kind == ObjectKind::kButton && i->buttonCount < 32) {
          // Buttons take consecutive indexes in enumeration order; those past the 32nd are
          // ignored.
          i->buttonAvailable[i->buttonCount++] = true;
        }
        return true;
      },
      info);
  if (!diSucceeded(r)) {
    // Destroy releases the device as well as the information.
    velInputPadInfoDestroy(info);
    return nullptr;
  }
  info->inputCount = info->axisCount + info->hatCount + info->buttonCount;
  device->Unacquire();
  for (uint32_t d = 0; d < 12; ++d) {
    int32_t minimum = 0, maximum = 0;
    if (!diSucceeded(device->GetRange(VEL_INPUT_AXIS_OFFSETS[d / 2], &minimum, &maximum))) continue;
    // Each threshold lies a quarter of the range in from its end: for a range of 0 to 65535,
    // quarter is 16383, so low is 16383 and high is 49152. The 64-bit difference cannot overflow
    // for a full 32-bit range. When GetRange fails, both thresholds stay 0.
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
    // Edge-triggered: an axis direction counts only in the poll where it crosses into its outer
    // quarter, so a held stick reports once.
    if (d % 2 == 0 ? (now <= info->low[d] && before > info->low[d])
                   : (now >= info->high[d] && before < info->high[d]))
      found = d + 1;
  }
  for (uint32_t h = 0; h < 16; ++h) {
    if (!info->hatAvailable[h]) continue;
    const uint32_t now = current->rgdwPOV[h / 4];
    const uint32_t before = prev.rgdwPOV[h / 4];
    // A hat direction counts only when the hat leaves the centred state (low word 0xFFFF), so
    // moving between directions without centring reports nothing.
    if ((now & 0xFFFF) != 0xFFFF && (before & 0xFFFF) == 0xFFFF && velInputHatPressed(now, h % 4))
      found = 13 + h;
  }
  for (uint32_t b = 0; b < 32; ++b) {
    if (!info->buttonAvailable[b]) continue;
    // Later categories overwrite found, so a button beats an axis or hat operated in the same
    // poll; within a category the highest index wins.
    if ((current->rgbButtons[b] & 0x80) && !(prev.rgbButtons[b] & 0x80)) found = 29 + b;
  }
  // The state is stored even when nothing was found, so each edge is reported only once.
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
  // After a failed read the previous state is all zeros, so any input already held at the next
  // read counts as new.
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
  // Appending can move the vector's elements, so a pointer from velInputPageFindBinding must not
  // be kept across this call.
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
