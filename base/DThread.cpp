/*
 * Starts a thread on a small heap record holding the procedure and its argument. The trampoline
 * unpacks and frees that record on the new thread. The platform handle sits in a one-element
 * rcptr, so GetHandle can hand it out.
 */
#include "base/DThread.h"

namespace kosm {

namespace {

struct StartRecord {
  DThread::Procedure procedure;
  void* argument;
};

uint32_t trampoline(void* raw) {
  auto* record = static_cast<StartRecord*>(raw);
  DThread::Procedure procedure = record->procedure;
  void* argument = record->argument;
  // The record is freed before the procedure runs, so a long-running thread holds no record.
  delete record;
  return procedure(argument);
}

}  // namespace

DThread::~DThread() { Close(); }

bool DThread::Start(Procedure procedure, void* argument) {
  if (handle || procedure == nullptr) return false;
  auto* record = new StartRecord{procedure, argument};
  uint32_t id = 0;
  platform::Thread* thread = platform::threadCreate(trampoline, record, 0, false, &id);
  if (thread == nullptr) {
    delete record;
    return false;
  }
  handle.Alloc(1);
  *handle = thread;
  threadId = id;
  running = true;
  return true;
}

void DThread::Close() {
  if (running && handle) {
    if (*handle != nullptr) platform::threadClose(*handle);
    *handle = nullptr;
    handle.Reset();
    threadId = 0;
    running = false;
  }
  handle.Reset();
}

}  // namespace kosm
