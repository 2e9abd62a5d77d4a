/*
 * Returns the running program's path: a test override in the multibyte code page when one is set,
 * otherwise /proc/self/exe converted from UTF-8. The override sits in two function-local statics
 * behind one mutex and is read as a copy, so the lock is not held while converting.
 */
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

std::string overrideCopy() {
  std::lock_guard<std::mutex> hold(overrideLock());
  return overridePath();
}

// The running program's path in UTF-16, or empty when the system does not say.
std::u16string systemPath() {
  char linuxPath[4096];
  // readlink does not terminate what it writes.
  ssize_t n = readlink("/proc/self/exe", linuxPath, sizeof linuxPath - 1);
  // A failure or an empty link gives an empty path, and the callers then copy nothing.
  if (n <= 0) return std::u16string();
  return utf8ToUtf16(std::string_view(linuxPath, size_t(n)));
}

}  // namespace

// Copies at most size - 1 bytes and always terminates; returns the bytes copied, not counting the
// terminator.
uint32_t moduleFileName(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  std::string path = overrideCopy();
  if (path.empty()) path = utf16ToMultiByte(systemPath());
  size_t copied = path.size() < size - 1 ? path.size() : size - 1;
  // Never end on half of a double-byte character.
  size_t i = 0;
  // Walks whole characters: with room for 5 bytes and a lead byte at index 4, the loop stops at 4
  // so the pair is not split.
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

uint32_t moduleFileNameW(char16_t* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const std::string multiByte = overrideCopy();
  // Only the override needs converting from the code page; the system path is already UTF-16.
  const std::u16string path = multiByte.empty() ? systemPath() : multiByteToUtf16(multiByte);
  const size_t copied = path.size() < size - 1 ? path.size() : size - 1;
  path.copy(buffer, copied);
  buffer[copied] = u'\0';
  return uint32_t(copied);
}

void setModuleFileNameForTests(const std::string& multiBytePath) {
  std::lock_guard<std::mutex> hold(overrideLock());
  overridePath() = multiBytePath;
}

}  // namespace platform
