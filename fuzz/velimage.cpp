// Image files from untrusted bytes: containers, PNG streams, info files and channel layers. The input
// is the image file itself, or, when it starts with "AAIB", the info file beside a small valid PNG.
// Either may follow a "LAYR" prefix that provides the side files img_r, img_g, img_b and img_a:
//   "LAYR", u8 which (bit c: channel c has a side file), u8 raw (bit c: its bytes follow in the input
//   as u16 big-endian length + bytes; else it is a PNG of the image's own size made from the input).
// Every info that loads is then decoded into each output format with a destination of the size it
// asks for, which applies the layers.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/image/velImage.h"
#include "framework/log/velLog.h"
#include "platform/CodePage.h"

namespace {

void quietSink(int32_t, const char16_t*) {}
void quietHook(int32_t level) {
  if (level == VEL_LOG_ERROR) __builtin_trap();  // nothing an image holds may be fatal
}

const char* const kLayers[4] = {"img_r.png", "img_g.png", "img_b.png", "img_a.png"};

struct Folder {
  std::string path = "/tmp/fuzz_velimage_" + std::to_string(getpid());
  Folder() { mkdir(path.c_str(), 0700); }
  ~Folder() {
    unlink((path + "/img.png").c_str());
    unlink((path + "/img.aib").c_str());
    for (const char* layer : kLayers) unlink((path + "/" + layer).c_str());
    rmdir(path.c_str());
  }
};

const std::string& folder() {
  static const Folder f;
  return f.path;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
}

// An 8-bit PNG of the given size and colour type made with libpng's writer; pixel bytes cycle through
// `fill` (or count up when it is empty).
std::vector<uint8_t> makePng(uint32_t width, uint32_t height, int colorType, const uint8_t* fill,
                             size_t fillSize) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), d, d + n);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<uint8_t> row(rowBytes);
  size_t at = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (size_t i = 0; i < rowBytes; ++i, ++at)
      row[i] = fillSize != 0 ? fill[at % fillSize] : uint8_t(at * 11);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A 3x2 RGBA PNG made once.
const std::vector<uint8_t>& smallPng() {
  static const std::vector<uint8_t> bytes = makePng(3, 2, PNG_COLOR_TYPE_RGBA, nullptr, 0);
  return bytes;
}

// The side files the input asks for: raw ones now, the others once the image's size is known.
struct Layers {
  uint8_t which = 0;
  uint8_t raw = 0;
  const uint8_t* fill = nullptr;
  size_t fillSize = 0;
};

// Takes the "LAYR" prefix off the input and writes the raw side files.
Layers readLayers(const std::string& folder, const uint8_t*& data, size_t& size) {
  Layers layers;
  if (size < 6 || std::memcmp(data, "LAYR", 4) != 0) return layers;
  layers.which = data[4] & 15;
  layers.raw = data[5] & layers.which;
  data += 6;
  size -= 6;
  for (int c = 0; c < 4; ++c) {
    if (!(layers.raw & (1 << c))) continue;
    size_t n = size >= 2 ? (size_t(data[0]) << 8 | data[1]) : 0;
    const size_t header = size >= 2 ? 2 : size;
    n = n < size - header ? n : size - header;
    writeFile(folder + "/" + kLayers[c], data + header, n);
    data += header + n;
    size -= header + n;
  }
  layers.fill = data;
  layers.fillSize = size;
  return layers;
}

// Writes each made side file as a PNG of the image's size, grey or with colour and alpha by channel.
void makeLayers(const std::string& folder, const Layers& layers, uint32_t width, uint32_t height) {
  for (int c = 0; c < 4; ++c) {
    if (!(layers.which & (1 << c)) || (layers.raw & (1 << c))) continue;
    const std::vector<uint8_t> png = makePng(width, height, c % 2 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGBA,
                                             layers.fill, layers.fillSize);
    writeFile(folder + "/" + kLayers[c], png.data(), png.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    velCoreInit();
    velImageInit();
    velLogSetSink(quietSink);
    velLogSetHook(quietHook);
    return true;
  }();
  (void)ready;
  const std::string image = folder() + "/img.png";
  const std::string aib = folder() + "/img.aib";
  for (const char* layer : kLayers) unlink((folder() + "/" + layer).c_str());
  const Layers layers = readLayers(folder(), data, size);
  if (size >= 4 && std::memcmp(data, "AAIB", 4) == 0) {
    writeFile(image, smallPng().data(), smallPng().size());
    writeFile(aib, data, size);
  } else {
    unlink(aib.c_str());
    writeFile(image, data, size);
  }
  const std::u16string path = platform::utf8ToUtf16(image);
  VelFile* file = velFileOpen(VEL_FILE_MODE_DISK, path.c_str(), 0);
  if (file == nullptr) return 0;
  VelImageInfo info{};
  if (velImageLoadInfo(&info, file) == VEL_OK) {
    // Destinations of the size the info asks for, as a caller allocates them; huge claims are skipped.
    uint64_t w = info.width, h = info.height;
    if (w * h <= (1u << 18)) {
      if (w * h <= (1u << 14)) makeLayers(folder(), layers, info.width, info.height);
      for (uint32_t format = 0; format <= 9; ++format) {
        uint64_t pitch = format <= 1   ? w * 4
                         : format <= 4 ? w * 2
                         : format == 5 ? ((w + 3) & ~3ull) * 2
                                       : (w + 3) / 4 * 16;
        uint64_t rows = format <= 4 ? h : (h + 3) / 4;
        std::vector<uint8_t> destination(static_cast<size_t>(pitch * rows) + 1);
        velImageLoadData(&info, file, static_cast<uint32_t>(pitch), format, destination.data(),
                         static_cast<uint32_t>(rows));
      }
    }
  }
  std::free(info.formatTable);
  velFileClose(file);
  return 0;
}
