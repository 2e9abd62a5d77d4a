// The session worker's locked section: a fatal log entry (which throws, as the application's hook
// does) or an exhausted heap inside a protocol state, a keep-alive or a lounge poll fails the
// session with the lock released; the thread never ends the process, and the main thread ends the
// program at its next Net call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "app/LExceptGame.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/timer/velTimer.h"
#include "net/session/NetSession.h"
#include "net/session/tests/NetTestSupport.h"
#include "render3d/core/l3dReport.h"

namespace {

enum class Where { state, keepAlive, lounge };
enum class What { fatalLog, outOfMemory };

class ThrowingData final : public DataCommon {
 public:
  ThrowingData(const NetPlayerTable& table, Where where, What what)
      : DataCommon(nullptr, table), where_(where), what_(what) {}
  int32_t runState(int32_t) override {
    if (where_ == Where::state) raise();
    return kStay;
  }
  void keepAlive() override {
    if (where_ == Where::keepAlive) raise();
  }
  void pollLounge() override {
    if (where_ == Where::lounge) raise();
  }

 private:
  void raise() {
    if (ticks_.fetch_add(1) < 3) return;  // a few healthy ticks first
    if (what_ == What::outOfMemory) throw std::bad_alloc();
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] メモリプールの空きが無くなった", "velMempoolAllocateBlock");
  }
  Where where_;
  What what_;
  std::atomic<int> ticks_{0};
};

TEST(SessionWorker, ErrorUnderTheLockFailsTheSessionInsteadOfTheProcess) {
  velCoreInit();
  velTimerInit();
  velLogSetHook(netTestErrorHook);
  l3dReportFlags = 1;
  struct Case {
    const char* name;
    Where where;
    What what;
    uint32_t error;
  };
  const Case cases[] = {
      {"fatal log in a state", Where::state, What::fatalLog, kNetFailed},
      {"heap exhausted in a state", Where::state, What::outOfMemory, kNetNoMemory},
      {"fatal log in the keep-alive", Where::keepAlive, What::fatalLog, kNetFailed},
      {"fatal log in the lounge poll", Where::lounge, What::fatalLog, kNetFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetPlayerTable table;
    table.count = 2;
    auto* data = new ThrowingData(table, c.where, c.what);
    NetDeliver deliver(data);
    ASSERT_TRUE(data->startWorker());
    uint32_t error = 0;
    netEventually([&] {
      platform::CriticalSectionLock hold(data->lock);  // taken: the worker left it
      error = data->error;
      return error != 0;
    });
    EXPECT_EQ(error, c.error);
    bool ended = false;
    try {
      deliver.sync();
    } catch (const LExceptGame&) {
      ended = true;
    }
    EXPECT_TRUE(ended);
  }
  velLogSetHook(nullptr);
}

}  // namespace
