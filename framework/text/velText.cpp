/*
 * UTF-16 text helpers: bounded copy and append, comparison with ASCII and full-width Latin case
 * folding, character classes, and UTF-8 conversion for units of up to 3 bytes. It also holds a
 * tokenizer for space-separated key = value items with quotes and escapes. velTextReadToken does
 * the scanning; velTextSkipItem and velTextReadItemKey call it in key mode, and again in value
 * mode after an '='. The equals, quote and escape tests also accept full-width or typographic
 * forms.
 */
#include "framework/text/velText.h"

#include <cstdlib>
#include <cstring>

#include "framework/core/velCore.h"

namespace {

// The terminator counts as a line end, so a token scan always stops at the end of the text.
bool isLineEnd(char16_t u) { return u == 0 || u == u'\n' || u == u'\r'; }
// The full-width equals sign U+FF1D also separates a key from its value.
bool isEquals(char16_t u) { return u == u'=' || u == u'\uFF1D'; }
// The right double quotation mark U+201D toggles quoting just like '"'.
bool isQuote(char16_t u) { return u == u'"' || u == u'\u201D'; }
// The full-width yen sign U+FFE5 escapes just like a backslash.
bool isEscape(char16_t u) { return u == u'\\' || u == u'\uFFE5'; }

// A null stop set stops nothing.
bool inStopSet(const char16_t* stopSet, char16_t u) {
  if (stopSet == nullptr) return false;
  for (const char16_t* s = stopSet; *s != 0; ++s) {
    if (*s == u) return true;
  }
  return false;
}

}  // namespace

uint32_t velTextLength(const char16_t* text) {
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Returns a pointer to the source's terminator when the text fit whole, null when it was cut, and
// the source itself when capacity is below 2. Capacity 1 writes only a terminator; capacity 0
// writes nothing.
const char16_t* velTextCopy(const char16_t* source, char16_t* destination, uint32_t capacity) {
  if (capacity < 2) {
    if (capacity == 1) destination[0] = 0;
    return source;
  }
  uint32_t i = 0;
  for (; i < capacity - 1; ++i) {
    destination[i] = source[i];
    if (source[i] == 0) return source + i;
  }
  destination[i] = 0;
  // The loop copied capacity - 1 units without meeting a terminator. If the next source unit is
  // the terminator, the text still fit exactly. For example, "abc" with capacity 4 copies 3 units
  // and returns source + 3.
  return source[i] == 0 ? source + i : nullptr;
}

void velTextAppend(char16_t* destination, uint32_t capacity, const char16_t* text) {
  // used stops at capacity when no terminator is found within it.
  uint32_t used = 0;
  while (used < capacity && destination[used] != 0) ++used;
  // At least one unit plus a terminator must fit after the existing text.
  if (used + 1 >= capacity) return;  // full, or not even terminated within the capacity
  velTextCopy(text, destination + used, capacity - used);
}

char16_t* velTextDuplicate(const char16_t* text) {
  // Length plus the terminator, in bytes. The copy must be released with free.
  const size_t bytes = (static_cast<size_t>(velTextLength(text)) + 1) * sizeof(char16_t);
  auto* copy = static_cast<char16_t*>(velMemoryCheck(std::malloc(bytes)));
  std::memcpy(copy, text, bytes);
  return copy;
}

bool velTextIsEqual(const char16_t* a, const char16_t* b) {
  if (a == b) return true;
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

// Adding 0x20 maps A..Z to a..z, and full-width Ａ..Ｚ (FF21..FF3A) to ａ..ｚ (FF41..FF5A). Every
// other unit is returned unchanged.
char16_t velTextFoldUnit(char16_t u) {
  if (u >= u'A' && u <= u'Z') return static_cast<char16_t>(u + 0x20);
  if (u >= 0xFF21 && u <= 0xFF3A) return static_cast<char16_t>(u + 0x20);
  return u;
}

// Compares at most n units and stops early at a shared terminator. Only zero folds to zero, so
// when a[i] is the terminator, b[i] is too.
bool velTextIsEqualNoCase(const char16_t* a, const char16_t* b, uint32_t n) {
  if (a == b) return true;
  for (uint32_t i = 0; i < n; ++i) {
    if (velTextFoldUnit(a[i]) != velTextFoldUnit(b[i])) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

void velTextToLower(char16_t* text) {
  for (; *text != 0; ++text) *text = velTextFoldUnit(*text);
}

bool velTextIsDigit(char16_t u) { return (u >= u'0' && u <= u'9') || (u >= 0xFF10 && u <= 0xFF19); }

// Line feed and carriage return are not spaces, so the tokenizer can end tokens at them.
bool velTextIsSpace(char16_t u) { return u == 0x0009 || u == 0x0020 || u == 0x3000; }

// 0x0A and 0x0D are excluded, so line ends pass through to the line-end checks. Zero is included.
bool velTextIsControl(char16_t u) {
  return u <= 0x0008 || u == 0x000B || u == 0x000C || (u >= 0x000E && u <= 0x001F) ||
         (u >= 0x007F && u <= 0x00A0) || u == 0x00AD || (u >= 0x2000 && u <= 0x200F) || u == 0x2011 ||
         (u >= 0x2028 && u <= 0x202F) || (u >= 0x205F && u <= 0x206F);
}

// Each UTF-16 unit is encoded on its own by its value: 1 byte below 0x80, 2 below 0x800, 3
// otherwise. The result is the byte count, not counting the terminator.
uint32_t velTextToUtf8(char* destination, uint32_t byteCapacity, const char16_t* source,
                       uint32_t* unitsConverted) {
  // A null destination means counting only, whatever capacity is given.
  if (destination == nullptr) byteCapacity = 0;
  uint32_t written = 0;
  uint32_t units = 0;
  for (const char16_t* p = source; *p != 0; ++p) {
    const uint32_t u = *p;
    uint8_t bytes[3];
    uint32_t n;
    if (u >= 0x800) {
      bytes[0] = static_cast<uint8_t>(0xE0 | (u >> 12));
      bytes[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      bytes[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      n = 3;
    } else if (u >= 0x80) {
      bytes[0] = static_cast<uint8_t>(0xC0 | (u >> 6));
      bytes[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      n = 2;
    } else {
      bytes[0] = static_cast<uint8_t>(u);
      n = 1;
    }
    if (destination != nullptr) {
      // Both the unit's bytes and a terminator must fit. Conversion ends at the first unit that
      // does not fit, even if a later, shorter unit would.
      if (written + n + 1 > byteCapacity) break;
      std::memcpy(destination + written, bytes, n);
    }
    written += n;
    ++units;
  }
  // The terminator is written even when no unit fit, as long as capacity is above 0.
  if (destination != nullptr && byteCapacity > 0) destination[written] = 0;
  if (unitsConverted != nullptr) *unitsConverted = units;
  return written;
}

// Only the lead byte's high bits pick the sequence length, 1 to 4. A 4-byte sequence becomes '?',
// and any other byte stands for the unit of its own value. The result is the number of units.
uint32_t velTextFromUtf8(char16_t* destination, uint32_t capacity, const char* source,
                         uint32_t* bytesConsumed) {
  if (destination == nullptr) capacity = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(source);
  uint32_t written = 0;
  uint32_t consumed = 0;
  while (*p != 0) {
    const uint8_t c = *p;
    uint32_t n;
    char16_t unit;
    if ((c & 0xF8) == 0xF0) {
      n = 4;
    } else if ((c & 0xF0) == 0xE0) {
      n = 3;
    } else if ((c & 0xE0) == 0xC0) {
      n = 2;
    } else {
      n = 1;
    }
    bool cut = false;
    // A sequence cut short by the terminator ends decoding and yields no unit.
    for (uint32_t k = 1; k < n; ++k) {
      if (p[k] == 0) {
        cut = true;
        break;
      }
    }
    if (cut) break;
    if (n == 4) {
      unit = u'?';
    } else if (n == 3) {
      unit = static_cast<char16_t>(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    } else if (n == 2) {
      unit = static_cast<char16_t>(((c & 0x1F) << 6) | (p[1] & 0x3F));
    } else {
      unit = c;
    }
    if (destination == nullptr) {
      ++written;
      consumed += n;
    } else if (written + 2 <= capacity) {
      destination[written++] = unit;
      consumed += n;
    }
    p += n;
  }
  if (destination != nullptr && capacity > 0) destination[written] = 0;
  if (bytesConsumed != nullptr) *bytesConsumed = consumed;
  return written;
}

const char16_t* velTextSkipSpace(const char16_t* text) {
  while (*text != 0 && (velTextIsSpace(*text) || velTextIsControl(*text))) ++text;
  return text;
}

// A line end always ends the token, even inside quotes or after an escape. Outside quotes, the
// token also ends at a stop unit, a space, a control unit, or, in key mode, an equals sign. Quotes
// toggle and are dropped. An escape is dropped and makes the next unit literal. At most capacity -
// 1 units are stored, but scanning continues to the token's end, and the result points at the unit
// that ended it.
const char16_t* velTextReadToken(const char16_t* text, const char16_t* stopSet, char16_t* destination,
                                 uint32_t capacity, bool keyMode) {
  const char16_t* p = velTextSkipSpace(text);
  bool quoted = false;
  bool escaped = false;
  uint32_t stored = 0;
  for (;; ++p) {
    const char16_t u = *p;
    if (isLineEnd(u)) break;
    if (!escaped) {
      if (!quoted &&
          (inStopSet(stopSet, u) || velTextIsSpace(u) || velTextIsControl(u) || (keyMode && isEquals(u)))) {
        break;
      }
      if (isQuote(u)) {
        quoted = !quoted;
        continue;
      }
      if (isEscape(u)) {
        escaped = true;
        continue;
      }
    }
    // Reached for any stored unit, including the unit after an escape, so a quote, space or escape
    // can be stored as text.
    escaped = false;
    if (destination != nullptr && stored + 1 < capacity) destination[stored++] = u;
  }
  // A null destination or capacity 0 turns the call into a skip with no writing.
  if (destination != nullptr && capacity != 0) destination[stored] = 0;
  return p;
}

const char16_t* velTextSkipItem(const char16_t* text, const char16_t* stopSet) {
  // Skips the key and, if '=' follows it, the value, and then the spaces after them. So the result
  // is the start of the next item.
  const char16_t* p = velTextSkipSpace(velTextReadToken(text, stopSet, nullptr, 0, true));
  if (isEquals(*p)) p = velTextSkipSpace(velTextReadToken(p + 1, stopSet, nullptr, 0, false));
  return p;
}

const char16_t* velTextReadItemKey(uint32_t capacity, char16_t* destination, const char16_t* text,
                                   const char16_t* stopSet) {
  if (capacity != 0 && destination != nullptr) destination[0] = 0;
  const char16_t* p = velTextReadToken(text, stopSet, destination, capacity, true);
  const char16_t* q = velTextSkipSpace(p);
  // With '=' after the key, the value is skipped and the result points just past it. Otherwise the
  // result is the end of the key, before any spaces.
  if (isEquals(*q)) return velTextReadToken(q + 1, stopSet, nullptr, 0, false);
  return p;
}
