// Profile files from untrusted bytes: the video and controller pages read their stored settings and
// remembered pad mappings from it, and the result must be a usable setting or the defaults.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/core/velCore.h"
#include "framework/input/velInputConfig.h"
#include "framework/log/velLog.h"
#include "framework/video/velVideo.h"
#include "platform/d3d9/D3D9Adapter.h"
#include "platform/Dialog.h"
#include "platform/DirectInput.h"

namespace {

// Messages are dropped; only their level matters, and the hook below turns an error into a crash.
void quietSink(int32_t, const char16_t*) {}
void quietHook(int32_t level) {
  if (level == VEL_LOG_ERROR) __builtin_trap();  // nothing a profile holds may be fatal
}

// The process id keeps parallel fuzzing processes off one file; the wide path widens each byte of
// the path, which holds only ASCII here, and the file is unlinked when the static below is
// destroyed at exit.
struct ProfileFile {
  std::string path = "/tmp/fuzz_configprofile_" + std::to_string(getpid()) + ".ini";
  std::u16string wide = std::u16string(path.begin(), path.end());
  ~ProfileFile() { unlink(path.c_str()); }
};

const ProfileFile& profile() {
  static const ProfileFile file;
  return file;
}

const VelVideoMode kModes[] = {{0, 800, 600, 0}, {1, 800, 600, 1}, {2, 640, 480, 2}, {0, 1024, 768, 3}};
const VelVideoModeList kList{kModes, 4, 256, 1};

VelInputTypeList makeTypes() {
  VelInputTypeList l{};
  l.types[0].name = u"A";
  l.types[0].buttonCount = 16;
  for (uint32_t i = 0; i < 16; ++i) l.types[0].buttons[i] = {u"b", i < 4 ? 2u : 0u, 0x10 + i};
  l.types[1].name = u"B";
  l.types[1].buttonCount = 2;
  l.types[1].buttons[0] = {u"x", 0, 0x39};
  l.types[1].buttons[1] = {u"y", 1, 0x1C};
  l.typeCount = 2;
  l.padCount = 4;
  return l;
}

// Runs once per process, after the first input's profile is written: three adapters, the second
// and third sharing a changed identifier, and one pad with an axis, a POV and a button, all set
// before video and input start.
void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  velCoreInit();
  velLogSetSink(quietSink);
  velLogSetHook(quietHook);
  platform::AdapterDesc a = platform::d3d9QualifyingAdapter();
  a.identifier = platform::GUID{{1, 2, 3, 4}};
  platform::d3d9SetAdapters({platform::d3d9QualifyingAdapter(), a, a});
  velVideoInit();
  platform::directInputResetForTests();
  platform::PadDesc pad;
  pad.instance = platform::GUID{{0xa, 1, 2, 3}};
  pad.productName = u"Pad";
  pad.objects = {platform::ObjectKind::kXAxis, platform::ObjectKind::kPov, platform::ObjectKind::kButton};
  platform::directInputAddPad(pad);
  velInputInit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // every key read parses the whole file
  // "wb" truncates, so each input replaces the whole previous profile.
  FILE* out = std::fopen(profile().path.c_str(), "wb");
  if (out == nullptr) return 0;
  std::fwrite(data, 1, size, out);
  std::fclose(out);
  setUp();
  const char16_t* path = profile().wide.c_str();

  VelVideoSetting video;
  std::memset(&video, 0, sizeof(video));
  loadSetting(&video, &kList, path, u"Config", true);
  // A loaded setting must be flagged valid, keep multisampling within 0 to 15 and name one of the
  // three adapters set up above.
  if (!(video.flags & VEL_VIDEO_VALID) || video.multisample > 15 || video.adapter >= 3) __builtin_trap();

  static const VelInputTypeList types = makeTypes();
  VelInputSetting input;
  VelConfigDialog dialog{107, u"t", nullptr, nullptr, {}};
  velConfigDialogInit(&dialog);
  // The page is detached from the dialog's list and driven directly, with the profile path,
  // section and a made-up window handle.
  if (!velInputRegistPlugin(&input, &dialog, &types)) __builtin_trap();
  auto* page = static_cast<VelInputPage*>(velListGetFirst(&dialog.pages));
  velListUnlink(&dialog.pages, page);
  page->profilePath = path;
  page->section = u"Config";
  page->window = reinterpret_cast<platform::HWND>(static_cast<intptr_t>(0x1000));
  page->parentWindow = page->window;
  page->pluginOnInit(page, false, true);
  // Stored indices must stay within the two types of makeTypes, keys within a byte, and each
  // enabled pad's codes within 60.
  if (input.keyboardType >= types.typeCount) __builtin_trap();
  for (uint32_t i = 0; i < 16; ++i)
    if (input.keys[i] > 255) __builtin_trap();
  for (uint32_t slot = 0; slot < 4; ++slot) {
    if (!(input.padEnabled[slot] & 1)) continue;
    if (input.padType[slot] >= types.typeCount) __builtin_trap();
    for (uint32_t i = 0; i < 16; ++i)
      if (input.padCodes[slot][i] > 60) __builtin_trap();
  }
  // The handle is taken before pluginFree, after which the page is not touched.
  const platform::HWND window = page->window;
  page->pluginFree(page, false);
  // As the real dialog does when its window goes: the page's controls are freed with the window.
  platform::destroyControls(window);
  return 0;
}
