/*
 * Registers the controller page with the configuration dialog and supplies its callbacks. pageInit
 * needs DirectInput: it opens the keyboard, enumerates game pads into page->pads, builds the
 * keyboard row and one row per controller slot (all hidden), then either applies defaults or loads
 * the saved setting. pageShow and pageHide toggle those rows, and pageOnCommand opens the settings
 * window of the keyboard or a slot, then redraws the page. pageFree optionally saves, then
 * releases the pads and the keyboard and deletes the page. pageGetReport renders the current
 * setting as text.
 */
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

// -- Page operations --

VelInputPage* asInput(VelConfigPlugin* p) { return static_cast<VelInputPage*>(p); }

// Each slot shows the product name of its enabled, attached pad, otherwise kNone.
void refreshPage(VelInputPage* page) {
  for (uint32_t slot = 0; slot < page->types->padCount; ++slot) {
    VelInputPadInfo* pad = slotPad(page, *page->setting, static_cast<int32_t>(slot));
    setControlText(page->padText[slot], pad ? pad->instance.tszProductName : kNone);
  }
}

// The keyboard's three controls, then three per controller slot, in creation order.
std::vector<HCONTROL> pageControls(VelInputPage* page) {
  std::vector<HCONTROL> all{page->keyboardLabel, page->keyboardText, page->keyboardButton};
  for (uint32_t slot = 0; slot < page->types->padCount; ++slot) {
    all.push_back(page->padLabel[slot]);
    all.push_back(page->padText[slot]);
    all.push_back(page->padButton[slot]);
  }
  return all;
}

// Without DirectInput it returns false (warning only when warn is set), and initialized stays
// false, so show, hide, commands and saving do nothing.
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
  // The keyboard is kept only if creation, data format and cooperative level all succeed; a partly
  // set-up device is released, and key names then use the fallback text.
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
        // Each enumerated controller for which velInputPadInfoCreate returns non-null is kept in
        // page->pads.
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
  // The rows start hidden; pageShow reveals them.
  for (HCONTROL c : pageControls(page)) showControl(c, false);
  // Set before loading, so the page works, and pageFree saves, even when loadSetting returns
  // false.
  page->initialized = true;
  if (defaults) {
    velInputSetDefaults(page->types, page->setting);
    return true;
  }
  return loadSetting(page, p->profilePath, p->section, warn);
}

// Saves only when asked to and when init got past DirectInput. The page is deleted, so p must not
// be used afterwards.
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

// Only the keyboard and slot labels count; buttons and texts do not.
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
  // Both branches run the settings window to completion, then redraw the page's device names.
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
  // An out-of-range keyboard type is reported as Invalid, and its keys are skipped.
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
    // A disabled slot is reported before its type is checked; a missing pad still lists the
    // bindings with an empty device name.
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
  // The setting is zeroed first, even when validation then fails.
  std::memset(setting, 0, sizeof(*setting));
  // Accepts 1-4 types, at most four slots, and for each type a name and at most sixteen buttons.
  bool valid = types && types->typeCount >= 1 && types->typeCount <= VEL_INPUT_TYPES &&
               types->padCount <= VEL_INPUT_PADS;
  for (uint32_t t = 0; valid && t < types->typeCount; ++t)
    if (types->types[t].buttonCount > VEL_INPUT_BUTTONS || !types->types[t].name) valid = false;
  if (!valid) {
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] invalid input type list", "velInputRegistPlugin");
    return false;
  }
  // The dialog receives the page; pageFree deletes it.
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
