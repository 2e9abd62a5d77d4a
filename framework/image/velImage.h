// Image module: PNG images with their optional info file ("aib") and channel layers ("_r", "_g",
// "_b", "_a"), and image containers ("CAIB") holding a PNG stream and block-compressed versions.
//
// Loading takes two calls on an open file: velImageLoadInfo fills the info record, the caller
// provides the destination, and velImageLoadData decodes into it in one of the output formats:
//   0 bytes R, G, B, A          1 32-bit A8 R8 G8 B8        2 16-bit A4 R4 G4 B4
//   3 16-bit A1 R5 G5 B5        4 16-bit R5 G6 B5           5 DXT1, 6-9 DXT2-DXT5 (containers only)
// Words are stored little-endian. Containers and info files are untrusted: every count and offset is
// checked against the file before use. Loads may run on any thread; the caller closes the file.
#pragma once

#include <cstdint>

struct VelFile;

// One stored format of a container: its format number and the absolute offsets of its levels.
struct VelImageStoredFormat {
  uint32_t format;
  uint32_t offsetCount;  // level count + 1
  uint64_t* offsets;     // inside the same heap block as the table
};

// The format table of a container: one heap block, released by the info's holder with free().
struct VelImageFormatTable {
  uint32_t count;
  VelImageStoredFormat formats[6];
};

struct VelImageInfo {
  uint32_t width;
  uint32_t height;
  uint32_t flags;       // PNG: bit 0, bit 1 width and bit 2 height a power of two, bit 3 square,
                        // bit 16 from the info file. Container: its flags word.
  uint32_t levelCount;  // containers: levels after the first in each stored format
  int32_t value0;       // carried from the info file or container; unused here
  int32_t value1;
  uint32_t gammaMode;
  float gamma;
  uint32_t alphaMode;   // 0 alpha 255; 1 alpha 255 from 128 up, else 0; other: kept
  uint32_t sourceType;  // 0 PNG, 1 container
  VelImageFormatTable* formatTable;
};

inline constexpr uint32_t VEL_IMAGE_SOURCE_PNG = 0;
inline constexpr uint32_t VEL_IMAGE_SOURCE_CONTAINER = 1;
// Options of velImageDecode.
inline constexpr uint32_t VEL_IMAGE_DECODE_GAMMA = 1;
inline constexpr uint32_t VEL_IMAGE_DECODE_ALPHA = 2;

void velImageInit();
void velImageTerm();

// VEL_OK, or VEL_NOT_FOUND when the file is neither a container nor a PNG (with a readable info
// file), or its width or height is 0.
int32_t velImageLoadInfo(VelImageInfo* info, VelFile* file);
// Decodes into rows pitch bytes apart (height rows, or block rows). VEL_OK; VEL_NOT_FOUND for a
// zero-sized info, a format the file cannot deliver, a read or decode failure or a failed layer;
// VEL_CREATE_FAILED when a container's destination is too small (a PNG's gives VEL_NOT_FOUND).
int32_t velImageLoadData(const VelImageInfo* info, VelFile* file, uint32_t pitch, uint32_t format,
                         void* destination, uint32_t height);
// Clears the info, sets the defaults and reads the file's info file when there is one.
bool velImageLoadAIB(VelImageInfo* info, VelFile* file);
// The PNG path of velImageLoadData: decode with gamma and alpha mode, then the channel layers.
int32_t _velImageRawLoadData(const VelImageInfo* info, VelFile* file, uint32_t pitch, uint32_t format,
                             void* destination, uint32_t height);
// Rewinds the file and decodes it with the decoder of the info's source type. VEL_OK or VEL_NOT_FOUND.
int32_t velImageDecode(VelFile* file, void* destination, uint32_t format, uint32_t pitch, uint32_t height,
                       const VelImageInfo* info, uint32_t options);

// The gamma table of a gamma value; false (identity, not to be applied) within 0.0001 of 2.2.
bool velImageBuildGammaTable(float gamma, uint8_t table[256]);
