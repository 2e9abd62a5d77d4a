/*
 * Emulates dialog controls and a scripted modal loop, so dialogs can be driven without a display.
 * Controls are owned Control records in one main-thread State and are handed out as raw HCONTROL
 * pointers, valid until destroyControls drops their window. Enabled flags and timer ids are kept
 * per HWND beside them. runModalLoop dispatches queued messages. When the queue is empty, it runs
 * the next queued DialogAction against the window; with no action left, it falls back to
 * endByDefault, which escalates from clicking a default button to posting WM_CLOSE and then a quit
 * message. The action factories look controls up by class, text or index, and count failures
 * instead of throwing.
 */
#include "platform/Dialog.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>

namespace platform {

// Owned by State::controls; an HCONTROL is a raw pointer to one and becomes invalid once
// destroyControls removes its window.
struct Control {
  HWND window = nullptr;
  Control* parent = nullptr;
  std::u16string className;
  std::u16string text;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  uint32_t id = 0;
  RECT rect;
  // Initialised from WS_VISIBLE. A control counts as shown only when every parent is visible too
  // (isControlVisible).
  bool visible = false;
  bool enabled = true;
  bool checked = false;
  ControlLook look;
  std::vector<ControlItem> items;
  // -1 means no selection; setSelection never stores an index outside items.
  int selection = -1;
};

namespace {

// Main thread only, as the dialogs that use it.
struct State {
  std::vector<std::unique_ptr<Control>> controls;
  // A window with no entry counts as enabled; only enableWindow adds entries.
  std::map<HWND, bool> disabled;
  std::map<HWND, std::vector<uintptr_t>> timers;
  std::deque<DialogAction> actions;
  std::vector<HWND> modal;
  uint32_t defaultEnds = 0;
  uint32_t failedActions = 0;
};

State& state() {
  static State s;
  return s;
}

// Letters are compared ignoring ASCII case, so u"Button" matches u"BUTTON"; all other characters
// must match exactly.
bool isClass(const Control* c, const char16_t* name) {
  const std::u16string n(name);
  if (c->className.size() != n.size()) return false;
  for (size_t i = 0; i < n.size(); ++i) {
    char16_t a = c->className[i], b = n[i];
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// Failures are counted and printed rather than thrown, so the modal loop keeps running and tests
// can check dialogFailedActions.
void failAction(const char* what) {
  ++state().failedActions;
  std::fprintf(stderr, "dialog driver: %s\n", what);
}

// Requires a non-null control, the control and all its parents visible, the control enabled and
// its window enabled.
bool clickable(HCONTROL c) { return c && isControlVisible(c) && c->enabled && isWindowEnabled(c->window); }

void click(HCONTROL c) {
  // Sent synchronously, with the control pointer as lParam.
  sendMessage(c->window, WM_COMMAND, makeCommandWParam(c->id, BN_CLICKED), reinterpret_cast<LPARAM>(c));
}

// What the default button would do, in three escalating steps; returns the step taken.
int endByDefault(HWND window, int step) {
  // Picks the last clickable BS_DEFPUSHBUTTON (later matches overwrite chosen), and failing that
  // the last clickable button labelled OK.
  if (step == 0) {
    HCONTROL chosen = nullptr;
    for (HCONTROL c : windowControls(window, u"BUTTON"))
      if ((c->style & 0xF) == BS_DEFPUSHBUTTON && clickable(c)) chosen = c;
    if (!chosen) {
      for (HCONTROL c : windowControls(window, u"BUTTON"))
        if (c->text == u"OK" && clickable(c)) chosen = c;
    }
    if (chosen) {
      ++state().defaultEnds;
      click(chosen);
      return 0;
    }
    // With nothing to click, the same call goes on to post WM_CLOSE.
    step = 1;
  }
  if (step == 1) {
    ++state().defaultEnds;
    postMessage(window, WM_CLOSE, 0, 0);
    return 1;
  }
  // Reached for step 2 and above.
  postQuitMessage(0);
  return 2;
}

}  // namespace

HCONTROL createControl(HWND window, HCONTROL parent, const char16_t* className, const char16_t* text,
                       uint32_t style, uint32_t exStyle, int x, int y, int width, int height, uint32_t id) {
  // Returns null without a window or class name; a null text becomes empty.
  if (!window || !className) return nullptr;
  auto c = std::make_unique<Control>();
  c->window = window;
  c->parent = parent;
  c->className = className;
  c->text = text ? text : u"";
  c->style = style;
  c->exStyle = exStyle;
  c->id = id;
  // For example, x 10, y 20, 100 wide and 30 high give {10, 20, 110, 50}.
  c->rect = RECT{x, y, x + width, y + height};
  c->visible = (style & WS_VISIBLE) != 0;
  Control* raw = c.get();
  state().controls.push_back(std::move(c));
  return raw;
}

void destroyControls(HWND window) {
  auto& v = state().controls;
  v.erase(std::remove_if(v.begin(), v.end(),
                         [&](const std::unique_ptr<Control>& c) { return c->window == window; }),
          v.end());
  state().timers.erase(window);
  state().disabled.erase(window);
}

bool isControl(HCONTROL control) {
  // A linear scan; the accessors below check only for null, so this is how a pointer is tested
  // before use.
  for (const auto& c : state().controls)
    if (c.get() == control) return true;
  return false;
}

HWND controlWindow(HCONTROL control) { return control ? control->window : nullptr; }
HCONTROL controlParent(HCONTROL control) { return control ? control->parent : nullptr; }
void showControl(HCONTROL control, bool visible) {
  if (control) control->visible = visible;
}
bool isControlVisible(HCONTROL control) {
  // Walks up the parent chain, so any hidden ancestor hides the control; a null control is not
  // visible.
  for (HCONTROL c = control; c; c = c->parent)
    if (!c->visible) return false;
  return control != nullptr;
}
void enableControl(HCONTROL control, bool enabled) {
  if (control) control->enabled = enabled;
}
bool isControlEnabled(HCONTROL control) { return control && control->enabled; }
void setControlText(HCONTROL control, const char16_t* text) {
  if (control) control->text = text ? text : u"";
}
std::u16string getControlText(HCONTROL control) { return control ? control->text : std::u16string(); }
RECT getControlRect(HCONTROL control) { return control ? control->rect : RECT{}; }
uint32_t getControlStyle(HCONTROL control) { return control ? control->style : 0; }
std::u16string getControlClass(HCONTROL control) { return control ? control->className : std::u16string(); }
void setControlLook(HCONTROL control, const ControlLook& look) {
  if (control) control->look = look;
}
ControlLook getControlLook(HCONTROL control) { return control ? control->look : ControlLook{}; }
void setCheck(HCONTROL control, bool checked) {
  if (control) control->checked = checked;
}
bool getCheck(HCONTROL control) { return control && control->checked; }

int addItem(HCONTROL control, const char16_t* text) {
  if (!control) return -1;
  control->items.push_back({text ? text : u"", 0});
  return static_cast<int>(control->items.size()) - 1;
}
void insertItem(HCONTROL control, int index, const char16_t* text) {
  if (!control) return;
  // Indices out of range clamp to the ends: -3 inserts first and 99 appends.
  index = std::clamp(index, 0, static_cast<int>(control->items.size()));
  control->items.insert(control->items.begin() + index, ControlItem{text ? text : u"", 0});
}
void setItemData(HCONTROL control, int index, intptr_t data) {
  if (control && index >= 0 && index < static_cast<int>(control->items.size()))
    control->items[index].data = data;
}
intptr_t getItemData(HCONTROL control, int index) {
  // A bad index returns -1, the same value that stored data may hold.
  if (!control || index < 0 || index >= static_cast<int>(control->items.size())) return -1;
  return control->items[index].data;
}
void resetItems(HCONTROL control) {
  if (!control) return;
  control->items.clear();
  control->selection = -1;
}
int getItemCount(HCONTROL control) { return control ? static_cast<int>(control->items.size()) : 0; }
std::vector<ControlItem> getItems(HCONTROL control) {
  return control ? control->items : std::vector<ControlItem>{};
}
void setSelection(HCONTROL control, int index) {
  if (!control) return;
  // An index out of range clears the selection rather than keeping the old one.
  control->selection = (index >= 0 && index < static_cast<int>(control->items.size())) ? index : -1;
}
int getSelection(HCONTROL control) { return control ? control->selection : -1; }

RECT tabDisplayRect(HCONTROL tab) {
  // Client rectangle less a 2-pixel border and a tab row of one line plus padding.
  RECT r{0, 0, 0, 0};
  if (!tab) return r;
  const int w = tab->rect.right - tab->rect.left;
  const int h = tab->rect.bottom - tab->rect.top;
  r.left = tab->rect.left + 4;
  r.top = tab->rect.top + guiFontLineHeight() + 8;
  r.right = tab->rect.left + std::max(4, w - 4);
  r.bottom = tab->rect.top + std::max(guiFontLineHeight() + 8, h - 4);
  return r;
}

bool enableWindow(HWND window, bool enabled) {
  // Returns the previous disabled state, not success.
  const bool wasDisabled = !isWindowEnabled(window);
  state().disabled[window] = !enabled;
  return wasDisabled;
}
bool isWindowEnabled(HWND window) {
  auto it = state().disabled.find(window);
  return it == state().disabled.end() || !it->second;
}

// The interval is ignored and no timer runs here; dialogTick sends WM_TIMER for a registered id. A
// repeated id is stored once.
bool setTimer(HWND window, uintptr_t id, uint32_t) {
  if (!isWindow(window)) return false;
  auto& t = state().timers[window];
  if (std::find(t.begin(), t.end(), id) == t.end()) t.push_back(id);
  return true;
}
// False when the window has no timers or the id is not registered.
bool killTimer(HWND window, uintptr_t id) {
  auto it = state().timers.find(window);
  if (it == state().timers.end()) return false;
  auto pos = std::find(it->second.begin(), it->second.end(), id);
  if (pos == it->second.end()) return false;
  it->second.erase(pos);
  return true;
}
std::vector<uintptr_t> windowTimers(HWND window) {
  auto it = state().timers.find(window);
  return it == state().timers.end() ? std::vector<uintptr_t>{} : it->second;
}

int guiFontLineHeight() { return 16; }

void runModalLoop(HWND window) {
  // Nested loops push in turn, so currentModalWindow reports the innermost one.
  state().modal.push_back(window);
  int idleSteps = 0;
  for (;;) {
    MSG msg;
    // Returns 0 on quit, which ends the loop, a positive value for a message, and a negative value
    // when the queue is empty.
    const int r = getMessage(&msg, nullptr, 0, 0);
    if (r == 0) break;
    if (r > 0) {
      dispatchMessage(&msg);
      continue;
    }
    // The queue is empty: this is where the loop would wait.
    if (!state().actions.empty()) {
      DialogAction action = std::move(state().actions.front());
      state().actions.pop_front();
      // Any action resets the escalation, so the next idle pass starts again by looking for a
      // default button.
      idleSteps = 0;
      action(window);
      continue;
    }
    // A destroyed window ends the loop through the quit message on the next getMessage.
    if (!isWindow(window)) {
      postQuitMessage(0);
      continue;
    }
    // Stores the step taken plus one. With no default button, the first idle pass posts WM_CLOSE
    // (returns 1, idleSteps 2), and if that leaves the loop idle again, the next pass posts quit.
    idleSteps = endByDefault(window, idleSteps) + 1;
  }
  state().modal.pop_back();
}

HWND currentModalWindow() { return state().modal.empty() ? nullptr : state().modal.back(); }

void dialogQueueAction(DialogAction action) { state().actions.push_back(std::move(action)); }
void dialogClearActions() { state().actions.clear(); }
size_t dialogPendingActions() { return state().actions.size(); }

DialogAction dialogSelectTab(int index) {
  return [index](HWND window) {
    auto tabs = windowControls(window, u"SysTabControl32");
    // Only the first tab control of the window is used.
    if (tabs.empty() || index < 0 || index >= getItemCount(tabs[0])) return failAction("no such tab");
    setSelection(tabs[0], index);
    // The selection is set before the notification, so the handler reads the new tab.
    NMHDR header{tabs[0], tabs[0]->id, TCN_SELCHANGE};
    sendMessage(window, WM_NOTIFY, tabs[0]->id, reinterpret_cast<LPARAM>(&header));
  };
}

DialogAction dialogClickButton(const std::u16string& text, int occurrence) {
  return [text, occurrence](HWND window) {
    // occurrence counts from 0 among the window's controls with exactly this text, in creation
    // order.
    HCONTROL c = findControl(window, text, occurrence);
    if (!c || !isClass(c, u"BUTTON") || !clickable(c)) return failAction("no clickable button");
    click(c);
  };
}

DialogAction dialogClickControl(std::function<HCONTROL(HWND)> find) {
  return [find](HWND window) {
    HCONTROL c = find(window);
    if (!clickable(c)) return failAction("no clickable control");
    click(c);
  };
}

DialogAction dialogPickItem(int comboIndex, intptr_t data) {
  return [comboIndex, data](HWND window) {
    auto combos = windowControls(window, u"COMBOBOX");
    // comboIndex counts the window's COMBOBOX controls in creation order.
    if (comboIndex < 0 || comboIndex >= static_cast<int>(combos.size())) return failAction("no such list");
    HCONTROL c = combos[comboIndex];
    if (!clickable(c)) return failAction("list hidden or disabled");
    // Selects the first item whose data matches, then sends CBN_SELCHANGE as a user's pick would.
    for (int i = 0; i < getItemCount(c); ++i) {
      if (getItemData(c, i) != data) continue;
      setSelection(c, i);
      sendMessage(window, WM_COMMAND, makeCommandWParam(c->id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(c));
      return;
    }
    failAction("no such item");
  };
}

DialogAction dialogTick(uintptr_t timerId) {
  return [timerId](HWND window) {
    auto timers = windowTimers(window);
    if (std::find(timers.begin(), timers.end(), timerId) == timers.end()) return failAction("no such timer");
    sendMessage(window, WM_TIMER, timerId, 0);
  };
}

DialogAction dialogClose() {
  // Posted rather than sent, so the loop's next getMessage handles the close.
  return [](HWND window) { postMessage(window, WM_CLOSE, 0, 0); };
}

DialogAction dialogCall(std::function<void(HWND)> call) { return call; }

std::vector<HCONTROL> windowControls(HWND window, const char16_t* className) {
  std::vector<HCONTROL> out;
  for (const auto& c : state().controls)
    if (c->window == window && (!className || isClass(c.get(), className))) out.push_back(c.get());
  return out;
}

HCONTROL findControl(HWND window, const std::u16string& text, int occurrence) {
  for (HCONTROL c : windowControls(window))
    if (c->text == text && occurrence-- == 0) return c;
  return nullptr;
}

uint32_t dialogDefaultEnds() { return state().defaultEnds; }
uint32_t dialogFailedActions() { return state().failedActions; }

void dialogResetForTests() {
  State& s = state();
  // Drops every control, so any HCONTROL obtained earlier is invalid afterwards.
  s.controls.clear();
  s.disabled.clear();
  s.timers.clear();
  s.actions.clear();
  s.modal.clear();
  s.defaultEnds = 0;
  s.failedActions = 0;
}

}  // namespace platform
