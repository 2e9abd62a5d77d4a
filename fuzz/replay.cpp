// Replay files from untrusted bytes: the header (its version taken from the input so that the check
// passes), then two controller records read and played back for a bounded number of frames. Fatal
// log entries throw, as the application's hook does.
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>

#include "app/Controller.h"
#include "app/Replay.h"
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
std::string inputName() { return "replay_fuzz_" + std::to_string(getpid()) + ".rpy"; }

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
  uint32_t version =
      size >= 4 ? (uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3]) : 0;
  try {
    uint32_t seed = 0;
    if (replayReadHeader(file, version, "fuzz", &seed)) {
      std::unique_ptr<ControllerReplay> players[2];
      players[0] = std::make_unique<ControllerReplay>(file);
      players[1] = std::make_unique<ControllerReplay>(file);
      for (int frame = 0; frame < 1024; ++frame) {
        players[0]->refresh();
        players[1]->refresh();
      }
    }
  } catch (const Fatal&) {
  }
  velFileClose(file);
  return 0;
}
