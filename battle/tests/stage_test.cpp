// The battle stage: its defaults, the stage natives run from a compiled stage script, the shadow's
// colour bytes and size, and the fog handed to the renderer.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/AppServices.h"
#include "battle/BattleEngine.h"
#include "battle/Stage.h"
#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/window/velMsw.h"
#include "model3d/L3DAnimInstance.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "renderer/Render3dService.h"
#include "render3d/core/l3dReport.h"
#include "render3d/device/tests/BmpFixture.h"
#include "renderer/L3DRenderer.h"
#include "renderer/tests/RendererArchive.h"
#include "script/tests/ScriptTestSupport.h"

namespace {

using tv::FixedBox;
using tv::FixedVec3;
using tv::Stage;

class StageTest : public ScriptTest {
 protected:
  void TearDown() override {
    delete thread;
    stageEnvironment.release();
    ScriptTest::TearDown();
  }

  // The stage script of the test folder loaded with the stage as its extra context.
  void loadScript() {
    stageEnvironment = host().createEnvironment(nullptr);
    tv::registerStageNatives(stageEnvironment);
    thread = new ScriptThread(&host(), stageEnvironment);
    thread->loadIn(host().internDir(u"scripts/stage"), u"main", nullptr, &stage);
  }

  Stage stage{nullptr, u"scripts/stage/"};
  ScriptObject stageEnvironment;
  ScriptThread* thread = nullptr;
};

void expectColor(const float actual[4], float r, float g, float b, float a) {
  EXPECT_EQ(actual[0], r);
  EXPECT_EQ(actual[1], g);
  EXPECT_EQ(actual[2], b);
  EXPECT_EQ(actual[3], a);
}

TEST_F(StageTest, DefaultsLetThePlayersFaceEachOtherInsideTenUnitBoxes) {
  EXPECT_EQ(stage.startPositions[0], (FixedVec3{0, 0, 1024}));
  EXPECT_EQ(stage.startPositions[1], (FixedVec3{0, 0, -1024}));
  EXPECT_EQ(stage.startRotations[0], 3217);
  EXPECT_EQ(stage.startRotations[1], 0);
  const FixedBox box{{-5120, -5120, -5120}, {5120, 5120, 5120}};
  EXPECT_EQ(stage.moveBox, box);
  EXPECT_EQ(stage.bulletBox, box);
  expectColor(stage.lightColor, 0.6f, 0.6f, 0.6f, 1.0f);
  expectColor(stage.ambientColor, 0.4f, 0.4f, 0.4f, 1.0f);
  expectColor(stage.fogColor, 0.4f, 0.4f, 0.4f, 1.0f);
  EXPECT_EQ(stage.lightDirection[1], 1.0f);
  EXPECT_EQ(stage.lightDirection[2], 1.0f);
  EXPECT_FALSE(stage.fogEnabled);
  EXPECT_FALSE(stage.shadowTexture);
  const float tex[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(stage.shadowQuad[i].diffuse, 0xFFFFFFFFu);
    EXPECT_EQ(stage.shadowQuad[i].tex[0], tex[i][0]);
    EXPECT_EQ(stage.shadowQuad[i].tex[1], tex[i][1]);
    // One full weight on the one matrix of the skinning step.
    EXPECT_EQ(stage.shadowQuad[i].weights[0], 1.0f);
    EXPECT_EQ(stage.shadowQuad[i].indices[0], 0);
  }
  EXPECT_EQ(stage.shadowScaleBase, 1.0f);
  EXPECT_EQ(stage.shadowScaleCut, 1.0f);
}

TEST_F(StageTest, ScriptSetsStartValuesBoxesLightAndFogAndIgnoresOtherIndices) {
  loadScript();
  EXPECT_EQ(stage.startPositions[0], (FixedVec3{1536, 256, -2048}));
  EXPECT_EQ(stage.startPositions[1], (FixedVec3{0, 0, -1024}));
  EXPECT_EQ(stage.startRotations[0], 6434);   // 360 degrees, not wrapped
  EXPECT_EQ(stage.startRotations[1], -1608);  // -90 degrees, not wrapped
  EXPECT_EQ(stage.moveBox, (FixedBox{{-3072, 0, -4096}, {3072, 5632, 4096}}));
  EXPECT_EQ(stage.bulletBox, (FixedBox{{-6144, -1024, -6144}, {6144, 8192, 6144}}));
  EXPECT_EQ(stage.lightDirection[0], 1.0f);
  EXPECT_EQ(stage.lightDirection[1], 2.0f);
  EXPECT_EQ(stage.lightDirection[2], 3.0f);
  expectColor(stage.lightColor, 0.5f, 0.25f, 1.0f, 0.0f);  // the light's alpha becomes 0
  expectColor(stage.ambientColor, 0.1f, 0.2f, 0.3f, 1.0f);
  expectColor(stage.fogColor, 0.2f, 0.3f, 0.4f, 1.0f);
  EXPECT_TRUE(stage.fogEnabled);
  EXPECT_EQ(stage.fogStart, 10.0f);
  EXPECT_EQ(stage.fogEnd, 50.0f);
  call(thread, u"disableFog");
  EXPECT_FALSE(stage.fogEnabled);
}

TEST_F(StageTest, ShadowWithoutTextureTakesColourAndScalesButKeepsTheRectangle) {
  loadScript();  // "init" sets the shadow
  for (const auto& corner : stage.shadowQuad) EXPECT_EQ(corner.diffuse, 0x40FF8000u);  // a, r, g, b
  EXPECT_EQ(stage.shadowQuad[2].tex[0], 1.0f);
  EXPECT_EQ(stage.shadowQuad[1].tex[1], 1.0f);
  EXPECT_FALSE(stage.shadowTexture);
  EXPECT_EQ(stage.shadowOffset, 0.05f);
  EXPECT_EQ(stage.shadowScaleBase, 2.0f);
  EXPECT_EQ(stage.shadowScaleRate, 0.5f);
  EXPECT_EQ(stage.shadowScaleCut, 0.75f);
  // An empty table brings every absent key back to its default.
  call(thread, u"shadowDefaults");
  for (const auto& corner : stage.shadowQuad) EXPECT_EQ(corner.diffuse, 0xFFFFFFFFu);
  EXPECT_EQ(stage.shadowOffset, 0.0f);
  EXPECT_EQ(stage.shadowScaleBase, 1.0f);
  EXPECT_EQ(stage.shadowScaleRate, 0.0f);
  EXPECT_EQ(stage.shadowScaleCut, 1.0f);
}

// Colours a script computes may be NaN or infinite: each channel still becomes a defined byte.
TEST_F(StageTest, ShadowColoursFromNaNAndInfinitiesTakeDefinedBytes) {
  loadScript();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float r, g, b, a;
    uint32_t diffuse;
  } cases[] = {{nan, 0.5f, 1.0f, 1.0f, 0xFF0080FFu},
               {1.0f, nan, nan, nan, 0x00FF0000u},
               {inf, -inf, 0.25f, inf, 0xFFFF0040u},
               {-0.0f, 1e30f, -1e30f, std::numeric_limits<float>::denorm_min(), 0x0000FF00u}};
  for (const auto& c : cases) {
    call(thread, u"shadowColour", c.r, c.g, c.b, c.a);
    for (const auto& corner : stage.shadowQuad) EXPECT_EQ(corner.diffuse, c.diffuse) << std::hex << c.diffuse;
  }
}

TEST_F(StageTest, ABoxThatIsNoVectorIsAScriptErrorAndChangesNothing) {
  loadScript();
  const FixedBox before = stage.moveBox;
  EXPECT_THROW(call(thread, u"badBox"), ScriptFatal);
  EXPECT_EQ(stage.moveBox, before);
}

TEST_F(StageTest, PlayerNamesNeedAnEngine) {
  loadScript();
  // The thread was loaded without an owner: the engine's natives give null there.
  EXPECT_EQ(call(thread, u"nameOf", 0).getType(), OT_NULL);
}

TEST(StageShadow, SizeShrinksWithHeightDownToTheCut) {
  Stage stage(nullptr, u"s/");
  stage.moveBox.min.y = -1024;  // the floor one unit down
  stage.shadowOffset = 0.25f;
  stage.shadowScaleBase = 2.0f;
  stage.shadowScaleRate = 0.5f;
  stage.shadowScaleCut = 0.75f;
  const struct {
    int32_t y;
    float half;
  } cases[] = {
      {-1024, 1.0f},   // on the floor: the base
      {0, 0.75f},      // one unit up: 2 - 0.5
      {2048, 0.375f},  // three units up: 0.5, below the cut
      {-2048, 1.25f},  // below the floor it grows
  };
  for (const auto& c : cases) {
    float corners[4][3];
    stage.shadowCorners(FixedVec3{2048, c.y, -512}, corners);
    const float expectedSide[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(corners[i][1], -0.75f) << "floor height plus the offset";
      EXPECT_EQ(corners[i][0], 2.0f + expectedSide[i][0] * c.half) << c.y;
      EXPECT_EQ(corners[i][2], -0.5f + expectedSide[i][1] * c.half) << c.y;
    }
  }
  // Without a rate the size is the base, or the cut when that is larger.
  stage.shadowScaleRate = 0.0f;
  stage.shadowScaleCut = 3.0f;
  float corners[4][3];
  stage.shadowCorners(FixedVec3{0, 90000, 0}, corners);
  EXPECT_EQ(corners[3][0], 1.5f);
}

// A move box set from NaN or infinities holds INT32_MIN (or its like): the height above the floor
// wraps as every fixed-point difference does, and the shadow still gets finite corners.
TEST(StageShadow, BoxesFromNaNOrInfinityWrapTheHeightAboveTheFloor) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Stage stage(nullptr, u"s/");
  stage.shadowScaleBase = 1.0f;
  stage.shadowScaleRate = 0.5f;
  stage.shadowScaleCut = 0.5f;
  const struct {
    float floor;
    int32_t y;
  } cases[] = {{nan, 1024}, {-inf, 4096}, {inf, -4096}, {nan, INT32_MAX}};
  for (const auto& c : cases) {
    stage.moveBox.min.set(0.0f, c.floor, 0.0f);
    ASSERT_EQ(stage.moveBox.min.y, INT32_MIN);
    float corners[4][3];
    stage.shadowCorners(FixedVec3{0, c.y, 0}, corners);
    const int32_t lifted = static_cast<int32_t>(static_cast<uint32_t>(c.y) - 0x80000000u);
    const float half = std::max(0.5f, 1.0f - static_cast<float>(lifted) * 0.5f / 1024.0f) * 0.5f;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(corners[i][1], -2097152.0f) << c.y;
      EXPECT_EQ(std::fabs(corners[i][0]), half) << c.y;
    }
  }
}

TEST(StageFog, LinearFogBecomesTheRenderersScaleAndOffset) {
  Stage stage(nullptr, u"s/");
  L3DRenderer renderer;
  stage.fogEnabled = true;
  stage.fogStart = 10.0f;
  stage.fogEnd = 50.0f;
  stage.fogColor[0] = 1.0f;
  stage.fogColor[1] = 0.0f;
  stage.fogColor[2] = 0.5f;
  stage.applyFog(renderer);
  EXPECT_EQ(renderer.fogEnable, 1u);
  EXPECT_EQ(renderer.fogScale, -1.0f / 40.0f);
  EXPECT_EQ(renderer.fogOffset, 50.0f / 40.0f);
  L3DRenderer reference;
  reference.SetFogColor(1.0f, 0.0f, 0.5f);
  EXPECT_EQ(renderer.fogColor, reference.fogColor);
  stage.fogEnabled = false;
  stage.applyFog(renderer);
  EXPECT_EQ(renderer.fogEnable, 0u);
}

// A stage folder in game data: the model "main" with its animation "start" and a shadow texture in
// a pack, over the recording device; the stage's script is the compiled one of the test folder.
class StageSetupTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    using namespace platform;
    d3d9ResetForTests();
    d3d9SetAdapters({d3d9QualifyingAdapter()});
    d3d9SetBackendChoice("none");
    d3d9SetLogLevel(D3D9LogLevel::kFull);
    messageBoxSetEcho(false);
    l3dReportFlags = 1;
    registerClass(u"StageSetupTest", defWindowProc);
    window.hwnd = createWindow(0, u"StageSetupTest", u"test", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
    window.windowed = 1;
    render3dRegisterServices(services);

    namespace fs = std::filesystem;
    folder = fs::path(TALVERIN_BINARY_DIR) / "stage-test" /
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder);
    modelwriter::Model model = modelwriter::simpleModel();
    model.anims[0].name = "start";
    PackWriter pack;
    pack.add(u"sys/renderer.csa", rendererfixture::rendererArchive());
    pack.add(u"scripts/stage/main.dgo", model.masked());
    pack.add(u"scripts/stage/shadow.bmp", testbmp::solidBmp(4, 4));
    const std::string path = (folder / "data.dat").string();
    pack.write(path);
    const std::u16string path16(path.begin(), path.end());
    ASSERT_EQ(velFileRegistPack(path16.c_str()), VEL_OK);
    services.render3d->init();
    ASSERT_TRUE(services.render3d->findAdapter(0));
    AppDeviceDesc desc{};
    desc.window = &window;
    desc.flags = 7;
    ASSERT_TRUE(services.render3d->createDevice(desc));
    services.render3d->resetRenderer(nullptr);
    ASSERT_NE(render3dRenderer(), nullptr);

    engine = std::make_unique<tv::Engine>();
    engine->scriptHost = &host();
    engine->seDirectory = host().internDir(u"se");
    engine->envStage = host().createEnvironment(nullptr);
    tv::registerStageNatives(engine->envStage);
    stage = std::make_unique<Stage>(engine.get(), host().internDir(u"scripts/stage"));
  }
  void TearDown() override {
    stage.reset();
    engine.reset();
    services.render3d->releaseRenderer();
    services.render3d->term();
    l3dTermCommon();
    platform::destroyWindow(window.hwnd);
    platform::unregisterClass(u"StageSetupTest");
    platform::d3d9ResetForTests();
    platform::messageBoxSetEcho(true);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    ScriptTest::TearDown();
  }

  L3DRenderer& renderer() { return *render3dRenderer(); }

  AppServices services{};
  VelWindow window{};
  std::filesystem::path folder;
  std::unique_ptr<tv::Engine> engine;
  std::unique_ptr<Stage> stage;
};

TEST_F(StageSetupTest, SetupLoadsTheModelStartsItsAnimationAndRunsTheScript) {
  stage->startRotations[1] = 99;  // set-up starts again from the defaults
  stage->setup();
  ASSERT_TRUE(stage->model.instance);
  ASSERT_TRUE(stage->animation);
  EXPECT_STREQ(stage->animation->GetAnimData()->name.Get(), "start");
  EXPECT_TRUE(stage->model.instance->currentPartGroup) << "the animation is current";
  ASSERT_NE(stage->script, nullptr);
  // The script's main body and "init" ran with the stage as their context.
  EXPECT_EQ(stage->startRotations[1], -1608);
  EXPECT_EQ(stage->startPositions[0], (FixedVec3{1536, 256, -2048}));
  EXPECT_EQ(stage->shadowScaleCut, 0.75f);
  // Set-up again: the same model and values, nothing held twice.
  stage->setup();
  EXPECT_EQ(stage->startRotations[1], -1608);
  stage->release();
  EXPECT_FALSE(stage->model.instance);
  EXPECT_EQ(stage->script, nullptr);
  EXPECT_EQ(stage->engine, nullptr);
}

TEST_F(StageSetupTest, DrawLightsTheModelFromTheNormalisedDirection) {
  stage->setup();  // the script's light direction is (1, 2, 3)
  platform::D3D9Recorder* recorder = platform::d3d9Recorder(renderer().device->GetDevice());
  ASSERT_NE(recorder, nullptr);
  recorder->clear();
  stage->draw(renderer());
  const float length = std::sqrt(14.0f);
  EXPECT_NEAR(renderer().lightDirection[0], 1.0f / length, 1e-7f);
  EXPECT_NEAR(renderer().lightDirection[1], 2.0f / length, 1e-7f);
  EXPECT_NEAR(renderer().lightDirection[2], 3.0f / length, 1e-7f);
  EXPECT_FALSE(recorder->draws.empty()) << "the model's triangle is drawn";
  EXPECT_EQ(stage->lightDirection[0], 1.0f) << "the stored direction stays as the script set it";
}

TEST_F(StageSetupTest, ShadowIsRegisteredUnderThePlayerOnlyWithATexture) {
  stage->setup();
  const LMat identity = LMat::Identity();
  renderer().SetViewProjection(identity, identity);
  const uint32_t before = renderer().zsortCount;
  stage->drawShadow(renderer(), FixedVec3{2048, 0, -1024});
  EXPECT_EQ(renderer().zsortCount, before) << "no texture, no shadow";

  call(stage->script, u"texturedShadow");
  ASSERT_TRUE(stage->shadowTexture);
  EXPECT_EQ(stage->shadowTexture->width, 4u);
  stage->drawShadow(renderer(), FixedVec3{2048, 0, -1024});
  ASSERT_EQ(renderer().zsortCount, before + 1);
  const auto* element = renderer().zsortHead->first;
  ASSERT_NE(element, nullptr);
  ASSERT_EQ(element->vertexCount, 4u);
  ASSERT_EQ(element->indexCount, 6u);
  // Floor 0 (the move box's bottom) plus the offset 0.5; the table left the scales at their
  // defaults, so the quad is one unit wide around (2, -1).
  const float expected[4][5] = {{1.5f, 0.5f, -1.5f, 0.25f, 0.5f},
                                {1.5f, 0.5f, -0.5f, 0.25f, 1.0f},
                                {2.5f, 0.5f, -1.5f, 0.75f, 0.5f},
                                {2.5f, 0.5f, -0.5f, 0.75f, 1.0f}};
  for (uint32_t i = 0; i < 4; ++i) {
    const L3D_RENDERER_VERTEX& v = element->vertices[i];
    EXPECT_EQ(v.position[0], expected[i][0]) << i;
    EXPECT_EQ(v.position[1], expected[i][1]) << i;
    EXPECT_EQ(v.position[2], expected[i][2]) << i;
    EXPECT_EQ(v.tex[0], expected[i][3]) << i;
    EXPECT_EQ(v.tex[1], expected[i][4]) << i;
    EXPECT_EQ(v.diffuse, 0xFFFFFFFFu);
  }
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(element->indices[i], indices[i]);
  // Sorted by the quad's centre seen through the view and projection: (2, 0.5, -1).
  EXPECT_EQ(renderer().zsortHead->key, 4.0f + 0.25f + 1.0f);

  // The depth-sorted pass draws it: both faces, no depth writes, blended by its alpha, textured.
  platform::D3D9Recorder* recorder = platform::d3d9Recorder(renderer().device->GetDevice());
  ASSERT_NE(recorder, nullptr);
  recorder->clear();
  renderer().DrawZSortList();
  ASSERT_EQ(recorder->draws.size(), 1u);
  const platform::D3D9Draw& draw = recorder->draws[0];
  EXPECT_STREQ(draw.call, "DrawIndexedPrimitiveUP");
  EXPECT_EQ(draw.primitiveCount, 2u);
  EXPECT_NE(draw.textures[0], 0u);
  const std::pair<uint32_t, uint32_t> states[] = {{platform::D3DRS_CULLMODE, 1},
                                                  {platform::D3DRS_ZWRITEENABLE, 0},
                                                  {platform::D3DRS_ALPHABLENDENABLE, 1},
                                                  {platform::D3DRS_SRCBLEND, 5},
                                                  {platform::D3DRS_DESTBLEND, 6}};
  // Each differs from the platform's default, so each is listed with the draw.
  for (const auto& state : states) {
    uint32_t value = 0xDEADu;
    for (const auto& [s, v] : draw.renderStates) {
      if (s == state.first) value = v;
    }
    EXPECT_EQ(value, state.second) << state.first;
  }
  ASSERT_EQ(draw.vertices.size(), 4u);
  EXPECT_EQ(draw.vertices[3].tex[0][0], 0.75f);
}

}  // namespace
