// Image files and archives: decoding through a stream (the source-manager and read-callback cost on
// top of the libraries), the DCI descrambling against the plain form, the frame-dump writer at
// 1280 x 720, and archive lookups.
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "base/DData.h"
#include "base/DImage.h"
#include "base/DMFile.h"
#include "base/DimgFile.h"
#include "base/DImagePixel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Byte-vector stream. Write grows the vector and overwrites at position. Read copies at most what
// is left. Seek counts kSeekEnd from the size and treats every other kind as an absolute offset.
// Seeking past the end is allowed: a later Read returns 0, and a Write zero-fills the gap.
class MemoryFile : public kosm::DDataOverride {
 public:
  Bytes data;
  size_t position = 0;
  int32_t Write(const void* buffer, uint32_t count) override {
    // E.g. size 10, position 8, count 4 resizes to 12 before copying.
    if (data.size() < position + count) data.resize(position + count);
    std::memcpy(data.data() + position, buffer, count);
    position += count;
    return int32_t(count);
  }
  int32_t Read(void* buffer, uint32_t count) override {
    // A position at or past the end gives n = 0, and position is left unchanged.
    size_t n = position < data.size() ? std::min<size_t>(count, data.size() - position) : 0;
    if (n != 0) std::memcpy(buffer, data.data() + position, n);
    position += n;
    return int32_t(n);
  }
  bool Seek(int32_t p, int32_t kind) override {
    int64_t target = kind == kosm::DData::kSeekEnd ? int64_t(data.size()) + p : p;
    if (target < 0) return false;
    position = size_t(target);
    return true;
  }
  int32_t Tell() override { return int32_t(position); }
  int32_t GetSize() override { return int32_t(data.size()); }
  // Report success without doing anything, so data is never truncated.
  bool SetEnd() override { return true; }
  bool Flush() override { return true; }
};

// Copies the bytes into a new MemoryFile and opens the stream over it. The optional out-pointer is
// borrowed from the reference-counted file handed to the stream.
void openStream(kosm::DData& stream, const Bytes& bytes, MemoryFile** file = nullptr) {
  kosm::rcptr<MemoryFile> f;
  f.New();
  f->data = bytes;
  if (file != nullptr) *file = f.Get();
  stream.OpenOverride(kosm::rcptr<kosm::DDataOverride>(f), "bench");
}

// Pixel pattern shared by the PNG, JPEG and bitmap sources. E.g. (2, 3, 0): 6 + 15 = 21, and 6 >>
// 4 = 0, giving 21.
uint8_t sample(uint32_t x, uint32_t y, uint32_t c) {
  return uint8_t((x * 3 + y * 5 + c * 64) ^ (x * y >> 4));
}

void pngWrite(png_structp png, png_bytep data, size_t n) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void pngFlush(png_structp) {}

// 8-bit RGBA, non-interlaced, written row by row. If libpng raises an error, control returns to
// the setjmp and the result is empty.
Bytes makePng(uint32_t w, uint32_t h) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, pngWrite, pngFlush);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  Bytes row(size_t(w) * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < 4; ++c) row[4 * x + c] = sample(x, y, c);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// RGB at quality 85 into a memory buffer that libjpeg allocates. The bytes are copied out, then
// the buffer is freed after destroy. next_scanline serves as y for sample.
Bytes makeJpeg(uint32_t w, uint32_t h) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  jpeg_start_compress(&c, TRUE);
  Bytes row(size_t(w) * 3);
  while (c.next_scanline < h) {
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t k = 0; k < 3; ++k) row[3 * x + k] = sample(x, c.next_scanline, k);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  free(buffer);
  return out;
}

// Replaces the PNG's 8-byte signature with 'DCI' and four bytes whose order marks the form. The
// scrambled form XORs each later byte with the low byte of its offset, e.g. the byte at 0x105 with
// 0x05.
Bytes dci(const Bytes& png, bool scrambled) {
  Bytes out = scrambled ? Bytes{'D', 'C', 'I', 0xCC, 0xBB, 0xAA, 0x99, 0x88}
                        : Bytes{'D', 'C', 'I', 0x88, 0x99, 0xAA, 0xBB, 0xCC};
  for (size_t p = 8; p < png.size(); ++p) out.push_back(scrambled ? uint8_t(png[p] ^ (p & 0xFF)) : png[p]);
  return out;
}

// Each iteration builds a fresh stream over a copy of the file, so that copy is timed along with
// the decode. A failed load marks the run as errored.
void loadLoop(benchmark::State& state, const Bytes& file, bool (*reader)(kosm::DData&, kosm::DImage&),
              uint32_t pixels) {
  for (auto _ : state) {
    kosm::DData stream;
    openStream(stream, file);
    kosm::DImage image;
    bool ok = reader(stream, image);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("load failed");
  }
  state.counters["MPix/s"] =
      benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LoadPng(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  static const Bytes file = makePng(1024, 1024);
  const Bytes& f = n == 1024 ? file : makePng(n, n);
  loadLoop(state, f, kosm::DimgLoadPng, n * n);
}
BENCHMARK(BM_LoadPng)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_LoadDci(benchmark::State& state) {
  static const Bytes png = makePng(1024, 1024);
  // Both forms go through DimgLoadPng; argument 1 selects the scrambled one.
  const Bytes file = dci(png, state.range(0) != 0);
  loadLoop(state, file, kosm::DimgLoadPng, 1024 * 1024);
}
BENCHMARK(BM_LoadDci)->ArgName("scrambled")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LoadJpeg(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  const Bytes file = makeJpeg(n, n);
  loadLoop(state, file, kosm::DimgLoadJpeg, n * n);
}
BENCHMARK(BM_LoadJpeg)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

// The frame dump: one 1280 x 720 BGRA frame per call; it must keep up with 60 frames a second.
void BM_WriteBitmap(benchmark::State& state) {
  kosm::DimgInitYCrCbTables();
  kosm::DImage frame;
  // Format 2, four bytes per pixel, filled row by row through NextLine.
  frame.Create(1280, 720, 2);
  uint8_t* row = frame.Lock();
  for (uint32_t y = 0; y < 720; ++y, row = frame.NextLine(row))
    for (uint32_t x = 0; x < 1280 * 4; ++x) row[x] = sample(x, y, 0);
  frame.Unlock();
  for (auto _ : state) {
    kosm::DData stream;
    MemoryFile* file = nullptr;
    openStream(stream, Bytes{}, &file);
    // 24-bit pixel data plus a 54-byte header: 2,764,800 + 54 bytes. The vector does not regrow
    // during the write.
    file->data.reserve(1280 * 720 * 3 + 54);
    bool ok = kosm::DimgWriteBitmap(stream, frame);
    benchmark::DoNotOptimize(ok);
  }
  // One frame per iteration, as a rate: frames per second, against the 60 required.
  state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WriteBitmap)->Unit(benchmark::kMillisecond);

// Lookups in an archive of 4096 entries (the hash chains keep them short).
void BM_DmfFind(benchmark::State& state) {
  // Index layout, all little-endian: 'DMF ', the count, then for each entry the name length, the
  // name bytes, 0 and 4. E.g. entry 69 is "Textures/Stage5/Part69.png".
  Bytes index = {'D', 'M', 'F', ' '};
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) index.push_back(uint8_t(v >> (8 * i)));
  };
  const uint32_t count = 4096;
  put32(count);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    names.push_back("Textures/Stage" + std::to_string(i % 64) + "/Part" + std::to_string(i) + ".png");
    put32(uint32_t(names.back().size()));
    index.insert(index.end(), names.back().begin(), names.back().end());
    put32(0);
    put32(4);
  }
  kosm::DData stream;
  openStream(stream, index);
  kosm::DMFile archive;
  if (!archive.Open(stream)) {
    state.SkipWithError("archive did not open");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(archive.Find(names[i].c_str()));
    // Step 97 is odd, so it is coprime with 4096. Every name is looked up once before the sequence
    // repeats: 0, 97, 194 and so on.
    i = (i + 97) % count;
  }
}
BENCHMARK(BM_DmfFind);

}  // namespace
