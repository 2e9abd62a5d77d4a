#include "base/DData.h"

#include <climits>
#include <cstring>

#include "platform/CodePage.h"
#include "platform/DebugOutput.h"

namespace kosm {

namespace {

bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

DData::~DData() { Close(); }

bool DData::Open(const rcptr<char>& path, uint32_t flags) {
  if (IsOpen() || path.Get() == nullptr) return false;
  uint32_t access = 0;
  if (flags & kRead) access |= platform::kGenericRead;
  if (flags & kWrite) access |= platform::kGenericWrite;
  uint32_t disposition = platform::kOpenExisting;
  if ((flags & kAlways) && (flags & kNew))
    disposition = platform::kCreateAlways;
  else if (flags & kAlways)
    disposition = platform::kOpenAlways;
  else if (flags & kNew)
    disposition = platform::kCreateNew;
  platform::FileHandle fd = platform::fileOpen(std::string_view(path.Get()), access,
                                               platform::kShareRead | platform::kShareWrite, disposition);
  if (fd == platform::kInvalidFile) return false;
  file.Alloc(1);
  *file = fd;
  lock.New();
  position = 0;
  viewStart = 0;
  viewLength = kUnbounded;
  name = path.Get();
  return true;
}

bool DData::OpenOverride(const rcptr<DDataOverride>& object, const rcptr<char>& newName) {
  if (IsOpen() || !object) return false;
  overrideObject = object;
  lock.New();
  position = 0;
  viewStart = 0;
  viewLength = kUnbounded;
  name = newName.Get() != nullptr ? newName.Get() : "(override)";
  return true;
}

bool DData::OpenSub(DData& source, int32_t offset, uint32_t length) {
  if (IsOpen() || !source.lock) return false;
  DSectionLock hold(*source.lock);
  uint32_t start = offset < 0 ? uint32_t(source.position) : uint32_t(offset);
  // A start that does not fit beside the source's own start (a negative current position, left by
  // a seek from the end to before the view) would wrap to an address before the source.
  if (uint64_t(source.viewStart) + start > UINT32_MAX) return false;
  uint32_t newLength;
  if (source.viewLength != kUnbounded) {
    // A view starting past the end of a bounded source would reach outside it.
    if (start > source.viewLength) return false;
    uint32_t remaining = source.viewLength - start;
    newLength = length == kUnbounded ? remaining : (length < remaining ? length : remaining);
  } else {
    newLength = length;
  }
  position = 0;
  viewStart = source.viewStart + start;
  viewLength = newLength;
  file = source.file;
  overrideObject = source.overrideObject;
  throwOnError = source.throwOnError;
  name = source.name;
  lock = source.lock;
  return true;
}

DData& DData::Duplicate(DData& source) {
  Close();
  OpenSub(source, 0, kUnbounded);
  return *this;
}

bool DData::Close() {
  if (!IsOpen()) return false;
  if (file && file.UseCount() <= 1 && *file != platform::kInvalidFile) {
    platform::fileClose(*file);
    *file = platform::kInvalidFile;
  }
  throwOnError = false;
  file.Reset();
  overrideObject.Reset();
  lock.Reset();
  return true;
}

void DData::SetName(const rcptr<char>& newName) { name = newName.Get() != nullptr ? newName.Get() : ""; }

void DData::Fail() { throw DExceptFile(); }

bool DData::SetThrow(bool value) {
  if (!lock) return false;
  DSectionLock hold(*lock);
  bool previous = throwOnError;
  throwOnError = value;
  return previous;
}

bool DData::GetThrow() {
  if (!lock) return false;
  DSectionLock hold(*lock);
  return throwOnError;
}

bool DData::MoveTo(int64_t x) {
  // A negative position lies before the view: no transfer may start there. The system takes
  // the position as a signed 32-bit value.
  if (x < 0) return false;
  int64_t target = int64_t(viewStart) + x;
  if (!fitsInt32(target)) return false;
  if (overrideObject) return overrideObject->Seek(int32_t(target), kSeekBegin);
  return platform::fileSeek(*file, int32_t(target), platform::kFileBegin) != platform::kInvalidFileValue;
}

template <class TransferFn>
int32_t DData::Transfer_(uint32_t count, TransferFn transfer) {
  if (!lock) return -1;
  int32_t result;
  bool throws;
  {
    // No handle copy here: counts are not atomic, and other threads use views of this lock.
    DSectionLock hold(*lock);
    throws = throwOnError;
    result = [&]() -> int32_t {
      uint32_t n = count > INT32_MAX ? uint32_t(INT32_MAX) : count;
      if (viewLength != kUnbounded) {
        if (position < 0 || uint32_t(position) >= viewLength) return -1;
        if (uint64_t(uint32_t(position)) + n > viewLength) n = viewLength - uint32_t(position);
      }
      // Other views move the shared pointer too: put it where this view stands.
      if (!MoveTo(position)) return -1;
      int32_t done = transfer(n);
      if (done > 0) position = int32_t(int64_t(position) + done);
      return done;
    }();
  }
  if (result < 0 && throws) Fail();
  return result;
}

int32_t DData::Read(void* buffer, uint32_t count) {
  return Transfer_(count, [&](uint32_t n) -> int32_t {
    if (overrideObject) return overrideObject->Read(buffer, n);
    uint32_t done = 0;
    if (!platform::fileRead(*file, buffer, n, &done)) return -1;
    return int32_t(done);
  });
}

int32_t DData::Write(const void* buffer, uint32_t count) {
  return Transfer_(count, [&](uint32_t n) -> int32_t {
    if (overrideObject) return overrideObject->Write(buffer, n);
    uint32_t done = 0;
    if (!platform::fileWrite(*file, buffer, n, &done)) return -1;
    return int32_t(done);
  });
}

bool DData::SeekLocked(int32_t d, int32_t kind) {
  const bool bounded = viewLength != kUnbounded;
  auto failAt = [&](int64_t x) {
    position = int32_t(x);
    MoveTo(x);
    return false;
  };
  auto moveOrRestore = [&](int64_t x) {
    if (MoveTo(x)) {
      position = int32_t(x);
      return true;
    }
    MoveTo(position);
    return false;
  };
  // For an unbounded view: the position read back from the shared pointer after a move from the end.
  auto readBack = [&]() -> bool {
    int64_t absolute;
    if (overrideObject) {
      int32_t t = overrideObject->Tell();
      if (t < 0) {
        MoveTo(position);
        return false;
      }
      absolute = t;
    } else {
      uint32_t p = platform::fileSeek(*file, 0, platform::kFileCurrent);
      if (p == platform::kInvalidFileValue) {
        MoveTo(position);
        return false;
      }
      absolute = p;
    }
    position = int32_t(absolute - int64_t(viewStart));
    return true;
  };
  auto moveFromEnd = [&](int32_t distance) -> bool {
    bool moved = overrideObject
                     ? overrideObject->Seek(distance, kSeekEnd)
                     : platform::fileSeek(*file, distance, platform::kFileEnd) != platform::kInvalidFileValue;
    if (!moved) {
      MoveTo(position);
      return false;
    }
    return readBack();
  };

  switch (kind) {
    case kSeekBegin:
      if (d < 0) return failAt(0);
      if (bounded && uint32_t(d) > viewLength) return failAt(viewLength);
      return moveOrRestore(d);
    case kSeekCurrent:
      if (bounded && d >= 0 && uint64_t(uint32_t(position)) + uint32_t(d) > viewLength)
        return failAt(viewLength);
      if (d < 0 && int64_t(position) < -int64_t(d)) return failAt(0);
      return moveOrRestore(int64_t(position) + d);
    case kSeekEnd:
      if (d > 0) {
        if (bounded)
          failAt(viewLength);
        else
          moveFromEnd(0);
        return false;
      }
      if (bounded) {
        if (-int64_t(d) > int64_t(viewLength)) return failAt(0);
        return moveOrRestore(int64_t(viewLength) + d);
      }
      return moveFromEnd(d);
    default:
      return false;
  }
}

bool DData::Seek(int32_t distance, int32_t kind) {
  if (!lock) return false;
  bool ok;
  bool throws;
  {
    // No handle copy here: counts are not atomic, and other threads use views of this lock.
    DSectionLock hold(*lock);
    throws = throwOnError;
    ok = SeekLocked(distance, kind);
  }
  if (!ok && throws) Fail();
  return ok;
}

int32_t DData::Tell() {
  if (!lock) return -1;
  int32_t result;
  bool throws;
  {
    // No handle copy here: counts are not atomic, and other threads use views of this lock.
    DSectionLock hold(*lock);
    throws = throwOnError;
    result = position < 0 ? -1 : position;
  }
  if (result < 0 && throws) Fail();
  return result;
}

namespace {

// The bytes from the view's start to the end of the data: none for a view that starts past the
// end, and -1 for a size that a signed 32-bit result cannot say (data of 2 GB or more).
int32_t SizeOrFailure(uint32_t size, uint32_t start = 0) {
  if (size <= start) return 0;
  const uint32_t rest = size - start;
  return rest > uint32_t(INT32_MAX) ? -1 : int32_t(rest);
}

}  // namespace

int32_t DData::GetSize() {
  if (!lock) return -1;
  int32_t result;
  bool throws;
  {
    // No handle copy here: counts are not atomic, and other threads use views of this lock.
    DSectionLock hold(*lock);
    throws = throwOnError;
    if (viewLength != kUnbounded) {
      result = SizeOrFailure(viewLength);
    } else if (overrideObject) {
      // Any negative answer is a failure: callers test for -1 alone.
      const int32_t size = overrideObject->GetSize();
      result = size < 0 ? -1 : SizeOrFailure(uint32_t(size), viewStart);
    } else {
      const uint32_t size = platform::fileSize(*file);
      result = size == platform::kInvalidFileValue ? -1 : SizeOrFailure(size, viewStart);
    }
  }
  if (result == -1 && throws) Fail();
  return result;
}

bool DData::Flush() {
  if (!lock) return false;
  bool ok;
  bool throws;
  {
    // No handle copy here: counts are not atomic, and other threads use views of this lock.
    DSectionLock hold(*lock);
    throws = throwOnError;
    ok = overrideObject ? overrideObject->Flush() : platform::fileFlush(*file);
  }
  if (!ok && throws) Fail();
  return ok;
}

DDebug gDebug;

void DDebugPrint3(const char* first, const char* middle, const char* last) {
  gDebug.Print(first);
  gDebug.Print(middle);
  gDebug.Print(last);
}

DDebug::~DDebug() { out.Close(); }

void DDebug::Print(const rcptr<char>& text) {
  const char* s = text.Get();
  platform::debugOutput(std::string_view(s != nullptr ? s : ""));
  if (!enabled) return;
  // Diagnostics never throw at their caller, whatever the stream's throw flag says.
  try {
    if (s != nullptr && s[0] != '\0') {
      char chunk[256];
      uint32_t filled = 0;
      for (size_t i = 0; s[i] != '\0';) {
        if (filled >= 254) {
          out.Write(chunk, filled);
          filled = 0;
        }
        char c = s[i];
        if (platform::isLeadByte(static_cast<uint8_t>(c)) && s[i + 1] != '\0') {
          chunk[filled++] = c;
          chunk[filled++] = s[i + 1];
          i += 2;
          continue;
        }
        if (c == '\n') {
          chunk[filled++] = '\r';
          chunk[filled++] = '\n';
        } else if (c != '\r') {
          chunk[filled++] = c;
        }
        ++i;
      }
      if (filled != 0) out.Write(chunk, filled);
    }
    out.Flush();
  } catch (const DExcept&) {
  }
}

}  // namespace kosm
