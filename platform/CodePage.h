// Code-page stand-in: the program's multibyte code page is Shift-JIS (code page 932), whatever the
// Linux locale says. Conversions go through iconv; the lead-byte test is a fixed table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// True for a Shift-JIS lead byte (0x81-0x9F, 0xE0-0xFC): the next byte belongs to the same character,
// even when it is 0x5C ('\\').
bool isLeadByte(uint8_t byte);

// Shift-JIS to UTF-16 and back. Bytes that do not convert become U+30FB ('・') on the way in and '?'
// on the way out, as the platform's own conversions substitute; the result is never cut short.
std::u16string multiByteToUtf16(std::string_view text);
std::string utf16ToMultiByte(std::u16string_view text);

// UTF-8 at the few conversion points that use it (log file, script source, Linux file names).
// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);

}  // namespace platform
