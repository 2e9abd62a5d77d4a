// Effect drawing: the shapes and user models in view space, colour packing, the depth-sorted groups,
// batching and its splits, and the draw callback's states on the recording Direct3D 9 device.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model3d/tests/EffectTestHost.h"
#include "platform/d3d9/D3D9Adapter.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/TvMath.h"
#include "render3d/device/L3DDevice.h"

using namespace effecttest;

namespace {

// One drawn vertex reduced to its position and texture coordinate, for comparison with expected
// tables.
struct V {
  float x, y, z, u, v;
};

class EffectDraw : public EffectTest {
 protected:
  // Definition: one texture (so slots exist), the given images, the simple user model.
  void define(std::vector<ew::Image> images, std::vector<ew::Model> models = ew::simpleDefinition().models,
              uint32_t textures = 1) {
    // The number of texture options sets how many textures, and therefore slot arrays, the manager
    // has; image texture indices must stay below it.
    ew::Definition d;
    d.textureOptions.assign(textures, 0);
    d.images = std::move(images);
    d.models = std::move(models);
    setDefinition(d);
  }
  // Plays one effect showing each (image, model) pair in one part of its own, stepped once.
  L3D_EFFECT_WORKROOT* show(std::vector<std::pair<int32_t, int32_t>> shown, std::vector<ew::Event> extra = {},
                            uint32_t id = 1) {
    // Each pair becomes one spawned part with flags 1. The third IMAGE argument is shown.size() -
    // i, so with three pairs the offsets run 3, 2, 1, and the last pair ends up first in the
    // sorted list. Each call loads under its own id and a name such as "data2", so several shows
    // can coexist.
    ew::Data d;
    ew::Root root;
    root.rootPart.events = extra;
    root.rootPart.events.push_back(ew::ev(100, EV_END));
    for (size_t i = 0; i < shown.size(); ++i) {
      root.rootPart.events.push_back(ew::ev(0, EV_SPAWN).u(uint32_t(i)));
      ew::Part p;
      p.flags = 1;
      p.events = {ew::ev(0, EV_IMAGE).i(shown[i].first).i(shown[i].second).u(uint32_t(shown.size() - i)),
                  ew::ev(100, EV_END)};
      root.parts.push_back(p);
    }
    d.roots.push_back(root);
    play(loadData(d, id, ("data" + std::to_string(id)).c_str()));
    manager.Task();
    return manager.GetFirstInstance();
  }
  // The single element drawn (sorted mode) as positions and texture coordinates.
  std::vector<V> drawnVertices(size_t group = 0, size_t element = 0) {
    // at() throws if the group or element is missing, so a test that expected more drawing fails
    // there rather than reading past the end.
    std::vector<V> out;
    for (const L3D_RENDERER_VERTEX& v : host.sorted.at(group).elements.at(element).vertices)
      out.push_back({v.position[0], v.position[1], v.position[2], v.tex[0], v.tex[1]});
    return out;
  }
};

void expectVertices(const std::vector<V>& got, const std::vector<V>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // Positions pass through the view transform, so they get a tolerance of 1e-6. Texture
    // coordinates are copied from the image rectangle, so they must match exactly.
    EXPECT_NEAR(got[i].x, want[i].x, 1e-6) << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-6) << i;
    EXPECT_NEAR(got[i].z, want[i].z, 1e-6) << i;
    EXPECT_EQ(got[i].u, want[i].u) << i;
    EXPECT_EQ(got[i].v, want[i].v) << i;
  }
}

// Shape -1 is a quad in the xy plane, -6 lies in the zy plane, -7 lies in the xz plane, -2 is a
// cross of two strips, and -3 is a star of three 3x3 grids. With pivot (0.25, 0.75) the quad spans
// x from -0.25 to 0.75 and y from -0.25 to 0.75. The midpoints um = 0.5 and vm = 0.75 are the
// centres of the image's u and v ranges.
TEST_F(EffectDraw, BuiltInShapesFollowTheirTables) {
  ew::Image im;
  im.rect[0] = 0.25f;  // L
  im.rect[1] = 0.5f;   // T
  im.rect[2] = 0.75f;  // R
  im.rect[3] = 1.0f;   // B
  im.pivot[0] = 0.25f;
  im.pivot[1] = 0.75f;
  define({im});
  const float L = 0.25f, T = 0.5f, R = 0.75f, B = 1.0f, px = 0.25f, py = 0.75f, um = 0.5f, vm = 0.75f;
  show({{0, -1}, {0, -6}, {0, -7}, {0, -2}, {0, -3}});
  manager.Draw(true);
  ASSERT_EQ(host.sorted.size(), 1u);
  ASSERT_EQ(host.sorted[0].elements.size(), 5u);
  // Parts were given descending order offsets, so the draw list holds them last first.
  expectVertices(
      drawnVertices(0, 4),
      {{-px, py, 0, L, T}, {-px, py - 1, 0, L, B}, {1 - px, py, 0, R, T}, {1 - px, py - 1, 0, R, B}});
  expectVertices(
      drawnVertices(0, 3),
      {{0, py, px, L, T}, {0, py - 1, px, L, B}, {0, py, px - 1, R, T}, {0, py - 1, px - 1, R, B}});
  expectVertices(
      drawnVertices(0, 2),
      {{-px, 0, -py, L, T}, {-px, 0, 1 - py, L, B}, {1 - px, 0, -py, R, T}, {1 - px, 0, 1 - py, R, B}});
  // Each strip has three columns at h = -0.25, 0.25 and 0.75, each column giving a top vertex and
  // a bottom vertex. The second strip repeats the first in the zy plane.
  std::vector<V> cross;
  for (int strip = 0; strip < 2; ++strip) {
    for (int c = 0; c < 3; ++c) {
      const float h = float(c) * 0.5f - px, u = c == 0 ? L : c == 1 ? um : R;
      if (strip == 0) {
        cross.push_back({h, py, 0, u, T});
        cross.push_back({h, py - 1, 0, u, B});
      } else {
        cross.push_back({0, py, h, u, T});
        cross.push_back({0, py - 1, h, u, B});
      }
    }
  }
  expectVertices(drawnVertices(0, 1), cross);
  std::vector<V> star;
  // The nine grid points as (column, row) in stored order: the top two rows column by column, then
  // the bottom row. Grid 0 lies in xy, grid 1 in zy, and grid 2 puts g on x and h on z.
  const int order[9][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
  for (int grid = 0; grid < 3; ++grid) {
    for (const auto& cr : order) {
      const float h = float(cr[0]) * 0.5f - px, g = py - float(cr[1]) * 0.5f;
      const float u = cr[0] == 0 ? L : cr[0] == 1 ? um : R, v = cr[1] == 0 ? T : cr[1] == 1 ? vm : B;
      if (grid == 0) star.push_back({h, g, 0, u, v});
      if (grid == 1) star.push_back({0, g, h, u, v});
      if (grid == 2) star.push_back({g, 0, h, u, v});
    }
  }
  expectVertices(drawnVertices(0, 0), star);
  // A quad is two triangles sharing the 1-2 edge. The cross repeats this for each of its four
  // quads, with the second strip's indices shifted by 6.
  EXPECT_EQ(host.sorted[0].elements[4].indices, (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
  EXPECT_EQ(
      host.sorted[0].elements[1].indices,
      (std::vector<uint16_t>{0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5, 6, 7, 8, 8, 7, 9, 8, 9, 10, 10, 9, 11}));
  const std::vector<uint16_t>& starIndices = host.sorted[0].elements[0].indices;
  // 3 grids x 4 quads x 6 indices = 72.
  ASSERT_EQ(starIndices.size(), 72u);
  // Third quad of the second grid (b = 9): (b+1, b+6, b+3, b+7) as 10-15-12 and 12-15-16.
  EXPECT_EQ(std::vector<uint16_t>(starIndices.begin() + 36, starIndices.begin() + 42),
            (std::vector<uint16_t>{10, 15, 12, 12, 15, 16}));
  for (const auto& e : host.sorted[0].elements) EXPECT_TRUE(e.sortVerticesAreVertices);
}

TEST_F(EffectDraw, PivotPlacesTheQuadAroundTheOrigin) {
  struct Case {
    float px, py;
    float minX, maxX, minY, maxY;
  };
  // The quad spans x from -px to 1 - px and y from py - 1 to py. For example, pivot (0, 1) gives x
  // from 0 to 1 and y from 0 to 1.
  const std::vector<Case> cases = {
      {0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f},
      {0, 0, 0, 1, -1, 0},  // the origin at the top-left corner
      {0, 1, 0, 1, 0, 1},   // at the bottom-left corner
  };
  std::vector<ew::Image> images;
  for (const Case& c : cases) {
    ew::Image im;
    im.pivot[0] = c.px;
    im.pivot[1] = c.py;
    images.push_back(im);
  }
  define(images);
  show({{0, -1}, {1, -1}, {2, -1}});
  manager.Draw(true);
  for (size_t i = 0; i < cases.size(); ++i) {
    // Elements are read back to front because the parts were given descending offsets.
    const std::vector<V> v = drawnVertices(0, cases.size() - 1 - i);
    // The starting values 9 and -9 lie beyond any corner, so the first vertex always replaces
    // them.
    float minX = 9, maxX = -9, minY = 9, maxY = -9;
    for (const V& p : v) {
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
    EXPECT_EQ(std::vector<float>({minX, maxX, minY, maxY}),
              std::vector<float>({cases[i].minX, cases[i].maxX, cases[i].minY, cases[i].maxY}))
        << i;
  }
}

TEST_F(EffectDraw, ColoursArePackedAndClamped) {
  const float a[4] = {1.2f, -0.3f, 0.5f, 0.25f};
  // The alpha from index 3 is the top byte, then red, green and blue. Worked through: 0.25 x 255 +
  // 0.5 = 64.25 gives 0x40, 1.2 clamps to 0xFF, -0.3 clamps to 0, and 0.5 x 255 + 0.5 = 128 gives
  // 0x80.
  EXPECT_EQ(l3dEffectPackColor(a), 0x40FF0080u);
  const float b[4] = {NAN, 1.0f, 0.0f, 0.999f};
  // NaN gives 0. 0.999 x 255 + 0.5 = 255.245 still truncates to 255.
  EXPECT_EQ(l3dEffectPackColor(b), 0xFF00FF00u);
  const float c[4] = {0.002f, 0.001f, 1.0f / 255.0f, 0};
  // 0.002 gives 1.01 and so 1, while 0.001 gives 0.755 and so 0. 1/255 rounds to 1.
  EXPECT_EQ(l3dEffectPackColor(c), 0x00010001u);
  // Every component through every byte position against the rule written out: 255 from 1 up, 0 from 0
  // down and for NaN, else c x 255 + 0.5 truncated.
  auto component = [](float v) -> uint32_t {
    if (v >= 1.0f) return 255;
    if (!(v > 0.0f)) return 0;
    return uint32_t(v * 255.0f + 0.5f);
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {-0.0f, 0.0f,       1e-45f,        -1e-45f,       0.5f,   0.99999994f,
                          1.0f,  1.0000001f, 2.0f / 255.0f, 1.5f / 255.0f, 0.3f,   inf,
                          -inf,  NAN,        -NAN,          1e30f,         -1e30f, 0.1f};
  // Each value is tested against green 0.7 and against itself. The second array rotates the
  // components, so r and g also land in the alpha, green and blue bytes.
  for (float r : values) {
    for (float g : {0.7f, r}) {
      const float color[4] = {r, g, 0.25f, r};
      const uint32_t want = component(r) << 24 | component(r) << 16 | component(g) << 8 | component(0.25f);
      EXPECT_EQ(l3dEffectPackColor(color), want) << r << " " << g;
      const float swapped[4] = {0.25f, r, r, g};
      EXPECT_EQ(l3dEffectPackColor(swapped),
                component(g) << 24 | component(0.25f) << 16 | component(r) << 8 | component(r))
          << r;
    }
  }
}

// The colour velocity takes 0.25 from alpha on every step. After step 1, alpha 0.75 packs to 191;
// from step 4 on it is 0. Red 1, green 0.5 and blue 0 pack to the fixed low bytes 0x00FF8000.
TEST_F(EffectDraw, ShapesTakeTheShownColourOfEveryStep) {
  define({ew::Image{}});
  ew::Data d;
  ew::Root root;
  root.rootPart.events = {ew::ev(0, EV_IMAGE).u(0).i(-1).u(0), ew::ev(0, EV_COLOR).f(1).f(0.5f).f(0).f(1),
                          ew::ev(0, EV_COLOR_VEL).f(0).f(0).f(0).f(-0.25f), ew::ev(100, EV_END)};
  d.roots.push_back(root);
  play(loadData(d));
  for (int step = 1; step <= 6; ++step) {
    manager.Task();
    host.sorted.clear();
    manager.Draw(true);
    // The clamp keeps the expected alpha from going negative on steps 5 and 6.
    const float alpha = std::max(0.0f, 1.0f - 0.25f * float(step));
    const uint32_t want = (alpha > 0 ? uint32_t(alpha * 255.0f + 0.5f) : 0u) << 24 | 0x00FF8000u;
    for (const L3D_RENDERER_VERTEX& v : host.sorted.at(0).elements.at(0).vertices)
      EXPECT_EQ(v.diffuse, want) << step;
  }
}

// The image rectangle is u from 0.5 to 1 and v from 0 to 0.5. The model's texture coordinates are
// mapped into it: corner (1, 0) gives u = 1, and corner (0, 1) gives v = 0.5.
TEST_F(EffectDraw, UserModelsMapIntoTheImageAndTintTheirVertices) {
  ew::Image im;
  im.rect[0] = 0.5f;
  im.rect[2] = 1.0f;
  im.rect[1] = 0.0f;
  im.rect[3] = 0.5f;
  im.color[3] = 0.5f;
  ew::Model m = ew::simpleDefinition().models[0];
  m.vertices[1].color[0] = 0.5f;
  define({im}, {m});
  host.view = LMat::Identity();
  host.view.m[3][2] = -5;  // the camera 5 units back
  show({{0, 0}});
  manager.Draw(true);
  ASSERT_EQ(host.sorted.size(), 1u);
  expectVertices(drawnVertices(), {{0, 0, -5, 0.5f, 0}, {1, 0, -5, 1.0f, 0}, {0, 1, -5, 0.5f, 0.5f}});
  const auto& vs = host.sorted[0].elements[0].vertices;
  EXPECT_EQ(vs[0].diffuse, 0x80FFFFFFu);  // shown alpha 0.5 from the image colour
  // The vertex's red 0.5 packs to 0x80. Alpha 0.5 from the image colour also gives 0x80, since
  // 127.5 + 0.5 = 128.
  EXPECT_EQ(vs[1].diffuse, 0x8080FFFFu);
  EXPECT_EQ(host.sorted[0].elements[0].indices, (std::vector<uint16_t>{0, 1, 2}));
  // The group's position is the view-space origin of the instance, which the camera translation
  // moved to z = -5.
  EXPECT_EQ(host.sorted[0].position[2], -5.0f);
}

TEST_F(EffectDraw, CameraFacingQuadIgnoresTheInstanceRotation) {
  define({ew::Image{}});
  ew::Data d;
  ew::Root root;
  root.rootPart.events = {ew::ev(0, EV_IMAGE).u(0).i(-1).u(0), ew::ev(0, EV_SPAWN).u(0), ew::ev(100, EV_END)};
  ew::Part p;
  p.flags = 1;
  p.events = {ew::ev(0, EV_IMAGE).u(0).i(-4).u(1), ew::ev(0, EV_SCALE).f(2).f(2).f(2), ew::ev(100, EV_END)};
  root.parts.push_back(p);
  d.roots.push_back(root);
  // The quaternion (0, sin 45 degrees, 0, cos 45 degrees) is a turn of 90 degrees about y.
  const float s = std::sin(float(M_PI) / 4), c = std::cos(float(M_PI) / 4);
  const float offset[3] = {0, 0, -3}, rotation[4] = {0, s, 0, c}, scale[3] = {1, 1, 1};
  // The instance is placed 3 units down z with that rotation and unit scale.
  manager.Play(loadData(d), 0, 0, -1, offset, rotation, scale, nullptr, nullptr, nullptr, nullptr);
  manager.Task();
  manager.Draw(true);
  ASSERT_EQ(host.sorted.size(), 1u);
  // The root's plain quad, with offset 0, comes before the spawned camera-facing quad, with offset
  // 1.
  const std::vector<V> turned = drawnVertices(0, 0), facing = drawnVertices(0, 1);
  // The plain quad turned 90 degrees about y lies in the zy plane; the camera-facing one stays
  // in the xy plane at the part's place, sized by the part's scale.
  for (const V& v : turned) EXPECT_NEAR(v.x, 0.0f, 1e-6);
  float minX = 9, maxX = -9;
  for (const V& v : facing) {
    EXPECT_NEAR(v.z, -3.0f, 1e-6);
    minX = std::min(minX, v.x);
    maxX = std::max(maxX, v.x);
  }
  // The part's scale of 2 makes the facing quad 2 units wide.
  EXPECT_NEAR(maxX - minX, 2.0f, 1e-6);
}

TEST_F(EffectDraw, TrailRibbonNeedsTwoPoints) {
  ew::Image im;
  im.rect[0] = 0.0f;
  im.rect[2] = 1.0f;
  define({im});
  ew::Data d;
  ew::Root root;
  root.rootPart.events = {ew::ev(0, EV_IMAGE).u(0).i(-5).u(0), ew::ev(0, EV_TRAIL).u(4).u(1).f(0),
                          ew::ev(100, EV_END)};
  d.roots.push_back(root);
  L3D_EFFECT_DATA* data = loadData(d);
  float a[3] = {0, 0, 0}, b[3] = {0, 1, 0};
  int key = 0;
  play(data, 0, &key, nullptr, a, b);
  manager.Task();
  manager.Draw(true);
  // After the first step the tracker holds one point, and a ribbon needs two.
  EXPECT_TRUE(host.sorted.empty());  // one point: nothing, and an empty group is not registered
  // Moving both ends 1 along x gives a second point at x = 1.
  a[0] = b[0] = 1;
  manager.Task();
  manager.Draw(true);
  ASSERT_EQ(host.sorted.size(), 1u);
  // Lives 3 (older) and 4 (newer) of 4: u from 0.75 to 1.
  expectVertices(drawnVertices(),
                 {{0, 0, 0, 0.75f, 0}, {0, 1, 0, 0.75f, 1}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}});
  EXPECT_EQ(host.sorted[0].elements[0].indices, (std::vector<uint16_t>{0, 1, 2, 2, 1, 3}));
  manager.DetachKey(&key);
}

TEST_F(EffectDraw, TrailVerticesMatchThePointByPointTransformBitForBit) {
  // The ribbon transforms its points four at a time; every record must be the one the point-by-point
  // transform (with its division by w) makes, for any window position, any point count (whole
  // groups of four and the rest) and views and points with signed zeros, infinities and NaNs.
  ew::Image im;
  im.rect[0] = 0.125f;
  im.rect[1] = 0.25f;
  im.rect[2] = 0.875f;
  im.rect[3] = 1.0f;
  define({im});
  ew::Data d;
  ew::Root root;
  root.rootPart.events = {ew::ev(0, EV_IMAGE).u(0).i(-5).u(0), ew::ev(0, EV_TRAIL).u(7).u(1).f(0),
                          ew::ev(100, EV_END)};
  d.roots.push_back(root);
  float a[3] = {0, 0, 0}, b[3] = {0, 1, 0};
  int key = 0;
  play(loadData(d), 0, &key, nullptr, a, b);
  manager.Task();
  // The root part's tracker. The test writes its points directly instead of moving the instance.
  L3D_EFFECT_TRACKER& t = *manager.GetFirstInstance()->rootPart.tracker;

  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // The views cover a plain rotation with a negative-zero translation, a perspective projection
  // where w varies, an all-negative-zero matrix, and matrices holding one NaN or one infinity.
  LMat turned = LMat::Identity();  // a turn about z and a translation: w stays 1
  turned.m[0][0] = turned.m[1][1] = 0.6f;
  turned.m[0][1] = 0.8f;
  turned.m[1][0] = -0.8f;
  turned.m[3][0] = -0.0f;
  turned.m[3][2] = -10.0f;
  LMat projection;
  platform::D3DXMatrixPerspectiveFovRH(&projection, 0.8f, 1.5f, 0.5f, 100.0f);
  LMat negativeZero;
  for (auto& row : negativeZero.m)
    for (float& v : row) v = -0.0f;
  negativeZero.m[3][3] = 1.0f;
  LMat withNaN = turned, withInf = turned;
  withNaN.m[2][1] = nan;
  withInf.m[0][2] = inf;
  const LMat views[] = {turned, projection, negativeZero, withNaN, withInf};
  const float points[][3] = {{0, 0, 0},    {-0.0f, -0.0f, -0.0f}, {1.5f, -2.25f, 7}, {inf, 1, 2},
                             {1, nan, 2},  {1e30f, 1e30f, 1e30f}, {3, 4, -5},        {-0.0f, 2, -0.0f},
                             {0.5f, 0, 0}, {-7, 0.25f, 100}};
  // The lives include -0 and NaN, so the u values also cover signed zero and NaN.
  const float lives[] = {7, 6.5f, -0.0f, 0.25f, 3, nan, 1, 5, 2, 4};
  const size_t kinds = std::size(points);

  for (size_t view = 0; view < std::size(views); ++view) {
    host.view = views[view];
    for (uint32_t n = 2; n <= 10; ++n) {
      // Slot 0, a slot in the middle, and kL3dEffectTrailSlots - n, which puts the last of the n
      // points in the last slot.
      for (uint32_t first : {0u, 61u, kL3dEffectTrailSlots - n}) {
        t.first = first;
        // A count of n - 1 plus the provisional point gives the n points drawn, which the 2n
        // vertex check confirms.
        t.count = n - 1;
        t.provisional = 1;
        for (uint32_t i = 0; i < n; ++i) {
          L3D_EFFECT_TRACKPOINT p;
          // The point and life indices are rotated by view and n, so each run combines different
          // inputs.
          p.life = lives[(i + view) % kinds];
          std::copy(points[(i + n) % kinds], points[(i + n) % kinds] + 3, p.a);
          std::copy(points[(i + 3 * n + 1) % kinds], points[(i + 3 * n + 1) % kinds] + 3, p.b);
          t.SetPoint(i, p);
        }
        host.sorted.clear();
        manager.Draw(true);
        ASSERT_EQ(host.sorted.size(), 1u);
        const std::vector<L3D_RENDERER_VERTEX>& got = host.sorted[0].elements.at(0).vertices;
        ASSERT_EQ(got.size(), 2 * n);
        const float L = 0.125f, T = 0.25f, R = 0.875f, B = 1.0f;
        // The expected u is worked out here the same way for every vertex, as L + du x life.
        const float du = (R - L) * t.inverseLife;
        for (uint32_t i = 0; i < 2 * n; ++i) {
          // Vertices come in pairs from one point: even ones from a, odd ones from b.
          const L3D_EFFECT_TRACKPOINT p = t.Point(i / 2);
          L3D_RENDERER_VERTEX want;
          // Zeroing the expected vertex first makes every field the ribbon does not fill compare
          // as zero, padding included.
          std::memset(&want, 0, sizeof want);
          tv::vec3TransformCoord(views[view], i % 2 == 0 ? p.a : p.b, want.position);
          want.diffuse = 0xFFFFFFFFu;
          want.tex[0] = L + du * p.life;
          want.tex[1] = i % 2 == 0 ? T : B;
          // Which NaN an operation passes on when both operands are NaNs is the compiler's choice of
          // operand order; any NaN stands for any other.
          auto same = [](float x, float y) {
            return std::isnan(x) ? std::isnan(y) : std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y);
          };
          for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(same(got[i].position[c], want.position[c]))
                << "view " << view << ", " << n << " points from slot " << first << ", vertex " << i << ", "
                << c;
          EXPECT_TRUE(same(got[i].tex[0], want.tex[0]) && same(got[i].tex[1], want.tex[1])) << i;
          // Compares, starting at weights, offsetof(tex) minus 12 bytes against the zeroed
          // expectation. This covers the fields between the position and tex, diffuse among them.
          EXPECT_EQ(std::memcmp(&got[i].weights, &want.weights, offsetof(L3D_RENDERER_VERTEX, tex) - 12), 0)
              << i;
        }
      }
    }
  }
  manager.DetachKey(&key);
}

TEST_F(EffectDraw, HiddenInstancesAreNotDrawn) {
  define({ew::Image{}});
  L3D_EFFECT_WORKROOT* instance = show({{0, -1}});
  // kHidden with a hold count of 5 removes the instance from drawing. Clearing the flags draws it
  // again in the same frame, with no step in between.
  instance->holdFlags = L3D_EFFECT_WORKROOT::kHidden;
  instance->holdCount = 5;
  manager.Draw(true);
  EXPECT_TRUE(host.sorted.empty());
  instance->holdFlags = 0;
  manager.Draw(true);
  EXPECT_EQ(host.sorted.size(), 1u);
}

TEST_F(EffectDraw, SortedElementsCarryTheirSlotAndOrderFlag) {
  // Image 0 uses texture 0 and blend 0, image 1 uses texture 0 and blend 1, and image 2 uses
  // texture 1 and blend 6. The slot an element gets is slots[blend] of its image's texture.
  std::vector<ew::Image> images(3);
  images[1].blend = 1;
  images[2].texture = 1;
  images[2].blend = 6;
  define(images, ew::simpleDefinition().models, 2);
  show({{0, -1}, {1, -1}, {2, -1}});
  manager.Draw(true);
  ASSERT_EQ(host.sorted.size(), 1u);
  const auto& e = host.sorted[0].elements;
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[2].slot, &manager.textures[0].slots[0]);
  EXPECT_EQ(e[2].flags, 1u);
  EXPECT_EQ(e[1].slot, &manager.textures[0].slots[1]);
  EXPECT_EQ(e[1].flags, 3u);
  EXPECT_EQ(e[0].slot, &manager.textures[1].slots[6]);
  EXPECT_EQ(e[0].flags, 3u);
  // The elements are reused in the next frame.
  host.sorted.clear();
  manager.Draw(true);
  EXPECT_EQ(host.sorted.size(), 1u);
  // After a second frame of the same three elements the pool still holds 64 elements.
  EXPECT_EQ(manager.elementCount, 64u);
}

TEST_F(EffectDraw, BadTexturesBlendsAndModelIndicesAreFatalWhenShown) {
  std::vector<ew::Image> images(3);
  // Blend 12 lies outside the twelve blend modes 0 to 11. Index 3 is out of range for a model of
  // three vertices.
  images[1].texture = 1;  // only texture 0 exists
  images[2].blend = 12;
  ew::Model bad = ew::simpleDefinition().models[0];
  bad.indices = {0, 1, 3};  // three vertices
  define(images, {ew::simpleDefinition().models[0], bad});
  // The file loads; only showing the bad entries is refused.
  show({{0, -1}}, {}, 1);
  manager.Draw(true);
  manager.StopAll();
  show({{1, -1}}, {}, 2);
  EXPECT_EQ(fatal([&] { manager.Draw(true); }), "[L3DEffectManager::Draw] テクスチャ番号が不正(1/1)");
  manager.StopAll();
  show({{2, -1}}, {}, 3);
  // A bad blend is refused in batched drawing too.
  EXPECT_EQ(fatal([&] { manager.Draw(false); }), "[L3DEffectManager::Draw] 未対応のblend(12)");
  manager.StopAll();
  show({{0, 1}}, {}, 4);
  EXPECT_EQ(fatal([&] { manager.Draw(true); }), "[L3DEffectManager::Draw] モデル1の頂点番号が不正(3/3)");
}

// The callback and batching on the recording device.
class EffectDevice : public EffectDraw {
 protected:
  void SetUp() override {
    EffectDraw::SetUp();
    // The recording device with full logging keeps every draw call, its render states and its
    // buffers for inspection.
    platform::d3d9ResetForTests();
    platform::d3d9SetBackendChoice("none");
    platform::d3d9SetLogLevel(platform::D3D9LogLevel::kFull);
    platform::messageBoxSetEcho(false);
    platform::registerClass(u"EffectDevice", platform::defWindowProc);
    window = platform::createWindow(0, u"EffectDevice", u"test", platform::WS_POPUP, 0, 0, 64, 48, nullptr,
                                    nullptr);
    l3dInit(nullptr);
    device.Create(0, window, 32, 640, 480, 0, 7);
    rec = platform::d3d9Recorder(device.GetDevice());
    host.device = &device;
    // A 4x4 managed texture is handed out by the host as the result of texture loads. Its Id is
    // what each draw must show bound to stage 0.
    ASSERT_EQ(device.GetDevice()->CreateTexture(4, 4, 1, 0, platform::D3DFMT_A8R8G8B8,
                                                platform::D3DPOOL_MANAGED, &texture, nullptr),
              platform::D3D_OK);
    host.textureResult = texture;
  }
  void TearDown() override {
    // Teardown runs in reverse of setup: the manager and texture go before the device, then the
    // renderer, window and class, then the recorder state.
    manager.Destroy();
    if (texture) texture->Release();
    device.Release();
    l3dTerm();
    platform::destroyWindow(window);
    platform::unregisterClass(u"EffectDevice");
    platform::d3d9ResetForTests();
    platform::messageBoxSetEcho(true);
    EffectDraw::TearDown();
  }
  // Returns the first recorded value of render state s in the draw, or the device default when the
  // draw did not set it.
  uint32_t state(const platform::D3D9Draw& d, uint32_t s) {
    for (const auto& [k, v] : d.renderStates)
      if (k == s) return v;
    return platform::d3d9DefaultRenderState(s);
  }

  L3DDevice device;
  platform::HWND window = nullptr;
  platform::D3D9Recorder* rec = nullptr;
  platform::Direct3DTexture9* texture = nullptr;
};

TEST_F(EffectDevice, TheCallbackSetsTheBlendTable) {
  using namespace platform;
  struct Mode {
    uint32_t zwrite, src, dest, srcAlpha, destAlpha, alphaTest, alphaFunc, alphaRef;
  };
  // Each row lists, per blend mode, z write, source and destination blend for colour and for
  // alpha, and the alpha test enable, function and reference, using Direct3D 9 values. For
  // example, mode 0 is source alpha over inverse source alpha with an alpha test passing above 0.
  // Mode 6 writes z, draws ONE and ZERO, and passes alpha greater or equal to 255.
  const Mode table[12] = {
      {0, 5, 6, 1, 6, 1, 5, 0},   {0, 5, 2, 1, 2, 1, 5, 0},  {0, 2, 6, 1, 2, 0, 0, 0},
      {0, 9, 1, 1, 2, 0, 0, 0},   {0, 10, 6, 1, 2, 0, 0, 0}, {0, 9, 2, 1, 2, 0, 0, 0},
      {1, 2, 1, 1, 1, 1, 7, 255}, {1, 5, 6, 1, 6, 1, 5, 0},  {0, 2, 2, 1, 2, 0, 0, 0},
      {0, 9, 5, 1, 2, 0, 0, 0},   {0, 10, 1, 1, 2, 0, 0, 0}, {0, 2, 2, 2, 2, 0, 0, 0},
  };
  std::vector<ew::Image> images(12);
  for (uint32_t i = 0; i < 12; ++i) images[i].blend = i;
  define(images);
  std::vector<std::pair<int32_t, int32_t>> shown;
  for (int32_t i = 0; i < 12; ++i) shown.push_back({i, -1});
  // A marked projection checks that the callback hands the host's projection on as the third
  // transform of each draw.
  host.projection.m[0][0] = 2;
  show(shown);
  rec->clear();
  host.transforms.clear();
  manager.Draw(false);
  ASSERT_EQ(rec->draws.size(), 12u);
  ASSERT_EQ(host.transforms.size(), 12u);
  EXPECT_EQ(host.transforms[0][2].m[0][0], 2.0f);
  EXPECT_EQ(host.transforms[0][1].m[3][2], 0.0f);
  for (uint32_t n = 0; n < 12; ++n) {
    // Parts were spawned with descending order offsets: the draw list runs from blend 11 down.
    const uint32_t mode = 11 - n;
    SCOPED_TRACE(mode);
    const D3D9Draw& d = rec->draws[n];
    const Mode& m = table[mode];
    EXPECT_STREQ(d.call, "DrawIndexedPrimitiveUP");
    EXPECT_EQ(d.primitiveType, D3DPT_TRIANGLELIST);
    EXPECT_EQ(d.primitiveCount, 2u);
    EXPECT_EQ(d.stride, 56u);
    EXPECT_EQ(d.vertices.size(), 4u);
    EXPECT_EQ(d.textures[0], texture->Id());
    // Culling is off (D3DCULL_NONE) for every blend mode.
    EXPECT_EQ(state(d, D3DRS_CULLMODE), 1u);
    EXPECT_EQ(state(d, D3DRS_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(state(d, D3DRS_SEPARATEALPHABLENDENABLE), 1u);
    EXPECT_EQ(state(d, D3DRS_ZWRITEENABLE), m.zwrite);
    EXPECT_EQ(state(d, D3DRS_SRCBLEND), m.src);
    EXPECT_EQ(state(d, D3DRS_DESTBLEND), m.dest);
    EXPECT_EQ(state(d, D3DRS_SRCBLENDALPHA), m.srcAlpha);
    EXPECT_EQ(state(d, D3DRS_DESTBLENDALPHA), m.destAlpha);
    EXPECT_EQ(state(d, D3DRS_ALPHATESTENABLE), m.alphaTest);
    if (m.alphaTest) {
      EXPECT_EQ(state(d, D3DRS_ALPHAFUNC), m.alphaFunc);
      EXPECT_EQ(state(d, D3DRS_ALPHAREF), m.alphaRef);
    }
  }
  // The frame flag saw the order-dependent blends.
  EXPECT_EQ(manager.GetFrameFlag(), 1u);
}

TEST_F(EffectDevice, BatchingMergesSlotsAndSplitsAt65535) {
  std::vector<ew::Image> images(2);
  images[1].blend = 8;
  // Model 0 has 30000 indices, 10000 triangles, over three vertices. Model 1 has 40000 vertices
  // and uses only the last three.
  ew::Model big;  // 3 vertices, 30000 indices
  big.vertices.resize(3);
  for (int i = 0; i < 10000; ++i) big.indices.insert(big.indices.end(), {0, 1, 2});
  ew::Model wide;  // 40000 vertices, one triangle using the last ones
  wide.vertices.resize(40000);
  wide.indices = {39997, 39998, 39999};
  define(images, {big, wide});
  // Two quads of one slot, then a third of another: two calls.
  show({{0, -1}, {0, -1}, {1, -1}});
  rec->clear();
  manager.Draw(false);
  ASSERT_EQ(rec->draws.size(), 2u);
  EXPECT_EQ(rec->draws[0].vertices.size(), 4u);  // blend 8 first (lowest order key)
  // The two quads of slot 0 merge into one call of 8 vertices, and the second quad's indices are
  // shifted by 4.
  EXPECT_EQ(rec->draws[1].vertices.size(), 8u);
  EXPECT_EQ(rec->draws[1].indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7}));
  EXPECT_EQ(manager.GetFrameFlag(), 1u);

  // 3 x 30000 indices: the third part starts a new call with its vertices moved to the front.
  manager.StopAll();
  // Two parts make 60000 indices. A third would make 90000, past 65535, so it is drawn in a second
  // call.
  show({{0, 0}, {0, 0}, {0, 0}}, {}, 2);
  rec->clear();
  manager.Draw(false);
  ASSERT_EQ(rec->draws.size(), 2u);
  EXPECT_EQ(rec->draws[0].primitiveCount, 20000u);
  EXPECT_EQ(rec->draws[1].primitiveCount, 10000u);
  // The second call starts its indices again from 0, because its vertices were placed at the front
  // of the buffer.
  EXPECT_EQ(rec->draws[1].indices.front(), 0u);

  // Two parts of 40000 vertices: the second's indices would pass 65535, so it is drawn apart.
  manager.StopAll();
  // The second part's vertex indices would start at 40000 and reach 79999, past 65535. Each part
  // therefore gets a call of one triangle.
  show({{0, 1}, {0, 1}}, {}, 3);
  rec->clear();
  manager.Draw(false);
  ASSERT_EQ(rec->draws.size(), 2u);
  for (const auto& d : rec->draws) EXPECT_EQ(d.primitiveCount, 1u);
  // A hidden instance draws nothing in batched mode either.
  manager.GetFirstInstance()->holdFlags = 2;
  manager.GetFirstInstance()->holdCount = 1;
  rec->clear();
  manager.Draw(false);
  EXPECT_TRUE(rec->draws.empty());
}

}  // namespace
