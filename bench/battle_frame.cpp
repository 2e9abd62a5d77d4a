// One battle frame on the demo's battle (the demo pack built beside the program: red against blue in
// the arena, two brains, two views), with 200 bullets of the fighters' bullet model kept live (100 per
// player, circling slowly, never timing out, hitting nobody; the fighters' own bullets come on top)
// and 20 system effects playing, on the recording device at the counts-only level: the engine's
// update, the frame loop's effect step and the engine's draw inside a scene (BM_BattleFrame).
// Baseline in the same run (BM_InstancesAndEffects): the same drawing work without any battle code.
// The same model instances (players, stage, bullets) forwarded one animation frame and the same
// effects stepped; then, for each of the views the battle draws (two side by side, each in its half
// of the viewport with its camera's view and projection as the battle set them up), the instances
// drawn by the renderer and the effects drawn with the depth-sorted list.
// Goal: the battle frame takes under 1 ms of CPU and at most 1.5 times the baseline (counter "ratio" of
// BM_BattleFrame; the baseline runs first). The counters "players", "bullets", "effects", "views" and
// "draws" show what the frame held and how many draw calls it recorded. While the engine cannot set the
// demo battle up, BM_BattleFrame reports why and only the baseline runs.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/Config.h"
#include "app/LExceptGame.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "base/DMathTable.h"
#include "battle/BattleEngine.h"
#include "battle/Camera.h"
#include "battle/Player.h"
#include "battle/Stage.h"
#include "battle/bullet/Bullet.h"
#include "battle/bullet/BulletManager.h"
#include "battle/tests/DemoBattle.h"
#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/log/velLog.h"
#include "framework/timer/velTimer.h"
#include "framework/window/velMsw.h"
#include "model3d/L3DEffectManager.h"
#include "model3d/L3DObjectInstance.h"
#include "platform/CodePage.h"
#include "platform/d3d9/D3D9Adapter.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "renderer/Render3dService.h"
#include "render3d/core/l3dReport.h"
#include "renderer/L3DRenderer.h"
#include "script/ScriptHost.h"
#include "sprite/SpriteServices.h"

namespace {

constexpr int32_t kBulletsPerPlayer = 100;
constexpr uint32_t kEffects = 20;
constexpr int kFramesPerRound = 10;

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The demo battle set up by the engine on the 3D service over the recording device.
class Battle {
 public:
  Battle() {
    velCoreInit();
    const std::string pack = std::string(TALVERIN_BINARY_DIR) + "/demo/system.dat";
    switch (demobattle::startServices(window, u"BenchBattle", u"bench", 640, 480, pack)) {
      case demobattle::StartUp::kNoPack:
        failure = "no demo pack at " + pack + " (build demo_data)";
        return;
      case demobattle::StartUp::kNoDevice:
        failure = "no recording device";
        return;
      case demobattle::StartUp::kReady:
        break;
    }
    AppRender3d* r3d = appServices().render3d;
    r3d->resetRenderer(nullptr);
    config.gameVersion = 1;
    system = new System();
    system->config = &config;
    system->scriptHost = new ScriptHost();
    engine = new tv::Engine();
    engine->prepare(system, demobattle::params());
    // An error-level entry ends the set-up as it ends the program's run.
    velLogSetHook([](int32_t level) {
      if (level == VEL_LOG_ERROR) throw LExceptGame();
    });
    try {
      engine->setupResources();
    } catch (const LExceptGame&) {
      // The set-up stopped at the step named by the last error printed above. The steps before it
      // stand (the bullet manager, the system effects), so the baseline can still run; the frame
      // cannot.
      frameFailure = "the engine did not set up the demo battle (its last error is printed above)";
    }
    renderer = render3dRenderer();
    try {
      addBullets();
    } catch (const LExceptGame&) {
      failure = "the bullets of the fighters' model could not be made (the last error is printed above)";
      return;
    }
    effects =
        renderer->effectManager->FindData(LResManager::GetNnid(renderer, "battle/system/effect/effdata"));
    if (effects == nullptr) failure = "the demo's system effects did not load";
  }
  ~Battle() {
    delete engine;
    delete system;
    AppRender3d* r3d = appServices().render3d;
    if (appServices().sprite != nullptr) appServices().sprite->term2();
    if (r3d != nullptr) {
      r3d->releaseRenderer();
      r3d->term();
    }
    l3dTermCommon();
    appServices() = AppServices{};
    platform::destroyWindow(window.hwnd);
    platform::unregisterClass(u"BenchBattle");
    platform::d3d9ResetForTests();
    velCoreTerm();
  }
  Battle(const Battle&) = delete;
  Battle& operator=(const Battle&) = delete;

  // 100 bullets a player of its own bullet model, in two grids between the fighters, each turning 2
  // degrees a frame at 0.02 units a frame so that it circles in place for the whole run.
  void addBullets() {
    tv::BulletManager& manager = *engine->bulletManager;
    for (int32_t owner = 0; owner < 2; ++owner) {
      tv::BulletTypeTable table;
      table.geometryName = u"shot";
      table.count = kBulletsPerPlayer;
      // Out of every level group, so that the fighters' bullets never wear them away.
      tv::NotifyDefine levels;
      levels.victimLevel = INT32_MAX;
      tv::NotifyDefine::copy(table.notification, levels, false);
      const int32_t type = manager.defineType(owner, engine->params.players[owner].c_str(), table);
      auto motion = std::make_unique<tv::BulletMotion>();
      motion->type = manager.findType(type);
      if (motion->type == nullptr) {
        failure = "no bullet type";
        return;
      }
      // They stay whatever the fighters do: they neither hit them nor time out nor leave.
      motion->flags = tv::kBulletMotionLeaveStage | tv::kBulletMotionNoPlayerHit;
      tv::NotifyDefine::copy(motion->notification, motion->type->notification, true);
      tv::BulletCommand move;
      move.kind = tv::kBulletCommandMove;
      move.speed = move.targetSpeed = 20;
      tv::BulletCommand turn;
      turn.kind = tv::kBulletCommandDrot;
      turn.rotation.axisBase[1] = 1.0f;
      turn.rotation.angleBase = 2.0f * 0.017453292f;
      motion->commands.push_back(move);
      motion->commands.push_back(turn);
      tv::BulletMotion* stored = manager.findMotion(manager.addMotion(std::move(motion)));
      const float identity[4] = {0, 0, 0, 1};
      for (int32_t i = 0; i < kBulletsPerPlayer; ++i) {
        const tv::FixedVec3 at{(owner == 0 ? -4 : 1) * 1024 + (i % 10) * 300, 1024, -1500 + (i / 10) * 300};
        manager.request(stored, tv::kBulletRequestWorld, at, identity, nullptr, tv::FixedVec3{}, 1.0f);
      }
    }
    manager.update();
  }

  // Plays system effects until kEffects are alive (effect 1 lives 30 frames).
  void topUpEffects() {
    L3DEffectManager& manager = *renderer->effectManager;
    const float rotation[4] = {0, 0, 0, 1}, scale[3] = {1, 1, 1};
    for (uint32_t n = liveEffects(); n < kEffects; ++n) {
      const float offset[3] = {float(n % 5) - 2.0f, 1.5f, float(n / 5) - 2.0f};
      manager.Play(effects, 1, 0, -1, offset, rotation, scale, nullptr, nullptr, nullptr, nullptr);
    }
  }
  uint32_t liveEffects() const {
    uint32_t n = 0;
    for (L3D_EFFECT_WORKROOT* r = renderer->effectManager->GetFirstInstance(); r != nullptr; r = r->liveNext)
      ++n;
    return n;
  }
  uint32_t liveBullets() const {
    uint32_t n = 0;
    for (int32_t owner = 0; owner < 2; ++owner)
      for (const tv::Bullet* b = engine->bulletManager->live(owner).first; b != nullptr; b = b->link.next)
        ++n;
    return n;
  }
  uint32_t players() const {
    return (engine->players[0] != nullptr ? 1u : 0u) + (engine->players[1] != nullptr ? 1u : 0u);
  }

  // The model instances the battle draws: the players', the stage's and the live bullets'.
  std::vector<L3DObjectInstance*> instances() const {
    std::vector<L3DObjectInstance*> out;
    for (tv::Player* p : engine->players)
      if (p != nullptr && p->currentGeometry != nullptr) out.push_back(p->currentGeometry->instance.Get());
    if (engine->stage != nullptr && engine->stage->model.instance)
      out.push_back(engine->stage->model.instance.Get());
    for (int32_t owner = 0; owner < 2; ++owner)
      for (const tv::Bullet* b = engine->bulletManager->live(owner).first; b != nullptr; b = b->link.next)
        if (b->currentGeometry != nullptr) out.push_back(b->currentGeometry->instance.Get());
    return out;
  }

  // The frame as the engine loop runs it, without the sprites and the present.
  void battleFrame() {
    AppRender3d* r3d = appServices().render3d;
    engine->update();
    r3d->effectTask();
    r3d->beginScene();
    engine->draw();
    r3d->endScene();
  }

  // What a view of the battle draws with: its viewport and its camera's matrices.
  struct View {
    platform::D3DVIEWPORT9 viewport{};
    LMat view;
    LMat projection;
  };

  // The views the engine's draw makes, taken from the battle as it stands: one view over the whole
  // viewport, or two side by side, each with its camera's matrices for that many views.
  std::vector<View> views() const {
    std::vector<View> out;
    platform::Direct3DDevice9* device = renderer->device->GetDevice();
    platform::D3DVIEWPORT9 whole{};
    device->GetViewport(&whole);
    const int32_t count = engine->drawType == 2 && !engine->drawTypeNormal ? 2 : engine->drawType;
    for (int32_t v = 0; v < count; ++v) {
      const tv::Player* target = engine->player(engine->drawTargetIds[v]);
      tv::Camera* camera = target != nullptr ? engine->cameras[engine->drawTargetIds[v]] : nullptr;
      if (camera == nullptr) continue;
      View view;
      view.viewport = whole;
      if (count == 2) {
        view.viewport.Width = whole.Width / 2;
        view.viewport.X = v == 0 ? whole.X : view.viewport.Width;
      }
      camera->getMatrices(view.view, view.projection, count);
      out.push_back(view);
    }
    return out;
  }

  // The same instances, effects and views without battle code.
  void plainFrame(const std::vector<L3DObjectInstance*>& list, const std::vector<View>& views) {
    AppRender3d* r3d = appServices().render3d;
    platform::Direct3DDevice9* device = renderer->device->GetDevice();
    const float light[3] = {0, -1, 0}, colorA[4] = {0.6f, 0.6f, 0.6f, 1}, colorB[4] = {0.4f, 0.4f, 0.4f, 1};
    for (L3DObjectInstance* instance : list) instance->ForwardAnimFrame();
    renderer->effectManager->Task();
    r3d->beginScene();
    platform::D3DVIEWPORT9 saved{};
    device->GetViewport(&saved);
    for (const View& view : views) {
      device->SetViewport(&view.viewport);
      renderer->SetViewProjection(view.view, view.projection);
      renderer->SetLightDirection(light);
      for (L3DObjectInstance* instance : list) renderer->DrawObjectInstance(*instance, colorA, colorB, 0);
      renderer->effectManager->Draw(false);
      renderer->DrawZSortList();
    }
    device->SetViewport(&saved);
    r3d->endScene();
  }

  uint64_t drawsRecorded() const {
    return platform::d3d9Recorder(renderer->device->GetDevice())->counts.draws;
  }

  std::string failure;       // nothing can run
  std::string frameFailure;  // the battle frame cannot run
  VelWindow window{};
  Config config;
  System* system = nullptr;
  tv::Engine* engine = nullptr;
  L3DRenderer* renderer = nullptr;
  L3D_EFFECT_DATA* effects = nullptr;
};

// Both benchmarks share one battle, released when the program ends.
Battle* shared = nullptr;
Battle& battle() {
  if (shared == nullptr) {
    shared = new Battle();
    std::atexit([] {
      delete shared;
      shared = nullptr;
    });
  }
  return *shared;
}

double baselineSeconds = 0;

// Times rounds of kFramesPerRound frames, the effects topped up to kEffects before each frame; the
// counter "cpu_ms_per_frame" holds the CPU time of the frames alone (the top-ups are not in it).
template <typename F>
void timeFrames(benchmark::State& state, Battle& b, F&& frame, double& perFrame) {
  double cpu = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFramesPerRound; ++i) {
      b.topUpEffects();
      const double start = cpuSeconds();
      frame();
      cpu += cpuSeconds() - start;
    }
    frames += kFramesPerRound;
  }
  perFrame = frames > 0 ? cpu / double(frames) : 0;
  state.counters["cpu_ms_per_frame"] = perFrame * 1000.0;
  state.counters["players"] = b.players();
  state.counters["bullets"] = b.liveBullets();
  state.counters["effects"] = b.liveEffects();
}

void BM_InstancesAndEffects(benchmark::State& state) {
  Battle& b = battle();
  if (!b.failure.empty()) {
    state.SkipWithError(b.failure.c_str());
    return;
  }
  const std::vector<L3DObjectInstance*> list = b.instances();
  const std::vector<Battle::View> views = b.views();
  b.topUpEffects();
  const uint64_t before = b.drawsRecorded();
  b.plainFrame(list, views);
  state.counters["draws"] = double(b.drawsRecorded() - before);
  timeFrames(
      state, b, [&] { b.plainFrame(list, views); }, baselineSeconds);
  state.counters["instances"] = double(list.size());
  state.counters["views"] = double(views.size());
}

void BM_BattleFrame(benchmark::State& state) {
  Battle& b = battle();
  if (!b.failure.empty() || !b.frameFailure.empty()) {
    state.SkipWithError((b.failure.empty() ? b.frameFailure : b.failure).c_str());
    return;
  }
  b.topUpEffects();
  const uint64_t before = b.drawsRecorded();
  b.battleFrame();
  state.counters["draws"] = double(b.drawsRecorded() - before);
  state.counters["views"] = double(b.views().size());
  double perFrame = 0;
  timeFrames(
      state, b, [&] { b.battleFrame(); }, perFrame);
  if (baselineSeconds > 0) state.counters["ratio"] = perFrame / baselineSeconds;
}

}  // namespace

BENCHMARK(BM_InstancesAndEffects)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BattleFrame)->Unit(benchmark::kMicrosecond);
