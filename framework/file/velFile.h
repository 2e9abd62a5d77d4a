// The file layer: handles opened by framework path with buffered reads and writes, 64-bit positions,
// big-endian integer and UTF-16 helpers, UTF-8 text output, and resource packs ("AAFC") that are
// searched, most recently registered first, before the disk when a file is opened in mode 0.
//
// Pack layout (big-endian; every byte stored XORed with the low 8 bits of its file offset):
//   "AAFC", u32 0, 8 reserved bytes, u32 N, N x {u32 L, L UTF-16 units, u64 size}, data back to back.
// Names are looked up lower-cased; a later pack shadows earlier ones. Pack tables are untrusted: a
// count, name length or size that does not fit the file refuses the pack (VEL_IO_ERROR, logged).
//
// One critical section guards the whole layer; every public call takes it. The underscore variants
// are for callers that hold it already (velFileGetLock). Opening gives null on failure and logs
// nothing but an exhausted heap (fatal), which is reported after the lock is released.
// The layer is brought up by velCoreInit and torn down by velCoreTerm.
//
// Letter case: lookup keys (pack names, the open-file table) are lower-cased; disk files are opened by
// the resolved path as written, and the platform's path translation falls back to a case-insensitive
// match per component, so game data written for a case-insensitive file system is found on Linux.
// Positions are 64-bit, but disk files of 2 GiB or more are not opened for reading.
#pragma once

#include <cstdint>

#include "platform/CriticalSection.h"

struct VelFile;

// Open modes.
inline constexpr int32_t VEL_FILE_MODE_PACK = 0;   // read: registered packs, then the disk
inline constexpr int32_t VEL_FILE_MODE_DISK = 1;   // read from disk only
inline constexpr int32_t VEL_FILE_MODE_WRITE = 2;  // write (3 behaves the same); never shared

// Open flags.
inline constexpr uint32_t VEL_FILE_CREATE = 1;    // writing: create or truncate
inline constexpr uint32_t VEL_FILE_TEXT = 2;      // reading: record whether the file starts with a BOM
inline constexpr uint32_t VEL_FILE_SCRAMBLE = 4;  // XOR every byte with the low 8 bits of its offset

// Bytes a handle buffers before writing them out: a longer write reaches the disk in parts.
inline constexpr uint32_t VEL_FILE_BUFFER_SIZE = 1024;

platform::CriticalSection* velFileGetLock();

// VEL_OK; VEL_NOT_FOUND when the file cannot be opened; VEL_IO_ERROR when the file is not a valid pack.
// A table that does not fit its file is also logged as a warning, after the layer's lock is released.
int32_t velFileRegistPack(const char16_t* path);
// VEL_OK or VEL_NOT_FOUND.
int32_t velFileIsExist(int32_t mode, const char16_t* path);
// The path, then the path with ".png" appended, in mode 0.
int32_t velFileIsExistImage(const char16_t* path);

VelFile* velFileOpen(int32_t mode, const char16_t* path, uint32_t flags);
VelFile* velFileOpenImage(const char16_t* path, int32_t mode);
void velFileClose(VelFile* file);

// Reads up to size bytes (fewer at the end of the handle's data): VEL_OK, or VEL_IO_ERROR.
int32_t velFileRead(VelFile* file, void* destination, uint32_t size, uint32_t* countRead);
int32_t _velFileRead(VelFile* file, void* destination, uint32_t size, uint32_t* countRead);
// Buffered write: VEL_OK, or VEL_IO_ERROR when a buffer flush fails (or the handle is not for writing).
int32_t velFileWrite(VelFile* file, const void* data, uint32_t size, uint32_t* countWritten);
int32_t _velFileWrite(VelFile* file, const void* data, uint32_t size, uint32_t* countWritten);
// VEL_OK; VEL_REFUSED for a handle not open for writing; VEL_NO_ROOM for a short write;
// VEL_IO_ERROR when the seek or write fails.
int32_t velFileFlush(VelFile* file);
// Flushes and commits to disk: VEL_OK or VEL_NO_ROOM.
int32_t velFileCommit(VelFile* file);
// Flushes and ends the file at the position: VEL_OK or VEL_IO_ERROR.
int32_t velFileTruncate(VelFile* file);
// Origin 0 start, 1 current, 2 end. The new position must lie in 0..size; otherwise the position
// becomes 0 and the result is VEL_IO_ERROR.
int32_t velFileSeek(VelFile* file, int64_t offset, int32_t origin);
// The position (plus pending bytes when writing).
int32_t velFileTell(VelFile* file, uint64_t* position);
// The data size when reading; the file's current length when writing.
int32_t velFileGetSize(VelFile* file, uint64_t* size);

// The handle's name: the pack entry's name, or the resolved lower-cased path.
const char16_t* velFileGetName(const VelFile* file);
// True when the handle was opened with VEL_FILE_TEXT and its data starts with EF BB BF.
bool velFileHasBom(const VelFile* file);

// Big-endian helpers: VEL_OK, or VEL_IO_ERROR when fewer bytes than needed move.
int32_t velFileReadU32(VelFile* file, uint32_t* value);
int32_t velFileReadU64(VelFile* file, uint64_t* value);
int32_t velFileReadChars(VelFile* file, char16_t* destination, uint32_t count);
int32_t velFileWriteU32(VelFile* file, uint32_t value);
int32_t velFileWriteU64(VelFile* file, uint64_t value);
int32_t velFileWriteF32(VelFile* file, float value);
int32_t velFileWriteChars(VelFile* file, const char16_t* text, uint32_t count);

// Writes n units as UTF-8: the BOM first when the file has fewer than 3 bytes before this point,
// CR, LF, CR LF and LF CR each as one CR LF. *unitsWritten counts units and line ends written.
int32_t velFileWriteText(VelFile* file, uint32_t* unitsWritten, const char16_t* text, uint32_t n);
