// The match messages of host, guests and spectators, and the session's error codes with their texts.
//
// Set-up messages carry no tag (their first word tells them apart); session messages start with a U8
// tag. Every multi-byte field is little-endian. Decoders take untrusted bytes: a message of the wrong
// length for its tag is refused, never read past its end.
#pragma once

#include <cstddef>
#include <cstdint>

// Error codes of a session or a set-up.
enum NetError : uint32_t {
  kNetOk = 0,
  kNetCancelled = 1,
  kNetSocket = 2,
  kNetFailed = 3,  // any other failure: the generic text
  kNetConnect = 4,
  kNetDisconnected = 5,
  kNetNoMemory = 6,
  kNetImproper = 7,
  kNetVersion = 8,
  kNetProtocol = 9,
};

// The error's text as shown or logged ("" for 0).
const char16_t* netErrorText(uint32_t error);
// The lounge status a failed set-up reports for its error.
uint32_t netErrorStatus(uint32_t error);

// Set-up messages (first word).
inline constexpr int32_t kGuestHello = -1;
inline constexpr int32_t kSpectatorHello = -2;
inline constexpr int32_t kHelloAccepted = -3;
inline constexpr int32_t kPathRelease = -4;
inline constexpr uint32_t kHelloSize = 12;
inline constexpr uint32_t kWelcomeSize = 16;
inline constexpr uint32_t kConfirmSize = 8;
inline constexpr uint32_t kConnectInfoSize = 32;

// Session message tags.
enum NetTag : uint8_t {
  kTagHostKeepAlive = 24,
  kTagGuestKeepAlive = 213,
  kTagSeed = 52,
  kTagStart = 171,
  kTagGo = 114,
  kTagGuestInput = 184,
  kTagInputFrame = 97,
  kTagPause = 33,
  kTagDrain = 87,
  kTagResume = 73,
  kTagOverflow = 240,
  kTagDrained = 174,
  kTagEndRequest = 227,
  kTagEnd = 135,
};

inline constexpr uint32_t kSeedSize = 5;
inline constexpr uint32_t kGuestInputSize = 13;
inline constexpr uint32_t kInputFrameSize = 49;

// One frame of all players' inputs (message 97).
struct NetInputFrame {
  uint32_t mask[4] = {};
  uint32_t counter[4] = {};
  uint32_t lag[4] = {};
};

struct NetGuestInput {
  uint32_t mask = 0;
  uint32_t counter = 0;
  uint32_t lag = 0;
};

struct NetWelcome {
  uint32_t gameId = 0;
  uint32_t gameVersion = 0;
  uint32_t playerCount = 0;
  uint32_t playerIndex = 0;
};

struct NetConnectInfo {
  uint32_t connect[4] = {};
  uint32_t latency[4] = {};
};

void netEncodeInputFrame(uint8_t out[kInputFrameSize], const NetInputFrame& frame);
bool netDecodeInputFrame(const uint8_t* data, size_t size, NetInputFrame* frame);
void netEncodeGuestInput(uint8_t out[kGuestInputSize], const NetGuestInput& input);
bool netDecodeGuestInput(const uint8_t* data, size_t size, NetGuestInput* input);
void netEncodeSeed(uint8_t out[kSeedSize], uint32_t seed);
bool netDecodeSeed(const uint8_t* data, size_t size, uint32_t* seed);

// Set-up records: hello {word, token, user id}, welcome, confirm, connect info.
void netEncodeHello(uint8_t out[kHelloSize], int32_t kind, uint32_t token, uint32_t userId);
bool netDecodeHello(const uint8_t* data, size_t size, int32_t* kind, uint32_t* token, uint32_t* userId);
void netEncodeWelcome(uint8_t out[kWelcomeSize], const NetWelcome& welcome);
bool netDecodeWelcome(const uint8_t* data, size_t size, NetWelcome* welcome);
void netEncodeConfirm(uint8_t out[kConfirmSize], uint32_t gameId, uint32_t gameVersion);
bool netDecodeConfirm(const uint8_t* data, size_t size, uint32_t* gameId, uint32_t* gameVersion);
void netEncodeConnectInfo(uint8_t out[kConnectInfoSize], const NetConnectInfo& info);
bool netDecodeConnectInfo(const uint8_t* data, size_t size, NetConnectInfo* info);
// A 4-byte word (hello accepted, probe, echo, latency report).
bool netDecodeWord(const uint8_t* data, size_t size, uint32_t* value);

// What a guest makes of one reliable message from the host while a match runs.
enum class NetHostMessage { kIgnored, kEnd, kInputFrame, kPause, kDrain, kResume, kMalformed };
// Classifies the message; for an input frame the frame is decoded. Ends and input frames of the
// wrong length are kMalformed; any other tag is kIgnored.
NetHostMessage netClassifyHostMessage(const uint8_t* data, size_t size, NetInputFrame* frame);
