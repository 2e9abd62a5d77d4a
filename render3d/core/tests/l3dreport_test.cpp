// The 3D layer's reports: log lines, boxes now or at teardown, thresholds, cuts and threads.
#include <atomic>
#include <mutex>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/LExceptGame.h"
#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

namespace {

class L3dReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink appends under `mutex` because the thread test reports from a second thread while
    // the main thread reads the log; the old sink is kept so TearDown can put it back.
    previousSink = platform::setDebugOutputSink([this](std::string_view text) {
      std::lock_guard<std::mutex> lock(mutex);
      log += text;
    });
    platform::messageBoxSetEcho(false);
    // Cleared so each test counts only the boxes it raised itself.
    platform::messageBoxClearRecords();
    // Tests rely on these start values: flags 1 raises a box at once (see the flag table below),
    // and level 2 lets level 2 through but not level 3.
    l3dReportFlags = 1;
    l3dLogLevel = 2;
  }
  void TearDown() override {
    // Drops any texts still queued, as StartUpValuesQueue shows, so none of them reaches the next
    // test; the test that calls it itself proves a second call is harmless.
    l3dTermCommon();
    platform::setDebugOutputSink(previousSink);
    platform::messageBoxSetEcho(true);
  }
  // Checks that every recorded box has the caption "Code:QZ" and the OK/warning flags. It returns
  // the texts in the program's multibyte code page, so they compare against narrow literals.
  std::vector<std::string> boxes() {
    std::vector<std::string> texts;
    for (const auto& r : platform::messageBoxRecords()) {
      EXPECT_EQ(r.caption, u"Code:QZ");
      EXPECT_EQ(r.flags, platform::MB_OK | platform::MB_ICONWARNING);
      texts.push_back(platform::utf16ToMultiByte(r.text));
    }
    return texts;
  }
  std::string takeLog() {
    std::lock_guard<std::mutex> lock(mutex);
    // Swaps the log out for an empty string, so each check sees only what was logged since the
    // last take.
    return std::exchange(log, std::string());
  }

  std::mutex mutex;
  std::string log;
  platform::DebugOutputSink previousSink;
};

TEST_F(L3dReport, FlagsChooseBetweenBoxNowAndBoxAtTeardown) {
  struct Case {
    uint32_t flags;
    size_t boxesNow;
    size_t boxesLater;
  };
  // Bit 0 of the flags shows a box at once and bit 1 queues it for l3dShowPendingMessages; 3 does
  // both and 0 only logs. In every case the log line with its newline is written.
  for (const Case c : {Case{0, 0, 0}, Case{1, 1, 0}, Case{2, 0, 1}, Case{3, 1, 1}}) {
    platform::messageBoxClearRecords();
    l3dReportFlags = c.flags;
    l3dWarning(u8"[Test::Run] 警告 %d", 7);
    EXPECT_EQ(takeLog(), platform::utf16ToMultiByte(u"[Test::Run] 警告 7\n")) << c.flags;
    EXPECT_EQ(boxes().size(), c.boxesNow) << c.flags;
    // Cleared again, so the next count holds only what the pending show produced.
    platform::messageBoxClearRecords();
    l3dShowPendingMessages();
    EXPECT_EQ(boxes().size(), c.boxesLater) << c.flags;
    l3dShowPendingMessages();  // the queue was emptied
    EXPECT_EQ(boxes().size(), c.boxesLater) << c.flags;
  }
}

TEST_F(L3dReport, StartUpValuesQueueEveryReportForTheTeardownInOrder) {
  l3dReportFlags = 2;
  l3dLogLevel = 0;
  l3dWarning("[A] one");
  l3dWarning("[B] %s", "two");
  // l3dError reports first and then throws; its text still joins the queue, after the two
  // warnings.
  EXPECT_THROW(l3dError("[C] three %u", 3u), LExceptGame);
  EXPECT_TRUE(boxes().empty());
  l3dShowPendingMessages();
  EXPECT_EQ(boxes(), (std::vector<std::string>{"[A] one", "[B] two", "[C] three 3"}));
  // Texts still queued at the unit's teardown are dropped unseen.
  l3dWarning("[D] late");
  l3dTermCommon();
  platform::messageBoxClearRecords();
  l3dShowPendingMessages();
  EXPECT_TRUE(boxes().empty());
}

TEST_F(L3dReport, LogThresholdAndNullText) {
  l3dLog(2, "two");
  l3dLog(3, "three");
  // A null text of length 0 still writes the newline, giving an empty line.
  l3dLogText(nullptr, 0);
  EXPECT_EQ(takeLog(), "two\n\n");  // the initial threshold passes level 2, not 3
  l3dLogLevel = 0;
  l3dLog(0, "zero %s", "ok");
  l3dLog(2, "two");
  l3dLog(0xFFFFFFFFu, "never");  // unsigned: a huge level never passes
  EXPECT_EQ(takeLog(), "zero ok\n");
}

TEST_F(L3dReport, LongTextsAreCutButAPathAtTheSystemLimitStaysWhole) {
  l3dReportFlags = 2;
  const std::string longText(kL3dFormatSize + 3000, 'x');
  l3dWarning("%s%s", "ab", longText.c_str());
  std::string logged = takeLog();
  // The formatted text is cut to kL3dFormatSize - 1 bytes, and the log adds its newline after the
  // cut.
  ASSERT_EQ(logged.size(), kL3dFormatSize - 1 + 1);
  EXPECT_EQ(logged.substr(0, 3), "abx");
  l3dShowPendingMessages();
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].size(), kL3dFormatSize - 1);
  // The logged line is "file \"" (6) + 4106 + "\" cannot be read" (16) = 4128 bytes, so it stays
  // whole only while kL3dFormatSize - 1 is at least 4128.
  const std::string deepPath = "/" + std::string(4095, 'd') + "/model.pak";
  l3dWarning("file \"%s\" cannot be read", deepPath.c_str());
  EXPECT_EQ(takeLog(), "file \"" + deepPath + "\" cannot be read\n");
}

TEST_F(L3dReport, FormatsTakeTheirArgumentsWithTheRightTypes) {
  // %ls takes a UTF-16 string and logs it in the code page. %hd narrows 70000 to a short: 70000 -
  // 65536 = 4464.
  l3dLog(0, "%d|%5.2f|%ls|%-4s|%x|%c|%%|%lld|%I64u|%hd", -3, 1.5, u"ワイド", "ab", 255u, 'q', -5ll,
         18446744073709551615ull, 70000);
  EXPECT_EQ(takeLog(), std::string("-3| 1.50|") + platform::utf16ToMultiByte(u"ワイド") +
                           "|ab  |ff|q|%|-5|18446744073709551615|4464\n");
}

TEST_F(L3dReport, ErrorsThrowAfterReportingAndPackFileNamesFillTheFormat) {
  l3dReportFlags = 0;
  l3dLogLevel = 0;
  // With an override registered, pack file names are built as pack/name rather than from the
  // program folder, which gives "pk/m.dgo".
  lfmInit();
  const uint32_t pack = lfmRegistPack("pk");
  struct Override : LFmOverride {
    bool IsDataExist(const char*) override { return false; }
    bool OpenData(kosm::DData&, const char*, uint32_t) override { return false; }
  };
  kosm::rcptr<Override> o;
  o.New();
  lfmRegistOverride(kosm::rcptr<LFmOverride>(o));
  bool after = false;
  try {
    l3dErrorPackFile("[X] bad \"%s\"", pack, "m.dgo");
    after = true;
  } catch (const LExceptGame&) {
  }
  // The throw comes from inside l3dErrorPackFile, after the [X] line has already reached the log.
  EXPECT_FALSE(after);
  l3dLogPackFile(0, "[Y] %s", pack, "t.png");
  EXPECT_EQ(takeLog(), "[X] bad \"pk/m.dgo\"\n[Y] pk/t.png\n");
  EXPECT_THROW(l3dThrowExceptGame(), LExceptGame);
  lfmTerm();
}

TEST_F(L3dReport, ThreadsMayReportWhileTheQueueIsShown) {
  l3dReportFlags = 2;
  l3dLogLevel = 0;
  // These 50 are queued before the thread starts, so the first box shown is always "[Main] 0".
  for (int i = 0; i < 50; ++i) l3dWarning("[Main] %d", i);
  std::atomic<bool> done{false};
  std::atomic<int> reported{0};
  std::thread reporter([&] {
    for (int i = 0; i < 300; ++i) {
      l3dWarning("[Net] %d", i);
      ++reported;
    }
    done = true;
  });
  while (!done) l3dShowPendingMessages();
  reporter.join();
  // After the join, this catches whatever was queued after the loop's last show.
  l3dShowPendingMessages();
  size_t net = 0;
  // Records are never cleared in this test, so boxes() holds every show; rfind(..., 0) == 0 is a
  // prefix test.
  for (const std::string& text : boxes()) net += text.rfind("[Net]", 0) == 0;
  EXPECT_EQ(net, static_cast<size_t>(reported.load()));  // nothing lost, nothing shown twice
  EXPECT_EQ(boxes()[0], "[Main] 0");
}

}  // namespace
