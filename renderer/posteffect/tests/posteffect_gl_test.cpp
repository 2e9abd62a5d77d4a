// The post-effect passes on the headless GL back end, with shader files that compute: each pass's
// texels against values worked out by hand from what the pass is for (the reductions' 4 x 4 blocks,
// the blur's binomial taps on both axes, the colour blends' formulas, the composite, the shimmer's
// dependent read). These catch a wrong rectangle, texel offset, constant register, sampler stage or
// a model-1.4 translation fault that the recording device cannot see.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "render3d/device/tests/BmpFixture.h"
#include "render3d/device/tests/GoldenFrame.h"
#include "renderer/posteffect/tests/PostEffectGlFixture.h"

// SDL's video sets up D-Bus, whose library keeps global memory until dbus_shutdown.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using Rect = PostEffect::Rect;
constexpr float W = 320, H = 240, W4 = 80, H4 = 60;

int channel(uint32_t argb, int shift) { return int((argb >> shift) & 0xFF); }

// Each channel within `tolerance` of the expected (r, g, b, a), 0..255.
::testing::AssertionResult near(uint32_t got, const int (&want)[4], int tolerance = 1) {
  const int shifts[4] = {16, 8, 0, 24};
  for (int i = 0; i < 4; ++i)
    if (want[i] >= 0 && std::abs(channel(got, shifts[i]) - want[i]) > tolerance) {
      char text[96];
      std::snprintf(text, sizeof text, "got %08X, want (%d, %d, %d, %d)", got, want[0], want[1], want[2],
                    want[3]);
      return ::testing::AssertionFailure() << text;
    }
  return ::testing::AssertionSuccess();
}

TEST_F(PostEffectGlTest, ReductionsAverageFourByFourBlocks) {
  start();
  if (IsSkipped()) return;
  fill(*effect.scene, 0, 0, 320, 240, 0xFF000000u);
  // Block 0: 230 grey. Block 1: 77 grey. Block 2: left half (red, opaque), right half (blue,
  // transparent). Block 3: 128 grey.
  fill(*effect.scene, 0, 0, 4, 4, 0xFFE6E6E6u);
  fill(*effect.scene, 4, 0, 4, 4, 0xFF4D4D4Du);
  fill(*effect.scene, 8, 0, 2, 4, 0xFFFF0000u);
  fill(*effect.scene, 10, 0, 2, 4, 0x000000FFu);
  fill(*effect.scene, 12, 0, 4, 4, 0xFF808080u);
  const Rect pixel{0.5f, 0.5f, W4, H4}, texel{1, 1, W, H};

  struct Row {
    const char* pass;
    int block[4][4];  // expected (r, g, b, a) of Q0 texels 0-3 of row 0; -1: not checked
  };
  const float t = 0.5f;  // the bright threshold
  const int b0 = int(std::lround((230 / 255.0f - t) * 255));
  const Row rows[] = {
      {"down4", {{230, 230, 230, 255}, {77, 77, 77, 255}, {128, 0, 128, 128}, {128, 128, 128, 255}}},
      {"mulDown4",
       {{207, 207, 207, 255}, {23, 23, 23, 255}, {64, 0, 64, 128}, {64, 64, 64, 255}}},  // mean * mean
      {"brightDown4", {{b0, b0, b0, 255}, {0, 0, 0, 255}, {1, 0, 1, 255}, {1, 1, 1, 255}}},
      {"alphaDown4", {{230, 230, 230, 255}, {77, 77, 77, 255}, {128, 0, 0, 128}, {128, 128, 128, 255}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pass);
    fill(*effect.q[0], 0, 0, 80, 60, 0x00000000u);
    const std::string pass = row.pass;
    if (pass == "down4") effect._passDown4(effect.q[0], *effect.scene, pixel, texel);
    if (pass == "mulDown4") effect._passMulDown4(effect.q[0], *effect.scene, pixel, texel);
    if (pass == "brightDown4") effect._passBrightDown4(effect.q[0], *effect.scene, pixel, texel, t);
    if (pass == "alphaDown4") effect._passAlphaDown4(effect.q[0], *effect.scene, pixel, texel);
    uint32_t width = 0;
    const std::vector<uint32_t> q0 = read(effect.q[0].Get(), &width);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(near(q0[i], row.block[i])) << "texel " << i;
    // The black below the blocks stays black (bright: below the threshold).
    EXPECT_TRUE(near(q0[width * 2 + 1], {0, 0, 0, -1}));
  }
}

// The blur quads put texture set 0 on texel corners in both passes: every tap averages 2 x 2 texels,
// and the result is one texel right and down of the source (the chain's enlargements take it back).
TEST_F(PostEffectGlTest, BlurSpreadsOneTexelWithBinomialWeightsOnBothAxes) {
  start();
  if (IsSkipped()) return;
  const double weights[5] = {70 / 256.0, 56 / 256.0, 28 / 256.0, 8 / 256.0, 1 / 256.0};
  for (uint32_t level : {1u, 3u}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const int spacing = int(level + 1) / 2;  // texels between taps
    fill(*effect.q[0], 0, 0, 80, 60, 0xFF000000u);
    fill(*effect.q[0], 40, 30, 1, 1, 0xFFFFFFFFu);
    effect._passGauss(effect.q[0], effect.q[1], *effect.q[0], {0, 0, W4, H4}, level);
    uint32_t width = 0;
    const std::vector<uint32_t> q0 = read(effect.q[0].Get(), &width);
    // The source, the first pass (taps along x into the temporary's 8-bit texels) and the second.
    std::vector<double> source(80 * 60, 0.0), temporary(80 * 60, 0.0);
    source[30 * 80 + 40] = 255;
    auto corner = [](const std::vector<double>& image, int x, int y) {  // bilinear at a texel corner
      double sum = 0;
      for (int yy = y - 1; yy <= y; ++yy)
        for (int xx = x - 1; xx <= x; ++xx)
          if (xx >= 0 && xx < 80 && yy >= 0 && yy < 60) sum += image[size_t(yy) * 80 + size_t(xx)];
      return sum / 4;
    };
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) {
        double sum = 0;
        for (int k = -4; k <= 4; ++k) sum += weights[std::abs(k)] * corner(source, x + k * spacing, y);
        temporary[size_t(y) * 80 + size_t(x)] = std::round(sum);
      }
    for (int y = 20; y <= 42; ++y)
      for (int x = 28; x <= 54; ++x) {
        double sum = 0;
        for (int k = -4; k <= 4; ++k) sum += weights[std::abs(k)] * corner(temporary, x, y + k * spacing);
        const int want = int(std::lround(sum));
        EXPECT_TRUE(near(q0[size_t(y) * width + size_t(x)], {want, want, want, -1}))
            << "at (" << x << ", " << y << ")";
      }
  }
}

TEST_F(PostEffectGlTest, CompositeScreensTheSceneWithTheBlurredPictureByTheBias) {
  start();
  if (IsSkipped()) return;
  fill(*effect.scene, 0, 0, 320, 240, 0xFF663399u);  // 0.4, 0.2, 0.6
  fill(*effect.q[2], 0, 0, 80, 60, 0xFF99CC33u);     // 0.6, 0.8, 0.2
  effect._passComposite(effect.work, *effect.scene, *effect.q[2], {0.5f, 0.5f, W, H}, {0.5f, 0.5f, W, H},
                        {1.125f, 1.125f, W4, H4}, 0.5f);
  auto screen = [](int a, int b) {
    const double x = a / 255.0, y = b / 255.0 * 0.5;
    return int(std::lround((x + y - x * y) * 255));
  };
  const std::vector<uint32_t> work = read(effect.work.Get());
  for (size_t at : {size_t(0), size_t(120 * 320 + 160), size_t(239 * 320 + 319)})
    EXPECT_TRUE(near(work[at], {screen(0x66, 0x99), screen(0x33, 0xCC), screen(0x99, 0x33), -1}, 2))
        << "texel " << at;
}

TEST_F(PostEffectGlTest, ColourBlendsFollowTheirFormulasWithTheBlockConstants) {
  start();
  if (IsSkipped()) return;
  const int base[3] = {64, 191, 128};  // below, above and near one half
  fill(*effect.scene, 0, 0, 320, 240,
       0xFF000000u | uint32_t(base[0]) << 16 | uint32_t(base[1]) << 8 | uint32_t(base[2]));
  const PostEffectColorDesc color{0.75f, 0.25f, 0.5f, 1.0f};
  const float c[3] = {color.red, color.green, color.blue};
  auto overlay = [](double b, double c) { return b < 0.5 ? 2 * b * c : 1 - (1 - b) * (1 - c) * 2; };
  auto softlight = [](double b, double c) { return std::pow(b, c < 0.5 ? (1 - c) * 2 : 1 / (c * 2)); };
  auto hardlight = [](double b, double c) { return c >= 0.5 ? 1 - (1 - b) * (1 - c) * 2 : 2 * b * c; };
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind == 0 ? "overlay" : kind == 1 ? "soft light" : "hard light");
    const Rect all{0, 0, W, H};
    if (kind == 0)
      effect._passOverlayColor(effect.work, *effect.scene, all, all, *effect.addOverlayColor(color));
    if (kind == 1)
      effect._passSoftlightColor(effect.work, *effect.scene, all, all, *effect.addSoftlightColor(color));
    if (kind == 2)
      effect._passHardlightColor(effect.work, *effect.scene, all, all, *effect.addHardlightColor(color));
    int want[4] = {0, 0, 0, 255};
    for (int i = 0; i < 3; ++i) {
      const double b = base[i] / 255.0;
      const double v = kind == 0 ? overlay(b, c[i]) : kind == 1 ? softlight(b, c[i]) : hardlight(b, c[i]);
      want[i] = int(std::lround(v * 255));
    }
    const std::vector<uint32_t> work = read(effect.work.Get());
    EXPECT_TRUE(near(work[120 * 320 + 160], want, 2));
  }
}

TEST_F(PostEffectGlTest, ShimmerReadsTheSceneWhereTheNoiseMovesIt) {
  start();
  if (IsSkipped()) return;
  // Left half black, right half white; a noise of full red moves every read 8 pixels to the right
  // (power 8 / 320), green 128 hardly at all (power 0).
  fill(*effect.scene, 0, 0, 160, 240, 0xFF000000u);
  fill(*effect.scene, 160, 0, 160, 240, 0xFFFFFFFFu);
  fill(*effect.q[1], 0, 0, 80, 60, 0xFFFF8080u);
  PostEffectParam block{};
  block.type = PostEffectParam::kShimmer;
  block.shimmer.powerX = 8.0f / 320.0f;
  block.shimmer.powerY = 0.0f;
  effect._passShimmer(effect.work, *effect.scene, *effect.q[1], {0, 0, W, H}, {0, 0, W, H}, {0, 0, 16, 16},
                      block);
  const std::vector<uint32_t> work = read(effect.work.Get());
  EXPECT_TRUE(near(work[100 * 320 + 150], {0, 0, 0, 255}));
  EXPECT_TRUE(near(work[100 * 320 + 152], {255, 255, 255, 255}));
  EXPECT_TRUE(near(work[100 * 320 + 100], {0, 0, 0, 255}));
  EXPECT_TRUE(near(work[100 * 320 + 300], {255, 255, 255, 255}));
}

// A water quad over the whole screen refracts the picture per channel: both noises white make the
// offset (1, 1), red reads 0.1 of the screen to the right, blue 0.1 to the left, green in place; the
// highlight is the vertex colour times saturate((1 - 0.5) * 1). The quad is wound counter-clockwise
// on screen, as the default culling (clockwise) keeps.
TEST_F(PostEffectGlTest, WaterRefractsTheScreenCopyPerChannel) {
  pack->files["sys/posteffect/white.bmp"] =
      testbmp::bmp32(4, 4, [](uint32_t, uint32_t) { return 0xFFFFFFFFu; });
  start(true);
  if (IsSkipped()) return;
  renderer->SetViewProjection(LMat::Identity(), LMat::Identity());
  PostEffectWaterDesc desc{};
  desc.powerRedX = 0.1f;
  desc.powerBlueX = -0.1f;
  desc.brightMin = 0.5f;
  desc.brightMax = 1.5f;
  std::memcpy(desc.noiseName0, u"white", sizeof(u"white"));
  std::memcpy(desc.noiseName1, u"white", sizeof(u"white"));
  desc.sizeX0 = desc.sizeY0 = desc.sizeX1 = desc.sizeY1 = 1.0f;
  ASSERT_NE(effect.setWater(desc), nullptr);

  PostEffectWaterMesh mesh;
  mesh.vertexCount = 4;
  mesh.source.resize(4);
  const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};  // TL, TR, BL, BR in clip space
  for (int i = 0; i < 4; ++i) {
    mesh.source[i] = {{corners[i][0], corners[i][1], 0.5f}, 0xFF408000u, {}};
    mesh.source[i].tex[0][0] = mesh.source[i].tex[1][0] = corners[i][0];
    mesh.source[i].tex[0][1] = mesh.source[i].tex[1][1] = corners[i][1];
  }
  mesh.drawn.resize(4 * kPostEffectVertexSize);
  postEffectStoreVertices(mesh.drawn.data(), mesh.source.data(), 4);
  mesh.indices = {0, 2, 1, 1, 2, 3};
  mesh.indexCount = 6;

  effect.beginScene();                                        // no blocks: the back buffer
  drawScene(0xFFC86432u, {{160, 0, 160, 240, 0xFF28A0DCu}});  // left (200, 100, 50), right (40, 160, 220)
  effect.drawWater(mesh);
  const std::vector<uint32_t> back = read(nullptr);
  const int hr = 32, hg = 64;  // the highlight: (0.25, 0.5, 0) * 0.5
  EXPECT_TRUE(near(back[120 * 320 + 100], {200 + hr, 100 + hg, 50, -1}, 2));
  EXPECT_TRUE(near(back[120 * 320 + 140], {40 + hr, 100 + hg, 50, -1}, 2));  // red from 32 to the right
  EXPECT_TRUE(near(back[120 * 320 + 175], {40 + hr, 160 + hg, 50, -1}, 2));  // blue from 32 to the left
  EXPECT_TRUE(near(back[120 * 320 + 250], {40 + hr, 160 + hg, 220, -1}, 2));
}

// Golden frames of whole chains on a synthetic scene: bright quads (white, yellow, two small lights)
// and dark ones (brown, grey) on a dark blue ground. The bright block's glow spreads around the
// bright quads only; the gauss block diffuses the whole picture. Reference images were made on the
// Mesa version in golden/MESA_VERSION; TALVERIN_UPDATE_GOLDEN=1 remakes them.
class PostEffectGolden : public PostEffectGlTest {
 protected:
  void frame() {
    effect.beginScene();
    drawScene(0xFF102030u, {{40, 40, 40, 30, 0xFFFFFFFFu},
                            {200, 60, 24, 24, 0xFFFFE040u},
                            {150, 180, 6, 6, 0xFFFFFFFFu},
                            {262, 170, 4, 4, 0xFFC0F0FFu},
                            {100, 120, 60, 40, 0xFF402010u},
                            {220, 140, 50, 30, 0xFF707070u}});
    effect.render();
  }
  static std::string goldenDir() { return TALVERIN_SOURCE_DIR "/renderer/posteffect/tests/golden"; }
};

TEST_F(PostEffectGolden, BrightChainGlowsAroundTheBrightQuads) {
  start();
  if (IsSkipped()) return;
  effect.addBright({0.5f, {{2, 1.0f}, {3, 0.8f}, {5, 0.7f}, {7, 0.6f}}});
  frame();
  EXPECT_TRUE(goldenframe::matchesGolden(device->GetDevice(), goldenDir(), "bright_chain", 2));
  // The glow brightens the ground beside the white quad, not beside the brown one.
  const std::vector<uint32_t> back = read(nullptr);
  EXPECT_GT(channel(back[55 * 320 + 84], 0), channel(0xFF102030u, 0) + 8);
  EXPECT_TRUE(near(back[140 * 320 + 164], {0x10, 0x20, 0x30, -1}, 2));
}

TEST_F(PostEffectGolden, GaussChainDiffusesThePicture) {
  start();
  if (IsSkipped()) return;
  effect.addGauss({{{3, 0.4f}, {4, 0.3f}, {5, 0.2f}, {6, 0.1f}}, 1.0f});
  frame();
  EXPECT_TRUE(goldenframe::matchesGolden(device->GetDevice(), goldenDir(), "gauss_chain", 2));
  // Diffused light reaches the ground beside the white quad; the quad itself stays white.
  const std::vector<uint32_t> back = read(nullptr);
  EXPECT_GT(channel(back[55 * 320 + 84], 16), 0x10 + 8);
  EXPECT_TRUE(near(back[55 * 320 + 60], {255, 255, 255, -1}, 1));
}

}  // namespace
