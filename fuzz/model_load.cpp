// Model files from untrusted bytes: the whole loader, then the look-ups and the run-time compile of
// every part that loaded. A fatal report (LExceptGame) is the loader refusing the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/LExceptGame.h"
#include "fuzz/FuzzBase.h"
#include "model3d/L3DObjectData.h"
#include "platform/DebugOutput.h"
#include "render3d/core/l3dReport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  l3dReportFlags = 0;
  l3dLogLevel = 0;
  platform::setDebugOutputSink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  kosm::DData stream;
  fuzzbase::open(stream, data, size);
  kosm::rcptr<L3DObjectData> model;
  model.New();
  try {
    model->Load(stream);
    for (uint32_t n = 1; n <= model->parts.GetCount(); ++n) {
      kosm::rcptr<L3DPartData> part = model->GetPartDataFromNumber(n);
      part->GetBoneFromName("root");
      if (part->materialCount != 0 && part->packCount == 0) part->CompileRuntime();
    }
    for (auto it = model->anims.Begin(); it != model->anims.End(); it = model->anims.Next(it)) {
      kosm::rcptr<L3DAnimData> anim = model->anims.GetData(it);
      model->GetValidAnimData(anim.Get());
    }
  } catch (const LExceptGame&) {
  }
  return 0;
}
