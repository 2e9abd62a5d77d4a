// Random source text never crashes the script compiler, and whatever it accepts is a well-formed
// compiled file that keeps the VM's invariants.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "squirrel/compiler/sqcompiler.h"
#include "squirrel/compiler/tests/cnut_inspect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each byte is one code unit, except that 0xFF takes the next two bytes as a full UTF-16 unit.
  std::u16string src;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF && i + 2 < size) {
      src.push_back(static_cast<char16_t>(data[i + 1] | data[i + 2] << 8));
      i += 2;
    } else {
      src.push_back(data[i]);
    }
  }
  for (bool debug : {false, true}) {
    std::vector<uint8_t> out;
    sqc::CompileError err;
    if (!sqc::compileToBytes(src, u"fuzz.nut", debug, out, err)) {
      if (err.message.empty() || err.line < 1 || err.column < 1) std::abort();
      return 0;
    }
    auto f = cnut::read(out);
    if (!f) std::abort();
    auto problems = cnut::check(*f);
    if (!problems.empty()) {
      std::fprintf(stderr, "%s\n", problems.front().c_str());
      std::abort();
    }
  }
  return 0;
}
