/*
 * Tests velTextFormat by comparing its UTF-16 output with expected text: the conversions and their
 * flags, widths, precisions and length prefixes, pointer printing, the rule that a result is
 * written whole or comes out empty, Shift-JIS byte strings, and conversions the formatter rejects.
 * The last test uses no fixture, so it runs with no core set up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "framework/log/tests/LogCapture.h"
#include "framework/text/velText.h"
#include "platform/CodePage.h"

namespace {

using VelFormatTest = VelFrameworkTest;

// The buffer holds capacity + 4 units of '#', but only capacity is passed. The result is read up
// to the first zero unit, so an empty result proves the formatter wrote a terminator at the start.
template <typename... Args>
std::u16string format(uint32_t capacity, const char16_t* fmt, Args... args) {
  std::u16string buffer(capacity + 4, u'#');
  velTextFormat(buffer.data(), capacity, fmt, args...);
  return std::u16string(buffer.c_str());
}

TEST_F(VelFormatTest, ConversionTable) {
  // I64 and ll both take a 64-bit argument.
  const std::u16string big = format(256, u"%I64d|%I64u|%llx", int64_t{-9000000000},
                                    uint64_t{18000000000000000000u}, uint64_t{0x123456789abcdefull});
  EXPECT_EQ(big, u"-9000000000|18000000000000000000|123456789abcdef");
  EXPECT_EQ(format(64, u"%ls/%s", u"日本", "ascii"), u"日本/ascii");
  EXPECT_EQ(format(64, u"%d %u %x %08X", -5, 4000000000u, 255u, 0xBEEFu), u"-5 4000000000 ff 0000BEEF");
  EXPECT_EQ(format(64, u"%lu %ld %lx", uint32_t{4294967295u}, int32_t{-1}, uint32_t{0xABCu}),
            u"4294967295 -1 abc");
  EXPECT_EQ(format(64, u"%f %.2f %g %e", 1.5, 3.14159, 0.0001, 12345.678),
            u"1.500000 3.14 0.0001 1.234568e+04");
  EXPECT_EQ(format(64, u"%c%lc%C", 'A', u'\u3042', u'\u30A2'), u"Aあア");
  // With one decimal, 2.25 prints as 2.2, then is zero-padded to width 5: 002.2.
  EXPECT_EQ(format(64, u"[%5d][%-5d][%+d][% d][%05.1f]", 42, 42, 42, 42, 2.25),
            u"[   42][42   ][+42][ 42][002.2]");
  // Each star takes an int argument before its value: %*d takes 4, then 7. The wide precision
  // %.2ls cuts units; the byte precision %.3s cuts bytes.
  EXPECT_EQ(
      format(64, u"[%6ls][%-4s][%.2ls][%.3s][%*d][%.*f]", u"ab", "x", u"abcdef", "abcdef", 4, 7, 1, 0.25),
      u"[    ab][x   ][ab][abc][   7][0.2]");
  EXPECT_EQ(format(64, u"%hd %hhu %zu %Id", 70000, 300, size_t{12}, ptrdiff_t{-3}), u"4464 44 12 -3");
  EXPECT_EQ(
      format(64, u"100%% %s %ls", static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)),
      u"100% (null) (null)");
  EXPECT_EQ(format(64, u"Error: [%s] メモリプールの空きが無くなった", "velMempoolAllocateBlock"),
            u"Error: [velMempoolAllocateBlock] メモリプールの空きが無くなった");
}

TEST_F(VelFormatTest, PointersPrintAsAllHexDigits) {
  void* p = reinterpret_cast<void*>(uintptr_t{0xAB12});
  // A pointer prints as 2 * sizeof(void*) upper-case hex digits; 16 here. The width pads with
  // spaces: 20 - 16 = 4 in front, and 18 - 16 = 2 behind.
  EXPECT_EQ(format(64, u"%p", p), u"000000000000AB12");
  EXPECT_EQ(format(64, u"[%20p]", p), u"[    000000000000AB12]");
  EXPECT_EQ(format(64, u"[%-18p]", p), u"[000000000000AB12  ]");
}

TEST_F(VelFormatTest, ResultFitsWholeOrComesOutEmpty) {
  EXPECT_EQ(format(8, u"%s", "1234567"), u"1234567");  // 7 units + terminator
  // Capacity 8 leaves 7 units for text. An eighth unit makes the whole result empty, not cut.
  EXPECT_EQ(format(8, u"%s", "12345678"), u"");
  // The three ideographs are 3 units, plus 4 digits, making 7.
  EXPECT_EQ(format(8, u"%ls%d", u"日本語", 1234), u"日本語1234");
  EXPECT_EQ(format(8, u"%ls%d", u"日本語", 12345), u"");
  // A precision beyond the 7 remaining units is refused before any number is formatted.
  EXPECT_EQ(format(8, u"%.9d", 1), u"");
  // For %g the huge precision is lowered, since it stops at significant digits anyway. %f would
  // print every digit, so it overflows.
  EXPECT_EQ(format(8, u"%.2000000000g", 0.5), u"0.5");
  EXPECT_EQ(format(8, u"%.2000000000f", 0.5), u"");
  EXPECT_EQ(format(8, u"%7d", 1), u"      1");
  EXPECT_EQ(format(8, u"%8d", 1), u"");
  EXPECT_EQ(format(8, u"%2000000000d", 1), u"");  // absurd widths are refused, not allocated
  // Capacity 1 leaves room only for the terminator.
  EXPECT_EQ(format(1, u"x"), u"");
  char16_t untouched = u'#';
  // With capacity 0 the destination is not touched at all.
  velTextFormat(&untouched, 0, u"x");
  EXPECT_EQ(untouched, u'#');
}

TEST_F(VelFormatTest, ByteStringsAreShiftJis) {
  const std::u16string japanese = u"日本語のテキスト、ｶﾀｶﾅ表示";
  const std::string sjis = platform::utf16ToMultiByte(japanese);
  ASSERT_GT(sjis.size(), japanese.size());  // double-byte characters really are in there
  EXPECT_EQ(format(128, u"<%s>", sjis.c_str()), u"<" + japanese + u">");
  // Precision counts bytes but never splits a double-byte character ("日" is two bytes).
  EXPECT_EQ(format(128, u"%.3s", sjis.c_str()), u"日");
  // A trail byte of 0x5C ('\') stays with its character: "表" is 0x95 0x5C.
  EXPECT_EQ(format(64, u"%s", platform::utf16ToMultiByte(u"表").c_str()), u"表");
  // Converting the %ls output to bytes and back must give the original text again.
  EXPECT_EQ(platform::multiByteToUtf16(platform::utf16ToMultiByte(format(128, u"%ls", japanese.c_str()))),
            japanese);
}

TEST_F(VelFormatTest, UnknownConversionGivesEmptyText) {
  // An unknown conversion, or a '%' at the end of the format, fails the whole call, and the result
  // is empty.
  EXPECT_EQ(format(64, u"a%qb", 1), u"");
  EXPECT_EQ(format(64, u"trailing %"), u"");
}

TEST(VelFormatNoCore, FormattingWorksBeforeCoreInit) {
  char16_t buffer[32];
  velTextFormat(buffer, 32, u"%d-%ls", 12, u"x");
  EXPECT_EQ(std::u16string(buffer), u"12-x");
}

}  // namespace
