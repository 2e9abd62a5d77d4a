// The version check's text parsing: numbers, the proxy setting, status lines and Location lines.
#include "net/updater/UpdaterReply.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// The cases show the rules: one leading blank is skipped (" 8080/x" moves end 5), 0x means hex and
// a leading 0 means octal ("017" is 15), and overflow saturates while end still passes every
// digit. With no digits, end stays at the start; "0x" reads only its 0.
TEST(UpdaterReply, NumbersTakeTheirBaseFromTheirPrefix) {
  struct Case {
    const char16_t* text;
    int32_t value;
    size_t digits;  // how far *end moved
  } cases[] = {
      {u"404", 404, 3},
      {u" 8080/x", 8080, 5},
      {u"0x1F90", 8080, 6},
      {u"017", 15, 3},
      {u"-5", -5, 2},
      {u"0", 0, 1},
      {u"abc", 0, 0},
      {u"", 0, 0},
      {u"0x", 0, 1},
      {u"99999999999", INT32_MAX, 11},
      {u"-99999999999", INT32_MIN, 12},
  };
  for (const Case& c : cases) {
    const char16_t* end = nullptr;
    // The narrowed copy of the text names a failing case in the test output.
    EXPECT_EQ(updaterReadNumber(c.text, &end), c.value)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.digits);
  }
}

// A missing port or port 0 falls back to 80, "0x50" is read as hex (also 80), and an empty host is
// refused.
TEST(UpdaterReply, ProxySetting) {
  struct Case {
    const char16_t* setting;
    bool ok;
    const char16_t* host;
    int32_t port;
  } cases[] = {
      {u"proxy.local:3128", true, u"proxy.local", 3128},
      {u"proxy.local", true, u"proxy.local", 80},  // no port: 80
      {u"proxy.local:0", true, u"proxy.local", 80},
      {u"proxy.local:0x50", true, u"proxy.local", 80},
      {u"10.0.0.1:8080", true, u"10.0.0.1", 8080},
      {u":8080", false, u"", 0},
      {u"", false, u"", 0},
  };
  for (const Case& c : cases) {
    char16_t host[64];
    // -1 is preset so that a port the parser never wrote shows up as a mismatch.
    int32_t port = -1;
    EXPECT_EQ(updaterParseProxy(c.setting, host, 64, &port), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(std::u16string(host), c.host);
    EXPECT_EQ(port, c.port);
  }
  // A short host buffer truncates to three characters plus the terminator and still reports
  // success, unlike the Location parser below.
  char16_t small[4];
  int32_t port = 0;
  EXPECT_TRUE(updaterParseProxy(u"abcdefgh:1", small, 4, &port));
  EXPECT_EQ(std::u16string(small), u"abc");
}

// The status code is the number after the first blank, and 0 when there is none. Location lines
// match their prefix without regard to case.
TEST(UpdaterReply, StatusAndLocationLines) {
  EXPECT_EQ(updaterStatusCode(u"HTTP/1.0 200 OK"), 200);
  EXPECT_EQ(updaterStatusCode(u"HTTP/1.1 404 Not Found"), 404);
  EXPECT_EQ(updaterStatusCode(u"HTTP/1.0"), 0);
  EXPECT_EQ(updaterStatusCode(u""), 0);
  EXPECT_TRUE(updaterIsLocationLine(u"location: http://a/"));
  EXPECT_TRUE(updaterIsLocationLine(u"LOCATION:x"));
  EXPECT_FALSE(updaterIsLocationLine(u"Locat"));
  EXPECT_FALSE(updaterIsLocationLine(u"Content-Type: text/plain"));
}

TEST(UpdaterReply, LocationTarget) {
  struct Case {
    const char16_t* line;
    bool ok;
    const char16_t* host;
    int32_t port;
    const char16_t* path;
  } cases[] = {
      {u"Location: http://other.example:8080/new/ver5.txt", true, u"other.example", 8080, u"/new/ver5.txt"},
      {u"Location: http://other.example/new/ver5.txt", true, u"other.example", 80, u"/new/ver5.txt"},
      {u"Location: http://other.example", true, u"other.example", 80, u""},
      {u"Location: http://other.example:81  ", true, u"other.example", 81, u""},
      {u"Location: https://h:0x1F90/a", true, u"h", 8080, u"/a"},
      {u"Location: other.example/new", false, nullptr, 0, nullptr},
      {u"Location: http:///path", false, nullptr, 0, nullptr},
      // A blank or control character would end up inside the next request's lines.
      {u"Location: http://h/a b", false, nullptr, 0, nullptr},
      {u"Location: http://h/a\x01", false, nullptr, 0, nullptr},
      {u"Location: http://h\x7f/a", false, nullptr, 0, nullptr},
  };
  for (const Case& c : cases) {
    // The buffers are prefilled so that a failed parse can be shown to leave them alone.
    char16_t host[64] = u"old";
    char16_t path[64] = u"/old";
    int32_t port = 1;
    EXPECT_EQ(updaterParseLocation(c.line, host, 64, &port, path, 64), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::u16string(host), c.host);
      EXPECT_EQ(port, c.port);
      EXPECT_EQ(std::u16string(path), c.path);
    } else {
      EXPECT_EQ(std::u16string(host), u"old");
      EXPECT_EQ(port, 1);
    }
  }
  // Targets that do not fit are refused whole.
  char16_t host[4], path[4];
  int32_t port = 0;
  EXPECT_FALSE(updaterParseLocation(u"Location: http://long.example/", host, 4, &port, path, 4));
  EXPECT_FALSE(updaterParseLocation(u"Location: http://h/long/path", host, 4, &port, path, 4));
}

}  // namespace
