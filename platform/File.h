// File stand-in over POSIX descriptors with the open modes of the Windows file calls: access rights,
// share flags (enforced between the handles of this process), creation dispositions, a 32-bit file
// pointer moved from the beginning, the current position or the end, size, flush and set-end.
// Paths are in the program's form (platform/Path.h translates them).
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

using FileHandle = int;
constexpr FileHandle kInvalidFile = -1;

// Access rights.
constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kGenericWrite = 0x40000000;

// Share flags: what other opens of the same file may do while this handle is open.
constexpr uint32_t kShareRead = 1;
constexpr uint32_t kShareWrite = 2;
constexpr uint32_t kShareDelete = 4;

// Creation dispositions.
constexpr uint32_t kCreateNew = 1;         // fails when the file exists
constexpr uint32_t kCreateAlways = 2;      // creates, or empties an existing file
constexpr uint32_t kOpenExisting = 3;      // fails when the file is missing
constexpr uint32_t kOpenAlways = 4;        // opens, creating a missing file
constexpr uint32_t kTruncateExisting = 5;  // empties an existing file; needs write access

// Seek origins.
constexpr uint32_t kFileBegin = 0;
constexpr uint32_t kFileCurrent = 1;
constexpr uint32_t kFileEnd = 2;

// The failure result of fileSeek and fileSize.
constexpr uint32_t kInvalidFileValue = 0xFFFFFFFF;

// Error codes of the last failed call on this thread (fileLastError).
constexpr uint32_t kErrorNone = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorFileExists = 80;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorNegativeSeek = 131;
constexpr uint32_t kErrorIo = 1117;

FileHandle fileOpen(std::string_view programPath, uint32_t access, uint32_t share, uint32_t disposition);
FileHandle fileOpen(std::u16string_view programPath, uint32_t access, uint32_t share, uint32_t disposition);

// Transfers up to count bytes; *done (when given) receives the bytes transferred. Reading at the
// end of the file succeeds with 0 bytes.
bool fileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done);
bool fileWrite(FileHandle file, const void* buffer, uint32_t count, uint32_t* done);

// Moves the file pointer by a signed 32-bit distance from the origin and returns the new position,
// or kInvalidFileValue when the position would be negative or not fit in 32 bits (nothing moves).
uint32_t fileSeek(FileHandle file, int32_t distance, uint32_t origin);

// The low 32 bits of the file size, or kInvalidFileValue on failure.
uint32_t fileSize(FileHandle file);

bool fileFlush(FileHandle file);
// Ends the file at the current position.
bool fileSetEnd(FileHandle file);
bool fileClose(FileHandle file);
// Moves a closed file over another in one step, replacing it (MoveFileEx with
// MOVEFILE_REPLACE_EXISTING): whoever opens the target sees the old file or the new one, never a mix.
bool fileReplace(std::u16string_view from, std::u16string_view to);

// Takes an exclusive lock on the open file without waiting. False (kErrorSharingViolation) when another
// handle holds one, in this process or another. The lock goes with the handle: closing it, or the end of
// the process however it ends, releases it.
bool fileLockExclusive(FileHandle file);

uint32_t fileLastError();

}  // namespace platform
