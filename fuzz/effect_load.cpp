// Effect files from untrusted bytes. The first byte picks the file: odd, the rest is an effect
// definition; even, the rest is effect data loaded over a fixed definition, and then every effect
// plays (keyed, with an owner and trail edges) for 300 frames, drawn depth-sorted and batched into a
// host that records nothing but walks what it is given. A fatal report (LExceptGame) is the loader
// or the step refusing the data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/LExceptGame.h"
#include "model3d/L3DEffectManager.h"
#include "model3d/L3DEffectUtil.h"
#include "model3d/tests/EffectWriter.h"
#include "platform/DebugOutput.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

namespace {

class WalkingHost : public L3DEffectHost {
 public:
  L3D_RANDOM& GetRandom() override { return random; }
  bool HasSeManager() override { return true; }
  void SePlay(L3DSeGroup*, uint32_t, const void*) override {}
  void SeStopKey(const void*) override {}
  void SeAddGroupRef(L3DSeGroup*) override {}
  void SeUnloadGroups(L3DSeGroup* const*, uint32_t) override {}
  platform::Direct3DTexture9* LoadTexture(kosm::rcptr<L3DTexture>&, uint32_t, const char*,
                                          uint32_t) override {
    return nullptr;
  }
  const LMat& GetView() override { return view; }
  const LMat& GetProjection() override { return view; }
  void SetTransform(const LMat&, const LMat&, const LMat&) override {}
  L3DDevice* GetDevice() override { return nullptr; }
  void RegistZSortGroup(const float position[3], const _L3D_EFFECT_ZSDPART* first) override {
    // Reads every vertex and index as the renderer would copy them.
    for (const _L3D_EFFECT_ZSDPART* e = first; e; e = e->next) {
      for (uint32_t i = 0; i < e->indexCount; ++i) sum += e->indices[i];
      for (uint32_t i = 0; i < e->vertexCount; ++i) sum += e->vertices[i].diffuse;
    }
    sum += uint32_t(position[0] != position[0]);
  }
  L3D_RANDOM random{123456789u, 362436069u, 521288629u, 88675123u};
  LMat view = LMat::Identity();
  uint32_t sum = 0;
};

kosm::rcptr<effectwriter::MemoryFiles> gFiles;

// Images with every blend and both kinds of pivot, two user models, two textures.
std::string fixedDefinition() {
  effectwriter::Definition d = effectwriter::simpleDefinition();
  d.textureOptions = {0, 1};
  for (uint32_t blend = 0; blend < 12; ++blend) {
    effectwriter::Image image;
    image.blend = blend;
    image.texture = blend & 1;
    image.pivot[0] = float(blend) / 11.0f;
    d.images.push_back(image);
  }
  effectwriter::Model quad;
  quad.vertices.resize(4);
  quad.vertices[1].position[0] = 1;
  quad.vertices[2].position[1] = 1;
  quad.vertices[3].position[2] = 1;
  quad.indices = {0, 1, 2, 2, 1, 3};
  d.models.push_back(quad);
  return d.masked();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  l3dReportFlags = 0;
  l3dLogLevel = 0;
  platform::setDebugOutputSink([](std::string_view) {});
  lfmInit();
  lfmDefaultPack = lfmRegistPack("");
  gFiles.New();
  lfmRegistOverride(kosm::rcptr<LFmOverride>(gFiles));
  gFiles->files["fixed.dat"] = fixedDefinition();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x7FFFFFFF) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  WalkingHost host;
  L3DEffectManager manager;
  manager.Create(&host);
  try {
    if (data[0] & 1) {
      gFiles->files["input.dat"] = rest;
      manager.SetProp(lfmDefaultPack, "input");
    } else {
      gFiles->files["input.dat"] = rest;
      manager.SetProp(lfmDefaultPack, "fixed");
      L3D_EFFECT_DATA* effects = manager.LoadData(1, lfmDefaultPack, "input");
      L3D_TRANSFORM owner;
      float edgeA[3] = {0, 0, 0}, edgeB[3] = {0, 1, 0};
      const float offset[3] = {0, 0, 1}, rotation[4] = {0, 0, 0, 1}, scale[3] = {1, 2, 1};
      int key = 0;
      for (uint32_t e = 0; e < effects->rootCount && e < 64; ++e)
        manager.Play(effects, e, e & 3, -1, offset, rotation, scale, &key, &owner, edgeA, edgeB);
      for (int frame = 0; frame < 300 && manager.GetFirstInstance(); ++frame) {
        owner.position[0] = float(frame);
        edgeA[0] = edgeB[0] = float(frame % 17) * 0.3f;
        manager.Task();
        manager.Draw((frame & 1) != 0);
        if (frame == 200) manager.DetachKey(&key);
        // Spawning grows the pools without limit by design; a run this large says nothing more.
        if (manager.partBlocks.GetCount() > 64) break;
      }
    }
  } catch (const LExceptGame&) {
  }
  manager.Destroy();
  return 0;
}
