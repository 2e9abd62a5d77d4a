// Shared fixture of the input, controller and replay tests: the framework core, a log that records
// every entry, a hook that throws at the error level as the application's fatal hook does, the
// DirectInput stand-in reset, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/file/velPath.h"
#include "framework/input/velInput.h"
#include "framework/log/velLog.h"
#include "platform/DirectInput.h"

// Carries the last logged text out of the error hook, so tests can catch a fatal error as an
// exception and check its message.
struct InputFatal {
  std::u16string text;
};

class InputTest : public ::testing::Test {
 protected:
  // The sink and hook are installed before the input layer starts, so anything logged during its
  // init is recorded. Terminating before initialising gives each test a freshly started input
  // layer.
  void SetUp() override {
    velCoreInit();
    log().clear();
    velLogSetSink(&InputTest::sink);
    velLogSetHook(&InputTest::hook);
    platform::directInputResetForTests();
    velInputTerm();
    velInputInit();
  }
  void TearDown() override {
    velInputTerm();
    velLogSetSink(nullptr);
    velLogSetHook(nullptr);
    velCoreTerm();
  }

  // A function-local static shared by every test and cleared in SetUp; sink and hook are plain
  // function pointers with no fixture object, so they reach the log this way.
  static std::vector<std::pair<int32_t, std::u16string>>& log() {
    static std::vector<std::pair<int32_t, std::u16string>> entries;
    return entries;
  }
  static void sink(int32_t level, const char16_t* text) { log().emplace_back(level, text); }
  static void hook(int32_t level) {
    // Uses the most recent recorded entry as the message, or an empty string if nothing has been
    // logged.
    if (level == VEL_LOG_ERROR) throw InputFatal{log().empty() ? u"" : log().back().second};
  }

  static platform::HWND fakeWindow() {
    // A fixed nonzero value cast to a window handle, with no window behind it.
    return reinterpret_cast<platform::HWND>(static_cast<intptr_t>(0x1000));
  }

  // Files by framework path (relative paths sit next to the test program).
  static void writeBytes(const char16_t* path, const std::vector<uint8_t>& bytes) {
    VelFile* file = velFileOpen(VEL_FILE_MODE_WRITE, path, VEL_FILE_CREATE);
    // An ASSERT inside a helper returns only from the helper; the calling test keeps running.
    ASSERT_NE(file, nullptr);
    uint32_t written = 0;
    // With no bytes, nothing is written, so the result is an empty file.
    if (!bytes.empty()) {
      EXPECT_EQ(velFileWrite(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &written), VEL_OK);
    }
    velFileClose(file);
  }
  static std::vector<uint8_t> readBytes(const char16_t* path) {
    std::vector<uint8_t> bytes;
    VelFile* file = velFileOpen(VEL_FILE_MODE_DISK, path, 0);
    // An unopenable file gives the same empty vector as an empty file.
    if (!file) return bytes;
    uint8_t buffer[4096];
    uint32_t count = 0;
    // Reads in 4096-byte chunks until an error or a zero count.
    while (velFileRead(file, buffer, sizeof buffer, &count) == VEL_OK && count > 0)
      bytes.insert(bytes.end(), buffer, buffer + count);
    velFileClose(file);
    return bytes;
  }
};

inline void putU32(std::vector<uint8_t>& out, uint32_t v) {
  // High byte first, the order of the replay file layout: 0x01020304 becomes 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
inline void putU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Encodes each UTF-16 unit as 1 to 3 UTF-8 bytes so messages can go into test output. For example,
// 0xE9 becomes 0xC3 0xA9.
inline std::string u8(const std::u16string& text) {
  std::string out;
  for (char16_t u : text) {
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}
