// Dialog stand-in: the child controls of dialogs as a headless widget tree, window timers, window
// enabling, the GUI font's metrics, and a dialog driver that modal loops call where they would wait.
//
// Controls keep what the callers set: class, text, rectangle, style, id, visible/enabled, check state,
// list items with their data and the selection (combo boxes and tab controls). Nothing is drawn.
//
// Driving: a test queues actions (select a tab, pick a list item, press a button by its text, fire a
// timer tick, close the window, or any call of its own). A modal loop (runModalLoop) dispatches the
// queued messages and, whenever the queue is empty, runs the next action on the innermost modal window.
// With no action left, the window ends as its default button would: the default push button (or the
// visible, enabled button "OK") is clicked; if the loop is still running, WM_CLOSE is posted; if even
// that does not end it, the loop quits. So a modal loop never blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Window.h"

namespace platform {

struct Control;
using HCONTROL = Control*;

constexpr uint32_t WM_SETFONT = 0x0030, WM_NOTIFY = 0x004E, WM_COMMAND = 0x0111, WM_TIMER = 0x0113,
                   WM_CTLCOLORSTATIC = 0x0138;
// Notification codes.
constexpr uint32_t BN_CLICKED = 0, CBN_SELCHANGE = 1;
constexpr uint32_t TCN_SELCHANGE = static_cast<uint32_t>(-551);
// Control styles the callers use.
constexpr uint32_t WS_CHILD = 0x40000000u, WS_VSCROLL = 0x00200000u, WS_TABSTOP = 0x00010000u;
constexpr uint32_t BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_CHECKBOX = 0x2;
constexpr uint32_t ES_MULTILINE = 0x4, ES_AUTOVSCROLL = 0x40, ES_READONLY = 0x800;
constexpr uint32_t CBS_DROPDOWNLIST = 0x3;
constexpr uint32_t WS_EX_CLIENTEDGE = 0x200;

// WM_NOTIFY's record (lParam).
struct NMHDR {
  HCONTROL from = nullptr;
  uintptr_t id = 0;
  uint32_t code = 0;
};

inline WPARAM makeCommandWParam(uint32_t id, uint32_t code) {
  return static_cast<WPARAM>((id & 0xFFFF) | ((code & 0xFFFF) << 16));
}
inline uint32_t commandCode(WPARAM wParam) { return static_cast<uint32_t>((wParam >> 16) & 0xFFFF); }

struct ControlItem {
  std::u16string text;
  intptr_t data = 0;
};

// ---- Controls ----
// Creates a control in a window (parent null) or inside another control (a tab control's page).
HCONTROL createControl(HWND window, HCONTROL parent, const char16_t* className, const char16_t* text,
                       uint32_t style, uint32_t exStyle, int x, int y, int width, int height, uint32_t id);
// Every control of the window goes; called when the window is destroyed.
void destroyControls(HWND window);
bool isControl(HCONTROL control);
HWND controlWindow(HCONTROL control);
HCONTROL controlParent(HCONTROL control);
void showControl(HCONTROL control, bool visible);
// Visible when it and every parent control are shown.
bool isControlVisible(HCONTROL control);
void enableControl(HCONTROL control, bool enabled);
bool isControlEnabled(HCONTROL control);
void setControlText(HCONTROL control, const char16_t* text);
std::u16string getControlText(HCONTROL control);
RECT getControlRect(HCONTROL control);  // in the parent's client coordinates
uint32_t getControlStyle(HCONTROL control);
std::u16string getControlClass(HCONTROL control);
// How a control is drawn. Nothing is drawn here, so the look records what the drawing would use:
// the text colour (0x00BBGGRR), the background brush (as getSysColorBrush gives it, 0 for the
// dialog's own), whether the control's font is underlined, and the cursor shown while the mouse is
// over the control.
constexpr uint32_t IDC_ARROW = 32512, IDC_HAND = 32649;
struct ControlLook {
  uint32_t textColor = 0;
  LRESULT background = 0;
  bool underline = false;
  uint32_t cursor = IDC_ARROW;
};
void setControlLook(HCONTROL control, const ControlLook& look);
ControlLook getControlLook(HCONTROL control);
// Check boxes.
void setCheck(HCONTROL control, bool checked);
bool getCheck(HCONTROL control);
// Combo boxes and tab controls: items with data and one selection (-1 none).
int addItem(HCONTROL control, const char16_t* text);
void insertItem(HCONTROL control, int index, const char16_t* text);
void setItemData(HCONTROL control, int index, intptr_t data);
intptr_t getItemData(HCONTROL control, int index);  // -1 (CB_ERR) for a bad index
void resetItems(HCONTROL control);
int getItemCount(HCONTROL control);
std::vector<ControlItem> getItems(HCONTROL control);
void setSelection(HCONTROL control, int index);  // out of range: none
int getSelection(HCONTROL control);
// TCM_ADJUSTRECT for a display rectangle: the tab control's client area less its tab row and border.
RECT tabDisplayRect(HCONTROL tab);

// ---- Window enabling, text and timers ----
bool enableWindow(HWND window, bool enabled);  // the previous "was disabled" state, like the original
bool isWindowEnabled(HWND window);
bool setTimer(HWND window, uintptr_t id, uint32_t milliseconds);
bool killTimer(HWND window, uintptr_t id);
std::vector<uintptr_t> windowTimers(HWND window);

// The GUI font's line height (the dialogs' layout unit): fixed at 16. The stock GUI font's handle.
int guiFontLineHeight();
inline constexpr WPARAM kDefaultGuiFont = 17;

// ---- Modal loops and the driver ----
// GetMessage/Translate/Dispatch until WM_QUIT; where it would wait it runs the driver (see above).
void runModalLoop(HWND window);
// The window whose modal loop runs innermost (null outside any).
HWND currentModalWindow();

using DialogAction = std::function<void(HWND window)>;
void dialogQueueAction(DialogAction action);
void dialogClearActions();
size_t dialogPendingActions();
// The usual actions.
DialogAction dialogSelectTab(int index);                                         // the window's tab control
DialogAction dialogClickButton(const std::u16string& text, int occurrence = 0);  // by its text
DialogAction dialogClickControl(std::function<HCONTROL(HWND)> find);
DialogAction dialogPickItem(int comboIndex, intptr_t data);  // the n-th combo box of the window, by data
DialogAction dialogTick(uintptr_t timerId);                  // WM_TIMER when that timer is set
DialogAction dialogClose();                                  // WM_CLOSE, as the close box does
DialogAction dialogCall(std::function<void(HWND)> call);

// Controls of a window in creation order (optionally of one class); a control by its text.
std::vector<HCONTROL> windowControls(HWND window, const char16_t* className = nullptr);
HCONTROL findControl(HWND window, const std::u16string& text, int occurrence = 0);
// Number of times a modal loop ended a window by its default (no action queued), and of actions that
// found nothing to act on (no such control, a hidden or disabled one, no such item or timer).
uint32_t dialogDefaultEnds();
uint32_t dialogFailedActions();
// Forgets controls, timers, enabling and queued actions.
void dialogResetForTests();

}  // namespace platform
