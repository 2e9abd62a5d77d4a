/*
 * Gives buffered file access by path: plain files, members of registered pack files, big-endian
 * fixed-size fields, and UTF-16 text written out as UTF-8. A path is resolved and converted to
 * system form in shared scratch arrays. Each case-folded resolved path has one VelOpenFile record
 * owning the platform descriptor, and every open adds a pooled VelFile handle to that record;
 * closing the last handle closes the descriptor. A pack member handle shares the pack's record,
 * reads only its slice, and unscrambles bytes by offset. One lock guards all state; velFileInit
 * must come first, and velFileTerm frees everything.
 */
#include "framework/file/velFile.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/core/velCore.h"
#include "framework/core/velCoreInternal.h"
#include "framework/file/velFileInternal.h"
#include "framework/file/velPath.h"
#include "framework/log/velLog.h"
#include "framework/memory/velMemory.h"
#include "framework/text/velText.h"
#include "framework/thread/velThread.h"
#include "platform/CodePage.h"
#include "platform/File.h"
#include "platform/ModuleFile.h"
#include "platform/Path.h"

namespace {

// Bits of VelFile::flags. kFlagBom is set only when a text reader's slice starts with the UTF-8
// byte order mark.
constexpr uint32_t kBufferSize = VEL_FILE_BUFFER_SIZE;
constexpr uint8_t kFlagText = 1;
constexpr uint8_t kFlagBom = 2;
constexpr uint8_t kFlagScramble = 4;
// A record's access is fixed when its descriptor is opened, and every handle on it shares that
// access.
constexpr uint8_t kAccessRead = 1;
constexpr uint8_t kAccessWrite = 2;
// Positions go through the platform's 32-bit file pointer; files of 2 GiB or more are not read.
constexpr uint64_t kMaxOffset = 0x7FFFFFFF;

// Records are never freed before velFileTerm: a retired record goes onto g_freeRecords for reuse.
// Once a path is open for writing, it cannot be opened again until all its handles close.
struct VelOpenFile {
  platform::FileHandle descriptor;
  uint8_t access;
  VelList handles;
  char16_t* name;  // resolved, lower-cased: the key of the open-file table
  VelListLink link;
};

// name is lower-cased and owned by the pack. offset is measured from the start of the pack
// handle's slice, and size bounds the member handle's reads.
struct PackEntry {
  char16_t* name;
  uint64_t offset;
  uint64_t size;
};

// file is the pack's own read handle and stays open while the pack is registered. The keys in
// names point into the entries' name strings, so the hash must be torn down before those strings
// are freed.
struct VelPack {
  VelFile* file;
  uint32_t count;
  PackEntry* entries;
  VelHash names;
  VelListLink link;
};

}  // namespace

// position is relative to sliceStart. When reading, it counts bytes handed to the caller, and the
// buffer holds the bytes just past it; when writing, it counts bytes flushed, and the buffer holds
// the bytes pending after it. name is borrowed from the record or the pack entry.
struct VelFile {
  uint8_t flags;
  VelOpenFile* record;
  uint64_t sliceStart;
  uint64_t sliceSize;
  uint64_t position;
  const char16_t* name;
  uint8_t buffer[kBufferSize];
  uint32_t bufferCount;  // unconsumed bytes (reading) or pending bytes (writing)
  uint32_t bufferIndex;  // next byte to consume (reading) or next free byte (writing)
  VelListLink link;
};

namespace {

platform::CriticalSection g_lock;
uint8_t g_initialized = 0;
VelHash g_openTable;
VelList g_openFiles;
VelList g_freeRecords;
VelMempool g_handlePool;
VelList g_packs;
char16_t* g_programFolder = nullptr;
char16_t* g_appDir = nullptr;
// g_resolved and g_system are reused by every resolve and system conversion, so a pointer into
// them is good only until the next conversion into the same array.
VelArray g_resolved;
VelArray g_system;

using Lock = platform::CriticalSectionLock;

// Failures met under the layer's lock are reported once it is released. The log writer writes its
// file through this layer while it holds the log's lock, so a report made under this lock would take
// the two locks in the other order, and two threads doing both would wait on each other for ever.
// Everything the layer allocates under its lock therefore comes from an allocator that does not
// log; a failure unwinds the call and leaves its report here for the public entry point.
enum class Pending : uint8_t { kNone, kOutOfMemory, kPoolEmpty };
// thread_local, so each thread reports only the failures it met. allocationRefused keeps the first
// failure, but an empty handle pool overwrites it.
thread_local Pending t_pending = Pending::kNone;
// The exchange makes exactly one later allocation fail, on whichever thread asks next.
std::atomic<bool> g_failNextAllocation{false};

// Returns whether the allocation failed, and records out-of-memory only if nothing is pending yet.
bool allocationRefused(void* pointer) {
  if (pointer != nullptr) return false;
  if (t_pending == Pending::kNone) t_pending = Pending::kOutOfMemory;
  return true;
}

// A zero size is raised to 1, so a null result always means failure. The comma expression records
// the refusal and still returns null.
void* quietAllocate(void*, size_t size) {
  if (g_failNextAllocation.exchange(false)) return allocationRefused(nullptr), nullptr;
  void* pointer = std::malloc(size == 0 ? 1 : size);
  allocationRefused(pointer);
  return pointer;
}

void quietFree(void*, void* pointer) { std::free(pointer); }

void* quietAllocateAligned(void*, size_t size, size_t alignment) {
  if (g_failNextAllocation.exchange(false)) return allocationRefused(nullptr), nullptr;
  void* pointer = nullptr;
  // posix_memalign needs an alignment of at least sizeof(void*), so smaller requests are raised to
  // that.
  if (posix_memalign(&pointer, alignment < sizeof(void*) ? sizeof(void*) : alignment, size == 0 ? 1 : size) !=
      0)
    pointer = nullptr;
  allocationRefused(pointer);
  return pointer;
}

// Every allocation made under the lock goes through this heap. Its blocks come from malloc and
// posix_memalign, which is why retireRecord, freePack and velFileTerm release them with std::free.
VelAllocator g_quietHeap = {quietAllocate,        quietFree, nullptr, nullptr,
                            quietAllocateAligned, quietFree, nullptr, nullptr};

template <typename T>
T* allocateLocked(size_t bytes) {
  return static_cast<T*>(velAllocatorAllocate(&g_quietHeap, bytes));
}

// Copies the terminator as well, and returns null with out-of-memory pending if the copy cannot be
// allocated.
char16_t* duplicateLocked(const char16_t* text) {
  const size_t bytes = (static_cast<size_t>(velTextLength(text)) + 1) * sizeof(char16_t);
  auto* copy = allocateLocked<char16_t>(bytes);
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}

// Called by every public entry point after it has left the lock.
void reportPending() {
  // The pending state is cleared before reporting, so any entry point the report reaches starts
  // with nothing pending.
  const Pending pending = t_pending;
  t_pending = Pending::kNone;
  if (pending == Pending::kOutOfMemory) {
    velMemoryCheck(nullptr);
  } else if (pending == Pending::kPoolEmpty) {
    velMempoolReportEmpty();
  }
}

// Runs a path operation into a scratch array, growing it to the full length.
template <typename Op>
char16_t* intoScratch(VelArray* scratch, Op op) {
  // op returns the full length whatever the capacity. If that length plus its terminator does not
  // fit, the array grows and op runs again: with 32 units and a 40-unit result, the first call
  // returns 40, the array grows to 41 and the second call writes it whole. Null means the growth
  // failed, with out-of-memory pending.
  uint32_t length = op(static_cast<char16_t*>(scratch->storage), scratch->count);
  if (length + 1 > scratch->count) {
    if (velArrayResize(scratch, length + 1) == nullptr) return nullptr;
    length = op(static_cast<char16_t*>(scratch->storage), scratch->count);
  }
  return static_cast<char16_t*>(scratch->storage);
}

char16_t* resolveIntoScratch(const char16_t* path) {
  return intoScratch(&g_resolved,
                     [path](char16_t* d, uint32_t c) { return velPathResolve(d, nullptr, c, path); });
}

char16_t* systemIntoScratch(const char16_t* path) {
  return intoScratch(&g_system, [path](char16_t* d, uint32_t c) { return velPathToSystemPath(d, c, path); });
}

// An empty path does not end with a separator. Pack lookups refuse paths that do, since they name
// folders.
bool endsWithSeparator(const char16_t* path) {
  const uint32_t n = velTextLength(path);
  return n != 0 && velPathIsSeparator(path[n - 1]);
}

// Keys for both the open-file table and pack lookups are built per unit this way, so matching
// ignores case.
std::u16string lowerCopy(const char16_t* path) {
  std::u16string key(path);
  for (char16_t& u : key) u = velTextFoldUnit(u);
  return key;
}

// Kept out of line: inlined into the fixed-size field readers, g++ 12 follows it into the large-read
// branch that those reads never take and reports a write past their 4- or 8-byte buffers.
[[gnu::noinline]] void scramble(uint8_t* bytes, uint32_t count, uint64_t offset) {
  // Each byte is XORed with the low eight bits of its absolute file offset, so the same call both
  // scrambles and unscrambles. The offset must be counted from the start of the whole file, not
  // the slice: the byte at 0x105 is XORed with 0x05.
  for (uint32_t k = 0; k < count; ++k) bytes[k] ^= static_cast<uint8_t>((offset + k) & 0xFF);
}

bool seekDescriptor(platform::FileHandle descriptor, uint64_t offset) {
  // Succeeds only when the platform reports landing exactly on the requested offset.
  if (offset > kMaxOffset) return false;
  return platform::fileSeek(descriptor, static_cast<int32_t>(offset), platform::kFileBegin) ==
         static_cast<uint32_t>(offset);
}

bool descriptorSize(platform::FileHandle descriptor, uint64_t* size) {
  const uint32_t s = platform::fileSize(descriptor);
  // The invalid value and any size above kMaxOffset both count as failures.
  if (s == platform::kInvalidFileValue || s > kMaxOffset) return false;
  *size = s;
  return true;
}

PackEntry* findInPacks(const char16_t* key, VelPack** packOut) {
  // Packs are searched in list order, and registration prepends, so a name found in several packs
  // comes from the pack registered last.
  for (auto* pack = static_cast<VelPack*>(velListGetFirst(&g_packs)); pack != nullptr;
       pack = static_cast<VelPack*>(velListGetNext(&g_packs, pack))) {
    if (auto* entry = static_cast<PackEntry*>(velHashFind(&pack->names, key))) {
      *packOut = pack;
      return entry;
    }
  }
  return nullptr;
}

VelFile* newHandle(VelOpenFile* record, uint32_t flags, uint64_t sliceStart, uint64_t sliceSize,
                   const char16_t* name) {
  // A pool that cannot grow leaves kPoolEmpty pending for the public entry point to report.
  auto* file = static_cast<VelFile*>(velMempoolAllocateBlock(&g_handlePool));
  if (file == nullptr) {
    t_pending = Pending::kPoolEmpty;
    return nullptr;
  }
  file->flags = 0;
  if (flags & VEL_FILE_SCRAMBLE) file->flags |= kFlagScramble;
  if (flags & VEL_FILE_TEXT) file->flags |= kFlagText;
  file->record = record;
  file->sliceStart = sliceStart;
  file->sliceSize = sliceSize;
  file->position = 0;
  file->name = name;
  file->bufferCount = 0;
  file->bufferIndex = 0;
  // The byte order mark is looked for only on text readers whose slice holds at least three bytes.
  // The bytes are read straight from the descriptor and unscrambled at sliceStart. position does
  // not move, so reads still return those three bytes, and each read seeks before using the
  // descriptor.
  if (record->access == kAccessRead && (flags & VEL_FILE_TEXT) && sliceSize >= 3) {
    uint8_t bom[3];
    uint32_t got = 0;
    if (seekDescriptor(record->descriptor, sliceStart) &&
        platform::fileRead(record->descriptor, bom, 3, &got) && got == 3) {
      if (file->flags & kFlagScramble) scramble(bom, 3, sliceStart);
      if (bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF) file->flags |= kFlagBom;
    }
  }
  velListAppend(&record->handles, file);
  return file;
}

void retireRecord(VelOpenFile* record);

VelFile* openLocked(int32_t mode, const char16_t* path, uint32_t flags) {
  // Modes run from 0 to 3; anything else, or a null path, gives null.
  if (path == nullptr || mode < 0 || mode > 3) return nullptr;
  // In pack mode, the unresolved, case-folded path is tried against the registered packs first. A
  // member handle always unscrambles and reads a slice of the pack's own record; a path no pack
  // holds falls through to the file system.
  if (mode == VEL_FILE_MODE_PACK) {
    if (endsWithSeparator(path)) return nullptr;
    const std::u16string key = lowerCopy(path);
    VelPack* pack = nullptr;
    if (PackEntry* entry = findInPacks(key.c_str(), &pack)) {
      return newHandle(pack->file->record, flags | VEL_FILE_SCRAMBLE, pack->file->sliceStart + entry->offset,
                       entry->size, entry->name);
    }
  }
  const char16_t* resolvedScratch = resolveIntoScratch(path);
  if (resolvedScratch == nullptr) return nullptr;
  const std::u16string resolved(resolvedScratch);
  const std::u16string key = lowerCopy(resolved.c_str());
  auto* record = static_cast<VelOpenFile*>(velHashFind(&g_openTable, key.c_str()));
  // Modes from VEL_FILE_MODE_WRITE upward write, and the rest read.
  const bool writing = mode >= VEL_FILE_MODE_WRITE;
  uint64_t size = 0;
  if (record == nullptr) {
    const char16_t* system = systemIntoScratch(resolved.c_str());
    if (system == nullptr) return nullptr;
    // Sharing is decided here, one descriptor per path; the descriptor itself shares freely.
    const uint32_t share = platform::kShareRead | platform::kShareWrite | platform::kShareDelete;
    platform::FileHandle descriptor;
    if (!writing) {
      descriptor = platform::fileOpen(std::u16string_view(system), platform::kGenericRead, share,
                                      platform::kOpenExisting);
    } else {
      // With VEL_FILE_CREATE the file is created or emptied; without it, the file must already
      // exist.
      descriptor =
          platform::fileOpen(std::u16string_view(system), platform::kGenericWrite, share,
                             (flags & VEL_FILE_CREATE) ? platform::kCreateAlways : platform::kOpenExisting);
    }
    if (descriptor == platform::kInvalidFile) return nullptr;
    // Only readers take their size here. A writer's sliceSize stays 0, and its size and seek
    // bounds are asked of the descriptor each time.
    if (!writing && !descriptorSize(descriptor, &size)) {
      platform::fileClose(descriptor);
      return nullptr;
    }
    // The name is duplicated first. A new record is allocated only when the free list is empty and
    // the name succeeded. On any failure, the name is freed, a taken record goes back on the free
    // list and the descriptor is closed.
    char16_t* name = duplicateLocked(key.c_str());
    record = static_cast<VelOpenFile*>(velListGetFirst(&g_freeRecords));
    if (record != nullptr) {
      velListUnlink(&g_freeRecords, record);
    } else if (name != nullptr) {
      record = allocateLocked<VelOpenFile>(sizeof(VelOpenFile));
    }
    if (name == nullptr || record == nullptr) {
      std::free(name);
      if (record != nullptr) velListAppend(&g_freeRecords, record);
      platform::fileClose(descriptor);
      return nullptr;
    }
    record->descriptor = descriptor;
    record->access = writing ? kAccessWrite : kAccessRead;
    velListInit(&record->handles, offsetof(VelFile, link), nullptr, nullptr);
    record->name = name;
    velListAppend(&g_openFiles, record);
    // The table's key is the record's own name, so the key lives exactly as long as the record is
    // in the table.
    velHashInsert(&g_openTable, record->name, record);
  } else {
    // An existing record is shared only between readers. Its size is read again, so the new handle
    // sees the file's current length.
    if (record->access == kAccessWrite || writing) return nullptr;
    if (!descriptorSize(record->descriptor, &size)) return nullptr;
  }
  VelFile* file = newHandle(record, flags, 0, size, record->name);
  // A record with no handles left, such as one just made, is retired so its descriptor does not
  // stay open.
  if (file == nullptr && record->handles.count == 0) retireRecord(record);
  return file;
}

void retireRecord(VelOpenFile* record) {
  // The table entry is removed before its key string, record->name, is freed.
  platform::fileClose(record->descriptor);
  velHashRemove(&g_openTable, record->name);
  velListUnlink(&g_openFiles, record);
  std::free(record->name);
  record->name = nullptr;
  velListAppend(&g_freeRecords, record);
}

int32_t flushLocked(VelFile* file) {
  // Reader handles get VEL_REFUSED, and an empty buffer is already flushed.
  if (file->record->access != kAccessWrite) return VEL_REFUSED;
  if (file->bufferCount == 0) return VEL_OK;
  const uint32_t pending = file->bufferCount;
  // The buffer is emptied before the write is tried, so a failed flush drops those pending bytes.
  file->bufferCount = 0;
  file->bufferIndex = 0;
  const uint64_t offset = file->sliceStart + file->position;
  // Pending bytes are scrambled in place at their absolute offset; the buffer is empty afterwards,
  // so nothing reads them back.
  if (file->flags & kFlagScramble) scramble(file->buffer, pending, offset);
  if (!seekDescriptor(file->record->descriptor, offset)) return VEL_IO_ERROR;
  uint32_t written = 0;
  if (!platform::fileWrite(file->record->descriptor, file->buffer, pending, &written)) return VEL_IO_ERROR;
  // position advances by what was actually written, and a short write gives VEL_NO_ROOM.
  file->position += written;
  return written == pending ? VEL_OK : VEL_NO_ROOM;
}

void closeLocked(VelFile* file) {
  // A writer's pending bytes are flushed, and the result is dropped; closing the last handle
  // retires the record.
  if (file->record->access == kAccessWrite) (void)flushLocked(file);
  VelOpenFile* record = file->record;
  velListUnlink(&record->handles, file);
  velMempoolFreeBlock(file, &g_handlePool);
  if (record->handles.count == 0) retireRecord(record);
}

void freePack(VelPack* pack) {
  // The hash goes first because its keys point at the entry names. The pack's own handle is closed
  // last, which retires the record once no member handle uses it.
  velHashTerm(&pack->names);
  for (uint32_t i = 0; i < pack->count; ++i) std::free(pack->entries[i].name);
  std::free(pack->entries);
  if (pack->file != nullptr) closeLocked(pack->file);
  std::free(pack);
}

// A pack table that does not fit its file is refused before anything is allocated for it. The
// reason is logged by the caller once the layer's lock is released.
int32_t refusePack(VelPack* pack, const char16_t** refusal, const char16_t* what) {
  *refusal = what;
  freePack(pack);
  return VEL_IO_ERROR;
}

// These call the unlocked internals, so the caller must hold the lock. A short count becomes
// VEL_IO_ERROR, which is also how reading at the end of a slice shows up here.
int32_t readExact(VelFile* file, void* destination, uint32_t size) {
  uint32_t got = 0;
  if (_velFileRead(file, destination, size, &got) != VEL_OK || got != size) return VEL_IO_ERROR;
  return VEL_OK;
}

int32_t writeExact(VelFile* file, const void* data, uint32_t size) {
  uint32_t put = 0;
  if (_velFileWrite(file, data, size, &put) != VEL_OK || put != size) return VEL_IO_ERROR;
  return VEL_OK;
}

}  // namespace

// Both return the same lock, the one every public entry point takes.
platform::CriticalSection* velFileGetLock() { return &g_lock; }
platform::CriticalSection* velFileGetLockInternal() { return &g_lock; }
void velFileFailNextAllocationForTests() { g_failNextAllocation = true; }
// Returns an empty string when the program's path was unknown or its copy could not be allocated.
const char16_t* velFileProgramFolder() { return g_programFolder ? g_programFolder : u""; }
const char16_t* velFileAppDir() { return g_appDir; }
// Takes ownership of ownedName, which is later released with std::free, and frees the previous
// name.
void velFileSetAppDirInternal(char16_t* ownedName) {
  std::free(g_appDir);
  g_appDir = ownedName;
}

void velFileInit() {
  // The section is set up once for the process (velCriticalSectionInit): a later init after a
  // teardown reuses it, never rebuilding a lock that another thread could be waiting on.
  static const bool sectionReady = (velCriticalSectionInit(&g_lock), true);
  (void)sectionReady;
  // The program file's folder, as the system reports the running program.
  char16_t program[4096];
  // The program's name is fetched before the lock is taken, with room for 4096 units.
  const uint32_t programLength = platform::moduleFileNameW(program, 4096);
  bool known = programLength != 0;
  {
    Lock lock(g_lock);
    g_initialized = 1;
    g_appDir = nullptr;
    velArrayInit(&g_resolved, sizeof(char16_t), 32, &g_quietHeap);
    velArrayInit(&g_system, sizeof(char16_t), 32, &g_quietHeap);
    velHashInit(&g_openTable, 256, nullptr);
    velListInit(&g_openFiles, offsetof(VelOpenFile, link), nullptr, nullptr);
    velListInit(&g_freeRecords, offsetof(VelOpenFile, link), nullptr, nullptr);
    velListInit(&g_packs, offsetof(VelPack, link), nullptr, nullptr);
    velMempoolInit(&g_handlePool, 16, sizeof(VelFile), VEL_MEMPOOL_GROWABLE, &g_quietHeap);
    if (known) {
      std::u16string folder(program, programLength);
      const size_t separator = folder.find_last_of(u"\\/");
      folder.resize(separator == std::u16string::npos ? 0 : separator + 1);
      const uint32_t n = velPathFromSystemPath(nullptr, 0, folder.c_str());
      g_programFolder = allocateLocked<char16_t>((n + 1) * sizeof(char16_t));
      if (g_programFolder != nullptr) velPathFromSystemPath(g_programFolder, n + 1, folder.c_str());
    }
  }
  // Memory failures are reported, and the unknown program path is logged, only after the lock is
  // released.
  reportPending();
  if (!known) velLogPuts(VEL_LOG_ERROR, u"Error: Can't initialized.");
}

void velFileTerm() {
  Lock lock(g_lock);
  // A second call, or a call before init, returns at once.
  if (!g_initialized) return;
  g_initialized = 0;
  // Packs go first, because freeing one closes its handle through its record, and the records
  // still exist at that point.
  while (auto* pack = static_cast<VelPack*>(velListGetFirst(&g_packs))) {
    velListUnlink(&g_packs, pack);
    freePack(pack);
  }
  while (auto* record = static_cast<VelOpenFile*>(velListGetFirst(&g_openFiles))) {
    while (auto* file = static_cast<VelFile*>(velListGetFirst(&record->handles))) {
      // Closing a record's last handle retires it onto the free list, so last is read before the
      // close, and the inner loop stops there rather than looking at the record again.
      const bool last = record->handles.count == 1;
      closeLocked(file);
      if (last) break;
    }
  }
  velMempoolTerm(&g_handlePool);
  // Retired records are released only here; until then they wait on the free list for reuse.
  while (void* record = velListGetFirst(&g_freeRecords)) {
    velListUnlink(&g_freeRecords, record);
    std::free(record);
  }
  velHashTerm(&g_openTable);
  std::free(g_programFolder);
  g_programFolder = nullptr;
  std::free(g_appDir);
  g_appDir = nullptr;
  velArrayFree(&g_resolved);
  velArrayFree(&g_system);
}

namespace {

// The pack is opened in pack mode, so a pack stored in an earlier registered pack shares that
// pack's record, and it is always opened scrambled, header included. The header is a 4-byte magic
// word, a 4-byte zero and 8 reserved bytes, then a 4-byte count: 20 bytes. Each table entry is a
// 4-byte length, that many big-endian UTF-16 units, and an 8-byte size. The field readers take the
// lock again while it is held here, so that lock must be one the same thread can retake. Returns
// VEL_NOT_FOUND if the pack cannot be opened and VEL_IO_ERROR for any later failure.
int32_t registPackLocked(const char16_t* path, const char16_t** refusal) {
  VelFile* file = openLocked(VEL_FILE_MODE_PACK, path, VEL_FILE_SCRAMBLE);
  if (file == nullptr) return VEL_NOT_FOUND;
  auto* pack = allocateLocked<VelPack>(sizeof(VelPack));
  if (pack == nullptr) {
    closeLocked(file);
    return VEL_IO_ERROR;
  }
  pack->file = file;
  pack->count = 0;
  pack->entries = nullptr;
  velHashInit(&pack->names, 256, nullptr);
  const uint64_t fileSize = file->sliceSize;
  uint32_t magic = 0;
  uint32_t zero = 1;
  uint32_t count = 0;
  uint8_t reserved[8];
  if (velFileReadU32(file, &magic) != VEL_OK || magic != 0x41414643u ||
      velFileReadU32(file, &zero) != VEL_OK || zero != 0 || readExact(file, reserved, 8) != VEL_OK ||
      velFileReadU32(file, &count) != VEL_OK) {
    freePack(pack);
    return VEL_IO_ERROR;
  }
  // Each entry takes at least 12 bytes of table: its length word and its size.
  if (count > (fileSize - 20) / 12) return refusePack(pack, refusal, u"entry count larger than the file");
  // A count of 0 still allocates one entry, so a null pointer always means failure.
  pack->entries = allocateLocked<PackEntry>(sizeof(PackEntry) * (count ? count : 1));
  if (pack->entries == nullptr) {
    freePack(pack);
    return VEL_IO_ERROR;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if (velFileReadU32(file, &length) != VEL_OK) {
      freePack(pack);
      return VEL_IO_ERROR;
    }
    const uint64_t left = fileSize - file->position;
    // What is left after the length word must hold the name's 2 bytes per unit plus its 8-byte
    // size. With 30 bytes left, a name may be at most 11 units.
    if (left < 8 || length > (left - 8) / 2) return refusePack(pack, refusal, u"name longer than the file");
    PackEntry& entry = pack->entries[i];
    entry.name = allocateLocked<char16_t>((static_cast<size_t>(length) + 1) * sizeof(char16_t));
    if (entry.name == nullptr) {
      freePack(pack);
      return VEL_IO_ERROR;
    }
    // count grows before the name is read, so freePack frees this name if a later step fails.
    pack->count = i + 1;
    entry.name[length] = 0;
    uint64_t size = 0;
    if (velFileReadChars(file, entry.name, length) != VEL_OK || velFileReadU64(file, &size) != VEL_OK) {
      freePack(pack);
      return VEL_IO_ERROR;
    }
    // Lowered to match the case-folded keys that lookups build.
    velTextToLower(entry.name);
    entry.size = size;
  }
  // Data starts where the table ends, and each entry follows the one before. With the table ending
  // at 100 and sizes 10 and 20, the offsets are 100 and 110.
  uint64_t offset = file->position;
  for (uint32_t i = 0; i < count; ++i) {
    PackEntry& entry = pack->entries[i];
    // Written as fileSize - offset so the check cannot overflow. Each earlier step keeps offset at
    // or below fileSize, so the subtraction never wraps.
    if (entry.size > fileSize - offset)
      return refusePack(pack, refusal, u"entry data beyond the end of the file");
    entry.offset = offset;
    offset += entry.size;
    (void)velHashInsert(&pack->names, entry.name, &entry);  // a repeated name keeps its first entry
  }
  // Prepended, so this pack is searched before every pack registered earlier.
  velListPrepend(&g_packs, pack);
  return VEL_OK;
}

}  // namespace

int32_t velFileRegistPack(const char16_t* path) {
  const char16_t* refusal = nullptr;
  int32_t result;
  {
    Lock lock(g_lock);
    result = registPackLocked(path, &refusal);
  }
  reportPending();
  // Outside the lock: a log writer writes its own file through this layer, under the log's lock,
  // from any thread; logging while holding this lock would take the two locks in the other order.
  if (refusal != nullptr)
    velLogPrintf(VEL_LOG_WARNING, u"Warning: [%s] %ls: %ls", "velFileRegistPack", path, refusal);
  return result;
}

namespace {
// Follows the same rule as openLocked: in pack mode the packs are tried first, then the disk. The
// open-file table is not consulted, and a failed scratch growth counts as not found.
int32_t isExistLocked(int32_t mode, const char16_t* path) {
  if (path == nullptr) return VEL_NOT_FOUND;
  if (mode == VEL_FILE_MODE_PACK) {
    if (endsWithSeparator(path)) return VEL_NOT_FOUND;
    const std::u16string key = lowerCopy(path);
    VelPack* pack = nullptr;
    if (findInPacks(key.c_str(), &pack) != nullptr) return VEL_OK;
  }
  const char16_t* resolved = resolveIntoScratch(path);
  const char16_t* system = resolved != nullptr ? systemIntoScratch(resolved) : nullptr;
  if (system == nullptr) return VEL_NOT_FOUND;
  return platform::pathIsRegularFile(std::u16string_view(system)) ? VEL_OK : VEL_NOT_FOUND;
}
}  // namespace

int32_t velFileIsExist(int32_t mode, const char16_t* path) {
  int32_t result;
  {
    Lock lock(g_lock);
    result = isExistLocked(mode, path);
  }
  reportPending();
  return result;
}

namespace {
// "a" and "a." both become "a.png".
std::u16string withPng(const char16_t* path) {
  std::u16string p(path);
  p += (!p.empty() && p.back() == u'.') ? u"png" : u".png";
  return p;
}
}  // namespace

// Both tries use pack mode, first with the path as given, then with .png added.
int32_t velFileIsExistImage(const char16_t* path) {
  if (velFileIsExist(VEL_FILE_MODE_PACK, path) == VEL_OK) return VEL_OK;
  return velFileIsExist(VEL_FILE_MODE_PACK, withPng(path).c_str());
}

// Null on any failure. Only a pending memory or pool failure is reported; the cause of any other
// failure is not.
VelFile* velFileOpen(int32_t mode, const char16_t* path, uint32_t flags) {
  VelFile* file;
  {
    Lock lock(g_lock);
    file = openLocked(mode, path, flags);
  }
  reportPending();
  return file;
}

// The existence check and the open are separate locked calls. Flags are 0, though a pack member
// still unscrambles.
VelFile* velFileOpenImage(const char16_t* path, int32_t mode) {
  if (velFileIsExist(mode, path) == VEL_OK) return velFileOpen(mode, path, 0);
  const std::u16string png = withPng(path);
  if (velFileIsExist(mode, png.c_str()) == VEL_OK) return velFileOpen(mode, png.c_str(), 0);
  return nullptr;
}

void velFileClose(VelFile* file) {
  // A null handle is ignored. Closing flushes a writer and drops any error from that flush.
  if (file == nullptr) return;
  Lock lock(g_lock);
  closeLocked(file);
}

// The caller holds the lock. A writer handle returns VEL_OK with nothing read. Reads stop at the
// end of the slice, so a read there returns VEL_OK with a count of 0. Buffered bytes are served
// first. A short remainder refills the buffer, up to kBufferSize but not past the slice, and keeps
// what is left over; a remainder of kBufferSize or more is read straight into the caller's memory.
// Example: with 10 bytes buffered and 50 asked for, 10 come from the buffer, a block is read, 40
// of it are taken and the rest stay buffered.
int32_t _velFileRead(VelFile* file, void* destination, uint32_t size, uint32_t* countRead) {
  if (countRead) *countRead = 0;
  if (file->record->access != kAccessRead) return VEL_OK;  // nothing to read through a writer
  auto* out = static_cast<uint8_t*>(destination);
  const uint64_t left = file->position < file->sliceSize ? file->sliceSize - file->position : 0;
  uint32_t n = left < size ? static_cast<uint32_t>(left) : size;
  uint32_t done = 0;
  const uint32_t fromBuffer = file->bufferCount < n ? file->bufferCount : n;
  std::memcpy(out, file->buffer + file->bufferIndex, fromBuffer);
  file->bufferIndex += fromBuffer;
  file->bufferCount -= fromBuffer;
  file->position += fromBuffer;
  done = fromBuffer;
  const uint32_t rest = n - done;
  if (rest != 0) {
    const uint64_t offset = file->sliceStart + file->position;
    if (!seekDescriptor(file->record->descriptor, offset)) {
      if (countRead) *countRead = done;
      return VEL_IO_ERROR;
    }
    if (rest < kBufferSize) {
      // avail is never 0 here, because a nonzero rest means bytes were left in the slice.
      const uint64_t avail = file->sliceSize - file->position;
      const uint32_t block = avail < kBufferSize ? static_cast<uint32_t>(avail) : kBufferSize;
      uint32_t got = 0;
      if (!platform::fileRead(file->record->descriptor, file->buffer, block, &got)) {
        if (countRead) *countRead = done;
        return VEL_IO_ERROR;
      }
      if (got > block) got = block;
      if (file->flags & kFlagScramble) scramble(file->buffer, got, offset);
      const uint32_t take = got < rest ? got : rest;
      std::memcpy(out + done, file->buffer, take);
      file->bufferIndex = take;
      file->bufferCount = got - take;
      file->position += take;
      done += take;
    } else {
      uint32_t got = 0;
      if (!platform::fileRead(file->record->descriptor, out + done, rest, &got)) {
        if (countRead) *countRead = done;
        return VEL_IO_ERROR;
      }
      // Never trust a count beyond what was asked for: it sizes the unscrambling of the caller's buffer.
      if (got > rest) got = rest;
      if (file->flags & kFlagScramble) scramble(out + done, got, offset);
      file->position += got;
      done += got;
    }
  }
  if (countRead) *countRead = done;
  return VEL_OK;
}

int32_t velFileRead(VelFile* file, void* destination, uint32_t size, uint32_t* countRead) {
  Lock lock(g_lock);
  return _velFileRead(file, destination, size, countRead);
}

// The caller holds the lock. Bytes collect in the buffer and are flushed each time it fills; the
// rest stay pending until a flush, commit, truncate, seek or close. countWritten counts bytes
// taken into the buffer, including those a failed flush drops.
int32_t _velFileWrite(VelFile* file, const void* data, uint32_t size, uint32_t* countWritten) {
  if (countWritten) *countWritten = 0;
  if (file->record->access != kAccessWrite) return VEL_IO_ERROR;
  const auto* in = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  while (done < size) {
    uint32_t n = kBufferSize - file->bufferCount;
    if (n > size - done) n = size - done;
    std::memcpy(file->buffer + file->bufferIndex, in + done, n);
    file->bufferIndex += n;
    file->bufferCount += n;
    done += n;
    if (countWritten) *countWritten = done;
    if (file->bufferCount == kBufferSize && flushLocked(file) != VEL_OK) return VEL_IO_ERROR;
  }
  return VEL_OK;
}

int32_t velFileWrite(VelFile* file, const void* data, uint32_t size, uint32_t* countWritten) {
  Lock lock(g_lock);
  return _velFileWrite(file, data, size, countWritten);
}

int32_t velFileFlush(VelFile* file) {
  Lock lock(g_lock);
  return flushLocked(file);
}

// Pending bytes are flushed and then the platform's flush is asked for; either failure gives
// VEL_NO_ROOM.
int32_t velFileCommit(VelFile* file) {
  Lock lock(g_lock);
  if (flushLocked(file) != VEL_OK) return VEL_NO_ROOM;
  return platform::fileFlush(file->record->descriptor) ? VEL_OK : VEL_NO_ROOM;
}

// The file is cut at the end of what has been written. A reader's flush is refused, so a reader
// gets VEL_IO_ERROR.
int32_t velFileTruncate(VelFile* file) {
  Lock lock(g_lock);
  if (flushLocked(file) != VEL_OK) return VEL_IO_ERROR;
  if (!seekDescriptor(file->record->descriptor, file->sliceStart + file->position)) return VEL_IO_ERROR;
  return platform::fileSetEnd(file->record->descriptor) ? VEL_OK : VEL_IO_ERROR;
}

// Origins are 0 for the start, 1 for the current position and 2 for the end. A writer flushes
// first and measures its descriptor, so it seeks within the file's current length; a reader stays
// within its slice. The target must fall between 0 and that size. Any failure moves the handle
// back to 0 with an empty buffer.
int32_t velFileSeek(VelFile* file, int64_t offset, int32_t origin) {
  Lock lock(g_lock);
  const bool writing = file->record->access == kAccessWrite;
  bool ok = origin >= 0 && origin <= 2;
  uint64_t size = file->sliceSize;
  if (ok && writing) ok = flushLocked(file) == VEL_OK && descriptorSize(file->record->descriptor, &size);
  int64_t target = 0;
  if (ok) {
    const int64_t from = origin == 0   ? 0
                         : origin == 1 ? static_cast<int64_t>(file->position)
                                       : static_cast<int64_t>(size);
    ok = !__builtin_add_overflow(from, offset, &target) && target >= 0 &&
         static_cast<uint64_t>(target) <= size;
  }
  if (!ok) {
    file->position = 0;
    file->bufferCount = 0;
    file->bufferIndex = 0;
    return VEL_IO_ERROR;
  }
  const auto newPosition = static_cast<uint64_t>(target);
  // A reader moving forward within its buffered bytes skips them instead of dropping the buffer.
  // From position 100 with 50 bytes buffered, a seek to 120 skips 20 and keeps 30.
  if (!writing && newPosition >= file->position && newPosition - file->position <= file->bufferCount) {
    const auto skip = static_cast<uint32_t>(newPosition - file->position);
    file->bufferIndex += skip;
    file->bufferCount -= skip;
  } else {
    file->bufferCount = 0;
    file->bufferIndex = 0;
  }
  file->position = newPosition;
  return VEL_OK;
}

int32_t velFileTell(VelFile* file, uint64_t* position) {
  Lock lock(g_lock);
  *position = file->position + (file->record->access == kAccessWrite ? file->bufferCount : 0);
  return VEL_OK;
}

int32_t velFileGetSize(VelFile* file, uint64_t* size) {
  Lock lock(g_lock);
  if (file->record->access != kAccessWrite) {
    *size = file->sliceSize;
    return VEL_OK;
  }
  // A writer's size comes from the descriptor, so bytes still pending are not counted.
  return descriptorSize(file->record->descriptor, size) ? VEL_OK : VEL_IO_ERROR;
}

// The name is the case-folded resolved path or the pack entry's lower-cased name.
const char16_t* velFileGetName(const VelFile* file) { return file->name; }
bool velFileHasBom(const VelFile* file) { return (file->flags & kFlagBom) != 0; }

// Big-endian: the bytes 12 34 56 78 give 0x12345678.
int32_t velFileReadU32(VelFile* file, uint32_t* value) {
  Lock lock(g_lock);
  uint8_t b[4];
  if (readExact(file, b, 4) != VEL_OK) return VEL_IO_ERROR;
  *value = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  return VEL_OK;
}

int32_t velFileReadU64(VelFile* file, uint64_t* value) {
  Lock lock(g_lock);
  uint8_t b[8];
  if (readExact(file, b, 8) != VEL_OK) return VEL_IO_ERROR;
  uint64_t v = 0;
  for (uint8_t byte : b) v = (v << 8) | byte;
  *value = v;
  return VEL_OK;
}

// Reads big-endian UTF-16 in chunks of 128 units (256 bytes) and writes no terminator.
int32_t velFileReadChars(VelFile* file, char16_t* destination, uint32_t count) {
  Lock lock(g_lock);
  uint8_t b[256];
  uint32_t done = 0;
  while (done < count) {
    const uint32_t n = count - done < 128 ? count - done : 128;
    if (readExact(file, b, n * 2) != VEL_OK) return VEL_IO_ERROR;
    for (uint32_t k = 0; k < n; ++k)
      destination[done + k] = static_cast<char16_t>((b[2 * k] << 8) | b[2 * k + 1]);
    done += n;
  }
  return VEL_OK;
}

int32_t velFileWriteU32(VelFile* file, uint32_t value) {
  Lock lock(g_lock);
  // Written big-endian, high byte first, matching velFileReadU32.
  const uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return writeExact(file, b, 4);
}

int32_t velFileWriteU64(VelFile* file, uint64_t value) {
  Lock lock(g_lock);
  uint8_t b[8];
  for (int k = 0; k < 8; ++k) b[k] = static_cast<uint8_t>(value >> (56 - 8 * k));
  return writeExact(file, b, 8);
}

int32_t velFileWriteF32(VelFile* file, float value) {
  uint32_t bits;
  // The float's bit pattern is written as a big-endian U32; velFileWriteU32 takes the lock.
  std::memcpy(&bits, &value, sizeof(bits));
  return velFileWriteU32(file, bits);
}

// Mirrors velFileReadChars: big-endian units, in chunks of 128.
int32_t velFileWriteChars(VelFile* file, const char16_t* text, uint32_t count) {
  Lock lock(g_lock);
  uint8_t b[256];
  uint32_t done = 0;
  while (done < count) {
    const uint32_t n = count - done < 128 ? count - done : 128;
    for (uint32_t k = 0; k < n; ++k) {
      b[2 * k] = static_cast<uint8_t>(text[done + k] >> 8);
      b[2 * k + 1] = static_cast<uint8_t>(text[done + k]);
    }
    if (writeExact(file, b, n * 2) != VEL_OK) return VEL_IO_ERROR;
    done += n;
  }
  return VEL_OK;
}

int32_t velFileWriteText(VelFile* file, uint32_t* unitsWritten, const char16_t* text, uint32_t n) {
  Lock lock(g_lock);
  if (unitsWritten) *unitsWritten = 0;
  file->flags |= kFlagText;
  static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
  // Absolute logical position, pending bytes included. Below 3, the missing byte order mark bytes
  // are written first, so a write starting at 0 emits all three and one starting at 1 emits the
  // last two.
  const uint64_t at = file->sliceStart + file->position + file->bufferCount;
  if (at < 3 && writeExact(file, kBom + at, static_cast<uint32_t>(3 - at)) != VEL_OK) return VEL_IO_ERROR;
  for (uint32_t i = 0; i < n; ++i) {
    const char16_t u = text[i];
    if (u == u'\r' || u == u'\n') {
      // CR, LF, CR LF and LF CR each become one CR LF, while two CRs in a row give two.
      // unitsWritten counts one for the pair.
      if (i + 1 < n && (text[i + 1] == u'\r' || text[i + 1] == u'\n') && text[i + 1] != u) ++i;
      if (writeExact(file, "\r\n", 2) != VEL_OK) return VEL_IO_ERROR;
    } else {
      const char16_t unit[2] = {u, 0};
      char bytes[4];
      // Each other unit is converted to UTF-8 on its own.
      const uint32_t length = velTextToUtf8(bytes, sizeof(bytes), unit, nullptr);
      if (writeExact(file, bytes, length) != VEL_OK) return VEL_IO_ERROR;
    }
    if (unitsWritten) ++*unitsWritten;
  }
  return VEL_OK;
}
