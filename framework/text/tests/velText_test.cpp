/*
 * Unit tests for the UTF-16 helpers: bounded copy and append, equality with case folding, heap
 * duplication, character classes, UTF-8 conversion in both directions, and the tokenizer for
 * space-separated key = value items. None of these tests needs a fixture or core setup.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/log/tests/LogCapture.h"
#include "framework/text/velText.h"

namespace {

TEST(VelText, CopyCutsToCapacityAndReportsWhetherItWasWhole) {
  const char16_t* src = u"abc";
  struct Case {
    uint32_t capacity;
    std::u16string expected;
    const char16_t* result;
  };
  const Case cases[] = {
      {4, u"abc", src + 3},  // whole: the source's terminator
      {3, u"ab", nullptr},   // cut
      {1, u"", src},         // below 2: empty, the source's start
  };
  for (const Case& c : cases) {
    char16_t dst[8];
    // The '#' fill means each expected string can only appear if velTextCopy wrote its own
    // terminator.
    std::fill(std::begin(dst), std::end(dst), u'#');
    EXPECT_EQ(velTextCopy(src, dst, c.capacity), c.result) << c.capacity;
    EXPECT_EQ(std::u16string(dst), c.expected) << c.capacity;
  }
  char16_t untouched = u'#';
  EXPECT_EQ(velTextCopy(src, &untouched, 0), src);
  EXPECT_EQ(untouched, u'#');
}

TEST(VelText, AppendFillsUpToTheCapacity) {
  // Append finds used = 2, so it copies with capacity 6 - 2 = 4: "cde" plus a terminator. The
  // second call finds used = 5, and 5 + 1 >= 6, so it returns without writing.
  char16_t dst[6] = u"ab";
  velTextAppend(dst, 6, u"cdefg");
  EXPECT_EQ(std::u16string(dst), u"abcde");
  velTextAppend(dst, 6, u"x");  // already full
  EXPECT_EQ(std::u16string(dst), u"abcde");
}

TEST(VelText, CaseFoldingCoversAsciiAndFullWidthLatinOnly) {
  // Full-width capitals fold to full-width small letters, never to ASCII. So the full-width text
  // does not equal ASCII "abc".
  EXPECT_TRUE(velTextIsEqualNoCase(u"ＡＢＣ", u"ａｂｃ", 10));
  EXPECT_FALSE(velTextIsEqualNoCase(u"ＡＢＣ", u"abc", 10));
  EXPECT_TRUE(velTextIsEqualNoCase(u"ABC", u"abc", 10));
  // Only the first n = 3 units are compared.
  EXPECT_TRUE(velTextIsEqualNoCase(u"abcX", u"ABCy", 3));
  // At the third unit the terminator meets 'c', so the texts differ.
  EXPECT_FALSE(velTextIsEqualNoCase(u"ab", u"abc", 10));
  // Letters outside ASCII and full-width Latin, such as umlauts, are not folded.
  EXPECT_FALSE(velTextIsEqualNoCase(u"Ä", u"ä", 10));
  std::u16string text = u"Data/ＩＭＧ.PNG";
  velTextToLower(text.data());
  EXPECT_EQ(text, u"data/ｉｍｇ.png");
  EXPECT_TRUE(velTextIsEqual(u"same", u"same"));
  EXPECT_FALSE(velTextIsEqual(u"same", u"Same"));
}

TEST(VelText, DuplicateIsAnIndependentHeapCopy) {
  char16_t* copy = velTextDuplicate(u"日本語");
  EXPECT_EQ(std::u16string(copy), u"日本語");
  std::free(copy);
}

TEST(VelText, ClassTests) {
  EXPECT_TRUE(velTextIsDigit(u'7'));
  // Full-width digits count as digits.
  EXPECT_TRUE(velTextIsDigit(u'９'));
  EXPECT_FALSE(velTextIsDigit(u'a'));
  EXPECT_TRUE(velTextIsSpace(u'\t'));
  EXPECT_TRUE(velTextIsSpace(u'\u3000'));
  // A line feed is neither space nor control; line ends are left for the tokenizer to stop at.
  EXPECT_FALSE(velTextIsSpace(u'\n'));
  // NUL, VT, DEL, the 0x7F..0xA0 range, the soft hyphen and several zero-width or separator units
  // all count as control.
  for (char16_t u : {u'\0', u'\x0b', u'\x7f', u'\xa0', u'\xad', u'\u200b', u'\u2028', u'\u2060'}) {
    EXPECT_TRUE(velTextIsControl(u)) << int(u);
  }
  // U+2010 and U+2030 lie just outside the control ranges, which end at U+200F and U+202F.
  for (char16_t u : {u'\n', u'\r', u' ', u'a', u'\u2010', u'\u2030'})
    EXPECT_FALSE(velTextIsControl(u)) << int(u);
}

TEST(VelText, ToUtf8) {
  struct Case {
    std::u16string text;
    uint32_t capacity;
    std::vector<uint8_t> bytes;
    uint32_t units;
  };
  // One case per size class. In a 3-byte buffer, the 3-byte character has no room for a
  // terminator, so nothing is written. In the 4-byte case, 'a' takes 1 byte, but the next
  // character needs 1 + 3 + 1 = 5, so conversion stops there, even though 'b' would fit. U+07FF is
  // the last 2-byte unit and U+0800 the first 3-byte one.
  const Case cases[] = {
      {u"\u00e9", 8, {0xC3, 0xA9}, 1},
      {u"\u3042", 8, {0xE3, 0x81, 0x82}, 1},
      {u"\u3042", 3, {}, 0},       // no room for the terminator
      {u"a\u3042b", 4, {'a'}, 1},  // the first unit that does not fit ends it
      {u"A\u07ff\u0800", 16, {'A', 0xDF, 0xBF, 0xE0, 0xA0, 0x80}, 3},
  };
  for (const Case& c : cases) {
    char dst[16];
    std::memset(dst, '#', sizeof(dst));
    // The count starts at 99 to show the function overwrites it.
    uint32_t units = 99;
    const uint32_t n = velTextToUtf8(dst, c.capacity, c.text.c_str(), &units);
    ASSERT_EQ(n, c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + n), c.bytes);
    EXPECT_EQ(dst[n], 0);
    EXPECT_EQ(units, c.units);
  }
  // With a null destination it only counts: 1 + 2 + 3 = 6 bytes.
  EXPECT_EQ(velTextToUtf8(nullptr, 0, u"a\u00e9\u3042", nullptr), 6u);  // counting only
}

TEST(VelText, FromUtf8) {
  struct Case {
    const char* bytes;
    std::u16string text;
  };
  // A 4-byte sequence becomes one '?'. A sequence cut short by the terminator yields nothing. A
  // byte that is not a valid lead byte becomes the unit of the same value.
  const Case cases[] = {
      {"\xF0\x9F\x98\x80", u"?"},
      {"\xE3\x81", u""},  // cut by the terminator
      {"a\xC3\xA9\xE3\x81\x82", u"a\u00e9\u3042"},
      {"\x80x", u"\u0080x"},  // a stray continuation byte stands for itself
  };
  for (const Case& c : cases) {
    char16_t dst[16];
    EXPECT_EQ(velTextFromUtf8(dst, 16, c.bytes, nullptr), c.text.size());
    EXPECT_EQ(std::u16string(dst), c.text);
  }
  char16_t small[3];
  uint32_t consumed = 0;
  // Capacity 3 holds two units and a terminator, so the é is dropped. Only the 2 bytes actually
  // stored count as consumed.
  EXPECT_EQ(velTextFromUtf8(small, 3, "ab\xC3\xA9", &consumed), 2u);
  EXPECT_EQ(std::u16string(small), u"ab");
  EXPECT_EQ(consumed, 2u);
  // Counting mode counts a, b and é: 3 units.
  EXPECT_EQ(velTextFromUtf8(nullptr, 0, "ab\xC3\xA9", nullptr), 3u);
}

// Reads one token into a 64-unit buffer and moves p to the unit where reading stopped. The
// capacity passed may be smaller than 64.
std::u16string readToken(const char16_t*& p, const char16_t* stop, bool key, uint32_t capacity = 64) {
  char16_t dst[64];
  p = velTextReadToken(p, stop, dst, capacity, key);
  return dst;
}

TEST(VelTextTokenizer, KeyAndQuotedValue) {
  const char16_t* line = u"  name = \"a b\"\r\n";
  const char16_t* p = line;
  // Key mode skips the leading spaces and stops at the space before '='.
  EXPECT_EQ(readToken(p, nullptr, true), u"name");
  EXPECT_EQ(*p, u' ');
  p = velTextSkipSpace(p);
  ASSERT_EQ(*p, u'=');
  ++p;
  // In value mode the quotes are dropped and the space between them is kept. Reading stops at the
  // carriage return.
  EXPECT_EQ(readToken(p, nullptr, false), u"a b");
  EXPECT_EQ(*p, u'\r');
}

TEST(VelTextTokenizer, Table) {
  struct Case {
    const char16_t* text;
    const char16_t* stop;
    bool key;
    std::u16string token;
    char16_t endsAt;
  };
  // endsAt is the unit p rests on after the read; 0 means the token ran to the terminator.
  const Case cases[] = {
      {u"\\\"x", nullptr, false, u"\"x", 0},            // escaped quote is literal
      {u"ab\\\nc", nullptr, false, u"ab", u'\n'},       // escape before a line end is lost
      {u"\"a\"\"b\" c", nullptr, false, u"ab", u' '},   // doubled quote vanishes
      {u"\"a\nb\"", nullptr, false, u"a", u'\n'},       // line end ends even inside quotes
      {u"key＝value", nullptr, true, u"key", u'＝'},    // full-width equals
      {u"key=value", nullptr, false, u"key=value", 0},  // value mode keeps '='
      {u"a￥ b", nullptr, false, u"a b", 0},            // full-width yen escapes
      {u"host:80/x", u":/", false, u"host", u':'},
      {u"\"h:p\"x", u":", false, u"h:px", 0},  // stop units are ordinary in quotes
      {u"”quoted text”", nullptr, false, u"quoted text", 0},
      {u"a\u200bb", nullptr, false, u"a", u'\u200b'},  // control ends a token
  };
  for (const Case& c : cases) {
    const char16_t* p = c.text;
    EXPECT_EQ(readToken(p, c.stop, c.key), c.token) << utf8(c.text);
    EXPECT_EQ(*p, c.endsAt) << utf8(c.text);
  }
}

TEST(VelTextTokenizer, LongTokenIsCutButScanned) {
  const char16_t* p = u"abcdef ghi";
  // Capacity 4 stores "abc", but scanning continues to the end of the token.
  EXPECT_EQ(readToken(p, nullptr, false, 4), u"abc");
  EXPECT_EQ(*p, u' ');
  p = u"xyz";
  // A null destination with capacity 0 only skips the token.
  EXPECT_EQ(velTextReadToken(p, nullptr, nullptr, 0, false), p + 3);
}

TEST(VelTextTokenizer, SkipSpaceStopsAtTheTerminatorAndLineEnds) {
  const char16_t text[] = {u' ', u'\x01', u'\0', u'x', u'\0'};
  // The control unit 0x01 is skipped, and skipping halts at the embedded terminator before 'x'.
  EXPECT_EQ(velTextSkipSpace(text), text + 2);
  const char16_t* line = u" \u3000\r x";
  // The space and the ideographic space are skipped; the carriage return stops the skip.
  EXPECT_EQ(velTextSkipSpace(line), line + 2);
}

TEST(VelTextTokenizer, ItemsOfASpaceSeparatedLine) {
  // Each step skips one item: a key, then an optional '=' and its value. "-w=640" splits at '='.
  // "-name = \"a b\"" has spaces around '=' and a quoted value.
  const char16_t* line = u"-w=640 -fullscreen  -name = \"a b\" last";
  std::vector<std::u16string> keys;
  for (const char16_t* p = velTextSkipSpace(line); *p != 0; p = velTextSkipItem(p, nullptr)) {
    char16_t key[32];
    velTextReadItemKey(32, key, p, nullptr);
    keys.emplace_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"-w", u"-fullscreen", u"-name", u"last"}));

  char16_t key[32];
  // When '=' follows the key, the result points just after the value, before the trailing spaces.
  const char16_t* afterValue = velTextReadItemKey(32, key, u"k = v  rest", nullptr);
  EXPECT_EQ(std::u16string(key), u"k");
  EXPECT_EQ(std::u16string(afterValue), u"  rest");
  const char16_t* afterKey = velTextReadItemKey(32, key, u"solo  next", nullptr);
  EXPECT_EQ(std::u16string(afterKey), u"  next");
}

}  // namespace
