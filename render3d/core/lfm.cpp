#include "render3d/core/lfm.h"

#include <cstring>
#include <string>

#include "base/DApplication.h"
#include "base/DBuffer.h"
#include "base/DMFile.h"
#include "base/Dpath.h"
#include "platform/CodePage.h"
#include "platform/Path.h"
#include "render3d/core/l3dReport.h"

uint32_t lfmDefaultPack = 0;

namespace {

struct _PACKINFO {
  kosm::DString name;
  kosm::rcptr<kosm::DMFile> archive;  // null for loose files, the unnamed pack or under an override
};

kosm::DBuffer<_PACKINFO, 32> gPacks;
uint32_t gPackCount = 0;
kosm::rcptr<LFmOverride> gOverride;

const char* appDirectory() { return kosm::gApplication ? kosm::gApplication->exeDirectory.Get() : ""; }

// Copies a result into a 264-byte buffer, cut after 263 bytes.
void copyName(char* out, const char* text) { kosm::DstrCopyN(out, text, kLfmNameSize); }

// a/b as the path maker builds it (no separator when a is empty, backslashes made slashes), for the
// names of a pack: they keep the size of the layer's name buffers.
std::string makePath(const char* a, const char* b) {
  char out[kLfmNameSize];
  kosm::DpathMake(a, b, "", out);
  return out;
}

// The text with every separator made '/'; the trail byte of a double-byte character is none.
std::string slashed(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    if (platform::isLeadByte(static_cast<uint8_t>(out[i])) && i + 1 < out.size()) {
      ++i;
    } else if (out[i] == '\\') {
      out[i] = '/';
    }
  }
  return out;
}

bool startsWithDrive(const char* p) {
  return ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}

// A path below the program's folder. The folder is the machine's and is taken whole, however deep;
// only the part after it is the pack's.
std::string inAppFolder(const std::string& below) {
  std::string path = slashed(appDirectory());
  if (!path.empty() && path.back() != '/') path += '/';
  return path + below;
}

// The path resolved against the program's folder as kosm::DpathCombine resolves it (a rooted path
// kept, leading "..", "..." segments climbing one folder for every dot after the first), but whole.
std::string combine(const char* path) {
  const char* base = appDirectory();
  if (path[0] == '\0') return base;
  if (base[0] == '\0' || path[0] == '/' || path[0] == '\\' || (base[0] != '/' && base[0] != '\\'))
    return path;
  // Drive letters belong to another system's paths, which the base helper knows.
  if (startsWithDrive(path) || startsWithDrive(base)) return kosm::DpathCombine(path, base).Get();
  const std::string relative = slashed(path);
  size_t steps = 0;
  size_t keptFrom = 0;
  for (;;) {
    size_t end = keptFrom;
    while (end < relative.size() && relative[end] == '.') ++end;
    if (end == keptFrom || end >= relative.size() || relative[end] != '/') break;
    steps += end - keptFrom - 1;
    keptFrom = end + 1;
  }
  std::string folder = slashed(base);
  if (folder.back() != '/') folder += '/';
  size_t at = folder.size() - 1;  // the folder's final '/'
  for (size_t i = 0; i < steps; ++i) {
    if (at == 0) return "/" + std::string(path);  // climbed past the root
    do --at;
    while (folder[at] != '/');
  }
  return folder.substr(0, at + 1) + relative.substr(keptFrom);
}

_PACKINFO& packFor(uint32_t pack, const char8_t* format) {
  if (pack >= gPackCount) l3dError(format, static_cast<int32_t>(pack));
  return gPacks[pack];
}

// The mask of position k is k mod 256; this table holds it twice over, so any run of up to 256
// positions is one slice of it.
struct MaskTable {
  uint8_t bytes[512];
  constexpr MaskTable() : bytes() {
    for (int i = 0; i < 512; ++i) bytes[i] = static_cast<uint8_t>(i);
  }
};
constexpr MaskTable kMask;

void unmask(uint8_t* bytes, uint32_t count, int32_t position) {
  // A run of 256 bytes takes the same 256 mask bytes wherever it starts: one slice of the table,
  // copied to words once, then XORed eight bytes at a time.
  const uint8_t* mask = kMask.bytes + (static_cast<uint32_t>(position) & 0xFF);
  uint64_t words[32];
  std::memcpy(words, mask, sizeof words);
  uint32_t i = 0;
  for (; count - i >= 256; i += 256) {
    uint64_t data[32];
    std::memcpy(data, bytes + i, sizeof data);
    for (int k = 0; k < 32; ++k) data[k] ^= words[k];
    std::memcpy(bytes + i, data, sizeof data);
  }
  for (uint32_t j = 0; i + j < count; ++j) bytes[i + j] ^= mask[j];
}

[[noreturn]] void readFailure(kosm::DData& stream) {
  l3dError(u8"ファイル \"%s\" を読み込めませんでした。", stream.GetName());
}

int32_t tellOrFail(kosm::DData& stream) {
  int32_t p = stream.Tell();
  if (p < 0) l3dError(u8"ファイル \"%s\" の位置を取得できませんでした。", stream.GetName());
  return p;
}

uint32_t readMaskedU32(kosm::DData& stream) {
  uint8_t b[4];
  lfmReadMasked(b, 4, stream);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

void lfmInit() {
  gPacks.items.Reset();
  gPacks.capacity = 0;
  gPackCount = 0;
  gOverride.Reset();
}

void lfmTerm() {
  gPacks.items.Reset();
  gPacks.capacity = 0;
  gPackCount = 0;
  gOverride.Reset();
}

uint32_t lfmRegistPack(const char* name) {
  if (!name) name = "";
  for (uint32_t i = 0; i < gPackCount; ++i) {
    if (kosm::DString::CompareNoCase(gPacks[i].name.Get(), name) == 0) return i;
  }
  const uint32_t index = gPackCount;
  gPacks.Resize(index + 1);
  gPackCount = index + 1;
  _PACKINFO& info = gPacks[index];
  info.name.Assign(name);
  info.archive.Reset();
  if (!gOverride && name[0] != '\0') {
    // The pack's own name keeps its size; the program's folder in front of it is the machine's and
    // is taken whole, however deep.
    char file[kLfmNameSize];
    kosm::DpathMake("", name, "dmf", file);
    std::string path = appDirectory();
    if (!path.empty() && path.back() != '/') path += '/';
    path += file;
    if (platform::pathIsRegularFile(std::string_view(path))) {
      info.archive.New();
      if (!info.archive->OpenFile(path.c_str())) {
        l3dError(u8"[lfmRegistPack] パックファイル\"%s\"が異常です", path.c_str());
      }
    }
  }
  return index;
}

void lfmRegistOverride(const kosm::rcptr<LFmOverride>& handle) {
  if (gOverride && handle) l3dError(u8"[lfmRegistOverride] すでにoverrideされている");
  gOverride = handle;
}

std::string lfmPackFileName(uint32_t pack, const char* name) {
  _PACKINFO& info = packFor(pack, u8"[lfmGetPackFileName] パック番号が異常(%d)");
  if (!name) name = "";
  if (gOverride || info.archive) return makePath(info.name.Get(), name);
  if (info.name.GetLength() != 0) return inAppFolder(makePath(info.name.Get(), name));
  return combine(name);
}

char* lfmGetPackFileName(uint32_t pack, char* buf, const char* name) {
  copyName(buf, lfmPackFileName(pack, name).c_str());
  return buf;
}

bool lfmIsPackDataExist(uint32_t pack, const char* name) {
  _PACKINFO& info = packFor(pack, u8"[lfmIsPackDataExist] パック番号が異常(%d)");
  if (!name) name = "";
  if (gOverride) return gOverride->IsDataExist(name);
  if (info.archive) return info.archive->Find(name) != nullptr;
  return kosm::DpathIsFile(lfmPackFileName(pack, name).c_str());
}

void lfmOpenPackData(uint32_t pack, kosm::DData& stream, const char* name) {
  _PACKINFO& info = packFor(pack, u8"[lfmOpenPackData] パック番号が異常(%d)");
  if (!name) name = "";
  if (!gOverride && info.archive) {
    if (!info.archive->OpenData(stream, name)) {
      l3dError(u8"[lfmOpenPackData] 指定パック\"%s\"にファイル\"%s\"は存在しません", info.name.Get(), name);
    }
    return;
  }
  const std::string path = info.name.GetLength() ? makePath(info.name.Get(), name) : std::string(name);
  lfmOpenFile(path.c_str(), stream, kosm::DData::kRead);
}

void lfmOpenFile(const char* path, kosm::DData& stream, uint32_t flags) {
  if (!path) path = "";
  if (gOverride) {
    // The override reports its own failures (the program's one ends the run itself).
    gOverride->OpenData(stream, path, flags);
    return;
  }
  const std::string full = combine(path);
  stream.Close();
  if (!stream.Open(full.c_str(), flags)) l3dError(u8"ファイル \"%s\" を開けませんでした。", full.c_str());
}

bool lfmFindPackDataExt(char* out, uint32_t pack, const char* name, const char* extensions) {
  if (!name) name = "";
  if (lfmIsPackDataExist(pack, name)) {
    copyName(out, name);
    return true;
  }
  std::string extension;
  const char* cursor = extensions ? extensions : "";
  for (;;) {
    const uint32_t c = lfmReadChar(&cursor);
    if (c != 0 && c != ':') {
      const size_t width = c > 0xFF ? 2 : 1;
      if (extension.size() + width < kLfmNameSize) {
        if (width == 2) extension += static_cast<char>(c >> 8);
        extension += static_cast<char>(c & 0xFF);
      }
      continue;
    }
    if (c == 0 && extension.empty()) break;
    kosm::DpathMake("", name, extension.c_str(), out);
    if (lfmIsPackDataExist(pack, out)) return true;
    extension.clear();
    if (c == 0) break;
  }
  copyName(out, name);
  return false;
}

uint32_t lfmReadChar(const char** cursor) {
  const auto* p = reinterpret_cast<const uint8_t*>(*cursor);
  const uint8_t c = p[0];
  if (c == 0 || c == '\r' || c == '\n') return 0;
  // A lead byte right before the terminator stands alone: the terminator is never stepped over.
  if (platform::isLeadByte(c) && p[1] != 0) {
    *cursor += 2;
    return uint32_t(c) << 8 | p[1];
  }
  *cursor += 1;
  return c;
}

uint32_t lfmReadMasked(void* destination, uint32_t count, kosm::DData& stream) {
  const int32_t p = tellOrFail(stream);
  if (count == 0) return 0;
  const int32_t n = stream.Read(destination, count);
  if (n < 0 || static_cast<uint32_t>(n) < count) readFailure(stream);
  unmask(static_cast<uint8_t*>(destination), count, p);
  return count;
}

uint32_t lfmReadMaskedU32(kosm::DData& stream) { return readMaskedU32(stream); }

float lfmReadMaskedF32(kosm::DData& stream) {
  const uint32_t bits = readMaskedU32(stream);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint8_t lfmReadMaskedU8(kosm::DData& stream) {
  uint8_t b;
  lfmReadMasked(&b, 1, stream);
  return b;
}

void lfmReadMaskedString(kosm::DData& stream, kosm::DString& string) {
  const uint32_t length = readMaskedU32(stream);
  if (length == 0) {
    string.Assign("");
    return;
  }
  // The length comes from the file: it must fit the bytes that are really left before anything is
  // allocated from it.
  const int32_t position = tellOrFail(stream);
  const int32_t size = stream.GetSize();
  if (size < 0 || size < position || length > static_cast<uint32_t>(size - position)) readFailure(stream);
  string.Reserve(length + 1);
  char* buffer = string.GetBuffer();
  lfmReadMasked(buffer, length, stream);
  buffer[length] = '\0';
  string.UpdateLength();
}

void lfmReadMaskedPointer(kosm::DData& stream, LFM_POINTER& out, void* blockBase, uint32_t blockSize) {
  const uint32_t a = readMaskedU32(stream);
  const uint32_t b = readMaskedU32(stream);
  const uint32_t c = readMaskedU32(stream);
  if (a == 0) {
    out = {};
    return;
  }
  const uint32_t offset = a - b;
  if (!blockBase || offset > blockSize) {
    l3dError(u8"ファイル \"%s\" のポインタが異常です(%u/%u)", stream.GetName(), offset, blockSize);
  }
  out.pointer = static_cast<uint8_t*>(blockBase) + offset;
  out.count = c;
}
