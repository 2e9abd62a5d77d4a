/*
 * Checks the event and thread wrappers through what they return. An auto-reset event gives its
 * signal to a single wait, and a manual-reset one stays signalled until Reset. Create, Close and
 * Set are tested on an event that is already created or closed. The thread tests share a Shared
 * block between the test and the worker: the worker blocks on `go`, counts a run, sets `done` and
 * returns 7, so the test decides when the thread ends and can read its exit code.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "base/DEvent.h"
#include "base/DThread.h"

namespace {

TEST(DEvent, AutoResetSignalIsConsumedOnce) {
  kosm::DEvent e;
  ASSERT_TRUE(e.Create(false, false, nullptr, nullptr));
  // With no signal pending, a zero-timeout wait returns 0x102. A wait that takes the signal
  // returns 0.
  EXPECT_EQ(e.Wait(0), 0x102u);
  EXPECT_TRUE(e.Set());
  EXPECT_EQ(e.Wait(0), 0u);
  // On an auto-reset event the successful wait cleared the signal, so the next wait times out
  // again.
  EXPECT_EQ(e.Wait(0), 0x102u);
  EXPECT_TRUE(e.Signal());  // Set through the interface
  // Through the DLockObject base, Signal and IsNotSignalled must reach the same event.
  kosm::DLockObject& object = e;
  EXPECT_FALSE(object.IsNotSignalled());  // consumes the signal
  EXPECT_TRUE(object.IsNotSignalled());
}

TEST(DEvent, ManualResetCreateTwiceAndClose) {
  kosm::DEvent e;
  ASSERT_TRUE(e.Create(true, true, "named", nullptr));
  platform::Event* first = e.event;
  // A second Create on an event that already holds one fails.
  EXPECT_FALSE(e.Create(false, false, nullptr, nullptr));
  EXPECT_EQ(e.event, first);  // the first event is kept
  // This event was created manual-reset and signalled, so repeated waits succeed without clearing
  // it.
  EXPECT_EQ(e.Wait(0), 0u);
  EXPECT_EQ(e.Wait(0), 0u);
  EXPECT_TRUE(e.Reset());
  EXPECT_TRUE(e.IsNotSignalled());
  EXPECT_TRUE(e.Pulse());  // nobody waits: stays unsignalled
  EXPECT_EQ(e.Wait(0), 0x102u);
  EXPECT_TRUE(e.Close());
  EXPECT_EQ(e.event, nullptr);
  EXPECT_TRUE(e.Close());
  // After Close, waits return 0xFFFFFFFF and Set fails, while IsNotSignalled still reports true.
  EXPECT_EQ(e.Wait(0), 0xFFFFFFFFu);
  EXPECT_FALSE(e.Set());
  EXPECT_TRUE(e.IsNotSignalled());
  EXPECT_TRUE(e.Create(false, true, nullptr, nullptr));  // created again after Close
}

struct Shared {
  kosm::DEvent go;
  kosm::DEvent done;
  std::atomic<int> runs{0};
};

// Blocks until the test sets `go`, so the test controls when the thread proceeds. The 7 it returns
// is what threadExitCode reports afterwards.
uint32_t worker(void* raw) {
  auto* s = static_cast<Shared*>(raw);
  s->go.Wait(0xFFFFFFFF);
  ++s->runs;
  s->done.Set();
  return 7;
}

TEST(DThread, StartTwiceCloseAndRestart) {
  Shared s;
  ASSERT_TRUE(s.go.Create(false, false, nullptr, nullptr));
  ASSERT_TRUE(s.done.Create(false, false, nullptr, nullptr));
  kosm::DThread t;
  EXPECT_FALSE(t.IsRunning());
  ASSERT_TRUE(t.Start(worker, &s));
  EXPECT_TRUE(t.IsRunning());
  EXPECT_NE(t.GetThreadId(), 0u);
  EXPECT_FALSE(t.Start(worker, &s));  // starts nothing
  s.go.Set();
  // kWaitObject0 means the worker has returned, so its exit code and run count can be read.
  EXPECT_EQ(platform::threadWait(t.GetHandle(), platform::kInfinite), platform::kWaitObject0);
  EXPECT_EQ(platform::threadExitCode(t.GetHandle()), 7u);
  EXPECT_EQ(s.runs, 1);
  t.Close();
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(t.GetThreadId(), 0u);
  EXPECT_EQ(t.GetHandle(), nullptr);

  ASSERT_TRUE(t.Start(worker, &s));  // a closed thread object starts again
  // `go` is auto-reset and the first run consumed its earlier signal, so this Set releases only
  // the new thread.
  s.go.Set();
  EXPECT_EQ(s.done.Wait(0xFFFFFFFF), 0u);
  EXPECT_EQ(platform::threadWait(t.GetHandle(), platform::kInfinite), platform::kWaitObject0);
  EXPECT_EQ(s.runs, 2);
}

TEST(DThread, DestroyingTheObjectLeavesTheThreadRunning) {
  Shared s;
  ASSERT_TRUE(s.go.Create(false, false, nullptr, nullptr));
  ASSERT_TRUE(s.done.Create(false, true, nullptr, nullptr));
  {
    kosm::DThread t;
    ASSERT_TRUE(t.Start(worker, &s));
  }  // closes the handle only; the thread still waits for `go`
  // The worker is still blocked on `go`, so no run has happened yet even though the DThread is
  // gone.
  EXPECT_EQ(s.runs, 0);
  s.go.Set();
  EXPECT_EQ(s.done.Wait(0xFFFFFFFF), 0u);
  EXPECT_EQ(s.runs, 1);
  // Start with a null function fails.
  EXPECT_FALSE(kosm::DThread().Start(nullptr, nullptr));
}

}  // namespace
