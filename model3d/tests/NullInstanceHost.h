// A host without device, sounds or effects for instances built outside a renderer: every call back
// does nothing (a sound can be counted by overriding SePlay). Tests, the fuzz target and the pose
// benchmark share it.
#pragma once

#include "model3d/L3DInstanceHost.h"
#include "render3d/core/L3DShaderOpt.h"

class NullInstanceHost : public L3DInstanceHost {
 public:
  explicit NullInstanceHost(bool hasSeManager) : hasSeManager_(hasSeManager) {}

  uint32_t GetDeviceFlags() override { return 0; }
  L3DDevice* GetDevice() override { return nullptr; }
  L3D_RENDERER_SHADEROPT* GetDefaultOption() override { return &option; }
  L3D_RANDOM& GetRandom() override { return random; }
  bool HasSeManager() override { return hasSeManager_; }
  void SeAddGroupRef(L3DSeGroup*) override {}
  void SeUnloadGroup(L3DSeGroup*) override {}
  void SePlay(L3DSeGroup*, uint32_t, const void*) override {}
  void SeStopKey(const void*) override {}
  L3D_EFFECT_DATA* GetFirstEffectData() override { return nullptr; }
  L3D_EFFECT_DATA* FindEffectData(uint32_t) override { return nullptr; }
  void PlayEffect(L3D_EFFECT_DATA*, uint32_t, int32_t, int32_t, const float*, const float*, const float*,
                  const void*, const L3D_TRANSFORM*, const L3D_TRANSFORM*, const L3D_TRANSFORM*) override {}
  void DetachEffectKey(const void*) override {}
  const char* GetResourceName(uint32_t) override { return ""; }
  void AddObjectInstance(L3DObjectInstance*) override {}
  void RemoveObjectInstance(L3DObjectInstance*) override {}

  L3D_RENDERER_SHADEROPT_NORMAL option;
  L3D_RANDOM random{1, 2, 3, 4};

 private:
  bool hasSeManager_;
};
