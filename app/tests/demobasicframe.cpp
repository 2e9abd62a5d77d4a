// The demo's basic engine end to end on the headless GL back end: its own scripts, picture and font
// from the built demo pack, drawn by the real sprite and 3D services, with a frame dump set on the
// running engine. The dump must show the picture at 1:1 texel for texel (plain and mirrored) and the
// typed text's glyphs in the text rect, over the script's own background, with no trail behind the
// moving star. The script ends itself by
// handing over to the battle engine, which this program does not have: the run ends cleanly there.
// Registered in app/CMakeLists.txt: it links the sprite and 3D layers above the application.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppMain.h"
#include "app/AppServices.h"
#include "app/BasicEngine.h"
#include "app/Config.h"
#include "app/Engine.h"
#include "app/EngineParams.h"
#include "app/InputDevices.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/image/velImage.h"
#include "framework/log/velLog.h"
#include "framework/timer/velTimer.h"
#include "framework/video/velVideo.h"
#include "framework/window/velMsw.h"
#include "platform/Clock.h"
#include "platform/d3d9/D3D9Device.h"
#include "renderer/Render3dService.h"
#include "render3d/device/L3DDevice.h"
#include "script/ScriptHost.h"
#include "sprite/SpriteServices.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 640, kHeight = 480;

// A 24-bit bottom-up bitmap as the frame dump writes it, read as 0xRRGGBB words.
struct Frame {
  std::vector<uint8_t> bytes;
  size_t pitch = 0;
  uint32_t at(int x, int y) const {
    const uint8_t* p = bytes.data() + 54 + size_t(kHeight - 1 - y) * pitch + 3 * size_t(x);
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
};

// The picture as the device decodes it: 32-bit A8R8G8B8 words, row by row.
std::vector<uint32_t> loadPicture(const char16_t* path, uint32_t* width, uint32_t* height) {
  VelFile* file = velFileOpen(VEL_FILE_MODE_PACK, path, 0);
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  VelImageInfo info{};
  std::vector<uint32_t> texels;
  if (velImageLoadInfo(&info, file) == VEL_OK) {
    texels.resize(size_t(info.width) * info.height);
    std::vector<uint8_t> bytes(texels.size() * 4);
    if (velImageLoadData(&info, file, info.width * 4, 1, bytes.data(), info.height) == VEL_OK) {
      for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 |
                    uint32_t(bytes[4 * i + 2]) << 16 | uint32_t(bytes[4 * i + 3]) << 24;
    } else {
      texels.clear();
    }
  }
  std::free(info.formatTable);
  velFileClose(file);
  *width = info.width;
  *height = info.height;
  return texels;
}

TEST(DemoBasicFrame, TheStarAndTheTypedTextReachTheFrameDump) {
  // Reference pixels from llvmpipe drawing on this thread, as the demo checks run it.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("LP_NUM_THREADS", "0", 1);
  const fs::path demo = fs::path(TALVERIN_BINARY_DIR) / "demo";
  ASSERT_TRUE(fs::exists(demo / "system.dat")) << demo;
  platform::d3d9ResetForTests();
  platform::d3d9SetBackendChoice("headless");
  platform::clockSetVirtual(true);
  velCoreInit();
  velLogSetHook(appErrorHook);
  // The pack the program would find beside itself.
  ASSERT_GE(velFileRegistPack((demo / "system.dat").u16string().c_str()), 0);
  velImageInit();
  velMswInit();
  velTimerInit();
  velVideoInit();
  AppServices& services = appServices();
  services.basicEngine = basicEngineCreate;
  spriteRegisterServices(services);
  render3dRegisterServices(services);
  services.sprite->init();
  services.render3d->init();
  services.sprite->init2();  // "sys/font.ttf" from the pack
  appBinaryPoolInit();
  ASSERT_TRUE(services.render3d->findAdapter(0));

  Config config;
  config.settings.video.mode.colorMode = 2;
  config.settings.video.mode.width = kWidth;
  config.settings.video.mode.height = kHeight;
  auto* system = new System();
  system->config = &config;
  system->scriptHost = new ScriptHost();
  VelWindowDesc desc{};
  desc.title = u"demo basic frame";
  desc.width = kWidth;
  desc.height = kHeight;
  system->window = velMswWindowCreate(&desc);
  ASSERT_NE(system->window, nullptr);
  system->input = new InputDevices();
  system->input->open(system, system->scriptHost, nullptr, system->window->hwnd, false);
  services.render3d->createDevice({system->window, 0, 0, kWidth, kHeight, 0, 1 | 2 | 4 | 8});
  ASSERT_TRUE(services.render3d->hasDevice());
  ASSERT_STREQ(platform::d3d9BackendName(render3dDevice().GetDevice()), "headless");

  const fs::path folder = fs::path(TALVERIN_BINARY_DIR) / "demo-basic-frame";
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    // Args as the menu hands them over: where it came from and the battle to start afterwards. The
    // script values go before the script host that holds them.
    HSQUIRRELVM vm = system->scriptHost->vm.vm;
    ScriptObject args = ScriptObject::newTable(vm);
    args.set(u"from", ScriptObject::fromString(vm, u"test"));
    args.set(u"battle", ScriptObject::newTable(vm));
    AppEngineArgs engineArgs;
    engineArgs.directory = system->scriptHost->internDir(u"basic");
    engineArgs.args = args;
    Engine* engine = basicEngineCreate(system, nullptr, engineArgs);
    // Every tenth frame; the script runs 30 frames past the end of its typing, so the last dumps show
    // the whole text.
    const std::u16string prefix = folder.u16string() + u"/f";
    engine->setFrameDump(prefix.c_str(), 9);
    Engine::run(engine);
    delete engine;
  }

  uint32_t width = 0, height = 0;
  const std::vector<uint32_t> star = loadPicture(u"basic/star.png", &width, &height);
  ASSERT_EQ(width, 64u);
  ASSERT_EQ(height, 64u);
  ASSERT_EQ(star.size(), 64u * 64u);

  auto dump = [&](int index) {
    std::string name = "f";
    name += std::to_string(index);
    name += ".bmp";
    return folder / name;
  };
  int last = -1;
  while (fs::exists(dump(last + 1))) ++last;
  ASSERT_GE(last, 2) << "too few dumps";
  auto readFrame = [&](int index) {
    Frame read;
    std::ifstream in(dump(index), std::ios::binary);
    read.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    read.pitch = (3 * kWidth + 3) & ~size_t(3);
    return read;
  };
  const Frame frame = readFrame(last);
  ASSERT_EQ(frame.bytes.size(), 54 + frame.pitch * kHeight);

  // The script draws its own background (its "back.png") every frame: nothing else clears the picture.
  const uint32_t background = frame.at(4, 4);
  EXPECT_EQ(background, 0x584838u);
  EXPECT_EQ(frame.at(600, 20), background);
  // The moving star (96 pixels wide, on the row y = 224, 4 pixels further each frame from x = 96) has
  // left its earlier places: only its current place differs from the background, no trail behind it.
  int left = -1, right = -1;
  for (int x = 0; x < kWidth; ++x) {
    if (frame.at(x, 224) == background) continue;
    if (left < 0) left = x;
    right = x;
  }
  ASSERT_GE(left, 0) << "the moving star is not on its row";
  EXPECT_LE(right - left + 1, 98) << "a trail from " << left << " to " << right;
  EXPECT_EQ(frame.at(left > 100 ? left - 4 : right + 4, 224), background);
  // The plain sprite (centre 96, 96) and the mirrored one, point-filtered at 1:1 with normal alpha:
  // opaque texels land exactly, transparent ones leave the background. A root sprite mirrored in x
  // mirrors about the renderer's width: posX 224 puts its centre at 640 - 224 = 416.
  int opaque = 0, coloured = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const uint32_t texel = star[size_t(y) * 64 + size_t(x)];
      const uint32_t alpha = texel >> 24;
      if (alpha != 0 && alpha != 255) continue;  // blended texels: covered by the sprite tests
      const uint32_t expected = alpha == 255 ? texel & 0xFFFFFFu : background;
      EXPECT_EQ(frame.at(64 + x, 64 + y), expected) << "plain, texel " << x << ", " << y;
      EXPECT_EQ(frame.at(384 + 63 - x, 64 + y), expected) << "mirrored, texel " << x << ", " << y;
      if (alpha == 255) {
        ++opaque;
        coloured += expected != background;
      }
    }
  }
  // The picture is a star: a good part of it is opaque and not the background's colour.
  EXPECT_GT(opaque, 64 * 64 / 8);
  EXPECT_GT(coloured, 64 * 64 / 8);

  // The star played by the renderer's animation block bobs up and down the column x = 600, where
  // nothing else is drawn: its top edge moves between dumps ten frames apart. Two dumps may catch it
  // at the same height on its way down and up; three cannot.
  std::vector<int> tops;
  for (int index = last - 2; index <= last; ++index) {
    const Frame earlier = readFrame(index);
    ASSERT_EQ(earlier.bytes.size(), 54 + earlier.pitch * kHeight);
    int top = -1;
    for (int y = 0; y < kHeight && top < 0; ++y)
      if (earlier.at(600, y) != background) top = y;
    EXPECT_GE(top, 60) << "dump " << index;
    EXPECT_LE(top, 260) << "dump " << index;
    tops.push_back(top);
  }
  EXPECT_FALSE(tops[0] == tops[1] && tops[1] == tops[2])
      << "the animated star does not move: top " << tops[0];

  // The text rect (512 x 128 at 64, 320; the text 8 pixels in, 24-pixel glyphs, two lines): glyph
  // pixels in the warm white of the text format in each line's band, none above the first line.
  auto glyphPixels = [&](int top, int bottom, int* warm) {
    int count = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 72; x < 576; ++x) {
        const uint32_t p = frame.at(x, y);
        if (p == background) continue;
        ++count;
        const uint32_t r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
        *warm += r >= g && g >= b && r > 64;
      }
    return count;
  };
  int warm = 0;
  EXPECT_EQ(glyphPixels(320, 328, &warm), 0) << "above the text";
  const int first = glyphPixels(328, 358, &warm);
  const int second = glyphPixels(358, 392, &warm);
  EXPECT_GT(first, 500) << "the Japanese line";
  EXPECT_GT(second, 300) << "the ASCII line";
  EXPECT_GT(warm, (first + second) * 9 / 10);

  services.render3d->releaseDevice();
  delete system;
  services.sprite->term2();
  services.render3d->term();
  velVideoTerm();
  services.render3d = nullptr;
  services.sprite = nullptr;
  services.basicEngine = nullptr;
  platform::d3d9ResetForTests();
}

}  // namespace
