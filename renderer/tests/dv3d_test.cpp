// The game-layer loaders as the engines call them: the application's 3D service holds the renderer
// (made from a fixture shader archive over the recording device), and every file comes from a
// resource pack registered with the framework's file layer, as game data does.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppServices.h"
#include "audio/DsndManager.h"
#include "audio/LSeManager.h"
#include "app/LExceptGame.h"
#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/log/tests/LogCapture.h"
#include "framework/window/velMsw.h"
#include "platform/CodePage.h"
#include "model3d/L3DEffectManager.h"
#include "model3d/tests/EffectWriter.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "renderer/Render3dService.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"
#include "render3d/device/L3DDevice.h"
#include "render3d/device/tests/BmpFixture.h"
#include "renderer/Dv3dObject.h"
#include "renderer/L3DRenderer.h"
#include "renderer/tests/RendererArchive.h"

namespace {

using testbmp::solidBmp;

namespace fs = std::filesystem;

// Names in the tests' sources are UTF-8.
std::u16string u16(const std::string& text) { return platform::utf8ToUtf16(text); }

class Dv3dTest : public VelFrameworkTest {
 protected:
  void SetUp() override {
    VelFrameworkTest::SetUp();
    using namespace platform;
    d3d9ResetForTests();
    d3d9SetAdapters({d3d9QualifyingAdapter()});
    d3d9SetBackendChoice("none");
    d3d9SetLogLevel(D3D9LogLevel::kFull);
    messageBoxSetEcho(false);
    messageBoxClearRecords();
    l3dReportFlags = 1;  // reports at once, so tests read them
    l3dLogLevel = 0;
    registerClass(u"Dv3dTest", defWindowProc);
    window.hwnd = createWindow(0, u"Dv3dTest", u"test", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
    window.windowed = 1;
    render3dRegisterServices(services);
  }
  void TearDown() override {
    platform::setDebugOutputSink(previousSink);
    kosm::gDebug.enabled = false;
    if (started) {
      services.render3d->releaseRenderer();
      services.render3d->term();
    }
    sound.Release();
    l3dTermCommon();
    platform::destroyWindow(window.hwnd);
    platform::unregisterClass(u"Dv3dTest");
    platform::d3d9ResetForTests();
    platform::messageBoxSetEcho(true);
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
    VelFrameworkTest::TearDown();
  }

  fs::path folder() const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return fs::path(TALVERIN_BINARY_DIR) / "dv3d-test" /
           (std::string(info->test_suite_name()) + "." + info->name());
  }

  // Game data: a pack with the shader archive and these files, then the service started as the
  // application starts it, with a renderer of its own for the engine's run.
  void start(const std::map<std::string, std::string>& files) {
    fs::create_directories(folder());
    PackWriter pack;
    pack.add(u"sys/renderer.csa", rendererfixture::rendererArchive());
    for (const auto& [name, bytes] : files) pack.add(u16(name), bytes);
    const std::string path = (folder() / "data.dat").string();
    pack.write(path);
    ASSERT_EQ(velFileRegistPack(u16(path).c_str()), VEL_OK);
    services.render3d->init();
    started = true;
    l3dReportFlags = 1;  // reports at once, so tests read them
    ASSERT_TRUE(services.render3d->findAdapter(0));
    AppDeviceDesc desc{};
    desc.window = &window;
    desc.flags = 7;
    ASSERT_TRUE(services.render3d->createDevice(desc));
    services.render3d->resetRenderer(nullptr);
    ASSERT_NE(render3dRenderer(), nullptr);
    ASSERT_TRUE(render3dRenderer()->device);
  }

  L3DRenderer& renderer() { return *render3dRenderer(); }

  // Gives the renderer a sound-effect manager over the headless mixer, with its three sound types.
  void addSeManager() {
    ASSERT_TRUE(sound.Create(nullptr));
    renderer().seManager = std::make_unique<LSeManager>(&sound);
    renderer().seManager->_ReserveTypeSetting();
  }

  // The 3D layer's log lines (its debug output) from here on.
  void captureLog() {
    kosm::gDebug.enabled = true;
    previousSink = platform::setDebugOutputSink([this](std::string_view text) { debugLog += text; });
  }

  // The one fatal report since the last call, in the program's code page.
  std::string fatal() {
    const auto records = platform::messageBoxRecords();
    platform::messageBoxClearRecords();
    return records.size() == 1 ? platform::utf16ToMultiByte(records[0].text)
                               : "(" + std::to_string(records.size()) + " reports)";
  }

  AppServices services{};
  kosm::DsndManager sound;
  platform::DebugOutputSink previousSink;
  std::string debugLog;
  VelWindow window{};
  bool started = false;
};

TEST(Dv3dNames, MultibyteFormsAreCutWithoutSplittingACharacter) {
  char out[kDv3dNameSize];
  dv3dToMultiByte(u"chr/ken/body", out);
  EXPECT_STREQ(out, "chr/ken/body");
  dv3dToMultiByte(nullptr, out);
  EXPECT_STREQ(out, "");
  // 126 single bytes and a double-byte character: the character would end at byte 128, so it goes.
  const std::u16string longName = std::u16string(126, u'a') + u"剣b";
  dv3dToMultiByte(longName.c_str(), out);
  EXPECT_EQ(std::string(out), std::string(126, 'a'));
  dv3dToMultiByte((std::u16string(125, u'a') + u"剣b").c_str(), out);
  EXPECT_EQ(std::string(out), std::string(125, 'a') + platform::utf16ToMultiByte(u"剣"));
  dv3dToMultiByte(std::u16string(300, u'x').c_str(), out);
  EXPECT_EQ(std::string(out), std::string(127, 'x'));
}

TEST_F(Dv3dTest, TexturesLoadByNameOncePerDevice) {
  start(
      {{"bg/sky.bmp", solidBmp(4, 2)}, {"chr/ken/face.bmp", solidBmp(2, 2)}, {"chr/顔.bmp", solidBmp(1, 1)}});
  kosm::rcptr<L3DTexture> sky, again, face, fromDir, kanji;
  dv3dLoadTexture(nullptr, u"bg/sky", sky, false);
  ASSERT_TRUE(sky);
  EXPECT_EQ(sky->width, 4u);
  EXPECT_EQ(sky->height, 2u);
  dv3dLoadTexture(nullptr, u"bg/sky", again, true);
  EXPECT_EQ(again.Get(), sky.Get());  // the device's record for "<pack>/bg/sky"
  // From a folder: the name resolved against it, leading "./" and ".." folded.
  dv3dLoadTextureFromDir(u"face", u"chr/ken", face, nullptr, false);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->width, 2u);
  dv3dLoadTextureFromDir(u"../ken/face", u"chr/ken/", fromDir, nullptr, false);
  EXPECT_EQ(fromDir.Get(), face.Get());
  // A name in the program's code page reaches the pack layer in its multibyte form.
  dv3dLoadTextureFromDir(u"顔", u"chr", kanji, nullptr, false);
  ASSERT_TRUE(kanji);
  EXPECT_EQ(kanji->width, 1u);
  const std::string key = std::to_string(lfmDefaultPack) + "/" + platform::utf16ToMultiByte(u"chr/顔");
  EXPECT_EQ(renderer().device->FindTexture(key.c_str()).Get(), kanji.Get());
}

TEST_F(Dv3dTest, AMissingTextureFileIsFatal) {
  start({});
  kosm::rcptr<L3DTexture> t;
  // The file layer's open fails at the error level, which ends the run.
  EXPECT_THROW(dv3dLoadTextureFromDir(u"none", u"bg", t, nullptr, false), VelFatalEntry);
  EXPECT_FALSE(t);
  ASSERT_FALSE(logged().empty());
  EXPECT_EQ(logged().back().second, u"ファイル \"bg/none\" を開けませんでした。");
}

TEST_F(Dv3dTest, LoadingWithoutARendererIsFatal) {
  kosm::rcptr<L3DTexture> t;
  EXPECT_THROW(dv3dLoadTexture(nullptr, u"bg/sky", t, false), LExceptGame);
  EXPECT_EQ(fatal(), "[dv3dLoadTexture] renderer is not ready");
}

// A model whose one material names the texture "skin".
std::string texturedModel() {
  modelwriter::Model model = modelwriter::simpleModel();
  for (auto& part : model.parts)
    for (auto& material : part.materials) material.name2 = "skin";
  return model.masked();
}

std::string effectData(size_t roots) {
  effectwriter::Data data;
  data.roots.resize(roots);
  return data.masked();
}

uint32_t effectDataCount(L3DRenderer& r) { return r.effectManager->loadedData.GetCount(); }

TEST_F(Dv3dTest, ModelsOfOneFolderShareOneNameAndItsEffects) {
  start({{"chr/ken/body.dgo", modelwriter::simpleModel().masked()},
         {"chr/ken/arm.dgo", modelwriter::simpleModel().masked()},
         {"chr/ken/effdata.dat", effectData(2)},
         {"chr/ryu/body.dgo", modelwriter::simpleModel().masked()}});
  const uint32_t namesBefore = renderer().nnidCount;
  const uint32_t effectsBefore = effectDataCount(renderer());
  Dv3dObject body, arm, upper, ryu;
  Dv3dObject::load(u"chr/ken/body", body, nullptr, Dv3dSeGroupTable{});
  ASSERT_TRUE(body.data);
  ASSERT_TRUE(body.instance);
  EXPECT_EQ(body.instance->GetObjectData().Get(), body.data.Get());
  EXPECT_EQ(body.instance->GetHost(), static_cast<L3DInstanceHost*>(&renderer()));
  const uint32_t ken = body.instance->param.resourceId;
  EXPECT_EQ(ken, LResManager::GetNnid(&renderer(), "chr/ken/"));
  EXPECT_EQ(body.instance->param.userWord, 0u);
  EXPECT_EQ(body.instance->param.textureLoader, &dv3dLoadObjectTexture);
  // The folder's own effects are loaded under its id, from "<folder>effdata".
  L3D_EFFECT_DATA* effects = renderer().effectManager->FindData(ken);
  ASSERT_NE(effects, nullptr);
  EXPECT_STREQ(effects->name, "chr/ken/effdata");
  EXPECT_EQ(effects->rootCount, 2u);
  EXPECT_EQ(effectDataCount(renderer()), effectsBefore + 1);

  // A second model of the folder (in other letters too) finds it registered and loads no effects.
  Dv3dObject::load(u"chr/ken/arm", arm, nullptr, Dv3dSeGroupTable{});
  Dv3dObject::load(u"CHR/Ken/body", upper, nullptr, Dv3dSeGroupTable{});
  EXPECT_EQ(arm.instance->param.resourceId, ken);
  EXPECT_EQ(upper.instance->param.resourceId, ken);
  EXPECT_NE(arm.data.Get(), body.data.Get());  // model data is loaded anew for every pair
  EXPECT_EQ(renderer().nnidCount, namesBefore + 1);
  EXPECT_EQ(effectDataCount(renderer()), effectsBefore + 1);

  // Another folder: its own name, and effect data without effects when it has no file.
  Dv3dObject::load(u"chr/ryu/body", ryu, nullptr, Dv3dSeGroupTable{});
  const uint32_t ryuId = ryu.instance->param.resourceId;
  EXPECT_NE(ryuId, ken);
  EXPECT_STREQ(LResManager::GetNnidName(&renderer(), ryuId), "chr/ryu/");
  ASSERT_NE(renderer().effectManager->FindData(ryuId), nullptr);
  EXPECT_EQ(renderer().effectManager->FindData(ryuId)->rootCount, 0u);
  EXPECT_EQ(renderer().nnidCount, namesBefore + 2);

  // Releasing a pair lets go of both handles.
  body.Release();
  EXPECT_FALSE(body.instance);
  EXPECT_FALSE(body.data);
}

TEST_F(Dv3dTest, BadModelFilesAreFatal) {
  std::string cut = modelwriter::simpleModel().masked();
  cut.resize(cut.size() / 2);
  start({{"chr/cut.dgo", cut},
         {"chr/picture.dgo", solidBmp(2, 2)},
         {"body.dgo", modelwriter::simpleModel().masked()}});
  Dv3dObject object;
  // A missing file: the framework's error entry with the composed path.
  EXPECT_THROW(Dv3dObject::load(u"chr/none", object, nullptr, Dv3dSeGroupTable{}), VelFatalEntry);
  ASSERT_FALSE(logged().empty());
  EXPECT_EQ(logged().back(),
            std::make_pair(
                VEL_LOG_ERROR,
                std::u16string(u"Error: [Dv3dObject::load]  Object Data \"chr/none.dgo\" isn't exist.")));
  kosm::rcptr<L3DObjectData> data;
  EXPECT_THROW(dv3dLoadObjectData(u"chr", data, u"none"), VelFatalEntry);
  EXPECT_EQ(logged().back().second,
            u"Error: [dv3dLoadObjectData]  Object Data \"chr/none.dgo\" isn't exist.");
  EXPECT_FALSE(data);
  // A file cut short, and a file of another kind, stop in the model loader.
  struct Case {
    const char16_t* name;
    const char8_t* report;
  };
  for (const Case& c : {Case{u"chr/cut", u8"を読み込めませんでした。"},
                        Case{u"chr/picture", u8"[L3DObjectData::Load] ファイルの形式がおかしい"}}) {
    EXPECT_THROW(Dv3dObject::load(c.name, object, nullptr, Dv3dSeGroupTable{}), LExceptGame);
    const std::string report = fatal();
    EXPECT_NE(report.find(l3dCodePage(c.report)), std::string::npos)
        << platform::utf16ToUtf8(platform::multiByteToUtf16(report));
    EXPECT_FALSE(object.instance);
  }
  // A model outside any folder has no name to register.
  EXPECT_THROW(Dv3dObject::load(u"body", object, nullptr, Dv3dSeGroupTable{}), LExceptGame);
  EXPECT_EQ(fatal(),
            l3dCodePage(u8"[L3DRenderer::_CalcHash] 無名リソースに対してハッシュの計算が指示された"));
}

TEST_F(Dv3dTest, BareModelDataIsLoadedWithoutRegistering) {
  start({{"map/stage/rock.dgo", modelwriter::simpleModel().masked()}});
  const uint32_t names = renderer().nnidCount;
  EXPECT_TRUE(dv3dIsObjectDataExist(u"rock", u"map/stage"));
  EXPECT_TRUE(dv3dIsObjectDataExist(u"../stage/rock", u"map/stage/"));
  EXPECT_FALSE(dv3dIsObjectDataExist(u"rock", u"map"));
  EXPECT_FALSE(dv3dIsObjectDataExist(u"rock.dgo", u"map/stage"));  // the extension is always added
  kosm::rcptr<L3DObjectData> data;
  dv3dLoadObjectData(u"map/stage", data, u"rock");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->parts.GetCount(), 1u);
  EXPECT_EQ(renderer().nnidCount, names);
}

TEST(Dv3dNames, OnlyTheEditorsAnimationNameIsRefused) {
  struct Case {
    const char* name;
    bool notEditView;
  };
  for (const Case& c :
       {Case{"__QZOR_FOR_EDIT_VIEW_ANIM__", false}, Case{"__qzor_for_edit_view_anim__", false},
        Case{"__Qzor_For_Edit_View_Anim__", false}, Case{"__QZOR_FOR_EDIT_VIEW_ANIM__2", true},
        Case{"__QZOR_FOR_EDIT_VIEW_ANIM_", true}, Case{"walk", true}, Case{"", true},
        Case{"__QZOR_FOR_EDIT_VIEW_ANIM_-", true}})
    EXPECT_EQ(dv3dIsNotEditViewAnim(c.name), c.notEditView) << c.name;
}

TEST_F(Dv3dTest, InstancesLoadTheirTexturesFromTheirModelsFolder) {
  start({{"chr/ken/body.dgo", texturedModel()},
         {"chr/ken/plain.dgo", modelwriter::simpleModel().masked()},
         {"chr/ken/skin.png", solidBmp(8, 4)},  // decoded by content
         {"chr/ken/skin.bmp", solidBmp(2, 2)},
         {"chr/ken/eye", solidBmp(1, 2)},
         {"chr/ken/eye.bmp", solidBmp(4, 4)},
         {"chr/skin.bmp", solidBmp(16, 16)}});
  captureLog();
  Dv3dObject body;
  Dv3dObject::load(u"chr/ken/body", body, nullptr, Dv3dSeGroupTable{});
  // Creating the instance loaded the material's texture through the loader: the first extension
  // of the list whose file exists in the model's folder.
  const std::string key = std::to_string(lfmDefaultPack) + "/chr/ken/skin.png";
  kosm::rcptr<L3DTexture> skin = renderer().device->FindTexture(key.c_str());
  ASSERT_TRUE(skin);
  EXPECT_EQ(skin->width, 8u);

  kosm::rcptr<L3DTexture> t;
  dv3dLoadObjectTexture(t, body.instance.Get(), "skin", 1);
  EXPECT_EQ(t.Get(), skin.Get());
  dv3dLoadObjectTexture(t, body.instance.Get(), "eye", 0);  // the bare name first
  ASSERT_TRUE(t);
  EXPECT_EQ(t->height, 2u);
  dv3dLoadObjectTexture(t, body.instance.Get(), "", 0);
  EXPECT_FALSE(t);
  dv3dLoadObjectTexture(t, body.instance.Get(), "skin", 0);
  dv3dLoadObjectTexture(t, body.instance.Get(), nullptr, 0);
  EXPECT_FALSE(t);
  EXPECT_EQ(debugLog, "");
  // A missing file is logged and gives no texture; the run goes on.
  dv3dLoadObjectTexture(t, body.instance.Get(), "hair", 0);
  EXPECT_FALSE(t);
  EXPECT_EQ(debugLog, l3dCodePage(u8"テクスチャファイルが見つからない(chr/ken/hair)") + "\n");

  // An instance without a resource id has no folder.
  L3D_OBJINST_PARAM param;
  param.textureLoader = dv3dLoadObjectTexture;
  kosm::rcptr<L3DObjectData> plain;
  dv3dLoadObjectData(u"chr/ken", plain, u"plain");  // names no texture
  kosm::rcptr<L3DObjectInstance> bare;
  renderer().CreateObjectInstance(bare, plain, param);
  EXPECT_THROW(dv3dLoadObjectTexture(t, bare.Get(), "skin", 0), LExceptGame);
  EXPECT_EQ(fatal(), l3dCodePage(u8"[LResManager::GetNnidName] 番号 0 は異常"));
}

// A group file with no sounds: the groups are all the tests look at.
const std::string kEmptyGroup = "; no sounds\r\n";

TEST_F(Dv3dTest, SoundEffectGroupsLoadOnlyWithAManager) {
  start({{"se/hit.prp", kEmptyGroup}, {"se/a.prp", kEmptyGroup}, {"se/b.prp", kEmptyGroup}});
  const char16_t list[] = u"se/a\0\x0001se/b\0\x0002\0";
  Dv3dSeGroupTable table;
  // Without a sound-effect manager nothing loads, silently.
  EXPECT_EQ(dv3dLoadSeGroup(nullptr, u"hit", nullptr, 0, u"se"), nullptr);
  dv3dLoadSeGroupList(nullptr, table, list);
  EXPECT_EQ(table.count, 0u);

  addSeManager();
  LSeManager::_GROUPINFO* hit = dv3dLoadSeGroup(nullptr, u"hit", u"", 1, u"se");
  ASSERT_NE(hit, nullptr);
  EXPECT_STREQ(hit->name, "se/hit");
  EXPECT_EQ(hit->type, 1u);
  EXPECT_EQ(dv3dLoadSeGroup(nullptr, u"../se/hit", u"snd", 1, u"se"), hit);  // one more reference
  EXPECT_EQ(hit->refs, 2u);
  EXPECT_EQ(dv3dLoadSeGroup(nullptr, u"miss", nullptr, 0, u"se"), nullptr);
  EXPECT_EQ(dv3dLoadSeGroup(nullptr, u"hit", nullptr, 0, u"other"), nullptr);

  dv3dLoadSeGroupList(nullptr, table, list);
  ASSERT_EQ(table.count, 2u);
  auto* a = static_cast<LSeManager::_GROUPINFO*>(table.groups[0]);
  auto* b = static_cast<LSeManager::_GROUPINFO*>(table.groups[1]);
  EXPECT_STREQ(a->name, "se/a");
  EXPECT_EQ(a->type, 1u);
  EXPECT_STREQ(b->name, "se/b");
  EXPECT_EQ(b->type, 2u);
  // A list whose first name is empty empties the table (its groups keep their references).
  dv3dLoadSeGroupList(nullptr, table, u"");
  EXPECT_EQ(table.count, 0u);
  EXPECT_FALSE(table.groups);
  EXPECT_EQ(a->refs, 1u);
  // Reading stops at the end of the caller's units: an entry cut there is not loaded.
  const std::vector<char16_t> cut = {u's', u'e', u'/', u'a', 0, 1, u's', u'e', u'/', u'b', 0};
  dv3dLoadSeGroupList(nullptr, table, cut.data(), cut.size());
  ASSERT_EQ(table.count, 1u);
  EXPECT_EQ(table.groups[0], static_cast<L3DSeGroup*>(a));
  EXPECT_EQ(a->refs, 2u);
  EXPECT_EQ(b->refs, 1u);
  // No existence test precedes a list's loads: a missing group file ends the run.
  EXPECT_THROW(dv3dLoadSeGroupList(nullptr, table, u"se/none\0\x0000\0"), VelFatalEntry);
}

TEST_F(Dv3dTest, InstancesKeepTheirGroupsAndDuplicatesShareTheModel) {
  start({{"chr/ken/body.dgo", modelwriter::simpleModel().masked()},
         {"se/a.prp", kEmptyGroup},
         {"se/b.prp", kEmptyGroup}});
  addSeManager();
  Dv3dObject body, copy;
  Dv3dObject::loadWithSe(u"se/a\0\x0000se/b\0\x0001\0", nullptr, body, u"chr/ken/body");
  ASSERT_TRUE(body.instance);
  ASSERT_EQ(body.instance->seGroupCount, 2u);
  auto* a = static_cast<LSeManager::_GROUPINFO*>(body.instance->seGroups[0]);
  auto* b = static_cast<LSeManager::_GROUPINFO*>(body.instance->seGroups[1]);
  EXPECT_STREQ(a->name, "se/a");
  EXPECT_STREQ(b->name, "se/b");
  EXPECT_EQ(a->refs, 1u);  // the instance's own; the list's went back
  EXPECT_EQ(b->refs, 1u);

  Dv3dObject::duplicate(body, copy);
  EXPECT_EQ(copy.data.Get(), body.data.Get());
  ASSERT_TRUE(copy.instance);
  EXPECT_NE(copy.instance.Get(), body.instance.Get());
  EXPECT_EQ(copy.instance->GetObjectData().Get(), body.data.Get());
  EXPECT_EQ(copy.instance->param.resourceId, body.instance->param.resourceId);
  EXPECT_EQ(copy.instance->param.textureLoader, &dv3dLoadObjectTexture);
  ASSERT_EQ(copy.instance->seGroupCount, 2u);
  EXPECT_EQ(copy.instance->seGroups[0], static_cast<L3DSeGroup*>(a));
  EXPECT_EQ(a->refs, 2u);
  // Without a list the instance has no groups.
  Dv3dObject plain;
  Dv3dObject::loadWithSe(nullptr, nullptr, plain, u"chr/ken/body");
  EXPECT_EQ(plain.instance->seGroupCount, 0u);
  copy.Release();
  body.Release();
}

}  // namespace
