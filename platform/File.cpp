/*
 * Opens, reads, writes, seeks, truncates, locks and closes files on Linux for paths given in the
 * program's own form, and reports failures through a per-thread error code. Every open goes
 * through openLinux, which turns access and disposition into open flags and checks the share flags
 * against a process-wide table of this process's open handles. The table is keyed by descriptor
 * and guarded by one mutex; a successful open adds an entry and fileClose removes it. System
 * errors are translated from errno.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "platform/Path.h"

namespace platform {

namespace {

// Set by fail. Only successful opens, seeks and locks clear it; other successful calls leave the
// previous code in place.
thread_local uint32_t lastError = kErrorNone;

// Returns false, so callers can write `return fail(...)` or `ok || fail(...)`.
bool fail(uint32_t code) {
  lastError = code;
  return false;
}

// Any errno not listed here becomes kErrorIo.
uint32_t errorFromErrno(int e) {
  switch (e) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return kErrorAccessDenied;
    case EEXIST:
      return kErrorFileExists;
    case EBADF:
      return kErrorInvalidHandle;
    case EINVAL:
      return kErrorInvalidParameter;
    default:
      return kErrorIo;
  }
}

// What each open handle of this process asked for, so that share flags can be honoured.
struct OpenRecord {
  // Device and inode identify the file whatever path reached it, so two names for one file share a
  // record check.
  dev_t device;
  ino_t inode;
  uint32_t access;
  uint32_t share;
};

std::mutex& tableLock() {
  static std::mutex lock;
  return lock;
}

std::map<int, OpenRecord>& openTable() {
  static auto* table = new std::map<int, OpenRecord>;  // never destroyed: files may close at exit
  return *table;
}

// A new open conflicts when it asks for access an existing handle does not share, or when it does
// not share access an existing handle already has.
bool shareConflict(const struct stat& st, uint32_t access, uint32_t share) {
  // Only records for the same file count. Example: a handle opened for read that shares only read;
  // a new open asking for write is refused at the write-access test.
  for (const auto& [fd, r] : openTable()) {
    if (r.device != st.st_dev || r.inode != st.st_ino) continue;
    if ((access & kGenericRead) && !(r.share & kShareRead)) return true;
    if ((access & kGenericWrite) && !(r.share & kShareWrite)) return true;
    if ((r.access & kGenericRead) && !(share & kShareRead)) return true;
    if ((r.access & kGenericWrite) && !(share & kShareWrite)) return true;
  }
  return false;
}

FileHandle openLinux(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition) {
  int flags = O_CLOEXEC;
  bool read = access & kGenericRead;
  bool write = access & kGenericWrite;
  // With neither read nor write requested, the file is opened read-only.
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  bool truncate = false;
  switch (disposition) {
    case kCreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
    case kCreateAlways:
      flags |= O_CREAT;
      truncate = true;
      break;
    case kOpenExisting:
      break;
    case kOpenAlways:
      flags |= O_CREAT;
      break;
    case kTruncateExisting:
      // Truncating an existing file needs write access. Without O_CREAT, a missing file fails in
      // open with kErrorFileNotFound.
      if (!write) {
        fail(kErrorInvalidParameter);
        return kInvalidFile;
      }
      truncate = true;
      break;
    default:
      fail(kErrorInvalidParameter);
      return kInvalidFile;
  }

  std::lock_guard lock(tableLock());
  // Check the share flags before anything changes on disk, so a refused open empties nothing.
  struct stat before;
  // A missing file skips these checks, and open decides. Directories are refused here, before open
  // is tried.
  if (stat(path.c_str(), &before) == 0) {
    if (S_ISDIR(before.st_mode)) {
      fail(kErrorAccessDenied);
      return kInvalidFile;
    }
    if (shareConflict(before, access, share)) {
      fail(kErrorSharingViolation);
      return kInvalidFile;
    }
  }
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    fail(errorFromErrno(errno));
    return kInvalidFile;
  }
  struct stat st;
  // fail runs before close, so errno from close cannot replace the code. A descriptor that fails
  // here is never put in the table.
  if (fstat(fd, &st) != 0 || (truncate && ftruncate(fd, 0) != 0)) {
    fail(errorFromErrno(errno));
    ::close(fd);
    return kInvalidFile;
  }
  // Recorded under the same lock as the share check, so two concurrent opens cannot both pass it.
  openTable()[fd] = OpenRecord{st.st_dev, st.st_ino, access, share};
  lastError = kErrorNone;
  return fd;
}

}  // namespace

FileHandle fileOpen(std::string_view programPath, uint32_t access, uint32_t share, uint32_t disposition) {
  return openLinux(toLinuxPath(programPath), access, share, disposition);
}

FileHandle fileOpen(std::u16string_view programPath, uint32_t access, uint32_t share, uint32_t disposition) {
  return openLinux(toLinuxPath(programPath), access, share, disposition);
}

bool fileRead(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
  if (done != nullptr) *done = 0;
  uint32_t total = 0;
  // Reads until count bytes arrive or end of file, retrying on EINTR. A short read at end of file
  // still succeeds, with *done smaller than count.
  while (total < count) {
    ssize_t n = ::read(file, static_cast<char*>(buffer) + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errorFromErrno(errno));
    }
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
    // Kept current on each pass, so after an error *done holds the bytes already read.
    if (done != nullptr) *done = total;
  }
  return true;
}

bool fileWrite(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
  if (done != nullptr) *done = 0;
  uint32_t total = 0;
  while (total < count) {
    ssize_t n = ::write(file, static_cast<const char*>(buffer) + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errorFromErrno(errno));
    }
    total += static_cast<uint32_t>(n);
    if (done != nullptr) *done = total;
  }
  return true;
}

uint32_t fileSeek(FileHandle file, int32_t distance, uint32_t origin) {
  off_t base;
  if (origin == kFileBegin) {
    base = 0;
  } else if (origin == kFileCurrent) {
    base = ::lseek(file, 0, SEEK_CUR);
  } else if (origin == kFileEnd) {
    struct stat st;
    base = fstat(file, &st) == 0 ? st.st_size : -1;
  } else {
    fail(kErrorInvalidParameter);
    return kInvalidFileValue;
  }
  if (base < 0) {
    fail(errorFromErrno(errno));
    return kInvalidFileValue;
  }
  // The distance is signed 32-bit. Example: a 100-byte file with kFileEnd and -120 gives a target
  // of -20, which is refused as kErrorNegativeSeek.
  int64_t target = static_cast<int64_t>(base) + distance;
  if (target < 0) {
    fail(kErrorNegativeSeek);
    return kInvalidFileValue;
  }
  // Positions at or above 0xFFFFFFFF are refused, so the 32-bit result always holds the real
  // position.
  if (target >= int64_t{0xFFFFFFFF}) {
    fail(kErrorInvalidParameter);
    return kInvalidFileValue;
  }
  if (::lseek(file, static_cast<off_t>(target), SEEK_SET) < 0) {
    fail(errorFromErrno(errno));
    return kInvalidFileValue;
  }
  lastError = kErrorNone;
  return static_cast<uint32_t>(target);
}

uint32_t fileSize(FileHandle file) {
  struct stat st;
  if (fstat(file, &st) != 0) {
    fail(errorFromErrno(errno));
    return kInvalidFileValue;
  }
  // Sizes beyond 32 bits are cut to their low 32 bits.
  return static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
}

bool fileFlush(FileHandle file) { return fsync(file) == 0 || fail(errorFromErrno(errno)); }

bool fileSetEnd(FileHandle file) {
  off_t pos = ::lseek(file, 0, SEEK_CUR);
  // Cuts the file at the current position, or extends it if the position lies past the end.
  return (pos >= 0 && ftruncate(file, pos) == 0) || fail(errorFromErrno(errno));
}

bool fileClose(FileHandle file) {
  {
    std::lock_guard lock(tableLock());
    // The record is dropped before close, because once closed the descriptor number can be reused
    // by a new open.
    openTable().erase(file);
  }
  return ::close(file) == 0 || fail(errorFromErrno(errno));
}

bool fileReplace(std::u16string_view from, std::u16string_view to) {
  return std::rename(toLinuxPath(from).c_str(), toLinuxPath(to).c_str()) == 0 || fail(errorFromErrno(errno));
}

bool fileLockExclusive(FileHandle file) {
  for (;;) {
    // LOCK_NB makes a lock held elsewhere fail at once as kErrorSharingViolation instead of
    // blocking. This advisory lock is separate from the share-flag table.
    if (::flock(file, LOCK_EX | LOCK_NB) == 0) {
      lastError = kErrorNone;
      return true;
    }
    if (errno == EINTR) continue;
    return fail(errno == EWOULDBLOCK ? kErrorSharingViolation : errorFromErrno(errno));
  }
}

uint32_t fileLastError() { return lastError; }

}  // namespace platform
