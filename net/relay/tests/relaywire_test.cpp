// The relay server's messages: exact bytes of what the client writes, and what it makes of replies,
// whole and damaged.
#include "net/relay/RelayWire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes name16(const std::string& s) {
  Bytes b = text(s);
  b.resize(16, 0);
  return b;
}
Bytes record(uint16_t id, uint16_t cmd, uint8_t fill) {
  Bytes b(20, fill);
  b[0] = uint8_t(id);
  b[1] = uint8_t(id >> 8);
  b[2] = uint8_t(cmd);
  b[3] = uint8_t(cmd >> 8);
  return b;
}

TEST(RelayWire, LoginHoldsTheIdAndAtMostSixteenBytesOfWholeCharacters) {
  struct Case {
    const char16_t* name;
    Bytes nameField;
  } cases[] = {
      {u"ab", name16("ab")},
      // Exactly 16 bytes: no terminator.
      {u"0123456789abcdef", text("0123456789abcdef")},
      {u"0123456789abcdefXYZ", text("0123456789abcdef")},
      // Five 3-byte characters fill 15 bytes; the sixth does not fit and is not cut in half.
      {u"あいうえおか", name16("\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE3\x81\x88\xE3\x81\x8A")},
  };
  for (const Case& c : cases) {
    uint8_t out[kRelayLoginSize];
    relayEncodeLogin(out, 0x01020304, c.name);
    EXPECT_EQ(Bytes(out, out + 32), Bytes(12, 0) + u32(0x01020304) + c.nameField);
  }
}

TEST(RelayWire, LoginReplyNeedsFourBytesAndAZeroResult) {
  const Bytes accepted = u32(0), refused = u32(1), shortReply = {0, 0, 0};
  EXPECT_TRUE(relayLoginAccepted(accepted.data(), accepted.size()));
  EXPECT_FALSE(relayLoginAccepted(refused.data(), refused.size()));
  EXPECT_FALSE(relayLoginAccepted(shortReply.data(), shortReply.size()));
}

TEST(RelayWire, ClientList) {
  struct Case {
    Bytes message;
    RelayListResult result;
    uint32_t count;
  } cases[] = {
      {u32(2) + u32(7) + name16("seven") + u32(9) + name16("nine"), RelayListResult::ok, 2},
      {u32(0), RelayListResult::ok, 0},
      {{1, 0, 0}, RelayListResult::tooShort, 0},
      {u32(5) + Bytes(100, 0), RelayListResult::countInvalid, 5},
      {u32(2) + u32(7) + name16("seven") + u32(9) + Bytes(15, 'x'), RelayListResult::tooShort, 2},
      {u32(0xFFFFFFFF), RelayListResult::countInvalid, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    uint32_t count = 99;
    RelayClientInfo clients[kRelayMaxClients];
    EXPECT_EQ(relayParseClientList(c.message.data(), c.message.size(), &count, clients), c.result);
    EXPECT_EQ(count, c.count);
  }
  // Names: up to the first 0, at most 8 characters; a 16-byte name has no terminator.
  const Bytes list = u32(2) + u32(7) + text("ABCDEFGHIJKLMNOP") + u32(8) + name16("\xE3\x81\x82z");
  uint32_t count = 0;
  RelayClientInfo clients[kRelayMaxClients];
  ASSERT_EQ(relayParseClientList(list.data(), list.size(), &count, clients), RelayListResult::ok);
  EXPECT_EQ(clients[0].userId, 7u);
  EXPECT_EQ(std::u16string(clients[0].name), u"ABCDEFGH");
  EXPECT_EQ(clients[1].userId, 8u);
  EXPECT_EQ(std::u16string(clients[1].name), u"あz");
}

TEST(RelayWire, GroupData) {
  const Bytes fifty(50, 'x');
  struct Case {
    Bytes message;
    bool ok;
    bool ends;
    uint32_t fragment;
    uint32_t records;
  } cases[] = {
      {{0}, true, true, 0, 0},
      {Bytes{0} + record(1, 2, 3) + record(4, 5, 6), true, true, 0, 2},
      {text("hi") + Bytes{0}, true, false, 2, 0},
      {text("hi") + Bytes{0} + record(1, 2, 3), true, false, 2, 1},
      // A full fragment carries no 0 byte; records follow at once.
      {fifty + record(1, 2, 3), true, false, 50, 1},
      {fifty, true, false, 50, 0},
      // Damaged: empty, a fragment without its 0 byte, records cut short.
      {{}, false, false, 0, 0},
      {text("hi"), false, false, 0, 0},
      {Bytes{0} + Bytes(19, 1), false, true, 0, 0},
      {text("hi") + Bytes{0} + record(1, 2, 3) + Bytes{1}, false, false, 2, 0},
      // More records than a session message can hold.
      {Bytes{0} + Bytes(13 * 20, 1), false, true, 0, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    RelayGroupData group;
    EXPECT_EQ(relayParseGroupData(c.message.data(), c.message.size(), &group), c.ok) << i;
    if (!c.ok) continue;
    EXPECT_EQ(group.endsMessage, c.ends) << i;
    EXPECT_EQ(group.fragmentSize, c.fragment) << i;
    EXPECT_EQ(group.recordCount, c.records) << i;
  }
  const Bytes message = text("a") + Bytes{0} + record(0x1234, 0x8000, 0xAB);
  RelayGroupData group;
  ASSERT_TRUE(relayParseGroupData(message.data(), message.size(), &group));
  EXPECT_EQ(group.records[0].id, 0x1234u);
  EXPECT_EQ(group.records[0].cmd, 0x8000u);
  EXPECT_EQ(group.records[0].data[15], 0xAB);
}

TEST(RelayWire, GroupObjectsAreAStampAndWholeRecords) {
  const Bytes good = Bytes{0x34, 0x12} + record(1, 2, 3);
  RelayGroupObjects objects;
  ASSERT_TRUE(relayParseGroupObjects(good.data(), good.size(), &objects));
  EXPECT_EQ(objects.stamp, 0x1234);
  EXPECT_EQ(objects.recordCount, 1u);
  for (const Bytes& bad : {Bytes{1}, Bytes{1, 2, 3}, good + Bytes{9}}) {
    EXPECT_FALSE(relayParseGroupObjects(bad.data(), bad.size(), &objects));
  }
}

// A message leaves in parts of at most 50 bytes of whole characters, each closed by a 0 byte when it
// is shorter; once all is out, the lone 0 byte follows.
TEST(RelayWire, TextIsSentInWholeCharactersOfAtMostFiftyBytes) {
  // 20 three-byte characters = 60 bytes: 16 fit (48 bytes), then 4.
  std::u16string message(20, u'あ');
  uint32_t position = 0;
  uint8_t out[kRelayTextBytes];
  uint32_t n = relayEncodeText(message.data(), 20, &position, out);
  EXPECT_EQ(n, 49u);
  EXPECT_EQ(position, 16u);
  EXPECT_EQ(out[48], 0);
  n = relayEncodeText(message.data(), 20, &position, out);
  EXPECT_EQ(n, 13u);
  EXPECT_EQ(position, 20u);
  n = relayEncodeText(message.data(), 20, &position, out);
  EXPECT_EQ(Bytes(out, out + n), Bytes{0});

  // Exactly 50 bytes: no terminator in that part.
  std::u16string fifty(50, u'x');
  position = 0;
  EXPECT_EQ(relayEncodeText(fifty.data(), 50, &position, out), 50u);
  EXPECT_EQ(position, 50u);
}

TEST(RelayWire, ReceivedTextStopsAtTheMessageCapacity) {
  char16_t message[129] = {};
  uint32_t length = 0;
  const Bytes fragment(50, 'y');
  for (int i = 0; i < 3; ++i) relayAppendText(message, &length, 129, fragment.data(), 50);
  EXPECT_EQ(length, 128u);
  EXPECT_EQ(message[128], 0);
  const Bytes japanese = text("\xE3\x81\x82\xE3\x81\x84");
  length = 0;
  relayAppendText(message, &length, 129, japanese.data(), static_cast<uint32_t>(japanese.size()));
  EXPECT_EQ(std::u16string(message), u"あい");
}

}  // namespace
