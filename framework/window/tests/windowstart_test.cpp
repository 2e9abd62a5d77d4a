// The window module's state at process start, in a program of its own so that no earlier test has
// already delivered an activation message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "framework/core/velCore.h"
#include "framework/window/velMsw.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"

namespace {

using namespace platform;

TEST(MswStart, WindowsKeyIsSwallowedBeforeAnyActivationMessage) {
  char name[] = "/tmp/talverin-mswstart-XXXXXX";
  const std::string home = mkdtemp(name);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  messageBoxSetEcho(false);
  velCoreInit();
  velMswInit();
  windowSetScreen(1920, 1080);

  VelWindowDesc d{};
  d.title = u"talverin";
  d.options = VEL_MSW_KEYBOARD_HOOK;
  VelWindow* w = velMswWindowCreate(&d);
  ASSERT_NE(w, nullptr);
  // The program starts out active: no WM_ACTIVATEAPP has been pumped yet.
  EXPECT_FALSE(windowInjectKey(VK_LWIN, true));
  EXPECT_FALSE(windowInjectKey(VK_RWIN, false));
  EXPECT_TRUE(windowInjectKey('A', true));
  windowInjectFocus(w->hwnd, false);
  velMswWindowUpdate(w);
  EXPECT_TRUE(windowInjectKey(VK_LWIN, true));

  velMswWindowDestroy(w);
  velMswTerm();
  const std::string cmd = "rm -rf '" + home + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
