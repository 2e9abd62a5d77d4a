/*
 * Converts between Shift-JIS (CP932) and UTF-16 through per-thread iconv descriptors, and between
 * UTF-8 and UTF-16 by hand. Each Shift-JIS conversion gets its descriptor from converter, which
 * opens it on first use and resets its shift state. The conversion then drains iconv through a
 * 512-byte buffer, looping again on E2BIG. On a rejected character it emits one substitute, skips
 * that character and fetches the reset descriptor again. utf16ToMultiByte first cuts the input at
 * unpaired surrogates so that iconv sees only well-formed runs. The UTF-8 routines substitute
 * U+FFFD for malformed input and never stop early.
 */
#include "platform/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace platform {

namespace {

// One converter pair per thread: an iconv descriptor keeps shift state and must not be shared. The
// descriptors live in trivially destructible thread-locals so that conversions keep working in exit
// handlers that run after the thread's destructors (a log line written while the program ends); the
// closer releases them when the thread ends, and a conversion after that opens them again.
thread_local iconv_t tlToUtf16 = nullptr;
thread_local iconv_t tlFromUtf16 = nullptr;

struct ConverterCloser {
  ~ConverterCloser() {
    for (iconv_t* slot : {&tlToUtf16, &tlFromUtf16}) {
      // Each slot is nulled after closing, so a later conversion on this thread opens a fresh
      // descriptor rather than reusing a closed one.
      if (*slot != nullptr) iconv_close(*slot);
      *slot = nullptr;
    }
  }
};
thread_local ConverterCloser tlCloser;

// Throws std::runtime_error when iconv_open reports the pair unsupported; it signals that with
// (iconv_t)-1, not null.
iconv_t converter(iconv_t& slot, const char* to, const char* from) {
  (void)&tlCloser;  // registers the closer for this thread
  if (slot == nullptr) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    slot = cd;
  }
  // Runs on every fetch, so a conversion never inherits shift state left by an earlier one that
  // stopped partway.
  iconv(slot, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  return slot;
}

// CP932 is the code page with the vendor extensions (NEC and IBM rows) that the program's data uses.
constexpr const char* kCodePage = "CP932";

iconv_t toUtf16() { return converter(tlToUtf16, "UTF-16LE", kCodePage); }

iconv_t fromUtf16() { return converter(tlFromUtf16, kCodePage, "UTF-16LE"); }

constexpr char16_t kMissingWide = u'\u30FB';
constexpr char kMissingNarrow = '?';
constexpr char16_t kReplacement = u'\uFFFD';

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

// Bytes 0xA0 to 0xDF lie outside both ranges, so each of them is a whole single-byte character.
bool isLeadByte(uint8_t byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

std::u16string multiByteToUtf16(std::string_view text) {
  std::u16string out;
  // Each Shift-JIS character, of one byte or two, yields at most one UTF-16 unit.
  out.reserve(text.size());
  iconv_t cd = toUtf16();
  size_t pos = 0;
  char buffer[512];
  while (pos < text.size()) {
    char* in = const_cast<char*>(text.data() + pos);
    size_t inLeft = text.size() - pos;
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    // iconv converts as much as fits in buffer. E2BIG only means the buffer filled, and the next
    // pass resumes from pos.
    size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // Saved at once, before the push_back calls below can change errno.
    int err = errno;
    size_t produced = static_cast<size_t>(outPtr - buffer);
    // Reassembles little-endian unit pairs; for example, bytes 0x42 0x30 give U+3042.
    for (size_t i = 0; i + 1 < produced; i += 2)
      out.push_back(static_cast<char16_t>(static_cast<uint8_t>(buffer[i]) |
                                          (static_cast<uint8_t>(buffer[i + 1]) << 8)));
    // inLeft is what iconv did not consume, so pos lands on the first byte it rejected, or on the
    // end when it finished.
    pos = text.size() - inLeft;
    if (r != static_cast<size_t>(-1) || err == E2BIG) continue;
    // An invalid or cut character: one substitute for the whole character, then go on.
    out.push_back(kMissingWide);
    // Two bytes are skipped only when a lead byte has a possible trail byte (0x40 or above) after
    // it. For example, 0x81 0x20 skips only 0x81, so the space still converts.
    size_t skip = 1;
    if (isLeadByte(static_cast<uint8_t>(text[pos])) && pos + 1 < text.size() &&
        static_cast<uint8_t>(text[pos + 1]) >= 0x40)
      skip = 2;
    pos += skip;
    // Fetching again resets the shift state that the failed call left behind.
    cd = toUtf16();
  }
  return out;
}

std::string utf16ToMultiByte(std::u16string_view text) {
  std::string out;
  // A CP932 character takes at most two bytes, and every UTF-16 unit yields at most one character
  // or one '?'.
  out.reserve(text.size() * 2);
  iconv_t cd = fromUtf16();
  size_t i = 0;
  char buffer[512];
  while (i < text.size()) {
    // Hand iconv a run without unpaired surrogates; those become '?' here.
    size_t end = i;
    while (end < text.size()) {
      char16_t c = text[end];
      if (isHighSurrogate(c)) {
        if (end + 1 < text.size() && isLowSurrogate(text[end + 1])) {
          end += 2;
          continue;
        }
        break;
      }
      if (isLowSurrogate(c)) break;
      ++end;
    }
    // end equals i only when text[i] is itself an unpaired surrogate, which becomes a single '?'.
    if (end == i) {
      out.push_back(kMissingNarrow);
      ++i;
      continue;
    }
    std::string bytes;
    bytes.reserve((end - i) * 2);
    for (size_t k = i; k < end; ++k) {
      // The run is serialised as UTF-16LE bytes, the form the descriptor was opened for.
      bytes.push_back(static_cast<char>(text[k] & 0xFF));
      bytes.push_back(static_cast<char>(text[k] >> 8));
    }
    size_t pos = 0;
    while (pos < bytes.size()) {
      char* in = bytes.data() + pos;
      size_t inLeft = bytes.size() - pos;
      char* outPtr = buffer;
      size_t outLeft = sizeof buffer;
      size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
      int err = errno;
      out.append(buffer, static_cast<size_t>(outPtr - buffer));
      pos = bytes.size() - inLeft;
      if (r != static_cast<size_t>(-1) || err == E2BIG) continue;
      out.push_back(kMissingNarrow);
      char16_t c = static_cast<char16_t>(static_cast<uint8_t>(bytes[pos]) |
                                         (static_cast<uint8_t>(bytes[pos + 1]) << 8));
      // A rejected character that starts with a high surrogate is a whole pair of four bytes. So,
      // for example, an emoji with no CP932 form becomes one '?', not two.
      pos += isHighSurrogate(c) ? 4 : 2;
      cd = fromUtf16();
    }
    i = end;
  }
  return out;
}

// For example, U+3042 is below 0x10000 and encodes as E3 81 82.
std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (isHighSurrogate(static_cast<char16_t>(c))) {
      if (i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
      }
    } else if (isLowSurrogate(static_cast<char16_t>(c))) {
      c = kReplacement;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    uint32_t c;
    size_t len;
    uint32_t min;
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      len = 2;
      min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      len = 3;
      min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      len = 4;
      min = 0x10000;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len && i + k < text.size(); ++k) {
      uint8_t t = static_cast<uint8_t>(text[i + k]);
      if ((t & 0xC0) != 0x80) break;
      c = (c << 6) | (t & 0x3F);
    }
    // Rejects sequences cut short, overlong forms (C0 80 decodes to 0, below min 0x80), values
    // above U+10FFFF and encoded surrogates.
    if (k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      // Malformed: one replacement for the bytes that looked like one sequence.
      out.push_back(kReplacement);
      // Skips the lead byte and the continuation bytes read so far. The byte that broke the
      // sequence is decoded next rather than swallowed.
      i += k;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      // For example, U+1F600 minus 0x10000 is 0xF600, which gives D83D and DE00.
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
  return out;
}

}  // namespace platform
