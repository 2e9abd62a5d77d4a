// A steady frame of the demo map allocates nothing: the crowd of map objects (walkers with damage
// slots, the turret, the lift and the door moving as land) and the turret's homing shots; the map's
// step, the objects, the bullets, the damage pass and the draw on the real renderer over the recording
// device. Once the shots' pool has been used up and refilled and the lift and the door have made their
// legs, every operator new is counted over more frames of the same.
//
// What is counted is the engine's own work. Two things a frame may do allocate by their nature and
// stay out: resuming a script thread (the script VM's business), and a hit delivered to a script (its
// notify is a new script table, appended to the slot's notifies). So the crowd has no scripts, and
// its slots take a class the shots do not attack: the damage pass still asks the index for every
// slot and every shot, and finds nothing to deliver.
#include "base/tests/AllocationCount.h"
#include "map/tests/DemoCrowd.h"
#include "map/tests/ObjectFixture.h"

namespace maptest {
namespace {

TEST_F(ObjectTest, ASteadyFrameOfTheCrowdedDemoMapAllocatesNothing) {
  startRenderer(democrowd::files());
  ASSERT_FALSE(HasFatalFailure());
  start();
  call(engine->mainContext, u"call", u"systemResetMap", u"demo", u"demo");
  ASSERT_NE(engine->map, nullptr);
  ASSERT_EQ(engine->map->faceCount(qm::Map::kLand), 12u);
  engine->taskEnabled = true;

  democrowd::Crowd crowd(*engine, 60, 100, 2);
  ASSERT_TRUE(crowd.ok());
  // The engine's update without its script threads ("main", the camera's, "main2"), then its draw.
  auto frame = [&] {
    crowd.step();
    engine->map->frameStep();
    engine->objects->update();
    engine->bullets->update();
    engine->objects->postPass();
    engine->draw();
  };
  // Warm-up: the lift's and the door's whole cycle (up, stay, down, stay) and the shots' timeouts;
  // the next frame starts the lift's next rise.
  for (int i = 0; i < 4 * democrowd::Crowd::kLegFrames; ++i) frame();
  ASSERT_GT(engine->bullets->live().count, 50);
  const int32_t liftAt = crowd.lift()->position.y;

  EXPECT_EQ(allocationcount::during([&] {
              for (int i = 0; i < democrowd::Crowd::kLegFrames; ++i) frame();
            }),
            0u);
  // The frames did move things: the lift made its whole rise of 3 units, shots flew.
  EXPECT_EQ(crowd.lift()->position.y, liftAt + 3 * 1024);
  EXPECT_GT(engine->bullets->live().count, 50);
}

}  // namespace
}  // namespace maptest
