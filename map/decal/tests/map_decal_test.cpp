// Map decals on a merged map of two strip pieces side by side: placing and replacing, ageing and
// fading, the decal matrix, and the flood that emits the faces touching the decal's box (values
// worked out by hand from the pieces' corners).
#include <cmath>
#include <string>
#include <vector>

#include "map/decal/MapDecal.h"
#include "map/object/MapObject.h"
#include "map/runtime/tests/RuntimeFixture.h"

namespace {

using namespace maptest;
using mapwriter::Piece;

// The nearest-land query stands in as a fixed answer: these tests are about what the decals do with
// the face they get.
class FixedLand : public qm::MapLandFinder {
 public:
  qm::MapFace* nearestLand(const tv::FixedVec3& point, tv::FixedVec3& hit) override {
    asked.push_back(point);
    hit = point;
    return face;
  }
  qm::MapFace* face = nullptr;
  std::vector<tv::FixedVec3> asked;
};

struct Draw {
  const qm::DecalHandle* texture;
  std::vector<L3D_RENDERER_VERTEX> vertices;
};

class Recorder : public qm::DecalDrawTarget {
 public:
  void drawDecalTriangles(const qm::DecalHandle* texture, const L3D_RENDERER_VERTEX* v, uint32_t n) override {
    draws.push_back({texture, std::vector<L3D_RENDERER_VERTEX>(v, v + n)});
  }
  std::vector<Draw> draws;
};

const auto* kStain = reinterpret_cast<const qm::DecalHandle*>(uintptr_t(0x10));
const auto* kShadow = reinterpret_cast<const qm::DecalHandle*>(uintptr_t(0x20));

class MapDecalTest : public MapRuntimeTest {
 protected:
  void SetUp() override {
    MapRuntimeTest::SetUp();
    addPieces({{u"strip", stripPiece()}});
    runtime->registData(runtime->loadData(u"strip"), {0, 0, 0});
    runtime->registData(runtime->loadData(u"strip"), {kTen, 0, 0});
    runtime->setupData();
    land_.face = &land(0);
  }

  qm::MapFace* add(float x, float z, float size, uint32_t fadeIn = 0, uint32_t fadeOut = 100,
                   uint32_t lifetime = 200, float heading = 0.0f) {
    const float centre[3] = {x, 0.0f, z};
    const float sizes[3] = {size, size, size};
    return decals.add(land_, kStain, 0.5f, centre, heading, sizes, fadeIn, fadeOut, lifetime);
  }

  FixedLand land_;
  qm::MapDecals decals;
  Recorder target;
};

TEST_F(MapDecalTest, AddingStoresTheSlotAgainstTheFaceUnderTheCentre) {
  EXPECT_EQ(add(9.0f, 1.0f, 2.0f, 3, 50, 60, 1.0f), &land(0));
  ASSERT_EQ(land_.asked.size(), 1u);
  EXPECT_EQ(land_.asked[0], (tv::FixedVec3{9 * 1024, 0, 1024}));
  ASSERT_EQ(decals.count, 1u);
  const qm::MapDecalSlot& s = decals.slots[0];
  EXPECT_EQ(s.handle, kStain);
  EXPECT_FLOAT_EQ(s.offset[0], 9.0f);  // face 0's corner A is the origin
  EXPECT_FLOAT_EQ(s.offset[2], 1.0f);
  EXPECT_FLOAT_EQ(s.orientation[1], std::sin(-0.5f));
  EXPECT_FLOAT_EQ(s.orientation[3], std::cos(-0.5f));
  EXPECT_FLOAT_EQ(s.inverseSize[0], 0.5f);
  EXPECT_EQ(s.lifetime, 60u);

  land_.face = nullptr;
  EXPECT_EQ(add(50.0f, 50.0f, 1.0f), nullptr);
  EXPECT_EQ(decals.count, 1u) << "no land: nothing added";
}

TEST_F(MapDecalTest, ANinthDecalReplacesTheOldestLowestSlotFirst) {
  for (int i = 0; i < 8; ++i) add(float(i), 1.0f, 1.0f);
  const std::vector<uint32_t> ages = {3, 9, 2, 9, 0, 1, 5, 4};
  for (uint32_t i = 0; i < 8; ++i) decals.slots[i].age = ages[i];
  add(5.0f, 5.0f, 1.0f);
  EXPECT_EQ(decals.count, 8u);
  EXPECT_EQ(decals.slots[1].age, 0u);
  EXPECT_FLOAT_EQ(decals.slots[1].offset[0], 5.0f);
  EXPECT_EQ(decals.slots[3].age, 9u);
}

TEST_F(MapDecalTest, AgeingRemovesDecalsAtTheirLifetime) {
  add(1.0f, 1.0f, 1.0f, 0, 0, 1);  // lifetime 1
  add(2.0f, 1.0f, 1.0f, 0, 0, 5);
  add(3.0f, 1.0f, 1.0f, 0, 0, 1);
  decals.age();
  // Slot 0 ends and takes the last slot, which ends too; the middle decal stays, one frame older.
  ASSERT_EQ(decals.count, 1u);
  EXPECT_FLOAT_EQ(decals.slots[0].offset[0], 2.0f);
  EXPECT_EQ(decals.slots[0].age, 1u);
}

TEST_F(MapDecalTest, FadeRisesThenHoldsThenFalls) {
  qm::MapDecalSlot s;
  s.fadeIn = 9;
  s.fadeOutStart = 15;
  s.lifetime = 20;
  const std::vector<std::pair<uint32_t, float>> cases = {{0, 0.1f},
                                                         {1, 0.2f},
                                                         {8, 0.9f},
                                                         {9, 1.0f},
                                                         {14, 1.0f},
                                                         {15, 1.0f - 1.0f / 6.0f},
                                                         {19, 1.0f - 5.0f / 6.0f}};
  for (const auto& [age, want] : cases) {
    s.age = age;
    EXPECT_FLOAT_EQ(qm::MapDecals::fade(s), want) << age;
  }
}

// A NaN alpha draws nothing, from the script's own alpha or from a fade whose length is the whole u32
// range (a frame of -1 from a script): such a fade runs its course over 2^32 frames rather than
// dividing by zero. What reaches the colour's alpha byte is always defined.
TEST_F(MapDecalTest, NaNAlphasAndUnboundedFadesGiveADefinedAlphaByte) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  struct Case {
    const char* what;
    float alpha;
    uint32_t fadeIn, fadeOutStart, lifetime;
    uint32_t byte;
  };
  const Case cases[] = {
      {"NaN alpha", nan, 0, 100, 200, 0},
      {"infinite alpha", inf, 0, 100, 200, 255},
      {"minus infinite alpha", -inf, 0, 100, 200, 0},
      {"fade-out from 0 over all frames, alpha 0", 0.0f, 0, 0, UINT32_MAX, 0},
      {"fade-out from 0 over all frames, alpha 1", 1.0f, 0, 0, UINT32_MAX, 255},
      {"fade-in over all frames, alpha 0", 0.0f, UINT32_MAX, UINT32_MAX, UINT32_MAX, 0},
      {"fade-in over all frames, alpha 1", 1.0f, UINT32_MAX, UINT32_MAX, UINT32_MAX, 0},
      {"fade-out of 2^32 frames, infinite alpha", inf, 0, 0, UINT32_MAX, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    decals.clear();
    target.draws.clear();
    const float centre[3] = {9.0f, 0.0f, 1.0f}, size[3] = {1.0f, 1.0f, 1.0f};
    ASSERT_NE(decals.add(land_, kStain, c.alpha, centre, 0.0f, size, c.fadeIn, c.fadeOutStart, c.lifetime),
              nullptr);
    const float f = qm::MapDecals::fade(decals.slots[0]);
    EXPECT_TRUE(f >= 0.0f && f <= 1.0f) << f;
    decals.drawMapDecals(*runtime, target);
    decals.flush(target);
    ASSERT_EQ(target.draws.size(), 1u);
    ASSERT_FALSE(target.draws[0].vertices.empty());
    for (const L3D_RENDERER_VERTEX& v : target.draws[0].vertices)
      EXPECT_EQ(v.diffuse, c.byte << 24 | 0xFFFFFFu);
  }
}

TEST_F(MapDecalTest, MatrixMovesTheCentreToTheOriginTurnsAndScales) {
  add(9.0f, 1.0f, 4.0f, 0, 100, 200, float(M_PI / 2));
  qm::MapDecalSlot& s = decals.slots[0];
  s.inverseSize[0] = 0.25f;
  s.inverseSize[1] = 1.0f;
  s.inverseSize[2] = 0.5f;
  const LMat m = qm::MapDecals::matrixOf(s);
  // A quarter turn: world (dx, dy, dz) from the centre becomes (-dz, dy, dx) before scaling.
  const float p[3] = {9.0f, 3.0f, 3.0f}, q[3] = {10.0f, 0.0f, 1.0f};
  float out[3];
  tv::vec3TransformCoord(m, p, out);
  EXPECT_NEAR(out[0], -0.5f, 1e-5f);
  EXPECT_NEAR(out[1], 3.0f, 1e-5f);
  EXPECT_NEAR(out[2], 0.0f, 1e-5f);
  tv::vec3TransformCoord(m, q, out);
  EXPECT_NEAR(out[0], 0.0f, 1e-5f);
  EXPECT_NEAR(out[2], 0.5f, 1e-5f);
}

TEST_F(MapDecalTest, FloodEmitsTheFacesTouchingTheBoxOnly) {
  add(9.0f, 1.0f, 1.0f);
  decals.offset[1] = 0.25f;
  const uint32_t stamp = runtime->decalStamp;
  decals.drawMapDecals(*runtime, target);
  decals.flush(target);
  // The decal's box spans x 8.5 to 9.5: the second piece's faces (x from 10) lie wholly beyond it
  // and are reached (across the joined edge and the corner fans) but not emitted.
  ASSERT_EQ(target.draws.size(), 1u);
  const Draw& d = target.draws[0];
  EXPECT_EQ(d.texture, kStain);
  ASSERT_EQ(d.vertices.size(), 6u);
  // Face 0 (0,0,0) (10,0,10) (10,0,0), then its neighbour across A-B, face 1 (0,0,0) (0,0,10) (10,0,10).
  // (What the texture coordinates make of a picture is the next test's.)
  const float want[6][3] = {{0, 0, -8.5f}, {10, 10, 1.5f}, {10, 0, 1.5f},
                            {0, 0, -8.5f}, {0, 10, -8.5f}, {10, 10, 1.5f}};
  for (int i = 0; i < 6; ++i) {
    const L3D_RENDERER_VERTEX& v = d.vertices[i];
    EXPECT_FLOAT_EQ(v.position[0], want[i][0]) << i;
    EXPECT_FLOAT_EQ(v.position[1], 0.25f) << i;
    EXPECT_FLOAT_EQ(v.position[2], want[i][1]) << i;
    EXPECT_FLOAT_EQ(v.tex[0], want[i][2]) << i;
    EXPECT_EQ(v.diffuse, 0x7FFFFFFFu) << i;  // alpha 0.5, white
  }
  EXPECT_EQ(runtime->visitStamp(land(3)), stamp) << "reached across the joined edge";
  EXPECT_EQ(runtime->visitStamp(land(2)), stamp) << "reached through the corner fan";
  EXPECT_EQ(runtime->decalStamp, stamp + 1);
}

// What a player sees of a decal on flat land: the emitted triangles seen from above, each pixel of
// the ground (a 0.125 grid) taking the texture coordinates interpolated across its triangle and
// sampling a round stain (opaque inside the circle that touches the picture's edges; transparent
// outside it and beyond the picture, as the clamp to a zero border gives). The stain must cover
// the ellipse that the decal's size and heading make of that circle: a round stain looks round.
class StainPicture {
 public:
  explicit StainPicture(const std::vector<Draw>& draws) {
    for (const Draw& d : draws) vertices.insert(vertices.end(), d.vertices.begin(), d.vertices.end());
  }
  // Whether the stain covers the ground at (x, z).
  bool covered(float x, float z) const {
    for (size_t t = 0; t + 2 < vertices.size(); t += 3) {
      const L3D_RENDERER_VERTEX& a = vertices[t];
      const L3D_RENDERER_VERTEX& b = vertices[t + 1];
      const L3D_RENDERER_VERTEX& c = vertices[t + 2];
      const float area = (b.position[0] - a.position[0]) * (c.position[2] - a.position[2]) -
                         (c.position[0] - a.position[0]) * (b.position[2] - a.position[2]);
      if (area == 0.0f) continue;
      const float wb = ((x - a.position[0]) * (c.position[2] - a.position[2]) -
                        (c.position[0] - a.position[0]) * (z - a.position[2])) /
                       area;
      const float wc = ((b.position[0] - a.position[0]) * (z - a.position[2]) -
                        (x - a.position[0]) * (b.position[2] - a.position[2])) /
                       area;
      const float wa = 1.0f - wb - wc;
      if (wa < 0.0f || wb < 0.0f || wc < 0.0f) continue;
      const float u = wa * a.tex[0] + wb * b.tex[0] + wc * c.tex[0];
      const float v = wa * a.tex[1] + wb * b.tex[1] + wc * c.tex[1];
      if (u < 0.0f || u > 1.0f || v < 0.0f || v > 1.0f) return false;
      return (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) <= 0.25f;
    }
    return false;
  }

 private:
  std::vector<L3D_RENDERER_VERTEX> vertices;
};

TEST_F(MapDecalTest, ARoundStainAndARoundShadowLookRoundOnFlatLand) {
  struct Case {
    const char* what;
    float heading;  // radians (the map decal's; the shadow's object heading)
    float size[3];
    bool shadow;
    // The covered ellipse around (5, 5): semi-axes along x and z.
    float ax, az;
  };
  const Case cases[] = {
      {"stain", 0.0f, {4, 1, 4}, false, 2, 2},
      {"turned stain", 0.7f, {4, 1, 4}, false, 2, 2},
      {"long stain, a quarter turn", float(M_PI / 2), {6, 1, 2}, false, 1, 3},
      {"shadow", 0.0f, {2, 1, 2}, true, 1, 1},
      {"shadow of a turned object", 0.9f, {2, 1, 2}, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    target.draws.clear();
    decals.clear();
    if (c.shadow) {
      // The matrix of an object at (5, 0, 5) standing on the ground (height scale 1) whose
      // shadow is scaled by the size, as objectSetShadow and the object's frame make it.
      const float q[4] = {0.0f, std::sin(-c.heading / 2.0f), 0.0f, std::cos(-c.heading / 2.0f)};
      const float t[3] = {-5.0f, 0.0f, -5.0f};
      const float one[3] = {1.0f, 1.0f, 1.0f};
      const float identity[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      const float zero[3] = {0.0f, 0.0f, 0.0f};
      const float inverse[3] = {1.0f / c.size[0], 1.0f / c.size[1], 1.0f / c.size[2]};
      const LMat m = qm::concatTransform(qm::makeScaledTransform(q, t, one),
                                         qm::makeScaledTransform(identity, zero, inverse));
      decals.flood(*runtime, target, land(0), m, kShadow, 1.0f);
    } else {
      const float centre[3] = {5.0f, 0.0f, 5.0f};
      ASSERT_NE(decals.add(land_, kStain, 1.0f, centre, c.heading, c.size, 0, 10, 20), nullptr);
      decals.drawMapDecals(*runtime, target);
    }
    decals.flush(target);
    const StainPicture picture(target.draws);
    int inside = 0, bare = 0, stained = 0;
    std::string first;
    for (float x = 0.0625f; x < 20.0f; x += 0.125f) {
      for (float z = 0.0625f; z < 10.0f; z += 0.125f) {
        const float q = (x - 5.0f) * (x - 5.0f) / (c.ax * c.ax) + (z - 5.0f) * (z - 5.0f) / (c.az * c.az);
        const bool wrong = q < 0.9f ? !picture.covered(x, z) : q > 1.1f && picture.covered(x, z);
        inside += q < 0.9f;
        if (!wrong) continue;
        ++(q < 0.9f ? bare : stained);
        if (first.empty()) first = std::to_string(x) + ", " + std::to_string(z);
      }
    }
    EXPECT_GT(inside, 100);
    EXPECT_EQ(bare, 0) << "pixels left bare inside the stain, first at " << first;
    EXPECT_EQ(stained, 0) << "pixels stained outside it, first at " << first;
  }
}

TEST_F(MapDecalTest, ADecalInsideOneLargeFaceIsStillDrawn) {
  add(7.0f, 2.0f, 0.5f);  // a box far from every corner, inside face 0
  decals.drawMapDecals(*runtime, target);
  decals.flush(target);
  // Face 0 first; face 1 is emitted too (on no axis do all its corners lie on one side of the box).
  ASSERT_EQ(target.draws.size(), 1u);
  ASSERT_EQ(target.draws[0].vertices.size(), 6u);
  EXPECT_FLOAT_EQ(target.draws[0].vertices[1].position[0], 10.0f);
  EXPECT_FLOAT_EQ(target.draws[0].vertices[1].position[2], 10.0f);
}

TEST_F(MapDecalTest, ANewMergeDropsTheDecalsOfTheFacesItReplaces) {
  // The runtime's own decals are what a script places; they must not outlive the faces they name.
  const float centre[3] = {9.0f, 0.0f, 1.0f}, size[3] = {1.0f, 1.0f, 1.0f};
  ASSERT_NE(runtime->decals.add(land_, kStain, 1.0f, centre, 0.0f, size, 0, 10, 20), nullptr);
  addPieces({{u"stage", stripPiece()}});
  runtime->setupData();
  EXPECT_EQ(runtime->decals.count, 0u);
  runtime->decals.drawMapDecals(*runtime, target);
  runtime->decals.flush(target);
  EXPECT_TRUE(target.draws.empty());
}

TEST_F(MapDecalTest, TextureChangesDrawTheBatchAndTheStampWraps) {
  add(9.0f, 1.0f, 1.0f, 9, 100, 200);  // age 0 of a fade-in of 9: a tenth of its alpha
  runtime->decalStamp = UINT32_MAX;
  decals.drawMapDecals(*runtime, target);
  EXPECT_EQ(runtime->decalStamp, 1u);
  EXPECT_TRUE(target.draws.empty()) << "batched until the texture changes";
  decals.flood(*runtime, target, land(0), qm::MapDecals::matrixOf(decals.slots[0]), kShadow, 1.0f);
  ASSERT_EQ(target.draws.size(), 1u);
  EXPECT_EQ(target.draws[0].texture, kStain);
  EXPECT_EQ(target.draws[0].vertices[0].diffuse, (uint32_t(0.05f * 255.0f) << 24) | 0xFFFFFFu);
  decals.flush(target);
  ASSERT_EQ(target.draws.size(), 2u);
  EXPECT_EQ(target.draws[1].texture, kShadow);
  EXPECT_EQ(target.draws[1].vertices.size(), 6u);
  decals.flush(target);
  EXPECT_EQ(target.draws.size(), 2u) << "an empty batch draws nothing";
}

}  // namespace
