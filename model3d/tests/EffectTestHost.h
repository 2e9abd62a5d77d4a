// What the effect tests share: a recording host in place of the renderer, files served from memory,
// the log kept as UTF-8, and a reference generator written apart from the one under test.
#pragma once

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/LExceptGame.h"
#include "model3d/L3DEffectManager.h"
#include "model3d/L3DEffectUtil.h"
#include "model3d/tests/EffectWriter.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

namespace effecttest {

namespace ew = effectwriter;

// FakeHost starts its random state from this seed. A test that steps its own copy of kSeed through
// refNext or refFloat therefore sees the same words the manager draws, as long as nothing else has
// drawn from host.random first.
constexpr L3D_RANDOM kSeed{123456789u, 362436069u, 521288629u, 88675123u};

// The generator's next word, written from the published xorshift recurrence.
inline uint32_t refNext(L3D_RANDOM& s) {
  // t mixes the oldest word with itself shifted. The four state words then move down one place,
  // and the new w combines the old w with t. The return value is that new w, so the state and the
  // output always agree.
  uint32_t t = s.x ^ (s.x << 11);
  s.x = s.y;
  s.y = s.z;
  s.z = s.w;
  s.w = (s.w ^ (s.w >> 19)) ^ (t ^ (t >> 8));
  return s.w;
}
// [0, 1) from the top 23 bits, computed in double and rounded once.
inline float refFloat(L3D_RANDOM& s) { return float(double(refNext(s) >> 9) / 8388608.0); }

// One recorded sound call. op is "play", "stop", "ref" or "unload", and fields that the call does
// not supply are left null or zero.
struct SeCall {
  std::string op;
  L3DSeGroup* group;
  uint32_t sound;
  const void* key;
};

// A registered depth-sorted group, copied at registration.
struct SortedGroup {
  float position[3];
  struct Element {
    std::vector<L3D_RENDERER_VERTEX> vertices;
    std::vector<uint16_t> indices;
    const L3D_EFFECT_TEXSLOT* slot;
    uint32_t flags;
    // This is true when the element's sort-vertex pointer equals its vertex pointer. The copies
    // keep no pointers, so this identity is recorded at registration time.
    bool sortVerticesAreVertices;
  };
  std::vector<Element> elements;
};

// Every host call is appended to a public vector in call order, and every returned value comes
// from a public field that a test can set beforehand.
class FakeHost : public L3DEffectHost {
 public:
  L3D_RANDOM& GetRandom() override { return random; }
  // Tests clear seManager to make the manager run as if no sound manager were present.
  bool HasSeManager() override { return seManager; }
  void SePlay(L3DSeGroup* group, uint32_t sound, const void* key) override {
    se.push_back({"play", group, sound, key});
  }
  void SeStopKey(const void* key) override { se.push_back({"stop", nullptr, 0, key}); }
  void SeAddGroupRef(L3DSeGroup* group) override { se.push_back({"ref", group, 0, nullptr}); }
  void SeUnloadGroups(L3DSeGroup* const* groups, uint32_t count) override {
    // Each group in the array becomes its own "unload" entry, in array order.
    for (uint32_t i = 0; i < count; ++i) se.push_back({"unload", groups[i], 0, nullptr});
  }
  platform::Direct3DTexture9* LoadTexture(kosm::rcptr<L3DTexture>& out, uint32_t pack, const char* name,
                                          uint32_t mipmaps) override {
    // out is always cleared, so no texture object reaches the manager. The call is kept as
    // "pack:name:mipmaps": pack 0, name "fx" and 1 mipmap give "0:fx:1". The return value is
    // textureResult, which stays null unless a test sets it.
    out.Reset();
    textures.push_back(std::to_string(pack) + ":" + name + ":" + std::to_string(mipmaps));
    return textureResult;
  }
  const LMat& GetView() override { return view; }
  const LMat& GetProjection() override { return projection; }
  void SetTransform(const LMat& world, const LMat& v, const LMat& p) override {
    // Each call is stored as three matrices, in the order world, view, projection.
    transforms.push_back({world, v, p});
  }
  L3DDevice* GetDevice() override { return device; }
  void RegistZSortGroup(const float position[3], const _L3D_EFFECT_ZSDPART* first) override {
    SortedGroup g;
    std::memcpy(g.position, position, sizeof g.position);
    for (const _L3D_EFFECT_ZSDPART* e = first; e; e = e->next) {
      // A wrong callback is a non-fatal expectation, so copying continues and the remaining
      // elements are still recorded.
      EXPECT_EQ(e->callback, &L3DEffectManager::_DrawCallback);
      g.elements.push_back({std::vector<L3D_RENDERER_VERTEX>(e->vertices, e->vertices + e->vertexCount),
                            std::vector<uint16_t>(e->indices, e->indices + e->indexCount), e->textureKey,
                            e->flags, e->sortVertices == e->vertices});
    }
    sorted.push_back(std::move(g));
  }

  L3D_RANDOM random = kSeed;
  bool seManager = true;
  std::vector<SeCall> se;
  std::vector<std::string> textures;
  platform::Direct3DTexture9* textureResult = nullptr;
  LMat view = LMat::Identity();
  LMat projection = LMat::Identity();
  std::vector<std::vector<LMat>> transforms;
  L3DDevice* device = nullptr;
  std::vector<SortedGroup> sorted;
};

// A manager over the fake host, with the definition and data served from memory.
class EffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink is installed before anything else, so messages from file and manager set-up are
    // captured. Text is converted from the multibyte code page to UTF-16 and then to UTF-8. The
    // mutex guards log, which both the sink and takeLog touch.
    previous = platform::setDebugOutputSink([this](std::string_view text) {
      std::lock_guard<std::mutex> lock(mutex);
      log += platform::utf16ToUtf8(platform::multiByteToUtf16(std::string(text)));
    });
    l3dReportFlags = 0;
    l3dLogLevel = 3;
    lfmInit();
    // The default pack is registered under the empty name. MemoryFiles receives bare names for
    // that pack, so the keys in files need no pack prefix.
    lfmDefaultPack = lfmRegistPack("");
    // The file set must exist before it is registered as the override, because the override handle
    // is built from it.
    files.New();
    lfmRegistOverride(kosm::rcptr<LFmOverride>(files));
    manager.Create(&host);
  }
  void TearDown() override {
    // TearDown undoes SetUp in reverse order: the manager goes before the file system, and the
    // previous sink is restored last so teardown messages still reach log.
    manager.Destroy();
    lfmRegistOverride(nullptr);
    lfmTerm();
    l3dTermCommon();
    platform::setDebugOutputSink(previous);
  }

  void setDefinition(const ew::Definition& d) {
    // The stored key carries ".dat" while the manager is given the bare name. The content is the
    // masked form, as a real file would be.
    files->files["effect/effdef.dat"] = d.masked();
    manager.SetProp(lfmDefaultPack, "effect/effdef");
  }
  L3D_EFFECT_DATA* loadData(const ew::Data& d, uint32_t id = 1, const char* name = "effect/effdata") {
    files->files[std::string(name) + ".dat"] = d.masked();
    return manager.LoadData(id, lfmDefaultPack, name);
  }
  // The simple definition and the data given.
  L3D_EFFECT_DATA* load(const ew::Data& d) {
    setDefinition(ew::simpleDefinition());
    return loadData(d);
  }
  void play(L3D_EFFECT_DATA* data, uint32_t effect = 0, const void* key = nullptr,
            const L3D_TRANSFORM* owner = nullptr, const float* edgeA = nullptr, const float* edgeB = nullptr,
            uint32_t delay = 0, int32_t lifetime = -1) {
    const float offset[3] = {0, 0, 0}, rotation[4] = {0, 0, 0, 1}, scale[3] = {1, 1, 1};
    // The placement passed is always zero offset, identity rotation and unit scale. delay 0 and
    // lifetime -1 are the defaults unless a test overrides them.
    manager.Play(data, effect, delay, lifetime, offset, rotation, scale, key, owner, edgeA, edgeB);
  }
  // Runs f, which must end the run; returns the last line logged.
  std::string fatal(const std::function<void()>& f) {
    // Earlier output is discarded first, so only what f logs is searched.
    takeLog();
    try {
      f();
    } catch (const LExceptGame&) {
      std::string text = takeLog();
      while (!text.empty() && text.back() == '\n') text.pop_back();
      const size_t at = text.rfind('\n');
      return at == std::string::npos ? text : text.substr(at + 1);
    }
    // If f returns without throwing LExceptGame, the test fails and an empty string is returned.
    ADD_FAILURE() << "no fatal report";
    return "";
  }
  std::string takeLog() {
    std::lock_guard<std::mutex> lock(mutex);
    // The log is returned and emptied under the lock, so a line written by the sink is never lost
    // between the read and the clear.
    return std::exchange(log, std::string());
  }
  uint32_t liveCount() const {
    uint32_t n = 0;
    // Live instances are counted by following liveNext from the manager's first instance.
    for (L3D_EFFECT_WORKROOT* r = manager.GetFirstInstance(); r; r = r->liveNext) ++n;
    return n;
  }
  std::vector<L3D_EFFECT_WORKPART*> parts(L3D_EFFECT_WORKROOT* root) const {
    std::vector<L3D_EFFECT_WORKPART*> out;
    for (L3D_EFFECT_WORKPART* p = root->parts; p; p = p->next) out.push_back(p);
    return out;
  }

  FakeHost host;
  L3DEffectManager manager;
  kosm::rcptr<ew::MemoryFiles> files;
  std::mutex mutex;
  std::string log;
  platform::DebugOutputSink previous;
};

}  // namespace effecttest
