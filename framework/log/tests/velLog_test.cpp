#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "framework/log/tests/LogCapture.h"
#include "framework/log/velLog.h"
#include "platform/CodePage.h"
#include "platform/DebugOutput.h"

namespace {

using VelLogTest = VelFrameworkTest;

TEST_F(VelLogTest, SinkReceivesTheFormattedEntryAndLevel) {
  velLogPrintf(VEL_LOG_WARNING, u"Warning: [%s] %ls %d", "velTest", u"テスト", 3);
  velLogPrintf(VEL_LOG_DEBUG, u"Debug: [%s] done", "velTest");
  ASSERT_EQ(logged().size(), 2u);
  EXPECT_EQ(logged()[0], std::make_pair(VEL_LOG_WARNING, std::u16string(u"Warning: [velTest] テスト 3")));
  EXPECT_EQ(logged()[1], std::make_pair(VEL_LOG_DEBUG, std::u16string(u"Debug: [velTest] done")));
}

TEST_F(VelLogTest, ErrorEntryReachesTheSinkThenTheHookWithAllLocksFree) {
  EXPECT_THROW(velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] %ls", "velOpen", u"broken"), VelFatalEntry);
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_EQ(logged()[0].second, u"Error: [velOpen] broken");
  EXPECT_EQ(velLogGetLock()->state.load(), 0u);
  // Another thread can log right away: no lock was left held by the unwound call.
  std::thread other([] { velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] after", "other"); });
  other.join();
  EXPECT_EQ(logged().back().second, u"Message: [other] after");
  EXPECT_THROW(velLogPuts(VEL_LOG_ERROR, u"Error: Can't initialized."), VelFatalEntry);
  EXPECT_EQ(velLogGetLock()->state.load(), 0u);
}

// An entry naming a file below a deep folder arrives whole: entries up to 16384 units, beyond the first
// buffer of 1024, keep every unit; longer ones arrive as the empty text.
TEST_F(VelLogTest, EntriesUpTo16384UnitsArriveWholeAndLongerOnesEmpty) {
  const std::u16string deepPath = u"/" + std::u16string(4095, u'd');
  const std::vector<std::u16string> cases = {std::u16string(1024, u'x'), std::u16string(1025, u'x'),
                                             std::u16string(16384, u'x'), std::u16string(16385, u'x')};
  for (const auto& text : cases) velLogPrintf(VEL_LOG_MESSAGE, u"%ls", text.c_str());
  velLogPrintf(VEL_LOG_WARNING, u"Warning: [%s] \"%ls\" %ls", "File::replace", deepPath.c_str(), u"失敗");
  ASSERT_EQ(logged().size(), 5u);
  EXPECT_EQ(logged()[0].second, cases[0]);
  EXPECT_EQ(logged()[1].second, cases[1]);
  EXPECT_EQ(logged()[2].second, cases[2]);
  EXPECT_EQ(logged()[3].second, u"");
  EXPECT_EQ(logged()[4].second, u"Warning: [File::replace] \"" + deepPath + u"\" 失敗");
}

void loggingHook(int32_t level) {
  if (level == VEL_LOG_MESSAGE) velLogPrintf(VEL_LOG_DEBUG, u"Debug: [%s] from the hook", "hook");
}

TEST_F(VelLogTest, HookThatLogsDoesNotDeadlock) {
  velLogSetHook(loggingHook);
  velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] x", "t");
  ASSERT_EQ(logged().size(), 2u);
  EXPECT_EQ(logged()[1].second, u"Debug: [hook] from the hook");
}

TEST_F(VelLogTest, EntriesOfSeveralThreadsArriveWholeAndAlone) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) velLogPrintf(VEL_LOG_DEBUG, u"Debug: [%s] %d %d", "thread", t, i);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(logged().size(), 800u);
  for (const auto& [level, text] : logged()) EXPECT_EQ(text.rfind(u"Debug: [thread] ", 0), 0u);
}

void otherSink(int32_t, const char16_t*) {}

TEST(VelLogDefaults, NullRestoresTheDefaults) {
  // In a process of its own: a fork of this one could inherit a lock held by a thread that an earlier
  // suite of the program left running, and hang.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Replace, then restore: the default hook ends the process at level 0 after the text is written.
  EXPECT_EXIT(
      {
        velLogSetSink(otherSink);
        velLogSetHook(LogCapture::hook);
        velLogSetSink(nullptr);
        velLogSetHook(nullptr);
        velLogPrintf(VEL_LOG_WARNING, u"Warning: [%s] goes on", "t");
        velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] 終了", "t");
      },
      ::testing::ExitedWithCode(1), "Warning: \\[t\\] goes on\nError: \\[t\\] 終了");
}

TEST(VelLogDefaults, DefaultSinkWritesTheEntryAndALineEndToTheDebugOutput) {
  std::string seen;
  platform::DebugOutputSink previous =
      platform::setDebugOutputSink([&seen](std::string_view text) { seen.append(text); });
  velLogDefaultSink(VEL_LOG_MESSAGE, u"Message: [t] 日本");
  platform::setDebugOutputSink(previous);
  EXPECT_EQ(platform::multiByteToUtf16(seen), u"Message: [t] 日本\r\n");
}

// With the debugger output sent to standard error (TALVERIN_DEBUG_OUTPUT=stderr), the default sink's
// own standard-error line would show every entry twice: there it is written once.
TEST(VelLogDefaults, DefaultSinkWritesAnEntryOnceWhenTheDebugOutputIsStandardError) {
  // The child process reads the variable afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool toStderr : {true, false}) {
    SCOPED_TRACE(toStderr ? "debug output to standard error" : "debug output dropped");
    if (toStderr) setenv("TALVERIN_DEBUG_OUTPUT", "stderr", 1);
    auto once = [](const std::string& err) {
      const std::string entry = "Message: [t] once";
      const size_t first = err.find(entry);
      return first != std::string::npos && err.find(entry, first + 1) == std::string::npos;
    };
    EXPECT_EXIT(
        {
          velLogSetSink(nullptr);
          velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] once", "t");
          std::fflush(stderr);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Truly(once));
    unsetenv("TALVERIN_DEBUG_OUTPUT");
  }
}

}  // namespace
