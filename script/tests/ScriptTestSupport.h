// Shared fixture of the script host tests: the framework core, a log sink that records every entry,
// a hook that throws at the error level as the application's fatal hook does (switchable, to see
// what an operation continues with when the hook returns), and a host.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "script/ScriptHost.h"

struct ScriptFatal {
  int32_t level;
};

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velCoreInit();
    entries().clear();
    throwing() = true;
    velLogSetSink(&ScriptTest::sink);
    velLogSetHook(&ScriptTest::hook);
    host_ = std::make_unique<ScriptHost>();
  }
  void TearDown() override {
    environment_.release();
    host_.reset();
    velLogSetSink(nullptr);
    velLogSetHook(nullptr);
    velCoreTerm();
  }

  static std::vector<std::pair<int32_t, std::u16string>>& entries() {
    static std::vector<std::pair<int32_t, std::u16string>> list;
    return list;
  }
  static bool& throwing() {
    static bool value = true;
    return value;
  }
  static void sink(int32_t level, const char16_t* text) { entries().emplace_back(level, text); }
  static void hook(int32_t level) {
    if (level == VEL_LOG_ERROR && throwing()) throw ScriptFatal{level};
  }

  // The texts logged at one level, in order.
  static std::vector<std::u16string> at(int32_t level) {
    std::vector<std::u16string> out;
    for (const auto& [l, text] : entries())
      if (l == level) out.push_back(text);
    return out;
  }
  static std::u16string lastError() {
    auto errors = at(VEL_LOG_ERROR);
    return errors.empty() ? u"" : errors.back();
  }

  ScriptHost& host() { return *host_; }

  // A thread over a fresh environment of the host (with extra natives bound by the caller).
  ScriptThread* newThread() {
    environment_ = host_->createEnvironment(nullptr);
    return new ScriptThread(host_.get(), environment_);
  }
  ScriptObject& environment() { return environment_; }

  // Calls a global function (or native) of the thread with the given arguments.
  template <typename... T>
  static ScriptObject call(ScriptThread* thread, const char16_t* name, T... args) {
    ScriptObject fn = thread->vm.getRootTable().get(name);
    ScriptCall c = thread->vm.prepareCall(fn);
    (push(c, args), ...);
    return c.run();
  }
  static void push(ScriptCall& c, int32_t v) { c.pushInteger(v); }
  static void push(ScriptCall& c, float v) { c.pushFloat(v); }
  static void push(ScriptCall& c, double v) { c.pushFloat(static_cast<float>(v)); }
  static void push(ScriptCall& c, bool v) { c.pushBool(v); }
  static void push(ScriptCall& c, const char16_t* v) { c.pushString(v); }
  static void push(ScriptCall& c, const ScriptObject& v) { c.pushObject(v); }
  static void push(ScriptCall& c, void* v) { c.pushUserPointer(v); }

  static int32_t asInt(const ScriptObject& o) {
    EXPECT_EQ(o.getType(), OT_INTEGER);
    return o.getHandle()._unVal.nInteger;
  }
  static float asFloat(const ScriptObject& o) {
    EXPECT_EQ(o.getType(), OT_FLOAT);
    return o.getHandle()._unVal.fFloat;
  }
  static std::u16string asString(const ScriptObject& o) {
    EXPECT_EQ(o.getType(), OT_STRING);
    return o.toString();
  }

 private:
  std::unique_ptr<ScriptHost> host_;
  ScriptObject environment_;
};

// Readable UTF-16 in assertion messages.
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
