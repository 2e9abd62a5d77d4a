// Model instances from untrusted bytes: the input loads as a model, a headless instance is built
// from it and every animation runs for 200 frames, once restarted and once switched to without a
// restart. A fatal report (LExceptGame) is the model or the instance refusing the data.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/LExceptGame.h"
#include "base/DMathTable.h"
#include "fuzz/FuzzBase.h"
#include "model3d/L3DEffectUtil.h"
#include "model3d/L3DObjectInstance.h"
#include "platform/DebugOutput.h"
#include "render3d/core/l3dReport.h"

namespace {

// No device, sounds or effects: the instance only calls back.
class NullHost : public L3DInstanceHost {
 public:
  uint32_t GetDeviceFlags() override { return 0; }
  L3DDevice* GetDevice() override { return nullptr; }
  L3D_RENDERER_SHADEROPT* GetDefaultOption() override { return &option; }
  L3D_RANDOM& GetRandom() override { return random; }
  bool HasSeManager() override { return true; }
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
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  l3dReportFlags = 0;
  l3dLogLevel = 0;
  platform::setDebugOutputSink([](std::string_view) {});
  kosm::DInitSinTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  kosm::DData stream;
  fuzzbase::open(stream, data, size);
  kosm::rcptr<L3DObjectData> model;
  model.New();
  NullHost host;
  try {
    model->Load(stream);
    kosm::rcptr<L3DObjectInstance> instance;
    instance.New();
    instance->Create(&host, model, L3D_OBJINST_PARAM{});
    for (auto it = model->anims.Begin(); it != model->anims.End(); it = model->anims.Next(it)) {
      kosm::rcptr<L3DAnimInstance> anim = instance->CreateAnimFromData(model->anims.GetData(it));
      for (uint8_t restart : {uint8_t(1), uint8_t(0)}) {
        instance->SetAnim(anim, restart);
        for (int frame = 0; frame < 200; ++frame) instance->ForwardAnimFrame();
      }
    }
    instance->Reset();
    instance->ForwardAnimFrame();
  } catch (const LExceptGame&) {
  }
  return 0;
}
