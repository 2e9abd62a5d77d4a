// Private to platform/: the GLSL programs of the GL back end's fixed-function path. One vertex
// program serves every draw without a vertex shader (screen-space XYZRHW vertices with Direct3D 9
// pixel centres, or untransformed vertices under identity transforms); fragment programs are
// generated from the texture-stage states and cached per key.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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
  std::vector<uint32_t> words() const;
};

// Texture units and attribute locations the programs use.
constexpr uint32_t kGlStages = 8;
constexpr uint32_t kGlAttribPosition = 0, kGlAttribDiffuse = 1, kGlAttribSpecular = 2, kGlAttribTex0 = 3;

struct GlProgram {
  uint32_t program = 0;
  int viewport = -1, transformed = -1, textureFactor = -1, constants = -1, fogColor = -1, fogParams = -1;
};

std::string glFixedVertexSource();
std::string glFixedFragmentSource(const GlFixedKey& key);

// Needs the back end's context current for every call, the destructor included.
class GlProgramCache {
 public:
  GlProgramCache() = default;
  ~GlProgramCache();
  GlProgramCache(const GlProgramCache&) = delete;
  GlProgramCache& operator=(const GlProgramCache&) = delete;
  // The linked program for the key, or null (with `error` set once) when GL refuses it.
  const GlProgram* get(const GlFixedKey& key, std::string* error);

 private:
  uint32_t vertexShader = 0;
  std::map<std::vector<uint32_t>, GlProgram> programs;
};

}  // namespace platform
