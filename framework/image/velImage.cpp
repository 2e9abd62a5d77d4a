/*
 * Reads image info and pixels from two kinds of source: a PNG stream decoded with libpng, with
 * settings from an optional info file, and a container whose header lists the level offsets of
 * each stored format. velImageLoadInfo tries the container header first and falls back to the PNG
 * info reader, filling a VelImageInfo whose sourceType later routes velImageLoadData. Container
 * data is either the embedded PNG stream, decoded and packed by the same row path as plain PNGs,
 * or block rows copied straight from the file. PNG data goes through the decoder in g_types and is
 * then overlaid with any per-channel layer images. velImageInit must run before PNG pixels can be
 * decoded, since velImageDecode calls only decoders in g_types, while reading info falls back to
 * pngInfoReader directly.
 */
#include "framework/image/velImage.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/file/velPath.h"
#include "framework/log/velLog.h"

namespace {

constexpr uint32_t kContainerMagic = 0x43414942;  // "CAIB"
constexpr uint32_t kInfoMagic = 0x41414942;       // "AAIB"
// Ten 32-bit words: magic, the zero word, width, height, flags, level count, two values, gamma and
// alpha mode; the offset tables start right after them.
constexpr uint32_t kContainerHeaderSize = 40;
// Size in char16_t units of the path buffers; a velPathChangeExtension result at or above it is
// treated as not fitting.
constexpr uint32_t kPathUnits = 260;
// In a container's flags, set means only the PNG stream is stored; from an info file it is the one
// flags bit copied into the info.
constexpr uint32_t kFlagPngOnly = 1u << 16;

// PNG decoding outcomes inside the decoder; the public results are VEL_NOT_FOUND for all but the
// destination check of a container load.
constexpr int32_t kDecodeOk = VEL_OK;
// Only loadContainerData tells this apart, as VEL_CREATE_FAILED; pngDecoder folds it into
// VEL_NOT_FOUND like any other failure.
constexpr int32_t kDecodeTooSmall = VEL_CREATE_FAILED;
constexpr int32_t kDecodeFailed = VEL_NOT_FOUND;

using InfoReader = int32_t (*)(VelImageInfo*, VelFile*);
using Decoder = int32_t (*)(VelFile*, void*, uint32_t, uint32_t, uint32_t, const VelImageInfo*, uint32_t);

// The info reader and decoder of one source type; g_types is indexed by VelImageInfo::sourceType,
// and a null decode makes velImageDecode return VEL_NOT_FOUND.
struct ImageType {
  InfoReader readInfo;
  Decoder decode;
};

bool g_initialized = false;
// Only the PNG slot is filled, by velImageInit; the container slot stays empty.
ImageType g_types[2] = {};

void imageAtExit() { velImageTerm(); }

// ---- Bytes and pixels ----------------------------------------------------------------------------

void storeLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void storeLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Formats 0 and 1 take four bytes a pixel, every other number two; callers use it only for formats
// 0 to 4.
uint32_t bytesPerPixel(uint32_t format) { return format <= 1 ? 4 : 2; }

// Example for mode 1: alpha 127 becomes 0 and 128 becomes 255; modes 2 and up return the alpha
// unchanged.
uint8_t applyAlphaMode(uint32_t mode, uint8_t a) {
  if (mode == 0) return 255;
  if (mode == 1) return a >= 128 ? 255 : 0;
  return a;
}

// Packs one RGBA row into formats 1 to 4.
void packRow(const uint8_t* rgba, uint8_t* out, uint32_t width, uint32_t format) {
  for (uint32_t x = 0; x < width; ++x) {
    uint32_t r = rgba[x * 4], g = rgba[x * 4 + 1], b = rgba[x * 4 + 2], a = rgba[x * 4 + 3];
    switch (format) {
      case 1:
        storeLe32(out + x * 4, (a << 24) | (r << 16) | (g << 8) | b);
        break;
      case 2:
        storeLe16(out + x * 2, ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4));
        break;
      case 3:
        storeLe16(out + x * 2, ((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        break;
      default:
        // Example: R 255, G 128, B 0 gives 31 << 11 | 32 << 5 = 0xFC00, stored as bytes 00 FC; the
        // alpha is dropped.
        storeLe16(out + x * 2, ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        break;
    }
  }
}

// Replaces one channel (0 R, 1 G, 2 B, 3 A) of a destination pixel, cut to the channel's width.
void replaceChannel(uint8_t* pixel, uint32_t format, int channel, uint8_t value) {
  if (format == 0) {
    pixel[channel] = value;
    return;
  }
  if (format == 1) {
    static const int kByte[4] = {2, 1, 0, 3};  // little-endian A8 R8 G8 B8
    pixel[kByte[channel]] = value;
    return;
  }
  // Formats 2 to 4 are one little-endian 16-bit word, read, masked and written back so the other
  // channels keep their bits.
  uint32_t word = pixel[0] | (static_cast<uint32_t>(pixel[1]) << 8);
  uint32_t shift = 0, bits = 0;
  if (format == 2) {
    static const uint32_t kShift[4] = {8, 4, 0, 12};
    shift = kShift[channel];
    bits = 4;
  } else if (format == 3) {
    static const uint32_t kShift[4] = {10, 5, 0, 15};
    shift = kShift[channel];
    bits = channel == 3 ? 1 : 5;
  } else {
    static const uint32_t kShift[3] = {11, 5, 0};
    if (channel == 3) return;  // no alpha in 565
    shift = kShift[channel];
    bits = channel == 1 ? 6 : 5;
  }
  uint32_t mask = ((1u << bits) - 1) << shift;
  // Example: format 3, channel 0 (shift 10, 5 bits), value 200: the mask is 0x7C00, and 200 >> 3 =
  // 25 goes in as 25 << 10.
  word = (word & ~mask) | ((static_cast<uint32_t>(value) >> (8 - bits)) << shift);
  storeLe16(pixel, word);
}

// ---- PNG through libpng ----------------------------------------------------------------------------

struct PngReader {
  VelFile* file;
  png_structp png;
  png_infop info;
};

// libpng's read callback: a failed or short read, or a request too long for velFileRead's 32-bit
// count, goes through png_error, which reaches pngError and jumps back to the active setjmp.
void pngRead(png_structp png, png_bytep data, png_size_t length) {
  auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  uint32_t got = 0;
  if (length > 0xFFFFFFFFu ||
      velFileRead(reader->file, data, static_cast<uint32_t>(length), &got) != VEL_OK || got != length) {
    png_error(png, "can't read data");
  }
}

// Must not return: png_longjmp hands control to the setjmp in pngReadHeader or pngDecodeRows.
// Warnings are dropped.
void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// Checks the signature at the file's position and prepares libpng to read from there.
bool pngOpen(PngReader* reader, VelFile* file) {
  reader->file = file;
  reader->png = nullptr;
  reader->info = nullptr;
  uint8_t signature[8];
  uint32_t got = 0;
  // The eight signature bytes are consumed here, which is why png_set_sig_bytes later tells libpng
  // to skip them; on a mismatch nothing has been allocated yet.
  if (velFileRead(file, signature, 8, &got) != VEL_OK || got != 8 || png_sig_cmp(signature, 0, 8) != 0)
    return false;
  reader->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (reader->png == nullptr) return false;
  reader->info = png_create_info_struct(reader->png);
  if (reader->info == nullptr) {
    // png_destroy_read_struct nulls reader->png, so a reader from a failed open holds nothing to
    // release.
    png_destroy_read_struct(&reader->png, nullptr, nullptr);
    return false;
  }
  png_set_read_fn(reader->png, reader, pngRead);
  png_set_sig_bytes(reader->png, 8);
  return true;
}

// Does nothing when no read struct exists; otherwise frees both the read and the info struct.
void pngClose(PngReader* reader) {
  if (reader->png != nullptr) png_destroy_read_struct(&reader->png, &reader->info, nullptr);
}

// Reads the header: width and height. Only plain locals here: libpng errors jump back to setjmp.
bool pngReadHeader(PngReader* reader, uint32_t* width, uint32_t* height) {
  if (setjmp(png_jmpbuf(reader->png))) return false;
  // Reads through pngRead from just after the signature; a truncated or invalid header longjmps to
  // the setjmp and gives false.
  png_read_info(reader->png, reader->info);
  *width = png_get_image_width(reader->png, reader->info);
  *height = png_get_image_height(reader->png, reader->info);
  return true;
}

// Everything pngDecodeRows needs, kept outside its frame so the values survive a longjmp; width
// and height come from the PNG header.
struct DecodeJob {
  uint8_t* destination;
  // Bytes between destination rows; must cover a full row of the requested format.
  uint32_t pitch;
  // Destination row capacity; fewer rows than the PNG's height fails as too small.
  uint32_t rows;
  uint32_t format;
  uint32_t options;
  uint32_t alphaMode;
  const uint8_t* gammaTable;  // null: no gamma
  uint8_t* scratch;           // row buffer or whole-image buffer, freed by the caller
  uint32_t width;
  uint32_t height;
};

// Turns one 8-bit RGBA row into its final form: format 0 rows are edited in place with the gamma
// table only, as the alpha mode is applied only on the packed path; formats 1 to 4 get alpha mode
// and gamma, then are packed into row y of the destination.
void finishRow(DecodeJob* job, uint8_t* rgba, uint32_t y) {
  if (job->format == 0) {
    if (job->gammaTable != nullptr) {
      for (uint32_t x = 0; x < job->width; ++x) {
        for (int c = 0; c < 3; ++c) rgba[x * 4 + c] = job->gammaTable[rgba[x * 4 + c]];
      }
    }
    return;
  }
  for (uint32_t x = 0; x < job->width; ++x) {
    uint8_t* p = rgba + x * 4;
    if (job->options & VEL_IMAGE_DECODE_ALPHA) p[3] = applyAlphaMode(job->alphaMode, p[3]);
    // The gamma table touches R, G and B; alpha is never gamma-mapped.
    if (job->gammaTable != nullptr) {
      for (int c = 0; c < 3; ++c) p[c] = job->gammaTable[p[c]];
    }
  }
  packRow(rgba, job->destination + static_cast<size_t>(y) * job->pitch, job->width, job->format);
}

// The pixel decode after the header. Only plain locals: libpng errors jump back to setjmp, and
// the scratch buffer lives in the job so that the caller frees it on every path.
int32_t pngDecodeRows(PngReader* reader, DecodeJob* job) {
  if (setjmp(png_jmpbuf(reader->png))) return kDecodeFailed;
  png_structp png = reader->png;
  png_infop info = reader->info;
  int colorType = png_get_color_type(png, info);
  int bitDepth = png_get_bit_depth(png, info);
  // These transforms must all be set before png_read_update_info; together they turn every color
  // type and depth into 8-bit RGBA: 16-bit samples cut to 8, low-depth gray and palettes expanded,
  // tRNS made into alpha, gray widened to RGB and, without alpha, an opaque 0xFF filler appended.
  png_set_strip_16(png);
  png_set_packing(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
    hasAlpha = true;
  }
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!hasAlpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Gives 7 for an Adam7-interlaced image and 1 otherwise; with more than one pass, png_read_row
  // must be called for every row on every pass.
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  uint32_t width = job->width;
  uint32_t height = job->height;
  size_t rowBytes = static_cast<size_t>(width) * 4;
  // Confirms the transforms yielded four bytes a pixel, e.g. 4 * 100 = 400 for a 100-pixel-wide
  // image, before rows are read into buffers sized that way.
  if (png_get_rowbytes(png, info) != rowBytes) return kDecodeFailed;
  if (job->rows < height) return kDecodeTooSmall;
  // Format 0 needs a pitch of width * 4, formats 1 to 4 width * 4 or width * 2; a 100-wide image
  // in format 4 needs at least 200.
  if (job->pitch < (job->format == 0 ? rowBytes : static_cast<size_t>(width) * bytesPerPixel(job->format))) {
    return kDecodeTooSmall;
  }

  // Format 0 rows already have the output layout, so no scratch buffer is needed.
  if (job->format == 0) {
    // Straight into the destination; interlace passes refine the rows in place.
    for (int pass = 0; pass < passes; ++pass) {
      for (uint32_t y = 0; y < height; ++y) {
        png_read_row(png, job->destination + static_cast<size_t>(y) * job->pitch, nullptr);
      }
    }
    for (uint32_t y = 0; y < height; ++y)
      finishRow(job, job->destination + static_cast<size_t>(y) * job->pitch, y);
  } else if (passes == 1) {
    // One row of scratch is enough without interlacing: each row is packed into the destination as
    // soon as it is read.
    job->scratch = static_cast<uint8_t*>(velMemoryCheck(std::malloc(rowBytes)));
    for (uint32_t y = 0; y < height; ++y) {
      png_read_row(png, job->scratch, nullptr);
      finishRow(job, job->scratch, y);
    }
  } else {
    // An interlaced image needs every earlier pass of a row: decode the whole image first.
    job->scratch = static_cast<uint8_t*>(velMemoryCheck(std::malloc(rowBytes * height)));
    for (int pass = 0; pass < passes; ++pass) {
      for (uint32_t y = 0; y < height; ++y) png_read_row(png, job->scratch + rowBytes * y, nullptr);
    }
    // Packing waits for the last pass, when every row is complete.
    for (uint32_t y = 0; y < height; ++y) finishRow(job, job->scratch + rowBytes * y, y);
  }
  // Lets libpng read the chunks after the image data; a failure there also longjmps and gives
  // kDecodeFailed.
  png_read_end(png, nullptr);
  return kDecodeOk;
}

// Decodes the PNG stream at the file's position into formats 0 to 4.
int32_t decodePngHere(VelFile* file, uint8_t* destination, uint32_t format, uint32_t pitch, uint32_t rows,
                      uint32_t options, uint32_t alphaMode, float gamma) {
  // Formats 5 to 9 have no PNG path; they exist only as stored block data in containers.
  if (format > 4 || destination == nullptr) return kDecodeFailed;
  PngReader reader;
  if (!pngOpen(&reader, file)) return kDecodeFailed;
  DecodeJob job{};
  int32_t result = kDecodeFailed;
  // The gamma table lives here so that it outlives pngDecodeRows, which holds only a pointer to
  // it.
  uint8_t table[256];
  if (pngReadHeader(&reader, &job.width, &job.height)) {
    job.destination = destination;
    job.pitch = pitch;
    job.rows = rows;
    job.format = format;
    job.options = options;
    job.alphaMode = alphaMode;
    // No table when the option is off or the gamma is within 0.0001 of 2.2, where
    // velImageBuildGammaTable returns false.
    job.gammaTable =
        (options & VEL_IMAGE_DECODE_GAMMA) && velImageBuildGammaTable(gamma, table) ? table : nullptr;
    result = pngDecodeRows(&reader, &job);
  }
  // Runs on every path after pngOpen, including a longjmp out of pngDecodeRows after the scratch
  // was allocated; job{} starts scratch as null, which free ignores.
  std::free(job.scratch);
  pngClose(&reader);
  return result;
}

// The registered PNG decoder: takes alpha mode and gamma from the info and reports every failure,
// too-small destinations included, as VEL_NOT_FOUND.
int32_t pngDecoder(VelFile* file, void* destination, uint32_t format, uint32_t pitch, uint32_t height,
                   const VelImageInfo* info, uint32_t options) {
  int32_t r = decodePngHere(file, static_cast<uint8_t*>(destination), format, pitch, height, options,
                            info->alphaMode, info->gamma);
  return r == kDecodeOk ? VEL_OK : VEL_NOT_FOUND;
}

// Example: 8 & 7 = 0 gives true, 6 & 5 = 4 gives false, and 0 is excluded up front.
bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Needs a PNG signature at offset 0 and a header with non-zero sizes; only then is the info file
// read, and a failing one rejects the whole image.
int32_t pngInfoReader(VelImageInfo* info, VelFile* file) {
  if (velFileSeek(file, 0, 0) != VEL_OK) return VEL_NOT_FOUND;
  PngReader reader;
  if (!pngOpen(&reader, file)) return VEL_NOT_FOUND;
  uint32_t width = 0, height = 0;
  bool ok = pngReadHeader(&reader, &width, &height);
  pngClose(&reader);
  if (!ok || width == 0 || height == 0) return VEL_NOT_FOUND;
  // velImageLoadAIB clears the info, so width, height and the derived flags are set after it.
  if (!velImageLoadAIB(info, file)) return VEL_NOT_FOUND;
  info->width = width;
  info->height = height;
  // Bits 1 and 2 start set and are cleared for a side that is not a power of two: 256x128 keeps
  // both, while 300x300 loses both but gains the square bit 3.
  info->flags |= 6;
  if (!isPowerOfTwo(width)) info->flags &= ~2u;
  if (!isPowerOfTwo(height)) info->flags &= ~4u;
  if (width == height) info->flags |= 8;
  // Normalises to mode 3 with a concrete gamma: modes 1 (the default without an info file) and 0
  // become 2.2, mode 2 becomes 1.0, and mode 3 with a gamma near 0 or near 2.2 becomes 2.2; mode 3
  // with any other gamma and modes above 3 pass through unchanged.
  if (info->gammaMode == 1) {
    info->gammaMode = 0;
  } else if (info->gammaMode == 2) {
    info->gammaMode = 3;
    info->gamma = 1.0f;
  } else if (info->gammaMode == 3 &&
             (std::fabs(info->gamma) <= 0.0001f || std::fabs(info->gamma - 2.2f) <= 0.0001f)) {
    info->gammaMode = 0;
  }
  if (info->gammaMode == 0) {
    info->gammaMode = 3;
    info->gamma = 2.2f;
  }
  info->sourceType = VEL_IMAGE_SOURCE_PNG;
  return VEL_OK;
}

// ---- Containers -------------------------------------------------------------------------------------

bool readU32(VelFile* file, uint32_t* v) { return velFileReadU32(file, v) == VEL_OK; }

// Reinterprets the 32-bit word bit for bit as a float, so any bit pattern, NaN included, can come
// out.
bool readF32(VelFile* file, float* v) {
  uint32_t bits = 0;
  if (!readU32(file, &bits)) return false;
  std::memcpy(v, &bits, sizeof(*v));
  return true;
}

// VEL_OK, VEL_NOT_FOUND when the file is not a container, VEL_IO_ERROR when it is a broken one.
int32_t readContainerInfo(VelImageInfo* info, VelFile* file) {
  if (velFileSeek(file, 0, 0) != VEL_OK) return VEL_NOT_FOUND;
  uint32_t magic = 0, zero = 1, width = 0, height = 0;
  // Only this first part decides whether the file is a container at all; a failure here lets
  // velImageLoadInfo try the PNG reader.
  if (!readU32(file, &magic) || magic != kContainerMagic || !readU32(file, &zero) || zero != 0 ||
      !readU32(file, &width) || !readU32(file, &height) || width == 0 || height == 0) {
    return VEL_NOT_FOUND;
  }
  uint32_t flags = 0, levels = 0, v0 = 0, v1 = 0, alphaMode = 0;
  float gamma = 0;
  // After a valid magic and size, a short read means a broken container: VEL_IO_ERROR stops
  // velImageLoadInfo from trying PNG.
  if (!readU32(file, &flags) || !readU32(file, &levels) || !readU32(file, &v0) || !readU32(file, &v1) ||
      !readF32(file, &gamma) || !readU32(file, &alphaMode)) {
    return VEL_IO_ERROR;
  }
  uint32_t stored[6];
  uint32_t count = 0;
  // The PNG stream (format 0) is always the first stored format; unless the PNG-only bit is set,
  // bits 17 to 21 add formats 5 to 9 in ascending order, so count is 1 to 6. Example: bits 17 and
  // 21 give {0, 5, 9}.
  stored[count++] = 0;
  if ((flags & kFlagPngOnly) == 0) {
    for (uint32_t f = 5; f <= 9; ++f) {
      if (flags & (1u << (12 + f))) stored[count++] = f;  // bits 17 to 21
    }
  }
  // The level count comes from the file: the offset tables it implies must lie inside the file.
  uint64_t size = 0;
  // Widened before the +1 so a level count of 0xFFFFFFFF gives 2^32 instead of 0, which the size
  // check then rejects.
  uint64_t offsetsPerFormat = static_cast<uint64_t>(levels) + 1;
  // The offsets are 32-bit words right after the header: with count 3 and levels 2, 40 + 3 * 3 * 4
  // = 76 bytes must fit in the file.
  if (velFileGetSize(file, &size) != VEL_OK || kContainerHeaderSize + count * offsetsPerFormat * 4 > size) {
    return VEL_IO_ERROR;
  }
  size_t bytes =
      sizeof(VelImageFormatTable) + static_cast<size_t>(count * offsetsPerFormat) * sizeof(uint64_t);
  // One calloc block: the table followed by all offset arrays, so freeing the table releases
  // everything.
  auto* table = static_cast<VelImageFormatTable*>(velMemoryCheck(std::calloc(1, bytes)));
  auto* offsets =
      reinterpret_cast<uint64_t*>(reinterpret_cast<uint8_t*>(table) + sizeof(VelImageFormatTable));
  table->count = count;
  for (uint32_t i = 0; i < count; ++i) {
    VelImageStoredFormat& entry = table->formats[i];
    entry.format = stored[i];
    entry.offsetCount = static_cast<uint32_t>(offsetsPerFormat);
    // Each format's slice starts i * offsetsPerFormat entries into the block; offsets are read
    // format by format, level by level.
    entry.offsets = offsets + i * offsetsPerFormat;
    for (uint64_t l = 0; l < offsetsPerFormat; ++l) {
      uint32_t offset = 0;
      if (!readU32(file, &offset)) {
        // On a short read the block is freed and info is left untouched, since it is filled only
        // below.
        std::free(table);
        return VEL_IO_ERROR;
      }
      entry.offsets[l] = offset;
    }
  }
  info->width = width;
  info->height = height;
  info->flags = flags;
  info->levelCount = levels;
  info->value0 = static_cast<int32_t>(v0);
  info->value1 = static_cast<int32_t>(v1);
  info->gamma = gamma;
  // Containers always report mode 3 with the gamma stored in the header.
  info->gammaMode = 3;
  info->alphaMode = alphaMode;
  info->sourceType = VEL_IMAGE_SOURCE_CONTAINER;
  // Ownership passes to the info's holder; this module does not free it.
  info->formatTable = table;
  return VEL_OK;
}

// Row size in bytes and row count (block rows for 5 to 9) of a destination.
void destinationShape(uint32_t format, uint32_t w, uint32_t h, uint64_t* rowSize, uint32_t* rows) {
  // Example for a 10x10 image: formats 0 and 1 give 40-byte rows, 2 to 4 give 20, format 5 rounds
  // the width to 12 and gives 24 bytes a block row, 6 to 9 give 3 blocks * 16 = 48; the block
  // formats have (10 + 3) / 4 = 3 rows.
  if (format <= 1) {
    *rowSize = static_cast<uint64_t>(w) * 4;
    *rows = h;
  } else if (format <= 4) {
    *rowSize = static_cast<uint64_t>(w) * 2;
    *rows = h;
  } else if (format == 5) {
    *rowSize = ((static_cast<uint64_t>(w) + 3) & ~static_cast<uint64_t>(3)) * 2;
    *rows = static_cast<uint32_t>((static_cast<uint64_t>(h) + 3) / 4);
  } else {
    *rowSize = (static_cast<uint64_t>(w) + 3) / 4 * 16;
    *rows = static_cast<uint32_t>((static_cast<uint64_t>(h) + 3) / 4);
  }
}

int32_t loadContainerData(const VelImageInfo* info, VelFile* file, uint32_t pitch, uint32_t format,
                          uint8_t* destination, uint32_t height) {
  const VelImageFormatTable* table = info->formatTable;
  if (table == nullptr || format > 9) return VEL_NOT_FOUND;
  // Formats 0 to 4 all come from the stored PNG stream; 5 to 9 must be stored as such. With
  // duplicate entries the last one wins.
  uint32_t wanted = format <= 4 ? 0 : format;
  const VelImageStoredFormat* entry = nullptr;
  for (uint32_t i = 0; i < table->count && i < 6; ++i) {
    if (table->formats[i].format == wanted) entry = &table->formats[i];
  }
  if (entry == nullptr || entry->offsetCount == 0) return VEL_NOT_FOUND;
  uint64_t rowSize = 0;
  uint32_t rows = 0;
  destinationShape(format, info->width, info->height, &rowSize, &rows);
  // Sizes are checked before the destination pointer, so a null destination gives
  // VEL_CREATE_FAILED with a too-small pitch or height and VEL_NOT_FOUND with sufficient ones.
  if (pitch < rowSize || height < rows) return VEL_CREATE_FAILED;
  if (destination == nullptr) return VEL_NOT_FOUND;
  // Only the first level, offsets[0], is loaded.
  if (velFileSeek(file, static_cast<int64_t>(entry->offsets[0]), 0) != VEL_OK) return VEL_NOT_FOUND;
  if (wanted == 0) {
    // With options 0 the embedded PNG is packed without gamma or alpha mode, and no channel layers
    // are applied.
    int32_t r = decodePngHere(file, destination, format, pitch, height, 0, info->alphaMode, info->gamma);
    if (r == kDecodeOk) return VEL_OK;
    return r == kDecodeTooSmall ? VEL_CREATE_FAILED : VEL_NOT_FOUND;
  }
  // Block data is copied as stored, one block row of rowSize bytes per destination row.
  for (uint32_t y = 0; y < rows; ++y) {
    uint32_t got = 0;
    if (velFileRead(file, destination + static_cast<size_t>(y) * pitch, static_cast<uint32_t>(rowSize),
                    &got) != VEL_OK ||
        got != rowSize) {
      return VEL_NOT_FOUND;
    }
  }
  return VEL_OK;
}

// ---- Channel layers ----------------------------------------------------------------------------------

struct LayerLoad {
  // Both are released by the destructor on every return of applyLayer, early failures included.
  VelFile* file = nullptr;
  uint8_t* pixels = nullptr;
  ~LayerLoad() {
    if (file != nullptr) velFileClose(file);
    std::free(pixels);
  }
};

// Overlays one channel of a same-sized layer PNG onto the already decoded destination. The layer
// is decoded raw to RGBA (format 0, no options) through velImageDecode, so it needs velImageInit.
int32_t applyLayer(const VelImageInfo* info, const char16_t* name, int channel, const uint8_t* gammaTable,
                   uint32_t pitch, uint32_t format, uint8_t* destination) {
  LayerLoad layer;
  layer.file = velFileOpenImage(name, 0);
  if (layer.file == nullptr) {
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] can't open a layer file \"%ls\"",
                 "_velImageRawLoadData", name);
    return VEL_NOT_FOUND;
  }
  VelImageInfo layerInfo{};
  if (pngInfoReader(&layerInfo, layer.file) != VEL_OK) {
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] can't load a layer info \"%ls\"",
                 "_velImageRawLoadData", name);
    return VEL_NOT_FOUND;
  }
  if (layerInfo.width != info->width || layerInfo.height != info->height) {
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] invalid size \"%ls\" (image %ux%u) (alpha %ux%u)",
                 "_velImageRawLoadData", name, info->width, info->height, layerInfo.width, layerInfo.height);
    return VEL_NOT_FOUND;
  }
  size_t layerPitch = static_cast<size_t>(info->width) * 4;
  layer.pixels = static_cast<uint8_t*>(velMemoryCheck(std::malloc(layerPitch * info->height)));
  if (velImageDecode(layer.file, layer.pixels, 0, static_cast<uint32_t>(layerPitch), info->height, &layerInfo,
                     0) != VEL_OK) {
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] can't read a layer image \"%ls\"",
                 "_velImageRawLoadData", name);
    return VEL_NOT_FOUND;
  }
  uint32_t bpp = bytesPerPixel(format);
  for (uint32_t y = 0; y < info->height; ++y) {
    const uint8_t* src = layer.pixels + layerPitch * y;
    uint8_t* dst = destination + static_cast<size_t>(pitch) * y;
    for (uint32_t x = 0; x < info->width; ++x) {
      // R, G and B layers give their first byte through the image's gamma table; the alpha layer
      // gives its second byte through the image's alpha mode.
      uint8_t value = channel == 3 ? applyAlphaMode(info->alphaMode, src[x * 4 + 1]) : gammaTable[src[x * 4]];
      replaceChannel(dst + x * bpp, format, channel, value);
    }
  }
  return VEL_OK;
}

}  // namespace

// Fills g_types and registers velImageTerm to run at exit, at most once per process; a call while
// already initialized does nothing.
void velImageInit() {
  if (g_initialized) return;
  g_initialized = true;
  static bool registered = false;
  if (!registered) {
    if (std::atexit(imageAtExit) != 0) {
      velLogPuts(VEL_LOG_ERROR, u"Error: Can't initialized.");
      return;
    }
    registered = true;
  }
  g_types[VEL_IMAGE_SOURCE_PNG] = ImageType{pngInfoReader, pngDecoder};
}

// Clears only the flag; g_types keeps the PNG entry, so velImageDecode still works afterwards, and
// a later velImageInit runs again without registering a second exit handler.
void velImageTerm() { g_initialized = false; }

// Maps v to 255 * (v / 255)^(gamma / 2.2): with gamma 1.0 the exponent is about 0.4545, and input
// 64 becomes round(255 * 0.2510^0.4545) = 136.
bool velImageBuildGammaTable(float gamma, uint8_t table[256]) {
  if (std::fabs(gamma - 2.2f) <= 0.0001f) {
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
    return false;
  }
  double exponent = static_cast<double>(gamma * 0.45454544f);
  for (int i = 0; i < 256; ++i) {
    double v = std::round(255.0 * std::pow(i / 255.0, exponent));
    // The gamma comes from an info file: a NaN or infinite result must not reach the conversion.
    table[i] = static_cast<uint8_t>(v >= 0 ? (v <= 255 ? v : 255) : 0);
  }
  return true;
}

bool velImageLoadAIB(VelImageInfo* info, VelFile* file) {
  *info = VelImageInfo{};
  info->flags = 1;
  info->value0 = -1;
  info->value1 = -1;
  info->gammaMode = 1;
  info->gamma = 2.2f;
  info->alphaMode = 3;
  char16_t path[kPathUnits];
  const char16_t* name = velFileGetName(file);
  // A missing name, a path that does not fit, or no info file next to the image all keep the
  // defaults and return true; only an info file that exists but cannot be opened or read returns
  // false.
  if (name == nullptr || velPathChangeExtension(name, path, kPathUnits, u"aib") >= kPathUnits) return true;
  if (velFileIsExist(0, path) != VEL_OK) return true;
  VelFile* aib = velFileOpen(0, path, 0);
  if (aib == nullptr) {
    velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] can't open an info file \"%ls\"", "velImageLoadAIB",
                 path);
    return false;
  }
  uint32_t magic = 0, zero = 1, flags = 0, v0 = 0, v1 = 0, gammaMode = 0, alphaMode = 0;
  float gamma = 0;
  // Fields are read in file order and stop at the first failure or mismatch; info keeps its
  // defaults when ok is false.
  bool ok = readU32(aib, &magic) && magic == kInfoMagic && readU32(aib, &zero) && zero == 0 &&
            readU32(aib, &flags) && readU32(aib, &v0) && readU32(aib, &v1) && readU32(aib, &gammaMode) &&
            readF32(aib, &gamma) && readU32(aib, &alphaMode);
  velFileClose(aib);
  if (!ok) return false;
  // Of the info file's flags only bit 16 is kept, on top of the default bit 0.
  info->flags |= flags & kFlagPngOnly;
  info->value0 = static_cast<int32_t>(v0);
  info->value1 = static_cast<int32_t>(v1);
  info->gammaMode = gammaMode;
  info->gamma = gamma;
  info->alphaMode = alphaMode;
  return true;
}

// Tries the container reader first; on any failure the info is cleared again before the PNG reader
// runs.
int32_t velImageLoadInfo(VelImageInfo* info, VelFile* file) {
  *info = VelImageInfo{};
  int32_t r = readContainerInfo(info, file);
  if (r != VEL_OK) {
    *info = VelImageInfo{};
    InfoReader reader = g_types[VEL_IMAGE_SOURCE_PNG].readInfo != nullptr
                            ? g_types[VEL_IMAGE_SOURCE_PNG].readInfo
                            : pngInfoReader;
    // A broken container (VEL_IO_ERROR) is not retried as a PNG; only a file that is no container
    // is.
    if (r == VEL_IO_ERROR || reader(info, file) != VEL_OK) {
      *info = VelImageInfo{};
      return VEL_NOT_FOUND;
    }
  }
  return info->width != 0 && info->height != 0 ? VEL_OK : VEL_NOT_FOUND;
}

int32_t velImageDecode(VelFile* file, void* destination, uint32_t format, uint32_t pitch, uint32_t height,
                       const VelImageInfo* info, uint32_t options) {
  // sourceType indexes g_types, so values 2 and up are refused before the lookup; a container
  // info, whose slot is empty, gives VEL_NOT_FOUND.
  if (info->sourceType >= 2 || g_types[info->sourceType].decode == nullptr) return VEL_NOT_FOUND;
  // Decoders expect the PNG signature at the file position, so the file is rewound first.
  if (velFileSeek(file, 0, 0) != VEL_OK) return VEL_NOT_FOUND;
  return g_types[info->sourceType].decode(file, destination, format, pitch, height, info, options) == VEL_OK
             ? VEL_OK
             : VEL_NOT_FOUND;
}

int32_t _velImageRawLoadData(const VelImageInfo* info, VelFile* file, uint32_t pitch, uint32_t format,
                             void* destination, uint32_t height) {
  int32_t r = velImageDecode(file, destination, format, pitch, height, info,
                             VEL_IMAGE_DECODE_GAMMA | VEL_IMAGE_DECODE_ALPHA);
  if (r != VEL_OK) return r;
  uint8_t table[256];
  // Built from the image's gamma for the R, G and B layers; at 2.2 it is the identity table.
  velImageBuildGammaTable(info->gamma, table);
  char16_t base[kPathUnits];
  const char16_t* name = velFileGetName(file);
  // Without a usable name the decoded image is returned with no layers.
  if (name == nullptr || velPathChangeExtension(name, base, kPathUnits, nullptr) >= kPathUnits) return VEL_OK;
  static const char16_t* const kSuffixes[4] = {u"_r", u"_g", u"_b", u"_a"};
  for (int channel = 0; channel < 4; ++channel) {
    // Format 4 has no alpha, so no _a layer is looked for; formats 0 to 3 take all four.
    if (channel == 3 && format > 3) break;
    std::u16string layerName = std::u16string(base) + kSuffixes[channel];
    // Missing layers are skipped; a layer that exists but fails ends the load with its error,
    // leaving earlier layers already applied.
    if (velFileIsExistImage(layerName.c_str()) != VEL_OK) continue;
    r = applyLayer(info, layerName.c_str(), channel, table, pitch, format,
                   static_cast<uint8_t*>(destination));
    if (r != VEL_OK) return r;
  }
  return VEL_OK;
}

// Routes by sourceType: containers to their stored data, PNGs (formats 0 to 4 only) to decoding
// plus layers.
int32_t velImageLoadData(const VelImageInfo* info, VelFile* file, uint32_t pitch, uint32_t format,
                         void* destination, uint32_t height) {
  if (info->width == 0 || info->height == 0) return VEL_NOT_FOUND;
  if (info->sourceType == VEL_IMAGE_SOURCE_CONTAINER) {
    return loadContainerData(info, file, pitch, format, static_cast<uint8_t*>(destination), height);
  }
  if (info->sourceType != VEL_IMAGE_SOURCE_PNG || format > 4) return VEL_NOT_FOUND;
  return _velImageRawLoadData(info, file, pitch, format, destination, height);
}
