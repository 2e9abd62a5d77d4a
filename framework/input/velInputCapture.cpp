// The input configuration's windows: the settings window of the keyboard or a controller slot, and the
// capture windows of a device, a pad button and a key.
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

namespace velinputconfig {

// Counts the type's buttons for which isRequired holds; for example, a type with six buttons, four
// of them required, gives 4. The settings window and the device capture compare this count with a
// pad's inputCount.
uint32_t requiredCount(const VelInputType& type) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < type.buttonCount; ++i)
    if (isRequired(type.buttons[i])) ++n;
  return n;
}

// The controller settings window of the keyboard (slot -1) or a controller slot; works on a copy.
struct SettingsWindow {
  // Supplies the types, pads, keyboard and target setting; the copy is written to *page->setting
  // only on OK.
  VelInputPage* page;
  // -1 selects the keyboard fields of the copy (keyboardType, keys); 0 and up index the pad
  // arrays, so it must stay below VEL_INPUT_PADS.
  int32_t slot;
  VelInputSetting copy;
  HCONTROL typeList;
  HCONTROL deviceText;
  HCONTROL deviceButton;
  // One row per button of the type: rows 0-7 form the left column and rows 8-15 the right, as
  // WM_CREATE pairs them; rows at or past buttonCount are hidden.
  HCONTROL buttons[VEL_INPUT_BUTTONS];
  HCONTROL texts[VEL_INPUT_BUTTONS];
  HCONTROL ok;
  HCONTROL cancel;
};

// Returns a reference so callers can assign the type; WM_CREATE clamps it this way.
uint32_t& typeOf(SettingsWindow* w) { return w->slot < 0 ? w->copy.keyboardType : w->copy.padType[w->slot]; }

// With fewer than two types the result is always 0; otherwise it caps at the last type, e.g.
// typeCount 3: 7 gives 2, 1 stays 1.
uint32_t clampType(const VelInputTypeList* types, uint32_t type) {
  if (types->typeCount < 2) return 0;
  return type < types->typeCount ? type : types->typeCount - 1;
}

// The pad of a slot in the copy, when the slot is enabled and the pad attached.
VelInputPadInfo* slotPad(VelInputPage* page, const VelInputSetting& s, int32_t slot) {
  // The keyboard slot, or a slot with bit 0 of padEnabled clear, has no pad; otherwise the result
  // is whatever velInputPageFindPad returns for the stored instance, which callers treat as
  // possibly null.
  if (slot < 0 || !(s.padEnabled[slot] & 1)) return nullptr;
  return velInputPageFindPad(page, s.padInstance[slot]);
}

// Capacity is in char16_t units; the fallback is used when the page has no keyboard or GetKeyName
// fails.
void keyName(VelInputPage* page, uint32_t key, char16_t* text, uint32_t capacity, const char16_t* fallback) {
  if (!page->keyboard || !diSucceeded(page->keyboard->GetKeyName(key, text, capacity)))
    velTextCopy(fallback, text, capacity);
}

// Redraws the rows from the copy and the clamped type; required buttons get a trailing '*' on
// their label.
void refreshSettingsWindow(SettingsWindow* w) {
  VelInputPage* page = w->page;
  const VelInputType& type = page->types->types[clampType(page->types, typeOf(w))];
  const uint32_t required = requiredCount(type);
  VelInputPadInfo* pad = slotPad(page, w->copy, w->slot);
  // The keyboard window has no device row, so only controller slots touch deviceText.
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
      // Key 0 means unbound and always shows kNone, even when GetKeyName has a name for it.
      if (w->copy.keys[i] == 0) velTextCopy(kNone, text, 64);
      enableControl(w->buttons[i], true);
    } else if (pad) {
      velInputBindingText(w->copy.padCodes[w->slot][i], w->copy.padFlags[w->slot][i], text, 64);
      // Optional rows can be edited only when the pad has more inputs than the type requires: with
      // 4 required buttons, a 4-input pad enables only the required rows, while a 5-input pad
      // enables all of them.
      enableControl(w->buttons[i], isRequired(type.buttons[i]) || pad->inputCount > required);
    } else {
      // Without an attached pad every row shows kNone and stays disabled until a device is chosen.
      velTextCopy(kNone, text, 64);
      enableControl(w->buttons[i], false);
    }
    setControlText(w->texts[i], text);
  }
}

// Does nothing when the clamped choice equals the current type. For the keyboard it resets every
// key to the new type's defaults and zeroes the keys past its buttonCount.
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
  // The remembered binding is looked up by the pad's instance GUID together with the new type.
  const VelInputPadBinding* binding =
      pad ? velInputPageFindBinding(page, pad->instance.guidInstance.words, type) : nullptr;
  // The type is stored even when the slot is dropped below, so the next device capture
  // (acceptDevice) starts from it.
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
  // The pad picked so far, null for "no controller". It starts as the slot's current pad and is
  // replaced by any pad that reports input on a timer tick.
  VelInputPadInfo* choice;
  HCONTROL currentLabel;
  HCONTROL currentText;
  HCONTROL none;
  HCONTROL ok;
  HCONTROL cancel;
};

// A chosen pad whose inputCount is below the type's required count is flagged in the label, and OK
// is disabled; choosing no pad always leaves OK enabled.
void refreshDeviceCapture(DeviceCapture* c) {
  const VelInputTypeList* types = c->owner->page->types;
  const uint32_t required = requiredCount(types->types[clampType(types, typeOf(c->owner))]);
  setControlText(c->currentText, c->choice ? c->choice->instance.tszProductName : kNone);
  const bool tooFew = c->choice && c->choice->inputCount < required;
  setControlText(c->currentLabel, tooFew ? u"現在設定されているコントローラ(ボタンが足りません)"
                                         : u"現在設定されているコントローラ");
  enableControl(c->ok, !tooFew);
}

// Writes the choice into the window's copy. Without a choice it only disables the slot and keeps
// its type, codes and flags.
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
  // An enabled slot holding the same instance GUID is disabled, so one pad serves one slot at a
  // time.
  for (uint32_t other = 0; other < VEL_INPUT_PADS; ++other)
    if (other != slot && (s.padEnabled[other] & 1) && velConfigGuidIsEqual(s.padInstance[other], guid))
      s.padEnabled[other] = 0;
  s.padEnabled[slot] = 1;
  std::memcpy(s.padInstance[slot], guid, sizeof(s.padInstance[slot]));
  const uint32_t type = clampType(page->types, s.padType[slot]);
  s.padType[slot] = type;
  // Codes and flags are cleared first, then filled from the binding remembered for this pad and
  // type, or else from a proposed mapping.
  std::memset(s.padCodes[slot], 0, sizeof(s.padCodes[slot]));
  std::memset(s.padFlags[slot], 0, sizeof(s.padFlags[slot]));
  // Since clampType gives 0, this returns with cleared codes only when the type list is empty.
  if (type >= page->types->typeCount) return;
  const VelInputType& t = page->types->types[type];
  if (const VelInputPadBinding* b = velInputPageFindBinding(page, guid, type)) {
    std::memcpy(s.padCodes[slot], b->codes, sizeof(b->codes));
    std::memcpy(s.padFlags[slot], b->flags, sizeof(b->flags));
  } else {
    velInputProposeMapping(c->choice, &t, s.padCodes[slot], s.padFlags[slot]);
  }
  // Runs after either source, so remembered bindings pass through it as well.
  velInputFillRequired(&t, s.padCodes[slot], s.padFlags[slot], -1);
}

LRESULT deviceCaptureProc(void* user, HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  auto* c = static_cast<DeviceCapture*>(user);
  VelInputPage* page = c->owner->page;
  switch (message) {
    case WM_CREATE: {
      char16_t text[512];
      // Converts the slot to its 1-based number, which both placeholders of the prompt use.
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
      // Each pad is unacquired and set to exclusive foreground use on this dialog's window so it
      // can be polled here; restorePads moves them back to the page window after the dialog.
      for (VelInputPadInfo* pad : page->pads) {
        pad->device->Unacquire();
        pad->device->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
        velInputPadResetPrevious(pad);
      }
      c->choice = slotPad(page, c->owner->copy, c->owner->slot);
      // The 100 ms timer drives the polling below until WM_CLOSE kills it.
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
      // Only clears the choice; the slot changes only when OK is pressed.
      if (control == c->none) {
        c->choice = nullptr;
        refreshDeviceCapture(c);
      } else if (control == c->ok) {
        // OK applies the choice to the copy before closing; Cancel closes and leaves the copy
        // untouched.
        acceptDevice(c);
        postMessage(window, WM_CLOSE, 0, 0);
      } else if (control == c->cancel) {
        postMessage(window, WM_CLOSE, 0, 0);
      }
      return 0;
    }
    case WM_CLOSE:
      // Kills the polling timer and posts WM_QUIT; both capture kinds close this way.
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
  // Shared by the pad and keyboard captures; Capture must have owner, currentText, none, ok and
  // cancel members.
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
  // For a required button `none` stays null from the initializer, so captureProc checks the
  // control against null before comparing it with `none`.
  if (optional) c->none = velMswConfigAddButton(page, u"このボタンを使わない");
  velMswConfigAddOkCancel(page, &c->ok, &c->cancel);
}

// -- Button capture (pads) --

struct ButtonCapture {
  SettingsWindow* owner;
  uint32_t button;
  // Binding code in the header's coding, initially the slot's current code; 0 means unbound.
  uint32_t code;
  uint32_t flags;
  // The slot's attached pad, or null, in which case the capture never polls and only "none", OK or
  // Cancel can change anything.
  VelInputPadInfo* pad;
  HCONTROL currentText;
  HCONTROL none;
  HCONTROL ok;
  HCONTROL cancel;
};

// Shows the code with 1-based numbering per group: axis directions 1-12 as themselves, hat codes
// 13-28 as 1-16, button codes 29-60 as 1-32; for example, code 30 is shown as ボタン2, button index
// 1.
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

// Like the device capture, this takes the pad exclusively on the dialog window; restorePads runs
// after the dialog closes.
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
    // A new input clears the analog bit; applyCapture asks again about analog use.
    c->flags &= ~1u;
    refreshCapture(c);
  }
}

// Code 0 with no flags marks the button unbound.
void clearCapture(ButtonCapture* c) {
  c->code = 0;
  c->flags = 0;
}

void applyCapture(ButtonCapture* c, HWND window, const VelInputType& type, const VelInputTypeButton& b) {
  bool analog = false;
  // The analog question is asked only for axis-direction codes (1-12) on a button whose type flags
  // allow analog input; every other capture is applied as on-off.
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
  // The DirectInput key code to apply, initially the current key; 0 means unbound.
  uint32_t key;
  // The last keyboard state read, so that only keys newly pressed since then are captured.
  uint8_t previous[kKeyboardStateSize];
  HCONTROL currentText;
  HCONTROL none;
  HCONTROL ok;
  HCONTROL cancel;
};

// Acquires, polls and reads in that order, stopping at the first failure; false when there is no
// keyboard or any step fails.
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

// The keyboard stays non-exclusive but is rebound to the dialog window. The baseline read means
// keys already held when the dialog opens are not captured; when reading fails, the baseline is
// all released.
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
  // A failed read leaves the baseline unchanged, so the key is caught on a later tick.
  if (!readKeys(page->keyboard, keys)) return;
  int32_t pressed = -1;
  for (uint32_t k = 0; k < kKeyboardStateSize; ++k)
    if ((keys[k] & 0x80) && !(c->previous[k] & 0x80)) pressed = static_cast<int32_t>(k);
  std::memcpy(c->previous, keys, sizeof(keys));
  if (pressed >= 0) {
    char16_t name[64];
    // A key that GetKeyName cannot name is stored as 0, that is, unbound.
    c->key =
        page->keyboard && diSucceeded(page->keyboard->GetKeyName(static_cast<uint32_t>(pressed), name, 64))
            ? static_cast<uint32_t>(pressed)
            : 0;
    refreshCapture(c);
  }
}

void clearCapture(KeyCapture* c) { c->key = 0; }

// Keyboard captures have no analog question; the window, type and button are unused.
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
  // The type and button are looked up again on every message from the owner's current type, so
  // c->button must be below that type's buttonCount.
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
  // Returns every pad to exclusive foreground use on the page window after a dialog has taken it.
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
      // Clamps the stored type so that the list selection and the copy agree from the start.
      typeOf(w) = clampType(types, typeOf(w));
      // The type list appears only when there is more than one type to choose.
      if (types->typeCount >= 2) {
        velMswConfigAddLabel(page, 1, u"入力方法の種類");
        w->typeList = velMswConfigAddList(page);
        for (uint32_t t = 0; t < types->typeCount; ++t)
          velMswConfigListAdd(types->types[t].name, w->typeList, t);
        velMswConfigListSelectData(w->typeList, typeOf(w));
        // Adds half a unit of spacing, e.g. 8 pixels when the unit is 16.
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
      // Eight rows of two pairs: row r holds buttons r and r + 8.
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
        // Negative data means no selection; the window is redrawn anyway.
        if (data >= 0) selectType(w, static_cast<uint32_t>(data));
        refreshSettingsWindow(w);
      } else if (control == w->deviceButton) {
        // The sub-dialog edits only the copy; the pads are restored and the rows redrawn once it
        // returns.
        DeviceCapture capture{w, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        velMswConfigRunSubDialog(page, u"コントローラの設定", 248, 128, deviceCaptureProc, &capture);
        restorePads(page);
        refreshSettingsWindow(w);
      } else if (control == w->ok) {
        const VelInputType& type = types->types[clampType(types, typeOf(w))];
        if (w->slot < 0) {
          // On OK, entries past the type's buttonCount are zeroed so that values left from a
          // larger type are not saved.
          for (uint32_t i = type.buttonCount; i < VEL_INPUT_BUTTONS; ++i) w->copy.keys[i] = 0;
        } else {
          const uint32_t slot = static_cast<uint32_t>(w->slot);
          for (uint32_t i = type.buttonCount; i < VEL_INPUT_BUTTONS; ++i) {
            w->copy.padCodes[slot][i] = 0;
            w->copy.padFlags[slot][i] = 0;
          }
          // The binding is remembered for this pad and type only when a pad is attached; then the
          // whole copy replaces the caller's setting.
          if (VelInputPadInfo* pad = slotPad(page, w->copy, w->slot))
            velInputPageRememberBinding(page, pad->instance.guidInstance.words, w->copy.padType[slot],
                                        w->copy.padCodes[slot], w->copy.padFlags[slot]);
        }
        *page->setting = w->copy;
        postMessage(window, WM_CLOSE, 0, 0);
      } else if (control == w->cancel) {
        postMessage(window, WM_CLOSE, 0, 0);
      } else {
        // Any other control is matched against the button rows; the first match opens its capture
        // and ends the search.
        for (uint32_t i = 0; i < VEL_INPUT_BUTTONS; ++i) {
          if (control != w->buttons[i]) continue;
          if (w->slot < 0) {
            KeyCapture capture{w, i, w->copy.keys[i], {}, nullptr, nullptr, nullptr, nullptr};
            velMswConfigRunSubDialog(page, u"ボタンの設定", 248, 128, captureProc<KeyCapture>, &capture);
            // Rebinds the keyboard to the page window after the key capture took it.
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
          // Redraws after either capture, since OK may have changed the copy.
          refreshSettingsWindow(w);
          break;
        }
      }
      return 0;
    }
    case WM_CLOSE:
      // Posts WM_QUIT only; the copy is kept only if OK already wrote it.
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
  // The window edits this copy; Cancel or closing leaves *page->setting as it was.
  w.copy = *page->setting;
  char16_t title[64];
  if (slot < 0)
    velTextCopy(u"キーボードの設定", title, 64);
  else
    velTextFormat(title, 64, u"コントローラ%uの設定", static_cast<uint32_t>(slot) + 1);
  velMswConfigRunSubDialog(page, title, 256, 256, settingsWindowProc, &w);
}

}  // namespace velinputconfig
