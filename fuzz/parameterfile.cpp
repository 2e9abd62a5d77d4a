// Parameter files from untrusted bytes, read through the framework's file layer as at start-up.
// Fatal log entries throw, as the application's hook does; a file that reads whole must hold no more
// values than its bytes allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/ParameterFile.h"
#include "fuzz/FuzzFrameworkFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzfile::setUp("parameter_fuzz", ".prm");
  if (size > (1u << 20)) return 0;
  VelFile* file = fuzzfile::openInput(data, size);
  if (!file) return 0;
  try {
    ParameterFileData parameters;
    if (parameterFileRead(file, u"fuzz.prm", &parameters)) {
      size_t bytes = 8 + parameters.integers.size() * 4;
      for (const std::u16string& text : parameters.strings) bytes += 4 + text.size() * 2;
      if (bytes > size) std::abort();  // more values than the file holds
    }
  } catch (const fuzzfile::Fatal&) {
  }
  velFileClose(file);
  return 0;
}
