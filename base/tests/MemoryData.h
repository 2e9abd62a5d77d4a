// Read-only streams over bytes in memory, for tests, benchmarks and fixture writers that hand a
// kosm::DData a file they made.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "base/DData.h"
#include "base/rcptr.h"

namespace memorydata {

// A stream over `bytes`, which are held elsewhere and outlive it. Reads stop at the end; a seek may
// pass it. Writes fail.
class MemoryView : public kosm::DDataOverride {
 public:
  std::string_view bytes;
  size_t position = 0;
  bool failReads = false;  // every read fails, as with a broken medium

  int32_t Write(const void*, uint32_t) override { return -1; }
  int32_t Read(void* buffer, uint32_t count) override {
    if (failReads) return -1;
    const size_t n = position < bytes.size() ? std::min<size_t>(count, bytes.size() - position) : 0;
    if (n != 0) std::memcpy(buffer, bytes.data() + position, n);
    position += n;
    return int32_t(n);
  }
  bool Seek(int32_t p, int32_t kind) override {
    const int64_t target = kind == kosm::DData::kSeekEnd ? int64_t(bytes.size()) + p : p;
    if (target < 0) return false;
    position = size_t(target);
    return true;
  }
  int32_t Tell() override { return int32_t(position); }
  int32_t GetSize() override { return int32_t(bytes.size()); }
  bool SetEnd() override { return false; }
  bool Flush() override { return true; }
};

// The same over its own copy of the bytes (`bytes` views `copy`).
class MemoryCopy : public MemoryView {
 public:
  std::string copy;
};

// Opens stream on a view of bytes (kept alive by the caller) under name.
inline kosm::rcptr<MemoryView> openView(kosm::DData& stream, std::string_view bytes, const char* name) {
  kosm::rcptr<MemoryView> file;
  file.New();
  file->bytes = bytes;
  stream.OpenOverride(kosm::rcptr<kosm::DDataOverride>(file), name);
  return file;
}

// Opens stream on a copy of bytes under name.
inline kosm::rcptr<MemoryCopy> openCopy(kosm::DData& stream, std::string bytes, const char* name) {
  kosm::rcptr<MemoryCopy> file;
  file.New();
  file->copy = std::move(bytes);
  file->bytes = file->copy;
  stream.OpenOverride(kosm::rcptr<kosm::DDataOverride>(file), name);
  return file;
}

}  // namespace memorydata
