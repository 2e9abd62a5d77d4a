// Pixel shader model 1.4 to GLSL 1.20, which the translator library cannot take. The program
// description has the same shape as the library's (platform/D3D9GlShader.h): constants in
// "ps_uniforms_vec4" compacted in register order, samplers "ps_sN" on unit N, a `ps_main()`.
//
// Model 1.4 in short: temporaries r0-r5, constants c0-c7, texture coordinates t0-t5 (read only by
// texld, texcrd and texkill), colours v0-v1. Two phases split by a marker; in the second, texld may
// read coordinates computed in the first (dependent reads). `texld rN` samples stage N. The colour is
// r0 at the end. Constants are clamped to [-1, 1] when read, as the model's range requires.
// Co-issued pairs read their sources before either writes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/D3D9GlShader.h"

namespace platform {

namespace {

// Tokens that read treats specially: the end token stops the walk, a comment token's bits 16-30
// give how many following tokens to skip, the phase marker starts the second phase and is accepted
// once, and bit 30 of an instruction token marks it as co-issued with the instruction before it.
constexpr uint32_t kEndToken = 0x0000FFFFu;
constexpr uint32_t kCommentOpcode = 0xFFFEu;
constexpr uint32_t kPhaseOpcode = 0xFFFDu;
constexpr uint32_t kCoIssue = 0x40000000u;

// These are opcode numbers as they appear in the low 16 bits of an instruction token. shapeOf
// gives the operand counts of all of them except kDef, which read handles on its own as a
// destination token followed by four literal tokens.
enum Opcode : uint32_t {
  kNop = 0,
  kMov = 1,
  kAdd = 2,
  kSub = 3,
  kMad = 4,
  kMul = 5,
  kDp3 = 8,
  kDp4 = 9,
  kLrp = 18,
  kTexCrd = 64,
  kTexKill = 65,
  kTexLd = 66,
  kCnd = 80,
  kDef = 81,
  kTexDepth = 87,
  kCmp = 88,
  kBem = 89,
};

// Register types after decode has joined the token's two type fields. registerExists bounds the
// register numbers of each type and refuses any other type.
enum RegisterType : uint32_t { kTemp = 0, kInput = 1, kConst = 2, kTexture = 3 };

// Source modifiers come from bits 24-27 of a source token. Only texture coordinates may use kDz
// and kDw. sourceText wraps the register text for the others, and check refuses any value above
// kX2Neg.
enum SourceModifier : uint32_t {
  kNone = 0,
  kNeg = 1,
  kBias = 2,
  kBiasNeg = 3,
  kSign = 4,
  kSignNeg = 5,
  kComp = 6,
  kX2 = 7,
  kX2Neg = 8,
  kDz = 9,
  kDw = 10,
};

// One decoded parameter token. decode fills every field from the same token, so the destination
// fields mean nothing on a source and the source fields mean nothing on a destination. 0xE4 is the
// identity swizzle, and 0xF writes all four components.
struct Param {
  uint32_t type = 0, number = 0;
  uint32_t mask = 0xF, resultModifier = 0, shift = 0;  // destinations
  uint32_t swizzle = 0xE4, modifier = 0;               // sources
};

// phase is 1 before the phase marker and 2 after it. literal holds the four floats of a def,
// copied bit for bit from their tokens.
struct Instruction {
  uint32_t opcode = 0;
  bool coIssue = false;
  int phase = 1;
  Param dst;
  Param src[3];
  int sources = 0;
  float literal[4] = {};
};

// Operand counts: destination (0 or 1) and sources.
bool shapeOf(uint32_t opcode, int* destinations, int* sources) {
  switch (opcode) {
    case kNop:
      *destinations = 0, *sources = 0;
      return true;
    case kMov:
      *destinations = 1, *sources = 1;
      return true;
    case kAdd:
    case kSub:
    case kMul:
    case kDp3:
    case kDp4:
    case kBem:
      *destinations = 1, *sources = 2;
      return true;
    case kMad:
    case kLrp:
    case kCnd:
    case kCmp:
      *destinations = 1, *sources = 3;
      return true;
    case kTexCrd:
    case kTexLd:
      *destinations = 1, *sources = 1;
      return true;
    // texkill and texdepth take a single parameter, the register they act on, and it is counted as
    // the destination.
    case kTexKill:
    case kTexDepth:
      *destinations = 1, *sources = 0;
      return true;
    // def and any unknown opcode return false here. read handles def before it calls this, so only
    // an unknown opcode is refused through this path.
    default:
      return false;
  }
}

Param decode(uint32_t token) {
  Param p;
  // The register type is split across the token: bits 28-30 give its low three bits and bits 11-12
  // its high two. For example, 0xA0000005 decodes as type 2 (constant), number 5.
  p.type = ((token >> 28) & 7) | ((token >> 8) & 0x18);
  // number takes bits 0-10. The mask and the swizzle overlap at bits 16-23, and the result
  // modifier and shift overlap the source modifier at bits 20-27, which is why one Param carries
  // both readings.
  p.number = token & 0x7FF;
  p.mask = (token >> 16) & 0xF;
  p.resultModifier = (token >> 20) & 0xF;
  p.shift = (token >> 24) & 0xF;
  p.swizzle = (token >> 16) & 0xFF;
  p.modifier = (token >> 24) & 0xF;
  return p;
}

// The model's register files are r0-r5, v0-v1, c0-c7 and t0-t5. These bounds also keep
// constantRead_, defined_, sampled_ and bem_ in range wherever they are indexed by a checked
// register number.
bool registerExists(uint32_t type, uint32_t number) {
  switch (type) {
    case kTemp:
      return number < 6;
    case kInput:
      return number < 2;
    case kConst:
      return number < 8;
    case kTexture:
      return number < 6;
    default:
      return false;
  }
}

// Nine significant digits let a float read back as the same value. An output with no point gets
// ".0" appended, so 1 prints as "1.0" and -1 as "-1.0".
std::string number(float f) {
  char text[48];
  std::snprintf(text, sizeof text, "%.9g", double(f));
  std::string s = text;
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // GLSL wants a float literal
  return s;
}

// Mask bits 0-3 select x, y, z and w in turn, so 0x3 becomes "xy" and 0xB becomes "xyw".
std::string maskText(uint32_t mask) {
  std::string s;
  for (int c = 0; c < 4; ++c)
    if (mask & (1u << c)) s += "xyzw"[c];
  return s;
}

// One translation runs in two steps. read fills code_, then run emits the body through emitPart,
// which records in constantRead_, sampled_ and bem_ what the body uses. run writes the
// declarations only after that, so the body must be built before the head. The arrays are never
// reset, and d3d9GlTranslatePs14 builds a new Translator for each call.
class Translator {
 public:
  bool run(const std::vector<uint32_t>& tokens, D3D9GlShader* out, std::string* refusal);

 private:
  // Keeps only the first reason, so a later failure cannot hide the cause. It always returns
  // false, so callers can write return fail(...).
  bool fail(const std::string& why) {
    if (why_.empty()) why_ = why;
    return false;
  }
  bool read(const std::vector<uint32_t>& tokens);
  bool check(const Instruction& in);
  std::string registerName(const Param& p);
  bool sourceText(const Param& p, bool texture, std::string* text);
  bool emitPart(const Instruction& in, const std::string& tag, std::string* compute, std::string* write);

  std::vector<Instruction> code_;
  // Constants that are read but have no def. Each one gets a uniform slot. registerName sets these
  // entries.
  bool constantRead_[8] = {};
  // Constants that have a def. Each is declared as a const vec4 holding its clamped literal and
  // never gets a slot.
  bool defined_[8] = {};
  float literals_[8][4] = {};
  // Stages whose texld ran, indexed by the destination number. run declares one sampler2D for each
  // of them.
  bool sampled_[6] = {};
  // Stages whose bem ran, indexed by the destination number. Each gets a matrix slot placed after
  // the constant slots.
  bool bem_[6] = {};
  std::string why_;
};

bool Translator::read(const std::vector<uint32_t>& tokens) {
  // Token 0 is the version token, which run copies into the shader, so instructions start at token
  // 1.
  size_t i = 1;
  int phase = 1;
  for (;;) {
    if (i >= tokens.size()) return fail("no END token");
    const uint32_t t = tokens[i];
    if (t == kEndToken) return true;
    const uint32_t opcode = t & 0xFFFF;
    if (opcode == kCommentOpcode) {
      const size_t length = (t >> 16) & 0x7FFF;
      // The bound is written as a subtraction so that length plus i cannot overflow. Because i <
      // size here, size - i - 1 cannot wrap.
      if (length > tokens.size() - i - 1) return fail("comment outside the byte code");
      i += 1 + length;
      continue;
    }
    if (opcode == kPhaseOpcode) {
      if (phase == 2) return fail("a second phase marker");
      phase = 2;
      ++i;
      continue;
    }
    // Bit 31 marks a parameter token, while an instruction token has it clear.
    if (t & 0x80000000u) return fail("parameter token where an instruction belongs");
    ++i;
    Instruction in;
    in.opcode = opcode;
    in.coIssue = (t & kCoIssue) != 0;
    in.phase = phase;
    if (opcode == kDef) {
      // def needs its destination token plus four literal tokens. Since i <= size after the
      // increment, the subtraction cannot wrap, and tokens[i] is read only once that check has
      // passed.
      if (tokens.size() - i < 5 || !(tokens[i] & 0x80000000u)) return fail("def outside the byte code");
      in.dst = decode(tokens[i]);
      // memcpy keeps the literal bits exactly as given, including NaN and values out of range,
      // which run clamps later.
      for (int c = 0; c < 4; ++c) std::memcpy(&in.literal[c], &tokens[i + 1 + c], 4);
      i += 5;
      if (in.dst.type != kConst || in.dst.number >= 8) return fail("def of a register that is not c0-c7");
      code_.push_back(in);
      continue;
    }
    int destinations, sources;
    if (!shapeOf(opcode, &destinations, &sources))
      return fail("instruction " + std::to_string(opcode) + " not supported in ps_1_4");
    std::vector<uint32_t> params;
    while (i < tokens.size() && (tokens[i] & 0x80000000u)) params.push_back(tokens[i++]);
    if (params.size() != size_t(destinations + sources))
      return fail("instruction " + std::to_string(opcode) + " with a wrong operand count");
    if (destinations) in.dst = decode(params[0]);
    in.sources = sources;
    for (int s = 0; s < sources; ++s) {
      // Bit 13 of a source token marks relative addressing, which is refused.
      if (params[destinations + s] & 0x2000u) return fail("relative addressing");
      in.src[s] = decode(params[destinations + s]);
    }
    if (!check(in)) return false;
    code_.push_back(in);
  }
}

bool Translator::check(const Instruction& in) {
  const bool texture =
      in.opcode == kTexLd || in.opcode == kTexCrd || in.opcode == kTexKill || in.opcode == kTexDepth;
  // nop is accepted without its fields being examined.
  if (in.opcode == kNop) return true;
  if (in.coIssue && texture) return fail("co-issued texture instruction");
  if (in.opcode == kTexKill) {
    if ((in.dst.type != kTexture && in.dst.type != kTemp) || !registerExists(in.dst.type, in.dst.number))
      return fail("texkill of a register that is not t0-t5 or r0-r5");
    return true;
  }
  // Every remaining instruction must write r0-r5. This includes texld, whose destination number
  // also selects the stage it samples.
  if (in.dst.type != kTemp || in.dst.number >= 6) return fail("destination not r0-r5");
  if (in.dst.mask == 0) return fail("empty write mask");
  // Only bit 0 of the result modifier, saturate, is translated. emitPart clamps the result to [0,
  // 1] for it.
  if (in.dst.resultModifier & ~1u) return fail("result modifier not supported");
  // Shift values 1-3 multiply by 2, 4 or 8, and values 13-15 divide by 8, 4 or 2. Values 4-12 have
  // no entry, and texture instructions take no shift at all.
  if (in.dst.shift != 0 && (texture || (in.dst.shift > 3 && in.dst.shift < 13)))
    return fail("result shift not supported");
  if (in.opcode == kTexDepth) {
    // emitPart's texdepth reads r5.x / r5.y, so only r5 in the second phase is accepted.
    if (in.phase != 2 || in.dst.number != 5) return fail("texdepth outside r5 of the second phase");
    return true;
  }
  // bem writes only .rg and only in the first phase. Its destination number also selects the stage
  // whose matrix it reads.
  if (in.opcode == kBem && (in.phase != 1 || in.dst.mask != 0x3))
    return fail("bem outside .rg of the first phase");
  for (int s = 0; s < in.sources; ++s) {
    const Param& p = in.src[s];
    if (!registerExists(p.type, p.number)) return fail("source register not in ps_1_4");
    if (texture) {
      // Texture coordinates come from t registers, or in the second phase only from temporaries
      // computed in the first (dependent reads).
      const bool allowed = p.type == kTexture || (p.type == kTemp && in.phase == 2);
      if (!allowed) return fail("texture coordinates from a register that cannot hold them");
      if (p.modifier != kNone && p.modifier != kDz && p.modifier != kDw)
        return fail("source modifier not allowed on texture coordinates");
    } else {
      if (p.type == kTexture) return fail("t registers read outside texld and texcrd");
      if (p.modifier > kX2Neg) return fail("source modifier not supported");
    }
  }
  return true;
}

std::string Translator::registerName(const Param& p) {
  switch (p.type) {
    case kTemp:
      return "ps_r" + std::to_string(p.number);
    case kInput:
      // v0 and v1 map to GL's primary and secondary colours.
      return p.number == 0 ? "gl_Color" : "gl_SecondaryColor";
    case kConst:
      // Reading a constant with no def marks it for a uniform slot. run fills defined_ before
      // emitting anything, so a constant with a def anywhere in the shader never gets a slot, even
      // if it is read before that def.
      if (!defined_[p.number]) constantRead_[p.number] = true;
      return "ps_c" + std::to_string(p.number);
    default:
      // After check, only kTexture reaches this point. t registers map to GL's texture coordinate
      // varyings.
      return "gl_TexCoord[" + std::to_string(p.number) + "]";
  }
}

bool Translator::sourceText(const Param& p, bool texture, std::string* text) {
  std::string s = registerName(p);
  // Each two-bit field, starting at bit 0, selects one component. 0xE4 is xyzw and needs no
  // suffix, 0x00 gives .xxxx, and 0x1B gives .wzyx.
  if (p.swizzle != 0xE4) {
    s += '.';
    for (int c = 0; c < 4; ++c) s += "xyzw"[(p.swizzle >> (2 * c)) & 3];
  }
  // Texture operands skip the arithmetic modifiers. emitPart applies _dz and _dw to the copied
  // local afterwards.
  if (texture) {
    *text = s;
    return true;
  }
  switch (p.modifier) {
    case kNone:
      break;
    case kNeg:
      s = "(-" + s + ")";
      break;
    case kBias:
      s = "(" + s + " - 0.5)";
      break;
    case kBiasNeg:
      s = "(0.5 - " + s + ")";
      break;
    case kSign:
      s = "(2.0 * " + s + " - 1.0)";
      break;
    case kSignNeg:
      s = "(1.0 - 2.0 * " + s + ")";
      break;
    case kComp:
      s = "(1.0 - " + s + ")";
      break;
    case kX2:
      s = "(2.0 * " + s + ")";
      break;
    case kX2Neg:
      s = "(-2.0 * " + s + ")";
      break;
    default:
      return fail("source modifier not supported");
  }
  *text = s;
  return true;
}

// One instruction as two pieces: `compute` reads the sources into locals named by `tag` and
// computes the result; `write` stores it. A co-issued pair runs both computes before both writes.
bool Translator::emitPart(const Instruction& in, const std::string& tag, std::string* compute,
                          std::string* write) {
  // texdepth is left out here because it has no sources and its case below reads r5 directly.
  const bool texture = in.opcode == kTexLd || in.opcode == kTexCrd || in.opcode == kTexKill;
  std::string s[3];
  // Each source is copied into its own local (as0, bs1, ...). This way a co-issued partner's
  // write, which is emitted after both computes, cannot change what this instruction reads.
  for (int k = 0; k < in.sources; ++k) {
    if (!sourceText(in.src[k], texture, &s[k])) return false;
    *compute += "\t\tvec4 " + tag + "s" + std::to_string(k) + " = " + s[k] + ";\n";
    s[k] = tag + "s" + std::to_string(k);
  }
  if (texture && in.sources == 1) {
    // Projective forms: _dz divides x and y by the (selected) third component, _dw by the fourth.
    if (in.src[0].modifier == kDz) *compute += "\t\t" + s[0] + ".xy /= " + s[0] + ".z;\n";
    if (in.src[0].modifier == kDw) *compute += "\t\t" + s[0] + ".xy /= " + s[0] + ".w;\n";
  }
  const std::string d = tag + "d";
  std::string value;
  switch (in.opcode) {
    case kMov:
      value = s[0];
      break;
    case kAdd:
      value = s[0] + " + " + s[1];
      break;
    case kSub:
      value = s[0] + " - " + s[1];
      break;
    case kMul:
      value = s[0] + " * " + s[1];
      break;
    case kMad:
      value = s[0] + " * " + s[1] + " + " + s[2];
      break;
    case kLrp:
      // lrp blends from s2 to s1 by s0. With s0 = 0.25, s1 = 1 and s2 = 0, the result is 0.25.
      value = s[0] + " * " + s[1] + " + (1.0 - " + s[0] + ") * " + s[2];
      break;
    case kDp3:
      // dp3 and dp4 copy the dot product into all four components, so any write mask picks it up.
      value = "vec4(dot(" + s[0] + ".xyz, " + s[1] + ".xyz))";
      break;
    case kDp4:
      value = "vec4(dot(" + s[0] + ", " + s[1] + "))";
      break;
    case kCnd:
    case kCmp: {
      // The test is made per component. Under cnd with s0 = (0.6, 0.2, 0.5, 1), x and w take s1
      // while y and z take s2, because 0.5 is not above 0.5.
      const char* test = in.opcode == kCnd ? " > 0.5" : " >= 0.0";
      value = "vec4(";
      for (int c = 0; c < 4; ++c) {
        const std::string x = std::string(".") + "xyzw"[c];
        value += (c ? ", " : "") + s[0] + x + test + " ? " + s[1] + x + " : " + s[2] + x;
      }
      value += ")";
      break;
    }
    case kBem: {
      // r = s0.r + M00 s1.r + M10 s1.g, g = s0.g + M01 s1.r + M11 s1.g, with stage dst's matrix.
      bem_[in.dst.number] = true;
      const std::string m = "ps_bem" + std::to_string(in.dst.number);
      // The stage's matrix entries sit in one vec4 as (M00, M01, M10, M11), so red uses .x and .z
      // and green uses .y and .w. Blue and alpha come out as zero, and the .rg mask required by
      // check never writes them.
      value = "vec4(" + s[0] + ".x + " + m + ".x * " + s[1] + ".x + " + m + ".z * " + s[1] + ".y, " + s[0] +
              ".y + " + m + ".y * " + s[1] + ".x + " + m + ".w * " + s[1] + ".y, 0.0, 0.0)";
      break;
    }
    case kTexLd:
      // texld rN samples stage N using only x and y. Every sampler declared here is 2D.
      sampled_[in.dst.number] = true;
      value = "texture2D(ps_s" + std::to_string(in.dst.number) + ", " + s[0] + ".xy)";
      break;
    case kTexCrd:
      // texcrd passes the coordinates through with w set to 1.
      value = "vec4(" + s[0] + ".xyz, 1.0)";
      break;
    case kTexKill: {
      Param p = in.dst;
      p.swizzle = 0xE4;
      p.modifier = kNone;
      std::string r;
      if (!sourceText(p, true, &r)) return false;
      *compute += "\t\tif (any(lessThan(" + r + ".xyz, vec3(0.0)))) discard;\n";
      return true;
    }
    case kTexDepth:
      *compute += "\t\tgl_FragDepth = ps_r5.y == 0.0 ? 1.0 : clamp(ps_r5.x / ps_r5.y, 0.0, 1.0);\n";
      return true;
    default:
      return fail("instruction not supported");
  }
  // This table is indexed by the shift field, which check has limited to 0-3 or 13-15.
  static const char* const kShifts[16] = {"", " * 2.0",   " * 4.0",  " * 8.0", "", "", "", "", "", "", "", "",
                                          "", " * 0.125", " * 0.25", " * 0.5"};
  // The shift is applied before saturate, so 0.6 with _x2_sat gives clamp(1.2) = 1.
  std::string result = "(" + value + ")" + kShifts[in.dst.shift];
  if (in.dst.resultModifier & 1) result = "clamp(" + result + ", 0.0, 1.0)";
  *compute += "\t\tvec4 " + d + " = " + result + ";\n";
  const std::string target = "ps_r" + std::to_string(in.dst.number);
  // A full mask assigns the whole vector. Mask 0x5, for example, writes ps_rN.xz = ad.xz.
  if (in.dst.mask == 0xF)
    *write += "\t\t" + target + " = " + d + ";\n";
  else
    *write += "\t\t" + target + "." + maskText(in.dst.mask) + " = " + d + "." + maskText(in.dst.mask) + ";\n";
  return true;
}

bool Translator::run(const std::vector<uint32_t>& tokens, D3D9GlShader* out, std::string* refusal) {
  const std::string model = "ps_1_4";
  auto refuse = [&]() {
    if (refusal) *refusal = model + ": " + why_;
    return false;
  };
  if (!read(tokens)) return refuse();
  // All defs are gathered before any code is emitted, so registerName knows every constant that
  // has a def, wherever that def appears.
  for (const Instruction& in : code_)
    if (in.opcode == kDef) {
      defined_[in.dst.number] = true;
      for (int c = 0; c < 4; ++c) {
        const float v = in.literal[c];
        // The model's constants lie in [-1, 1]; a NaN becomes 0 rather than poison the program.
        literals_[in.dst.number][c] = v != v ? 0.0f : v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
      }
    }

  std::string body;
  for (size_t k = 0; k < code_.size(); ++k) {
    const Instruction& in = code_[k];
    if (in.opcode == kDef || in.opcode == kNop) continue;
    // Reaching a co-issued instruction here means nothing before it could take it as a partner: it
    // comes first, follows a def or nop, or follows a pair already consumed.
    if (in.coIssue) return fail("co-issue without a partner"), refuse();
    std::string compute, write;
    if (!emitPart(in, "a", &compute, &write)) return refuse();
    if (k + 1 < code_.size() && code_[k + 1].coIssue) {
      const Instruction& second = code_[k + 1];
      // The second instruction of a pair must be a real instruction in the same phase, and the
      // first must not be a texture instruction. check has already refused texture instructions as
      // the second.
      if (second.opcode == kDef || second.opcode == kNop || second.phase != in.phase || in.opcode == kTexLd ||
          in.opcode == kTexCrd || in.opcode == kTexKill || in.opcode == kTexDepth)
        return fail("co-issue of instructions that cannot pair"), refuse();
      // Both computes come before both writes. For example, a co-issued mul r0, r1, r2 and add
      // r1.a, r0, c0 still reads the old r0.
      if (!emitPart(second, "b", &compute, &write)) return refuse();
      ++k;
    }
    // Each instruction or pair gets its own block, so its a and b locals do not clash with those
    // of the next.
    body += "\t{\n" + compute + write + "\t}\n";
  }

  D3D9GlShader shader;
  shader.pixel = true;
  // Indexing is safe because read succeeds only after finding END at token 1 or later.
  shader.version = tokens[0];
  shader.model = model;
  std::string head = "#version 120\n";
  uint32_t slots = 0;
  std::string defines;
  // Slots follow register order. If c2 and c5 are read without a def, c2 takes slot 0 and c5 slot
  // 1, and each is clamped to [-1, 1] wherever it is read.
  for (uint32_t c = 0; c < 8; ++c) {
    if (!constantRead_[c]) continue;
    shader.uniforms[kD3D9GlFloat].registers.push_back({c, 1, slots});
    defines += "#define ps_c" + std::to_string(c) + " clamp(ps_uniforms_vec4[" + std::to_string(slots) +
               "], -1.0, 1.0)\n";
    ++slots;
  }
  for (uint32_t stage = 0; stage < 6; ++stage) {
    if (!bem_[stage]) continue;
    // The bump matrices follow the constants, one slot per stage. luminanceSlot stays -1 because
    // no luminance values are read.
    shader.bumpEnv.push_back({stage, slots, -1});
    defines +=
        "#define ps_bem" + std::to_string(stage) + " ps_uniforms_vec4[" + std::to_string(slots) + "]\n";
    ++slots;
  }
  // With no constants and no bem, the array is not declared and its name stays empty, as
  // D3D9GlUniformArray expects.
  if (slots) {
    shader.uniforms[kD3D9GlFloat].name = "ps_uniforms_vec4";
    shader.uniforms[kD3D9GlFloat].slots = slots;
    head += "uniform vec4 ps_uniforms_vec4[" + std::to_string(slots) + "];\n";
  }
  head += defines;
  // Constants with a def become GLSL consts holding their clamped values. registerName never marks
  // these constants, so no #define clashes with them.
  for (uint32_t c = 0; c < 8; ++c)
    if (defined_[c])
      head += "const vec4 ps_c" + std::to_string(c) + " = vec4(" + number(literals_[c][0]) + ", " +
              number(literals_[c][1]) + ", " + number(literals_[c][2]) + ", " + number(literals_[c][3]) +
              ");\n";
  for (uint32_t stage = 0; stage < 6; ++stage) {
    if (!sampled_[stage]) continue;
    const std::string name = "ps_s" + std::to_string(stage);
    head += "uniform sampler2D " + name + ";\n";
    shader.samplers.push_back({name, stage, D3D9GlSamplerType::k2D});
  }
  head += "\nvoid ps_main()\n{\n";
  // All six temporaries start at zero, so reading one that has not been written gives 0.
  for (int r = 0; r < 6; ++r) head += "\tvec4 ps_r" + std::to_string(r) + " = vec4(0.0);\n";
  // The colour is r0 at the end. d3d9GlFragmentSource adds main() around ps_main().
  shader.source = head + body + "\tgl_FragColor = ps_r0;\n}\n";
  *out = std::move(shader);
  return true;
}

}  // namespace

// A new Translator for each call means no state carries over from one shader to the next.
bool d3d9GlTranslatePs14(const std::vector<uint32_t>& tokens, D3D9GlShader* out, std::string* refusal) {
  Translator translator;
  return translator.run(tokens, out, refusal);
}

}  // namespace platform
