/*
 * Parses reply and setting text held as NUL-terminated UTF-16. updaterReadNumber is the shared
 * number reader: the proxy port, the status code and the Location port all go through it. A
 * Location target is copied out only after every length and character check has passed.
 */
#include "net/updater/UpdaterReply.h"

#include <string>

#include "framework/file/velPath.h"
#include "framework/text/velText.h"

namespace {

int digitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  // 99 is above every base used, so any non-digit stops the digit loop.
  return 99;
}

// Anything above a space except DEL counts as plain, including non-ASCII units.
bool isPlainChar(char16_t c) { return c > 0x20 && c != 0x7F; }

}  // namespace

int32_t updaterReadNumber(const char16_t* text, const char16_t** end) {
  const char16_t* p = text;
  while (*p == u' ' || *p == u'\t') ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  int base = 10;
  // 0x counts as a prefix only when a hex digit follows, so "0x" alone reads as 0 with *end just
  // after the 0.
  if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && digitValue(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == u'0') {
    // A leading 0 means octal: "010" reads as 8, and "08" stops at the 8, giving 0.
    base = 8;
  }
  const char16_t* digits = p;
  int64_t value = 0;
  while (digitValue(*p) < base) {
    value = value * base + digitValue(*p);
    // Capping at 2^31 keeps the int64 from overflowing on long digit runs while letting -2^31 come
    // out exactly; +2^31 is cut to INT32_MAX below.
    if (value > 0x80000000LL) value = 0x80000000LL;  // held at the range's end
    ++p;
  }
  if (end != nullptr) *end = p == digits ? text : p;
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

bool updaterParseProxy(const char16_t* setting, char16_t* host, uint32_t capacity, int32_t* port) {
  *port = 0;
  const char16_t* after = velTextReadItemKey(capacity, host, setting, u":");
  // An empty first item, as in a setting starting with ':', means there is no host.
  if (host[0] == 0) return false;
  if (*after == u':') *port = updaterReadNumber(after + 1, nullptr);
  // A zero, negative or unreadable port becomes 80.
  if (*port < 1) *port = 80;
  return true;
}

int32_t updaterStatusCode(const char16_t* line) {
  return updaterReadNumber(velTextSkipItem(line, nullptr), nullptr);
}

bool updaterIsLocationLine(const char16_t* line) {
  // The first nine units are checked for NUL before the comparison, so a short line is never read
  // past its end.
  for (const char16_t* p = line; p < line + 9; ++p) {
    if (*p == 0) return false;
  }
  return velTextIsEqualNoCase(line, u"Location:", 9);
}

bool updaterParseLocation(const char16_t* line, char16_t* host, uint32_t hostCapacity, int32_t* port,
                          char16_t* path, uint32_t pathCapacity) {
  // Blanks after the address end the line, not the address.
  std::u16string text(line);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.pop_back();
  const char16_t* scheme = velPathFindSchemeSeparator(text.c_str());
  if (scheme == nullptr) return false;
  // Skips the three-character "://" separator.
  const char16_t* start = scheme + 3;
  const char16_t* p = start;
  while (*p != 0 && *p != u':' && *p != u'/') ++p;
  const uint32_t hostLength = static_cast<uint32_t>(p - start);
  if (hostLength == 0 || hostLength >= hostCapacity) return false;
  for (const char16_t* q = start; q < p; ++q) {
    if (!isPlainChar(*q)) return false;
  }
  int32_t newPort = 80;
  if (*p == u':') {
    newPort = updaterReadNumber(p + 1, &p);
    while (*p != 0 && *p != u'/') ++p;
  }
  const char16_t* pathStart = p;
  const uint32_t pathLength = velTextLength(p);
  for (uint32_t i = 0; i < pathLength; ++i) {
    if (!isPlainChar(p[i])) return false;
  }
  if (pathLength >= pathCapacity) return false;
  for (uint32_t i = 0; i < hostLength; ++i) host[i] = start[i];
  host[hostLength] = 0;
  for (uint32_t i = 0; i < pathLength; ++i) path[i] = pathStart[i];
  path[pathLength] = 0;
  *port = newPort;
  return true;
}
