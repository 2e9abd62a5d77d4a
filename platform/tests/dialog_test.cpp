#include "platform/Dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace platform;

// Messages in the order the procedure saw them; SetUp clears it.
std::vector<std::string> g_events;
// Decides whether WM_CLOSE posts quit; one test turns it off to show the loop ends anyway.
bool g_closeDestroys = true;

LRESULT procedure(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      // lParam carries the sending control. Its text is read back, so a combo box's command logs
      // with empty text, as in "command 1 ".
      const std::u16string text = getControlText(reinterpret_cast<HCONTROL>(lParam));
      g_events.push_back("command " + std::to_string(commandCode(wParam)) + " " +
                         std::string(text.begin(), text.end()));
      // Only an OK command quits; every other command leaves the loop running.
      if (text == u"OK") postQuitMessage(0);
      return 0;
    }
    case WM_NOTIFY:
      // lParam points at the notification header; a tab selection arrives as TCN_SELCHANGE.
      g_events.push_back("notify " + std::to_string(reinterpret_cast<const NMHDR*>(lParam)->code));
      return 0;
    case WM_TIMER:
      g_events.push_back("timer " + std::to_string(wParam));
      return 0;
    case WM_CLOSE:
      g_events.push_back("close");
      if (g_closeDestroys) postQuitMessage(0);
      return 0;
    default:
      return defWindowProc(window, message, wParam, lParam);
  }
}

struct DialogStandIn : ::testing::Test {
  void SetUp() override {
    // Both resets come before registering, so classes, windows and queued actions from an earlier
    // test cannot leak in.
    windowResetForTests();
    dialogResetForTests();
    g_events.clear();
    g_closeDestroys = true;
    registerClass(u"DIALOG_TEST", procedure);
    window = createWindow(0, u"DIALOG_TEST", u"t", 0, 0, 0, 100, 100, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    // Controls are destroyed before their window.
    destroyControls(window);
    destroyWindow(window);
    windowResetForTests();
  }
  HWND window = nullptr;
};

TEST_F(DialogStandIn, ActionsReachTheWindow) {
  HCONTROL tab = createControl(window, nullptr, u"SysTabControl32", u"", WS_VISIBLE, 0, 0, 0, 100, 80, 7);
  insertItem(tab, 0, u"a");
  insertItem(tab, 1, u"b");
  // The combo box is a child of the tab, so hiding the tab hides it too.
  HCONTROL list = createControl(window, tab, u"COMBOBOX", u"", WS_VISIBLE, 0, 0, 0, 50, 20, 1000);
  // The items hold data 4 and 9. The pick action names data 9, and the selection ends at index 1,
  // the item holding it.
  setItemData(list, addItem(list, u"x"), 4);
  setItemData(list, addItem(list, u"y"), 9);
  // Without WS_VISIBLE this button cannot be clicked, and it shares id 1000 with the combo box.
  HCONTROL hidden = createControl(window, nullptr, u"BUTTON", u"Hidden", 0, 0, 0, 0, 10, 10, 1000);
  createControl(window, nullptr, u"BUTTON", u"OK", WS_VISIBLE, 0, 0, 0, 10, 10, 1);
  // Timer id 5 exists, so tick 5 reaches WM_TIMER and tick 6 fails.
  setTimer(window, 5, 100);
  dialogQueueAction(dialogSelectTab(1));
  dialogQueueAction(dialogPickItem(0, 9));
  dialogQueueAction(dialogTick(5));
  dialogQueueAction(dialogTick(6));                 // not set: fails
  dialogQueueAction(dialogClickButton(u"Hidden"));  // hidden: fails
  dialogQueueAction(dialogClickButton(u"OK"));
  // Four actions reach the window and the OK click posts quit; the two failed ones add no event.
  runModalLoop(window);
  EXPECT_EQ(g_events, (std::vector<std::string>{"notify " + std::to_string(TCN_SELCHANGE), "command 1 ",
                                                "timer 5", "command 0 OK"}));
  EXPECT_EQ(getSelection(tab), 1);
  EXPECT_EQ(getSelection(list), 1);
  EXPECT_EQ(dialogFailedActions(), 2u);
  EXPECT_EQ(dialogDefaultEnds(), 0u);
  // A control inside a hidden parent is hidden.
  showControl(tab, false);
  EXPECT_FALSE(isControlVisible(list));
  EXPECT_FALSE(isControlVisible(hidden));
}

TEST_F(DialogStandIn, UndrivenLoopsEndByTheirDefault) {
  // The default push button wins over "OK".
  createControl(window, nullptr, u"BUTTON", u"OK", WS_VISIBLE, 0, 0, 0, 10, 10, 1);
  createControl(window, nullptr, u"BUTTON", u"Go", WS_VISIBLE | BS_DEFPUSHBUTTON, 0, 0, 0, 10, 10, 2);
  g_closeDestroys = true;
  runModalLoop(window);
  EXPECT_EQ(g_events, (std::vector<std::string>{"command 0 Go", "close"}));
  EXPECT_EQ(dialogDefaultEnds(), 2u);  // the click did not end it, the close did
}

TEST_F(DialogStandIn, ADisabledWindowOrButtonIsNotClicked) {
  // A disabled OK is not clicked by default, so only the close is logged, and the loop ends
  // although the procedure ignores it.
  HCONTROL ok = createControl(window, nullptr, u"BUTTON", u"OK", WS_VISIBLE, 0, 0, 0, 10, 10, 1);
  enableControl(ok, false);
  g_closeDestroys = false;  // even a window that ignores WM_CLOSE ends
  runModalLoop(window);
  EXPECT_EQ(g_events, (std::vector<std::string>{"close"}));
  enableControl(ok, true);
  // The result is false when the window was enabled before and true when it was disabled before,
  // as the two calls show.
  EXPECT_FALSE(enableWindow(window, false));
  EXPECT_FALSE(isWindowEnabled(window));
  g_events.clear();
  // Clicking inside a disabled window counts as a failed action.
  dialogQueueAction(dialogClickButton(u"OK"));
  runModalLoop(window);
  EXPECT_EQ(dialogFailedActions(), 1u);
  EXPECT_TRUE(enableWindow(window, true));
}

}  // namespace
