// The radix sort against the standard library's stable sort, and the renderer's depth-sorted list:
// group order, merging up to the 16-bit vertex limit, triangle order, fog taken at registration and
// pools that are reused frame after frame.
#include <algorithm>
#include <bit>
#include <numeric>
#include <random>
#include <vector>

#include "renderer/l3dRadixSort.h"
#include "renderer/tests/RendererTestBase.h"

namespace {

std::vector<uint32_t> radix(const std::vector<float>& keys) {
  const uint32_t* order = l3dRadixSort(keys.data(), static_cast<uint32_t>(keys.size()));
  return order ? std::vector<uint32_t>(order, order + keys.size()) : std::vector<uint32_t>{};
}

TEST(RadixSort, SmallCases) {
  struct Case {
    std::vector<float> keys;
    std::vector<uint32_t> order;
  } cases[] = {
      {{-1.0f, 2.0f, -3.0f, 0.5f}, {2, 0, 3, 1}},
      {{0.0f, 1.0f, 2.0f, 3.0f}, {0, 1, 2, 3}},
      {{-1.0f, -1.5f}, {1, 0}},                  // one top byte: the last pass only reverses
      {{3.0f, 3.0f, 1.0f, 3.0f}, {2, 0, 1, 3}},  // equal non-negative keys keep their order
      {{-2.0f, -2.0f, -5.0f}, {2, 1, 0}},        // equal negative keys come out reversed
      {{1.0f, -0.0f, 0.0f}, {1, 2, 0}},          // negative zero before zero
      {{-2.0f, -2.0f, 5.0f}, {0, 1, 2}},         // ascending as floats: no pass at all
      {{0.0f, -0.0f}, {0, 1}},
      {{7.0f}, {0}},
  };
  for (const Case& c : cases) EXPECT_EQ(radix(c.keys), c.order) << ::testing::PrintToString(c.keys);
  EXPECT_EQ(l3dRadixSort(nullptr, 3), nullptr);
  const float one = 1.0f;
  EXPECT_EQ(l3dRadixSort(&one, 0), nullptr);
}

// Against std::stable_sort of (key, index): the same keys in the same order, and for non-negative
// keys the same indices (equal negative keys come out in reverse input order).
TEST(RadixSort, AgreesWithStableSortOnRandomKeys) {
  std::mt19937 random(1234);
  for (int round = 0; round < 50; ++round) {
    const uint32_t n = 1 + random() % 3000;
    std::vector<float> keys(n);
    const int kind = round % 4;
    for (float& k : keys) {
      const float v = std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(random);
      k = kind == 0   ? v
          : kind == 1 ? std::abs(v)
          : kind == 2 ? -std::abs(v)
                      : float(int(v) / 100);  // duplicates
    }
    if (round % 10 == 9) std::sort(keys.begin(), keys.end());  // the early return
    std::vector<uint32_t> expected(n);
    std::iota(expected.begin(), expected.end(), 0u);
    std::stable_sort(expected.begin(), expected.end(),
                     [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    const std::vector<uint32_t> got = radix(keys);
    ASSERT_EQ(got.size(), n);
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(std::bit_cast<uint32_t>(keys[got[i]]), std::bit_cast<uint32_t>(keys[expected[i]]))
          << "round " << round << " at " << i;
      if (!std::signbit(keys[got[i]])) {
        ASSERT_EQ(got[i], expected[i]) << "round " << round << " at " << i;
      }
    }
  }
}

// What the draw callback saw.
struct Drawn {
  void* user;
  std::vector<float> x;  // first position coordinate of each vertex
  std::vector<uint16_t> indices;
  uint32_t fogEnable, fogColor;
  float fogScale;
};
std::vector<Drawn> gDrawn;

bool record(L3DRenderer* r, const L3D_RENDERER_VERTEX* v, uint32_t n, const uint16_t* idx, uint32_t ni,
            void* user) {
  Drawn d{user, {}, std::vector<uint16_t>(idx, idx + ni), r->fogEnable, r->fogColor, r->fogScale};
  for (uint32_t i = 0; i < n; ++i) d.x.push_back(v[i].position[0]);
  gDrawn.push_back(std::move(d));
  return true;
}
bool other(L3DRenderer* r, const L3D_RENDERER_VERTEX* v, uint32_t n, const uint16_t* idx, uint32_t ni,
           void* user) {
  return record(r, v, n, idx, ni, user);
}

std::vector<L3D_RENDERER_VERTEX> vertices(uint32_t n, float tag) {
  std::vector<L3D_RENDERER_VERTEX> v(n, L3D_RENDERER_VERTEX{});
  for (uint32_t i = 0; i < n; ++i) v[i].position[0] = tag;
  return v;
}

class ZSort : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    create();
    gDrawn.clear();
  }
  // One element keeping its index order, keyed at distance sqrt(key) on x.
  void regist(float key, uint32_t n, float tag, void* user, L3D_ZSORT_CALLBACK cb = record) {
    const auto v = vertices(n, tag);
    const uint16_t idx[3] = {0, 1, 2};
    const float p[3] = {std::sqrt(key), 0, 0};
    renderer->RegistZSortElement(p, n, v.data(), v.data(), idx, n >= 3 ? 3 : 0, cb, user, 2);
  }
};

TEST_F(ZSort, FarthestGroupFirstAndTiesInRegistrationOrder) {
  int a, b, c;
  regist(4.0f, 3, 1, &a);
  regist(9.0f, 3, 2, &b);
  regist(4.0f, 3, 3, &c);
  renderer->DrawZSortList();
  ASSERT_EQ(gDrawn.size(), 3u);
  EXPECT_EQ(gDrawn[0].x[0], 2);
  EXPECT_EQ(gDrawn[1].x[0], 1);
  EXPECT_EQ(gDrawn[2].x[0], 3);
  // The list is empty afterwards.
  gDrawn.clear();
  renderer->DrawZSortList();
  EXPECT_TRUE(gDrawn.empty());
}

TEST_F(ZSort, MergesUpToTheSixteenBitVertexLimit) {
  int user;
  // 65535 vertices in all: one draw with the second element's indices moved past the first's vertices.
  regist(9.0f, 65000, 1, &user);
  regist(4.0f, 535, 2, &user);
  renderer->DrawZSortList();
  ASSERT_EQ(gDrawn.size(), 1u);
  EXPECT_EQ(gDrawn[0].x.size(), 65535u);
  EXPECT_EQ(gDrawn[0].x[64999], 1);
  EXPECT_EQ(gDrawn[0].x[65000], 2);
  EXPECT_EQ(gDrawn[0].indices, (std::vector<uint16_t>{0, 1, 2, 65000, 65001, 65002}));
  // 65536: drawn apart; so are elements of another user value or callback.
  gDrawn.clear();
  int otherUser;
  regist(9.0f, 65000, 1, &user);
  regist(8.0f, 536, 2, &user);
  regist(7.0f, 3, 3, &otherUser);
  regist(6.0f, 3, 4, &otherUser, other);
  regist(5.0f, 3, 5, &otherUser, other);
  renderer->DrawZSortList();
  ASSERT_EQ(gDrawn.size(), 4u);
  EXPECT_EQ(gDrawn[0].x.size(), 65000u);
  EXPECT_EQ(gDrawn[1].x.size(), 536u);
  EXPECT_EQ(gDrawn[2].user, &otherUser);
  EXPECT_EQ(gDrawn[3].x, (std::vector<float>{4, 4, 4, 5, 5, 5}));
}

TEST_F(ZSort, TrianglesFarthestFirstAndShortListsKept) {
  // Three triangles at x = 1, 3, 2 (sort positions), drawn farthest first; the seventh index drops.
  std::vector<L3D_RENDERER_VERTEX> sortPositions = vertices(9, 0);
  const float xs[3] = {1, 3, 2};
  for (int t = 0; t < 3; ++t)
    for (int k = 0; k < 3; ++k) sortPositions[3 * t + k].position[0] = xs[t];
  const auto drawn = vertices(9, 7);
  const uint16_t idx[7] = {0, 1, 2, 3, 4, 5, 6};
  const float p[3] = {1, 0, 0};
  int user;
  renderer->RegistZSortElement(p, 9, drawn.data(), sortPositions.data(), idx, 7, record, &user, 0);
  renderer->DrawZSortList();
  ASSERT_EQ(gDrawn.size(), 1u);
  EXPECT_EQ(gDrawn[0].indices, (std::vector<uint16_t>{3, 4, 5, 0, 1, 2}));  // x = 3, then 1 (6 dropped)
  gDrawn.clear();
  const uint16_t nine[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  renderer->RegistZSortElement(p, 9, drawn.data(), sortPositions.data(), nine, 9, record, &user, 0);
  renderer->RegistZSortElement(p, 9, drawn.data(), sortPositions.data(), nine, 2, record, &user, 0);
  renderer->DrawZSortList();
  ASSERT_EQ(gDrawn.size(), 1u);  // merged: same callback and user value
  EXPECT_EQ(gDrawn[0].indices, (std::vector<uint16_t>{3, 4, 5, 6, 7, 8, 0, 1, 2, 9, 10}));
}

TEST_F(ZSort, IndexPastTheVerticesIsFatal) {
  const auto v = vertices(3, 0);
  const uint16_t idx[3] = {0, 1, 3};
  const float p[3] = {};
  EXPECT_THROW(renderer->RegistZSortElement(p, 3, v.data(), v.data(), idx, 3, record, nullptr, 0),
               LExceptGame);
  EXPECT_EQ(fatal(), l3dCodePage(u8"[L3DRenderer::_SortTriangles] 頂点番号 3 が頂点数 3 を超えている"));
}

TEST_F(ZSort, FogOfTheRegistrationIsUsedAndRestored) {
  int user;
  // An empty list leaves the fog alone.
  renderer->fogEnable = 1, renderer->fogColor = 0x123456, renderer->fogScale = 0.5f;
  renderer->DrawZSortList();
  EXPECT_EQ(renderer->fogColor, 0x123456u);
  regist(9.0f, 3, 1, &user);
  renderer->fogEnable = 0, renderer->fogColor = 0xABCDEF, renderer->fogScale = 2.0f;
  regist(4.0f, 3, 2, &user);  // merges into the first: drawn with the first group's fog
  regist(1.0f, 3, 3, nullptr);
  renderer->fogColor = 0x777777;
  renderer->DrawZSortList();
  ASSERT_EQ(gDrawn.size(), 2u);
  EXPECT_EQ(gDrawn[0].fogEnable, 1u);
  EXPECT_EQ(gDrawn[0].fogColor, 0x123456u);
  EXPECT_EQ(gDrawn[0].fogScale, 0.5f);
  EXPECT_EQ(gDrawn[1].fogColor, 0xABCDEFu);
  EXPECT_EQ(renderer->fogColor, 0x777777u);
  EXPECT_EQ(renderer->fogEnable, 0u);
  EXPECT_EQ(renderer->fogScale, 2.0f);
}

TEST_F(ZSort, PoolsGrowByBlocksAndAreReused) {
  int user;
  for (int frame = 0; frame < 3; ++frame) {
    for (int i = 0; i < 257; ++i) regist(float(i), 3, float(i), i % 2 ? &user : nullptr);
    EXPECT_EQ(renderer->zsortCount, 257u);
    renderer->DrawZSortList();
    EXPECT_EQ(gDrawn.size(), 257u);
    EXPECT_EQ(gDrawn.front().x[0], 256);
    gDrawn.clear();
    EXPECT_EQ(renderer->zsortGroupBlocks.size(), 2u);
    EXPECT_EQ(renderer->zsortElementBlocks.size(), 1u);
    EXPECT_EQ(renderer->zsortFreeGroupCount, 512u);
    EXPECT_EQ(renderer->zsortFreeElementCount, 512u);
  }
  // Groups left registered go with the renderer.
  regist(1.0f, 3, 1, &user);
  renderer->Release();
  EXPECT_EQ(renderer->zsortCount, 0u);
  EXPECT_TRUE(renderer->zsortGroupBlocks.empty());
}

}  // namespace
