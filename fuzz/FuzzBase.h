// Shared pieces of the base library's fuzz targets: the input bytes as a read-only stream, a growable
// stream in memory for writers, an image that refuses huge pictures so a run's memory stays bounded,
// and a pass over every pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/DData.h"
#include "base/DImage.h"

namespace fuzzbase {

// The input as a read-only stream.
class InputFile : public kosm::DDataOverride {
 public:
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
  int32_t Write(const void*, uint32_t) override { return -1; }
  bool failAtEnd = false;  // a read that would come up short fails instead, as a broken medium does
  int32_t Read(void* buffer, uint32_t count) override {
    size_t n = position < size ? (count < size - position ? count : size - position) : 0;
    if (failAtEnd && n < count) return -1;
    if (n != 0) std::memcpy(buffer, data + position, n);
    position += n;
    return int32_t(n);
  }
  bool Seek(int32_t p, int32_t kind) override {
    int64_t target = kind == kosm::DData::kSeekEnd ? int64_t(size) + p : p;
    if (target < 0 || (failAtEnd && target > int64_t(size))) return false;
    position = size_t(target);
    return true;
  }
  int32_t Tell() override { return int32_t(position); }
  int32_t GetSize() override { return int32_t(size); }
  bool SetEnd() override { return false; }
  bool Flush() override { return true; }
};

// A stream in memory that writers fill and readers read back.
class MemoryFile : public kosm::DDataOverride {
 public:
  std::vector<uint8_t> bytes;
  size_t position = 0;
  int32_t Write(const void* buffer, uint32_t count) override {
    if (position + count > bytes.size()) bytes.resize(position + count);
    if (count != 0) std::memcpy(bytes.data() + position, buffer, count);
    position += count;
    return int32_t(count);
  }
  int32_t Read(void* buffer, uint32_t count) override {
    size_t n =
        position < bytes.size() ? (count < bytes.size() - position ? count : bytes.size() - position) : 0;
    if (n != 0) std::memcpy(buffer, bytes.data() + position, n);
    position += n;
    return int32_t(n);
  }
  bool Seek(int32_t p, int32_t kind) override {
    int64_t target = kind == kosm::DData::kSeekEnd ? int64_t(bytes.size()) + p : p;
    if (target < 0) return false;
    position = size_t(target);
    return true;
  }
  int32_t Tell() override { return int32_t(position); }
  int32_t GetSize() override { return int32_t(bytes.size()); }
  bool SetEnd() override {
    bytes.resize(position);
    return true;
  }
  bool Flush() override { return true; }
};

// Valid files may ask for huge pictures; the harness keeps the memory a run may take bounded.
class BoundedImage : public kosm::DImage {
 public:
  using kosm::DImage::Create;
  bool Create(uint32_t width, uint32_t height, uint32_t pitch, uint32_t format) override {
    if (uint64_t(width) * height > (uint64_t(1) << 22)) return false;
    return kosm::DImage::Create(width, height, pitch, format);
  }
};

inline void open(kosm::DData& stream, const uint8_t* data, size_t size, bool failAtEnd = false) {
  kosm::rcptr<InputFile> file;
  file.New();
  file->data = data;
  file->size = size;
  file->failAtEnd = failAtEnd;
  stream.OpenOverride(kosm::rcptr<kosm::DDataOverride>(file), "fuzz");
}

// Touches every pixel so that a short or misplaced row shows under the sanitizers.
inline uint32_t checksum(kosm::DImage& image) {
  uint32_t sum = 0;
  const uint32_t bytes = image.GetWidth() * image.GetBytesPerPixel();
  const uint8_t* row = image.Lock();
  for (uint32_t y = 0; row != nullptr && y < image.GetHeight(); ++y, row = image.NextLine(row))
    for (uint32_t x = 0; x < bytes; ++x) sum += row[x];
  image.Unlock();
  return sum;
}

}  // namespace fuzzbase
