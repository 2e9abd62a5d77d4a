// The lounge's 276-byte records and the hand-off that Net::create reads over a real pipe pair.
#include <gtest/gtest.h>

#include <string>

#include "app/System.h"
#include "net/session/NetCreate.h"
#include "net/session/tests/NetTestSupport.h"

namespace {

// Each word i occupies bytes 4i to 4i+3 with its least significant byte first. For example, word 1
// = 0x11223344 appears as 44 33 22 11 at offset 4, and word 68 starts at offset 272, so the 69
// words fill the 276 bytes. Word 5 is never set and encodes as four zero bytes.
TEST(LoungeRecord, FieldsLieLittleEndianAtTheirWordOffsets) {
  LoungeRecord record;
  record.setWord(0, kLoungeGuest);
  record.setWord(1, 0x11223344);   // token
  record.setWord(2, 0xA0B0C0D0);   // user id
  record.setWord(3, 0xC0A80001);   // host 192.168.0.1
  record.setWord(4, 0xFFFFFFFF);   // no mapped port
  record.setWord(68, 0x01020304);  // the last word
  uint8_t bytes[kLoungeRecordSize];
  record.encode(bytes);
  const struct {
    size_t offset;
    uint8_t b0, b1, b2, b3;
  } fields[] = {
      {0, 7, 0, 0, 0},
      {4, 0x44, 0x33, 0x22, 0x11},
      {8, 0xD0, 0xC0, 0xB0, 0xA0},
      {12, 0x01, 0x00, 0xA8, 0xC0},
      {16, 0xFF, 0xFF, 0xFF, 0xFF},
      {20, 0, 0, 0, 0},
      {272, 0x04, 0x03, 0x02, 0x01},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.offset);
    EXPECT_EQ(bytes[f.offset], f.b0);
    EXPECT_EQ(bytes[f.offset + 1], f.b1);
    EXPECT_EQ(bytes[f.offset + 2], f.b2);
    EXPECT_EQ(bytes[f.offset + 3], f.b3);
  }
  LoungeRecord back;
  // decode accepts only a buffer of exactly kLoungeRecordSize bytes; the checks below show that
  // one byte short (275) and one byte over (277) are both refused.
  ASSERT_TRUE(back.decode(bytes, sizeof bytes));
  for (uint32_t i = 0; i < kLoungeRecordWords; ++i) EXPECT_EQ(back.word(i), record.word(i)) << i;
  EXPECT_FALSE(back.decode(bytes, 275));
  EXPECT_FALSE(back.decode(bytes, 277));
  // Reading a word index past the last word returns 0 rather than failing.
  EXPECT_EQ(back.word(69), 0u);  // past the record: nothing
}

// The name field runs from byte 20 through byte 275, which is 256 bytes, so at most 255 name bytes
// fit before the terminator.
TEST(LoungeRecord, PlayerNameTakesBytes20To275) {
  LoungeRecord record;
  record.setWord(0, kLoungePlayer);
  record.setName("Ab");
  uint8_t bytes[kLoungeRecordSize];
  record.encode(bytes);
  EXPECT_EQ(bytes[20], 'A');
  EXPECT_EQ(bytes[21], 'b');
  EXPECT_EQ(bytes[22], 0);
  // A name of 300 bytes is cut so that its terminator still fits.
  std::string longName(300, 'x');
  // With 300 bytes offered, setName keeps 255 of them: byte 274 holds the last 'x' and byte 275
  // holds the terminator.
  record.setName(longName.c_str());
  record.encode(bytes);
  EXPECT_EQ(bytes[274], 'x');
  EXPECT_EQ(bytes[275], 0);
}

// Decoding stops at 16 UTF-16 units. Malformed input ends the name at the point where it goes
// wrong, while a well-formed four-byte sequence becomes a single '?'.
TEST(LoungeRecord, NamesDecodeIntoSixteenCharactersAtMost) {
  const struct {
    const char* utf8;
    std::u16string expected;
  } cases[] = {
      {"Player", u"Player"},
      {"abcdefghijklmnopqrst", u"abcdefghijklmnop"},  // 20 characters arrive as 16
      {"\xE5\xA4\xAA\xE9\x83\x8E", u"太郎"},
      {"a\xF0\x9F\x98\x80z", u"a?z"},  // four-byte sequences become '?'
      {"ok\xE5\xA4", u"ok"},           // a truncated sequence ends the name
      {"ok\x80zz", u"ok"},             // so does a stray continuation byte
      {"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    // 18 units leave room for the 16 decoded characters and their terminator.
    char16_t name[18];
    loungeDecodeName(name, reinterpret_cast<const uint8_t*>(c.utf8), std::strlen(c.utf8));
    EXPECT_EQ(std::u16string(name), c.expected);
  }
  // Bytes without a terminator stop at the end of the field.
  uint8_t unterminated[kLoungeNameBytes];
  std::memset(unterminated, 'q', sizeof unterminated);
  char16_t name[18];
  // The length argument bounds the read, so a field filled with 'q' and no terminator still stops
  // at 16 characters.
  loungeDecodeName(name, unterminated, sizeof unterminated);
  EXPECT_EQ(std::u16string(name), std::u16string(16, u'q'));
}

// The most significant byte of the address is written first. The capacity counts the terminator,
// so a capacity of 5 leaves "127." followed by the terminator.
TEST(LoungeRecord, AddressesFormatAsDottedText) {
  char16_t text[128];
  loungeFormatAddress(text, 128, 0xC0A8010A);
  EXPECT_EQ(std::u16string(text), u"192.168.1.10");
  loungeFormatAddress(text, 5, 0x7F000001);
  EXPECT_EQ(std::u16string(text), u"127.");
}

// delay() takes the largest latency among players[0] to players[count - 1]. Here players[1] gives
// 6, and the 9 at index 3 lies outside the count.
TEST(NetPlayerTable, DelayIsTheLargestLatency) {
  NetPlayerTable table;
  table.count = 3;
  table.players[1].latency = 6;
  table.players[2].latency = 2;
  table.players[3].latency = 9;  // beyond the count: not a player
  EXPECT_EQ(table.delay(), 6u);
}

// Code 0 gives empty text. Code 10 and 0xFFFFFFFF fall back to the same text as code 3. Only codes
// 2, 7 and 8 give a status other than kStatusFailed.
TEST(NetErrors, TextsAndTheStatusAFailedSetupReports) {
  const struct {
    uint32_t code;
    std::u16string text;
    uint32_t status;
  } cases[] = {
      {0, u"", kStatusFailed},
      {1, u"ユーザーからキャンセルされました", kStatusFailed},
      {2, u"ソケットの作成に失敗しました", kStatusSocketFailed},
      {3, u"エラーが発生しました", kStatusFailed},
      {4, u"対戦相手への接続に失敗しました", kStatusFailed},
      {5, u"ネットワークが切断されました", kStatusFailed},
      {6, u"メモリ不足です", kStatusFailed},
      {7, u"不正な接続です", kStatusImproperConnection},
      {8, u"バージョンが違います", kStatusVersionDiffers},
      {9, u"プロトコルが異常です", kStatusFailed},
      {10, u"エラーが発生しました", kStatusFailed},
      {0xFFFFFFFF, u"エラーが発生しました", kStatusFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(std::u16string(netErrorText(c.code)), c.text);
    EXPECT_EQ(netErrorStatus(c.code), c.status);
  }
}

// SetUp installs the test error hook for each test and TearDown removes it, so a later test does
// not keep this suite's hook.
class HandoffTest : public ::testing::Test {
 protected:
  void SetUp() override { velLogSetHook(netTestErrorHook); }
  void TearDown() override { velLogSetHook(nullptr); }

  // Writes the records in the order the reader expects: session, then player count, then one
  // record per id. The session's three values arrive as the keep-alive address, the keep-alive
  // port and the local port.
  void sendPlayers(std::initializer_list<uint32_t> ids) {
    lounge.send(kLoungeSession, {0x0A000001, 5000, 6000});
    lounge.send(kLoungePlayerCount, {static_cast<uint32_t>(ids.size())});
    for (uint32_t id : ids) lounge.sendPlayer(id, "name");
  }

  TestLounge lounge;
};

// Reading the handoff writes no status to the lounge. The 20-character name arrives cut to 16
// characters, as netReadHandoff decodes it.
TEST_F(HandoffTest, GuestHandoffFillsTableAndRole) {
  lounge.send(kLoungeSession, {0x0A000001, 5000, 6000});
  lounge.send(kLoungePlayerCount, {2});
  lounge.sendPlayer(100, "Host");
  lounge.sendPlayer(200, "abcdefghijklmnopqrst");
  lounge.send(kLoungeGuest, {0xCAFE, 200, 0xC0A80002, 7000});
  NetHandoff handoff;
  ASSERT_TRUE(netReadHandoff(&lounge.config, &handoff));
  EXPECT_EQ(handoff.params.keepAliveAddress, 0x0A000001u);
  EXPECT_EQ(handoff.params.keepAlivePort, 5000u);
  EXPECT_EQ(handoff.params.localPort, 6000u);
  EXPECT_EQ(handoff.table.count, 2u);
  EXPECT_EQ(handoff.table.players[0].userId, 100u);
  EXPECT_EQ(std::u16string(handoff.table.players[0].name), u"Host");
  EXPECT_EQ(std::u16string(handoff.table.players[1].name), u"abcdefghijklmnop");
  EXPECT_EQ(handoff.role, kLoungeGuest);
  EXPECT_EQ(handoff.token, 0xCAFEu);
  EXPECT_EQ(handoff.userId, 200u);
  EXPECT_EQ(handoff.hostAddress, 0xC0A80002u);
  EXPECT_EQ(handoff.mappedPort, 7000u);
  EXPECT_TRUE(lounge.statuses().empty());
}

// The peer records fill guestTokens, guestAddresses and guestPorts by position. A port of
// 0xFFFFFFFF is passed through unchanged.
TEST_F(HandoffTest, HostHandoffReadsOnePeerPerGuest) {
  sendPlayers({1, 2, 3});
  lounge.send(kLoungeHost, {2});
  lounge.send(kLoungePeer, {11, 0x0A000002, 4001});
  lounge.send(kLoungePeer, {12, 0, 0xFFFFFFFF});
  NetHandoff handoff;
  ASSERT_TRUE(netReadHandoff(&lounge.config, &handoff));
  EXPECT_EQ(handoff.role, kLoungeHost);
  EXPECT_EQ(handoff.guestTokens[0], 11u);
  EXPECT_EQ(handoff.guestAddresses[0], 0x0A000002u);
  EXPECT_EQ(handoff.guestPorts[0], 4001u);
  EXPECT_EQ(handoff.guestTokens[1], 12u);
  EXPECT_EQ(handoff.guestPorts[1], 0xFFFFFFFFu);
}

// For every malformed sequence, netCreate returns nullptr and writes no status. The cases cover
// these shapes: a player count of 1 or 5, a host with 3 players that announces 1 peer, records out
// of order, a missing player, a record of only 100 bytes, and a cancel where a role is expected.
TEST_F(HandoffTest, MalformedHandoffsGiveNoNetAndNoStatus) {
  const struct {
    const char* what;
    void (*write)(TestLounge&);
  } cases[] = {
      {"one player",
       [](TestLounge& l) {
         l.send(kLoungeSession);
         l.send(kLoungePlayerCount, {1});
         l.sendPlayer(1, "a");
         l.send(kLoungeGuest, {1, 1, 0x7F000001, 0xFFFFFFFF});
       }},
      {"five players",
       [](TestLounge& l) {
         l.send(kLoungeSession);
         l.send(kLoungePlayerCount, {5});
         for (uint32_t i = 0; i < 5; ++i) l.sendPlayer(i, "p");
       }},
      {"peer count differs",
       [](TestLounge& l) {
         l.send(kLoungeSession);
         l.send(kLoungePlayerCount, {3});
         for (uint32_t i = 0; i < 3; ++i) l.sendPlayer(i, "p");
         l.send(kLoungeHost, {1});
         l.send(kLoungePeer, {1, 0, 0});
       }},
      {"kind out of order",
       [](TestLounge& l) {
         l.send(kLoungePlayerCount, {2});
         l.send(kLoungeSession);
       }},
      {"record missing",
       [](TestLounge& l) {
         l.send(kLoungeSession);
         l.send(kLoungePlayerCount, {2});
         l.sendPlayer(1, "a");
       }},
      {"short record",
       [](TestLounge& l) {
         l.send(kLoungeSession);
         const uint8_t part[100] = {1};
         l.sendBytes(part, sizeof part);
       }},
      {"unknown role",
       [](TestLounge& l) {
         l.send(kLoungeSession);
         l.send(kLoungePlayerCount, {2});
         l.sendPlayer(1, "a");
         l.sendPlayer(2, "b");
         l.send(kLoungeCancel);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own lounge, so records left unread by one case cannot feed the next.
    TestLounge fresh;
    c.write(fresh);
    System system;
    system.config = &fresh.config;
    EXPECT_EQ(netCreate(&system), nullptr);
    EXPECT_TRUE(fresh.statuses().empty());
    // Cleared before fresh goes out of scope, so system never points at a destroyed config.
    system.config = nullptr;
  }
}

// A Config with no lounge link has no handoff to read.
TEST_F(HandoffTest, WithoutTheLoungeThereIsNoNet) {
  Config offline;
  System system;
  system.config = &offline;
  EXPECT_EQ(netCreate(&system), nullptr);
  system.config = nullptr;
}

// netCreate passes the handoff to the set-up for its role. When that set-up returns nullptr,
// netCreate reports kStatusFailed to the lounge and throws LExceptGame.
TEST_F(HandoffTest, RoleSetupsAreDispatchedAndAFailedOneEndsTheProgram) {
  // Static, so the lambdas below can record the role and the handoff without capturing anything.
  static uint32_t calledRole = 0;
  static NetHandoff seen;
  NetRoleSetups setups;
  setups.host = [](System*, const NetHandoff& h) -> Net* {
    calledRole = kLoungeHost;
    seen = h;
    return nullptr;
  };
  setups.spectator = [](System*, const NetHandoff& h) -> Net* {
    calledRole = kLoungeSpectator;
    seen = h;
    return nullptr;
  };
  System system;
  system.config = &lounge.config;

  sendPlayers({5, 6});
  lounge.send(kLoungeSpectator, {9, 6, 0x7F000001, 0xFFFFFFFF});
  EXPECT_THROW(netCreate(&system, setups), LExceptGame);
  EXPECT_EQ(calledRole, kLoungeSpectator);
  EXPECT_EQ(seen.token, 9u);
  EXPECT_EQ(lounge.statuses(), std::vector<uint32_t>{kStatusFailed});

  // Each netCreate call reads one complete handoff, so the next case writes the whole sequence
  // again.
  sendPlayers({5, 6});
  lounge.send(kLoungeHost, {1});
  lounge.send(kLoungePeer, {3, 0, 0xFFFFFFFF});
  EXPECT_THROW(netCreate(&system, setups), LExceptGame);
  EXPECT_EQ(calledRole, kLoungeHost);
  EXPECT_EQ(seen.guestTokens[0], 3u);
  EXPECT_EQ(lounge.statuses(), std::vector<uint32_t>{kStatusFailed});

  // A role without a set-up in this build fails the same way.
  sendPlayers({5, 6});
  lounge.send(kLoungeHost, {1});
  lounge.send(kLoungePeer, {3, 0, 0xFFFFFFFF});
  // An empty NetRoleSetups has no host set-up, and that takes the same failure path as a set-up
  // that returns nullptr.
  EXPECT_THROW(netCreate(&system, NetRoleSetups{}), LExceptGame);
  EXPECT_EQ(lounge.statuses(), std::vector<uint32_t>{kStatusFailed});
  system.config = nullptr;
}

// Each write appears as one status record. Without a lounge link, writeLoungeData returns false.
TEST_F(HandoffTest, StatusWritesAreWholeRecordsAndNeedTheLounge) {
  EXPECT_TRUE(lounge.config.writeLoungeData(kStatusRunning));
  EXPECT_EQ(lounge.statuses(), std::vector<uint32_t>{kStatusRunning});
  Config offline;
  EXPECT_FALSE(offline.writeLoungeData(kStatusRunning));
}

}  // namespace
