#include "platform/CodePage.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

TEST(CodePage, LeadBytesAreTheFixedShiftJisRanges) {
  int count = 0;
  for (int b = 0; b < 256; ++b) {
    bool expected = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    EXPECT_EQ(platform::isLeadByte(static_cast<uint8_t>(b)), expected) << b;
    count += expected;
  }
  EXPECT_EQ(count, 31 + 29);
}

TEST(CodePage, ShiftJisRoundTrip) {
  // 表 (0x95 0x5C) has '\' as its trail byte; ｱ (0xB1) is a half-width single byte.
  const std::string sjis = "a\x95\x5C\\\xB1\x82\xA0";
  std::u16string wide = platform::multiByteToUtf16(sjis);
  EXPECT_EQ(wide, u"a\u8868\\\uFF71\u3042");
  EXPECT_EQ(platform::utf16ToMultiByte(wide), sjis);
}

TEST(CodePage, InvalidBytesBecomeOneSubstituteEach) {
  // A lone lead byte at the end, and 0xFD which is no character at all.
  EXPECT_EQ(platform::multiByteToUtf16("x\x81"), u"x\u30FB");
  EXPECT_EQ(platform::multiByteToUtf16("\xFDy"), u"\u30FBy");
  // Characters with no Shift-JIS form and unpaired surrogates come out as '?', never cut short.
  EXPECT_EQ(platform::utf16ToMultiByte(u"a\U0001F600b"), "a?b");
  EXPECT_EQ(platform::utf16ToMultiByte(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a?b");
}

TEST(CodePage, Utf8Conversions) {
  const std::u16string wide = u"A\u00E9\u8868\U0001F600";
  const std::string utf8 = "A\xC3\xA9\xE8\xA1\xA8\xF0\x9F\x98\x80";
  EXPECT_EQ(platform::utf16ToUtf8(wide), utf8);
  EXPECT_EQ(platform::utf8ToUtf16(utf8), wide);
  EXPECT_EQ(platform::utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
  EXPECT_EQ(platform::utf8ToUtf16("a\xFF"
                                  "b"),
            u"a\uFFFDb");
  EXPECT_EQ(platform::utf8ToUtf16("\xE8\xA1"), u"\uFFFD");  // cut sequence
  EXPECT_EQ(platform::utf8ToUtf16("\xC0\xAF"), u"\uFFFD");  // overlong '/'
}

}  // namespace

// Exit handlers run after the main thread's thread-locals are gone; a log line written there still
// converts text (the framework's teardown logs while the program ends).
TEST(CodePageDeathTest, ConvertsInExitHandlersAfterThreadLocalsAreGone) {
  EXPECT_EXIT(
      {
        platform::utf16ToMultiByte(u"warm up");
        std::atexit([] {
          std::string s = platform::utf16ToMultiByte(u"\u65E5\u672C");
          std::_Exit(s == "\x93\xFA\x96\x7B" ? 7 : 8);
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(7), "");
}
