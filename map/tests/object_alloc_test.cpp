// A steady frame of the map objects allocates nothing: the query records live in the objects, the
// body's index entry and the slots' sphere storage keep what earlier frames grew. Every allocation
// through operator new is counted while the objects update. The objects have no script file (resuming a
// script thread is the script host's business), so what is counted is the objects' own work:
// movement, index, models and slots.
#include "base/tests/AllocationCount.h"
#include "map/tests/ObjectFixture.h"

namespace maptest {
namespace {

TEST_F(ObjectTest, ASteadyFrameOfObjectsAllocatesNothing) {
  startMap();
  // Walkers with models and slots, one flying, one standing.
  std::vector<Object*> objects;
  for (int i = 0; i < 6; ++i) {
    qm::ObjectCreateOptions options;
    options.bits = 3;
    options.position = {512 + 614 * i, 0, 1024};
    Object* o = engine->objects->create(u"walker", u"still", options, ScriptObject());
    ASSERT_NE(o, nullptr);
    qm::ObjectGeometry* g = o->loadGeometry(u"hero");
    o->setCurrentAnimation(*g->defaultAnimation);
    objects.push_back(o);
  }
  for (int i = 0; i < 6; ++i) {
    objects[i]->slots[0].mask = 1;
    objects[i]->slots[1].mask = 2;
  }
  for (int i = 0; i < 4; ++i) objects[i]->moveLand(0.01f, 0.0f);
  objects[4]->moveAir(0.01f, 0.0f, 0.0f, false);
  for (int i = 0; i < 3; ++i) engine->update();
  EXPECT_EQ(allocationcount::during([&] {
              for (int i = 0; i < 10; ++i) engine->objects->update();
            }),
            0u);
  EXPECT_GT(objects[0]->position.z, 1024);
}

}  // namespace
}  // namespace maptest
