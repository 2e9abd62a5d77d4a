// Readers the model loaders share over the masked stream readers. Every count, length and name
// reference is checked against what the stream still holds before anything is allocated or
// pointed at; a file that breaks its own format gets the stream's read failure.
#pragma once

#include <cstdint>

#include "base/DData.h"
#include "base/DString.h"
#include "model3d/L3DPartData.h"
#include "render3d/core/L3DShaderOpt.h"

namespace l3dmodel {

// After a model file failed to load (the error is reported already): one more error entry, the log's
// last, naming the file.
void noteFailedModelFile(kosm::DData& stream);

[[noreturn]] void readFailure(kosm::DData& stream);
// Bytes between the position and the end of the stream (0 when either cannot be told).
uint64_t bytesLeft(kosm::DData& stream);
// A u32 record count whose records take at least `minBytes` each in the file.
uint32_t readCount(kosm::DData& stream, uint32_t minBytes);
// Checks that `count` records of `bytes` each fit in what is left.
void requireBytes(kosm::DData& stream, uint64_t count, uint64_t bytes);
// A length-prefixed string kept whole (embedded zero bytes included): name pools and names.
void readString(kosm::DData& stream, kosm::DString& out);
// A length-prefixed name into a 264-byte field: a length of 263 or more is the read failure.
void readName(kosm::DData& stream, char (&out)[kL3dNameSize]);
// A string reference into `pool`: a - b + n must lie inside the pool.
L3D_NAMEREF readRef(kosm::DData& stream, const kosm::DString& pool);
L3D_VEC3 readVec3(kosm::DData& stream);
void readFloats(kosm::DData& stream, float* out, uint32_t n);
// Little-endian f32 at p.
float lef32(const uint8_t* p);

}  // namespace l3dmodel
