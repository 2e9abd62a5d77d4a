/*
 * Each shader-option kind's factory replaces the caller's handle with a new default-initialised
 * object of that kind, through one shared template.
 */
#include "render3d/core/L3DShaderOpt.h"

namespace {

// Releases what the handle held and stores one new object of the kind with a fresh count.
template <class Kind>
void make(kosm::rcptr<L3D_RENDERER_SHADEROPT>& handle) {
  kosm::rcptr<Kind> object;
  object.New();
  handle = object;
}

}  // namespace

// The handle's type stays the base type; callers that need the kind's own fields must know which
// factory filled it.
void L3D_RENDERER_SHADEROPT_NORMAL::New(kosm::rcptr<L3D_RENDERER_SHADEROPT>& h) {
  make<L3D_RENDERER_SHADEROPT_NORMAL>(h);
}
void L3D_RENDERER_SHADEROPT_HIGHLIGHT::New(kosm::rcptr<L3D_RENDERER_SHADEROPT>& h) {
  make<L3D_RENDERER_SHADEROPT_HIGHLIGHT>(h);
}
void L3D_RENDERER_SHADEROPT_FURLIGHT::New(kosm::rcptr<L3D_RENDERER_SHADEROPT>& h) {
  make<L3D_RENDERER_SHADEROPT_FURLIGHT>(h);
}
void L3D_RENDERER_SHADEROPT_TEXLIGHT::New(kosm::rcptr<L3D_RENDERER_SHADEROPT>& h) {
  make<L3D_RENDERER_SHADEROPT_TEXLIGHT>(h);
}
void L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT::New(kosm::rcptr<L3D_RENDERER_SHADEROPT>& h) {
  make<L3D_RENDERER_SHADEROPT_TEXHIGHLIGHT>(h);
}
void L3D_RENDERER_SHADEROPT_TEXFURLIGHT::New(kosm::rcptr<L3D_RENDERER_SHADEROPT>& h) {
  make<L3D_RENDERER_SHADEROPT_TEXFURLIGHT>(h);
}
void L3D_RENDERER_SHADEROPT_MAP3::New(kosm::rcptr<L3D_RENDERER_SHADEROPT>& h) {
  make<L3D_RENDERER_SHADEROPT_MAP3>(h);
}
