// Shared by the loader tests: a small compiled file and a reader over bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "squirrel/squirrel.h"

namespace sqtest {

// `print("hi")` compiled without debug info under the source name "t/hi.nut".
inline std::vector<uint8_t> hiExample() {
  // Two hex digits per byte, concatenated without separators, so the total length must stay even
  // for the parser below.
  const char* hex =
      "FAFA"
      "52495153"
      "02000000"
      "54524150"
      "1000000808000000"
      "74002F00680069002E006E0075007400"
      "1000000804000000"
      "6D00610069006E00"
      "54524150"
      "020000000100000000000000"
      "010000000200000000000000"
      "0400000000000000"
      "54524150"
      "1000000805000000"
      "7000720069006E007400"
      "1000000802000000"
      "68006900"
      "54524150"
      "1000000804000000"
      "7400680069007300"
      "54524150"
      "54524150"
      "1000000804000000"
      "7400680069007300"
      "000000000000000003000000"
      "54524150"
      "0100000000000000"
      "0200000003000000"
      "54524150"
      "54524150"
      "0000000008010002"
      "0100000001030000"
      "0100000006010202"
      "0000000013FF0000"
      "54524150"
      "04000000"
      "0000"
      "4C494154";
  std::vector<uint8_t> out;
  // Stops at the string's terminating NUL; each step turns two characters into one byte in base
  // 16, e.g. "FA" becomes 250.
  for (size_t i = 0; hex[i]; i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  return out;
}

// Read cursor over a borrowed byte vector, which must outlive the Mem; pos never passes its size.
struct Mem {
  const std::vector<uint8_t>* data;
  size_t pos = 0;
};

inline SQInteger memRead(SQUserPointer up, SQUserPointer buf, SQInteger size) {
  Mem* m = static_cast<Mem*>(up);
  size_t left = m->data->size() - m->pos;
  // Copies the smaller of the request and the remainder, e.g. 10 bytes at pos 8 asked for 4 gives
  // 2.
  size_t n = static_cast<size_t>(size) < left ? static_cast<size_t>(size) : left;
  if (n) std::memcpy(buf, m->data->data() + m->pos, n);
  m->pos += n;
  // Returns the count actually copied, which is 0 once the data is exhausted.
  return static_cast<SQInteger>(n);
}

}  // namespace sqtest
