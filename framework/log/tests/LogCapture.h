// Test fixture for framework modules: a capture sink that records (level, text) and a hook that
// throws at level 0, as the application's fatal hook does, so fatal paths become EXPECT_THROW plus
// a check of the captured text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"

struct VelFatalEntry {
  int32_t level;
};

class LogCapture {
 public:
  LogCapture() {
    entries().clear();
    velLogSetSink(&LogCapture::sink);
    velLogSetHook(&LogCapture::hook);
  }
  ~LogCapture() {
    velLogSetSink(nullptr);
    velLogSetHook(nullptr);
  }
  static std::vector<std::pair<int32_t, std::u16string>>& entries() {
    static std::vector<std::pair<int32_t, std::u16string>> list;
    return list;
  }
  static void sink(int32_t level, const char16_t* text) { entries().emplace_back(level, text); }
  static void hook(int32_t level) {
    if (level == VEL_LOG_ERROR) throw VelFatalEntry{level};
  }
};

// Core set up for one test and torn down after it, with the capture installed.
class VelFrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velCoreInit();
    capture_ = std::make_unique<LogCapture>();
  }
  void TearDown() override {
    capture_.reset();
    velCoreTerm();
  }
  static std::vector<std::pair<int32_t, std::u16string>>& logged() { return LogCapture::entries(); }

 private:
  std::unique_ptr<LogCapture> capture_;
};

// Readable UTF-16 in assertion messages.
inline std::string utf8(const std::u16string& text) {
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
