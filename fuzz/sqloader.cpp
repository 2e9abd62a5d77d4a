// Compiled script loader fed with untrusted bytes: a file either loads (and then writes back to bytes
// that load again to the same bytes) or is refused with an error; it never reads out of bounds.
#include <cstdint>
#include <cstring>
#include <vector>

#include "squirrel/squirrel.h"

namespace {

struct Mem {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

SQInteger readMem(SQUserPointer up, SQUserPointer buf, SQInteger size) {
  Mem* m = static_cast<Mem*>(up);
  size_t left = m->size - m->pos;
  size_t n = static_cast<size_t>(size) < left ? static_cast<size_t>(size) : left;
  if (n) std::memcpy(buf, m->data + m->pos, n);
  m->pos += n;
  return static_cast<SQInteger>(n);
}

SQInteger writeVec(SQUserPointer up, SQUserPointer buf, SQInteger size) {
  auto* out = static_cast<std::vector<uint8_t>*>(up);
  out->insert(out->end(), static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + size);
  return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HSQUIRRELVM v = sq_open(64);
  Mem m{data, size, 0};
  SQInteger top = sq_gettop(v);
  if (SQ_SUCCEEDED(sq_readclosure(v, readMem, &m))) {
    std::vector<uint8_t> first;
    if (SQ_FAILED(sq_writeclosure(v, writeVec, &first))) __builtin_trap();
    Mem again{first.data(), first.size(), 0};
    if (SQ_FAILED(sq_readclosure(v, readMem, &again))) __builtin_trap();
    std::vector<uint8_t> second;
    if (SQ_FAILED(sq_writeclosure(v, writeVec, &second)) || second != first) __builtin_trap();
    sq_pop(v, 2);
  }
  if (sq_gettop(v) != top) __builtin_trap();
  sq_close(v);
  return 0;
}
