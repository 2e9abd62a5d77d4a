// The GL back end's shader translation: the patches in the text, the attribute, register and
// sampler maps, refusals by model and by bad byte code, and the programs compiled, linked and run on
// a headless llvmpipe context (a vs 2.0 and a ps 1.4 checked pixel by pixel against values worked out
// from the shaders' definitions).
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <mojoshader.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d3d9/D3D9Device.h"
#include "platform/d3d9/D3D9GlShader.h"
#include "platform/d3d9/tests/d3d9glfixtures.h"

namespace {

using namespace platform;

using namespace d3d9glfixtures;

std::string translateOk(const std::vector<uint32_t>& tokens, D3D9GlShader* shader,
                        const D3D9GlOptions& options = {}) {
  std::string why;
  EXPECT_TRUE(d3d9GlTranslate(tokens, options, shader, &why)) << why;
  return why;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// ---- A headless GL context, one per test program; never terminated (see the platform notes) ----

struct GlContext {
  bool ready = false;
  std::string why;
};

const GlContext& gl() {
  static const GlContext context = [] {
    GlContext c;
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    auto getDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display =
        getDisplay ? getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
      c.why = "no surfaceless EGL display";
      return c;
    }
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    if (!eglBindAPI(EGL_OPENGL_API) || !eglChooseConfig(display, attributes, &config, 1, &count) ||
        count < 1) {
      c.why = "no EGL configuration for OpenGL";
      return c;
    }
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
      c.why = "no OpenGL context";
      return c;
    }
    c.ready = true;
    return c;
  }();
  return context;
}

GLuint compile(GLenum type, const std::string& text, std::string* log) {
  const GLuint shader = glCreateShader(type);
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char buffer[2048] = {};
    glGetShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
    *log += buffer;
    *log += "\n--- source ---\n" + text;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Compiles and links a translated vertex shader with a fragment text, binding attribute i of the
// table to location i. Returns 0 with the compiler's log.
GLuint link(const D3D9GlShader& vs, const std::string& fragment, std::string* log) {
  const GLuint v = compile(GL_VERTEX_SHADER, vs.source, log);
  const GLuint f = compile(GL_FRAGMENT_SHADER, fragment, log);
  if (!v || !f) return 0;
  const GLuint program = glCreateProgram();
  glAttachShader(program, v);
  glAttachShader(program, f);
  for (size_t i = 0; i < vs.attributes.size(); ++i)
    glBindAttribLocation(program, GLuint(i), vs.attributes[i].name.c_str());
  glLinkProgram(program);
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char buffer[2048] = {};
    glGetProgramInfoLog(program, sizeof buffer, nullptr, buffer);
    *log += buffer;
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// The register file into the program's float array, as the back end uploads it.
void uploadFloats(GLuint program, const D3D9GlShader& shader, const std::vector<float>& registers) {
  const D3D9GlUniformArray& array = shader.uniforms[kD3D9GlFloat];
  if (array.name.empty()) return;
  const std::vector<float> slots =
      d3d9GlPackFloatConstants(shader, registers.data(), uint32_t(registers.size() / 4));
  glUniform4fv(glGetUniformLocation(program, array.name.c_str()), GLsizei(array.slots), slots.data());
}

constexpr int kSize = 8;

struct Vertex {
  float position[4];
  float color[4];
  float tex0[4];
  float tex1[4];
  float blend[4];
};

// Draws a quad over the whole 8 x 8 target (upper-left origin, depth 0 to 1, as the back end renders)
// and reads it back, row 0 at the top. Colour = (u, v, 1, 1) and tex0 = (u, v, 0, 1) with u, v running
// 0 -> 1 left to right and top to bottom; tex1 = 2 * tex0 for projective reads; every vertex has
// blend index (blendIndex, 0, 0, 0).
std::vector<uint8_t> drawQuad(const D3D9GlShader& vs, const std::string& fragment,
                              const std::vector<float>& vsRegs, const D3D9GlShader* ps,
                              const std::vector<float>& psRegs, GLuint texture,
                              const char* fogColor = nullptr, float fogR = 0, float fogG = 0, float fogB = 0,
                              float blendIndex = 0) {
  std::vector<uint8_t> pixels;
  std::string log;
  const GLuint program = link(vs, fragment, &log);
  EXPECT_NE(program, 0u) << log;
  if (!program) return pixels;
  GLuint target, framebuffer;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  glViewport(0, 0, kSize, kSize);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program);
  uploadFloats(program, vs, vsRegs);
  if (ps) {
    uploadFloats(program, *ps, psRegs);
    for (const D3D9GlSampler& s : ps->samplers) {
      glUniform1i(glGetUniformLocation(program, s.name.c_str()), GLint(s.unit));
      glActiveTexture(GL_TEXTURE0 + s.unit);
      glBindTexture(GL_TEXTURE_2D, texture);
    }
    glActiveTexture(GL_TEXTURE0);
  }
  glUniform2f(glGetUniformLocation(program, kD3D9GlViewportUniform), float(kSize), float(kSize));
  if (fogColor) glUniform3f(glGetUniformLocation(program, fogColor), fogR, fogG, fogB);
  // Corners: (x, y) in clip space, u, v in texture space.
  const float corners[4][4] = {{-1, 1, 0, 0}, {1, 1, 1, 0}, {-1, -1, 0, 1}, {1, -1, 1, 1}};
  Vertex quad[6];
  const int order[6] = {0, 1, 2, 2, 1, 3};
  for (int i = 0; i < 6; ++i) {
    const float* c = corners[order[i]];
    quad[i] = {{c[0], c[1], 0.5f, 1.0f},
               {c[2], c[3], 1.0f, 1.0f},
               {c[2], c[3], 0.0f, 1.0f},
               {2 * c[2], 2 * c[3], 0.0f, 2.0f},
               {blendIndex, 0.0f, 0.0f, 0.0f}};
  }
  for (size_t i = 0; i < vs.attributes.size(); ++i) {
    const D3D9GlAttribute& a = vs.attributes[i];
    const float* base = a.usage == 0    ? quad[0].position
                        : a.usage == 2  ? quad[0].blend
                        : a.usage == 10 ? quad[0].color
                        : a.index == 0  ? quad[0].tex0
                                        : quad[0].tex1;
    glEnableVertexAttribArray(GLuint(i));
    glVertexAttribPointer(GLuint(i), 4, GL_FLOAT, GL_FALSE, sizeof(Vertex), base);
  }
  glDrawArrays(GL_TRIANGLES, 0, 6);
  for (size_t i = 0; i < vs.attributes.size(); ++i) glDisableVertexAttribArray(GLuint(i));
  pixels.resize(kSize * kSize * 4);
  glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &target);
  glDeleteProgram(program);
  return pixels;
}

std::vector<float> registers(std::initializer_list<std::pair<int, std::vector<float>>> values,
                             int count = 256) {
  std::vector<float> r(size_t(count) * 4, 0.0f);
  for (const auto& [n, v] : values)
    for (size_t k = 0; k < v.size() && k < 4; ++k) r[size_t(n) * 4 + k] = v[k];
  return r;
}

// c10-c13 = identity (the matrix rows the dp4s read).
std::vector<float> identityAt10(std::initializer_list<std::pair<int, std::vector<float>>> more) {
  std::vector<float> r = registers(more);
  for (int row = 0; row < 4; ++row) r[size_t(10 + row) * 4 + size_t(row)] = 1.0f;
  return r;
}

const char* const kPlainFragment = "#version 120\nvoid main() { gl_FragColor = gl_Color; }\n";

// ---- Text, maps and refusals ----

TEST(D3D9GlShader, VertexShaderTextAndMaps) {
  D3D9GlShader vs;
  translateOk(assemble(kVs20), &vs);
  EXPECT_FALSE(vs.pixel);
  EXPECT_EQ(vs.model, "vs_2_0");
  // The half-pixel line (a 128th of a pixel short of a half) runs after the shader's own main.
  EXPECT_TRUE(contains(vs.source, "void vs_main()"));
  EXPECT_TRUE(contains(vs.source, "uniform vec2 d3d_viewport;"));
  EXPECT_TRUE(contains(vs.source,
                       "\tvs_main();\n\tgl_Position.xy += vec2(1.0 / d3d_viewport.x, -1.0 / "
                       "d3d_viewport.y) * (0.984375 * gl_Position.w);\n}"));
  // Attributes by usage and index, in the library's order.
  ASSERT_EQ(vs.attributes.size(), 4u);
  const struct {
    uint32_t usage, index;
    const char* name;
  } attributes[] = {{0, 0, "vs_v0"}, {10, 0, "vs_v1"}, {5, 0, "vs_v2"}, {5, 1, "vs_v3"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(vs.attributes[i].usage, attributes[i].usage) << i;
    EXPECT_EQ(vs.attributes[i].index, attributes[i].index) << i;
    EXPECT_EQ(vs.attributes[i].name, attributes[i].name) << i;
  }
  // Registers compacted to those read: c0, c1, c10-c13.
  EXPECT_EQ(vs.uniforms[kD3D9GlFloat].name, "vs_uniforms_vec4");
  EXPECT_EQ(vs.uniforms[kD3D9GlFloat].slots, 6u);
  const int32_t slots[][2] = {{0, 0}, {1, 1}, {10, 2}, {13, 5}, {2, -1}, {14, -1}};
  for (const auto& s : slots) EXPECT_EQ(vs.slotOf(kD3D9GlFloat, uint32_t(s[0])), s[1]) << "c" << s[0];
  EXPECT_TRUE(vs.uniforms[kD3D9GlInt].name.empty());
  EXPECT_EQ(vs.fogVarying, "io_11_1");
  EXPECT_TRUE(vs.literals.empty());
}

TEST(D3D9GlShader, Vs11RelativeAddressingGetsAConstantTableAndFlooredClampedIndex) {
  D3D9GlShader vs;
  translateOk(kVs11Relative, &vs);
  // One array over the whole file, so c[a0.x + n] can reach any register.
  EXPECT_EQ(vs.uniforms[kD3D9GlFloat].slots, 256u);
  EXPECT_EQ(vs.slotOf(kD3D9GlFloat, 0), 0);
  EXPECT_EQ(vs.slotOf(kD3D9GlFloat, 255), 255);
  EXPECT_TRUE(contains(vs.source, "vs_a0.x = int(floor(vs_v1.x));")) << vs.source;
  EXPECT_TRUE(contains(vs.source, "vs_uniforms_vec4[clamp((ARRAYBASE_0 + 10) + vs_a0.x, 0, 255)]"))
      << vs.source;
  EXPECT_EQ(vs.attributes.size(), 2u);
  EXPECT_TRUE(vs.fogVarying.empty());

  // A smaller constant file shrinks the array and the clamp with it.
  D3D9GlOptions small;
  small.vertexConstants = 96;
  translateOk(kVs11Relative, &vs, small);
  EXPECT_EQ(vs.uniforms[kD3D9GlFloat].slots, 96u);
  EXPECT_TRUE(contains(vs.source, ", 0, 95)]")) << vs.source;
}

TEST(D3D9GlShader, RelativeReadsStayInsideTheirTableArray) {
  // A compiler's constant table naming c8-c67 as one array: the array comes first in the uniforms,
  // other registers after it, and a relative read is clamped into the 60 registers, not the file.
  MOJOSHADER_symbol bones = {};
  bones.name = "bones";
  bones.register_set = MOJOSHADER_SYMREGSET_FLOAT4;
  bones.register_index = 8;
  bones.register_count = 60;
  bones.info.parameter_class = MOJOSHADER_SYMCLASS_VECTOR;
  bones.info.parameter_type = MOJOSHADER_SYMTYPE_FLOAT;
  bones.info.rows = 1;
  bones.info.columns = 4;
  bones.info.elements = 60;
  const std::string text =
      "vs_2_0\ndcl_position v0\ndcl_blendindices v1\nmova a0.x, v1.x\n"
      "mov r0, c[a0.x + 8]\nadd r0, r0, c2\nmov oPos, v0\nmov oD0, r0\n";
  const MOJOSHADER_parseData* data =
      MOJOSHADER_assemble("fixture", text.data(), unsigned(text.size()), nullptr, 0, &bones, 1, nullptr, 0,
                          nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(data->error_count, 0);
  std::vector<uint32_t> tokens(size_t(data->output_len) / 4);
  std::memcpy(tokens.data(), data->output, tokens.size() * 4);
  MOJOSHADER_freeParseData(data);
  D3D9GlShader vs;
  translateOk(tokens, &vs);
  EXPECT_EQ(vs.uniforms[kD3D9GlFloat].slots, 61u);
  EXPECT_EQ(vs.slotOf(kD3D9GlFloat, 8), 0);
  EXPECT_EQ(vs.slotOf(kD3D9GlFloat, 67), 59);
  EXPECT_EQ(vs.slotOf(kD3D9GlFloat, 2), 60);
  EXPECT_EQ(vs.slotOf(kD3D9GlFloat, 68), -1);
  EXPECT_TRUE(contains(vs.source, ", 0, 59)]")) << vs.source;
}

TEST(D3D9GlShader, LoopsAndDefsInsideTheArray) {
  D3D9GlShader vs;
  translateOk(assemble("vs_2_0\n"
                       "def c5, 1.0, 2.0, 3.0, 4.0\n"
                       "dcl_position v0\n"
                       "dcl_blendindices v1\n"
                       "mova a0.x, v1.x\n"
                       "mov r0, c[a0.x + 10]\n"
                       "loop aL, i3\n"
                       "add r0, r0, c[aL + 2]\n"
                       "endloop\n"
                       "if b1\n"
                       "add r0, r0, c5\n"
                       "endif\n"
                       "mov oPos, v0\n"
                       "mov oD0, r0\n"),
              &vs);
  // The loop end comes from a uniform, so it cannot be const.
  EXPECT_FALSE(contains(vs.source, "const int aLend")) << vs.source;
  EXPECT_TRUE(contains(vs.source, "int aLend = vs_i3.x + vs_i3.y;")) << vs.source;
  // Both relative reads are clamped; vs 2.0's mova is left as the library rounds it.
  EXPECT_TRUE(contains(vs.source, "[clamp((ARRAYBASE_0 + 2) + aL, 0, 255)]")) << vs.source;
  EXPECT_FALSE(contains(vs.source, "int(floor(vs_v1.x))")) << vs.source;
  // c5 is a literal in direct reads and must also be written over slot 5 for relative ones.
  ASSERT_EQ(vs.literals.size(), 1u);
  EXPECT_EQ(vs.literals[0].reg, 5u);
  EXPECT_EQ(vs.literals[0].slot, 5u);
  EXPECT_EQ(vs.literals[0].value[3], 4.0f);
  // Packed for upload: register k holds (k, k, k, k) in a file of 8; c5 shows its def value, c7 its
  // register, c200 (past the file) zero.
  std::vector<float> file(8 * 4);
  for (size_t k = 0; k < file.size(); ++k) file[k] = float(k / 4);
  const std::vector<float> packed = d3d9GlPackFloatConstants(vs, file.data(), 8);
  ASSERT_EQ(packed.size(), 256u * 4);
  EXPECT_EQ(packed[5 * 4 + 1], 2.0f);
  EXPECT_EQ(packed[7 * 4 + 3], 7.0f);
  EXPECT_EQ(packed[200 * 4], 0.0f);
  EXPECT_EQ(vs.slotOf(kD3D9GlInt, 3), 0);
  EXPECT_EQ(vs.uniforms[kD3D9GlInt].name, "vs_uniforms_ivec4");
  EXPECT_EQ(vs.slotOf(kD3D9GlBool, 1), 0);
  EXPECT_EQ(vs.uniforms[kD3D9GlBool].name, "vs_uniforms_bool");
}

TEST(D3D9GlShader, PixelShadersSamplersAndConstants) {
  D3D9GlShader ps11, ps20;
  translateOk(assemble("ps_1_1\n"
                       "def c0, 1.0, 0.5, 0.25, 1.0\n"
                       "tex t0\n"
                       "tex t1\n"
                       "lrp r0, v0, t0, t1\n"
                       "mul r0, r0, c0\n"
                       "add r0, r0, c2\n"),
              &ps11);
  ASSERT_EQ(ps11.samplers.size(), 2u);
  EXPECT_EQ(ps11.samplers[1].name, "ps_s1");
  EXPECT_EQ(ps11.samplers[1].unit, 1u);
  EXPECT_EQ(ps11.slotOf(kD3D9GlFloat, 2), 0);
  // Model 1.x constants are read clamped to [-1, 1]; 2.0 ones as they are.
  EXPECT_TRUE(contains(ps11.source, "#define ps_c2 clamp(ps_uniforms_vec4[0], -1.0, 1.0)\n")) << ps11.source;
  EXPECT_EQ(ps11.slotOf(kD3D9GlFloat, 0), -1);  // def: a literal
  EXPECT_TRUE(ps11.literals.empty());
  EXPECT_TRUE(contains(ps11.source, "void ps_main()"));
  EXPECT_FALSE(contains(ps11.source, "void main()"));

  translateOk(assemble("ps_2_0\n"
                       "dcl t0.xy\n"
                       "dcl_2d s2\n"
                       "texld r0, t0, s2\n"
                       "texkill t0\n"
                       "mul r0, r0, c3\n"
                       "mov oC0, r0\n"),
              &ps20);
  ASSERT_EQ(ps20.samplers.size(), 1u);
  EXPECT_EQ(ps20.samplers[0].name, "ps_s2");
  EXPECT_EQ(ps20.samplers[0].unit, 2u);
  EXPECT_EQ(ps20.slotOf(kD3D9GlFloat, 3), 0);
  EXPECT_TRUE(contains(ps20.source, "#define ps_c3 ps_uniforms_vec4[0]\n")) << ps20.source;

  // texbem reads the stage's bump matrix from slots behind the constants.
  D3D9GlShader bem;
  translateOk(assemble("ps_1_1\ntex t0\ntexbeml t1, t0\nmov r0, t1\n"), &bem);
  ASSERT_EQ(bem.bumpEnv.size(), 1u);
  EXPECT_EQ(bem.bumpEnv[0].stage, 1u);
  EXPECT_EQ(bem.bumpEnv[0].matrixSlot, 0u);
  EXPECT_EQ(bem.bumpEnv[0].luminanceSlot, 1);
  EXPECT_EQ(bem.uniforms[kD3D9GlFloat].slots, 2u);
}

TEST(D3D9GlShader, Ps30DeclarationsOnlyWhenTheCapsPromiseThem) {
  // dcl_texcoord0 v0, dcl_2d s0, texld r0, v0, s0, mov oC0, r0: the assembler gets the declaration
  // wrong, so the tokens are written out.
  const std::vector<uint32_t> ps30 = {0xFFFF0300, 0x0200001F, 0x80000005, dst(kV, 0), 0x0200001F,
                                      0x90000000, dst(10, 0), 0x03000042, dst(kR, 0), src(kV, 0),
                                      src(10, 0), 0x02000001, dst(8, 0),  src(kR, 0), kEnd};
  D3D9GlShader ps;
  std::string why;
  EXPECT_FALSE(d3d9GlTranslate(ps30, {}, &ps, &why));
  EXPECT_TRUE(contains(why, "ps_3_0")) << why;
  D3D9GlOptions three;
  three.maxPixelVersion = 0xFFFF0300u;
  translateOk(ps30, &ps, three);
  EXPECT_TRUE(contains(ps.source, "#define ps_v0 gl_TexCoord[0]")) << ps.source;
}

TEST(D3D9GlShader, RefusalsNameTheModel) {
  const struct {
    std::vector<uint32_t> tokens;
    const char* model;
  } cases[] = {
      {{0xFFFE0300, 0x02000001, dst(kR, 0), src(kV, 0), kEnd}, "vs_3_0"},
      {{0xFFFE0201, kEnd}, "vs_2_1"},
      {{0xFFFF0201, kEnd}, "ps_2_1"},
      {{0xFFFE0100, kEnd}, "vs_1_0"},
      {{0xFFFF0105, kEnd}, "ps_1_5"},
      // The library's own refusal, passed on: a vs 2.0 instruction it does not know.
      {{0xFFFE0200, 0x0200005F, dst(kR, 0), src(kV, 0), kEnd}, "vs_2_0"},
      // A loop over a counter other than aL: the library asserts on it; we refuse, and nothing leaks.
      {{0xFFFE0200, 0x0200001B, 0xF0E40803, 0xF0E40000, 0x1D, 0x02000001, dst(4, 0), src(kV, 0), kEnd},
       "vs_2_0"},
      // Model 1.4 faults found by our own translation.
      {{0xFFFF0104, 0x01, dst(kR, 6), src(kR, 0), kEnd}, "ps_1_4"},                // r6
      {{0xFFFF0104, 0x01, dst(kR, 0), src(kT, 0), kEnd}, "ps_1_4"},                // t0 in arithmetic
      {{0xFFFF0104, 0x01 | kCoIssue, dst(kR, 0, 8), src(kR, 1), kEnd}, "ps_1_4"},  // co-issue alone
      {{0xFFFF0104, 0x42, dst(kR, 0), src(kR, 1), kEnd}, "ps_1_4"},                // r in first-phase texld
      {{0xFFFF0104, 0x02, dst(kR, 0), src(kR, 1), kEnd}, "ps_1_4"},                // add with one source
      {{0xFFFF0104, 0x0E, dst(kR, 0), src(kR, 1), kEnd}, "ps_1_4"},                // exp
      {{0xFFFF0104, 0x01, dst(kR, 0), src(kR, 1), 0x80000000}, "ps_1_4"},          // no END
      {{0xFFFF0104, 0x01, dst(kR, 0), src(kC, 0) | 0x2000, kEnd}, "ps_1_4"},       // relative
      {{0xFFFF0104, kPhase, kPhase, kEnd}, "ps_1_4"},                              // two phases
      {{0xFFFF0104, 0x51, dst(kC, 9), 0, 0, 0, 0, kEnd}, "ps_1_4"},                // def c9
      // A def stating one parameter of its five: the library would read its literals past the END.
      {{0xFFFE0200, 0x01000051, dst(kC, 3), kEnd}, "vs_2_0"},
      {{0xFFFF0200, 0x0100001F, 0x80000000, kEnd}, "ps_2_0"},  // dcl without its register
      // Model 1: a parameter-flagged def after endrep, which the library takes for an instruction and
      // reads four literals of, past the END.
      {{0xFFFF0101, 0x00000027, 0x8B000051, 0x27FF0000, kEnd}, "ps_1_1"},
  };
  for (const auto& c : cases) {
    D3D9GlShader shader;
    std::string why;
    EXPECT_FALSE(d3d9GlTranslate(c.tokens, {}, &shader, &why)) << c.model << " " << shader.source;
    EXPECT_EQ(why.rfind(std::string(c.model) + ": ", 0), 0u) << why;
  }
  // The asserting loop is refused through the recovery point, not by an error of the library.
  D3D9GlShader shader;
  std::string why;
  EXPECT_FALSE(d3d9GlTranslate(cases[6].tokens, {}, &shader, &why));
  EXPECT_TRUE(contains(why, "cannot take")) << why;
}

// ---- On a real context ----

class D3D9GlShaderOnGl : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gl().ready) << gl().why; }
};

TEST_F(D3D9GlShaderOnGl, EveryFixtureCompilesAndLinks) {
  D3D9GlShader vs20, vs11;
  translateOk(assemble(kVs20), &vs20);
  translateOk(kVs11Relative, &vs11);
  const std::vector<std::string> pixelShaders = {
      "ps_1_1\ndef c0, 1.0, 0.5, 0.25, 1.0\ntex t0\ntex t1\nlrp r0, v0, t0, t1\nmul r0, r0, c0\n",
      "ps_1_1\ntex t0\ntexbem t1, t0\nmov r0, t1\n",
      "ps_2_0\ndcl t0.xy\ndcl_2d s2\ntexld r0, t0, s2\ntexkill t0\nmul r0, r0, c3\nmov oC0, r0\n",
  };
  for (const std::string& text : pixelShaders) {
    D3D9GlShader ps;
    translateOk(assemble(text), &ps);
    for (const D3D9GlShader* vs : {&vs20, &vs11}) {
      std::string log;
      // With fog only where the vertex shader delivers it.
      const GLuint program = link(*vs, d3d9GlFragmentSource(ps, vs->fogVarying), &log);
      EXPECT_NE(program, 0u) << text << log;
      glDeleteProgram(program);
    }
  }
  // Every model 1.4 instruction, modifier and projective form the translation knows, in one program.
  const uint32_t kBias = 2, kComp = 6, kX2Neg = 8, kDz = 9, kD2 = 15, kX4 = 2;
  const std::vector<uint32_t> ps14 = {0xFFFF0104,
                                      0x51,
                                      dst(kC, 7),
                                      bits(0.5f),
                                      bits(-2.0f),
                                      bits(0.25f),
                                      bits(1.0f),  // def (clamped to [-1, 1])
                                      0x40,
                                      dst(kR, 1, 0x7),
                                      src(kT, 0, 0xA4, kDz),  // texcrd r1.rgb, t0_dz.xyz
                                      0x42,
                                      dst(kR, 2),
                                      src(kT, 1),  // texld r2, t1
                                      0x42,
                                      dst(kR, 5),
                                      src(kT, 2, 0xF4, kDw),  // texld r5, t2_dw.xyw
                                      0x59,
                                      dst(kR, 5, 0x3),
                                      src(kR, 1),
                                      src(kR, 2),  // bem r5.rg, r1, r2
                                      0x03,
                                      dst(kR, 3, 0xF, 0, true),
                                      src(kR, 1, 0xE4, kBias),
                                      src(kC, 7, 0xE4, kBx2),  // sub_sat
                                      0x08,
                                      dst(kR, 4, 0xF, kX4),
                                      src(kR, 1),
                                      src(kR, 3, 0xE4, kBx2),  // dp3_x4
                                      kPhase,
                                      0x42,
                                      dst(kR, 0),
                                      src(kR, 5),  // texld r0, r5
                                      0x41,
                                      dst(kR, 1),  // texkill r1
                                      0x57,
                                      dst(kR, 5),  // texdepth r5
                                      0x12,
                                      dst(kR, 0, 0x7, kD2),
                                      src(kV, 0),
                                      src(kR, 0),
                                      src(kC, 7),  // lrp_d2 r0.rgb
                                      0x09 | kCoIssue,
                                      dst(kR, 0, 0x8),
                                      src(kR, 3),
                                      src(kV, 1, 0xE4, kX2),  // +dp4 r0.a, r3, v1_x2
                                      0x50,
                                      dst(kR, 1),
                                      src(kR, 0, 0xFF),
                                      src(kR, 2),
                                      src(kR, 3, 0xE4, kComp),  // cnd r1, r0.a, r2, 1-r3
                                      0x58,
                                      dst(kR, 0),
                                      src(kR, 1, 0xE4, 1),
                                      src(kR, 1),
                                      src(kR, 4, 0xE4, kX2Neg),  // cmp r0, -r1, r1, -2r4
                                      0x04,
                                      dst(kR, 0),
                                      src(kR, 0),
                                      src(kC, 0),
                                      src(kR, 0),  // mad r0, r0, c0, r0
                                      kEnd};
  D3D9GlShader all;
  translateOk(ps14, &all);
  ASSERT_EQ(all.bumpEnv.size(), 1u);
  EXPECT_EQ(all.bumpEnv[0].stage, 5u);
  EXPECT_EQ(all.bumpEnv[0].matrixSlot, 1u);  // behind c0
  EXPECT_TRUE(contains(all.source, "const vec4 ps_c7 = vec4(0.5, -1.0, 0.25, 1.0);")) << all.source;
  std::string log;
  GLuint program = link(vs20, d3d9GlFragmentSource(all, vs20.fogVarying), &log);
  EXPECT_NE(program, 0u) << log;
  glDeleteProgram(program);

  D3D9GlShader loops;
  translateOk(assemble("vs_2_0\ndef c5, 1, 2, 3, 4\ndcl_position v0\nmov r0, v0\nloop aL, i3\n"
                       "add r0, r0, c[aL + 2]\nendloop\nadd r0, r0, c5\nmov oPos, r0\n"),
              &loops);
  program = link(loops, kPlainFragment, &log);
  EXPECT_NE(program, 0u) << log;
  glDeleteProgram(program);
}

TEST_F(D3D9GlShaderOnGl, Vs20DrawsWithDirect3DPixelCentres) {
  D3D9GlShader vs;
  translateOk(assemble(kVs20), &vs);
  const std::vector<uint8_t> p =
      drawQuad(vs, kPlainFragment, identityAt10({{0, {1.0f, 1.0f, 0.5f, 1.0f}}}), nullptr, {}, 0);
  ASSERT_EQ(p.size(), size_t(kSize * kSize * 4));
  // Direct3D samples pixel (x, y) at its integer position: red = x / 8, green = y / 8 (row 0 on top),
  // blue = 0.5 from c0. Without the half-pixel line every value would be half a step higher.
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const uint8_t* px = &p[size_t(y * kSize + x) * 4];
      EXPECT_NEAR(px[0], x * 255.0 / kSize, 1.0) << x << "," << y;
      EXPECT_NEAR(px[1], y * 255.0 / kSize, 1.0) << x << "," << y;
      EXPECT_NEAR(px[2], 127.5, 1.0) << x << "," << y;
    }
}

TEST_F(D3D9GlShaderOnGl, EdgesOnPixelBoundariesCoverAsInDirect3D) {
  D3D9GlShader vs;
  translateOk(assemble(kVs20), &vs);
  // The matrix squeezes the quad into the top-left quarter: Direct3D x and y from 0 to 4, so
  // pixels 0-3 on each axis are in (top and left edges included) and pixel 4 is out.
  std::vector<float> regs = registers({{0, {1, 1, 1, 1}},
                                       {10, {0.5f, 0, 0, -0.5f}},
                                       {11, {0, 0.5f, 0, 0.5f}},
                                       {12, {0, 0, 1, 0}},
                                       {13, {0, 0, 0, 1}}});
  const std::vector<uint8_t> p = drawQuad(vs, kPlainFragment, regs, nullptr, {}, 0);
  ASSERT_EQ(p.size(), size_t(kSize * kSize * 4));
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      EXPECT_EQ(p[size_t(y * kSize + x) * 4 + 3], x < 4 && y < 4 ? 255 : 0) << x << "," << y;
}

TEST_F(D3D9GlShaderOnGl, Vs11RelativeReadFloorsAndClampsTheIndex) {
  D3D9GlShader vs;
  translateOk(kVs11Relative, &vs);
  std::vector<float> regs = registers({{12, {0, 1, 0, 1}}, {13, {1, 0, 0, 1}}, {255, {1, 0, 1, 1}}});
  // Every vertex carries the blend index: 2.6 floors to 2 and reads c12 (rounding would read c13);
  // 300 + 10 lies past the file and is clamped to c255.
  const struct {
    float index;
    uint8_t rgb[3];
  } cases[] = {{2.6f, {0, 255, 0}}, {300.0f, {255, 0, 255}}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> p =
        drawQuad(vs, kPlainFragment, regs, nullptr, {}, 0, nullptr, 0, 0, 0, c.index);
    ASSERT_EQ(p.size(), size_t(kSize * kSize * 4));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(p[size_t(5 * kSize + 3) * 4 + size_t(k)], c.rgb[k]) << c.index;
  }
}

TEST_F(D3D9GlShaderOnGl, Ps14TwoPhasesDependentReadProjectiveAndCoIssue) {
  // ps_1_4
  // def c2, 0.25, 0, 0, 0
  // texcrd r1.rgb, t0              r1 = (u, v, 0)
  // add r1.rg, r1, c2              one texel to the right
  // phase
  // texld r0, r1                   A: a dependent read on stage 0
  // texld r3, t1_dw.xyw            B: t1 / t1.w = (u, v) on stage 3
  // mul_x2 r0.rgb, r0, c0          r0.rgb = 2 A.rgb c0.rgb
  // +mov r0.a, r0.r                co-issued: reads A.r, not the product
  // mad r0.rgb, r3_bx2, c1, r0     r0.rgb += (2 B - 1) c1
  const std::vector<uint32_t> ps14 = {0xFFFF0104,
                                      0x51,
                                      dst(kC, 2),
                                      bits(0.25f),
                                      0,
                                      0,
                                      0,
                                      0x40,
                                      dst(kR, 1, 0x7),
                                      src(kT, 0),
                                      0x02,
                                      dst(kR, 1, 0x3),
                                      src(kR, 1),
                                      src(kC, 2),
                                      kPhase,
                                      0x42,
                                      dst(kR, 0),
                                      src(kR, 1),
                                      0x42,
                                      dst(kR, 3),
                                      src(kT, 1, 0xF4, kDw),
                                      0x05,
                                      dst(kR, 0, 0x7, kX2),
                                      src(kR, 0),
                                      src(kC, 0),
                                      0x01 | kCoIssue,
                                      dst(kR, 0, 0x8),
                                      src(kR, 0, 0x00),
                                      0x04,
                                      dst(kR, 0, 0x7),
                                      src(kR, 3, 0xE4, kBx2),
                                      src(kC, 1),
                                      src(kR, 0),
                                      kEnd};
  D3D9GlShader vs, ps;
  translateOk(assemble(kVs20), &vs);
  translateOk(ps14, &ps);
  ASSERT_EQ(ps.samplers.size(), 2u);
  EXPECT_EQ(ps.samplers[0].unit, 0u);
  EXPECT_EQ(ps.samplers[1].unit, 3u);
  EXPECT_EQ(ps.slotOf(kD3D9GlFloat, 0), 0);
  EXPECT_EQ(ps.slotOf(kD3D9GlFloat, 1), 1);
  EXPECT_EQ(ps.slotOf(kD3D9GlFloat, 2), -1);

  // A 4 x 4 texture, texel (i, j) = (100 + 40 i, 100 + 40 j, 100, 200), sampled at texel centres.
  std::vector<uint8_t> texels(4 * 4 * 4);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      uint8_t* t = &texels[size_t(j * 4 + i) * 4];
      t[0] = uint8_t(100 + 40 * i), t[1] = uint8_t(100 + 40 * j), t[2] = 100, t[3] = 200;
    }
  GLuint texture;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const float c0[4] = {0.25f, 0.25f, 1.0f, 0.0f}, c1[4] = {0.25f, 0.25f, 0.25f, 0.0f};
  const std::vector<uint8_t> p =
      drawQuad(vs, d3d9GlFragmentSource(ps, ""), identityAt10({{0, {1, 1, 1, 1}}}), &ps,
               registers({{0, {c0[0], c0[1], c0[2], c0[3]}}, {1, {c1[0], c1[1], c1[2], c1[3]}}}, 8), texture);
  glDeleteTextures(1, &texture);
  ASSERT_EQ(p.size(), size_t(kSize * kSize * 4));
  // Odd pixels sit on texel centres: pixel 2i + 1 reads u = (2i + 1) / 8, texel i.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      const int x = 2 * i + 1, y = 2 * j + 1;
      const double a[3] = {(140 + 40 * i) / 255.0, (100 + 40 * j) / 255.0, 100 / 255.0};  // texel (i + 1, j)
      const double b[3] = {(100 + 40 * i) / 255.0, (100 + 40 * j) / 255.0, 100 / 255.0};  // texel (i, j)
      const uint8_t* px = &p[size_t(y * kSize + x) * 4];
      for (int k = 0; k < 3; ++k) {
        const double v = 2 * a[k] * c0[k] + (2 * b[k] - 1) * c1[k];
        EXPECT_NEAR(px[k], std::round(std::clamp(v, 0.0, 1.0) * 255), 1.0)
            << "channel " << k << " at " << x << "," << y;
      }
      EXPECT_NEAR(px[3], 140 + 40 * i, 1.0) << "co-issued alpha at " << x << "," << y;
    }
}

TEST_F(D3D9GlShaderOnGl, Ps14ArithmeticAndModifiers) {
  D3D9GlShader vs;
  translateOk(assemble(kVs20), &vs);
  const uint32_t kNeg = 1, kBias = 2, kComp = 6, kSourceX2 = 7, kX4 = 2, kD2 = 15;
  const struct {
    const char* what;
    std::vector<uint32_t> code;  // between the version and END tokens
    std::vector<float> c0, c1, c2;
    int rgba[4];  // worked out from the instruction's definition
  } cases[] = {
      // c0 c1 + (1 - c0) c2
      {"lrp",
       {0x12, dst(kR, 0), src(kC, 0), src(kC, 1), src(kC, 2)},
       {0.25f, 0.5f, 1, 0},
       {1, 1, 0, 1},
       {0, 0.5f, 1, 0.5f},
       {64, 191, 0, 128}},
      // c0 > 0.5 ? c1 : c2, per component
      {"cnd",
       {0x50, dst(kR, 0), src(kC, 0), src(kC, 1), src(kC, 2)},
       {0.6f, 0.5f, 0.4f, 1},
       {1, 1, 1, 1},
       {0, 0, 0, 0},
       {255, 0, 0, 255}},
      // c0 >= 0 ? c1 : c2, per component
      {"cmp",
       {0x58, dst(kR, 0), src(kC, 0), src(kC, 1), src(kC, 2)},
       {0, -0.1f, 0.3f, -1},
       {1, 1, 1, 1},
       {0, 0, 0, 0},
       {255, 0, 255, 0}},
      {"dp3",
       {0x08, dst(kR, 0), src(kC, 0), src(kC, 1)},
       {0.5f, 0.5f, 0.5f, 1},
       {0.5f, 0.25f, 0.25f, 1},
       {},
       {128, 128, 128, 128}},
      {"dp4",
       {0x09, dst(kR, 0), src(kC, 0), src(kC, 1)},
       {0.5f, 0.5f, 0.5f, 0.5f},
       {0.5f, 0.5f, 0.5f, 0.25f},
       {},
       {223, 223, 223, 223}},
      // (c0 - 0.5) + (1 - c1)
      {"add bias, comp",
       {0x02, dst(kR, 0), src(kC, 0, 0xE4, kBias), src(kC, 1, 0xE4, kComp)},
       {1, 0.5f, 0.75f, 1},
       {0.25f, 0.5f, 1, 0},
       {},
       {255, 128, 64, 255}},
      {"mul_x4",
       {0x05, dst(kR, 0, 0xF, kX4), src(kC, 0), src(kC, 1)},
       {0.1f, 0.2f, 0.25f, 0.05f},
       {1, 1, 0.5f, 1},
       {},
       {102, 204, 128, 51}},
      // -c0 c1 + (2 c2 - 1)
      {"mad neg, bx2",
       {0x04, dst(kR, 0), src(kC, 0, 0xE4, kNeg), src(kC, 1), src(kC, 2, 0xE4, kBx2)},
       {0.5f, 0.5f, 0, 0},
       {1, 1, 1, 1},
       {1, 0.5f, 0.75f, 1},
       {128, 0, 128, 255}},
      // (2 c0) / 2: the source doubled past 1 and halved again by the result shift
      {"mov_d2 x2",
       {0x01, dst(kR, 0, 0xF, kD2), src(kC, 0, 0xE4, kSourceX2)},
       {0.75f, 0.25f, 0.5f, 1},
       {},
       {},
       {191, 64, 128, 255}},
      // replicate swizzle and a partial write: r0 = c1, then r0.rb = c0.g
      {"swizzle and mask",
       {0x01, dst(kR, 0), src(kC, 1), 0x01, dst(kR, 0, 0x5), src(kC, 0, 0x55)},
       {0, 0.5f, 0, 0},
       {0.25f, 0.25f, 0.25f, 1},
       {},
       {128, 64, 128, 255}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> tokens = {0xFFFF0104};
    tokens.insert(tokens.end(), c.code.begin(), c.code.end());
    tokens.push_back(kEnd);
    D3D9GlShader ps;
    translateOk(tokens, &ps);
    const std::vector<float> psRegs = registers({{0, c.c0}, {1, c.c1}, {2, c.c2}}, 8);
    const std::vector<uint8_t> p =
        drawQuad(vs, d3d9GlFragmentSource(ps, ""), identityAt10({}), &ps, psRegs, 0);
    ASSERT_EQ(p.size(), size_t(kSize * kSize * 4)) << c.what;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[size_t(k)], c.rgba[k], 1) << c.what << " channel " << k;
  }
}

TEST_F(D3D9GlShaderOnGl, Ps1xConstantsAreClampedWhenRead) {
  D3D9GlShader vs;
  translateOk(assemble(kVs20), &vs);
  D3D9GlShader ps11, ps14;
  translateOk(assemble("ps_1_1\nmul r0, c0, c1\n"), &ps11);
  translateOk({0xFFFF0104, 0x05, dst(kR, 0), src(kC, 0), src(kC, 1), kEnd}, &ps14);
  // c0 = (2, -2, 0.5, 4) reads as (1, -1, 0.5, 1); times c1 = (0.25, 0.25, 0.5, 0.25).
  const std::vector<float> psRegs = registers({{0, {2, -2, 0.5f, 4}}, {1, {0.25f, 0.25f, 0.5f, 0.25f}}}, 8);
  for (const D3D9GlShader* ps : {&ps11, &ps14}) {
    const std::vector<uint8_t> p =
        drawQuad(vs, d3d9GlFragmentSource(*ps, ""), identityAt10({}), ps, psRegs, 0);
    ASSERT_EQ(p.size(), size_t(kSize * kSize * 4));
    const int expected[4] = {64, 0, 64, 64};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[size_t(k)], expected[k], 1) << ps->model << " channel " << k;
  }
}

TEST_F(D3D9GlShaderOnGl, FogIsAppliedAfterThePixelShader) {
  D3D9GlShader vs, ps;
  translateOk(assemble(kVs20), &vs);
  translateOk(assemble("ps_2_0\nmov oC0, c0\n"), &ps);
  const std::string fragment = d3d9GlFragmentSource(ps, vs.fogVarying);
  EXPECT_TRUE(contains(fragment, "varying float io_11_1;"));
  // Fog factor 0.25 from c1.x: a quarter of the shader's blue, three quarters of the fog's red.
  const std::vector<uint8_t> p =
      drawQuad(vs, fragment, identityAt10({{1, {0.25f, 0, 0, 0}}}), &ps, registers({{0, {0, 0, 1, 1}}}, 8), 0,
               kD3D9GlFogColorUniform, 1.0f, 0.0f, 0.0f);
  ASSERT_EQ(p.size(), size_t(kSize * kSize * 4));
  for (int i = 0; i < kSize * kSize; ++i) {
    EXPECT_NEAR(p[size_t(i) * 4], 191, 1) << i;
    EXPECT_NEAR(p[size_t(i) * 4 + 1], 0, 1) << i;
    EXPECT_NEAR(p[size_t(i) * 4 + 2], 64, 1) << i;
    EXPECT_NEAR(p[size_t(i) * 4 + 3], 255, 1) << i;
  }
}

}  // namespace
