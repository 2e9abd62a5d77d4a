// The model cache over the real model loader: the application's 3D service holds a renderer (over
// the recording device, from a fixture shader archive) and models come from a resource pack, as game
// data does. A model that must not be loaded again is shadowed by a broken file in a later pack, so
// a second load would end the test with a fatal report.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/AppServices.h"
#include "app/LExceptGame.h"
#include "audio/DsndManager.h"
#include "audio/LSeManager.h"
#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/log/tests/LogCapture.h"
#include "framework/window/velMsw.h"
#include "map/cache/QmModelCache.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/d3d9/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "renderer/Render3dService.h"
#include "render3d/core/l3dReport.h"
#include "renderer/L3DRenderer.h"
#include "renderer/tests/RendererArchive.h"
#include "script/ScriptHost.h"

namespace {

namespace fs = std::filesystem;

class ModelCacheTest : public VelFrameworkTest {
 protected:
  void SetUp() override {
    VelFrameworkTest::SetUp();
    using namespace platform;
    d3d9ResetForTests();
    d3d9SetAdapters({d3d9QualifyingAdapter()});
    d3d9SetBackendChoice("none");
    messageBoxSetEcho(false);
    messageBoxClearRecords();
    l3dReportFlags = 1;
    l3dLogLevel = 0;
    registerClass(u"ModelCacheTest", defWindowProc);
    window.hwnd = createWindow(0, u"ModelCacheTest", u"test", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
    window.windowed = 1;
    render3dRegisterServices(services);
    host = std::make_unique<ScriptHost>();
  }
  void TearDown() override {
    cache.reset();
    host.reset();
    if (started) {
      services.render3d->releaseRenderer();
      services.render3d->term();
    }
    sound.Release();
    l3dTermCommon();
    platform::destroyWindow(window.hwnd);
    platform::unregisterClass(u"ModelCacheTest");
    platform::d3d9ResetForTests();
    platform::messageBoxSetEcho(true);
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
    VelFrameworkTest::TearDown();
  }

  fs::path folder() const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return fs::path(TALVERIN_BINARY_DIR) / "model-cache-test" /
           (std::string(info->test_suite_name()) + "." + info->name());
  }

  // A pack of these files, shadowing the earlier ones.
  void addPack(const std::map<std::u16string, std::string>& files) {
    fs::create_directories(folder());
    PackWriter pack;
    for (const auto& [name, bytes] : files) pack.add(name, bytes);
    const std::string path = (folder() / ("data" + std::to_string(packs++) + ".dat")).string();
    pack.write(path);
    ASSERT_EQ(velFileRegistPack(std::u16string(path.begin(), path.end()).c_str()), VEL_OK);
  }

  // Game data with these models, the renderer started as the application starts it, and a cache.
  void start(std::map<std::u16string, std::string> files) {
    files[u"sys/renderer.csa"] = rendererfixture::rendererArchive();
    addPack(files);
    services.render3d->init();
    started = true;
    l3dReportFlags = 1;
    ASSERT_TRUE(services.render3d->findAdapter(0));
    AppDeviceDesc desc{};
    desc.window = &window;
    desc.flags = 7;
    ASSERT_TRUE(services.render3d->createDevice(desc));
    services.render3d->resetRenderer(nullptr);
    ASSERT_NE(render3dRenderer(), nullptr);
    cache = std::make_unique<qm::ModelCache>(host.get(), nullptr);
  }

  // From here on a further load of the model ends the run.
  void forbidReload(const std::u16string& file) { addPack({{file, "not a model"}}); }

  qm::ModelEntry* indexed(const char16_t* name) {
    return static_cast<qm::ModelEntry*>(velHashFind(&cache->modelIndex, name));
  }

  AppServices services{};
  kosm::DsndManager sound;
  VelWindow window{};
  std::unique_ptr<ScriptHost> host;
  std::unique_ptr<qm::ModelCache> cache;
  bool started = false;
  int packs = 0;
};

std::string model() { return modelwriter::simpleModel().masked(); }

TEST_F(ModelCacheTest, NamesInAnyCaseShareOneEntry) {
  start({{u"obj/tree.dgo", model()}});
  qm::ModelEntry* tree = cache->acquireModel(u"obj/Tree");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->refCount, 1u);
  EXPECT_EQ(std::u16string(tree->name), u"obj/tree");
  EXPECT_EQ(tree->name, host->internString(u"obj/tree"));  // the host's pooled copy
  ASSERT_TRUE(tree->model.data);
  ASSERT_TRUE(tree->model.instance);
  EXPECT_EQ(tree->model.instance->GetObjectData().Get(), tree->model.data.Get());

  forbidReload(u"obj/tree.dgo");
  EXPECT_EQ(cache->acquireModel(u"obj/tree"), tree);
  EXPECT_EQ(cache->acquireModel(u"OBJ/TREE", Dv3dSeGroupTable{}), tree);
  EXPECT_EQ(cache->findModel(u"Obj/Tree"), tree);
  EXPECT_EQ(tree->refCount, 4u);
  EXPECT_EQ(cache->liveModels.count, 1u);
  EXPECT_EQ(indexed(u"obj/tree"), tree);
  for (int i = 0; i < 4; ++i) cache->releaseModel(tree);
}

TEST_F(ModelCacheTest, AModelGivenBackAndTakenAgainWithinAFrameStays) {
  start({{u"obj/rock.dgo", model()}});
  qm::ModelEntry* rock = cache->acquireModel(u"obj/rock");
  const kosm::rcptr<L3DObjectData> data = rock->model.data;
  const kosm::rcptr<L3DObjectInstance> instance = rock->model.instance;
  forbidReload(u"obj/rock.dgo");

  cache->releaseModel(rock);
  EXPECT_EQ(rock->refCount, 0u);
  EXPECT_EQ(cache->liveModels.count, 0u);
  EXPECT_EQ(cache->releaseQueue.count, 1u);
  EXPECT_EQ(indexed(u"obj/rock"), rock);  // still found until the flush

  EXPECT_EQ(cache->acquireModel(u"obj/rock"), rock);
  EXPECT_EQ(rock->refCount, 1u);
  EXPECT_EQ(cache->releaseQueue.count, 0u);
  EXPECT_EQ(cache->liveModels.count, 1u);
  EXPECT_EQ(rock->model.data.Get(), data.Get());
  EXPECT_EQ(rock->model.instance.Get(), instance.Get());

  // The end of the frame frees nothing live.
  cache->flushModelReleases();
  EXPECT_EQ(cache->liveModels.count, 1u);
  EXPECT_EQ(indexed(u"obj/rock"), rock);
  cache->releaseModel(rock);
}

TEST_F(ModelCacheTest, TheFlushFreesWhatWasGivenBackOldestFirst) {
  start({{u"obj/a.dgo", model()}, {u"obj/b.dgo", model()}, {u"obj/c.dgo", model()}});
  qm::ModelEntry* a = cache->acquireModel(u"obj/a");
  qm::ModelEntry* b = cache->acquireModel(u"obj/b");
  qm::ModelEntry* c = cache->acquireModel(u"obj/c");
  cache->addRef(b);
  const kosm::rcptr<L3DObjectData> aData = a->model.data;
  kosm::rcptr<L3DObjectInstance> aInstance = a->model.instance;
  const kosm::rcptr<L3DObjectData> bData = b->model.data;

  cache->releaseModel(c);
  cache->releaseModel(b);  // b keeps a user
  cache->releaseModel(a);
  EXPECT_EQ(b->refCount, 1u);
  EXPECT_EQ(velListGetFirst(&cache->releaseQueue), c);
  EXPECT_EQ(velListGetLast(&cache->releaseQueue), a);
  // Releasing a queued entry again changes nothing.
  cache->releaseModel(c);
  EXPECT_EQ(cache->releaseQueue.count, 2u);
  EXPECT_EQ(cache->liveModels.count, 1u);

  // Found again before the flush: the entry is live once more and survives it.
  EXPECT_EQ(cache->findModel(u"OBJ/C"), c);
  EXPECT_EQ(c->refCount, 1u);
  cache->flushModelReleases();
  EXPECT_EQ(cache->releaseQueue.count, 0u);
  EXPECT_EQ(cache->liveModels.count, 2u);
  EXPECT_EQ(indexed(u"obj/a"), nullptr);
  EXPECT_EQ(cache->findModel(u"obj/a"), nullptr);  // nothing is loaded by a look-up
  EXPECT_EQ(aInstance.UseCount(), 1);              // the entry let go of its instance and its data
  aInstance.Reset();                               // (which the instance held as well)
  EXPECT_EQ(aData.UseCount(), 1);
  EXPECT_GT(bData.UseCount(), 1);
  EXPECT_EQ(indexed(u"obj/b"), b);

  // Taken after the flush, the model is loaded anew.
  qm::ModelEntry* again = cache->acquireModel(u"obj/a");
  EXPECT_EQ(again->refCount, 1u);
  EXPECT_NE(again->model.data.Get(), aData.Get());
  for (qm::ModelEntry* e : {again, b, c}) cache->releaseModel(e);
  cache->flushModelReleases();
  EXPECT_EQ(cache->liveModels.count, 0u);
  EXPECT_EQ(indexed(u"obj/b"), nullptr);
}

TEST_F(ModelCacheTest, LookUpsOfUnknownNamesLoadNothingAndMissingFilesAreFatal) {
  start({});
  EXPECT_EQ(cache->findModel(u"obj/none"), nullptr);
  EXPECT_EQ(cache->liveModels.count, 0u);
  EXPECT_THROW(cache->acquireModel(u"obj/None"), VelFatalEntry);
  EXPECT_EQ(logged().back().second, u"Error: [Dv3dObject::load]  Object Data \"obj/none.dgo\" isn't exist.");
  // A failed load leaves no entry behind.
  EXPECT_EQ(cache->liveModels.count, 0u);
  EXPECT_EQ(indexed(u"obj/none"), nullptr);
}

TEST_F(ModelCacheTest, InstancesShareTheEntrysModel) {
  start({{u"obj/rock.dgo", model()}, {u"obj/tree.dgo", model()}});
  qm::ModelEntry* rock = cache->acquireModel(u"obj/rock");
  qm::ModelEntry* tree = cache->acquireModel(u"obj/tree");
  Dv3dObject target;
  tree->instantiate(target);
  const kosm::rcptr<L3DObjectInstance> treeCopy = target.instance;

  rock->instantiate(target);
  EXPECT_EQ(target.data.Get(), rock->model.data.Get());
  ASSERT_TRUE(target.instance);
  EXPECT_NE(target.instance.Get(), rock->model.instance.Get());
  EXPECT_EQ(target.instance->GetObjectData().Get(), rock->model.data.Get());
  EXPECT_EQ(treeCopy.UseCount(), 1);  // the target let go of its earlier instance
  target.Release();
  cache->releaseModel(rock);
  cache->releaseModel(tree);
}

TEST_F(ModelCacheTest, EntriesKeepTheSoundEffectGroupsTheyWereLoadedWith) {
  start({{u"obj/bell.dgo", model()}, {u"se/bell.prp", "; no sounds\r\n"}});
  ASSERT_TRUE(sound.Create(nullptr));
  render3dRenderer()->seManager = std::make_unique<LSeManager>(&sound);
  render3dRenderer()->seManager->_ReserveTypeSetting();
  Dv3dSeGroupTable groups;
  dv3dLoadSeGroupList(nullptr, groups, u"se/bell\0\x0001\0");
  ASSERT_EQ(groups.count, 1u);
  qm::ModelEntry* bell = cache->acquireModel(u"obj/bell", groups);
  ASSERT_EQ(bell->model.instance->seGroupCount, 1u);
  EXPECT_EQ(bell->model.instance->seGroups[0], groups.groups[0]);
  render3dRenderer()->SeUnloadGroups(groups.groups.Get(), groups.count);
  cache->releaseModel(bell);
  cache->flushModelReleases();
}

TEST_F(ModelCacheTest, AnimationsAndCollisionGroupsAreFoundInTheModel) {
  modelwriter::Model m = modelwriter::simpleModel();
  const modelwriter::Anim base = m.anims[0];
  m.anims.clear();
  for (const char* name : {"WALK", "Walk2", "\x83\x41" /* katakana A */, "run"}) {
    m.anims.push_back(base);
    m.anims.back().name = name;
  }
  m.anims.push_back(base);
  m.anims.back().name = "walk";  // a later match is never reached
  m.collGroups[0].type = 3;
  m.collGroups.push_back(m.collGroups[0]);
  m.collGroups.back().type = 6;
  start({{u"obj/man.dgo", m.masked()}});
  qm::ModelEntry* man = cache->acquireModel(u"obj/man");

  struct Case {
    const char16_t* name;
    const char* found;  // null: none
  };
  for (const Case& c :
       {Case{u"Walk", "WALK"}, Case{u"walk2", "Walk2"}, Case{u"Wal", nullptr}, Case{u"Walk22", nullptr},
        Case{u"ア", "\x83\x41"},
        // The same lead byte and a trail byte that differs only by the ASCII case bit.
        Case{u"ヂ", nullptr}, Case{u"RUN", "run"}, Case{nullptr, nullptr}, Case{u"", nullptr}}) {
    SCOPED_TRACE(c.found != nullptr ? c.found : "none");
    const kosm::rcptr<L3DAnimData> anim = qm::findAnimData(man, c.name);
    if (c.found == nullptr) {
      EXPECT_FALSE(anim);
    } else {
      ASSERT_TRUE(anim);
      EXPECT_STREQ(anim->name.Get(), c.found);
    }
  }
  EXPECT_TRUE(qm::findCollGroupData(man, 3));
  EXPECT_TRUE(qm::findCollGroupData(man, 6));
  EXPECT_FALSE(qm::findCollGroupData(man, 0));
  EXPECT_FALSE(qm::findCollGroupData(man, 4));
  cache->releaseModel(man);
}

}  // namespace
