// Identifier comparison the settings pages use for adapter and pad identifiers.
#pragma once

#include <cstdint>

#include "platform/DirectInput.h"

// 1 when the two 16-byte identifiers are equal, compared as four 32-bit words in order, else 0.
int32_t IsEqualGUID(const platform::GUID* a, const platform::GUID* b);
