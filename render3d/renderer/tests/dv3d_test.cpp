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
#include "app/LExceptGame.h"
#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/log/tests/LogCapture.h"
#include "framework/window/velMsw.h"
#include "platform/CodePage.h"
#include "platform/D3D9Device.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/Render3dService.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"
#include "render3d/device/L3DDevice.h"
#include "render3d/renderer/Dv3dObject.h"
#include "render3d/renderer/L3DRenderer.h"
#include "render3d/renderer/tests/RendererArchive.h"

namespace {

namespace fs = std::filesystem;

void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v);
  s += static_cast<char>(v >> 8);
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}

// A 32-bit bottom-up BMP; pixel(x, y) gives 0xAARRGGBB.
std::string bmp32(uint32_t w, uint32_t h, const std::function<uint32_t(uint32_t, uint32_t)>& pixel) {
  std::string s = "BM";
  put32(s, 54 + w * h * 4);
  put32(s, 0);
  put32(s, 54);
  put32(s, 40);
  put32(s, w);
  put32(s, h);
  put16(s, 1);
  put16(s, 32);
  put32(s, 0);
  put32(s, w * h * 4);
  put32(s, 2835);
  put32(s, 2835);
  put32(s, 0);
  put32(s, 0);
  for (uint32_t row = h; row-- > 0;)
    for (uint32_t x = 0; x < w; ++x) put32(s, pixel(x, row));
  return s;
}

std::string solidBmp(uint32_t w, uint32_t h, uint32_t colour = 0xFF204060u) {
  return bmp32(w, h, [colour](uint32_t, uint32_t) { return colour; });
}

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
    if (started) {
      services.render3d->releaseRenderer();
      services.render3d->term();
    }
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

  // The one fatal report since the last call, in the program's code page.
  std::string fatal() {
    const auto records = platform::messageBoxRecords();
    platform::messageBoxClearRecords();
    return records.size() == 1 ? platform::utf16ToMultiByte(records[0].text)
                               : "(" + std::to_string(records.size()) + " reports)";
  }

  AppServices services{};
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

}  // namespace
