// The shader byte-code walk of the Direct3D 9 stand-in: a blob of little-endian 32-bit tokens is
// accepted only when its version token is of the wanted kind and within the caps, every comment and
// instruction lies inside the blob, and an END token closes it. Nothing is read past the blob.
#include <cstdio>
#include <cstring>

#include "platform/d3d9/D3D9Device.h"

namespace platform {

namespace {

constexpr uint32_t kEnd = 0x0000FFFFu;
constexpr uint32_t kCommentOpcode = 0xFFFEu;
constexpr uint32_t kPhaseOpcode = 0xFFFDu;  // ps 1.4 phase marker
constexpr uint32_t kDefOpcode = 0x51;       // def: a register and four literal floats
constexpr uint32_t kLastOpcode = 0x60;      // breakp, the highest instruction of model 3.0
constexpr uint32_t kDclOpcode = 0x1F;       // dcl: a usage token and a register
constexpr uint32_t kDefbOpcode = 0x2F;      // defb: a register and one literal
constexpr uint32_t kDefiOpcode = 0x30;      // defi: a register and four literal integers

// Models 2 and 3: the parameter count an instruction always has, whatever its stated length says;
// 0 for instructions whose count depends on their parameters.
size_t fixedLength(uint32_t opcode) {
  switch (opcode) {
    case kDclOpcode:
    case kDefbOpcode:
      return 2;
    case kDefOpcode:
    case kDefiOpcode:
      return 5;
    default:
      return 0;
  }
}

uint32_t token(const uint8_t* bytes, size_t index) {
  const uint8_t* p = bytes + 4 * index;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool fail(std::string* reason, const char* text, size_t at) {
  if (reason) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%s (token %zu)", text, at);
    *reason = buffer;
  }
  return false;
}

}  // namespace

bool d3d9ValidateShader(const uint8_t* bytes, size_t size, bool pixel, uint32_t maxVersion,
                        D3D9ShaderInfo* info, std::string* reason) {
  if (!bytes || size < 8) return fail(reason, "byte code too short", 0);
  const size_t count = size / 4;  // a trailing partial token is never read
  const uint32_t version = token(bytes, 0);
  const uint32_t kind = version >> 16;
  if (kind != (pixel ? 0xFFFFu : 0xFFFEu)) return fail(reason, "not a shader of this kind", 0);
  const uint32_t major = (version >> 8) & 0xFF, minor = version & 0xFF;
  const bool known = pixel ? (major == 1 && minor >= 1 && minor <= 4) ||
                                 (major == 2 && (minor == 0 || minor == 1)) || (major == 3 && minor == 0)
                           : (major == 1 && minor == 1) || (major == 2 && (minor == 0 || minor == 1)) ||
                                 (major == 3 && minor == 0);
  if (!known) return fail(reason, "unknown shader model", 0);
  if ((version & 0xFFFF) > (maxVersion & 0xFFFF) || (maxVersion >> 16) != kind)
    return fail(reason, "shader model above the device's", 0);
  D3D9ShaderInfo result;
  result.pixel = pixel;
  result.version = version;
  size_t i = 1;
  for (;;) {
    if (i >= count) return fail(reason, "no END token", i);
    const uint32_t t = token(bytes, i);
    if (t == kEnd) break;
    const uint32_t opcode = t & 0xFFFF;
    if (opcode == kCommentOpcode) {
      const size_t length = (t >> 16) & 0x7FFF;
      if (t & 0x80000000u || length > count - i - 1) return fail(reason, "comment outside the blob", i);
      // A comment whose payload starts with "NAME" carries the shader's name.
      if (length >= 2 && result.name.empty() && std::memcmp(bytes + 4 * (i + 1), "NAME", 4) == 0) {
        const char* text = reinterpret_cast<const char*>(bytes + 4 * (i + 2));
        result.name.assign(text, strnlen(text, 4 * (length - 1)));
      }
      i += 1 + length;
      continue;
    }
    if (t & 0x80000000u) return fail(reason, "parameter token where an instruction belongs", i);
    if (opcode > kLastOpcode && opcode != kPhaseOpcode) return fail(reason, "unknown instruction", i);
    ++result.instructions;
    if (major >= 2) {
      // Models 2 and 3 give the instruction's length in the token.
      const size_t length = (t >> 24) & 0xF;
      if (length > count - i - 1) return fail(reason, "instruction outside the blob", i);
      // Declarations and definitions are read whole, so a shorter stated length would let a reader
      // run past the instruction (and past the blob when it is the last one).
      const size_t fixed = fixedLength(opcode);
      if (fixed != 0 && length != fixed) return fail(reason, "instruction length not its parameters'", i);
      i += 1 + length;
      continue;
    }
    // Model 1: parameters are the tokens with bit 31 set; def carries four literal floats after its
    // register, whatever their bits.
    ++i;
    if (opcode == kDefOpcode) {
      if (count - i < 5) return fail(reason, "instruction outside the blob", i);
      i += 5;
      continue;
    }
    while (i < count && (token(bytes, i) & 0x80000000u)) ++i;
  }
  if (info) *info = result;
  return true;
}

}  // namespace platform
