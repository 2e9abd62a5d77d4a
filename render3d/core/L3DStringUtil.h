// Names as the 3D layer's text files write them: a token unquoted, its escapes resolved. The models'
// names and the sound-effect groups read them alike.
#pragma once

#include <cstdint>

#include "base/DString.h"

// Copies one token of `source` into `buffer` (NUL-terminated within `size` bytes) without its quotes
// and escapes; returns the character that ended it (0, LF or CR; a double-byte character as
// lead * 256 + trail never ends it).
uint32_t l3dUnquoteString(char* buffer, uint32_t size, const char* source);
// The string into a 264-byte buffer, unquoted in place.
uint32_t l3dUnquoteDString(char* buffer, const kosm::DString& string);
