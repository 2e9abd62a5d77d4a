// L3DEffectHost: what the effect manager asks of the renderer that owns it. The renderer sits above
// the models and effects, so the effect unit declares this narrow seam and the renderer fills it;
// tests fill it with a recording fake and need no renderer.
//
// Textures and sound-effect groups stay opaque here: the manager keeps their handles and hands them
// back, it never looks inside.
#pragma once

#include <cstdint>

#include "base/DBuffer.h"
#include "base/rcptr.h"
#include "render3d/core/L3DRendererVertex.h"
#include "render3d/core/LMat.h"

class L3DDevice;
class L3DTexture;
struct L3D_RANDOM;
struct _L3D_EFFECT_ZSDPART;
// A sound-effect group of the sound-effect manager, counted by its holders.
struct L3DSeGroup;
namespace platform {
class Direct3DTexture9;
}

class L3DEffectHost {
 public:
  virtual ~L3DEffectHost() = default;

  // The renderer's generator: every random draw of the effects steps it.
  virtual L3D_RANDOM& GetRandom() = 0;

  // ---- Sound-effect manager (nothing is called when there is none) ----
  virtual bool HasSeManager() = 0;
  // Starts row `sound` of the group (null: nothing plays) tied to the owner key.
  virtual void SePlay(L3DSeGroup* group, uint32_t sound, const void* key) = 0;
  // Stops the key's voices of rows flagged for stopping.
  virtual void SeStopKey(const void* key) = 0;
  // One more holder of the group.
  virtual void SeAddGroupRef(L3DSeGroup* group) = 0;
  // Hands one reference of each entry back, in order (null entries do nothing).
  virtual void SeUnloadGroups(L3DSeGroup* const* groups, uint32_t count) = 0;

  // ---- Textures ----
  // Loads texture `name` of the pack (shared when the device already holds it) with the mipmaps
  // flag; the handle goes to `out` and the result is its Direct3D texture (null without a device).
  virtual platform::Direct3DTexture9* LoadTexture(kosm::rcptr<L3DTexture>& out, uint32_t pack,
                                                  const char* name, uint32_t mipmaps) = 0;

  // ---- Camera and drawing ----
  virtual const LMat& GetView() = 0;
  virtual const LMat& GetProjection() = 0;
  // The renderer's world, view and projection for the fixed pipeline.
  virtual void SetTransform(const LMat& world, const LMat& view, const LMat& projection) = 0;
  // The device the draw callback sends its states and triangles to (null: nothing is drawn).
  virtual L3DDevice* GetDevice() = 0;
  // Registers one group of depth-sorted elements (view-space key position, chain from `first`). The
  // renderer copies what it keeps; each element's callback draws it with its texture key.
  virtual void RegistZSortGroup(const float position[3], const _L3D_EFFECT_ZSDPART* first) = 0;

  // The draw callback's vertices as the device takes them (56 bytes each); grows, never shrinks.
  kosm::DBuffer<uint8_t, 768 * kL3dRendererVertexSize> drawBytes;
};
