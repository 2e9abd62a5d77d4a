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
#include "model3d/tests/NullInstanceHost.h"
#include "platform/DebugOutput.h"
#include "render3d/core/l3dReport.h"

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
  NullInstanceHost host(true);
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
