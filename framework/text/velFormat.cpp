// The framework's formatter. The platform's wide printf cannot be used (its wchar_t is 32-bit), so
// the conversions are parsed here: text pieces are produced in UTF-16 directly, numbers through the C
// library's snprintf in the "C" conventions. Byte strings are Shift-JIS, as the program's code page.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/core/velCore.h"
#include "framework/core/velCoreInternal.h"
#include "framework/memory/velMemory.h"
#include "framework/text/velText.h"
#include "platform/CodePage.h"

namespace {

VelSpinLock g_scratchLock;
VelArray g_units;  // the formatted UTF-16 result
VelArray g_bytes;  // one number as the C library formats it

enum class Length { kDefault, kChar, kShort, kLong, kLongLong, kSize, kLongDouble, kWide };

// Appends to the scratch result; reports overflow once the result cannot fit the caller's buffer.
class Output {
 public:
  explicit Output(uint32_t limit) : limit_(limit) { velArrayResize(&g_units, 0); }

  bool overflow() const { return overflow_; }
  uint32_t remaining() const { return limit_ - g_units.count; }
  void setOverflow() { overflow_ = true; }
  uint32_t size() const { return g_units.count; }
  const char16_t* data() const { return static_cast<const char16_t*>(g_units.storage); }

  void put(std::u16string_view text) {
    if (overflow_) return;
    if (text.size() > limit_ - g_units.count) {
      overflow_ = true;
      return;
    }
    const uint32_t at = g_units.count;
    auto* storage = static_cast<char16_t*>(velArrayResize(&g_units, at + static_cast<uint32_t>(text.size())));
    std::memcpy(storage + at, text.data(), text.size() * sizeof(char16_t));
  }

  void pad(char16_t unit, uint64_t count) {
    if (overflow_) return;
    if (count > limit_ - g_units.count) {
      overflow_ = true;
      return;
    }
    const uint32_t at = g_units.count;
    auto* storage = static_cast<char16_t*>(velArrayResize(&g_units, at + static_cast<uint32_t>(count)));
    for (uint64_t i = 0; i < count; ++i) storage[at + i] = unit;
  }

  // A text piece padded to the width with spaces.
  void field(std::u16string_view text, uint64_t width, bool left) {
    const uint64_t fill = width > text.size() ? width - text.size() : 0;
    if (!left) pad(u' ', fill);
    put(text);
    if (left) pad(u' ', fill);
  }

 private:
  uint32_t limit_;
  bool overflow_ = false;
};

// Formats one number with the C library into the byte scratch and widens it (the output is ASCII).
template <typename T>
void putNumber(Output& out, const std::string& cFormat, T value) {
  const int needed = std::snprintf(nullptr, 0, cFormat.c_str(), value);
  if (needed < 0 || static_cast<uint64_t>(needed) > UINT32_MAX - 1) {
    out.pad(u' ', UINT64_MAX);  // cannot fit any buffer
    return;
  }
  auto* bytes = static_cast<char*>(velArrayResize(&g_bytes, static_cast<uint32_t>(needed) + 1));
  std::snprintf(bytes, static_cast<size_t>(needed) + 1, cFormat.c_str(), value);
  std::u16string wide(bytes, bytes + needed);
  out.put(wide);
}

// Shift-JIS bytes cut to at most `limit` bytes without splitting a double-byte character.
std::string_view cutMultiByte(const char* text, int64_t limit) {
  size_t n = 0;
  while (text[n] != 0) {
    const size_t step = platform::isLeadByte(static_cast<uint8_t>(text[n])) && text[n + 1] != 0 ? 2 : 1;
    if (limit >= 0 && n + step > static_cast<uint64_t>(limit)) break;
    n += step;
  }
  return std::string_view(text, n);
}

bool formatAll(Output& out, const char16_t* format, va_list args) {
  const char16_t* p = format;
  while (*p != 0) {
    if (*p != u'%') {
      const char16_t* start = p;
      while (*p != 0 && *p != u'%') ++p;
      out.put(std::u16string_view(start, static_cast<size_t>(p - start)));
      continue;
    }
    ++p;
    std::string flags;
    bool left = false;
    for (;; ++p) {
      if (*p == u'-') {
        left = true;
      } else if (*p != u'+' && *p != u' ' && *p != u'#' && *p != u'0') {
        break;
      }
      if (flags.find(static_cast<char>(*p)) == std::string::npos) flags += static_cast<char>(*p);
    }
    int64_t width = -1;
    if (*p == u'*') {
      width = va_arg(args, int);
      if (width < 0) {
        width = -width;
        left = true;
        if (flags.find('-') == std::string::npos) flags += '-';
      }
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') {
        width = (width < 0 ? 0 : width) * 10 + (*p - u'0');
        if (width > INT_MAX) return false;
        ++p;
      }
    }
    int64_t precision = -1;
    if (*p == u'.') {
      ++p;
      precision = 0;
      if (*p == u'*') {
        const int v = va_arg(args, int);
        precision = v < 0 ? -1 : v;
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') {
          precision = precision * 10 + (*p - u'0');
          if (precision > INT_MAX) return false;
          ++p;
        }
      }
    }
    Length length = Length::kDefault;
    if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
      length = Length::kLongLong;
      p += 3;
    } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
      p += 3;  // 32-bit, as the default
    } else if (p[0] == u'I') {
      length = Length::kSize;
      ++p;
    } else if (p[0] == u'h' && p[1] == u'h') {
      length = Length::kChar;
      p += 2;
    } else if (p[0] == u'h') {
      length = Length::kShort;
      ++p;
    } else if (p[0] == u'l' && p[1] == u'l') {
      length = Length::kLongLong;
      p += 2;
    } else if (p[0] == u'l') {
      length = Length::kLong;
      ++p;
    } else if (p[0] == u'w') {
      length = Length::kWide;
      ++p;
    } else if (p[0] == u'z' || p[0] == u't') {
      length = Length::kSize;
      ++p;
    } else if (p[0] == u'j') {
      length = Length::kLongLong;
      ++p;
    } else if (p[0] == u'L') {
      length = Length::kLongDouble;
      ++p;
    }
    const char16_t conv = *p;
    if (conv == 0) return false;
    ++p;
    // The output is bounded by the caller's capacity: a wider field, or more digits than fit, can
    // only overflow, and is not formatted at all.
    if (width > static_cast<int64_t>(out.remaining())) {
      out.setOverflow();
      return true;
    }
    if (precision > static_cast<int64_t>(out.remaining())) {
      const bool digits = std::u16string_view(u"diuxXofFeE").find(conv) != std::u16string_view::npos;
      const bool general = conv == u'g' || conv == u'G' || conv == u'a' || conv == u'A';
      if (digits || (general && flags.find('#') != std::string::npos)) {
        out.setOverflow();
        return true;
      }
      // Without '#', %g and %a stop at the last significant digit, which a double reaches long before.
      if (general) precision = 800;
    }
    // Appended rather than "%" + flags: the same string, without g++ 12's false overlap warning.
    std::string cFormat = "%";
    cFormat += flags;
    if (width >= 0) cFormat += std::to_string(width);
    if (precision >= 0) {
      cFormat += '.';
      cFormat += std::to_string(precision);
    }
    switch (conv) {
      case u'd':
      case u'i': {
        long long v;
        switch (length) {
          case Length::kChar:
            v = static_cast<signed char>(va_arg(args, int));
            break;
          case Length::kShort:
            v = static_cast<short>(va_arg(args, int));
            break;
          case Length::kLongLong:
            v = va_arg(args, long long);
            break;
          case Length::kSize:
            v = static_cast<long long>(va_arg(args, ptrdiff_t));
            break;
          default:
            v = static_cast<int32_t>(va_arg(args, int));
            break;
        }
        putNumber(out, cFormat + "lld", v);
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        unsigned long long v;
        switch (length) {
          case Length::kChar:
            v = static_cast<unsigned char>(va_arg(args, unsigned));
            break;
          case Length::kShort:
            v = static_cast<unsigned short>(va_arg(args, unsigned));
            break;
          case Length::kLongLong:
            v = va_arg(args, unsigned long long);
            break;
          case Length::kSize:
            v = va_arg(args, size_t);
            break;
          default:
            v = static_cast<uint32_t>(va_arg(args, unsigned));
            break;
        }
        putNumber(out, cFormat + "ll" + static_cast<char>(conv), v);
        break;
      }
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A': {
        if (length == Length::kLongDouble) {
          putNumber(out, cFormat + "L" + static_cast<char>(conv), va_arg(args, long double));
        } else {
          putNumber(out, cFormat + static_cast<char>(conv), va_arg(args, double));
        }
        break;
      }
      case u'p': {
        // As the platform prints pointers: all hex digits, upper case, no prefix.
        const auto v = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(args, void*)));
        char digits[2 * sizeof(void*) + 1];
        std::snprintf(digits, sizeof(digits), "%0*llX", static_cast<int>(2 * sizeof(void*)), v);
        const std::u16string wide(digits, digits + 2 * sizeof(void*));
        out.field(wide, width < 0 ? 0 : static_cast<uint64_t>(width), left);
        break;
      }
      case u'c':
      case u'C': {
        const int v = va_arg(args, int);
        const bool wide = conv == u'C' || length == Length::kLong || length == Length::kWide;
        char16_t unit[1];
        std::u16string converted;
        if (wide) {
          unit[0] = static_cast<char16_t>(v);
          out.field(std::u16string_view(unit, 1), width < 0 ? 0 : width, left);
        } else {
          const char byte = static_cast<char>(v);
          converted = platform::multiByteToUtf16(std::string_view(&byte, 1));
          out.field(converted, width < 0 ? 0 : width, left);
        }
        break;
      }
      case u's':
      case u'S': {
        const bool wide =
            (conv == u'S' && length != Length::kShort) || length == Length::kLong || length == Length::kWide;
        if (wide) {
          const char16_t* s = va_arg(args, const char16_t*);
          std::u16string_view text = s ? std::u16string_view(s) : std::u16string_view(u"(null)");
          if (precision >= 0 && text.size() > static_cast<uint64_t>(precision))
            text = text.substr(0, precision);
          out.field(text, width < 0 ? 0 : width, left);
        } else {
          const char* s = va_arg(args, const char*);
          if (s == nullptr) s = "(null)";
          const std::u16string converted = platform::multiByteToUtf16(cutMultiByte(s, precision));
          out.field(converted, width < 0 ? 0 : width, left);
        }
        break;
      }
      case u'%':
        out.put(u"%");
        break;
      case u'n':
        // Writing through an argument pointer is never honoured; the argument is consumed.
        (void)va_arg(args, void*);
        break;
      default:
        return false;
    }
    if (out.overflow()) return true;
  }
  return true;
}

}  // namespace

void velTextScratchInit() {
  velSpinLockClear(&g_scratchLock);
  velArrayFree(&g_units);  // scratch that entries before init may have grown
  velArrayFree(&g_bytes);
  velArrayInit(&g_units, sizeof(char16_t), 128);
  velArrayInit(&g_bytes, 1, 128);
}

void velTextScratchTerm() {
  velArrayFree(&g_units);
  velArrayFree(&g_bytes);
  g_units.count = 0;
  g_bytes.count = 0;
}

void velTextFormatV(char16_t* destination, uint32_t capacity, const char16_t* format, va_list args) {
  if (capacity == 0) return;
  VelSpinLockGuard guard(&g_scratchLock);
  // The scratch arrays also serve formatting before velCoreInit (log entries from process start).
  if (g_units.step == 0) {
    velArrayInit(&g_units, sizeof(char16_t), 128);
    velArrayInit(&g_bytes, 1, 128);
  }
  va_list copy;
  va_copy(copy, args);
  Output out(capacity - 1);
  const bool ok = formatAll(out, format, copy);
  va_end(copy);
  if (!ok || out.overflow()) {
    destination[0] = 0;
    return;
  }
  if (out.size() != 0) std::memcpy(destination, out.data(), out.size() * sizeof(char16_t));
  destination[out.size()] = 0;
}

void velTextFormat(char16_t* destination, uint32_t capacity, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  velTextFormatV(destination, capacity, format, args);
  va_end(args);
}
