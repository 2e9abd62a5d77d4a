// Shared pieces of the network tests: a lounge on a real pipe pair, and the log hook that turns
// error-level entries into LExceptGame as the application's hook does.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

#include "app/Config.h"
#include "app/LExceptGame.h"
#include "framework/log/velLog.h"
#include "net/session/LoungeRecord.h"
#include "net/session/NetSession.h"
#include "platform/Pipe.h"

inline void netTestErrorHook(int32_t level) {
  if (level == VEL_LOG_ERROR) throw LExceptGame();
}

// The session parameters of a side the test plays: the match's, except that it never gives up on
// a quiet session. The test's thread runs its rounds at its own pace, not the 120 a second of a
// host's worker, so only the product's own sessions count their updates towards a timeout.
inline VelUdpParams netPatientParams() {
  VelUdpParams params = kNetSessionParams;
  params.timeout = 0x7FFFFFFF;
  return params;
}

// Polls a condition that other threads make true, for as long as they take. The two-minute bound
// only ends a hung run with a clear failure; no healthy run, however loaded the machine, comes near.
template <typename Condition>
bool netEventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The lounge's side of the two pipes, and a Config in lounge mode over the program's side.
class TestLounge {
 public:
  TestLounge() {
    if (::pipe(toProgram_) != 0 || ::pipe(fromProgram_) != 0) std::abort();
    config.lounge = true;
    config.loungeReadPipe = static_cast<uint32_t>(toProgram_[0]);
    config.loungeWritePipe = static_cast<uint32_t>(fromProgram_[1]);
    config.gameId = 77;
    config.gameVersion = 5;
  }
  ~TestLounge() {
    for (int fd : {toProgram_[0], toProgram_[1], fromProgram_[0], fromProgram_[1]}) ::close(fd);
  }
  TestLounge(const TestLounge&) = delete;
  TestLounge& operator=(const TestLounge&) = delete;

  void send(const LoungeRecord& record) {
    uint8_t bytes[kLoungeRecordSize];
    record.encode(bytes);
    platform::pipeWrite(static_cast<uint32_t>(toProgram_[1]), bytes, sizeof bytes);
  }
  void send(uint32_t kind, std::initializer_list<uint32_t> words = {}) {
    LoungeRecord record;
    record.setWord(0, kind);
    uint32_t i = 1;
    for (uint32_t w : words) record.setWord(i++, w);
    send(record);
  }
  void sendPlayer(uint32_t userId, const char* name) {
    LoungeRecord record;
    record.setWord(0, kLoungePlayer);
    record.setWord(1, userId);
    record.setName(name);
    send(record);
  }
  // Raw bytes to the program (a short record, say).
  void sendBytes(const void* data, size_t size) {
    platform::pipeWrite(static_cast<uint32_t>(toProgram_[1]), data, static_cast<uint32_t>(size));
  }

  // Replaces both of the program's pipe ends by a file that can be neither polled nor written, as
  // if the lounge's handles had gone bad.
  void breakLink() {
    const int broken = ::open("/dev/null", O_RDONLY);
    ::dup2(broken, toProgram_[0]);
    ::dup2(broken, fromProgram_[1]);
    ::close(broken);
  }

  // The status kinds written so far (each record must be 276 bytes with 68 zero words).
  std::vector<uint32_t> statuses() {
    std::vector<uint32_t> kinds;
    uint32_t waiting = 0;
    while (platform::pipeBytesAvailable(static_cast<uint32_t>(fromProgram_[0]), &waiting) &&
           waiting >= kLoungeRecordSize) {
      uint8_t bytes[kLoungeRecordSize];
      platform::pipeRead(static_cast<uint32_t>(fromProgram_[0]), bytes, sizeof bytes);
      LoungeRecord record;
      record.decode(bytes, sizeof bytes);
      for (uint32_t i = 1; i < kLoungeRecordWords; ++i) {
        if (record.word(i) != 0) kinds.push_back(0xDEADBEEF);  // a status carries its kind only
      }
      kinds.push_back(record.kind());
    }
    return kinds;
  }

  Config config;

 private:
  int toProgram_[2] = {-1, -1};
  int fromProgram_[2] = {-1, -1};
};
