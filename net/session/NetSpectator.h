// A spectator of a match: spectatorSetup reaches the host like a guest, is admitted by the host's
// spectator relay and then receives the match as one reliable byte stream (seed, go, one frame
// record per frame, end). NetSpectatorClient buffers the stream on its own receive thread and feeds
// it to the frame loop through Net, about two seconds behind the players.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "net/session/NetSession.h"
#include "net/session/NetSetupLink.h"
#include "net/session/NetSpectatorRelay.h"

// What the bytes at the start of a stream hold.
enum class NetStreamRecord { kComplete, kIncomplete, kUnknownTag };
// The record at the start of the bytes (any length; untrusted): its size once complete.
NetStreamRecord netStreamRecordSize(const uint8_t* data, size_t available, uint32_t* size);

class NetSpectatorClient final : public NetRole {
 public:
  static constexpr uint32_t kWaitingFirst = 0x1;
  static constexpr uint32_t kFrameTakenSince = 0x2;

  struct Data;

  explicit NetSpectatorClient(System* system) : system_(system) {}
  ~NetSpectatorClient() override;

  // Takes over the sessions and the keep-alive record and starts the receive thread; false after
  // closing. The stream ring takes its memory from the allocator (null: the C heap).
  bool init(System* system, VelUdpSession* connected, VelUdpSession* mainSession,
            VelUdpSession* secondSession, NetKeepAlive* keepAlive, const NetPlayerTable& table,
            VelAllocator* streamAllocator = nullptr);
  // The next stream record for the frame loop (the lock held); returns only with a complete record
  // and ends the program on a failure, a lounge abort or cancel.
  void readStream(uint32_t capacity, uint8_t* out, uint32_t* size);

  // One tick of the receive thread, for a caller that drives it (netSetCallerDrivenWorkers); false
  // once stopped or closed.
  bool receiveTick();
  // Complete input frames received and not yet played.
  uint32_t framesHeld();
  // A pacing tick is owed: the next sync takes it without waiting.
  bool tickOwed();

  void close() override;
  void setLocalInput(const InputButtonSource&) override {}
  int32_t getCount() override;
  int32_t getId() override { return -2; }
  uint32_t getUserId(int32_t player) override;
  const char16_t* getUserName(int32_t player) override;
  int32_t getConnect(int32_t) override { return 0; }
  uint32_t getLatency(int32_t player) override;
  uint32_t getDelay() override;
  void waitReady() override;
  void finish() override;
  uint32_t getRandomSeed() override;
  void start() override {}
  bool isReady() override;
  bool sync() override;
  bool getInputSource(int32_t player, InputButtonSource* source) override;

  Data* data() const { return data_; }

 private:
  [[noreturn]] void fail();
  const NetPlayerEntry* entry(int32_t player) const;

  System* system_;
  Data* data_ = nullptr;
  uint32_t roleFlags_ = 0;
};

// The spectator's set-up; null after reporting its failure to the lounge.
NetSpectatorClient* spectatorSetup(const NetClientSetupArgs& args);
