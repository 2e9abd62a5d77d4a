// Water meshes from untrusted model files: PostEffect::loadWaterMesh through the default pack, whose
// one file is the input. A fatal report (LExceptGame) is the model loader refusing the file; a mesh
// that comes back must address only its own vertices and hold every vertex's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/LExceptGame.h"
#include "fuzz/FuzzBase.h"
#include "platform/DebugOutput.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"
#include "renderer/posteffect/PostEffect.h"

namespace {

class InputPack : public LFmOverride {
 public:
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool IsDataExist(const char* name) override { return std::strcmp(name, "stage/water.dgo") == 0; }
  bool OpenData(kosm::DData& stream, const char* name, uint32_t) override {
    if (!IsDataExist(name)) return false;
    fuzzbase::open(stream, data, size);
    return true;
  }
};

kosm::rcptr<InputPack>* pack = nullptr;
PostEffect* effect = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  l3dReportFlags = 0;
  l3dLogLevel = 0;
  platform::setDebugOutputSink([](std::string_view) {});
  lfmInit();
  lfmDefaultPack = lfmRegistPack("");
  pack = new kosm::rcptr<InputPack>;
  pack->New();
  lfmRegistOverride(kosm::rcptr<LFmOverride>(*pack));
  effect = new PostEffect;  // the loader needs no device
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  (*pack)->data = data;
  (*pack)->size = size;
  try {
    std::unique_ptr<PostEffectWaterMesh> mesh = effect->loadWaterMesh(u"stage", u"water");
    if (!mesh) return 0;
    if (mesh->vertexCount > PostEffectWaterMesh::kMaxVertices || mesh->source.size() != mesh->vertexCount ||
        mesh->drawn.size() != size_t(mesh->vertexCount) * kPostEffectVertexSize ||
        mesh->indices.size() != mesh->indexCount)
      std::abort();
    for (uint16_t index : mesh->indices)
      if (index >= mesh->vertexCount) std::abort();
  } catch (const LExceptGame&) {
  }
  return 0;
}
