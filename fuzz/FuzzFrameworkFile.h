// The input of a fuzz target as a file of the framework's file layer, for readers that take a VelFile:
// written next to the program (where relative framework paths lead) under a name of its own per
// process, and removed at exit. Fatal log entries throw Fatal, as the application's hook ends a run.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/log/velLog.h"

namespace fuzzfile {

struct Fatal {};

inline std::string& baseName() {
  static std::string name;
  return name;
}

inline const char16_t* inputPath() {
  static std::u16string path = [] {
    std::u16string p;
    for (char c : baseName()) p += static_cast<char16_t>(c);
    return p;
  }();
  return path.c_str();
}

// The input file's full path next to the program; empty when the program's path cannot be read.
inline const std::string& inputFile() {
  static const std::string path = [] {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string();
    std::string dir(self, static_cast<size_t>(n));
    dir.resize(dir.rfind('/') + 1);
    return dir + baseName();
  }();
  return path;
}

inline void removeInput() {
  if (!inputFile().empty()) unlink(inputFile().c_str());
}

// Once per process: the framework, a quiet log that throws on errors, and the input's name.
inline void setUp(const char* prefix, const char* extension) {
  static bool ready = [&] {
    baseName() = std::string(prefix) + "_" + std::to_string(getpid()) + extension;
    velCoreInit();
    velLogSetSink([](int32_t, const char16_t*) {});
    velLogSetHook([](int32_t level) {
      if (level == VEL_LOG_ERROR) throw Fatal{};
    });
    inputFile();  // made before the exit handler is registered, so that it outlives the handler
    std::atexit(removeInput);
    // The input's bytes are kept in memory: the file next to the program is a link to a memory
    // file of this process, which goes with the process. Rewriting a file on the disk for every run
    // made the runs wait for the disk (ext4 writes a file truncated to nothing out when it is
    // closed, and a disk mounted with discard frees its blocks synchronously).
    if (!inputFile().empty()) {
      unlink(inputFile().c_str());
      const int memory = memfd_create(baseName().c_str(), MFD_CLOEXEC);
      if (memory >= 0 &&
          symlink(("/proc/self/fd/" + std::to_string(memory)).c_str(), inputFile().c_str()) != 0)
        close(memory);
    }
    return true;
  }();
  (void)ready;
}

// Writes the input and opens it for reading; null when either fails.
inline VelFile* openInput(const uint8_t* data, size_t size) {
  VelFile* out = velFileOpen(VEL_FILE_MODE_WRITE, inputPath(), VEL_FILE_CREATE);
  if (!out) return nullptr;
  uint32_t written = 0;
  if (size) velFileWrite(out, data, static_cast<uint32_t>(size), &written);
  velFileClose(out);
  return velFileOpen(VEL_FILE_MODE_DISK, inputPath(), 0);
}

}  // namespace fuzzfile
