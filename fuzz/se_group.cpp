// Sound-effect group files from untrusted bytes: the input is the group text, served through the
// pack override with one short sound; every sound of the group is then played and updated.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/LExceptGame.h"
#include "audio/DsndManager.h"
#include "audio/LSeManager.h"
#include "fuzz/FuzzBase.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

namespace {

// Holds this run's input: set at the start of each run and served by OpenData for any `.prp` name,
// so it points at valid bytes only while that run is in progress.
const uint8_t* gText = nullptr;
size_t gSize = 0;

// A 48 kHz stereo sound of four frames.
const uint8_t kSound[] = {'R', 'I', 'F', 'F', 52, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm', 't',
                          ' ', 16,  0,   0,   0,  1, 0,   2,   0,   0x80, 0xBB, 0,   0,   0,   0xEE,
                          2,   0,   4,   0,   16, 0, 'd', 'a', 't', 'a',  16,   0,   0,   0,   1,
                          0,   1,   0,   2,   0,  2, 0,   3,   0,   3,    0,    4,   0,   4,   0};

// Serves every file the layer asks for. A name ending in `.prp` gets the group text from the
// input; any other name gets the four-frame sound. Every name except `missing.wav` is reported as
// existing.
class Packs : public LFmOverride {
 public:
  bool IsDataExist(const char* name) override { return std::string(name) != "missing.wav"; }
  bool OpenData(kosm::DData& stream, const char* name, uint32_t) override {
    const std::string n = name;
    // The length check keeps `compare` from starting past the end. For example, `a.prp` has size
    // 5, so the comparison starts at offset 1.
    if (n.size() >= 4 && n.compare(n.size() - 4, 4, ".prp") == 0)
      fuzzbase::open(stream, gText, gSize);
    else
      fuzzbase::open(stream, kSound, sizeof kSound);
    return true;
  }
};

// Created once at start-up and never deleted; each run's LSeManager shares it.
kosm::DsndManager* gManager = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::setDebugOutputSink([](std::string_view) {});
  platform::clockSetVirtual(true);
  l3dReportFlags = 0;
  l3dLogLevel = 0;
  lfmInit();
  kosm::rcptr<Packs> packs;
  packs.New();
  lfmRegistOverride(kosm::rcptr<LFmOverride>(packs));
  lfmDefaultPack = lfmRegistPack("");
  gManager = new kosm::DsndManager;
  gManager->Create(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  // These must be set before LoadGroup, because the group text is opened through the override.
  gText = data;
  gSize = size;
  LSeManager se(gManager);
  se._ReserveTypeSetting();
  try {
    LSeManager::_GROUPINFO* g = se.LoadGroup(0, "fx/group", nullptr, 0);
    int key = 0;
    // Each sound is played twice, once with a key and once without, so both paths run; StopKey
    // then uses that key.
    for (uint32_t n = 0; n < g->soundCount; ++n) {
      se.Play(n, g, &key);
      se.Play(n, g, nullptr);
    }
    se.Update();
    se.StopKey(&key);
    se.UnloadGroup(g);
  } catch (const LExceptGame&) {
  }
  return 0;
}
