// Fixed-function programs of the GL back end: Direct3D 9's texture-stage combiners, specular add and
// fog written out as GLSL per stage-state key.
#define GL_GLEXT_PROTOTYPES 1
#include "platform/d3d9/D3D9GlPrograms.h"

#include <GL/gl.h>
#include <GL/glext.h>

namespace platform {

namespace {

// Texture-stage operations and arguments, Direct3D's numbers.
enum : uint32_t {
  // Values missing from this list reach the end of operation() and yield its keep string. So does
  // kOpDisable used as a colour operation; as an alpha operation it is caught before operation()
  // is called.
  kOpDisable = 1,
  kOpSelectArg1 = 2,
  kOpSelectArg2 = 3,
  kOpModulate = 4,
  kOpModulate2x = 5,
  kOpModulate4x = 6,
  kOpAdd = 7,
  kOpAddSigned = 8,
  kOpAddSigned2x = 9,
  kOpSubtract = 10,
  kOpAddSmooth = 11,
  kOpBlendDiffuseAlpha = 12,
  kOpBlendTextureAlpha = 13,
  kOpBlendFactorAlpha = 14,
  kOpBlendTextureAlphaPm = 15,
  kOpBlendCurrentAlpha = 16,
  kOpModulateAlphaAddColor = 18,
  kOpModulateColorAddAlpha = 19,
  kOpModulateInvAlphaAddColor = 20,
  kOpModulateInvColorAddAlpha = 21,
  kOpDotProduct3 = 24,
  kOpMultiplyAdd = 25,
  kOpLerp = 26,
};
// An argument word packs three fields. The low four bits pick the source, 0x10 wraps the value in
// (1.0 - x), and 0x20 broadcasts the source's alpha into rgb. For example, 0x32 as a colour
// argument gives "(1.0 - vec3(tex.a))".
constexpr uint32_t kArgSelectMask = 0xF, kArgComplement = 0x10, kArgAlphaReplicate = 0x20;
// Same number as the tmp source in argument(), so a stage whose result goes to 5 writes the
// register that select 5 reads.
constexpr uint32_t kResultTemp = 5;

// Builds a GLSL expression whose names must match the locals and uniforms declared in
// glFixedFragmentSource. Select 1 and any unlisted value from 7 to 15 read cur. In the alpha form
// the replicate bit changes nothing, because the value is already .a.
std::string argument(uint32_t arg, uint32_t stage, bool alpha) {
  std::string base;
  switch (arg & kArgSelectMask) {
    case 0:
      base = "vDiffuse";
      break;
    case 2:
      base = "tex";
      break;
    case 3:
      base = "uTextureFactor";
      break;
    case 4:
      base = "vSpecular";
      break;
    case 5:
      base = "tmp";
      break;
    case 6:
      // The constant is indexed by the stage number, so each stage reads its own uConstant entry.
      base = "uConstant[" + std::to_string(stage) + "]";
      break;
    default:  // 1, CURRENT
      base = "cur";
      break;
  }
  std::string value;
  if (alpha)
    value = base + ".a";
  else
    value = (arg & kArgAlphaReplicate) ? "vec3(" + base + ".a)" : base + ".rgb";
  if (arg & kArgComplement) value = "(1.0 - " + value + ")";
  return value;
}

// One combiner: `alpha` picks the float form; `keep` is what an operation without meaning gives.
std::string operation(uint32_t op, uint32_t arg0, uint32_t arg1, uint32_t arg2, uint32_t stage, bool alpha,
                      const std::string& keep) {
  const std::string a0 = argument(arg0, stage, alpha), a1 = argument(arg1, stage, alpha),
                    a2 = argument(arg2, stage, alpha);
  // The alpha form of arg1 is built whatever `alpha` is. Only the colour-only operations below use
  // it, to mix arg1's alpha into an rgb result.
  const std::string a1Alpha = argument(arg1, stage, true);
  const std::string type = alpha ? "float" : "vec3";
  // Operations here work in both forms. The result is vec3 or float, following the argument
  // strings. For example, Modulate2x of tex and diffuse in colour form gives "tex.rgb *
  // vDiffuse.rgb * 2.0".
  switch (op) {
    case kOpSelectArg1:
      return a1;
    case kOpSelectArg2:
      return a2;
    case kOpModulate:
      return a1 + " * " + a2;
    case kOpModulate2x:
      return a1 + " * " + a2 + " * 2.0";
    case kOpModulate4x:
      return a1 + " * " + a2 + " * 4.0";
    case kOpAdd:
      return a1 + " + " + a2;
    case kOpAddSigned:
      return a1 + " + " + a2 + " - 0.5";
    case kOpAddSigned2x:
      return "(" + a1 + " + " + a2 + " - 0.5) * 2.0";
    case kOpSubtract:
      return a1 + " - " + a2;
    case kOpAddSmooth:
      // a1 + a2 - a1*a2, so 0.5 and 0.5 give 0.75 rather than 1.0.
      return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    case kOpBlendDiffuseAlpha:
      // mix(a2, a1, t) is a1*t + a2*(1-t), so a weight of 1 selects arg1 and a weight of 0 selects
      // arg2.
      return "mix(" + a2 + ", " + a1 + ", vDiffuse.a)";
    case kOpBlendTextureAlpha:
      return "mix(" + a2 + ", " + a1 + ", tex.a)";
    case kOpBlendFactorAlpha:
      return "mix(" + a2 + ", " + a1 + ", uTextureFactor.a)";
    case kOpBlendTextureAlphaPm:
      // Arg1 is taken as already multiplied by the texture alpha, so only arg2 is scaled.
      return a1 + " + " + a2 + " * (1.0 - tex.a)";
    case kOpBlendCurrentAlpha:
      return "mix(" + a2 + ", " + a1 + ", cur.a)";
    case kOpMultiplyAdd:
      // Arg0 is used only here and by Lerp: here as the addend, in Lerp as the mix weight.
      return a0 + " + " + a1 + " * " + a2;
    case kOpLerp:
      return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
    default:
      break;
  }
  // These operations are built only in colour form; in alpha form they fall through to keep.
  if (!alpha) {
    switch (op) {
      case kOpModulateAlphaAddColor:
        return a1 + " + " + a1Alpha + " * " + a2;
      case kOpModulateColorAddAlpha:
        return a1 + " * " + a2 + " + vec3(" + a1Alpha + ")";
      case kOpModulateInvAlphaAddColor:
        return "(1.0 - " + a1Alpha + ") * " + a2 + " + " + a1;
      case kOpModulateInvColorAddAlpha:
        return "(1.0 - " + a1 + ") * " + a2 + " + vec3(" + a1Alpha + ")";
      case kOpDotProduct3:
        // Both inputs are shifted from [0,1] to [-0.5,0.5]. Times 4, this equals the dot product
        // of the [-1,1] vectors, and the scalar is broadcast to vec3. For example, (1,0.5,0.5)
        // with itself gives 4*0.25 = 1.0.
        return "vec3(4.0 * dot(" + a1 + " - 0.5, " + a2 + " - 0.5))";
      default:
        break;
    }
  }
  // Premodulation and bump mapping are not drawn; the colour passes through.
  return keep;
}

}  // namespace

// Flattens the key into words for the program maps: four header words, then eleven per stage. Two
// stages give 26 words. Because the stage count is in the header, keys with different stage counts
// cannot share a prefix-equal encoding.
std::vector<uint32_t> GlFixedKey::words() const {
  std::vector<uint32_t> w{uint32_t(fog), specular ? 1u : 0u, fromVertexShader ? 1u : 0u,
                          uint32_t(stages.size())};
  for (const GlStageKey& s : stages) {
    w.insert(w.end(), {s.colorOp, s.colorArg0, s.colorArg1, s.colorArg2, s.alphaOp, s.alphaArg0, s.alphaArg1,
                       s.alphaArg2, s.resultArg, s.texCoordSet, s.texture ? 1u : 0u});
  }
  return w;
}

// A pass-through vertex stage: positions are only remapped and colours and coordinates are copied.
// With builtins it also writes the compatibility outputs a fragment stage behind it may read.
std::string glFixedVertexSource(bool builtins) {
  std::string s = R"(#version 450 compatibility
layout(location = 0) in vec4 aPosition;
layout(location = 1) in vec4 aDiffuse;
layout(location = 2) in vec4 aSpecular;
layout(location = 3) in vec4 aTex0;
layout(location = 4) in vec4 aTex1;
layout(location = 5) in vec4 aTex2;
layout(location = 6) in vec4 aTex3;
layout(location = 7) in vec4 aTex4;
layout(location = 8) in vec4 aTex5;
layout(location = 9) in vec4 aTex6;
layout(location = 10) in vec4 aTex7;
uniform vec4 uViewport;  // x, y, width, height of the Direct3D viewport
uniform int uTransformed;
out vec4 vDiffuse;
out vec4 vSpecular;
out vec4 vTex[8];
void main() {
  if (uTransformed != 0) {
    // Screen-space vertices: Direct3D 9 puts pixel centres on integers, GL half a pixel further on.
    float w = aPosition.w != 0.0 ? 1.0 / aPosition.w : 1.0;
    vec2 ndc = vec2(2.0 * (aPosition.x + 0.5 - uViewport.x) / uViewport.z - 1.0,
                    1.0 - 2.0 * (aPosition.y + 0.5 - uViewport.y) / uViewport.w);
    gl_Position = vec4(ndc * w, aPosition.z * w, w);
  } else {
    // World, view and projection are the identity; the same half-pixel shift.
    gl_Position = aPosition;
    gl_Position.xy += vec2(1.0 / uViewport.z, -1.0 / uViewport.w) * gl_Position.w;
  }
  vDiffuse = aDiffuse;
  vSpecular = aSpecular;
  vTex[0] = aTex0;
  vTex[1] = aTex1;
  vTex[2] = aTex2;
  vTex[3] = aTex3;
  vTex[4] = aTex4;
  vTex[5] = aTex5;
  vTex[6] = aTex6;
  vTex[7] = aTex7;
)";
  // Fog in the built-in path comes from specular alpha, written to the varying named
  // kGlFixedFogVarying.
  if (builtins) {
    s += "  gl_FrontColor = aDiffuse;\n  gl_FrontSecondaryColor = aSpecular;\n";
    for (int i = 0; i < 8; ++i)
      s += "  gl_TexCoord[" + std::to_string(i) + "] = aTex" + std::to_string(i) + ";\n";
    s += std::string("  ") + kGlFixedFogVarying + " = aSpecular.a;\n";
  }
  s += "}\n";
  // GLSL needs #version as the first line. find('\n') locates the end of that line, so the
  // declarations go between it and the rest of the source. This runs after the body is built and
  // does not disturb it.
  if (builtins) {
    // The declarations go before main: put them after the version line.
    s.insert(s.find('\n') + 1,
             std::string("out vec4 gl_TexCoord[8];\nout float ") + kGlFixedFogVarying + ";\n");
  }
  return s;
}

// In the transformed vertex path, gl_Position is (ndc*w, z*w, w) with w = 1/aPosition.w, so the
// divide returns ndc and z. With viewport (0,0,640,480), x = 319.5 maps to ndc.x = 0. In the
// untransformed path, 1/width in NDC is half a pixel, scaled by w to survive the divide.
std::string glFixedFragmentSource(const GlFixedKey& key) {
  // Behind a vertex shader, colours and coordinates come in the built-in varyings it writes.
  const bool vs = key.fromVertexShader;
  const std::string texCoord = vs ? "gl_TexCoord[" : "vTex[";
  std::string s = "#version 450 compatibility\n";
  // Behind a vertex shader, vDiffuse and vSpecular become locals filled from gl_Color and
  // gl_SecondaryColor, so no inputs are declared. The fog input is declared only when a name is
  // given.
  if (!vs)
    s += "in vec4 vDiffuse;\nin vec4 vSpecular;\nin vec4 vTex[8];\n";
  else if (!key.fogVarying.empty())
    s += "in float " + key.fogVarying + ";\n";
  s += R"(uniform sampler2D uTexture[8];
uniform vec4 uTextureFactor;
uniform vec4 uConstant[8];
uniform vec4 uFogColor;
uniform vec3 uFogParams;  // start, end, density
layout(location = 0) out vec4 oColor;
void main() {
)";
  if (vs) s += "  vec4 vDiffuse = gl_Color;\n  vec4 vSpecular = gl_SecondaryColor;\n";
  // cur starts as the diffuse colour, so the first stage's CURRENT reads diffuse. tmp reads zero
  // until some stage writes it.
  s += R"(  vec4 cur = vDiffuse;
  vec4 tmp = vec4(0.0);
  vec4 tex;
)";
  for (uint32_t i = 0; i < key.stages.size(); ++i) {
    const GlStageKey& st = key.stages[i];
    const std::string n = std::to_string(i);
    // The texel is fetched before the combiners, so tex in this stage's expressions means this
    // stage's texel. Stage i always samples unit i, and texCoordSet only picks the coordinate set.
    if (st.texture)
      s += "  tex = texture(uTexture[" + n + "], " + texCoord + std::to_string(st.texCoordSet) + "].xy);\n";
    else
      s += "  tex = vec4(1.0);\n";  // a stage without a texture reads opaque white
    // A colour operation that yields keep writes cur.rgb back unchanged.
    const std::string color =
        operation(st.colorOp, st.colorArg0, st.colorArg1, st.colorArg2, i, false, "cur.rgb");
    // A disabled alpha operation keeps cur.a. Every stage in the key is emitted, so a stage with
    // both operations disabled or unknown still writes cur (or tmp) unchanged.
    const std::string alpha = st.alphaOp == kOpDisable ? "cur.a"
                                                       : operation(st.alphaOp, st.alphaArg0, st.alphaArg1,
                                                                   st.alphaArg2, i, true, "cur.a");
    // Each stage clamps its result to [0,1] before the next stage reads it. For example,
    // Modulate4x of 0.6 and 0.6 gives 1.0, not 1.44. A stage writing tmp leaves cur for the
    // following stage.
    s += "  " + std::string(st.resultArg == kResultTemp ? "tmp" : "cur") + " = clamp(vec4(" + color + ", " +
         alpha + "), 0.0, 1.0);\n";
  }
  // Specular is added after every stage and before fog.
  if (key.specular) s += "  cur.rgb = clamp(cur.rgb + vSpecular.rgb, 0.0, 1.0);\n";
  switch (key.fog) {
    case GlFog::kNone:
      break;
    case GlFog::kVertex:
      // A vertex shader's fog output; one that writes none leaves the colour unfogged.
      if (vs)
        s += "  float fog = " + (key.fogVarying.empty() ? std::string("1.0") : key.fogVarying) + ";\n";
      else
        s += "  float fog = vSpecular.a;\n";
      break;
    case GlFog::kLinear:
      // The fog factor is 1 at start and 0 at end, using window depth. For example, start 0.2, end
      // 0.8 and depth 0.5 give 0.5.
      s += "  float fog = (uFogParams.y - gl_FragCoord.z) / (uFogParams.y - uFogParams.x);\n";
      break;
    case GlFog::kExp:
      s += "  float fog = exp(-uFogParams.z * gl_FragCoord.z);\n";
      break;
    case GlFog::kExp2:
      s += "  float fog = exp(-(uFogParams.z * gl_FragCoord.z) * (uFogParams.z * gl_FragCoord.z));\n";
      break;
  }
  // A factor of 1 keeps the colour and 0 gives the fog colour. Alpha is never fogged.
  if (key.fog != GlFog::kNone) s += "  cur.rgb = mix(uFogColor.rgb, cur.rgb, clamp(fog, 0.0, 1.0));\n";
  s += "  oColor = cur;\n}\n";
  return s;
}

namespace {

// Returns the shader object, or 0 with *error set. The log is cut to 1024 bytes, and `error` must
// point at a string.
uint32_t compile(GLenum type, const std::string& source, std::string* error) {
  const GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    *error = std::string("shader compile: ") + log;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Looks up every uniform a program of this back end may declare and points its samplers at their
// units: the fixed fragment's uTexture[n] and a pixel shader's ps_sN at unit n.
void locate(GlProgram& p, GLuint program, const D3D9GlShader* ps) {
  // Uniforms a program does not declare get location -1. glProgramUniform* sets values without
  // binding the program, so locate can run right after linking.
  p.program = program;
  p.viewport = glGetUniformLocation(program, "uViewport");
  p.transformed = glGetUniformLocation(program, "uTransformed");
  p.textureFactor = glGetUniformLocation(program, "uTextureFactor");
  p.constants = glGetUniformLocation(program, "uConstant");
  p.fogColor = glGetUniformLocation(program, "uFogColor");
  p.fogParams = glGetUniformLocation(program, "uFogParams");
  p.vertexFloats = glGetUniformLocation(program, "vs_uniforms_vec4");
  p.pixelFloats = glGetUniformLocation(program, "ps_uniforms_vec4");
  p.shaderViewport = glGetUniformLocation(program, kD3D9GlViewportUniform);
  p.shaderFogColor = glGetUniformLocation(program, kD3D9GlFogColorUniform);
  // One call points uTexture[n] at texture unit n for every n.
  const GLint units[kGlStages] = {0, 1, 2, 3, 4, 5, 6, 7};
  const GLint samplers = glGetUniformLocation(program, "uTexture");
  if (samplers >= 0) glProgramUniform1iv(program, samplers, kGlStages, units);
  if (ps)
    for (const D3D9GlSampler& s : ps->samplers) {
      const GLint at = glGetUniformLocation(program, s.name.c_str());
      if (at >= 0) glProgramUniform1i(program, at, GLint(s.unit));
    }
}

// Links the two shader objects (kept by their owners); attribute i of `vs` at location i.
GLuint linkProgram(GLuint vertex, GLuint fragment, const D3D9GlShader* vs, std::string* error) {
  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  if (vs)
    for (size_t i = 0; i < vs->attributes.size(); ++i)
      glBindAttribLocation(program, GLuint(i), vs->attributes[i].name.c_str());
  glLinkProgram(program);
  glDetachShader(program, vertex);
  glDetachShader(program, fragment);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    *error = std::string("program link: ") + log;
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

}  // namespace

// Entries with program 0 are refused keys and own no GL object.
GlProgramCache::~GlProgramCache() {
  for (auto* map : {&programs, &translated})
    for (auto& [key, program] : *map)
      if (program.program) glDeleteProgram(program.program);
  for (auto& [id, shader] : vertexObjects) glDeleteShader(shader);
  for (auto& [key, shader] : fragmentObjects) glDeleteShader(shader);
  if (vertexShader) glDeleteShader(vertexShader);
  if (builtinVertexShader) glDeleteShader(builtinVertexShader);
}

// A failed key keeps an entry with program 0. Asking again returns nullptr without compiling, and
// *error is not written on that path.
const GlProgram* GlProgramCache::get(const GlFixedKey& key, std::string* error) {
  std::vector<uint32_t> words = key.words();
  auto found = programs.find(words);
  if (found != programs.end()) return found->second.program ? &found->second : nullptr;
  GlProgram& p = programs[std::move(words)];  // a refused key stays refused
  // One pass-through vertex shader is shared by all fixed programs. If it fails to compile it
  // stays 0, and the next new key tries again.
  if (!vertexShader) vertexShader = compile(GL_VERTEX_SHADER, glFixedVertexSource(), error);
  if (!vertexShader) return nullptr;
  const GLuint fragment = compile(GL_FRAGMENT_SHADER, glFixedFragmentSource(key), error);
  if (!fragment) return nullptr;
  const GLuint program = linkProgram(vertexShader, fragment, nullptr, error);
  // Each fixed key has its own fragment shader, so it is dropped as soon as the program is linked.
  glDeleteShader(fragment);
  if (!program) return nullptr;
  locate(p, program, nullptr);
  return &p;
}

// Vertex objects are keyed by id alone. A pixel shader is compiled as the variant with no fog
// varying, under (id, ""). An id already present returns true without compiling again.
bool GlProgramCache::addShader(uint32_t id, const D3D9GlShader& shader, std::string* error) {
  if (!shader.pixel) {
    if (vertexObjects.count(id)) return true;
    const GLuint object = compile(GL_VERTEX_SHADER, shader.source, error);
    if (!object) return false;
    vertexObjects[id] = object;
    return true;
  }
  const auto key = std::make_pair(id, std::string());
  if (fragmentObjects.count(key)) return true;
  const GLuint object = compile(GL_FRAGMENT_SHADER, d3d9GlFragmentSource(shader, ""), error);
  if (!object) return false;
  fragmentObjects[key] = object;
  return true;
}

// Removes every translated program naming the id in its vertex or pixel slot, the vertex object,
// and every fog variant of the fragment object.
void GlProgramCache::forgetShader(uint32_t id) {
  for (auto it = translated.begin(); it != translated.end();) {
    if (it->first[0] == id || it->first[1] == id) {
      if (it->second.program) glDeleteProgram(it->second.program);
      it = translated.erase(it);
    } else {
      ++it;
    }
  }
  auto vertex = vertexObjects.find(id);
  if (vertex != vertexObjects.end()) {
    glDeleteShader(vertex->second);
    vertexObjects.erase(vertex);
  }
  for (auto it = fragmentObjects.begin(); it != fragmentObjects.end();) {
    if (it->first.first == id) {
      glDeleteShader(it->second);
      it = fragmentObjects.erase(it);
    } else {
      ++it;
    }
  }
}

// For vertex id 3, pixel id 5 and a fog varying, the key is {3,5,1}. Without a pixel shader it is
// {vertex id or 0, 0} followed by the fixed key's words. Only whether a fog varying is present
// enters the key, not its name.
const GlProgram* GlProgramCache::getTranslated(GlShaderPair ids, const D3D9GlShader* vs,
                                               const D3D9GlShader* ps, const std::string& fogVarying,
                                               const GlFixedKey& fixed, std::string* error) {
  // Shader ids are never reused within a device, so (vertex id, pixel id, fragment) names a program.
  std::vector<uint32_t> key{vs ? ids.vertex : 0u, ps ? ids.pixel : 0u};
  if (ps) {
    key.push_back(fogVarying.empty() ? 0u : 1u);
  } else {
    const std::vector<uint32_t> words = fixed.words();
    key.insert(key.end(), words.begin(), words.end());
  }
  auto found = translated.find(key);
  if (found != translated.end()) return found->second.program ? &found->second : nullptr;
  // The entry is made before compiling, so a failure leaves program 0 in it.
  GlProgram& p = translated[key];  // a refused combination stays refused

  GLuint vertex = 0;
  if (vs) {
    auto object = vertexObjects.find(ids.vertex);
    if (object == vertexObjects.end()) {
      if (!addShader(ids.vertex, *vs, error)) return nullptr;
      object = vertexObjects.find(ids.vertex);
    }
    vertex = object->second;
  } else {
    // Without a vertex shader, the built-in pass-through supplies gl_Color, gl_TexCoord and the
    // fog varying.
    if (!builtinVertexShader)
      builtinVertexShader = compile(GL_VERTEX_SHADER, glFixedVertexSource(true), error);
    vertex = builtinVertexShader;
  }
  if (!vertex) return nullptr;

  GLuint fragment = 0;
  bool ownFragment = false;
  if (ps) {
    // Pixel fragments are kept per (pixel id, fog varying), so each varying name gets its own
    // compiled variant.
    const auto fragmentKey = std::make_pair(ids.pixel, fogVarying);
    auto object = fragmentObjects.find(fragmentKey);
    if (object == fragmentObjects.end()) {
      const GLuint made = compile(GL_FRAGMENT_SHADER, d3d9GlFragmentSource(*ps, fogVarying), error);
      if (!made) return nullptr;
      object = fragmentObjects.emplace(fragmentKey, made).first;
    }
    fragment = object->second;
  } else {
    fragment = compile(GL_FRAGMENT_SHADER, glFixedFragmentSource(fixed), error);
    ownFragment = true;
    if (!fragment) return nullptr;
  }
  const GLuint program = linkProgram(vertex, fragment, vs, error);
  // Only the fixed fragment belongs to this call; cached pixel fragments are kept for later links.
  if (ownFragment) glDeleteShader(fragment);
  if (!program) return nullptr;
  // Passing ps points its sampler uniforms at their units.
  locate(p, program, ps);
  return &p;
}

}  // namespace platform
