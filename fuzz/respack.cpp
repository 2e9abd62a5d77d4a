// Resource packs from untrusted bytes: register the pack, then open and read what its table names.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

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
    for (const char16_t* name : {u"a", u"b", u"data/x.txt", u"DATA/X.TXT"}) {
      VelFile* file = velFileOpen(VEL_FILE_MODE_PACK, name, VEL_FILE_TEXT);
      if (file == nullptr) continue;
      uint8_t buffer[1500];
      uint32_t got = 0;
      uint64_t fileSize = 0;
      velFileGetSize(file, &fileSize);
      velFileRead(file, buffer, 7, &got);
      velFileRead(file, buffer, sizeof(buffer), &got);
      velFileSeek(file, static_cast<int64_t>(fileSize / 2), 0);
      uint32_t word = 0;
      velFileReadU32(file, &word);
      velFileSeek(file, -1, 2);
      velFileRead(file, buffer, sizeof(buffer), &got);
      velFileClose(file);
    }
  }
  velCoreTerm();
  return 0;
}
