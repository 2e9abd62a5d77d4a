// L3D_ANIMINST_MAT: what one material of a part instance is drawn with: the shader option matched
// from a model's option lists (or the renderer's default) and the textures it names. Part instances
// build one per material from the part's and the model's options; animations build their own from
// theirs; the renderer draws with whichever is current.
#pragma once

#include <cstdint>

#include "base/DList.h"
#include "base/rcptr.h"
#include "render3d/core/L3DShaderOpt.h"

class L3DObjectInstance;
class L3DTexture;
class L3DInstanceHost;
struct L3D_PARTINST_MAT;

struct L3D_ANIMINST_MAT {
  kosm::rcptr<L3D_RENDERER_SHADEROPT> option;  // counted, or the host's default borrowed
  kosm::rcptr<L3DTexture> texture;             // the main texture the part material names
  kosm::rcptr<L3DTexture> texture1;            // the option's texture
  kosm::rcptr<L3DTexture> texture2;            // the option's second texture

  // Takes the first option of the list matching the part and material names (an option's null
  // name matches anything; names unquoted, same length, ASCII case ignored) and loads its textures
  // through the instance's texture loader. False, and nothing changed, when none matches. An
  // option of an unknown type is fatal.
  bool Create(kosm::DList<L3D_RENDERER_SHADEROPT>& options, L3DObjectInstance* instance,
              const L3D_PARTINST_MAT& material, const char* partName, const char* materialName);
  // The host's default option, no textures.
  void SetDefault(L3DInstanceHost* host);
};

// A model name (pointer and length, stopping at a zero byte) unquoted into a 264-byte buffer, as
// every name of a model is before it is compared or loaded.
void l3dUnquoteNameRef(char* buffer, const L3D_NAMEREF& name);
