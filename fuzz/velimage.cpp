// Image files from untrusted bytes: containers, PNG streams and info files. The input is the image
// file itself, or, when it starts with "AAIB", the info file beside a small valid PNG. Every info
// that loads is then decoded into each output format with a destination of the size it asks for.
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

struct Folder {
  std::string path = "/tmp/fuzz_velimage_" + std::to_string(getpid());
  Folder() { mkdir(path.c_str(), 0700); }
  ~Folder() {
    unlink((path + "/img.png").c_str());
    unlink((path + "/img.aib").c_str());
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

// A 3x2 RGBA PNG made once with libpng's writer.
const std::vector<uint8_t>& smallPng() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
          auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
          v->insert(v->end(), d, d + n);
        },
        nullptr);
    png_set_IHDR(png, info, 3, 2, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    uint8_t rows[2][12];
    for (int i = 0; i < 24; ++i) rows[i / 12][i % 12] = static_cast<uint8_t>(i * 11);
    png_write_row(png, rows[0]);
    png_write_row(png, rows[1]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
  }();
  return bytes;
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
