// Image plug-ins: loading them at start-up, decoding through them, and turning their pictures into
// 24-bit rows with memory bitmaps.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/DList.h"
#include "base/DimgFile.h"
#include "base/Dpath.h"
#include "platform/Gdi.h"
#include "platform/ModuleFile.h"
#include "platform/Susie.h"

namespace kosm {

// One loaded plug-in: its module and three entry points found by name. _DSusieInit lists a record
// only when all three are non-null, so DimgLoadSusie calls IsSupported and GetPicture without
// checking them.
struct _DSUSIEINFO {
  platform::SusieModule module = nullptr;
  platform::SusieIsSupportedProc IsSupported = nullptr;
  platform::SusieGetPictureInfoProc GetPictureInfo = nullptr;  // required, never called
  platform::SusieGetPictureProc GetPicture = nullptr;
};

namespace {

// A function-local static, built on first use. _DSusieInit fills it, DimgLoadSusie reads it, and
// _DSusieTerm frees each module and empties it.
DList<_DSUSIEINFO>& plugins() {
  static DList<_DSUSIEINFO> list;
  return list;
}

// Compares up to and including the NUL, folding only ASCII 'A'..'Z' to lower case. So "00in"
// matches "00IN", while a longer or shorter string fails at the first differing byte.
bool equalNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? char(*a - 'A' + 'a') : *a;
    char y = *b >= 'A' && *b <= 'Z' ? char(*b - 'A' + 'a') : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

template <class Proc>
Proc lookUp(platform::SusieModule module, const char* name) {
  return reinterpret_cast<Proc>(platform::susieGetProcAddress(module, name));
}

// Everything one conversion holds, released on every way out.
struct Conversion {
  // GetPicture fills these handles with the bitmap header and the pixel data; they stay locked
  // while read and are unlocked, then freed, by the destructor.
  platform::HLOCAL info = nullptr;
  platform::HLOCAL bits = nullptr;
  platform::HDC sourceDc = nullptr;
  platform::HDC targetDc = nullptr;
  platform::HBITMAP source = nullptr;
  platform::HBITMAP target = nullptr;
  // The bitmaps are deselected before they are deleted, and the DCs go after them; each plug-in
  // handle is unlocked before it is freed. Every step tests for null, so a conversion abandoned at
  // any return releases only what it got.
  ~Conversion() {
    if (sourceDc != nullptr) platform::selectObject(sourceDc, nullptr);
    if (targetDc != nullptr) platform::selectObject(targetDc, nullptr);
    if (source != nullptr) platform::deleteObject(source);
    if (target != nullptr) platform::deleteObject(target);
    if (sourceDc != nullptr) platform::deleteDC(sourceDc);
    if (targetDc != nullptr) platform::deleteDC(targetDc);
    if (info != nullptr) {
      platform::localUnlock(info);
      platform::localFree(info);
    }
    if (bits != nullptr) {
      platform::localUnlock(bits);
      platform::localFree(bits);
    }
  }
};

}  // namespace

uint32_t DSusieCount() { return plugins().GetCount(); }

// Loads each file that susieFindFiles reports in the running module's folder. A module stays only
// if GetPluginInfo(0, ...) returns non-zero with text equal to "00IN" ignoring case, and all three
// picture entry points resolve. Any other module is freed with a debug message.
void _DSusieInit() {
  char module[kPathSize];
  platform::moduleFileName(module, sizeof module);
  char folder[kPathSize];
  DpathSplit(module, folder, nullptr, nullptr);
  for (const std::string& name : platform::susieFindFiles(folder)) {
    // The directory from DpathSplit ends in '/', so appending the name gives the full path.
    const std::string path = std::string(folder) + name;
    platform::SusieModule dll = platform::susieLoadLibrary(path);
    if (dll == nullptr) continue;
    auto getPluginInfo = lookUp<platform::SusieGetPluginInfoProc>(dll, "GetPluginInfo");
    if (getPluginInfo == nullptr) {
      DDebugPrint3("[_DSusieInit] can't get \"GetPluginInfo\" in \"", path.c_str(), "\"\n");
      platform::susieFreeLibrary(dll);
      continue;
    }
    // The zeroed buffer and the forced final NUL keep the comparison inside these 256 bytes, even
    // when the plug-in fills them all without a terminator.
    char version[256] = {};
    const int32_t written = getPluginInfo(0, version, sizeof version);
    version[sizeof version - 1] = '\0';
    if (written == 0 || !equalNoCase(version, "00IN")) {
      DDebugPrint3("[_DSusieInit] \"", path.c_str(), "\": version error.\n");
      platform::susieFreeLibrary(dll);
      continue;
    }
    rcptr<_DSUSIEINFO> record;
    record.New();
    record->module = dll;
    record->IsSupported = lookUp<platform::SusieIsSupportedProc>(dll, "IsSupported");
    record->GetPictureInfo = lookUp<platform::SusieGetPictureInfoProc>(dll, "GetPictureInfo");
    record->GetPicture = lookUp<platform::SusieGetPictureProc>(dll, "GetPicture");
    if (record->IsSupported == nullptr || record->GetPictureInfo == nullptr ||
        record->GetPicture == nullptr) {
      DDebugPrint3("[_DSusieInit] \"", path.c_str(), "\": can't find functions.\n");
      platform::susieFreeLibrary(dll);
      continue;
    }
    plugins().AddTail(record);
    DDebugPrint3("[_DSusieInit] \"", path.c_str(), "\": loaded.\n");
  }
}

void _DSusieTerm() {
  DList<_DSUSIEINFO>& list = plugins();
  for (auto it = list.Begin(); it != list.End(); it = list.Next(it))
    platform::susieFreeLibrary(list.GetData(it)->module);
  list.Clear();
}

bool DimgLoadSusie(DData& stream, DImage& image) {
  DList<_DSUSIEINFO>& list = plugins();
  if (list.GetCount() == 0) return false;  // nothing could accept it: spare reading the whole file
  stream.Seek(0, DData::kSeekBegin);
  const int32_t size = stream.GetSize();
  if (size < 0) return false;
  // A plug-in may read a whole 4096-byte header block from the start or from byte 128: the data is
  // kept zero-padded to that length, which also makes a short file's header block.
  constexpr size_t kHeaderBlock = 4096;
  // Example: a 100-byte file gives max(101, 4224) = 4224 zero-filled bytes, and a 10000-byte file
  // gives 10001. So one zero byte always follows the data, and header + 128 always has 4096 bytes
  // behind it.
  std::vector<char> data(std::max(size_t(size) + 1, kHeaderBlock + 128), 0);
  if (size > 0 && stream.Read(data.data(), uint32_t(size)) != size) return false;
  const char* header = data.data();

  _DSUSIEINFO* chosen = nullptr;
  size_t offset = 0;
  // Plug-ins are asked in load order, each first at the start and then at byte 128; the first yes
  // ends the search.
  for (auto it = list.Begin(); it != list.End() && chosen == nullptr; it = list.Next(it)) {
    _DSUSIEINFO* p = list.GetData(it).Get();
    if (p->IsSupported(stream.GetName(), header) != 0) {
      chosen = p;
    } else if (p->IsSupported(stream.GetName(), header + 128) != 0) {
      chosen = p;
      offset = 128;
    }
  }
  if (chosen == nullptr) return false;
  // Below 128 bytes, an acceptance at 128 only saw padding. Resetting the offset keeps size -
  // offset from wrapping, as 100 - 128 would.
  if (size_t(size) < 128) offset = 0;

  Conversion c;
  // A non-zero return is failure; on success c.info and c.bits hold the handles that Conversion
  // frees.
  if (chosen->GetPicture(data.data() + offset, int32_t(size_t(size) - offset), 1, &c.info, &c.bits, nullptr,
                         0) != 0)
    return false;
  const void* info = platform::localLock(c.info);
  const uint8_t* bits = static_cast<const uint8_t*>(platform::localLock(c.bits));
  const size_t infoSize = platform::localSize(c.info);
  platform::BitmapInfoHeader h;
  if (info == nullptr || bits == nullptr || !platform::readBitmapInfoHeader(info, infoSize, &h)) return false;

  c.sourceDc = platform::createCompatibleDC(nullptr);
  void* sourceBits = nullptr;
  c.source = platform::createDIBSection(c.sourceDc, info, infoSize, &sourceBits);
  if (c.sourceDc == nullptr || c.source == nullptr) return false;
  platform::selectObject(c.sourceDc, c.source);
  // A negative height marks top-down rows. The magnitude is taken in 64 bits, so -480 gives 480
  // and INT32_MIN does not overflow.
  const uint32_t rows = uint32_t(h.height < 0 ? -int64_t(h.height) : int64_t(h.height));
  // The copy is limited to the smaller of stride times rows and the size of the pixel handle, so a
  // short pixel block is not read past its end.
  const uint64_t wanted = uint64_t(platform::dibStride(h.width, h.bitCount)) * rows;
  const size_t available = platform::localSize(c.bits);
  std::memcpy(sourceBits, bits, size_t(wanted < available ? wanted : available));

  uint8_t targetInfo[platform::kBitmapInfoHeaderSize];
  platform::BitmapInfoHeader t;
  t.width = h.width;
  t.height = -int32_t(rows);  // top-down
  t.bitCount = 24;
  platform::writeBitmapInfoHeader(t, targetInfo);
  c.targetDc = platform::createCompatibleDC(nullptr);
  void* targetBits = nullptr;
  c.target = platform::createDIBSection(c.targetDc, targetInfo, sizeof targetInfo, &targetBits);
  if (c.targetDc == nullptr || c.target == nullptr) return false;
  platform::selectObject(c.targetDc, c.target);
  if (!platform::bitBlt(c.targetDc, 0, 0, h.width, int32_t(rows), c.sourceDc, 0, 0, platform::SRCCOPY))
    return false;

  // The 24-bit row rounded up to 4 bytes, which is the target section's stride: width 101 gives
  // 303 + 3 = 306, masked to 304.
  const uint32_t pitch = (3 * uint32_t(h.width) + 3) & ~3u;
  if (!image.Create(uint32_t(h.width), rows, pitch, 3)) return false;
  // Row by row through the image's own stepping, so a bottom-up image is filled right too.
  uint8_t* out = image.Lock();
  const uint8_t* in = static_cast<const uint8_t*>(targetBits);
  for (uint32_t y = 0; y < rows; ++y, in += pitch, out = image.NextLine(out)) std::memcpy(out, in, pitch);
  image.Unlock();
  return true;
}

}  // namespace kosm
