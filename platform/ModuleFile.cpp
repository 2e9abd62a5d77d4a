#include "platform/ModuleFile.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/CodePage.h"

namespace platform {

namespace {

std::mutex& overrideLock() {
  static std::mutex m;
  return m;
}
std::string& overridePath() {
  static std::string path;
  return path;
}

}  // namespace

uint32_t moduleFileName(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  std::string path;
  {
    std::lock_guard<std::mutex> hold(overrideLock());
    path = overridePath();
  }
  if (path.empty()) {
    char linuxPath[4096];
    // readlink does not terminate what it writes.
    ssize_t n = readlink("/proc/self/exe", linuxPath, sizeof linuxPath - 1);
    if (n <= 0) {
      buffer[0] = '\0';
      return 0;
    }
    path = utf16ToMultiByte(utf8ToUtf16(std::string_view(linuxPath, size_t(n))));
  }
  size_t copied = path.size() < size - 1 ? path.size() : size - 1;
  // Never end on half of a double-byte character.
  size_t i = 0;
  while (i < copied) {
    size_t step = isLeadByte(uint8_t(path[i])) ? 2 : 1;
    if (i + step > copied) break;
    i += step;
  }
  copied = i;
  std::memcpy(buffer, path.data(), copied);
  buffer[copied] = '\0';
  return uint32_t(copied);
}

void setModuleFileNameForTests(const std::string& multiBytePath) {
  std::lock_guard<std::mutex> hold(overrideLock());
  overridePath() = multiBytePath;
}

}  // namespace platform
