// Object collision maps from untrusted triangles: the input's triangles become the material triangles
// of a written model, which two map objects build into collision maps on a flat map with a wall. The
// meshes are enabled and moved (up, down, sideways, turning their riders, as the input's move request
// says) for a bounded number of frames under four objects that stand, fly and walk on and around
// them; halfway one mesh is disabled and enabled again and the other is placed elsewhere. A fatal
// report ends the input as it ends a run; the engine is then torn down.
//
// Input: six bytes of move request (flags, mesh heading, vertical step, horizontal step, move
// heading, turn; flag bit 7: the steps and heading are a script's floats, an edge float (NaN,
// infinities, 1e30, -0, denormals; fuzz/FuzzMap.h) where their byte says so, the turn byte gives
// instead the riders' body sphere, centre height and radius alike, as a model's sphere would, and the
// ten highest coordinates are edge floats too), then triangles of 19 bytes each: a material byte (its
// low two bits pick the name, two of which name map attributes) and nine 16-bit little-endian
// coordinates in 1/128 world unit.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/EngineParams.h"
#include "app/LExceptGame.h"
#include "fuzz/FuzzMap.h"
#include "map/MapEngine.h"
#include "map/file/tests/MapWriter.h"
#include "map/object/MapObject.h"
#include "map/runtime/MapRuntime.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/CodePage.h"

namespace {

constexpr size_t kHeader = 6;
constexpr size_t kTriangleBytes = 19;
constexpr size_t kMaxTriangles = 600;  // past the 200 spare faces of a list
constexpr int kFrames = 60;
constexpr int32_t U = 1024;

using fuzzmap::writeFile;

// Flat land 16 x 16 units (faces wound up, joined along their diagonal), a wall across z = 16 facing
// back over it, and the attributes the material names pick.
std::string fieldPiece() {
  using mapwriter::Face;
  auto face = [](mapwriter::Fix a, mapwriter::Fix b, mapwriter::Fix c, std::array<int32_t, 3> n,
                 int32_t slope) {
    Face f;
    f.a = a;
    f.b = b;
    f.c = c;
    f.neighbours = n;
    f.group = 1;
    f.slope = slope;
    return f;
  };
  constexpr int32_t S = 16 * U;
  mapwriter::Piece p;
  p.attributes = {{u"ground", 0, {}}, {u"ｒｏｃｋ", 2, {}}};
  std::vector<Face> land = {face({0, 0, 0}, {0, 0, S}, {S, 0, 0}, {-1, 1, -1}, 0),
                            face({0, 0, S}, {S, 0, S}, {S, 0, 0}, {-1, -1, 0}, 0)};
  std::vector<Face> walls = {face({0, 0, S}, {0, 8 * U, S}, {S, 0, S}, {-1, -1, -1}, 1608),
                             face({S, 0, S}, {0, 8 * U, S}, {S, 8 * U, S}, {-1, -1, -1}, 1608)};
  p.lists = {land, walls, std::vector<Face>{}};
  p.boundsMin = {0, 0, 0};
  p.boundsMax = {S, 8 * U, S};
  return p.bytes();
}

int16_t s16(const uint8_t* p) { return static_cast<int16_t>(uint16_t(p[0]) | uint16_t(p[1]) << 8); }

// A coordinate in 1/128 world unit; with edge floats, the ten highest 16-bit values give them instead
// (a model file's NaN or infinite corner).
float coordinate(const uint8_t* p, bool edges) {
  const uint16_t u = uint16_t(p[0]) | uint16_t(p[1]) << 8;
  if (edges && u >= 0x10000 - fuzzmap::kEdgeFloatCount)
    return fuzzmap::kEdgeFloats[u - (0x10000 - fuzzmap::kEdgeFloatCount)];
  return s16(p) / 128.0f;
}

// The model: one material per run of triangles with the same name.
std::string meshModel(const uint8_t* data, size_t count, bool edges) {
  static const std::string kNames[4] = {"ground", "GROUND", platform::utf16ToMultiByte(u"ＲＯＣＫ"), "plain"};
  modelwriter::Model m = modelwriter::simpleModel();
  modelwriter::Part& part = m.parts.at(0);
  part.weightMaps.clear();
  for (modelwriter::Bone& bone : part.bones) bone.weightMap.clear();
  part.materials.clear();
  int last = -1;
  for (size_t t = 0; t < count; ++t) {
    const uint8_t* p = data + t * kTriangleBytes;
    const int name = p[0] & 3;
    if (name != last || part.materials.empty()) {
      modelwriter::Material mat;
      mat.name = kNames[name];
      mat.positions.clear();
      mat.vrefs.clear();
      mat.indices.clear();
      mat.normals = {{0.0f, 1.0f, 0.0f}};
      mat.primitiveCount = 0;
      part.materials.push_back(mat);
      last = name;
    }
    modelwriter::Material& mat = part.materials.back();
    for (int k = 0; k < 3; ++k) {
      const uint8_t* c = p + 1 + 6 * k;
      const auto index = static_cast<uint32_t>(mat.positions.size());
      mat.positions.push_back({coordinate(c, edges), coordinate(c + 2, edges), coordinate(c + 4, edges)});
      mat.vrefs.push_back({index, 0, 0, 0});
      mat.indices.push_back(index);
    }
    ++mat.primitiveCount;
  }
  return m.masked();
}

qm::Object* createObject(qm::Engine& engine, float x, float y, float z, bool snap) {
  qm::ObjectCreateOptions options;
  options.bits = snap ? 3u : 1u;
  options.position = {tv::toFixed(x), tv::toFixed(y), tv::toFixed(z)};
  return engine.objects->create(u"o", u"o", options, ScriptObject());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzmap::World& w = fuzzmap::start("collmap", {"map/f", "object/o"});
  modelwriter::Model draw = modelwriter::simpleModel();
  draw.anims.at(0).name = "start";
  writeFile(w.game + "map/f/f.caym", fieldPiece());
  writeFile(w.game + "map/f/f.dgo", draw.masked());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  fuzzmap::World& w = *fuzzmap::world();
  const uint8_t flags = data[0];
  const int32_t meshHeading = int32_t(data[1]) * 50;
  const bool edges = (flags & 0x80) != 0;
  auto real = [&](uint8_t b, float ordinary) { return edges ? fuzzmap::scriptFloat(b, ordinary) : ordinary; };
  const float vertical = real(data[2], static_cast<int8_t>(data[2]) / 64.0f);
  const float distance = real(data[3], static_cast<int8_t>(data[3]) / 64.0f);
  const float moveDegrees = real(data[4], static_cast<float>(data[4]) * 2.0f);
  const int32_t turn = edges ? 0 : static_cast<int8_t>(data[5]) * 8;
  const float sphere = fuzzmap::scriptFloat(data[5], 0.5f);  // with the flag: centre height and radius
  const size_t triangles = std::min((size - kHeader) / kTriangleBytes, kMaxTriangles);
  writeFile(w.game + "object/o/m.dgo", meshModel(data + kHeader, triangles, edges));

  qm::Engine* engine = new qm::Engine();
  try {
    AppEngineArgs args;
    const std::u16string dir = fuzzmap::wide(w.game);
    args.directory = dir.c_str();
    engine->prepare(w.services.system, args);
    engine->setup();
    engine->taskEnabled = true;
    engine->resetRuntime(u"f", u"f");

    qm::Object* meshes[2] = {createObject(*engine, 8.0f, 2.0f, 8.0f, false),
                             createObject(*engine, 5.0f, 0.0f, 5.0f, false)};
    meshes[0]->setHeading(meshHeading);
    meshes[1]->setHeading(meshHeading * 3);
    for (qm::Object* mesh : meshes) {
      mesh->loadCollMap(u"m");
      mesh->setCollMapEnable(true);
    }
    // Riders: standing on whatever is below, flying above, standing on the ground under the mesh,
    // and flying beside it; each with a body of radius 0.5 and height 1.
    qm::Object* riders[4] = {
        createObject(*engine, 8.0f, 4.0f, 8.0f, true), createObject(*engine, 8.3f, 2.5f, 8.0f, false),
        createObject(*engine, 7.5f, 0.0f, 8.0f, true), createObject(*engine, 8.0f, 1.0f, 9.0f, false)};
    for (int i = 0; i < 4; ++i) {
      qm::Object* rider = riders[i];
      rider->body.radius = U / 2;
      rider->body.radiusSquared = U * U / 4;
      rider->body.top = U;
      if (edges) {
        // The body a model's sphere gives: top c + r, bottom c - r, radius r, through toFixed.
        rider->body.top = tv::toFixed(sphere + sphere);
        rider->body.bottom = tv::toFixed(sphere - sphere);
        rider->body.radius = tv::toFixed(sphere);
        rider->body.radiusSquared = static_cast<int32_t>(
            std::min<int64_t>(int64_t{rider->body.radius} * rider->body.radius, INT32_MAX));
      }
      if ((flags & 0x10) != 0) rider->moveLand(0.125f, 90.0f * static_cast<float>(i + 1));
    }
    meshes[0]->moveMap(vertical, distance, moveDegrees, flags & 0xF);
    meshes[1]->moveMap(-vertical, distance * 0.5f, -moveDegrees, (flags & 0xF) ^ 1);
    meshes[0]->mapTurn = turn;
    meshes[0]->mapPivot = {turn * 4, 0, -turn * 4};
    for (int frame = 0; frame < kFrames; ++frame) {
      if (frame == 20) meshes[0]->moveMap(-vertical, -distance, moveDegrees, flags & 0xF);
      if (frame == 30 && (flags & 0x20) != 0) meshes[1]->setCollMapEnable(false);
      if (frame == 35) meshes[1]->setCollMapEnable(true);
      if (frame == 40 && (flags & 0x40) != 0) meshes[0]->place({6 * U, U, 6 * U});
      if (frame == 45) meshes[1]->loadCollMap(u"m");  // once only: nothing more
      engine->update();
    }
  } catch (const LExceptGame&) {
  }
  delete engine;
  return 0;
}
