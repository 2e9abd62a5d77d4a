/*
 * Matches a model's shader options to part materials and loads the textures they name. Every
 * option name is unquoted through l3dUnquoteNameRef before a case-insensitive comparison, and
 * every texture goes through the object instance's texture loader, so an instance without one
 * leaves every texture empty. Create fills a material from the first matching option; SetDefault
 * falls back to the host's default option with no textures.
 */
#include "model3d/L3DAnimInstMat.h"

#include <cstring>

#include "base/DString.h"
#include "model3d/L3DInstanceHost.h"
#include "model3d/L3DObjectInstance.h"
#include "model3d/L3DPartInstance.h"
#include "render3d/core/L3DStringUtil.h"
#include "render3d/core/l3dReport.h"

// Copies at most length bytes, stopping at a zero byte and at kL3dNameSize − 1 so the terminator
// always fits; a null name gives an empty string. A length of 300 with no zero byte copies
// kL3dNameSize − 1 bytes.
void l3dUnquoteNameRef(char* buffer, const L3D_NAMEREF& name) {
  char plain[kL3dNameSize];
  uint32_t n = 0;
  if (name.name != nullptr)
    while (n < name.length && n + 1 < kL3dNameSize && name.name[n] != '\0') {
      plain[n] = name.name[n];
      ++n;
    }
  plain[n] = '\0';
  l3dUnquoteString(buffer, kL3dNameSize, plain);
}

namespace {

// A null option name matches anything.
bool nameMatches(const L3D_NAMEREF& optionName, const char* wanted) {
  if (optionName.name == nullptr) return true;
  char unquoted[kL3dNameSize];
  l3dUnquoteNameRef(unquoted, optionName);
  return kosm::DString::CompareNoCase(unquoted, wanted) == 0;
}

// The output is reset first, so a missing instance or loader leaves it empty rather than holding
// an earlier texture.
void load(kosm::rcptr<L3DTexture>& out, L3DObjectInstance* instance, const char* name, uint32_t mipmap) {
  out.Reset();
  if (instance == nullptr || instance->param.textureLoader == nullptr) return;
  instance->param.textureLoader(out, instance, name, mipmap);
}

// Option textures are loaded with mipmap argument 0, the main texture in Create with 1.
void loadRef(kosm::rcptr<L3DTexture>& out, L3DObjectInstance* instance, const L3D_NAMEREF& name) {
  char unquoted[kL3dNameSize];
  l3dUnquoteNameRef(unquoted, name);
  load(out, instance, unquoted, 0);
}

}  // namespace

bool L3D_ANIMINST_MAT::Create(kosm::DList<L3D_RENDERER_SHADEROPT>& options, L3DObjectInstance* instance,
                              const L3D_PARTINST_MAT& material, const char* partName,
                              const char* materialName) {
  // No member is touched until a match is found, which is how a false result leaves the material
  // unchanged.
  kosm::rcptr<L3D_RENDERER_SHADEROPT> match;
  for (auto it = options.Begin(); it != options.End(); it = options.Next(it)) {
    kosm::rcptr<L3D_RENDERER_SHADEROPT> candidate = options.GetData(it);
    if (nameMatches(candidate->partName, partName) && nameMatches(candidate->materialName, materialName)) {
      match = candidate;
      break;
    }
  }
  if (!match) return false;

  option = match;
  // The main texture is named by the batch material's name2, while matching used its name; with no
  // batch or material the loader gets an empty name.
  const char* mainName =
      material.batch && material.batch->material != nullptr ? material.batch->material->name2 : "";
  load(texture, instance, mainName, 1);
  // Both option textures are cleared before the switch, so an option with fewer textures, or type
  // 0 with none, keeps none from an earlier Create.
  texture1.Reset();
  texture2.Reset();
  L3D_RENDERER_SHADEROPT* o = match.Get();
  switch (o->type) {
    case 0:
      break;
    case 1:
      // Each case loads only when the option really is the class its type names; otherwise the
      // option is kept without option textures.
      if (auto* k = dynamic_cast<L3D_RENDERER_SHADEROPT_HIGHLIGHT*>(o))
        loadRef(texture1, instance, k->textureName);
      break;
    case 2:
      if (auto* k = dynamic_cast<L3D_RENDERER_SHADEROPT_FURLIGHT*>(o))
        loadRef(texture1, instance, k->textureName);
      break;
    case 3:
      if (auto* k = dynamic_cast<L3D_RENDERER_SHADEROPT_TEXLIGHT*>(o))
        loadRef(texture1, instance, k->textureName);
      break;
    case 4:
      if (auto* k = dynamic_cast<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT*>(o)) {
        loadRef(texture1, instance, k->textureName);
        loadRef(texture2, instance, k->textureName2);
      }
      break;
    case 5:
      if (auto* k = dynamic_cast<L3D_RENDERER_SHADEROPT_TEXFURLIGHT*>(o)) {
        loadRef(texture1, instance, k->textureName);
        loadRef(texture2, instance, k->textureName2);
      }
      break;
    case 10:
      if (auto* k = dynamic_cast<L3D_RENDERER_SHADEROPT_MAP3*>(o)) {
        loadRef(texture1, instance, k->textureName);
        loadRef(texture2, instance, k->textureName2);
      }
      break;
    default:
      l3dError(u8"[L3D_ANIMINST_MAT::Create] 認識できないシェーダタイプ(%d)", o->type);
  }
  return true;
}

void L3D_ANIMINST_MAT::SetDefault(L3DInstanceHost* host) {
  // A null host gives a null option.
  option = kosm::rcptr<L3D_RENDERER_SHADEROPT>::Borrow(host != nullptr ? host->GetDefaultOption() : nullptr);
  texture.Reset();
  texture1.Reset();
  texture2.Reset();
}
