// Shared fixture of the settings tests: private per-user folders, the profile file, a capture sink
// that also feeds the window module's log writer (so warnings are boxed), and reset stand-ins.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/settings/velConfig.h"
#include "framework/window/velMsw.h"
#include "platform/Dialog.h"
#include "platform/MessageBox.h"
#include "platform/Profile.h"
#include "platform/SystemInfo.h"
#include "platform/Window.h"

namespace settings_test {

// Set once by HomeEnvironment and shared by every test in the program.
inline std::string& home() {
  static std::string h;
  return h;
}

struct HomeEnvironment : ::testing::Environment {
  void SetUp() override {
    char name[] = "/tmp/talverin-settings-XXXXXX";
    // mkdtemp makes a fresh private folder; the XDG variables then point the profile and app-data
    // paths inside it.
    home() = mkdtemp(name);
    setenv("XDG_DATA_HOME", (home() + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home() + "/config").c_str(), 1);
    mkdir((home() + "/data").c_str(), 0700);
    // Runs once for the whole program; hash tables take their entries from the core's pool and
    // need it.
    velCoreInit();
  }
  void TearDown() override {
    // Removes the whole folder tree; a failure is only reported.
    std::string cmd = "rm -rf '" + home() + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", home().c_str());
  }
};

// Every captured log line with its level, cleared at the start of each test.
inline std::vector<std::pair<int32_t, std::u16string>>& logged() {
  static std::vector<std::pair<int32_t, std::u16string>> l;
  return l;
}
inline void captureSink(int32_t level, const char16_t* text) {
  logged().emplace_back(level, text);
  // Forwarding keeps the window module's writer in the path, so logged warnings still become
  // message boxes.
  velMswLogWriter(level, text);
}
// A hook that simply returns, so error-level logs do not end the test program.
inline void quietHook(int32_t) {}

inline std::u16string profilePath() { return velMswGetProfilePath(); }

inline std::u16string profileString(const char16_t* section, const char16_t* key,
                                    const char16_t* def = u"<none>") {
  char16_t value[512];
  platform::getPrivateProfileString(section, key, def, value, 512, profilePath().c_str());
  return value;
}

inline void profileWrite(const char16_t* section, const char16_t* key, const char16_t* value) {
  platform::writePrivateProfileString(section, key, value, profilePath().c_str());
}

inline std::string profileText() {
  const std::u16string path = velMswGetAppDataPath(u"ini");
  std::string p(path.begin(), path.end());
  // "//<localappdata>/name.ini" lives in the data folder.
  const std::string file = home() + "/data/" + p.substr(p.rfind('/') + 1);
  std::ifstream in(file, std::ios::binary);
  std::ostringstream b;
  b << in.rdbuf();
  return b.str();
}

inline void writeProfileText(const std::string& text) {
  const std::u16string path = velMswGetAppDataPath(u"ini");
  std::string p(path.begin(), path.end());
  std::ofstream(home() + "/data/" + p.substr(p.rfind('/') + 1), std::ios::binary) << text;
}

inline void removeProfile() {
  const std::u16string path = velMswGetAppDataPath(u"ini");
  std::string p(path.begin(), path.end());
  std::remove((home() + "/data/" + p.substr(p.rfind('/') + 1)).c_str());
}

// A negative level matches any level; the text must match in full.
inline bool loggedText(const std::u16string& text, int32_t level = -1) {
  for (const auto& e : logged())
    if (e.second == text && (level < 0 || e.first == level)) return true;
  return false;
}

struct SettingsTest : ::testing::Test {
  void SetUp() override {
    platform::messageBoxSetEcho(false);
    platform::messageBoxClearRecords();
    platform::dialogResetForTests();
    platform::systemInfoResetForTests();
    velLogSetSink(captureSink);
    velLogSetHook(quietHook);
    logged().clear();
    removeProfile();
    // The class is registered afresh for each test, since some tests release it.
    velMswConfigClassRelease();
    velMswConfigClassSetUp();
  }
  void TearDown() override {
    // Any queued dialog action that could not be carried out fails the test.
    EXPECT_EQ(platform::dialogFailedActions(), 0u);
    velLogSetSink(nullptr);
    velLogSetHook(nullptr);
    platform::messageBoxSetEcho(true);
  }
};

}  // namespace settings_test
