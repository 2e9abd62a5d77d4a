// Resource packs from untrusted bytes: register the pack, then open and read every entry its table
// names (the names are taken from the input as the pack reader will see them). An entry that is
// itself a pack is registered through the first one and its entries are read too, one level down.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/log/velLog.h"
#include "platform/CodePage.h"

namespace {

void quietSink(int32_t, const char16_t*) {}
void quietHook(int32_t level) {
  if (level == VEL_LOG_ERROR) __builtin_trap();  // nothing a pack holds may be fatal
}

struct PackFile {
  std::string path = "/tmp/fuzz_respack_" + std::to_string(getpid()) + ".dat";
  ~PackFile() { unlink(path.c_str()); }
};

const std::string& packPath() {
  static const PackFile file;
  return file.path;
}

constexpr size_t kMaxNames = 64;

// The entry names of a pack table ("AAFC", u32 0, 8 bytes, u32 N, N x {u32 L, L big-endian UTF-16
// units, u64 size}); `scrambled` when the bytes are still XORed with their offsets' low bits. Names
// that the lookup could not reach by their text (empty, with a NUL unit or ending in a separator)
// are left out, as opening them would fall through to the disk.
std::vector<std::u16string> packNames(const uint8_t* data, size_t size, bool scrambled) {
  std::vector<std::u16string> names;
  auto byte = [&](size_t i) { return uint8_t(data[i] ^ (scrambled ? uint8_t(i) : 0)); };
  auto u32 = [&](size_t i) {
    return uint32_t(byte(i)) << 24 | uint32_t(byte(i + 1)) << 16 | uint32_t(byte(i + 2)) << 8 | byte(i + 3);
  };
  if (size < 20) return names;
  const uint32_t count = u32(16);
  size_t at = 20;
  for (uint32_t i = 0; i < count && names.size() < kMaxNames; ++i) {
    if (size - at < 4) break;
    const uint32_t length = u32(at);
    at += 4;
    if ((size - at) / 2 < length || size - at - 2 * size_t(length) < 8) break;
    std::u16string name;
    for (uint32_t k = 0; k < length; ++k)
      name.push_back(char16_t(byte(at + 2 * k) << 8 | byte(at + 2 * k + 1)));
    at += 2 * size_t(length) + 8;
    if (name.empty() || name.find(u'\0') != std::u16string::npos || name.back() == u'/' ||
        name.back() == u'\\')
      continue;
    names.push_back(name);
  }
  return names;
}

// Opens an entry and reads it the ways callers do; returns its bytes (up to a bound).
std::vector<uint8_t> readEntry(const std::u16string& name, uint32_t flags) {
  std::vector<uint8_t> content;
  VelFile* file = velFileOpen(VEL_FILE_MODE_PACK, name.c_str(), flags);
  if (file == nullptr) return content;
  uint8_t buffer[1500];
  uint32_t got = 0;
  uint64_t fileSize = 0;
  velFileGetSize(file, &fileSize);
  velFileRead(file, buffer, 7, &got);
  content.assign(buffer, buffer + got);
  velFileRead(file, buffer, sizeof(buffer), &got);
  content.insert(content.end(), buffer, buffer + got);
  velFileSeek(file, static_cast<int64_t>(fileSize / 2), 0);
  uint32_t word = 0;
  velFileReadU32(file, &word);
  velFileSeek(file, -1, 2);
  velFileRead(file, buffer, sizeof(buffer), &got);
  velFileSeek(file, 0, 0);
  velFileRead(file, buffer, sizeof(buffer), &got);
  velFileClose(file);
  return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* out = std::fopen(packPath().c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);

  velCoreInit();
  velLogSetSink(quietSink);
  velLogSetHook(quietHook);
  const std::u16string path = platform::utf8ToUtf16(packPath());
  if (velFileRegistPack(path.c_str()) == VEL_OK) {
    const std::vector<std::u16string> names = packNames(data, size, true);
    for (size_t i = 0; i < names.size(); ++i) {
      // Text mode on every other entry, so the byte order mark check runs on both kinds of handle.
      const std::vector<uint8_t> content = readEntry(names[i], i % 2 ? VEL_FILE_TEXT : 0);
      if (content.size() < 4 || content[0] != 'A' || content[1] != 'A' || content[2] != 'F' ||
          content[3] != 'C')
        continue;
      // A pack inside the pack: its table arrives unscrambled through the outer entry's handle.
      if (velFileRegistPack(names[i].c_str()) != VEL_OK) continue;
      for (const std::u16string& inner : packNames(content.data(), content.size(), false))
        readEntry(inner, 0);
    }
  }
  velCoreTerm();
  return 0;
}
