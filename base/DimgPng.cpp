// The PNG reader: plain PNG, or PNG chunks behind the "DCI" header (plain or XOR-scrambled by
// stream position). libpng leaves through setjmp/longjmp; no C++ exception ever crosses its frames,
// and no object with a destructor lives in the frame that calls setjmp.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "base/DExcept.h"
#include "base/DimgFile.h"

namespace kosm {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t kDciPlain[8] = {'D', 'C', 'I', 0x88, 0x99, 0xAA, 0xBB, 0xCC};
constexpr uint8_t kDciScrambled[8] = {'D', 'C', 'I', 0xCC, 0xBB, 0xAA, 0x99, 0x88};

struct PngSource {
  DData* stream;
  bool scrambled;
};

// Errors and warnings alike end the read.
void pngAbandon(png_structp png, png_const_charp message) {
  try {
    gDebug.Print("[Error] ");
    if (message != nullptr) gDebug.Print(message);
    gDebug.Print("\n");
  } catch (...) {
  }
  png_longjmp(png, 1);
}

void pngRead(png_structp png, png_bytep data, size_t length) {
  PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
  const char* failure = nullptr;
  try {
    int32_t position = 0;
    if (source->scrambled) {
      position = source->stream->Tell();
      if (position < 0) failure = "can't read data.";
    }
    if (failure == nullptr) {
      if (length > 0x7FFFFFFF || source->stream->Read(data, uint32_t(length)) != int32_t(length))
        failure = "can't read data";
      else if (source->scrambled)
        for (size_t i = 0; i < length; ++i) data[i] ^= uint8_t((uint32_t(position) + i) & 0xFF);
    }
  } catch (...) {
    failure = "can't read data";  // the stream's own exception stays on this side of libpng
  }
  if (failure != nullptr) png_error(png, failure);
}

// Only trivially destructible objects here: a longjmp may leave this frame at any library call.
bool decodePng(png_structp png, png_infop info, DImage* image) {
  volatile bool locked = false;
  if (setjmp(png_jmpbuf(png))) {
    if (locked) image->Unlock();
    return false;
  }
  png_read_info(png, info);
  const int colourType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  bool alpha = false;
  if (bitDepth == 16) png_set_strip_16(png);
  if (bitDepth < 8) {
    png_set_packing(png);
    png_set_packswap(png);
  }
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
    alpha = true;
  }
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if ((colourType & PNG_COLOR_MASK_ALPHA) != 0 || alpha) {
    png_set_invert_alpha(png);
    alpha = true;
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const uint32_t width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  if (!image->Create(width, height, alpha ? 0 : 1)) return false;
  if (png_get_rowbytes(png, info) > image->GetPitch()) return false;
  for (int pass = 0; pass < passes; ++pass) {
    uint8_t* row = image->Lock();
    locked = true;
    for (uint32_t y = 0; y < height; ++y) {
      png_read_row(png, row, nullptr);
      row = image->NextLine(row);
    }
    image->Unlock();
    locked = false;
  }
  png_read_end(png, nullptr);
  return true;
}

struct PngReadStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReadStruct() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

}  // namespace

bool DimgLoadPng(DData& stream, DImage& image) {
  PngSource source{&stream, false};
  int signatureBytes = 0;
  try {
    stream.Seek(0, DData::kSeekBegin);
    uint8_t head[8];
    if (stream.Read(head, 4) != 4) return false;
    if (std::memcmp(head, kPngSignature, 4) == 0) {
      signatureBytes = 4;
    } else if (std::memcmp(head, kDciPlain, 4) == 0 || std::memcmp(head, kDciScrambled, 4) == 0) {
      const uint8_t* expected = head[3] == 0x88 ? kDciPlain : kDciScrambled;
      if (stream.Read(head + 4, 4) != 4 || std::memcmp(head + 4, expected + 4, 4) != 0) return false;
      source.scrambled = expected == kDciScrambled;
      signatureBytes = 8;
    } else {
      return false;
    }
  } catch (const DExceptFile&) {
    return false;
  }

  PngReadStruct read;
  read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngAbandon, pngAbandon);
  if (read.png == nullptr) return false;
  read.info = png_create_info_struct(read.png);
  if (read.info == nullptr) return false;
  png_set_read_fn(read.png, &source, pngRead);
  // libpng 1.6 checks colour profiles that older releases ignored, and warns about common files;
  // the reader never uses them, so their chunks are skipped and a warning still fails the load.
  png_set_option(read.png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  static const png_byte kProfileChunks[] = {'i', 'C', 'C', 'P', 0, 's', 'R', 'G', 'B', 0};
  png_set_keep_unknown_chunks(read.png, PNG_HANDLE_CHUNK_NEVER, kProfileChunks, 2);
  png_set_sig_bytes(read.png, signatureBytes);
  return decodePng(read.png, read.info, &image);
}

}  // namespace kosm
