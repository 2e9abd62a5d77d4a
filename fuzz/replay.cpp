// Replay files from untrusted bytes: the header (its version taken from the input so that the check
// passes), then two controller records read and played back for a bounded number of frames. Fatal
// log entries throw, as the application's hook does.
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <string>

#include "app/Controller.h"
#include "app/Replay.h"
#include "fuzz/FuzzFrameworkFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzfile::setUp("replay_fuzz", ".rpy");
  if (size > (1u << 20)) return 0;
  VelFile* file = fuzzfile::openInput(data, size);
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
  } catch (const fuzzfile::Fatal&) {
  }
  velFileClose(file);
  return 0;
}
