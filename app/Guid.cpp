/*
 * Compares two identifiers word by word and stops at the first word that differs.
 */
#include "app/Guid.h"

int32_t IsEqualGUID(const platform::GUID* a, const platform::GUID* b) {
  for (int i = 0; i < 4; ++i) {
    if (a->words[i] != b->words[i]) return 0;
  }
  return 1;
}
