/*
 * Builds exception messages in a zeroed 256-byte field, copying at most 255 bytes so the last byte
 * always stays a terminator. Copies take the whole field.
 */
#include "base/DExcept.h"

#include <cstring>

namespace kosm {

DExcept::DExcept(const rcptr<char>& text) {
  std::memset(message, 0, sizeof message);
  const char* s = text.Get();
  if (s == nullptr) return;
  size_t n = 0;
  while (n < sizeof message - 1 && s[n] != '\0') ++n;
  // Example: a 300-character text copies its first 255 bytes.
  std::memcpy(message, s, n);
}

DExcept::DExcept(const DExcept& other) : DObject() { std::memcpy(message, other.message, sizeof message); }

DExcept& DExcept::operator=(const DExcept& other) {
  std::memcpy(message, other.message, sizeof message);
  return *this;
}

DExceptFile::DExceptFile() : DExcept("DExceptFile") {}

}  // namespace kosm
