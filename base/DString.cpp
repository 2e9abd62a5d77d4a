/*
 * Keeps a growable byte buffer with a separate length and capacity. Every edit goes through
 * Replace or Append, which call Reserve to grow the buffer and first copy any source lying inside
 * the string's own buffer. The free helpers read rcptr handles through text(), so a null handle
 * acts as an empty text. The case-blind compare steps over double-byte characters by asking the
 * platform code page which bytes lead.
 */
#include "base/DString.h"

#include <cstring>
#include <string>

#include "platform/CodePage.h"

namespace kosm {

namespace {

const char* text(const rcptr<char>& t) { return t.Get() != nullptr ? t.Get() : ""; }

bool lead(char c) { return platform::isLeadByte(static_cast<uint8_t>(c)); }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

DString::DString(const rcptr<char>& t) { Assign(t); }

// length is still 0 here, so Replace inserts the whole of the other string.
DString::DString(const DString& other) : DObject() { Replace(length, other.buffer, other.length); }

DString& DString::operator=(const DString& other) {
  if (this != &other) Replace(length, other.buffer, other.length);
  return *this;
}

DString::~DString() {
  capacity = 0;
  length = 0;
  buffer.Reset();
}

void DString::Reserve(uint32_t n) {
  // Example: n = 33 rounds to 64; a rounded size past 32 bits throws rather than wrapping to a
  // small buffer.
  uint64_t rounded = (uint64_t(n) + 31) / 32 * 32;
  if (rounded > UINT32_MAX) throw std::bad_alloc();
  if (capacity >= rounded) return;
  rcptr<char> grown;
  grown.Alloc(uint32_t(rounded));
  if (buffer) std::memcpy(grown.Get(), buffer.Get(), length);
  grown[length] = '\0';
  buffer = std::move(grown);
  capacity = uint32_t(rounded);
}

void DString::Replace(uint32_t n, const rcptr<char>& source, uint32_t c) {
  if (source.Get() == nullptr || c == 0) {
    length = 0;
    if (buffer) buffer[0] = '\0';
    return;
  }
  if (n > length) n = length;
  // A source inside this string's own buffer is copied first: the tail move and a reallocation
  // would change it under us.
  std::string ownCopy;
  const char* from = source.Get();
  if (buffer && from >= buffer.Get() && from < buffer.Get() + capacity) {
    ownCopy.assign(from, c);
    from = ownCopy.data();
  }
  // Growth is needed only when the inserted part is longer than the part it replaces. Example:
  // "hello" with n = 2 and "XYZ" (c = 3) reserves 7 bytes, moves "llo" from offset 2 to offset 3,
  // then writes XYZ, giving "XYZllo" of length 6.
  if (n < c) Reserve(length - n + c + 1);
  if (n != c) std::memmove(buffer.Get() + c, buffer.Get() + n, length - n);  // memmove picks the direction
  std::memcpy(buffer.Get(), from, c);
  length = length + c - n;
  buffer[length] = '\0';
}

void DString::Assign(const rcptr<char>& t) {
  Replace(length, t, t.Get() != nullptr ? uint32_t(std::strlen(t.Get())) : 0);
}

void DString::Append(const rcptr<char>& t) {
  if (t.Get() == nullptr) return;
  uint32_t added = uint32_t(std::strlen(t.Get()));
  std::string ownCopy;
  const char* from = t.Get();
  if (buffer && from >= buffer.Get() && from < buffer.Get() + capacity) {
    ownCopy.assign(from, added);
    from = ownCopy.data();
  }
  Reserve(length + added + 1);
  std::memcpy(buffer.Get() + length, from, added);
  length += added;
  buffer[length] = '\0';
}

void DString::UpdateLength() {
  if (!buffer) return;
  length = uint32_t(strnlen(buffer.Get(), capacity));
  // A caller that filled the whole buffer left no NUL: cut the last byte so that the text stays
  // terminated inside the buffer and later edits never write past it.
  if (length == capacity && capacity != 0) {
    length = capacity - 1;
    buffer[length] = '\0';
  }
}

rcptr<char> DString::GetString() const {
  if (buffer) return buffer;
  static char empty[1] = "";
  // Without a buffer the handle points at a static empty text rather than null, so callers can
  // always read a terminated string.
  return rcptr<char>::Borrow(empty);
}

bool DString::IsEqual(const rcptr<char>& t) const {
  const char* other = text(t);
  if (!buffer) return other[0] == '\0';
  uint32_t otherLength = uint32_t(std::strlen(other));
  return otherLength == length && DstrCompareN(buffer, t, length) == 0;
}

int DString::_CompareNoCaseN(const rcptr<char>& ha, const rcptr<char>& hb, uint32_t n) {
  const char* a = text(ha);
  const char* b = text(hb);
  uint32_t i = 0;
  while (i < n) {
    // Only 0 and 1 come back: the result tells equality, never order.
    if (a[i] == '\0') return b[i] == '\0' ? 0 : 1;
    if (b[i] == '\0') return 1;
    bool la = lead(a[i]);
    bool lb = lead(b[i]);
    if (la || lb) {
      // A double-byte character matches only when both sides start one here and both of its bytes
      // are identical; no case folding applies inside it.
      if (!(la && lb) || a[i] != b[i] || a[i + 1] != b[i + 1]) return 1;
      if (a[i + 1] == '\0')  // a lead byte cut off by the end: both end here
        return 0;
      i += 2;
      continue;
    }
    // Case folding covers A-Z and a-z only, so a letter matches its other case, while any other
    // differing byte ends the compare.
    if (a[i] != b[i] && !(isAsciiLetter(a[i]) && lowerAscii(a[i]) == lowerAscii(b[i]))) return 1;
    ++i;
  }
  return 0;
}

int DString::CompareNoCase(const rcptr<char>& a, const rcptr<char>& b) {
  size_t la = std::strlen(text(a));
  size_t lb = std::strlen(text(b));
  if (la != lb) return 1;
  return _CompareNoCaseN(a, b, uint32_t(la));
}

int DstrCompareN(const rcptr<char>& ha, const rcptr<char>& hb, uint32_t n) {
  const char* a = text(ha);
  const char* b = text(hb);
  for (uint32_t i = 0; i < n; ++i) {
    if (a[i] == '\0') return b[i] == '\0' ? 0 : 1;
    if (b[i] == '\0' || a[i] != b[i]) return 1;
  }
  return 0;
}

void DstrCopyN(char* destination, const rcptr<char>& t, uint32_t n) {
  if (n == 0 || destination == nullptr) return;
  const char* s = text(t);
  uint32_t i = 0;
  // Example: n = 4 with "hello" copies "hel" and then the NUL.
  while (i + 1 < n && s[i] != '\0') {
    destination[i] = s[i];
    ++i;
  }
  destination[i] = '\0';
}

void DstrCopy(char* destination, const rcptr<char>& t) { std::strcpy(destination, text(t)); }

void DstrAppend(char* destination, const rcptr<char>& t) { std::strcat(destination, text(t)); }

uint32_t DstrToUnits(const rcptr<char>& t, uint16_t* units, uint32_t byteLimit) {
  const char* s = text(t);
  uint32_t count = 0;
  uint32_t i = 0;
  while (i < byteLimit && s[i] != '\0') {
    uint8_t b = static_cast<uint8_t>(s[i]);
    // Example: a lead byte 0x88 followed by 0x9F gives the unit 0x889F. The trail is taken only
    // when it is inside the limit and is not the NUL.
    if (lead(s[i]) && i + 1 < byteLimit && s[i + 1] != '\0') {
      units[count++] = static_cast<uint16_t>(b * 256 + static_cast<uint8_t>(s[i + 1]));
      i += 2;
    } else {
      units[count++] = b;
      ++i;
    }
  }
  units[count] = 0;
  return count;
}

uint32_t DstrFromUnits(const uint16_t* units, char* t, uint32_t unitLimit) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < unitLimit && units[i] != 0; ++i) {
    // Units 1-255 come back as one byte each, so a unit made from a lead byte with no trail
    // returns as that byte alone.
    if (units[i] > 255) {
      t[out++] = static_cast<char>(units[i] >> 8);
      t[out++] = static_cast<char>(units[i] & 0xFF);
    } else {
      t[out++] = static_cast<char>(units[i]);
    }
  }
  // The NUL is counted: the units 0x41 and 0x889F give 4 bytes.
  t[out++] = '\0';
  return out;
}

}  // namespace kosm
