/*
 * Unquotes tokens that the 3D layer reads. A scanner steps by single or double-byte characters of
 * the platform code page, drops double quotes and backslashes, and copies every other character
 * until NUL, LF or CR. The DString variant first copies at most 264 bytes into the caller's buffer
 * and then unquotes that buffer in place.
 */
#include "render3d/core/L3DStringUtil.h"

#include <cstring>

#include "platform/CodePage.h"

namespace {

// The next character: one byte, or a lead byte with its trail. A lead byte right before the
// terminating NUL stands alone, so the NUL is never stepped over.
uint32_t nextChar(const uint8_t*& p, uint32_t& width) {
  const uint8_t c = p[0];
  if (platform::isLeadByte(c) && p[1] != 0) {
    width = 2;
    return uint32_t(c) << 8 | p[1];
  }
  width = 1;
  return c;
}

bool endsToken(uint32_t c, uint32_t width) { return width == 1 && (c == 0 || c == '\n' || c == '\r'); }

}  // namespace

uint32_t l3dUnquoteString(char* buffer, uint32_t size, const char* source) {
  const auto* p = reinterpret_cast<const uint8_t*>(source);
  uint32_t i = 0;
  bool escape = false;
  auto copy = [&](const uint8_t* from, uint32_t width) {
    // A character is copied only if it and the final NUL still fit, and a double-byte character is
    // never split: with size 4, "ab" and then a double-byte character, the pair is dropped at i =
    // 2, but a following single byte still fits at 3.
    if (i + width < size) {
      std::memcpy(buffer + i, from, width);
      i += width;
    }
  };
  auto finish = [&](uint32_t c) {
    if (size != 0) buffer[i < size ? i : size - 1] = '\0';
    return c;
  };
  for (;;) {
    uint32_t width = 0;
    const uint32_t c = nextChar(p, width);
    // A backslash right before the end is lost, and an open quote also ends at NUL, LF or CR;
    // spaces never end the token.
    if (endsToken(c, width)) return finish(c);
    const uint8_t* at = p;
    p += width;
    if (escape) {
      escape = false;
      copy(at, width);
      continue;
    }
    if (width == 1 && c == '\\') {
      escape = true;
      continue;
    }
    // Quoted and unquoted text are joined, so "a b"\"c yields a b"c.
    if (width == 1 && c == '"') {
      for (;;) {
        uint32_t w = 0;
        const uint32_t q = nextChar(p, w);
        if (endsToken(q, w)) return finish(q);
        const uint8_t* qa = p;
        p += w;
        if (escape) {
          escape = false;
          copy(qa, w);
        } else if (w == 1 && q == '"') {
          break;
        } else if (w == 1 && q == '\\') {
          escape = true;
        } else {
          copy(qa, w);
        }
      }
      continue;
    }
    copy(at, width);
  }
}

uint32_t l3dUnquoteDString(char* buffer, const kosm::DString& string) {
  // The buffer must hold 264 bytes; a longer string keeps 263 characters and a NUL.
  const uint32_t n = string.GetLength() + 1 < 264 ? string.GetLength() + 1 : 264;
  const char* text = string.Get();
  uint32_t k = 0;
  bool terminated = false;
  while (k < n) {
    buffer[k] = text[k];
    if (text[k++] == '\0') {
      terminated = true;
      break;
    }
  }
  if (!terminated) buffer[n - 1] = '\0';
  // In place, the output never runs ahead of the read position, because each copied character is
  // consumed before it is written and quotes and backslashes write nothing.
  return l3dUnquoteString(buffer, 264, buffer);
}
