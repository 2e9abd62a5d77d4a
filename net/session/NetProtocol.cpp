/*
 * Turns the match messages into fixed-size byte records and back, and maps session error codes to
 * a text and a lounge status. Session messages begin with a one-byte tag, while set-up records
 * have none. Each decoder checks the pointer and the exact length, and the tag where there is one,
 * then reads the fields in the order its encoder wrote them. netClassifyHostMessage is the guest's
 * dispatcher on the first byte, and the only message it fully decodes is the input frame.
 */
#include "net/session/NetProtocol.h"

#include "platform/DBytes.h"
#include "net/session/LoungeRecord.h"

// kNetOk maps to an empty string, and any code without a case, kNetFailed among them, gets the
// default text.
const char16_t* netErrorText(uint32_t error) {
  switch (error) {
    case kNetOk:
      return u"";
    case kNetCancelled:
      return u"ユーザーからキャンセルされました";
    case kNetSocket:
      return u"ソケットの作成に失敗しました";
    case kNetConnect:
      return u"対戦相手への接続に失敗しました";
    case kNetDisconnected:
      return u"ネットワークが切断されました";
    case kNetNoMemory:
      return u"メモリ不足です";
    case kNetImproper:
      return u"不正な接続です";
    case kNetVersion:
      return u"バージョンが違います";
    case kNetProtocol:
      return u"プロトコルが異常です";
    default:
      return u"エラーが発生しました";
  }
}

// Only socket, improper-connection and version errors get their own status; every other code,
// kNetOk included, reports kStatusFailed.
uint32_t netErrorStatus(uint32_t error) {
  switch (error) {
    case kNetSocket:
      return kStatusSocketFailed;
    case kNetImproper:
      return kStatusImproperConnection;
    case kNetVersion:
      return kStatusVersionDiffers;
    default:
      return kStatusFailed;
  }
}

// Layout: the tag byte, then four masks, four counters and four lags as 32-bit words, so 1 + 12 ×
// 4 = 49 bytes, which is kInputFrameSize.
void netEncodeInputFrame(uint8_t out[kInputFrameSize], const NetInputFrame& frame) {
  kosm::DByteWriter writer(out, kInputFrameSize);
  writer.U8(kTagInputFrame);
  for (uint32_t v : frame.mask) writer.U32(v);
  for (uint32_t v : frame.counter) writer.U32(v);
  for (uint32_t v : frame.lag) writer.U32(v);
}

bool netDecodeInputFrame(const uint8_t* data, size_t size, NetInputFrame* frame) {
  // The reader starts after the tag, so it has exactly 48 bytes for the 12 words; the frame's
  // fields are written before Ok() is checked.
  if (data == nullptr || size != kInputFrameSize || data[0] != kTagInputFrame) return false;
  kosm::DByteReader reader(data + 1, size - 1);
  for (uint32_t& v : frame->mask) v = reader.U32();
  for (uint32_t& v : frame->counter) v = reader.U32();
  for (uint32_t& v : frame->lag) v = reader.U32();
  return reader.Ok();
}

// The tag byte plus mask, counter and lag as three words gives 1 + 3 × 4 = 13 bytes
// (kGuestInputSize).
void netEncodeGuestInput(uint8_t out[kGuestInputSize], const NetGuestInput& input) {
  kosm::DByteWriter writer(out, kGuestInputSize);
  writer.U8(kTagGuestInput);
  writer.U32(input.mask);
  writer.U32(input.counter);
  writer.U32(input.lag);
}

bool netDecodeGuestInput(const uint8_t* data, size_t size, NetGuestInput* input) {
  if (data == nullptr || size != kGuestInputSize || data[0] != kTagGuestInput) return false;
  kosm::DByteReader reader(data + 1, size - 1);
  input->mask = reader.U32();
  input->counter = reader.U32();
  input->lag = reader.U32();
  return reader.Ok();
}

// The tag byte, then the seed as a little-endian word at offset 1, for 5 bytes in all.
void netEncodeSeed(uint8_t out[kSeedSize], uint32_t seed) {
  out[0] = kTagSeed;
  kosm::DStoreU32LE(out + 1, seed);
}

bool netDecodeSeed(const uint8_t* data, size_t size, uint32_t* seed) {
  if (data == nullptr || size != kSeedSize || data[0] != kTagSeed) return false;
  *seed = kosm::DLoadU32LE(data + 1);
  return true;
}

// A hello has no tag: its first word is the kind (guest or spectator hello), followed by token and
// user id, 3 × 4 = 12 bytes.
void netEncodeHello(uint8_t out[kHelloSize], int32_t kind, uint32_t token, uint32_t userId) {
  kosm::DByteWriter writer(out, kHelloSize);
  writer.I32(kind);
  writer.U32(token);
  writer.U32(userId);
}

bool netDecodeHello(const uint8_t* data, size_t size, int32_t* kind, uint32_t* token, uint32_t* userId) {
  // Only the length is validated; the kind is returned as read, without comparing it to the hello
  // words.
  if (data == nullptr || size != kHelloSize) return false;
  kosm::DByteReader reader(data, size);
  *kind = reader.I32();
  *token = reader.U32();
  *userId = reader.U32();
  return reader.Ok();
}

// Four words in the order gameId, gameVersion, playerCount, playerIndex (16 bytes); the decoder
// below reads the same order.
void netEncodeWelcome(uint8_t out[kWelcomeSize], const NetWelcome& welcome) {
  kosm::DByteWriter writer(out, kWelcomeSize);
  writer.U32(welcome.gameId);
  writer.U32(welcome.gameVersion);
  writer.U32(welcome.playerCount);
  writer.U32(welcome.playerIndex);
}

bool netDecodeWelcome(const uint8_t* data, size_t size, NetWelcome* welcome) {
  if (data == nullptr || size != kWelcomeSize) return false;
  kosm::DByteReader reader(data, size);
  welcome->gameId = reader.U32();
  welcome->gameVersion = reader.U32();
  welcome->playerCount = reader.U32();
  welcome->playerIndex = reader.U32();
  return reader.Ok();
}

// gameId goes at offset 0 and gameVersion at offset 4, 8 bytes in all.
void netEncodeConfirm(uint8_t out[kConfirmSize], uint32_t gameId, uint32_t gameVersion) {
  kosm::DStoreU32LE(out, gameId);
  kosm::DStoreU32LE(out + 4, gameVersion);
}

bool netDecodeConfirm(const uint8_t* data, size_t size, uint32_t* gameId, uint32_t* gameVersion) {
  if (data == nullptr || size != kConfirmSize) return false;
  *gameId = kosm::DLoadU32LE(data);
  *gameVersion = kosm::DLoadU32LE(data + 4);
  return true;
}

// Four connect words then four latency words, 8 × 4 = 32 bytes (kConnectInfoSize).
void netEncodeConnectInfo(uint8_t out[kConnectInfoSize], const NetConnectInfo& info) {
  kosm::DByteWriter writer(out, kConnectInfoSize);
  for (uint32_t v : info.connect) writer.U32(v);
  for (uint32_t v : info.latency) writer.U32(v);
}

bool netDecodeConnectInfo(const uint8_t* data, size_t size, NetConnectInfo* info) {
  if (data == nullptr || size != kConnectInfoSize) return false;
  kosm::DByteReader reader(data, size);
  for (uint32_t& v : info->connect) v = reader.U32();
  for (uint32_t& v : info->latency) v = reader.U32();
  return reader.Ok();
}

// Only the length is checked: any 4-byte message is read as one little-endian word.
bool netDecodeWord(const uint8_t* data, size_t size, uint32_t* value) {
  if (data == nullptr || size != 4) return false;
  *value = kosm::DLoadU32LE(data);
  return true;
}

// An empty message is malformed. An end must be exactly one byte, but pause, drain and resume are
// accepted at any length because only their tag is looked at; a 2-byte message starting with
// kTagEnd is kMalformed while a 2-byte pause is kPause. Tags with no case, the keep-alives among
// them, are kIgnored.
NetHostMessage netClassifyHostMessage(const uint8_t* data, size_t size, NetInputFrame* frame) {
  if (data == nullptr || size == 0) return NetHostMessage::kMalformed;
  switch (data[0]) {
    case kTagEnd:
      return size == 1 ? NetHostMessage::kEnd : NetHostMessage::kMalformed;
    case kTagInputFrame:
      return netDecodeInputFrame(data, size, frame) ? NetHostMessage::kInputFrame
                                                    : NetHostMessage::kMalformed;
    case kTagPause:
      return NetHostMessage::kPause;
    case kTagDrain:
      return NetHostMessage::kDrain;
    case kTagResume:
      return NetHostMessage::kResume;
    default:
      return NetHostMessage::kIgnored;
  }
}
