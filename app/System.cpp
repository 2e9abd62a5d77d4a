/*
 * Implements System, the object shared by all engines. It owns the window, the 3D and audio
 * devices, the input devices and per-slot button trackers, the optional network session, the
 * script host, the integer and string parameter tables, and the engine queue. init builds these in
 * dependency order and loads the parameter file last. run executes queued engines one after
 * another until none is queued. The destructor saves the parameters and then releases everything,
 * later-built parts mostly first. Parameter tables are C heap arrays that only grow, and saving
 * writes beside the file before replacing it.
 */
#include "app/System.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/AppServices.h"
#include "app/Config.h"
#include "app/Engine.h"
#include "app/InputDevices.h"
#include "app/LExceptGame.h"
#include "app/ParameterFile.h"
#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/file/velPath.h"
#include "framework/log/velLog.h"
#include "framework/text/velText.h"
#include "framework/window/velMsw.h"
#include "platform/CodePage.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/SdlWindows.h"
#include "script/ScriptHost.h"

System* gSystem = nullptr;

namespace {

// A failed write of the parameter file, naming the file: the old one stays.
constexpr char16_t kSaveError[] =
    u"Error: [%s] ファイル操作でエラーが発生しました。 \"%ls\" could not be written (disk full or not "
    u"writable); "
    u"the previous parameter file stays.";

// Each string parameter is a VelArray of char16_t holding the text and its terminator; a new one
// holds only the terminator.
VelArray* newStringParameter() {
  auto* array = static_cast<VelArray*>(velMemoryCheck(std::malloc(sizeof(VelArray))));
  velArrayInit(array, sizeof(char16_t), 128);
  auto* text = static_cast<char16_t*>(velArrayResize(array, 1));
  text[0] = 0;
  return array;
}

// Pairs with newStringParameter: the array contents are freed first, then the malloc'd struct.
void freeStringParameter(VelArray* array) {
  velArrayFree(array);
  std::free(array);
}

}  // namespace

std::u16string systemParameterPath() { return velMswGetAppDataPath(u"prm"); }

// Where a framework path really is on this machine, for messages a player acts on.
std::u16string systemDiskPath(const std::u16string& path) {
  return platform::utf8ToUtf16(platform::toLinuxPath(std::u16string_view(velPathSystemPathOf(path.c_str()))));
}

System::System() {}

System::~System() {
  // Saved first, while the parameter tables still exist. saveParameters does nothing unless init
  // finished loading them.
  saveParameters();
  delete nextEngine;
  nextEngine = nullptr;
  delete currentEngine;
  currentEngine = nullptr;
  // The script parameter is released before the engines' owners and the script host go.
  scriptParameter.release();
  for (uint32_t i = 0; i < stringParameterCount; ++i) freeStringParameter(stringParameters[i]);
  std::free(stringParameters);
  stringParameters = nullptr;
  stringParameterCount = 0;
  std::free(integerParameters);
  integerParameters = nullptr;
  integerParameterCount = 0;
  AppServices& services = appServices();
  if (services.network) services.network->relayDestroy();
  if (bgm && services.audio) services.audio->bgmDestroy();
  bgm = false;
  velMswLogOwner = nullptr;
  for (VelButtonState*& tracker : buttons) {
    if (tracker) velInputButtonStateDestroy(tracker);
    tracker = nullptr;
  }
  if (input) {
    // The session's worker samples the input until the session is deleted below.
    if (net) net->setLocalInput(InputButtonSource{});
    input->close();
    delete input;
    input = nullptr;
  }
  if (services.render3d) services.render3d->releaseRenderer();
  if (services.audio) services.audio->releaseManager();
  if (services.render3d) services.render3d->releaseDevice();
  // The window is destroyed only after the 3D device and the audio manager created on it are
  // released.
  if (window) {
    velMswWindowDestroy(window);
    window = nullptr;
  }
  // The session is deleted only after its local input was detached and the input devices closed.
  delete net;
  net = nullptr;
  // Emptied before the script host, whose main VM holds the stored value.
  scriptParameter = ScriptObject();
  delete scriptHost;
  scriptHost = nullptr;
  flags = 0;
}

void System::init() {
  AppServices& services = appServices();
  config = gConfig;
  scriptHost = new ScriptHost();
  // net stays null without a network service. Its presence changes the device flags, where each
  // slot's input comes from, and how a window close is handled.
  net = services.network ? services.network->createNet(this) : nullptr;

  const AppSettings& settings = config->settings;
  VelWindowDesc desc{};
  desc.options = VEL_MSW_KEYBOARD_HOOK;
  desc.iconId = 107;
  desc.title = config->title;
  desc.width = settings.video.mode.width;
  desc.height = settings.video.mode.height;
  // colorMode 2 is windowed; 0 and 1 are full screen at 32 and 16 bits, as the switch below sets.
  desc.fullScreen = settings.video.mode.colorMode != 2;
  window = velMswWindowCreate(&desc);
  if (!window)
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] メインウインドウが作成できませんでした。", "System::init");
  velMswLogOwner = window->hwnd;

  if (!services.render3d->findAdapter(settings.video.adapter)) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] 内部エラー(MSW->QZ 3D変換 0)", "System::init");
  }
  AppDeviceDesc device{};
  device.window = window;
  device.adapterOrdinal = settings.video.adapter;
  switch (settings.video.mode.colorMode) {
    case 0:
      device.colorDepth = 32;
      device.width = settings.video.mode.width;
      device.height = settings.video.mode.height;
      break;
    case 1:
      device.colorDepth = 16;
      device.width = settings.video.mode.width;
      device.height = settings.video.mode.height;
      break;
    case 2:
      device.flags |= 1;
      break;
    default:
      // An error-level entry ends the run through the log hook, so init stops here.
      velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] 内部エラー(MSW->QZ 3D変換 1)", "System::init");
      return;
  }
  device.flags |= 2 | 4;
  if ((settings.video.flags & VEL_VIDEO_NO_FLIP) || net) device.flags |= 8;
  device.multisample = settings.video.multisample;
  try {
    services.render3d->createDevice(device);
  } catch (const LExceptGame&) {
    // The 3D layer reported why as a diagnostic; the end of the run is an error.
    velLogPrintf(VEL_LOG_ERROR,
                 u"Error: [%s] the 3D device could not be created (the entries above say why).",
                 "System::init");
    // Rethrown so the run still ends in AppMain's handler, after this extra entry.
    throw;
  }
  // A device missing without a throw only warns, and the run goes on drawing nothing.
  if (!services.render3d->hasDevice()) {
    velLogPrintf(
        VEL_LOG_WARNING,
        u"Warning: [%s] the 3D device could not be created (the entries above say why); nothing is drawn.",
        "System::init");
  }
  services.audio->createManager(window);

  // All three volumes start at 1 before resetRenderer hands them to the sound-effect manager.
  for (float& volume : volumes) volume = 1.0f;
  resetRenderer();

  input = new InputDevices();
  input->setting = &config->settings.input;
  input->open(this);
  for (uint32_t slot = 0; slot < 4; ++slot) {
    InputButtonSource source{};
    bool exists;
    // With a session, slot 0 first gives the session the published local source, and every slot's
    // source then comes from the session. Without one, the input devices supply sources directly.
    if (net) {
      if (slot == 0) net->setLocalInput(input->publishedSource(0));
      exists = net->getInputSource(static_cast<int32_t>(slot), &source);
    } else {
      exists = input->getButtonSource(slot, &source);
    }
    // Slots without a source keep a null tracker, and the engines create no controller for them.
    if (!exists) continue;
    VelButtonStateDesc trackerDesc{source, 20, 10};
    buttons[slot] = velInputButtonStateCreate(&trackerDesc);
    if (!buttons[slot]) {
      velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] 内部エラー(can't create input engine)", "System::init");
    }
  }

  services.audio->bgmCreate(this);
  bgm = true;

  // kParametersLoaded is set only when init reaches its end, so an init cut short never saves over
  // the file.
  loadParameters();
  scriptParameter = ScriptObject();
  flags |= kParametersLoaded;
}

void System::loadParameters() {
  const std::u16string path = systemParameterPath();
  // A missing file is not an error: the tables stay as they are.
  if (velFileIsExist(VEL_FILE_MODE_PACK, path.c_str()) < 0) {
    velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] parameter file \"%ls\" isn't exist", "System::init",
                 systemDiskPath(path).c_str());
    return;
  }
  velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] load paramete file \"%ls\"", "System::init",
               systemDiskPath(path).c_str());
  VelFile* file = velFileOpen(VEL_FILE_MODE_PACK, path.c_str(), 0);
  if (!file) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create",
                 systemDiskPath(path).c_str());
    return;
  }
  ParameterFileData data;
  bool read = false;
  {
    // The file is closed on every path, also when the fatal entry unwinds.
    struct Close {
      VelFile* file;
      ~Close() { velFileClose(file); }
    } close{file};
    read = parameterFileRead(file, systemDiskPath(path).c_str(), &data);
  }
  // After a failed read, which is reached only if the log hook returned, the tables keep their
  // previous contents.
  if (!read) return;
  // The tables grow to the file's counts. When they are already larger, the entries beyond the
  // file's counts keep their values.
  reserveIntegerParameters(static_cast<int32_t>(data.integers.size()));
  for (size_t i = 0; i < data.integers.size(); ++i) integerParameters[i] = data.integers[i];
  reserveStringParameters(static_cast<int32_t>(data.strings.size()));
  for (size_t i = 0; i < data.strings.size(); ++i) {
    setStringParameter(static_cast<int32_t>(i), data.strings[i].c_str());
  }
}

bool System::saveParameters() {
  if (!(flags & kParametersLoaded)) return true;
  // Written beside the file and moved over it only once complete: a crash or a full disk leaves the
  // previous parameters in place, never an empty or half-written file.
  std::u16string path;
  std::u16string temporary;
  VelFile* file = nullptr;
  bool created = false;
  try {
    velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] save parameter file", "System::~System");
    path = systemParameterPath();
    // The temporary sits beside the target with ".new" appended.
    temporary = path + u".new";
    file = velFileOpen(VEL_FILE_MODE_WRITE, temporary.c_str(), VEL_FILE_CREATE);
    created = file != nullptr;
    if (!file) {
      velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create",
                   systemDiskPath(temporary).c_str());
      return false;
    }
    // A failed write logs an error-level entry, which throws, and the catch below handles it.
    auto check = [&](int32_t result, const char* what) {
      if (result < 0) velLogPrintf(VEL_LOG_ERROR, kSaveError, what, systemDiskPath(temporary).c_str());
    };
    check(velFileWriteU32(file, integerParameterCount), "File::writeU32");
    for (uint32_t i = 0; i < integerParameterCount; ++i) {
      // Integers go out as their 32-bit pattern, so -1 is written as all ones and reads back as
      // -1.
      check(velFileWriteU32(file, static_cast<uint32_t>(integerParameters[i])), "File::writeI32");
    }
    check(velFileWriteU32(file, stringParameterCount), "File::writeU32");
    for (uint32_t i = 0; i < stringParameterCount; ++i) {
      const auto* text = static_cast<const char16_t*>(stringParameters[i]->storage);
      // The length is counted in char16_t units without the terminator, matching the length x u16
      // layout that parameterFileRead expects.
      uint32_t length = velTextLength(text);
      check(velFileWriteU32(file, length), "File::writeU32");
      check(velFileWriteChars(file, text, length), "File::writeString");
    }
    // Buffered bytes reach the disk here; a failure is a failed write.
    if (velFileCommit(file) < 0) {
      velLogPrintf(VEL_LOG_ERROR, kSaveError, "File::writeString", systemDiskPath(temporary).c_str());
    }
    velFileClose(file);
    // Cleared after closing, so the catch below cannot close it a second time if the replace
    // fails.
    file = nullptr;
    if (!platform::fileReplace(velPathSystemPathOf(temporary.c_str()), velPathSystemPathOf(path.c_str()))) {
      velLogPrintf(VEL_LOG_ERROR, kSaveError, "File::rename", systemDiskPath(path).c_str());
    }
    return true;
  } catch (...) {
    // The fatal entry is in the log; the shutdown goes on, the old file stays as it was, and the
    // unfinished ".new" beside it goes.
    if (file) velFileClose(file);
    // Only a ".new" file this call created is removed; when the open failed there is nothing to
    // remove.
    if (created) std::remove(platform::utf16ToUtf8(systemDiskPath(temporary)).c_str());
    return false;
  }
}

void System::run() {
  AppServices& services = appServices();
  // Each engine may queue a successor in nextEngine while it runs, and the loop ends when one
  // finishes without doing so. The finished engine is deleted and the renderer reset before the
  // next one starts.
  while (nextEngine) {
    currentEngine = nextEngine;
    nextEngine = nullptr;
    Engine::run(currentEngine);
    delete currentEngine;
    currentEngine = nullptr;
    (void)services;
    resetRenderer();
  }
}

void System::update() {
  AppServices& services = appServices();
  velMswWindowUpdate(window);
  // A window destroyed by another program or a display lost arrives as a close; the log says which.
  std::string lost;
  if (platform::sdlTakeWindowLoss(&lost)) {
    velLogPrintf(VEL_LOG_WARNING, u"Warning: [%s] %ls", "System::update",
                 platform::utf8ToUtf16(lost).c_str());
  }
  input->poll();
  bool closed = window->closeRequested != 0;
  window->closeRequested = 0;
  // With a network session, a window close does not set kQuitRequested.
  if (closed && !net) flags |= kQuitRequested;
  if (bgm) services.audio->bgmUpdate();
  if (services.network) services.network->relayUpdate();
}

// Clears relay objects and music state, resets the 3D renderer, then reapplies the three stored
// volumes to the sound-effect manager.
void System::resetRenderer() {
  AppServices& services = appServices();
  if (services.network) services.network->relayClearObjects();
  if (bgm) services.audio->bgmClear();
  services.render3d->resetRenderer(this);
  if (services.render3d->hasSeManager()) {
    for (uint32_t type = 0; type < 3; ++type) {
      // Logs an error-level entry when the manager has fewer than three types.
      if (type >= services.render3d->seTypeCount()) {
        velLogPrintf(VEL_LOG_ERROR, u"[LSeManager::configureTypeSetting] 範囲外(%u)", type);
      }
      services.render3d->seSetTypeVolume(type, volumes[type]);
    }
  }
}

void System::reserveIntegerParameters(int32_t n) {
  // The table only grows: an n that is zero, negative, or no larger than the count returns at
  // once. New entries are zero from calloc and old ones are copied, so growing from 3 to 5 gives
  // the three old values followed by 0, 0.
  if (n <= 0 || static_cast<uint32_t>(n) <= integerParameterCount) return;
  auto* table = static_cast<int32_t*>(velMemoryCheck(std::calloc(static_cast<size_t>(n), sizeof(int32_t))));
  if (integerParameterCount) std::memcpy(table, integerParameters, integerParameterCount * sizeof(int32_t));
  std::free(integerParameters);
  integerParameters = table;
  integerParameterCount = static_cast<uint32_t>(n);
}

void System::reserveStringParameters(int32_t n) {
  // Existing arrays move to the new table unchanged; only the new slots get fresh empty strings.
  if (n <= 0 || static_cast<uint32_t>(n) <= stringParameterCount) return;
  auto* table =
      static_cast<VelArray**>(velMemoryCheck(std::malloc(static_cast<size_t>(n) * sizeof(VelArray*))));
  for (uint32_t i = 0; i < stringParameterCount; ++i) table[i] = stringParameters[i];
  for (uint32_t i = stringParameterCount; i < static_cast<uint32_t>(n); ++i) table[i] = newStringParameter();
  std::free(stringParameters);
  stringParameters = table;
  stringParameterCount = static_cast<uint32_t>(n);
}

// Indexes outside the tables read 0 or the empty string and ignore writes.
int32_t System::getIntegerParameter(int32_t i) const {
  if (i < 0 || static_cast<uint32_t>(i) >= integerParameterCount) return 0;
  return integerParameters[i];
}

void System::setIntegerParameter(int32_t i, int32_t value) {
  if (i < 0 || static_cast<uint32_t>(i) >= integerParameterCount) return;
  integerParameters[i] = value;
}

const char16_t* System::getStringParameter(int32_t i) const {
  if (i < 0 || static_cast<uint32_t>(i) >= stringParameterCount) return u"";
  return static_cast<const char16_t*>(stringParameters[i]->storage);
}

void System::setStringParameter(int32_t i, const char16_t* value) {
  if (i < 0 || static_cast<uint32_t>(i) >= stringParameterCount) return;
  uint32_t length = velTextLength(value);
  // Resized to length + 1 so the terminator fits; the terminator is written explicitly after the
  // copy.
  auto* text = static_cast<char16_t*>(velArrayResize(stringParameters[i], length + 1));
  std::memcpy(text, value, length * sizeof(char16_t));
  text[length] = 0;
}

// Held through the host's main VM: the script thread that stored it may end before the value.
void System::setScriptParameter(const ScriptObject& value) {
  if (value.getVM() && scriptHost) {
    scriptParameter = ScriptObject::fromHandle(scriptHost->vm.vm, value.getHandle());
  } else {
    scriptParameter = value;
  }
}

ScriptObject System::getScriptParameter() const { return scriptParameter; }

void System::loadInputScript(const char16_t* name, const ScriptObject& argument) {
  // Before init creates the input devices, nothing is loaded.
  if (input) input->loadScript(name, argument);
}

void System::startNet() {
  if (net) net->start();
}
