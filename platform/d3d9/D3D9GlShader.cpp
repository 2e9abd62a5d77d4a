// Shader byte code to GLSL 1.20 through the translator library, plus our patches. See
// platform/D3D9GlShader.h for the contract.
#include "platform/d3d9/D3D9GlShader.h"

#include <mojoshader.h>

#include <dlfcn.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/d3d9/D3D9Device.h"

namespace platform {

namespace {

constexpr uint32_t kCommentOpcode = 0xFFFEu;
constexpr uint32_t kEndToken = 0x0000FFFFu;
constexpr uint32_t kCtabMagic = 0x42415443u;  // "CTAB"
constexpr uint32_t kDefOpcode = 0x51;

const char* const kArrayNames[kD3D9GlSets] = {"uniforms_vec4", "uniforms_ivec4", "uniforms_bool"};
const char* const kRegisterLetters[kD3D9GlSets] = {"c", "i", "b"};

// The library checks some of its expectations of the byte code with assertions, which would end the
// program on a shader the game data happens to hold. A parse therefore runs with a recovery point:
// an assertion failing inside it returns there, the parse counts as refused, and every block the
// library allocated for it is freed from the parse's own list. Assertions anywhere else go on to the
// C library's handler as usual.
thread_local std::jmp_buf* tRecover = nullptr;
thread_local const char* tAssertion = nullptr;

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    while (head_) release(head_ + 1, this);
  }
  static void* allocate(int bytes, void* arena) {
    if (bytes < 0) return nullptr;
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size_t(bytes)));
    if (!block) return nullptr;
    Arena* a = static_cast<Arena*>(arena);
    block->previous = nullptr;
    block->next = a->head_;
    if (a->head_) a->head_->previous = block;
    a->head_ = block;
    return block + 1;
  }
  static void release(void* pointer, void* arena) {
    if (!pointer) return;
    Block* block = static_cast<Block*>(pointer) - 1;
    Arena* a = static_cast<Arena*>(arena);
    if (block->previous)
      block->previous->next = block->next;
    else
      a->head_ = block->next;
    if (block->next) block->next->previous = block->previous;
    std::free(block);
  }

 private:
  struct alignas(std::max_align_t) Block {
    Block* previous;
    Block* next;
  };
  Block* head_ = nullptr;
};

struct Parse {
  Arena arena;  // destroyed after the body below has handed the result back to it
  const MOJOSHADER_parseData* data = nullptr;
  const char* abandoned = nullptr;  // the failed assertion, when the parse was abandoned
  ~Parse() {
    if (data) MOJOSHADER_freeParseData(data);
  }
};

// No object with a destructor lives in this frame, so returning here through longjmp skips nothing.
bool guardedParse(const unsigned char* bytes, unsigned size, Parse* parse) {
  std::jmp_buf recover;
  std::jmp_buf* const previous = tRecover;
  if (setjmp(recover) != 0) {
    tRecover = previous;
    parse->abandoned = tAssertion;
    return false;
  }
  tRecover = &recover;
  parse->data = MOJOSHADER_parse(MOJOSHADER_PROFILE_GLSL120, "main", bytes, size, nullptr, 0, nullptr, 0,
                                 &Arena::allocate, &Arena::release, &parse->arena);
  tRecover = previous;
  return true;
}

// The library reads a few instructions' parameters without counting them against the size it is
// given: a model 1 token it takes for a def (its own instruction table, not the parameter bits,
// decides where instructions start) reads four literals past the last token. The copy it parses is
// therefore followed by END tokens outside the size it is told: such a read ends there, at an END,
// instead of past the copy with its remaining-token count wrapped.
constexpr size_t kEndPadding = 16;

std::vector<unsigned char> littleEndian(const std::vector<uint32_t>& tokens, size_t padding) {
  std::vector<unsigned char> bytes((tokens.size() + padding) * 4);
  for (size_t i = 0; i < tokens.size() + padding; ++i) {
    const uint32_t t = i < tokens.size() ? tokens[i] : kEndToken;
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(t >> (8 * b));
  }
  return bytes;
}

void parse(const std::vector<uint32_t>& tokens, Parse* parse) {
  const std::vector<unsigned char> bytes = littleEndian(tokens, kEndPadding);
  guardedParse(bytes.data(), unsigned(tokens.size() * 4), parse);
}

// Whether a comment holding a constant table precedes the END token. Model 1 instructions end at
// the next token without bit 31 (def carries four raw floats); later models state their length.
bool hasConstantTable(const std::vector<uint32_t>& tokens) {
  const bool model1 = ((tokens[0] >> 8) & 0xFF) < 2;
  size_t i = 1;
  while (i < tokens.size() && tokens[i] != kEndToken) {
    const uint32_t t = tokens[i];
    if ((t & 0xFFFF) == kCommentOpcode) {
      const size_t length = (t >> 16) & 0x7FFF;
      if (length >= 1 && i + 1 < tokens.size() && tokens[i + 1] == kCtabMagic) return true;
      i += 1 + length;
    } else if (!model1) {
      i += 1 + ((t >> 24) & 0xF);
    } else if ((t & 0xFFFF) == kDefOpcode) {
      i += 6;
    } else {
      ++i;
      while (i < tokens.size() && (tokens[i] & 0x80000000u)) ++i;
    }
  }
  return false;
}

// A constant table comment declaring one float4 array "c" over registers 0..count-1, laid out as
// the compiler writes it: header, one constant record, its type record, then the strings.
std::vector<uint32_t> constantTableOver(uint32_t version, uint32_t count, const std::string& model) {
  std::vector<uint8_t> t;
  auto u32 = [&t](uint32_t v) {
    for (int b = 0; b < 4; ++b) t.push_back(uint8_t(v >> (8 * b)));
  };
  auto u16 = [&t](uint32_t v) {
    t.push_back(uint8_t(v));
    t.push_back(uint8_t(v >> 8));
  };
  constexpr uint32_t kHeader = 28, kInfo = 28, kType = 48, kName = 64, kCreator = 68, kTarget = 72;
  u32(kHeader);   // size of the header
  u32(kCreator);  // creator string
  u32(version);
  u32(1);      // one constant
  u32(kInfo);  // its record
  u32(0);      // flags
  u32(kTarget);
  // The constant: name, register set FLOAT4 (2), first register 0, `count` registers, its type.
  u32(kName);
  u16(2);
  u16(0);
  u16(count);
  u16(0);
  u32(kType);
  u32(0);  // no default value
  // Its type: class VECTOR (1), type FLOAT (3), 1 row, 4 columns, `count` elements, no members.
  u16(1);
  u16(3);
  u16(1);
  u16(4);
  u16(count);
  u16(0);
  u32(0);
  const char names[8] = {'c', 0, 0, 0, 'd', '3', 'd', 0};  // name "c", creator "d3d"
  t.insert(t.end(), names, names + sizeof names);
  t.insert(t.end(), model.begin(), model.end());
  do t.push_back(0);
  while (t.size() % 4);
  std::vector<uint32_t> comment;
  comment.push_back(kCommentOpcode | uint32_t(1 + t.size() / 4) << 16);
  comment.push_back(kCtabMagic);
  for (size_t i = 0; i < t.size(); i += 4)
    comment.push_back(uint32_t(t[i]) | uint32_t(t[i + 1]) << 8 | uint32_t(t[i + 2]) << 16 |
                      uint32_t(t[i + 3]) << 24);
  return comment;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Reads "<digits>" at the start of `s`; false when there are none or the number is absurd.
bool readNumber(std::string_view s, uint32_t* value, size_t* used) {
  size_t n = 0;
  uint64_t v = 0;
  while (n < s.size() && n < 9 && s[n] >= '0' && s[n] <= '9') v = v * 10 + uint32_t(s[n++] - '0');
  if (n == 0 || (n < s.size() && s[n] >= '0' && s[n] <= '9')) return false;
  *value = uint32_t(v);
  *used = n;
  return true;
}

// The library's enum fields read as plain integers: from odd byte code it can store values outside
// the enumerators, which C++ may not load through the enum type.
template <class Enum>
int raw(const Enum& value) {
  static_assert(sizeof(Enum) == sizeof(int));
  int v;
  std::memcpy(&v, &value, sizeof v);
  return v;
}

bool fail(std::string* refusal, const std::string& model, const std::string& why) {
  if (refusal) *refusal = model + ": " + why;
  return false;
}

// vs 1.x writes the address register with mov, whose value Direct3D floors; the library assigns
// the float as it is, which GLSL refuses. vs 2.0's mova comes out already rounded.
void floorAddressWrites(std::vector<std::string>& lines) {
  for (std::string& line : lines) {
    const size_t at = line.find_first_not_of('\t');
    if (at == std::string::npos || line.compare(at, 5, "vs_a0") != 0) continue;
    const size_t eq = line.find(" = ", at);
    if (eq == std::string::npos || line.empty() || line.back() != ';') continue;
    const std::string target = line.substr(at, eq - at);
    const std::string value = line.substr(eq + 3, line.size() - eq - 4);
    const size_t dot = target.find('.');
    const size_t width = dot == std::string::npos ? 4 : target.size() - dot - 1;
    const std::string type = width == 1 ? "int" : "ivec" + std::to_string(width);
    line = line.substr(0, at) + target + " = " + type + "(floor(" + value + "));";
  }
}

}  // namespace

std::string d3d9GlModelName(uint32_t version) {
  char name[16];
  std::snprintf(name, sizeof name, "%s_%u_%u", (version >> 16) == 0xFFFFu ? "ps" : "vs",
                unsigned((version >> 8) & 0xFF), unsigned(version & 0xFF));
  return name;
}

int32_t D3D9GlShader::slotOf(D3D9GlRegisterSet set, uint32_t reg) const {
  if (set >= kD3D9GlSets) return -1;
  for (const D3D9GlRegisterRange& r : uniforms[set].registers)
    if (reg >= r.firstRegister && reg - r.firstRegister < r.count)
      return int32_t(r.firstSlot + reg - r.firstRegister);
  return -1;
}

bool d3d9GlTranslate(const std::vector<uint32_t>& tokens, const D3D9GlOptions& options, D3D9GlShader* out,
                     std::string* refusal) {
  if (tokens.size() < 2) return fail(refusal, "shader", "byte code too short");
  const uint32_t version = tokens[0];
  const uint32_t kind = version >> 16;
  if (kind != 0xFFFEu && kind != 0xFFFFu) return fail(refusal, "shader", "not a shader version token");
  const bool pixel = kind == 0xFFFFu;
  const std::string model = d3d9GlModelName(version);
  const uint32_t major = (version >> 8) & 0xFF, minor = version & 0xFF;
  const bool known =
      pixel ? (major == 1 && minor >= 1 && minor <= 4) || (major == 2 && minor <= 1) ||
                  (major == 3 && minor == 0)
            : (major == 1 && minor == 1) || (major == 2 && minor <= 1) || (major == 3 && minor == 0);
  const uint32_t limit = pixel ? options.maxPixelVersion : options.maxVertexVersion;
  if (!known || (version & 0xFFFF) > (limit & 0xFFFF))
    return fail(refusal, model, "shader model not supported by the GL back end");
  // The same walk the device makes at creation: both translations below rely on it.
  {
    const std::vector<unsigned char> bytes = littleEndian(tokens, 0);
    std::string why;
    if (!d3d9ValidateShader(bytes.data(), bytes.size(), pixel, version, nullptr, &why))
      return fail(refusal, model, "malformed byte code: " + why);
  }
  if (pixel && major == 1 && minor == 4) return d3d9GlTranslatePs14(tokens, out, refusal);

  std::vector<uint32_t> input = tokens;
  if (!pixel && !hasConstantTable(tokens)) {
    // Relative addressing needs a constant table naming the array; byte code built without one gets
    // a single array over the whole file. Only done when the library asks for it, so that the
    // compacted layout of ordinary shaders stays as it is.
    Parse first;
    parse(input, &first);
    bool relative = false;
    for (int e = 0; first.data && e < first.data->error_count; ++e)
      if (first.data->errors[e].error && std::strstr(first.data->errors[e].error, "relative addressing"))
        relative = true;
    if (relative) {
      const uint32_t count = options.vertexConstants ? std::min(options.vertexConstants, 0xFFFFu) : 256;
      const std::vector<uint32_t> table = constantTableOver(version, count, model);
      input.insert(input.begin() + 1, table.begin(), table.end());
    }
  }
  Parse parsed;
  parse(input, &parsed);
  if (!parsed.data)
    return fail(refusal, model,
                std::string("byte code the translator cannot take (") +
                    (parsed.abandoned ? parsed.abandoned : "no result") + ")");
  const MOJOSHADER_parseData* data = parsed.data;
  if (data->error_count > 0) {
    const char* text = data->errors[0].error ? data->errors[0].error : "translation failed";
    return fail(refusal, model, text);
  }
  if (!data->output || data->output_len <= 0) return fail(refusal, model, "translation gave no program");

  D3D9GlShader shader;
  shader.pixel = pixel;
  shader.version = version;
  shader.model = model;
  const std::string prefix = pixel ? "ps_" : "vs_";

  // Register -> slot maps in the order of the library's uniform list, arrays spanning their count.
  uint32_t cursor[kD3D9GlSets] = {};
  for (int u = 0; u < data->uniform_count; ++u) {
    const MOJOSHADER_uniform& uniform = data->uniforms[u];
    const int type = raw(uniform.type);
    if (type < 0 || type >= int(kD3D9GlSets) || uniform.index < 0 || uniform.array_count < 0)
      return fail(refusal, model, "translator output not understood");
    D3D9GlRegisterRange range;
    range.firstRegister = uint32_t(uniform.index);
    range.count = uniform.array_count > 0 ? uint32_t(uniform.array_count) : 1;
    range.firstSlot = cursor[type];
    cursor[type] += range.count;
    shader.uniforms[type].registers.push_back(range);
  }
  for (int c = 0; c < data->constant_count; ++c) {
    const MOJOSHADER_constant& constant = data->constants[c];
    if (raw(constant.type) != MOJOSHADER_UNIFORM_FLOAT || constant.index < 0) continue;
    const int32_t slot = shader.slotOf(kD3D9GlFloat, uint32_t(constant.index));
    if (slot < 0) continue;  // read as a literal only
    D3D9GlLiteral literal;
    literal.reg = uint32_t(constant.index);
    literal.slot = uint32_t(slot);
    std::memcpy(literal.value, constant.value.f, sizeof literal.value);
    shader.literals.push_back(literal);
  }
  for (int s = 0; s < data->sampler_count; ++s) {
    const MOJOSHADER_sampler& sampler = data->samplers[s];
    if (sampler.index < 0 || !sampler.name) return fail(refusal, model, "translator output not understood");
    D3D9GlSampler entry;
    entry.name = sampler.name;
    entry.unit = uint32_t(sampler.index);
    entry.type = raw(sampler.type) == MOJOSHADER_SAMPLER_CUBE     ? D3D9GlSamplerType::kCube
                 : raw(sampler.type) == MOJOSHADER_SAMPLER_VOLUME ? D3D9GlSamplerType::kVolume
                                                                  : D3D9GlSamplerType::k2D;
    shader.samplers.push_back(entry);
  }
  if (!pixel) {
    for (int a = 0; a < data->attribute_count; ++a) {
      const MOJOSHADER_attribute& attribute = data->attributes[a];
      const int usage = raw(attribute.usage);
      if (usage < 0 || usage >= MOJOSHADER_USAGE_TOTAL || attribute.index < 0 || attribute.index > 15 ||
          !attribute.name)
        return fail(refusal, model, "vertex input with an unknown usage");
      shader.attributes.push_back({uint32_t(usage), uint32_t(attribute.index), attribute.name});
    }
  }

  // Walk the text: check every constant define against the maps, find the array sizes, the array
  // bases of relative addressing, the bump-environment slots and the fog output.
  const std::string text(data->output, size_t(data->output_len));
  std::vector<std::string> lines;
  for (std::string_view line : splitLines(text)) lines.emplace_back(line);
  std::vector<std::pair<uint32_t, uint32_t>> arrayBases;  // (k of ARRAYBASE_k, slot)
  std::string fogOutput;
  for (int o = 0; !pixel && o < data->output_count; ++o)
    if (raw(data->outputs[o].usage) == MOJOSHADER_USAGE_FOG && data->outputs[o].name)
      fogOutput = data->outputs[o].name;
  bool sawMain = false;
  for (std::string& line : lines) {
    std::string_view l = line;
    if (l == "void main()") {
      if (sawMain) return fail(refusal, model, "translator output not understood");
      sawMain = true;
      line = pixel ? "void ps_main()" : "void vs_main()";
      continue;
    }
    bool matched = false;
    for (uint32_t set = 0; set < kD3D9GlSets && !matched; ++set) {
      const std::string array = prefix + kArrayNames[set];
      const char* const types[kD3D9GlSets] = {"vec4", "ivec4", "bool"};
      const std::string declaration = std::string("uniform ") + types[set] + " " + array + "[";
      if (startsWith(l, declaration)) {
        uint32_t n;
        size_t used;
        if (!readNumber(l.substr(declaration.size()), &n, &used) ||
            l.substr(declaration.size() + used) != "];")
          return fail(refusal, model, "translator output not understood");
        shader.uniforms[set].name = array;
        shader.uniforms[set].slots = n;
        matched = true;
        continue;
      }
      const std::string define = "#define " + prefix + kRegisterLetters[set];
      if (!startsWith(l, define)) continue;
      std::string_view rest = l.substr(define.size());
      uint32_t reg, slot;
      size_t used;
      if (!readNumber(rest, &reg, &used)) continue;  // another name starting with the letter
      rest = rest.substr(used);
      const std::string target = " " + array + "[";
      if (!startsWith(rest, target)) continue;  // a literal or an alias
      rest = rest.substr(target.size());
      if (!readNumber(rest, &slot, &used) || rest.substr(used) != "]" ||
          shader.slotOf(D3D9GlRegisterSet(set), reg) != int32_t(slot))
        return fail(refusal, model, "translator output not understood");
      matched = true;
    }
    if (matched) continue;
    if (startsWith(l, "#define ARRAYBASE_")) {
      uint32_t k, slot;
      size_t used;
      std::string_view rest = l.substr(18);
      if (!readNumber(rest, &k, &used) || rest.substr(used, 1) != " " ||
          !readNumber(rest.substr(used + 1), &slot, &used))
        return fail(refusal, model, "translator output not understood");
      arrayBases.emplace_back(k, slot);
      continue;
    }
    if (pixel && startsWith(l, "#define ps_s")) {
      // "#define ps_sN_texbem ps_uniforms_vec4[K]" and "..._texbeml ...": slots behind the constants.
      uint32_t stage, slot;
      size_t used;
      std::string_view rest = l.substr(12);
      if (!readNumber(rest, &stage, &used)) continue;
      rest = rest.substr(used);
      const bool luminance = startsWith(rest, "_texbeml ");
      if (!luminance && !startsWith(rest, "_texbem ")) continue;
      rest = rest.substr(luminance ? 9 : 8);
      const std::string target = prefix + kArrayNames[kD3D9GlFloat] + "[";
      if (!startsWith(rest, target) || !readNumber(rest.substr(target.size()), &slot, &used))
        return fail(refusal, model, "translator output not understood");
      D3D9GlBumpEnv* entry = nullptr;
      for (D3D9GlBumpEnv& b : shader.bumpEnv)
        if (b.stage == stage) entry = &b;
      if (!entry) {
        shader.bumpEnv.push_back({stage, 0, -1});
        entry = &shader.bumpEnv.back();
      }
      if (luminance)
        entry->luminanceSlot = int32_t(slot);
      else
        entry->matrixSlot = slot;
      continue;
    }
    if (!fogOutput.empty()) {
      const std::string define = "#define " + fogOutput + " ";
      if (startsWith(l, define)) shader.fogVarying = std::string(l.substr(define.size()));
    }
  }
  if (!sawMain) return fail(refusal, model, "translator output not understood");
  for (uint32_t set = 0; set < kD3D9GlSets; ++set)
    if (cursor[set] > shader.uniforms[set].slots)
      return fail(refusal, model, "translator output not understood");

  // The library declares a loop's end `const` even when it comes from a uniform; Mesa refuses that.
  for (std::string& line : lines) {
    const size_t at = line.find("const int aLend = ");
    if (at != std::string::npos) line.erase(at, 6);
  }
  if (!pixel && major == 1) floorAddressWrites(lines);
  if (pixel && major == 1) {
    // Pixel shader 1.x constants lie in [-1, 1]: values set outside are clamped when read, as in
    // the model 1.4 translation. The defines were checked above to have exactly this shape.
    const std::string define = "#define ps_c", target = " ps_uniforms_vec4[";
    for (std::string& line : lines) {
      const size_t at = line.find(target);
      if (!startsWith(line, define) || at == std::string::npos) continue;
      line = line.substr(0, at) + " clamp(" + line.substr(at + 1) + ", -1.0, 1.0)";
    }
  }

  // Relative reads "<array>[(ARRAYBASE_k + n) + index]" stay inside their array: Direct3D leaves an
  // index past the file undefined, GL would read outside the uniform.
  const std::string floatArray = prefix + kArrayNames[kD3D9GlFloat] + "[";
  for (std::string& line : lines) {
    size_t from = 0;
    for (;;) {
      const size_t at = line.find(floatArray, from);
      if (at == std::string::npos) break;
      const size_t open = at + floatArray.size();
      size_t close = open;
      int depth = 1;
      while (close < line.size() && depth > 0) {
        if (line[close] == '[') ++depth;
        if (line[close] == ']') --depth;
        if (depth > 0) ++close;
      }
      if (depth != 0) return fail(refusal, model, "translator output not understood");
      const std::string inner = line.substr(open, close - open);
      const size_t base = inner.find("ARRAYBASE_");
      if (base == std::string::npos || startsWith(line, "#define")) {
        from = close;
        continue;
      }
      uint32_t k;
      size_t used;
      if (!readNumber(std::string_view(inner).substr(base + 10), &k, &used))
        return fail(refusal, model, "translator output not understood");
      int64_t low = -1, count = 0;
      for (const auto& [key, slot] : arrayBases)
        if (key == k) low = slot;
      for (const D3D9GlRegisterRange& r : shader.uniforms[kD3D9GlFloat].registers)
        if (int64_t(r.firstSlot) == low && r.count > 1) count = r.count;
      if (low < 0 || count == 0) return fail(refusal, model, "translator output not understood");
      const std::string clamped =
          "clamp(" + inner + ", " + std::to_string(low) + ", " + std::to_string(low + count - 1) + ")";
      line.replace(open, close - open, clamped);
      from = open + clamped.size() + 1;
    }
  }

  for (const std::string& line : lines) {
    shader.source += line;
    shader.source += '\n';
  }
  if (!pixel) {
    // Direct3D puts pixel centres on integers, GL on halves: move every vertex half a pixel right and
    // down (clip space y points up under the upper-left origin the back end renders with). Exactly
    // half a pixel would put edges that lie on pixel boundaries exactly on GL's sample points, where
    // GL's tie rule under the flipped origin is not Direct3D's top-left rule (a full-viewport quad
    // lost its top row); 1/128 pixel less, still above the rasterizer's 1/256 snapping, puts every
    // such edge on Direct3D's side and moves the sample points by no more than that.
    shader.source += std::string("uniform vec2 ") + kD3D9GlViewportUniform +
                     ";\n"
                     "void main()\n"
                     "{\n"
                     "\tvs_main();\n"
                     "\tgl_Position.xy += vec2(1.0 / " +
                     kD3D9GlViewportUniform + ".x, -1.0 / " + kD3D9GlViewportUniform +
                     ".y) * (0.984375 * gl_Position.w);\n"
                     "}\n";
  }
  *out = std::move(shader);
  return true;
}

std::vector<float> d3d9GlPackFloatConstants(const D3D9GlShader& shader, const float* registers,
                                            uint32_t registerCount) {
  const D3D9GlUniformArray& array = shader.uniforms[kD3D9GlFloat];
  std::vector<float> slots(size_t(array.slots) * 4, 0.0f);
  for (const D3D9GlRegisterRange& r : array.registers)
    for (uint32_t k = 0; k < r.count; ++k) {
      const uint64_t reg = uint64_t(r.firstRegister) + k, slot = uint64_t(r.firstSlot) + k;
      if (reg < registerCount && slot < array.slots) std::memcpy(&slots[slot * 4], &registers[reg * 4], 16);
    }
  for (const D3D9GlLiteral& l : shader.literals)
    if (l.slot < array.slots) std::memcpy(&slots[size_t(l.slot) * 4], l.value, 16);
  return slots;
}

std::string d3d9GlFragmentSource(const D3D9GlShader& pixelShader, const std::string& fogVarying) {
  std::string text = pixelShader.source;
  if (!fogVarying.empty())
    text += std::string("uniform vec3 ") + kD3D9GlFogColorUniform + ";\nvarying float " + fogVarying + ";\n";
  text += "void main()\n{\n\tps_main();\n";
  if (!fogVarying.empty())
    text += std::string("\tgl_FragColor.rgb = mix(") + kD3D9GlFogColorUniform + ", gl_FragColor.rgb, clamp(" +
            fogVarying + ", 0.0, 1.0));\n";
  text += "}\n";
  return text;
}

}  // namespace platform

// See Arena above: inside a guarded parse a failed assertion returns to its recovery point.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file, unsigned int line,
                                           const char* function) noexcept {
  if (platform::tRecover) {
    platform::tAssertion = assertion;
    std::longjmp(*platform::tRecover, 1);
  }
  using Handler = void (*)(const char*, const char*, unsigned int, const char*);
  static const Handler next = reinterpret_cast<Handler>(dlsym(RTLD_NEXT, "__assert_fail"));
  if (next) next(assertion, file, line, function);
  std::abort();
}
