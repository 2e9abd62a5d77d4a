// Private to platform/: turns Direct3D 9 shader byte code into GLSL 1.20 for the GL back end, with
// what the back end needs to run it: the attribute table for glBindAttribLocation, where each
// constant register lives in the uniform arrays, the samplers' texture units and the fog varying.
//
// Vertex shaders and pixel shaders of models 1.1-1.3 and 2.0 go through the translator library
// (text only, profile "glsl120") and then through our patches: the half-pixel line at the end of
// every vertex shader (Direct3D samples pixel centres at integers, GL at halves), Direct3D's floor
// on vs 1.x address-register writes, no `const` on a loop end the library declares from a uniform,
// a constant table over the whole constant file for byte code that addresses constants relatively
// without one, and relative indices clamped into their array. Pixel shaders of model 1.4, which the
// library cannot take, are translated here (platform/D3D9Ps14.cpp). Models above the caller's
// limits (by default 2.0, what the device's caps promise) are refused.
//
// Byte code that fails d3d9ValidateShader's walk is refused before translation; nothing outside the
// tokens given is read, and byte code on which the library's own assertions fail is refused rather than
// ending the program (this file routes the C library's assertion handler through a per-thread
// recovery point while the library runs). No GL call is made and nothing is cached; the back end
// caches linked programs by (vertex shader, fragment). Thread-safe: no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Uniforms the translated programs declare besides the constant arrays; the back end sets them.
// The viewport's width and height in pixels (vec2), for the half-pixel line of every vertex shader.
constexpr const char* kD3D9GlViewportUniform = "d3d_viewport";
// The fog colour (vec3, 0..1) used by d3d9GlFragmentSource.
constexpr const char* kD3D9GlFogColorUniform = "d3d_fog_color";

// Constant register files: SetXShaderConstantF, ...I, ...B.
enum D3D9GlRegisterSet : uint32_t { kD3D9GlFloat = 0, kD3D9GlInt = 1, kD3D9GlBool = 2, kD3D9GlSets = 3 };

// `count` registers from `firstRegister` live in consecutive slots of the set's uniform array.
struct D3D9GlRegisterRange {
  uint32_t firstRegister = 0, count = 0, firstSlot = 0;
};

struct D3D9GlUniformArray {
  std::string name;  // "vs_uniforms_vec4", ...; empty when the shader reads none of the set
  uint32_t slots = 0;
  std::vector<D3D9GlRegisterRange> registers;
};

// A def constant inside an uploaded array: after copying the register file into the array, the
// back end writes these values over their slot (Direct3D reads def values, even relatively).
struct D3D9GlLiteral {
  uint32_t reg = 0, slot = 0;
  float value[4] = {};
};

struct D3D9GlAttribute {
  uint32_t usage = 0, index = 0;  // D3DDECLUSAGE number and usage index
  std::string name;               // "vs_v0", ...
};

enum class D3D9GlSamplerType : uint32_t { k2D, kCube, kVolume };

struct D3D9GlSampler {
  std::string name;  // "ps_sN": set to texture unit N
  uint32_t unit = 0;
  D3D9GlSamplerType type = D3D9GlSamplerType::k2D;
};

// Bump-environment parameters of a texture stage (texbem, bem) that the program reads from float
// slots: the stage's BUMPENVMAT00, 01, 10, 11 as one vec4 and, when used, (LSCALE, LOFFSET, 0, 0).
struct D3D9GlBumpEnv {
  uint32_t stage = 0;
  uint32_t matrixSlot = 0;
  int32_t luminanceSlot = -1;  // -1 when not read
};

struct D3D9GlShader {
  bool pixel = false;
  uint32_t version = 0;  // the version token
  std::string model;     // "vs_2_0", "ps_1_4", ...
  // A vertex shader's complete program text. A pixel shader's text defines `ps_main()` and no
  // main(): d3d9GlFragmentSource adds it, with fog when the vertex shader delivers it.
  std::string source;
  D3D9GlUniformArray uniforms[kD3D9GlSets];
  std::vector<D3D9GlLiteral> literals;
  std::vector<D3D9GlAttribute> attributes;  // vertex shaders: the inputs to bind
  std::vector<D3D9GlSampler> samplers;
  std::vector<D3D9GlBumpEnv> bumpEnv;
  // Vertex shaders that write oFog: the varying that carries it ("io_11_1"); empty otherwise.
  std::string fogVarying;

  // The slot of a register in the set's array, or -1 when the program does not read it.
  int32_t slotOf(D3D9GlRegisterSet set, uint32_t reg) const;
};

struct D3D9GlOptions {
  // Highest models accepted, as the caps' version tokens; by default what the device promises.
  uint32_t maxVertexVersion = 0xFFFE0200u;
  uint32_t maxPixelVersion = 0xFFFF0200u;
  // Size of the float constant file that a synthesised constant table spans (vertex shaders).
  uint32_t vertexConstants = 256;
};

// Translates the tokens (version token first). False with a refusal naming the model and the
// reason when the model is not accepted or the byte code cannot be translated.
bool d3d9GlTranslate(const std::vector<uint32_t>& tokens, const D3D9GlOptions& options, D3D9GlShader* out,
                     std::string* refusal);

// The float array the program reads, from a register file of `registerCount` registers (4 floats
// each): each mapped register's value in its slot, def values over theirs, registers past the file
// and the bump-environment slots (the back end's, from the stage states) zero. slots x 4 floats.
std::vector<float> d3d9GlPackFloatConstants(const D3D9GlShader& shader, const float* registers,
                                            uint32_t registerCount);

// The fragment program for a translated pixel shader: its text and a main() that runs it and then,
// when `fogVarying` names the vertex shader's fog output, blends the colour towards the fog colour by
// that factor as Direct3D does after a pixel shader: rgb = mix(fog colour, rgb, clamp(f, 0, 1)).
std::string d3d9GlFragmentSource(const D3D9GlShader& pixelShader, const std::string& fogVarying);

// ---- Shared with the model 1.4 translation (platform/D3D9Ps14.cpp) ----
bool d3d9GlTranslatePs14(const std::vector<uint32_t>& tokens, D3D9GlShader* out, std::string* refusal);
// "vs_2_0" for 0xFFFE0200, ...
std::string d3d9GlModelName(uint32_t version);

}  // namespace platform
