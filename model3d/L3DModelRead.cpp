/*
 * Reads the parts of a model file: counted strings, fixed-size names, references into a string
 * pool and little-endian floats, all through the masked stream reader. Counts and lengths are
 * checked against the bytes left in the stream before any buffer is sized from them, and a failed
 * check goes to readFailure.
 */
#include "model3d/L3DModelRead.h"

#include <cstring>
#include <vector>

#include "app/DDataVelum.h"
#include "platform/DBytes.h"
#include "framework/log/velLog.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

namespace l3dmodel {

void readFailure(kosm::DData& stream) {
  l3dError(u8"ファイル \"%s\" を読み込めませんでした。", stream.GetName());
}

void noteFailedModelFile(kosm::DData& stream) {
  DDataVelumLog::Scope asError(VEL_LOG_ERROR);
  l3dLog(0, u8"[L3DObjectData::Load] モデルファイル \"%s\" 内でエラー発生", stream.GetName());
}

uint64_t bytesLeft(kosm::DData& stream) {
  const int32_t position = stream.Tell();
  const int32_t size = stream.GetSize();
  // A negative or inconsistent position or size counts as nothing left.
  if (position < 0 || size < 0 || size < position) return 0;
  return uint64_t(size - position);
}

void requireBytes(kosm::DData& stream, uint64_t count, uint64_t bytes) {
  // The product is 64-bit, so two 32-bit inputs cannot wrap.
  if (count * bytes > bytesLeft(stream)) readFailure(stream);
}

uint32_t readCount(kosm::DData& stream, uint32_t minBytes) {
  const uint32_t count = lfmReadMaskedU32(stream);
  requireBytes(stream, count, minBytes);
  return count;
}

void readString(kosm::DData& stream, kosm::DString& out) {
  const uint32_t length = lfmReadMaskedU32(stream);
  requireBytes(stream, length, 1);
  // One extra zeroed byte keeps the text terminated after the read.
  std::vector<char> text(size_t(length) + 1, '\0');
  lfmReadMasked(text.data(), length, stream);
  out.Assign("");
  out.Replace(out.GetLength(), kosm::rcptr<char>::Borrow(text.data()), length);
}

void readName(kosm::DData& stream, char (&out)[kL3dNameSize]) {
  const uint32_t length = lfmReadMaskedU32(stream);
  // Leaves room for the terminator: any length from kL3dNameSize - 1 upward fails.
  if (length >= kL3dNameSize - 1) readFailure(stream);
  lfmReadMasked(out, length, stream);
  out[length] = '\0';
}

L3D_NAMEREF readRef(kosm::DData& stream, const kosm::DString& pool) {
  const uint32_t a = lfmReadMaskedU32(stream);
  const uint32_t b = lfmReadMaskedU32(stream);
  const uint32_t n = lfmReadMaskedU32(stream);
  if (a == 0) return {};
  // The pool offset is a minus b; a=120, b=100, n=5 needs a pool of at least 25 bytes. If b
  // exceeds a, the wrapped offset fails the check below.
  const uint32_t offset = a - b;
  if (uint64_t(offset) + n > pool.GetLength()) readFailure(stream);
  return {pool.Get() + offset, n};
}

float lef32(const uint8_t* p) {
  const uint32_t bits = kosm::DLoadU32LE(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void readFloats(kosm::DData& stream, float* out, uint32_t n) {
  uint8_t bytes[64];
  while (n != 0) {
    // At most 16 floats (64 bytes) per read; 20 floats are read as 16, then 4.
    const uint32_t chunk = n < 16 ? n : 16;
    lfmReadMasked(bytes, chunk * 4, stream);
    for (uint32_t i = 0; i < chunk; ++i) out[i] = lef32(bytes + 4 * i);
    out += chunk;
    n -= chunk;
  }
}

L3D_VEC3 readVec3(kosm::DData& stream) {
  float f[3];
  readFloats(stream, f, 3);
  return {f[0], f[1], f[2]};
}

}  // namespace l3dmodel
