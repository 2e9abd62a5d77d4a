// L3DInstanceHost: what object instances ask of the renderer that made them. The renderer sits
// above the models and owns the effect manager and the sound-effect manager, so the models declare
// this narrow seam and the renderer fills it; tests fill it with a recording fake.
//
// Effect data, sound-effect groups and textures stay opaque here: an instance only hands them back
// to the host (or keeps a handle), it never looks inside.
#pragma once

#include <cstdint>

#include "base/rcptr.h"

class L3DDevice;
class L3DObjectInstance;
class L3DTexture;
struct L3D_EFFECT_DATA;
struct L3D_RANDOM;
struct L3D_RENDERER_SHADEROPT;
struct L3D_TRANSFORM;
// A sound-effect group of the sound-effect manager, counted by its holders.
struct L3DSeGroup;

// Loads a texture named by a model: (result, instance, name, mipmap flag). An empty name or a
// missing file yields a null handle.
using L3DTextureLoader = void (*)(kosm::rcptr<L3DTexture>& result, L3DObjectInstance* instance,
                                  const char* name, uint32_t mipmap);

class L3DInstanceHost {
 public:
  virtual ~L3DInstanceHost() = default;

  // ---- Device ----
  // The device's flag word (0x10: vertex shaders above version 1.1, so part materials get device
  // buffers) and the device itself (may be null when the flag is clear).
  virtual uint32_t GetDeviceFlags() = 0;
  virtual L3DDevice* GetDevice() = 0;
  // The option of materials that match no model option.
  virtual L3D_RENDERER_SHADEROPT* GetDefaultOption() = 0;
  // The generator model events and effects draw from.
  virtual L3D_RANDOM& GetRandom() = 0;

  // ---- Sound-effect manager ----
  virtual bool HasSeManager() = 0;
  // One more holder of the group.
  virtual void SeAddGroupRef(L3DSeGroup* group) = 0;
  // Hands one reference back (null does nothing).
  virtual void SeUnloadGroup(L3DSeGroup* group) = 0;
  // Starts row `sound` of the group (null: nothing plays) tied to the owner key.
  virtual void SePlay(L3DSeGroup* group, uint32_t sound, const void* key) = 0;
  // Stops the key's voices of rows flagged for stopping.
  virtual void SeStopKey(const void* key) = 0;

  // ---- Effect manager ----
  // The first effect data held, or null.
  virtual L3D_EFFECT_DATA* GetFirstEffectData() = 0;
  // The effect data whose id is `id`, or null.
  virtual L3D_EFFECT_DATA* FindEffectData(uint32_t id) = 0;
  virtual void PlayEffect(L3D_EFFECT_DATA* data, uint32_t effect, int32_t delay, int32_t lifetime,
                          const float offset[3], const float rotation[4], const float scale[3],
                          const void* key, const L3D_TRANSFORM* owner, const L3D_TRANSFORM* edgeA,
                          const L3D_TRANSFORM* edgeB) = 0;
  virtual void DetachEffectKey(const void* key) = 0;

  // ---- Name registry and object-instance list ----
  // The registered name of a resource id ("" when unknown).
  virtual const char* GetResourceName(uint32_t id) = 0;
  virtual void AddObjectInstance(L3DObjectInstance* instance) = 0;
  virtual void RemoveObjectInstance(L3DObjectInstance* instance) = 0;
};
