// The map engine on the real renderer (over the recording device) with the ramp map: a strip of land,
// flat and then rising, closed by a wall; the walker object's model gives the body its size. Objects
// are made by objectCreate from "main".
#pragma once

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/log/tests/LogCapture.h"
#include "map/MapCamera.h"
#include "map/file/tests/MapWriter.h"
#include "map/object/MapObject.h"
#include "map/object/ObjectNatives.h"
#include "map/runtime/MapRuntime.h"
#include "map/tests/MapEngineFixture.h"
#include "map/tests/RendererMapFixture.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "renderer/Render3dService.h"
#include "render3d/core/l3dReport.h"
#include "renderer/L3DRenderer.h"
#include "renderer/tests/RendererArchive.h"

namespace maptest {

namespace fs = std::filesystem;
using qm::Object;

// Land from z 0 to 4 at height 0, then a ramp up to height 1 at z 8, 4 units wide; a wall across
// z = 8 facing back down the ramp. Flat faces are group 1, the ramp group 2.
inline mapwriter::Piece rampPiece() {
  using mapwriter::Face;
  auto face = [](mapwriter::Fix a, mapwriter::Fix b, mapwriter::Fix c, std::array<int32_t, 3> n,
                 std::array<std::vector<uint32_t>, 3> fans, int32_t group, int32_t slope) {
    Face f;
    f.a = a;
    f.b = b;
    f.c = c;
    f.neighbours = n;
    f.fans = fans;
    f.group = group;
    f.slope = slope;
    return f;
  };
  constexpr int32_t U = 1024;
  mapwriter::Piece p;
  p.events = {{7, 1, {u"step"}}};
  p.attributes = {{u"ground", 0, {0}}};
  std::vector<Face> land = {
      face({0, 0, 0}, {0, 0, 4 * U}, {4 * U, 0, 0}, {-1, 1, -1}, {std::vector<uint32_t>{}, {1, 2}, {1}}, 1,
           0),
      face({0, 0, 4 * U}, {4 * U, 0, 4 * U}, {4 * U, 0, 0}, {2, -1, 0},
           {std::vector<uint32_t>{0, 2}, {2, 3}, {0}}, 1, 0),
      face({0, 0, 4 * U}, {0, U, 8 * U}, {4 * U, 0, 4 * U}, {-1, 3, 1},
           {std::vector<uint32_t>{0, 1}, {3}, {1, 3}}, 2, 251),
      face({0, U, 8 * U}, {4 * U, U, 8 * U}, {4 * U, 0, 4 * U}, {-1, -1, 2},
           {std::vector<uint32_t>{2}, {}, {1, 2}}, 2, 251),
  };
  std::vector<Face> walls = {
      face({0, 0, 8 * U}, {0, 4 * U, 8 * U}, {4 * U, 0, 8 * U}, {-1, -1, -1}, {}, 0, 1608),
      face({4 * U, 0, 8 * U}, {0, 4 * U, 8 * U}, {4 * U, 4 * U, 8 * U}, {-1, -1, -1}, {}, 0, 1608),
  };
  p.lists = {land, walls, std::vector<Face>{}};
  p.boundsMin = {0, 0, 0};
  p.boundsMax = {4 * U, 4 * U, 8 * U};
  return p;
}

// The writer's model with its animation named "default" and a body group: spheres from 0 to 1 high,
// radius 0.5.
inline std::string walkerModel() {
  modelwriter::Model m = modelwriter::simpleModel();
  m.anims.at(0).name = "default";
  m.collGroups.at(0).type = 0;
  m.collGroups.at(0).flags = 1;
  modelwriter::Sphere s;
  s.centre[1] = 0.5f;
  s.radius = 0.5f;
  m.collGroups.at(0).spheres = {s};
  return m.masked();
}

inline std::string drawModel() {
  modelwriter::Model m = modelwriter::simpleModel();
  m.anims.at(0).name = "start";
  return m.masked();
}

class ObjectTest : public RendererMapTest {
 protected:
  ObjectTest() : RendererMapTest(u"ObjectTest", "map-object-test") {}

  // The renderer on a pack of the ramp map, the walker's model and the extra files (paths below the
  // game folder), the engine started and the map reset through the native.
  void startMap(const std::map<std::u16string, std::string>& extra = {}) {
    std::map<std::u16string, std::string> files = {{u"map/field/field.caym", rampPiece().bytes()},
                                                   {u"map/field/field.dgo", drawModel()},
                                                   {u"object/walker/hero.dgo", walkerModel()}};
    for (const auto& [name, bytes] : extra) files[name] = bytes;
    startRenderer(files);
    if (HasFatalFailure()) return;
    start();
    call(engine->mainContext, u"call", u"systemResetMap", u"field", u"field");
    ASSERT_NE(engine->map, nullptr);
    ASSERT_NE(engine->objects, nullptr);
    engine->taskEnabled = true;
  }

  // objectCreate from "main" with the flag, position, heading and, when model is given, args naming
  // the model; the id it returns.
  int32_t create(int32_t flag, float x, float y, float z, const char16_t* model = nullptr, float rot = 0.0f,
                 const char16_t* posrot = nullptr, bool exitAtInit = false) {
    ScriptObject t = ScriptObject::newTable(vm());
    t.setInt(u"flag", flag);
    t.set(u"pos", scriptNewVec3(vm(), x, y, z));
    ScriptObject r = ScriptObject::null(vm());
    r.assignFloat(rot);
    t.set(u"rot", r);
    if (posrot != nullptr) t.set(u"posrot", ScriptObject::fromString(vm(), posrot));
    ScriptObject args = ScriptObject::newTable(vm());
    if (model != nullptr) args.set(u"model", ScriptObject::fromString(vm(), model));
    if (exitAtInit) args.setInt(u"exitAtInit", 1);
    t.set(u"args", args);
    return intOf(call(engine->mainContext, u"call", u"objectCreate", u"walker", u"walker", t));
  }
  Object& object(int32_t id) {
    auto* o = dynamic_cast<Object*>(engine->findContext(id));
    EXPECT_NE(o, nullptr);
    return *o;
  }
  std::vector<float> pos(Object& o) { return floats(call(o, u"pos")); }
  int32_t frames(Object& o) { return intOf(global(o, u"frames")); }
};

}  // namespace maptest
