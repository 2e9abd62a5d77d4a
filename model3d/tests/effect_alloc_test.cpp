// A steady frame of effects allocates nothing: pools, elements, the shared arrays and the callback's
// byte buffer keep what earlier frames grew. Every allocation of this program is counted while a
// frame runs.
#include <gtest/gtest.h>

#include "base/tests/AllocationCount.h"
#include "model3d/tests/EffectTestHost.h"
#include "platform/d3d9/D3D9Adapter.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/device/L3DDevice.h"

using namespace effecttest;

namespace {

// A host that records nothing: its depth-sort registration reads the elements without copies.
class QuietHost : public FakeHost {
 public:
  // Counts the calls instead of storing the three matrices, so the host itself adds nothing to the
  // frames whose allocations are counted.
  void SetTransform(const LMat&, const LMat&, const LMat&) override { ++transformCalls; }
  void RegistZSortGroup(const float*, const _L3D_EFFECT_ZSDPART* first) override {
    // Follows the depth-sorted parts through their next links and adds up their vertex counts. The
    // test later only needs this total to be non-zero, to show that sorted drawing reached the
    // host.
    for (const _L3D_EFFECT_ZSDPART* e = first; e; e = e->next) vertices += e->vertexCount;
  }
  uint64_t vertices = 0;
  uint64_t transformCalls = 0;
};

class EffectAlloc : public EffectTest {
 protected:
  // Undoes the test's setup in reverse order: the manager is destroyed before the device is
  // released and the renderer terminated, then the window and class are removed and the Direct3D 9
  // test state is reset.
  void TearDown() override {
    manager.Destroy();
    device.Release();
    l3dTerm();
    platform::destroyWindow(window);
    platform::unregisterClass(u"EffectAlloc");
    platform::d3d9ResetForTests();
    platform::messageBoxSetEcho(true);
    EffectTest::TearDown();
  }
  L3DDevice device;
  platform::HWND window = nullptr;
};

TEST_F(EffectAlloc, ASteadyFrameAllocatesNothing) {
  platform::d3d9ResetForTests();
  platform::d3d9SetBackendChoice("none");
  // Count logging makes the recorder keep counters only; the draw count read at the end of the
  // test comes from them.
  platform::d3d9SetLogLevel(platform::D3D9LogLevel::kCounts);
  platform::messageBoxSetEcho(false);
  platform::registerClass(u"EffectAlloc", platform::defWindowProc);
  window =
      platform::createWindow(0, u"EffectAlloc", u"test", platform::WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
  l3dInit(nullptr);
  device.Create(0, window, 32, 640, 480, 0, 7);
  QuietHost quiet;
  quiet.device = &device;
  quiet.seManager = false;
  // The fixture's manager is rebuilt on the quiet host so that drawing reaches the created device
  // and the counting callbacks.
  manager.Destroy();
  manager.Create(&quiet);

  ew::Definition def = ew::simpleDefinition();
  def.textureOptions = {0};
  def.images.resize(2);
  def.images[1].blend = 8;
  setDefinition(def);
  ew::Data d;
  ew::Root root;
  // Parts come and go all the time: each lives 12 frames, a new one is spawned every 3.
  ew::Part shortLived{
      0, {ew::ev(0, EV_IMAGE).u(0).i(-3).u(0), ew::ev(0, EV_POS_VEL).f(0.1f).f(0).f(0), ew::ev(12, EV_END)}};
  ew::Part trail{0,
                 {ew::ev(0, EV_IMAGE).u(1).i(-5).u(1), ew::ev(0, EV_TRAIL).u(20).u(1).f(0.05f),
                  ew::ev(50, EV_GOTO).u(1).i(-1)}};
  ew::Part model{1,
                 {ew::ev(0, EV_IMAGE).u(1).u(0).u(2), ew::ev(0, EV_ROT_VEL).f(0).f(1).f(0).f(3),
                  ew::ev(50, EV_GOTO).u(1).i(-1)}};
  root.rootPart.events = {ew::ev(0, EV_IMAGE).u(0).i(-4).u(0), ew::ev(0, EV_SPAWN).u(1),
                          ew::ev(0, EV_SPAWN).u(2), ew::ev(1, EV_SPAWN).u(0), ew::ev(3, EV_GOTO).u(1).i(-1)};
  root.parts = {shortLived, trail, model};
  d.roots.push_back(root);
  L3D_EFFECT_DATA* data = loadData(d);
  float a[3] = {0, 0, 0}, b[3] = {0, 1, 0};
  int keys[8];
  // Eight instances are played, each bound to the same position arrays a and b and to its own key.
  for (int i = 0; i < 8; ++i) play(data, 0, &keys[i], nullptr, a, b);

  // Each frame moves a and b along x in a cycle of 40 frames, so trails keep changing. It then
  // steps the effects and draws in both modes: false for batched, true for sorted.
  auto frame = [&](int n) {
    a[0] = b[0] = float(n % 40) * 0.2f;
    manager.Task();
    manager.Draw(false);
    manager.Draw(true);
  };
  // 200 warm-up frames let every pool and buffer grow to its steady size. Only the following 100
  // frames are measured, and they must allocate nothing.
  for (int n = 0; n < 200; ++n) frame(n);
  EXPECT_EQ(allocationcount::during([&] {
              for (int n = 200; n < 300; ++n) frame(n);
            }),
            0u);
  EXPECT_GT(quiet.vertices, 0u);
  EXPECT_GT(platform::d3d9Recorder(device.GetDevice())->counts.draws, 0u);
  manager.StopAll();
}

}  // namespace
