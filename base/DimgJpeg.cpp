// The JPEG reader over a stream. libjpeg's fatal errors leave through longjmp; the stream's own
// exceptions are caught inside the callbacks, so nothing C++ crosses the library's frames.
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>

#include "base/DExcept.h"
#include "base/DimgFile.h"

namespace kosm {

namespace {

constexpr uint32_t kBufferSize = 4096;

struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf exit;
};

struct JpegSource {
  jpeg_source_mgr manager;
  DData* stream;
  JOCTET* buffer;
  bool startOfFile;
};

void jpegExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->exit, 1); }

void jpegSilent(j_common_ptr) {}

void sourceInit(j_decompress_ptr cinfo) {
  JpegSource* source = reinterpret_cast<JpegSource*>(cinfo->src);
  source->startOfFile = true;
  bool ok;
  try {
    ok = source->stream->Seek(0, DData::kSeekBegin);
  } catch (...) {
    ok = false;
  }
  if (!ok) ERREXIT(cinfo, JERR_FILE_READ);
}

boolean sourceFill(j_decompress_ptr cinfo) {
  JpegSource* source = reinterpret_cast<JpegSource*>(cinfo->src);
  int32_t n;
  try {
    n = source->stream->Read(source->buffer, kBufferSize);
  } catch (...) {
    n = -1;  // a failed read counts as the end of the data
  }
  if (n <= 0) {
    if (source->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // A premature end reads as the end-of-image code.
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    n = 2;
  }
  source->manager.next_input_byte = source->buffer;
  source->manager.bytes_in_buffer = size_t(n);
  source->startOfFile = false;
  return TRUE;
}

void sourceSkip(j_decompress_ptr cinfo, long count) {
  JpegSource* source = reinterpret_cast<JpegSource*>(cinfo->src);
  if (count <= 0) return;
  if (size_t(count) <= source->manager.bytes_in_buffer) {
    source->manager.next_input_byte += count;
    source->manager.bytes_in_buffer -= size_t(count);
    return;
  }
  const long rest = count - long(source->manager.bytes_in_buffer);
  source->manager.next_input_byte = source->buffer;
  source->manager.bytes_in_buffer = 0;
  bool ok;
  try {
    ok = rest <= 0x7FFFFFFF && source->stream->Seek(int32_t(rest), DData::kSeekCurrent);
  } catch (...) {
    ok = false;
  }
  if (!ok) ERREXIT(cinfo, JERR_FILE_READ);
}

void sourceTerm(j_decompress_ptr) {}

// Only trivially destructible objects here: a longjmp may leave this frame at any library call.
bool decodeJpeg(jpeg_decompress_struct* cinfo, JpegError* error, JpegSource* source, DImage* image) {
  volatile bool locked = false;
  if (setjmp(error->exit)) {
    if (locked) image->Unlock();
    return false;
  }
  jpeg_create_decompress(cinfo);
  cinfo->src = &source->manager;
  jpeg_read_header(cinfo, TRUE);
  cinfo->out_color_space = JCS_RGB;
  cinfo->dct_method = JDCT_FLOAT;
  jpeg_start_decompress(cinfo);
  if (cinfo->output_components != 3 || !image->Create(cinfo->output_width, cinfo->output_height, 1))
    return false;
  image->Lock();
  locked = true;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = image->GetPixelAddress(0, cinfo->output_scanline);
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  image->Unlock();
  locked = false;
  return true;
}

// Destroys the decompressor on every way out, also when the image throws (destroying twice is safe).
struct JpegDecompressor {
  jpeg_decompress_struct cinfo{};
  ~JpegDecompressor() { jpeg_destroy_decompress(&cinfo); }
};

}  // namespace

bool DimgLoadJpeg(DData& stream, DImage& image) {
  rcptr<JOCTET> buffer;
  buffer.Alloc(kBufferSize);
  JpegError error{};
  jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegExit;
  error.manager.output_message = jpegSilent;
  JpegSource source{};
  source.manager.init_source = sourceInit;
  source.manager.fill_input_buffer = sourceFill;
  source.manager.skip_input_data = sourceSkip;
  source.manager.resync_to_restart = jpeg_resync_to_restart;
  source.manager.term_source = sourceTerm;
  source.stream = &stream;
  source.buffer = buffer.Get();
  JpegDecompressor decompressor;
  decompressor.cinfo.err = &error.manager;
  return decodeJpeg(&decompressor.cinfo, &error, &source, &image);
}

}  // namespace kosm
