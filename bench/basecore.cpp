// Handles and stream views: count blocks from the locked pool against the standard shared pointer,
// and small reads through views of one file against plain positioned reads.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/DData.h"
#include "base/rcptr.h"

namespace {

void HandleAllocRelease(benchmark::State& state) {
  for (auto _ : state) {
    kosm::rcptr<int> h;
    h.Alloc(4);
    benchmark::DoNotOptimize(h.Get());
  }
}
BENCHMARK(HandleAllocRelease);

void SharedPtrAllocRelease(benchmark::State& state) {
  for (auto _ : state) {
    auto h = std::make_shared<int[]>(4);
    benchmark::DoNotOptimize(h.get());
  }
}
BENCHMARK(SharedPtrAllocRelease);

void HandleCopy(benchmark::State& state) {
  kosm::rcptr<int> h;
  h.Alloc(4);
  for (auto _ : state) {
    kosm::rcptr<int> copy = h;
    benchmark::DoNotOptimize(copy.Get());
  }
}
BENCHMARK(HandleCopy);

void SharedPtrCopy(benchmark::State& state) {
  auto h = std::make_shared<int[]>(4);
  for (auto _ : state) {
    auto copy = h;
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(SharedPtrCopy);

// A pack-sized file shared by the stream benchmarks, in the temporary folder. The object that made
// it removes it when the program ends; it keeps the path itself, so nothing it reads is gone by then.
class PackFile {
 public:
  PackFile() {
    path_ = (std::filesystem::temp_directory_path() / ("talverin-bench-pack-" + std::to_string(getpid())))
                .string();
    std::vector<char> bytes(4 << 20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31);
    int fd = open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) return;
    created_ = true;
    ok_ = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
  }
  ~PackFile() {
    if (created_) unlink(path_.c_str());
  }
  PackFile(const PackFile&) = delete;
  PackFile& operator=(const PackFile&) = delete;

  // Empty when the file could not be written.
  const char* path() const { return ok_ ? path_.c_str() : ""; }

 private:
  std::string path_;
  bool created_ = false;
  bool ok_ = false;
};

const char* packFile() {
  static PackFile file;
  return file.path();
}

void ViewSmallReads(benchmark::State& state) {
  kosm::DData pack;
  if (!pack.Open(packFile(), kosm::DData::kRead)) {
    state.SkipWithError("no pack file");
    return;
  }
  kosm::DData view;
  view.OpenSub(pack, 1 << 20, 1 << 20);
  char buffer[64];
  uint32_t at = 0;
  for (auto _ : state) {
    view.Seek(int32_t(at), kosm::DData::kSeekBegin);
    benchmark::DoNotOptimize(view.Read(buffer, sizeof buffer));
    at = (at + 4099) % ((1 << 20) - 64);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(ViewSmallReads)->Threads(1)->Threads(2);

void PreadSmallReads(benchmark::State& state) {
  int fd = open(packFile(), O_RDONLY);
  char buffer[64];
  uint32_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pread(fd, buffer, sizeof buffer, off_t((1 << 20) + at)));
    at = (at + 4099) % ((1 << 20) - 64);
  }
  close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * 64);
}
BENCHMARK(PreadSmallReads)->Threads(1)->Threads(2);

}  // namespace
