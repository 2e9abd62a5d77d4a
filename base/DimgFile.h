// Image files: DimgLoad reads one image from a stream by trying, in order, the BMP reader, the PNG
// reader (also behind the 8-byte "DCI" header, plain or scrambled by position), the JPEG reader and
// the image plug-ins; DimgWriteBitmap writes any image as an uncompressed 24-bit bottom-up BMP.
//
// Output formats: BMP gives format 0 (alpha 255 for 8 and 24 bits, the file's fourth byte for 32);
// PNG gives format 0 with inverted alpha (255 - the file's alpha) when the file has alpha or a
// transparency chunk, else format 1; JPEG gives format 1; plug-ins give format 3.
//
// Failures are false results. A stream whose throw flag is set may still throw its DExceptFile out of
// the BMP rows and the plug-in reader; the PNG and JPEG readers and the BMP header reads catch it.
#pragma once

#include "base/DData.h"
#include "base/DImage.h"

namespace kosm {

// Fills the (empty) image; on failure writes "[DimgLoad] "<name>": Load Error" to the debug output.
bool DimgLoad(DData& stream, DImage& image);

bool DimgLoadBitmap(DData& stream, DImage& image);
bool DimgLoadPng(DData& stream, DImage& image);
bool DimgLoadJpeg(DData& stream, DImage& image);
bool DimgLoadSusie(DData& stream, DImage& image);

// Writes the image from the start of the stream. A write failure is false plus a message, or the
// stream's own exception when its throw flag was set before the call; the flag is restored.
bool DimgWriteBitmap(DData& stream, const DImage& image);

// Loads the image plug-ins found beside the program; called once before the application starts.
void _DSusieInit();
// Frees every loaded plug-in; called once after the application has ended.
void _DSusieTerm();
// Plug-ins currently loaded.
uint32_t DSusieCount();

}  // namespace kosm
