// kosm::DThread: one worker thread and its handle. Closing or destroying it closes the handle only:
// it neither waits for the thread nor stops it. An owner first tells its thread to finish, waits on
// the handle (platform::threadWait(GetHandle(), platform::kInfinite)), then closes.
#pragma once

#include <cstdint>

#include "base/DObject.h"
#include "base/rcptr.h"
#include "platform/Thread.h"

namespace kosm {

class DThread : public DObject {
 public:
  using Procedure = uint32_t (*)(void* argument);

  DThread() = default;
  DThread(const DThread&) = delete;
  DThread& operator=(const DThread&) = delete;
  ~DThread() override;

  // Starts procedure(argument) at once; false when a thread was already started and not closed,
  // or the thread cannot be made. The procedure's result is the thread's exit code.
  bool Start(Procedure procedure, void* argument);
  // Closes the handle; the thread, if it still runs, goes on. A closed DThread can start again.
  void Close();

  platform::Thread* GetHandle() const { return handle ? *handle : nullptr; }
  uint32_t GetThreadId() const { return threadId; }
  bool IsRunning() const { return running; }

 private:
  rcptr<platform::Thread*> handle;
  uint32_t threadId = 0;
  bool running = false;
};

}  // namespace kosm
