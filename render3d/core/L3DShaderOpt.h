// The shader options that models carry: which vertex-shader kind, colours, textures, blend type and
// outline a material of a part is drawn with. The model loaders create them with the factory of their
// kind and hold them in lists; the renderer matches them to materials by part and material name.
#pragma once

#include <cstdint>

#include "base/DObject.h"
#include "base/rcptr.h"

// A name inside a model's name pool: not terminated there. Users copy at most `length` bytes and stop
// early at a zero byte. A null pointer is no name.
struct L3D_NAMEREF {
  const char* name = nullptr;
  uint32_t length = 0;
};

struct L3D_RENDERER_SHADEROPT : public kosm::DObject {
  L3D_NAMEREF partName;
  L3D_NAMEREF materialName;
  uint32_t type = 0;  // 0-5 or 10
  uint32_t blendType = 0;
  float edgeWidth = 0.0f;
  float edgeColor[4] = {};
  uint32_t wrapMode = 0;
};

struct L3D_RENDERER_SHADEROPT_NORMAL : public L3D_RENDERER_SHADEROPT {
  float colorA[4] = {};
  float colorB[4] = {};
  static void New(kosm::rcptr<L3D_RENDERER_SHADEROPT>& handle);
};

struct L3D_RENDERER_SHADEROPT_HIGHLIGHT : public L3D_RENDERER_SHADEROPT {
  float colorA[4] = {};
  float colorB[4] = {};
  L3D_NAMEREF textureName;
  float textureParam = 0.0f;
  static void New(kosm::rcptr<L3D_RENDERER_SHADEROPT>& handle);
};

struct L3D_RENDERER_SHADEROPT_FURLIGHT : public L3D_RENDERER_SHADEROPT {
  float colorA[4] = {};
  float colorB[4] = {};
  L3D_NAMEREF textureName;
  float textureParam = 0.0f;
  float fur[3] = {};
  static void New(kosm::rcptr<L3D_RENDERER_SHADEROPT>& handle);
};

struct L3D_RENDERER_SHADEROPT_TEXLIGHT : public L3D_RENDERER_SHADEROPT {
  L3D_NAMEREF textureName;
  float textureParam = 0.0f;
  static void New(kosm::rcptr<L3D_RENDERER_SHADEROPT>& handle);
};

struct L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT : public L3D_RENDERER_SHADEROPT {
  L3D_NAMEREF textureName;
  float textureParam = 0.0f;
  L3D_NAMEREF textureName2;
  float textureParam2 = 0.0f;
  static void New(kosm::rcptr<L3D_RENDERER_SHADEROPT>& handle);
};

struct L3D_RENDERER_SHADEROPT_TEXFURLIGHT : public L3D_RENDERER_SHADEROPT {
  L3D_NAMEREF textureName;
  float textureParam = 0.0f;
  L3D_NAMEREF textureName2;
  float textureParam2 = 0.0f;
  float fur[3] = {};
  static void New(kosm::rcptr<L3D_RENDERER_SHADEROPT>& handle);
};

struct L3D_RENDERER_SHADEROPT_MAP3 : public L3D_RENDERER_SHADEROPT {
  float colorA[4] = {};
  float colorB[4] = {};
  L3D_NAMEREF textureName;
  L3D_NAMEREF textureName2;
  static void New(kosm::rcptr<L3D_RENDERER_SHADEROPT>& handle);
};
