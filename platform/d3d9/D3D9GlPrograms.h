// Private to platform/: the GLSL programs of the GL back end. One vertex program serves every draw
// without a vertex shader (screen-space XYZRHW vertices with Direct3D 9 pixel centres, or
// untransformed vertices under identity transforms); fixed-function fragment programs are generated
// from the texture-stage states and cached per key. Draws with shaders link the translated vertex
// shader (platform/D3D9GlShader.h) or the fixed vertex program with the translated pixel shader or
// a fixed-function fragment; those programs are cached per (vertex shader, fragment) and dropped
// with the shaders they use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3d9/D3D9GlShader.h"

namespace platform {

// The fixed-function fragment key: fog mode, specular add, then the active stages' operations.
struct GlStageKey {
  uint32_t colorOp = 0, colorArg0 = 0, colorArg1 = 0, colorArg2 = 0;
  uint32_t alphaOp = 0, alphaArg0 = 0, alphaArg1 = 0, alphaArg2 = 0;
  uint32_t resultArg = 1;  // CURRENT or TEMP
  uint32_t texCoordSet = 0;
  bool texture = false;  // false: the stage reads opaque white
};
enum class GlFog : uint32_t { kNone, kVertex, kLinear, kExp, kExp2 };
struct GlFixedKey {
  GlFog fog = GlFog::kNone;
  bool specular = false;
  std::vector<GlStageKey> stages;  // up to the first stage whose colour operation is DISABLE
  // Fed by a translated vertex shader: colours and texture coordinates arrive in the built-in
  // varyings, vertex fog in `fogVarying` (none: the vertex shader writes no fog, nothing is fogged).
  bool fromVertexShader = false;
  std::string fogVarying;
  std::vector<uint32_t> words() const;
};

// Texture units and attribute locations the programs use.
constexpr uint32_t kGlStages = 8;
constexpr uint32_t kGlAttribPosition = 0, kGlAttribDiffuse = 1, kGlAttribSpecular = 2, kGlAttribTex0 = 3;

struct GlProgram {
  uint32_t program = 0;
  int viewport = -1, transformed = -1, textureFactor = -1, constants = -1, fogColor = -1, fogParams = -1;
  // Programs over translated shaders: the constant arrays, the viewport size of the half-pixel line
  // and the fog colour injected after a pixel shader.
  int vertexFloats = -1, pixelFloats = -1, shaderViewport = -1, shaderFogColor = -1;
};

// `builtins`: also write the compatibility built-in varyings (gl_FrontColor, gl_TexCoord[n]) and the
// vertex fog in kGlFixedFogVarying, which translated pixel shaders read.
std::string glFixedVertexSource(bool builtins = false);
constexpr const char* kGlFixedFogVarying = "d3d_fixed_fog";
std::string glFixedFragmentSource(const GlFixedKey& key);

// Shader ids of the programs over translated shaders: 0 stands for the fixed vertex program (as
// vertex shader) or a fixed-function fragment (as pixel shader).
struct GlShaderPair {
  uint32_t vertex = 0, pixel = 0;
};

// Needs the back end's context current for every call, the destructor included.
class GlProgramCache {
 public:
  GlProgramCache() = default;
  ~GlProgramCache();
  GlProgramCache(const GlProgramCache&) = delete;
  GlProgramCache& operator=(const GlProgramCache&) = delete;
  // The linked program for the key, or null (with `error` set once) when GL refuses it.
  const GlProgram* get(const GlFixedKey& key, std::string* error);

  // Compiles a translated shader when it is created, so that GL's refusal fails the creation; a
  // pixel shader is compiled without fog (the fogged variants follow at their first draw).
  bool addShader(uint32_t id, const D3D9GlShader& shader, std::string* error);
  // Drops the shader's compiled objects and every program that uses it.
  void forgetShader(uint32_t id);
  // The program of a draw with shaders: `vs` (null: the fixed vertex program) with the pixel shader
  // `ps` run by d3d9GlFragmentSource with fog from `fogVarying`, or (ps null) the fixed-function
  // fragment of `fixed`. Attribute i of the vertex shader's table is bound to location i. Null with
  // `error` when GL refuses it; a refused combination stays refused.
  const GlProgram* getTranslated(GlShaderPair ids, const D3D9GlShader* vs, const D3D9GlShader* ps,
                                 const std::string& fogVarying, const GlFixedKey& fixed, std::string* error);

 private:
  uint32_t vertexShader = 0, builtinVertexShader = 0;
  std::map<std::vector<uint32_t>, GlProgram> programs;
  std::map<uint32_t, uint32_t> vertexObjects;                            // by shader id
  std::map<std::pair<uint32_t, std::string>, uint32_t> fragmentObjects;  // by (shader id, fog varying)
  std::map<std::vector<uint32_t>, GlProgram> translated;                 // key: vertex id, pixel id, ...
};

}  // namespace platform
