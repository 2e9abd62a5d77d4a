// Parameter files from untrusted bytes, read through the framework's file layer as at start-up.
// Fatal log entries throw, as the application's hook does; a file that reads whole must hold no more
// values than its bytes allow.
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/ParameterFile.h"
#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/log/velLog.h"

namespace {

struct Fatal {};

void quietSink(int32_t, const char16_t*) {}
void throwingHook(int32_t level) {
  if (level == VEL_LOG_ERROR) throw Fatal{};
}

// The input file's name, next to the program (where relative framework paths lead).
std::string inputName() { return "parameter_fuzz_" + std::to_string(getpid()) + ".prm"; }

const char16_t* inputPath() {
  static std::u16string path = [] {
    std::u16string p;
    for (char c : inputName()) p += static_cast<char16_t>(c);
    return p;
  }();
  return path.c_str();
}

void removeInput() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  std::string dir(self, static_cast<size_t>(n));
  dir.resize(dir.rfind('/') + 1);
  unlink((dir + inputName()).c_str());
}

bool writeInput(const uint8_t* data, size_t size) {
  VelFile* file = velFileOpen(VEL_FILE_MODE_WRITE, inputPath(), VEL_FILE_CREATE);
  if (!file) return false;
  uint32_t written = 0;
  if (size) velFileWrite(file, data, static_cast<uint32_t>(size), &written);
  velFileClose(file);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    velCoreInit();
    velLogSetSink(quietSink);
    velLogSetHook(throwingHook);
    std::atexit(removeInput);
    return true;
  }();
  (void)ready;
  if (size > (1u << 20) || !writeInput(data, size)) return 0;
  VelFile* file = velFileOpen(VEL_FILE_MODE_DISK, inputPath(), 0);
  if (!file) return 0;
  try {
    ParameterFileData parameters;
    if (parameterFileRead(file, u"fuzz.prm", &parameters)) {
      size_t bytes = 8 + parameters.integers.size() * 4;
      for (const std::u16string& text : parameters.strings) bytes += 4 + text.size() * 2;
      if (bytes > size) std::abort();  // more values than the file holds
    }
  } catch (const Fatal&) {
  }
  velFileClose(file);
  return 0;
}
