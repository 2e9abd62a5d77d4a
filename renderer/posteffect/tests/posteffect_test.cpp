// Screen post effects at the device boundary: the creation gate, the blocks and their pool, the
// per-frame step, and every chain's passes as (target, shaders, textures, rectangles, constants,
// blend states) read back from the recording device.
#include <cstring>
#include <functional>
#include <set>

#include "renderer/posteffect/tests/PostEffectFixture.h"

using platform::D3D9Draw;

namespace {

using Rect = PostEffect::Rect;

// One pass as the device saw it; rectangles recovered from the clip-space corners and texture
// coordinates through the real sizes of the bound target and textures.
struct Pass {
  // Names of the bound render target, the two shaders and the textures in stages 0 and 1, as
  // nameOf gives them; copy passes are expected with an empty pixel-shader name.
  std::string target, vs, ps, tex0, tex1;
  // pixel is the quad's rectangle in pixels of the target; texel0 and texel1 are the sampled
  // rectangles in texels of the stage 0 and stage 1 textures, both worked back from the vertices
  // in passes().
  Rect pixel{}, texel0{}, texel1{};
  // The top-left vertex's diffuse colour; blending passes carry their weight in its alpha byte,
  // e.g. 0x7F for a weight of 0.5.
  uint32_t color = 0;
  // Points into recorder()->draws, which vsc, psc and renderState read through, so that list must
  // not change while the Pass is in use.
  const D3D9Draw* draw = nullptr;
};

// An expected pass: the texel rectangle of texture 1 is only compared when tex1 is named.
struct Row {
  // Compared exactly, except the two rectangles, which near() compares within 2e-3.
  std::string target, vs, ps, tex0;
  Rect pixel, texel0;
  // An empty tex1 makes expectPasses require stage 1 to be unbound, and texel1 is then not
  // compared.
  std::string tex1 = "";
  Rect texel1 = {};
};

// Allows 2e-3 per component for the rounding of the clip-space round trip, so 0.5004 still matches
// 0.5, while the half-texel offsets in the tables (0.5, 0.75, 1.125) stay distinct.
bool near(const Rect& a, const Rect& b) {
  auto close = [](float x, float y) { return std::fabs(x - y) < 2e-3f; };
  return close(a.x, b.x) && close(a.y, b.y) && close(a.w, b.w) && close(a.h, b.h);
}

// Formats each component with std::to_string (six decimals) for the failure messages of
// expectPasses.
std::string show(const Rect& r) {
  return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) + ", " +
         std::to_string(r.h) + ")";
}

// Gives the first value recorded for the state on this draw; when the draw recorded none, it gives
// the device default, so a state the pass never set still compares correctly.
uint32_t renderState(const D3D9Draw& d, uint32_t state) {
  for (const auto& [s, v] : d.renderStates)
    if (s == state) return v;
  return platform::d3d9DefaultRenderState(state);
}

// Adds to the device fixture a reading of each recorded full-screen pass as a Pass, plus helpers
// for their constants.
class PostEffectChainTest : public PostEffectTest {
 protected:
  // Turns every recorded quad into a Pass, in draw order, mapping its clip-space corners and
  // texture coordinates back to pixels and texels through the real sizes of the bound surfaces.
  std::vector<Pass> passes() {
    std::vector<Pass> out;
    for (const D3D9Draw& d : recorder()->draws) {
      // Only quads in the post-effect vertex format with exactly four vertices count as passes;
      // every other draw is skipped and does not shift the indices the tests use.
      if (d.fvf != kPostEffectVertexFvf || d.vertices.size() != 4) continue;
      Pass p;
      p.draw = &d;
      p.target = nameOf(d.renderTarget);
      p.vs = d.vertexShaderName;
      p.ps = d.pixelShaderName;
      p.tex0 = nameOf(d.textures[0]);
      p.tex1 = nameOf(d.textures[1]);
      // The target's real size, which differs from the used area when textures are rounded up to
      // powers of two.
      const auto [wt, ht] = sizeOf(p.target);
      // Vertex 0 is the top-left and vertex 3 the bottom-right corner, in the order that
      // QuadCornersFollowThePixelCentreMapping checks.
      const auto& tl = d.vertices[0];
      const auto& br = d.vertices[3];
      // Undoes the half-pixel shift: on a 160-wide target, x = -1.00625 gives (-0.00625) * 80 +
      // 0.5 = 0, and x = 0.99375 gives 159.5 + 0.5 = 160, so the width is 160.
      const float x0 = (tl.position[0] + 1.0f) * wt / 2.0f + 0.5f,
                  x1 = (br.position[0] + 1.0f) * wt / 2.0f + 0.5f;
      // Clip y points up and pixel y points down: on a 120-high target, y = 1.0083333 gives -0.5 +
      // 0.5 = 0.
      const float y0 = (1.0f - tl.position[1]) * ht / 2.0f + 0.5f,
                  y1 = (1.0f - br.position[1]) * ht / 2.0f + 0.5f;
      p.pixel = {x0, y0, x1 - x0, y1 - y0};
      const auto [w0, h0] = sizeOf(p.tex0);
      // Texture coordinates times the texture's real size, so a scene read at u = 1/1024 on a
      // 1024-wide texture becomes texel 1.
      p.texel0 = {tl.tex[0][0] * w0, tl.tex[0][1] * h0, (br.tex[0][0] - tl.tex[0][0]) * w0,
                  (br.tex[0][1] - tl.tex[0][1]) * h0};
      // Also computed for an unbound stage 1, but expectPasses then ignores it.
      const auto [w1, h1] = sizeOf(p.tex1);
      p.texel1 = {tl.tex[1][0] * w1, tl.tex[1][1] * h1, (br.tex[1][0] - tl.tex[1][0]) * w1,
                  (br.tex[1][1] - tl.tex[1][1]) * h1};
      // Only the top-left vertex's colour is kept, so corner colours that differ are not seen
      // here.
      p.color = tl.diffuse;
      out.push_back(p);
    }
    return out;
  }

  // The size is asserted first so the loop can index both lists; the ASSERT leaves only this
  // helper, which is why the callers check HasFailure() before indexing got themselves.
  void expectPasses(const std::vector<Pass>& got, const std::vector<Row>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE("pass " + std::to_string(i));
      EXPECT_EQ(got[i].target, want[i].target);
      EXPECT_EQ(got[i].vs, want[i].vs);
      EXPECT_EQ(got[i].ps, want[i].ps);
      EXPECT_EQ(got[i].tex0, want[i].tex0);
      EXPECT_TRUE(near(got[i].pixel, want[i].pixel)) << show(got[i].pixel) << " vs " << show(want[i].pixel);
      EXPECT_TRUE(near(got[i].texel0, want[i].texel0))
          << show(got[i].texel0) << " vs " << show(want[i].texel0);
      // Rows that name a stage 1 texture check it and its rectangle; every other row requires
      // stage 1 to be empty.
      if (!want[i].tex1.empty()) {
        EXPECT_EQ(got[i].tex1, want[i].tex1);
        EXPECT_TRUE(near(got[i].texel1, want[i].texel1))
            << show(got[i].texel1) << " vs " << show(want[i].texel1);
      } else {
        EXPECT_EQ(got[i].tex1, "");  // stage 1 is unbound after two-texture passes
      }
    }
  }

  // The recorder is cleared after the targets are named, so passes() sees only the calls of one
  // beginScene and render.
  void frame() {
    nameTargets();
    recorder()->clear();
    effect.beginScene();
    effect.render();
  }

  // Register reg's four floats start at reg * 4 in the recorded constant arrays; psc(p, 1)[2] is
  // element 6.
  static const float* vsc(const Pass& p, int reg) { return &p.draw->vertexConstants[reg * 4]; }
  static const float* psc(const Pass& p, int reg) { return &p.draw->pixelConstants[reg * 4]; }
};

// ---- The gate ----

struct GateCase {
  const char* name;
  // Spoils one condition in the adapter, the configuration or the file pack before the device is
  // made.
  std::function<void(platform::AdapterDesc&, Config&, posteffectfixture::MemoryPack&)> change;
};

// Each case breaks exactly one requirement on a fresh device; creation must then fail without a
// message box and leave nothing allocated, and the full device is torn down before the next case.
TEST_F(PostEffectTest, CreationGateRefusesSilentlyWhereTheDeviceCannotRunTheEffects) {
  const GateCase cases[] = {
      {"compatible mode", [](auto&, Config& c, auto&) { c.settings.video.flags |= VEL_VIDEO_COMPATIBLE; }},
      {"no pixel shaders",
       [](platform::AdapterDesc& a, auto&, auto&) { a.caps.PixelShaderVersion = 0xFFFF0000u; }},
      {"no vertex shaders",
       [](platform::AdapterDesc& a, auto&, auto&) { a.caps.VertexShaderVersion = 0xFFFE0000u; }},
      {"no back buffer with alpha",
       [](platform::AdapterDesc& a, auto&, auto&) { a.alphaBackBuffers.clear(); }},
      {"no separate alpha blending",
       [](platform::AdapterDesc& a, auto&, auto&) {
         // Removes only the separate-alpha-blend bit and keeps the other caps.
         a.caps.PrimitiveMiscCaps &= ~platform::D3DPMISCCAPS_SEPARATEALPHABLEND;
       }},
      {"no render-target textures",
       [](platform::AdapterDesc& a, auto&, auto&) { a.renderTargetFormats.clear(); }},
      {"a missing shader file",
       [](auto&, auto&, posteffectfixture::MemoryPack& p) { p.files.erase("sys/posteffect/gauss7.psh"); }},
      {"a refused shader",  // a pixel shader's byte code where a vertex shader is read
       [](auto&, auto&, posteffectfixture::MemoryPack& p) {
         // A pixel shader's byte code stored under a vertex shader's name.
         p.files["sys/posteffect/water.vsh"] = rendererfixture::shaderBlob("water", true);
       }},
      {"a broken shader file",
       [](auto&, auto&, posteffectfixture::MemoryPack& p) {
         // Two bytes that the loader cannot read as a shader.
         p.files["sys/posteffect/diffuse.psh"] = "\x01\x01";
       }},
      {"nothing missing", [](auto&, auto&, auto&) {}},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool expected = std::strcmp(c.name, "nothing missing") == 0;
    // Every case starts from an unchanged qualifying adapter, so only its own change applies.
    platform::AdapterDesc adapter = platform::d3d9QualifyingAdapter();
    // Settings and files are restored at the end of the loop, so no change leaks into later cases.
    const AppSettings saved = config.settings;
    const auto savedFiles = pack->files;
    c.change(adapter, config, *pack);
    makeFullScreen(adapter, 0, false);
    // Counted before creation to prove that a refused creation releases every texture it made.
    const size_t textures = device->GetTextureCount();
    recorder()->clear();
    EXPECT_EQ(createEffect(), expected);
    EXPECT_EQ(effect.IsCreated(), expected);
    // The refusal must be silent: no message box is recorded.
    EXPECT_TRUE(platform::messageBoxRecords().empty());
    if (!expected) {
      // Nothing stays behind: no target, no shader record.
      EXPECT_EQ(device->GetTextureCount(), textures);
      // The scene target and the through1 vertex shader record must both be empty after a refusal.
      EXPECT_FALSE(effect.scene);
      EXPECT_FALSE(effect.shaders.vertex[PostEffectShaders::kThrough1]);
      // Render and friends on a refused object do nothing.
      effect.beginScene();
      effect.render();
      effect.update();
      EXPECT_TRUE(recorder()->draws.empty());
    } else {
      // A successful creation makes 13 textures, the same number beginScene fills with black in
      // the scene-selection test.
      EXPECT_EQ(device->GetTextureCount(), textures + 13);
      // At 640 x 480, q[0] is a quarter of the width, 160, and t[1] a thirty-second of the height,
      // 15.
      EXPECT_EQ(effect.q[0]->width, 160u);
      EXPECT_EQ(effect.t[1]->height, 15u);
    }
    // Teardown goes effect, renderer, device, then l3dTerm, so the next case's makeFullScreen
    // builds everything again.
    effect.release();
    renderer.Reset();
    device->Release();
    device.Reset();
    l3dTerm();
    config.settings = saved;
    pack->files = savedFiles;
  }
}

TEST_F(PostEffectTest, ReleaseLetsTheObjectBeCreatedAgain) {
  makeFullScreen();
  const size_t textures = device->GetTextureCount();
  ASSERT_TRUE(createEffect());
  // A block is registered so that the test can see release dropping blocks.
  effect.addBright({0.5f, {{1, 1.0f}, {1, 1.0f}, {1, 1.0f}, {1, 1.0f}}});
  effect.release();
  EXPECT_FALSE(effect.IsCreated());
  EXPECT_EQ(effect.GetBlockCount(), 0u);
  // Release gives back every texture that creation made.
  EXPECT_EQ(device->GetTextureCount(), textures);
  // A second creation succeeds and starts with no blocks.
  ASSERT_TRUE(createEffect());
  EXPECT_EQ(effect.GetBlockCount(), 0u);
}

// ---- Blocks ----

TEST_F(PostEffectTest, BlocksKeepRegistrationOrderAndComeFromAGrowingPool) {
  ready();
  std::vector<PostEffectParam*> added;
  // 17 blocks, one more than a chunk of 16 holds, so the pool must grow a second chunk.
  for (int i = 0; i < 17; ++i) added.push_back(effect.addOverlayColor({0.5f, 0.5f, 0.5f, 1.0f}));
  EXPECT_EQ(effect.GetBlockCount(), 17u);
  EXPECT_EQ(effect.pool.chunks.count, 2u);  // 16 per chunk
  std::vector<PostEffectParam*> order;
  // Walking GetFirstBlock and GetNextBlock yields the blocks in the order they were added.
  for (auto* b = effect.GetFirstBlock(); b; b = effect.GetNextBlock(b)) order.push_back(b);
  EXPECT_EQ(order, added);

  // Removing the fourth block leaves 16; removing it again, or removing nullptr, changes nothing.
  effect.remove(added[3]);
  EXPECT_EQ(effect.GetBlockCount(), 16u);
  effect.remove(added[3]);  // no longer listed: nothing happens
  effect.remove(nullptr);
  EXPECT_EQ(effect.GetBlockCount(), 16u);
  EXPECT_EQ(effect.GetFirstBlock(), added[0]);

  // A freed block is reused before the pool grows again.
  EXPECT_EQ(effect.addGauss({}), added[3]);
  // With 17 blocks in use, clearAll returns every slot of both chunks to the free list: 2 x 16 =
  // 32.
  effect.clearAll();
  EXPECT_EQ(effect.GetBlockCount(), 0u);
  EXPECT_EQ(effect.pool.freeBlocks.count, 32u);
  // 32 additions exactly use up the free list, so the pool stays at two chunks.
  for (int i = 0; i < 32; ++i) effect.addAlphaGauss({});
  EXPECT_EQ(effect.pool.chunks.count, 2u);
}

TEST_F(PostEffectTest, RegistrationDerivesEachTypesGroup) {
  ready();
  struct LevelCase {
    uint32_t given, stored;
  };
  // Levels above 7 are stored as 7 (8, 9 and 0xFFFFFFFF); 0 and 7 are kept unchanged.
  for (const LevelCase& c : {LevelCase{0, 0}, {7, 7}, {8, 7}, {9, 7}, {0xFFFFFFFFu, 7}}) {
    SCOPED_TRACE(c.given);
    const PostEffectLevel l{c.given, 0.5f};
    // Each type is read at a different entry (2, 0, 3), which shows that the limit applies to
    // every entry, not only the first.
    EXPECT_EQ(effect.addBright({0.5f, {l, l, l, l}})->bright.levels[2].level, c.stored);
    EXPECT_EQ(effect.addGauss({{l, l, l, l}, 0.0f})->gauss.levels[0].level, c.stored);
    EXPECT_EQ(effect.addAlphaGauss({{l, l, l, l}})->alphaGauss.levels[3].level, c.stored);
  }

  const PostEffectParam* overlay = effect.addOverlayColor({0.25f, 0.5f, 0.75f, 1.0f});
  EXPECT_EQ(overlay->type, PostEffectParam::kOverlayColor);
  // Each factor is 2 x (1 - component): 0.25 gives 1.5, 0.5 gives 1.0, 0.75 gives 0.5, and alpha
  // 1.0 gives 0.0.
  const float overlayFactors[4] = {1.5f, 1.0f, 0.5f, 0.0f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(overlay->overlay.factors[i], overlayFactors[i]);

  const PostEffectParam* soft = effect.addSoftlightColor({0.25f, 0.5f, 0.75f, 0.3f});
  // Components below 0.5 give (1 - c) x 2, so 0.25 gives 1.5; the others give 1 / (c x 2), so 0.75
  // gives 1 / 1.5. Alpha is stored unchanged.
  EXPECT_FLOAT_EQ(soft->softlight.factors[0], 1.5f);
  EXPECT_FLOAT_EQ(soft->softlight.factors[1], 1.0f);  // 0.5 takes the second form: 1 / (0.5 * 2)
  EXPECT_FLOAT_EQ(soft->softlight.factors[2], 1.0f / 1.5f);
  EXPECT_FLOAT_EQ(soft->softlight.alpha, 0.3f);

  const PostEffectParam* hard = effect.addHardlightColor({0.25f, 0.5f, 0.75f, 0.49f});
  // Steps are 0 for components below 0.5 and 1 from 0.5 up, so alpha 0.49 gives 0.
  const float steps[4] = {0.0f, 1.0f, 1.0f, 0.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(hard->hardlight.steps[i], steps[i]);
  // Alpha 0.49 gives the factor 2 x (1 - 0.49) = 1.02.
  EXPECT_FLOAT_EQ(hard->hardlight.factors[3], 1.02f);
}

// ---- The zoom blur's schedule ----

TEST_F(PostEffectTest, ZoomBlurFadesInHoldsFadesOutAndEndsItself) {
  ready();
  // Centre (0.5, 0.5), two strengths, a phase step of 0.25 a frame, then fade-in 10, hold to 20
  // and end at 30.
  PostEffectParam* z = effect.setZoomBlur({0.5f, 0.5f, 1.0f, 2.0f, 0.25f, 10, 20, 30});
  // The counter starts at -1 so that the first update brings it to 0.
  EXPECT_EQ(z->zoomBlur.counter, -1);
  EXPECT_EQ(z->zoomBlur.alpha, 0.0f);
  struct Step {
    int n;
    float alpha;
  };
  // The fade-in gives (n + 1) / 11; alpha holds at 1 from 10 through 19; the fade-out gives 1 - (n
  // - 19) / 11, so n = 29 gives 1 - 10/11.
  const Step steps[] = {{0, 1.0f / 11}, {9, 10.0f / 11},        {10, 1.0f},
                        {19, 1.0f},     {20, 1.0f - 1.0f / 11}, {29, 1.0f - 10.0f / 11}};
  size_t next = 0;
  for (int n = 0; n < 30; ++n) {
    effect.update();
    ASSERT_EQ(effect.zoomBlur, z);
    EXPECT_EQ(z->zoomBlur.counter, n);
    if (next < std::size(steps) && steps[next].n == n) {
      EXPECT_FLOAT_EQ(z->zoomBlur.alpha, steps[next].alpha) << n;
      ++next;
    }
  }
  // The phase grows by the step on each of the 30 updates: 30 x 0.25 = 7.5.
  EXPECT_FLOAT_EQ(z->zoomBlur.phase, 30 * 0.25f);
  // The update that reaches the end frame removes the block and clears effect.zoomBlur.
  effect.update();  // n = 30: the end frame
  EXPECT_EQ(effect.zoomBlur, nullptr);
  EXPECT_EQ(effect.GetBlockCount(), 0u);
}

TEST_F(PostEffectTest, ASecondZoomBlurRestartsInPlaceAndARemovedOneIsMadeAnew) {
  ready();
  PostEffectParam* z = effect.setZoomBlur({0.5f, 0.5f, 1, 2, 0.1f, 4, 8, 12});
  PostEffectParam* after = effect.addOverlayColor({1, 1, 1, 1});
  for (int i = 0; i < 5; ++i) effect.update();
  // A second setZoomBlur while one runs gives back the same block at its old place in the list,
  // with counter, alpha and phase reset and the new end frame taken.
  EXPECT_EQ(effect.setZoomBlur({0.25f, 0.75f, 3, 4, 0.2f, 1, 2, 3}), z);
  EXPECT_EQ(effect.GetFirstBlock(), z);
  EXPECT_EQ(effect.GetNextBlock(z), after);
  EXPECT_EQ(z->zoomBlur.counter, -1);
  EXPECT_EQ(z->zoomBlur.alpha, 0.0f);
  EXPECT_EQ(z->zoomBlur.phase, 0.0f);
  EXPECT_EQ(z->zoomBlur.endFrame, 3);
  effect.update();
  EXPECT_EQ(z->zoomBlur.counter, 0);
  // With fade-in 1, the first update gives (0 + 1) / (1 + 1) = 0.5.
  EXPECT_FLOAT_EQ(z->zoomBlur.alpha, 0.5f);  // 1 / (fade-in + 1)

  effect.remove(z);
  EXPECT_EQ(effect.zoomBlur, nullptr);
  PostEffectParam* fresh = effect.setZoomBlur({0.5f, 0.5f, 1, 2, 0.1f, 4, 8, 12});
  // Once the old block is removed, setZoomBlur makes a new one and appends it after the existing
  // blocks.
  EXPECT_EQ(effect.GetNextBlock(after), fresh);  // appended, not in the old place
}

TEST_F(PostEffectTest, ZoomBlurCountsWrapAsThirtyTwoBitValues) {
  ready();
  PostEffectParam* z = effect.setZoomBlur({0.5f, 0.5f, 1, 2, 0.1f, 1, 3, 5});
  // One step before the signed counter overflows.
  z->zoomBlur.counter = INT32_MAX;  // a block left running for a very long time
  effect.update();
  ASSERT_EQ(effect.zoomBlur, z);
  // INT32_MAX + 1 wraps to INT32_MIN, and alpha is (2147483648 + 1) / (1 + 1) with fade-in 1.
  EXPECT_EQ(z->zoomBlur.counter, INT32_MIN);
  // Below the fade-in: (n + 1) / (fade-in + 1), the counts taken as unsigned 32-bit values.
  EXPECT_FLOAT_EQ(z->zoomBlur.alpha, 2147483649.0f / 2.0f);
}

// ---- Shimmer ----

TEST_F(PostEffectTest, ShimmerScrollsInsideTheNoiseAndKeepsTheOldBlockWhenTheNoiseIsMissing) {
  // A 64 x 32 noise picture, so the scroll and span values below come out in whole texels.
  pack->files["sys/posteffect/noise.bmp"] = posteffectfixture::bmp(64, 32);
  ready();
  PostEffectShimmerDesc desc{};
  std::memcpy(desc.noiseName, u"noise", sizeof(u"noise"));
  desc.sizeX = 2;
  desc.sizeY = 4;
  desc.powerX = 0.1f;
  desc.powerY = 0.2f;
  desc.speedX = 0.25f;  // 16 texels a frame
  desc.speedY = -0.5f;  // -16
  desc.alpha = 0.5f;
  PostEffectParam* s = effect.setShimmer(desc);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(effect.shimmerNoise);
  // Span is the noise size divided by the tiling: 64 / 2 = 32 and 32 / 4 = 8.
  EXPECT_FLOAT_EQ(s->shimmer.spanX, 32.0f);
  EXPECT_FLOAT_EQ(s->shimmer.spanY, 8.0f);
  // Offsets start one step before zero, so the first update lands on (0, 0); speed times size
  // gives 0.25 x 64 = 16 and -0.5 x 32 = -16 texels a frame.
  EXPECT_FLOAT_EQ(s->shimmer.offsetX, -16.0f);
  EXPECT_FLOAT_EQ(s->shimmer.offsetY, 16.0f);
  // The offsets wrap at the noise's size: 48 + 16 = 64 becomes 0, and -16 - 16 = -32 becomes 0,
  // while -16 stays negative.
  const float xs[] = {0, 16, 32, 48, 0, 16};
  const float ys[] = {0, -16, 0, -16, 0, -16};
  for (int i = 0; i < 6; ++i) {
    effect.update();
    EXPECT_FLOAT_EQ(s->shimmer.offsetX, xs[i]) << i;
    EXPECT_FLOAT_EQ(s->shimmer.offsetY, ys[i]) << i;
  }

  PostEffectShimmerDesc missing = desc;
  std::memcpy(missing.noiseName, u"nothing", sizeof(u"nothing"));
  missing.powerX = 9.0f;
  // A missing noise makes setShimmer return nullptr and keep the old block with its old power,
  // without a message box.
  EXPECT_EQ(effect.setShimmer(missing), nullptr);
  EXPECT_EQ(effect.shimmer, s);
  EXPECT_FLOAT_EQ(s->shimmer.powerX, 0.1f);
  EXPECT_TRUE(platform::messageBoxRecords().empty());

  // Removing the block also clears the noise texture held for it.
  effect.remove(s);
  EXPECT_EQ(effect.shimmer, nullptr);
  EXPECT_FALSE(effect.shimmerNoise);
}

// ---- Scene selection ----

TEST_F(PostEffectChainTest, BeginSceneDrawsIntoTheSceneOnlyWithBlocksAndPaintsLostTargetsBlack) {
  ready();
  nameTargets();
  effect.beginScene();
  // Fresh targets are painted opaque black once, every one of them.
  uint32_t fills = 0;
  // Counts every ColorFill; each must paint opaque black, and there must be 13, one per created
  // target.
  for (const auto& c : recorder()->calls)
    if (std::strcmp(c.name, "ColorFill") == 0) {
      ++fills;
      EXPECT_EQ(c.args[1], 0xFF000000u);
    }
  EXPECT_EQ(fills, 13u);
  // Empty list: the back buffer stays the target, only depth is cleared.
  auto targetOf = [&] {
    platform::Direct3DSurface9* surface = nullptr;
    device->GetDevice()->GetRenderTarget(0, &surface);
    const std::string n = nameOf(surface->Id());
    surface->Release();
    return n;
  };
  EXPECT_EQ(targetOf(), "back");
  recorder()->clear();
  // With no blocks, render records no calls at all.
  effect.render();
  EXPECT_TRUE(recorder()->calls.empty());

  effect.addOverlayColor({0.5f, 0.5f, 0.5f, 1});
  recorder()->clear();
  effect.beginScene();
  EXPECT_EQ(targetOf(), "scene");
  bool depthCleared = false;
  for (const auto& c : recorder()->calls) {
    EXPECT_STRNE(c.name, "ColorFill");  // no longer lost
    // The flags of the last Clear decide: it must clear depth alone and leave the colour of the
    // scene alone.
    if (std::strcmp(c.name, "Clear") == 0) depthCleared = c.args[1] == platform::D3DCLEAR_ZBUFFER;
  }
  EXPECT_TRUE(depthCleared);
}

TEST_F(PostEffectChainTest, WithMultisamplingTheSceneIsDrawnToTheBackBufferAndCopied) {
  // The second argument asks for multisampling, which the next line confirms the device accepted.
  makeFullScreen(platform::d3d9QualifyingAdapter(), 1);  // two samples
  ASSERT_NE(device->GetPresentParameters().MultiSampleType, 0u);
  ASSERT_TRUE(createEffect());
  effect.addOverlayColor({0.5f, 0.5f, 0.5f, 1});
  nameTargets();
  recorder()->clear();
  effect.beginScene();
  platform::Direct3DSurface9* surface = nullptr;
  device->GetDevice()->GetRenderTarget(0, &surface);
  EXPECT_EQ(nameOf(surface->Id()), "back");
  surface->Release();
  recorder()->clear();
  effect.render();
  ASSERT_FALSE(recorder()->calls.empty());
  bool copied = false;
  // Stops at the first StretchRect, which must copy back to scene, and requires that no quad is
  // drawn before that copy.
  for (const auto& c : recorder()->calls) {
    if (std::strcmp(c.name, "StretchRect") == 0) {
      copied = nameOf(c.args[0]) == "back" && nameOf(c.args[1]) == "scene";
      break;
    }
    EXPECT_STRNE(c.name, "DrawIndexedPrimitiveUP");
  }
  EXPECT_TRUE(copied);
}

// ---- Chains ----

TEST_F(PostEffectChainTest, BrightBlockRunsReductionsBlursByLevelAndAddsTheGlow) {
  ready();
  // Entry 1 is below 0.003 and skipped; entry 0's level 9 is blurred with shader 7.
  effect.addBright({0.7f, {{9, 0.5f}, {1, 0.002f}, {3, 0.5f}, {4, 0.5f}}});
  frame();
  const std::vector<Pass> got = passes();
  // Reductions run scene to Q0 to E0 to S0 to T0; then blurs run from the smallest target up (T at
  // level 4, S at level 3, Q at level 7), each added into the accumulator S2, E2 or Q2 and
  // enlarged into the next size; the last add goes into scene, which is copied to back.
  expectPasses(got, {
                        {"Q0", "down4", "brightDown4", "scene", {0.5f, 0.5f, 160, 120}, {1, 1, 640, 480}},
                        {"E0", "through1", "", "Q0", {0.5f, 0.5f, 80, 60}, {1, 1, 160, 120}},
                        {"S0", "through1", "", "E0", {0.5f, 0.5f, 40, 30}, {1, 1, 80, 60}},
                        {"T0", "through1", "", "S0", {0.5f, 0.5f, 20, 15}, {1, 1, 40, 30}},
                        {"T1", "gaussX", "gauss4", "T0", {0.5f, 0.5f, 20, 15}, {0, 0, 20, 15}},
                        {"T0", "gaussY", "gauss4", "T1", {0.5f, 0.5f, 20, 15}, {0, 0, 20, 15}},
                        {"S2", "through1", "", "T0", {0.5f, 0.5f, 40, 30}, {0.75f, 0.75f, 20, 15}},
                        {"S1", "gaussX", "gauss3", "S0", {0.5f, 0.5f, 40, 30}, {0, 0, 40, 30}},
                        {"S0", "gaussY", "gauss3", "S1", {0.5f, 0.5f, 40, 30}, {0, 0, 40, 30}},
                        {"S2", "through1", "", "S0", {0, 0, 40, 30}, {0, 0, 40, 30}},
                        {"E2", "through1", "", "S2", {0.5f, 0.5f, 80, 60}, {0.75f, 0.75f, 40, 30}},
                        {"Q2", "through1", "", "E2", {0.5f, 0.5f, 160, 120}, {0.75f, 0.75f, 80, 60}},
                        {"Q1", "gaussX", "gauss7", "Q0", {0.5f, 0.5f, 160, 120}, {0, 0, 160, 120}},
                        {"Q0", "gaussY", "gauss7", "Q1", {0.5f, 0.5f, 160, 120}, {0, 0, 160, 120}},
                        {"Q2", "through1", "", "Q0", {0, 0, 160, 120}, {0, 0, 160, 120}},
                        {"scene", "through1", "", "Q2", {0.5f, 0.5f, 640, 480}, {1.125f, 1.125f, 160, 120}},
                        {"back", "through1", "", "scene", {0, 0, 640, 480}, {0, 0, 640, 480}},
                    });
  if (HasFailure()) return;
  // Constants.
  EXPECT_EQ(vsc(got[0], 0)[0], 640.0f);
  EXPECT_EQ(vsc(got[0], 0)[1], 480.0f);
  // The bright threshold is passed in pixel constant 0.
  EXPECT_FLOAT_EQ(psc(got[0], 0)[0], 0.7f);
  // The x blur holds the axis length (20) in vertex constant 0 and (16 / 20, 0) in pixel constant
  // 0; the y blur holds 15 and (0, 16 / 15).
  EXPECT_EQ(vsc(got[4], 0)[0], 20.0f);
  EXPECT_FLOAT_EQ(psc(got[4], 0)[0], 16.0f / 20);
  EXPECT_EQ(psc(got[4], 0)[1], 0.0f);
  EXPECT_EQ(vsc(got[5], 0)[0], 15.0f);
  EXPECT_EQ(psc(got[5], 0)[0], 0.0f);
  EXPECT_FLOAT_EQ(psc(got[5], 0)[1], 16.0f / 15);
  // Adds blend with one as the destination factor, weighted by the entry's alpha; copies do not blend.
  for (size_t i : {6u, 9u, 14u, 15u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(renderState(*got[i].draw, platform::D3DRS_ALPHABLENDENABLE), 1u);
    EXPECT_EQ(renderState(*got[i].draw, platform::D3DRS_SRCBLEND), 5u);
    EXPECT_EQ(renderState(*got[i].draw, platform::D3DRS_DESTBLEND), 2u);
  }
  // Entry 3's alpha 0.5 becomes vertex alpha 0x7F, since 127.5 is truncated.
  EXPECT_EQ(got[6].color, 0x7FFFFFFFu);
  EXPECT_EQ(got[15].color, 0xFFFFFFFFu);
  // The reduction, a halving, a blur and the final copy to back do not blend.
  for (size_t i : {0u, 1u, 4u, 16u})
    EXPECT_EQ(renderState(*got[i].draw, platform::D3DRS_ALPHABLENDENABLE), 0u);
  // The common states of every pass.
  for (const Pass& p : got) {
    EXPECT_EQ(renderState(*p.draw, platform::D3DRS_ZENABLE), 0u);
    // Every pass draws without depth testing and with culling off (D3DCULL_NONE is 1).
    EXPECT_EQ(renderState(*p.draw, platform::D3DRS_CULLMODE), 1u);
    EXPECT_EQ(p.draw->stride, kPostEffectVertexSize);
  }
  // S2 is cleared to transparent black before the first add into it.
  bool cleared = false;
  // The id of S2's top level, matched against ColorFill's target argument.
  const uint32_t s2 = [&] {
    platform::Direct3DSurface9* surface = nullptr;
    effect.s[2]->texture->GetSurfaceLevel(0, &surface);
    const uint32_t id = surface->Id();
    surface->Release();
    return id;
  }();
  for (const auto& c : recorder()->calls)
    if (std::strcmp(c.name, "ColorFill") == 0 && c.args[0] == s2) cleared = c.args[1] == 0;
  EXPECT_TRUE(cleared);
  // Afterwards the engine draws to the back buffer again, without shaders.
  platform::Direct3DSurface9* surface = nullptr;
  device->GetDevice()->GetRenderTarget(0, &surface);
  EXPECT_EQ(nameOf(surface->Id()), "back");
  surface->Release();
}

TEST_F(PostEffectChainTest, ABrightBlockWithEveryLevelBelowTheLimitStillReducesAndAddsQ2) {
  ready();
  // Every alpha is under the limit, including 0 and a negative one; the reductions still run, and
  // the S2, E2, Q2 chain still adds into scene from an S2 that only holds its clear.
  effect.addBright({0.5f, {{0, 0.0029f}, {1, 0}, {2, -1.0f}, {3, 0.001f}}});
  frame();
  expectPasses(passes(),
               {
                   {"Q0", "down4", "brightDown4", "scene", {0.5f, 0.5f, 160, 120}, {1, 1, 640, 480}},
                   {"E0", "through1", "", "Q0", {0.5f, 0.5f, 80, 60}, {1, 1, 160, 120}},
                   {"S0", "through1", "", "E0", {0.5f, 0.5f, 40, 30}, {1, 1, 80, 60}},
                   {"T0", "through1", "", "S0", {0.5f, 0.5f, 20, 15}, {1, 1, 40, 30}},
                   {"E2", "through1", "", "S2", {0.5f, 0.5f, 80, 60}, {0.75f, 0.75f, 40, 30}},
                   {"Q2", "through1", "", "E2", {0.5f, 0.5f, 160, 120}, {0.75f, 0.75f, 80, 60}},
                   {"scene", "through1", "", "Q2", {0.5f, 0.5f, 640, 480}, {1.125f, 1.125f, 160, 120}},
                   {"back", "through1", "", "scene", {0, 0, 640, 480}, {0, 0, 640, 480}},
               });
}

TEST_F(PostEffectChainTest, GaussAndAlphaGaussBlocksReduceTheirOwnWayAndGaussComposites) {
  ready();
  // The gauss block's one entry at level 0 blurs Q0 with gauss0, and its bias of 0.375 weights the
  // composite.
  effect.addGauss({{{0, 1.0f}, {0, 0}, {0, 0}, {0, 0}}, 0.375f});
  // The alpha gauss's entry 0 has alpha 0 and is skipped; entry 3's level 5 blurs T0 with gauss5.
  effect.addAlphaGauss({{{2, 0}, {0, 0}, {0, 0}, {5, 1.0f}}});
  frame();
  const std::vector<Pass> got = passes();
  expectPasses(got, {
                        {"Q0", "down4", "mulDown4", "scene", {0.5f, 0.5f, 160, 120}, {1, 1, 640, 480}},
                        {"E0", "through1", "", "Q0", {0.5f, 0.5f, 80, 60}, {1, 1, 160, 120}},
                        {"S0", "through1", "", "E0", {0.5f, 0.5f, 40, 30}, {1, 1, 80, 60}},
                        {"T0", "through1", "", "S0", {0.5f, 0.5f, 20, 15}, {1, 1, 40, 30}},
                        {"E2", "through1", "", "S2", {0.5f, 0.5f, 80, 60}, {0.75f, 0.75f, 40, 30}},
                        {"Q2", "through1", "", "E2", {0.5f, 0.5f, 160, 120}, {0.75f, 0.75f, 80, 60}},
                        {"Q1", "gaussX", "gauss0", "Q0", {0.5f, 0.5f, 160, 120}, {0, 0, 160, 120}},
                        {"Q0", "gaussY", "gauss0", "Q1", {0.5f, 0.5f, 160, 120}, {0, 0, 160, 120}},
                        {"Q2", "through1", "", "Q0", {0, 0, 160, 120}, {0, 0, 160, 120}},
                        {"work",
                         "through2",
                         "diffuse",
                         "scene",
                         {0.5f, 0.5f, 640, 480},
                         {0.5f, 0.5f, 640, 480},
                         "Q2",
                         {1.125f, 1.125f, 160, 120}},
                        // The composite's result is the scene of the next block.
                        {"Q0", "down4", "alphaDown4", "work", {0.5f, 0.5f, 160, 120}, {1, 1, 640, 480}},
                        {"E0", "through1", "", "Q0", {0.5f, 0.5f, 80, 60}, {1, 1, 160, 120}},
                        {"S0", "through1", "", "E0", {0.5f, 0.5f, 40, 30}, {1, 1, 80, 60}},
                        {"T0", "through1", "", "S0", {0.5f, 0.5f, 20, 15}, {1, 1, 40, 30}},
                        {"T1", "gaussX", "gauss5", "T0", {0.5f, 0.5f, 20, 15}, {0, 0, 20, 15}},
                        {"T0", "gaussY", "gauss5", "T1", {0.5f, 0.5f, 20, 15}, {0, 0, 20, 15}},
                        {"S2", "through1", "", "T0", {0.5f, 0.5f, 40, 30}, {0.75f, 0.75f, 20, 15}},
                        {"E2", "through1", "", "S2", {0.5f, 0.5f, 80, 60}, {0.75f, 0.75f, 40, 30}},
                        {"Q2", "through1", "", "E2", {0.5f, 0.5f, 160, 120}, {0.75f, 0.75f, 80, 60}},
                        {"work", "through1", "", "Q2", {0.5f, 0.5f, 640, 480}, {1.125f, 1.125f, 160, 120}},
                        {"back", "through1", "", "work", {0, 0, 640, 480}, {0, 0, 640, 480}},
                    });
  if (HasFailure()) return;
  // The composite receives the bias in pixel constant 0 and overwrites work without blending.
  EXPECT_FLOAT_EQ(psc(got[9], 0)[0], 0.375f);
  EXPECT_EQ(renderState(*got[9].draw, platform::D3DRS_ALPHABLENDENABLE), 0u);
}

TEST_F(PostEffectChainTest, ColourBlendsPassTheirConstantsAndChainOnTheirResults) {
  ready();
  effect.addOverlayColor({0.25f, 0.5f, 0.75f, 1.0f});
  effect.addSoftlightColor({0.25f, 0.5f, 0.75f, 0.5f});
  effect.addHardlightColor({0.25f, 0.5f, 0.75f, 1.0f});
  effect.addOverlayColor({1.0f, 0.0f, 0.5f, 0.25f});
  frame();
  const std::vector<Pass> got = passes();
  const Rect full{0, 0, 640, 480};
  // Each blend reads the previous result and writes the other of work and scene, so four blends
  // end in scene, which is then copied to back.
  expectPasses(got, {
                        {"work", "through1", "overlayColor", "scene", full, full},
                        {"scene", "through1", "softlightColor", "work", full, full},
                        {"work", "through1", "hardlightColor", "scene", full, full},
                        {"scene", "through1", "overlayColor", "work", full, full},
                        {"back", "through1", "", "scene", full, full},
                    });
  if (HasFailure()) return;
  // Compares as many floats as the list gives, so three values check only x, y and z.
  auto expect4 = [](const float* got, std::initializer_list<float> want) {
    int i = 0;
    for (float w : want) EXPECT_FLOAT_EQ(got[i++], w) << i;
  };
  expect4(psc(got[0], 0), {0.25f, 0.5f, 0.75f, 1.0f});
  expect4(psc(got[0], 1), {1.5f, 1.0f, 0.5f, 0.0f});
  expect4(psc(got[1], 0), {1.5f, 1.0f, 1.0f / 1.5f, 0.5f});
  expect4(psc(got[2], 0), {0.25f, 0.5f, 0.75f, 1.0f});
  expect4(psc(got[2], 1), {1.5f, 1.0f, 0.5f, 0.0f});
  // Hardlight's steps from 0.25, 0.5, 0.75 and alpha 1.0 are 0, 1, 1, 1.
  expect4(psc(got[2], 2), {0.0f, 1.0f, 1.0f, 1.0f});
  expect4(psc(got[3], 0), {1.0f, 0.0f, 0.5f, 0.25f});
  // Factors 2 x (1 - c) of (1, 0, 0.5, 0.25).
  expect4(psc(got[3], 1), {0.0f, 2.0f, 1.0f, 1.5f});
}

TEST_F(PostEffectChainTest, ZoomBlurRunsFourPassesOnQuarterTargetsThroughTheirRealSizes) {
  // Power-of-two textures: the quarter targets are 256 x 128 and the scene 1024 x 512, so rectangles
  // must be mapped through the real sizes and the centre scaled into the used part of Q0.
  platform::AdapterDesc adapter = platform::d3d9QualifyingAdapter();
  // D3DPTEXTURECAPS_POW2 makes every target round up to powers of two.
  adapter.caps.TextureCaps |= 0x2;  // POW2
  makeFullScreen(adapter);
  ASSERT_TRUE(createEffect());
  ASSERT_EQ(effect.q[0]->width, 256u);
  ASSERT_EQ(effect.scene->width, 1024u);
  PostEffectParam* z = effect.setZoomBlur({0.5f, 0.5f, 3.0f, 4.0f, 0.25f, 10, 20, 30});
  // The centre is scaled into the used part of Q0: 0.5 x 160 / 256 = 0.3125 and 0.5 x 120 / 128 =
  // 0.46875.
  EXPECT_FLOAT_EQ(z->zoomBlur.centerX, 0.5f * 160 / 256);
  EXPECT_FLOAT_EQ(z->zoomBlur.centerY, 0.5f * 120 / 128);
  // One update gives the first fade-in alpha, 1/11, before the frame is drawn.
  effect.update();
  frame();
  const std::vector<Pass> got = passes();
  const Rect quarter{0, 0, 160, 120};
  // Four zoom passes alternate Q1 and Q2, starting from Q0, all inside the used 160 x 120 corner;
  // the final add reads Q2 at a half-texel offset of 0.125.
  expectPasses(got, {
                        {"Q0", "down4", "down4", "scene", {0.5f, 0.5f, 160, 120}, {1, 1, 640, 480}},
                        {"Q1", "through1", "zoomblur", "Q0", quarter, quarter},
                        {"Q2", "through1", "zoomblur", "Q1", quarter, quarter},
                        {"Q1", "through1", "zoomblur", "Q2", quarter, quarter},
                        {"Q2", "through1", "zoomblur", "Q1", quarter, quarter},
                        {"scene", "through1", "", "Q2", {0.5f, 0.5f, 640, 480}, {0.125f, 0.125f, 160, 120}},
                        {"back", "through1", "", "scene", {0, 0, 640, 480}, {0, 0, 640, 480}},
                    });
  if (HasFailure()) return;
  EXPECT_EQ(vsc(got[0], 0)[0], 1024.0f);  // the source's real size
  EXPECT_EQ(vsc(got[0], 0)[1], 512.0f);
  EXPECT_FLOAT_EQ(psc(got[1], 0)[0], 0.3125f);
  EXPECT_FLOAT_EQ(psc(got[1], 0)[1], 0.46875f);
  EXPECT_EQ(psc(got[1], 0)[2], 3.0f);
  EXPECT_EQ(psc(got[1], 0)[3], 4.0f);
  // Pixel constant 1 holds the reciprocal of the used size, the phase and the aspect ratio 160 /
  // 120.
  EXPECT_FLOAT_EQ(psc(got[4], 1)[0], 1.0f / 160);
  EXPECT_FLOAT_EQ(psc(got[4], 1)[1], 1.0f / 120);
  EXPECT_FLOAT_EQ(psc(got[4], 1)[2], 0.25f);  // the phase after one step
  EXPECT_FLOAT_EQ(psc(got[4], 1)[3], 160.0f / 120);
  // The final add blends SRCALPHA (5) with INVSRCALPHA (6) over the scene.
  EXPECT_EQ(renderState(*got[5].draw, platform::D3DRS_ALPHABLENDENABLE), 1u);
  EXPECT_EQ(renderState(*got[5].draw, platform::D3DRS_SRCBLEND), 5u);
  EXPECT_EQ(renderState(*got[5].draw, platform::D3DRS_DESTBLEND), 6u);
  // Vertex alpha 255 / 11 = 23.18 becomes 23.
  EXPECT_EQ(got[5].color >> 24, 23u);  // 255 / 11, truncated
  // The texture's alpha is multiplied in for that one pass, then vertex alpha alone again.
  std::vector<uint32_t> alphaOps;
  for (const auto& c : recorder()->calls)
    if (std::strcmp(c.name, "SetTextureStageState") == 0 && c.args[0] == 0 &&
        c.args[1] == platform::D3DTSS_ALPHAOP)
      alphaOps.push_back(c.args[2]);
  // Stage 0's alpha operation goes from SELECTARG2 (3) to MODULATE (4) for the add, then back to
  // 3.
  EXPECT_EQ(alphaOps, (std::vector<uint32_t>{3, 4, 3}));
}

TEST_F(PostEffectChainTest, ShimmerSamplesTheScrolledNoiseWithWrappingAndBlendsBack) {
  pack->files["sys/posteffect/noise.bmp"] = posteffectfixture::bmp(64, 32);
  ready();
  PostEffectShimmerDesc desc{};
  std::memcpy(desc.noiseName, u"noise", sizeof(u"noise"));
  desc.sizeX = 2;
  desc.sizeY = 4;
  desc.powerX = 0.125f;
  desc.powerY = 0.25f;
  desc.speedX = 0.25f;
  desc.speedY = 0.5f;
  desc.alpha = 0.5f;
  ASSERT_NE(effect.setShimmer(desc), nullptr);
  effect.update();
  // Starting one step before zero, two updates of 16 texels give the offsets (16, 16).
  effect.update();  // offsets (16, 16)
  frame();
  const std::vector<Pass> got = passes();
  const Rect full{0, 0, 640, 480};
  // The noise is read at the offset (16, 16) over its span of 32 x 8 texels.
  expectPasses(got, {
                        {"work", "through2", "shimmer", "scene", full, full, "noise", {16, 16, 32, 8}},
                        {"scene", "through1", "", "work", full, full},
                        {"back", "through1", "", "scene", full, full},
                    });
  if (HasFailure()) return;
  EXPECT_EQ(psc(got[0], 0)[0], 0.125f);
  EXPECT_EQ(psc(got[0], 0)[1], 0.25f);
  // The shimmer result is blended back into scene with INVSRCALPHA and the block's alpha of 0.5
  // (0x7F).
  EXPECT_EQ(renderState(*got[1].draw, platform::D3DRS_ALPHABLENDENABLE), 1u);
  EXPECT_EQ(renderState(*got[1].draw, platform::D3DRS_DESTBLEND), 6u);
  EXPECT_EQ(got[1].color, 0x7FFFFFFFu);
  std::vector<uint32_t> addressing;
  for (const auto& c : recorder()->calls)
    if (std::strcmp(c.name, "SetSamplerState") == 0 && c.args[0] == 1 &&
        c.args[1] == platform::D3DSAMP_ADDRESSU)
      addressing.push_back(c.args[2]);
  // Stage 1's U addressing is set to WRAP (1) for the noise read, then reset to CLAMP (3).
  EXPECT_EQ(addressing, (std::vector<uint32_t>{1, 3}));
}

TEST_F(PostEffectTest, QuadCornersFollowThePixelCentreMapping) {
  ready();
  // Puts the pass states in place before the quad is drawn, as the chains do.
  effect._resetStates();
  device->SetRenderTarget(false, effect.q[0]);  // 160 x 120
  const float tex0[4] = {0.1f, 0.2f, 0.3f, 0.4f}, tex1[4] = {0.5f, 0.6f, 0.7f, 0.8f};
  const uint32_t colors[4] = {1, 2, 3, 4};
  recorder()->clear();
  effect._drawQuad({0, 0, 160, 120}, tex0, tex1, colors);
  ASSERT_EQ(recorder()->draws.size(), 1u);
  const D3D9Draw& d = recorder()->draws[0];
  ASSERT_EQ(d.vertices.size(), 4u);
  // Two triangles over the vertex order top-left, bottom-left, top-right, bottom-right.
  EXPECT_EQ(d.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
  // top-left, bottom-left, top-right, bottom-right
  const float x[4] = {-1.00625f, -1.00625f, 0.99375f, 0.99375f};
  const float y[4] = {1.0083333f, -0.9916667f, 1.0083333f, -0.9916667f};
  // Each coordinate array is (left u, top v, right u, bottom v): tex0 puts (0.1, 0.2) at the
  // top-left and (0.3, 0.4) at the bottom-right.
  const float u0[4] = {0.1f, 0.1f, 0.3f, 0.3f}, v0[4] = {0.2f, 0.4f, 0.2f, 0.4f};
  const float u1[4] = {0.5f, 0.5f, 0.7f, 0.7f}, v1[4] = {0.6f, 0.8f, 0.6f, 0.8f};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(d.vertices[i].position[0], x[i], 1e-5);
    EXPECT_NEAR(d.vertices[i].position[1], y[i], 1e-5);
    EXPECT_EQ(d.vertices[i].position[2], 0.0f);
    // Each corner keeps its own colour, in the same order as the vertices.
    EXPECT_EQ(d.vertices[i].diffuse, colors[i]);
    EXPECT_EQ(d.vertices[i].tex[0][0], u0[i]);
    EXPECT_EQ(d.vertices[i].tex[0][1], v0[i]);
    EXPECT_EQ(d.vertices[i].tex[1][0], u1[i]);
    EXPECT_EQ(d.vertices[i].tex[1][1], v1[i]);
  }
}

}  // namespace
