// The 3D core's hot paths, each beside its baseline in the same run:
//   masked reads of a 1 MB stream against plain reads of it (goal: at most 2x), from a file as game
//   data arrive and from memory (the fastest source, where the unmasking pass weighs most), and as
//   4-byte reads as the loaders make them;
//   recording a 512-vertex draw from memory at the counts-only level against a memcpy of its bytes
//   (goal: at most 1.5x);
//   a frame of 300 draws and 4,000 state calls at the counts-only level (goal: at most 0.3 ms per
//   frame, a ratio of at most 1 to that budget).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/DData.h"
#include "platform/d3d9/D3D9Device.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

namespace {

constexpr uint32_t kStreamBytes = 1 << 20;

// A read-only stream over memory, so both readers measure the same source.
class MemoryFile : public kosm::DDataOverride {
 public:
  std::vector<uint8_t> bytes;
  size_t position = 0;
  int32_t Write(const void*, uint32_t) override { return -1; }
  int32_t Read(void* buffer, uint32_t count) override {
    const size_t n = position < bytes.size() ? std::min<size_t>(count, bytes.size() - position) : 0;
    std::memcpy(buffer, bytes.data() + position, n);
    position += n;
    return int32_t(n);
  }
  bool Seek(int32_t p, int32_t kind) override {
    position = kind == kosm::DData::kSeekEnd ? bytes.size() + p : size_t(p);
    return true;
  }
  int32_t Tell() override { return int32_t(position); }
  int32_t GetSize() override { return int32_t(bytes.size()); }
  bool SetEnd() override { return false; }
  bool Flush() override { return true; }
};

void openStream(kosm::DData& stream) {
  kosm::rcptr<MemoryFile> file;
  file.New();
  file->bytes.resize(kStreamBytes);
  for (uint32_t i = 0; i < kStreamBytes; ++i) file->bytes[i] = uint8_t(i * 7);
  stream.OpenOverride(kosm::rcptr<kosm::DDataOverride>(file), "bench");
}

void PlainRead1MB(benchmark::State& state) {
  kosm::DData stream;
  openStream(stream);
  std::vector<uint8_t> out(kStreamBytes);
  for (auto _ : state) {
    stream.Seek(0, kosm::DData::kSeekBegin);
    benchmark::DoNotOptimize(stream.Read(out.data(), kStreamBytes));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kStreamBytes);
}
BENCHMARK(PlainRead1MB);

void MaskedRead1MB(benchmark::State& state) {
  kosm::DData stream;
  openStream(stream);
  std::vector<uint8_t> out(kStreamBytes);
  for (auto _ : state) {
    stream.Seek(0, kosm::DData::kSeekBegin);
    benchmark::DoNotOptimize(lfmReadMasked(out.data(), kStreamBytes, stream));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kStreamBytes);
}
BENCHMARK(MaskedRead1MB);

// The same 1 MB from a file, as game data arrive (the page cache holds it after the first run).
struct TempFile {
  std::string path = "/tmp/bench_render3dcore_" + std::to_string(getpid()) + ".bin";
  TempFile() {
    std::vector<uint8_t> bytes(kStreamBytes);
    for (uint32_t i = 0; i < kStreamBytes; ++i) bytes[i] = uint8_t(i * 7);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  ~TempFile() { std::remove(path.c_str()); }
};

const std::string& tempFile() {
  static const TempFile file;
  return file.path;
}

void PlainFileRead1MB(benchmark::State& state) {
  kosm::DData stream;
  stream.Open(tempFile().c_str(), kosm::DData::kRead);
  std::vector<uint8_t> out(kStreamBytes);
  for (auto _ : state) {
    stream.Seek(0, kosm::DData::kSeekBegin);
    benchmark::DoNotOptimize(stream.Read(out.data(), kStreamBytes));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kStreamBytes);
}
BENCHMARK(PlainFileRead1MB);

void MaskedFileRead1MB(benchmark::State& state) {
  kosm::DData stream;
  stream.Open(tempFile().c_str(), kosm::DData::kRead);
  std::vector<uint8_t> out(kStreamBytes);
  for (auto _ : state) {
    stream.Seek(0, kosm::DData::kSeekBegin);
    benchmark::DoNotOptimize(lfmReadMasked(out.data(), kStreamBytes, stream));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kStreamBytes);
}
BENCHMARK(MaskedFileRead1MB);

// The loaders read mostly single words: the same 1 MB as 4-byte reads.
void PlainReadWords1MB(benchmark::State& state) {
  kosm::DData stream;
  openStream(stream);
  for (auto _ : state) {
    stream.Seek(0, kosm::DData::kSeekBegin);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kStreamBytes / 4; ++i) {
      uint8_t b[4];
      stream.Read(b, 4);
      sum += uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kStreamBytes);
}
BENCHMARK(PlainReadWords1MB);

void MaskedReadWords1MB(benchmark::State& state) {
  kosm::DData stream;
  openStream(stream);
  for (auto _ : state) {
    stream.Seek(0, kosm::DData::kSeekBegin);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kStreamBytes / 4; ++i) sum += lfmReadMaskedU32(stream);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kStreamBytes);
}
BENCHMARK(MaskedReadWords1MB);

platform::Direct3DDevice9* makeDevice() {
  platform::d3d9ResetForTests();
  platform::d3d9SetBackendChoice("none");
  platform::Direct3D9* d3d = platform::direct3DCreate9(platform::D3D_SDK_VERSION);
  platform::D3DPRESENT_PARAMETERS p;
  p.BackBufferWidth = 640;
  p.BackBufferHeight = 480;
  p.BackBufferFormat = platform::D3DFMT_X8R8G8B8;
  p.Windowed = true;
  p.EnableAutoDepthStencil = true;
  p.AutoDepthStencilFormat = platform::D3DFMT_D24S8;
  platform::Direct3DDevice9* device = nullptr;
  d3d->CreateDevice(0, platform::D3DDEVTYPE_HAL, nullptr, platform::D3DCREATE_MIXED_VERTEXPROCESSING, &p,
                    &device);
  d3d->Release();
  return device;
}

constexpr uint32_t kDrawVertices = 512;
constexpr uint32_t kStride = 56;

void MemcpyDrawBytes(benchmark::State& state) {
  std::vector<uint8_t> vertices(kDrawVertices * kStride, 1), copy(kDrawVertices * kStride);
  for (auto _ : state) {
    std::memcpy(copy.data(), vertices.data(), vertices.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(MemcpyDrawBytes);

void RecordStripDraw(benchmark::State& state) {
  platform::Direct3DDevice9* device = makeDevice();
  device->SetFVF(0x815E);
  std::vector<uint8_t> vertices(kDrawVertices * kStride, 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        device->DrawPrimitiveUP(platform::D3DPT_TRIANGLESTRIP, kDrawVertices - 2, vertices.data(), kStride));
  }
  device->Release();
}
BENCHMARK(RecordStripDraw);

// The sprite layers' form: quads of four vertices with six 16-bit indices each.
void RecordIndexedQuadDraw(benchmark::State& state) {
  platform::Direct3DDevice9* device = makeDevice();
  device->SetFVF(0x815E);
  std::vector<uint8_t> vertices(kDrawVertices * kStride, 1);
  std::vector<uint16_t> indices;
  for (uint16_t q = 0; q < kDrawVertices / 4; ++q)
    for (uint16_t k : {0, 1, 2, 2, 1, 3}) indices.push_back(uint16_t(4 * q + k));
  for (auto _ : state) {
    benchmark::DoNotOptimize(device->DrawIndexedPrimitiveUP(
        platform::D3DPT_TRIANGLELIST, 0, kDrawVertices, uint32_t(indices.size() / 3), indices.data(),
        platform::D3DFMT_INDEX16, vertices.data(), kStride));
  }
  device->Release();
}
BENCHMARK(RecordIndexedQuadDraw);

// 300 draws of a quad each and 4,000 state calls (render states and textures), counts only.
void RecordFrame(benchmark::State& state) {
  platform::Direct3DDevice9* device = makeDevice();
  platform::Direct3DTexture9* texture = nullptr;
  device->CreateTexture(64, 64, 1, 0, platform::D3DFMT_A8R8G8B8, platform::D3DPOOL_MANAGED, &texture,
                        nullptr);
  device->SetFVF(0x815E);
  std::vector<uint8_t> vertices(4 * kStride, 1);
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  for (auto _ : state) {
    for (uint32_t draw = 0; draw < 300; ++draw) {
      for (uint32_t s = 0; s < 12; ++s) device->SetRenderState(platform::D3DRS_ALPHABLENDENABLE, s & 1);
      device->SetTexture(0, (draw & 1) ? texture : nullptr);
      device->DrawIndexedPrimitiveUP(platform::D3DPT_TRIANGLELIST, 0, 4, 2, indices, platform::D3DFMT_INDEX16,
                                     vertices.data(), kStride);
    }
    // 300 x 13 state calls so far; the rest of the frame's 4,000:
    for (uint32_t s = 0; s < 4000 - 300 * 13; ++s)
      device->SetRenderState(platform::D3DRS_ZWRITEENABLE, s & 1);
  }
  texture->Release();
  device->Release();
}
BENCHMARK(RecordFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
