// The demo map walked end to end: the map engine on the demo's own staged folder (its compiled
// scripts, pieces and models as the pack holds them), on the real renderer over the recording
// device, with controller 0 fed by a button source that this test holds down frame by frame, as
// the keyboard would be. The walk is a fixed list of frame counts: still for a moment in the
// turret's fire, right across the floor (through the door at the foot of the ramp, which a shot or
// the player's coming near has opened), up the ramp and along the plateau beside the lift's shaft, then up (+z)
// towards the shaft, where the player waits at its open edge while the lift is away and steps onto
// its floor once it is back and joined with the plateau, and still while the lift rises, waits at
// the top and comes down again. The scripts' own log shows it: the turret's shots hit the player,
// the player stood 7 high (only the lift's floor at the top of its rise is that high) before the
// lift came down and 4 high after; the highest the player ever stood is exactly the lift's floor at
// its top. A second walk leaves the same log.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/input/velButtonState.h"
#include "framework/log/velLog.h"
#include "map/object/MapObject.h"
#include "map/tests/ObjectFixture.h"

namespace maptest {
namespace {

// The controller's buttons the player reads (player.nut): 0 up (+z), 3 right (+x).
constexpr uint32_t kUp = 0, kRight = 3;

// One step of the walk: a button held (or none, -1) for a number of frames.
struct Hold {
  int32_t button;
  int32_t frames;
};

// Still (the turret's first shot hits), right along z = 2 to x = 21 beside the shaft, up (+z) onto
// the lift (waiting at the shaft's edge until it is back) to the middle of its floor, then still
// while it rises, waits and comes down.
const std::vector<Hold> kWalk = {{-1, 50}, {kRight, 219}, {kUp, 96}, {-1, 250}};

std::string log_;
float held_[16] = {};

float heldValue(void*, uint32_t button) { return button < 16 ? held_[button] : 0.0f; }
uint32_t buttonCount(void*) { return 16; }
void noUpdate(void*) {}

class MapDemoWalk : public ObjectTest {
 protected:
  // The whole walk from a fresh engine: the log it leaves and the greatest height the player
  // stood at (in fixed units).
  struct Walk {
    std::string log;
    int32_t highest = INT32_MIN;
  };

  Walk walk() {
    Walk w;
    log_.clear();
    velLogSetSink([](int32_t, const char16_t* text) {
      log_ += utf8(text);
      log_ += '\n';
    });
    VelButtonStateDesc desc{{nullptr, &noUpdate, &buttonCount, nullptr, &heldValue}, 20, 10};
    system->buttons[0] = velInputButtonStateCreate(&desc);

    startRenderer({});
    if (HasFatalFailure()) return w;
    ScriptObject args = ScriptObject::newTable(vm());
    args.set(u"from", ScriptObject::fromString(vm(), u"walk"));
    args.setInt(u"frames", 100000);
    start(args, u"stage/map");
    engine->taskEnabled = true;

    for (const Hold& h : kWalk) {
      for (int32_t f = 0; f < h.frames; ++f) {
        for (float& v : held_) v = 0.0f;
        if (h.button >= 0) held_[h.button] = 1.0f;
        engine->update();
        engine->draw();
        if (const Object* p = player(); p != nullptr && p->land != nullptr)
          w.highest = std::max(w.highest, p->position.y);
      }
    }
    w.log = log_;
    return w;
  }

  const Object* player() const {
    if (engine->objects == nullptr) return nullptr;
    for (void* o = velListGetFirst(&engine->objects->live); o != nullptr;
         o = velListGetNext(&engine->objects->live, o)) {
      const auto* object = static_cast<const Object*>(o);
      if (object->name != nullptr && std::u16string(object->name) == u"player") return object;
    }
    return nullptr;
  }

  MapDemoWalk() = default;
};

TEST_F(MapDemoWalk, ThePlayerWalksThroughTheDoorUpTheRampOntoTheLiftAndRisesWithItUnderFire) {
  const Walk w = walk();
  ASSERT_FALSE(HasFatalFailure());
  for (const char* line :
       {"map: demo map reset, base id given", "map: player placed, prop placed, turret placed",
        "player: standing 4 high", "lift: rising from 4.00", "player: standing 7 high",
        "lift: coming down from 7.00", "lift: down at 4.00", "player: hit by the turret's shot (marker "}) {
    EXPECT_NE(w.log.find(line), std::string::npos) << "missing \"" << line << "\" in\n" << w.log;
  }
  for (const char* bad : {"[Err]", "Script Runtime Error", "not available"}) {
    EXPECT_EQ(w.log.find(bad), std::string::npos) << "found \"" << bad << "\" in\n" << w.log;
  }
  // The player rose with the lift and came down with it: after it stood 7 high the lift came down
  // from 7, and after that the player stood 4 high again.
  const size_t top = w.log.find("player: standing 7 high");
  ASSERT_NE(top, std::string::npos);
  const size_t down = w.log.find("lift: coming down from 7.00", top);
  ASSERT_NE(down, std::string::npos);
  EXPECT_NE(w.log.find("player: standing 4 high", down), std::string::npos);
  EXPECT_EQ(w.highest, 7 * 1024);

  // The same walk again: the same log.
  TearDown();
  engine = nullptr;
  SetUp();
  const Walk again = walk();
  EXPECT_TRUE(again.log == w.log) << "the second walk's log differs";
}

}  // namespace
}  // namespace maptest
