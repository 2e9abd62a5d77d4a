// Unquoting the tokens of the 3D layer's text files: quotes, escapes, line ends, double-byte
// characters and the buffer's bound.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/DString.h"
#include "render3d/core/L3DStringUtil.h"

namespace {

TEST(L3DStringUtil, UnquoteStringTokens) {
  struct Case {
    std::string source;
    uint32_t size;
    std::string want;
    uint32_t ends;
  };
  const std::vector<Case> cases = {
      {"abc", 264, "abc", 0},
      {"\"a b\"\nrest", 264, "a b", '\n'},
      {"ab\"cd\"ef\r", 264, "abcdef", '\r'},
      {"abcdef", 4, "abc", 0},
      {"a\\\"b\\\\c", 264, "a\"b\\c", 0},
      {"\"open \\\" quote\nx", 264, "open \" quote", '\n'},
      {"x y\tz", 264, "x y\tz", 0},
      // Shift-JIS 0x83 0x5C: the trail byte is a backslash's code, yet the character is copied whole.
      {"\x83\x5C\"\x83\x5C\"", 264, "\x83\x5C\x83\x5C", 0},
      // A double-byte character that does not fit is dropped; reading goes on.
      {"a\x83\x5C"
       "b",
       3, "ab", 0},
      // A lead byte right before the end stands alone and never steps over the NUL.
      {std::string("ab\x83", 3), 264, "ab\x83", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<char> buffer(c.size + 8, 'Z');
    EXPECT_EQ(l3dUnquoteString(buffer.data(), c.size, c.source.c_str()), c.ends);
    EXPECT_EQ(std::string(buffer.data()), c.want);
    EXPECT_EQ(buffer[c.size], 'Z');  // nothing past the buffer
  }
  char buffer[264];
  EXPECT_EQ(l3dUnquoteDString(buffer, kosm::DString("\"na me\"")), 0u);
  EXPECT_STREQ(buffer, "na me");
  std::string longText(300, 'q');
  l3dUnquoteDString(buffer, kosm::DString(longText.c_str()));
  EXPECT_EQ(std::strlen(buffer), 263u);
}

}  // namespace
