#include "app/AppMain.h"

#include <string>

#include "app/AppServices.h"
#include "app/Config.h"
#include "app/DDataVelum.h"
#include "app/Engine.h"
#include "app/LExceptGame.h"
#include "app/SimpleEngine.h"
#include "app/System.h"
#include "base/DData.h"
#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/file/velPath.h"
#include "framework/image/velImage.h"
#include "framework/input/velInput.h"
#include "framework/log/velLog.h"
#include "framework/settings/velConfig.h"
#include "framework/socket/velSocket.h"
#include "framework/text/velText.h"
#include "framework/timer/velTimer.h"
#include "framework/video/velVideo.h"

#include "framework/window/velMsw.h"
#include "platform/CodePage.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "script/ScriptHost.h"

namespace {

// The base library's diagnostics reach the log file through this stream.
kosm::DData gLogStream;

AppServices gServices;

void nativeSetAppDir(HSQUIRRELVM, const SQChar* dir) { velPathSetAppDir(dir); }

// One program runs per per-user data folder: the start that locks "<program>.lock" there first runs, and
// the system drops the lock with the process however it ends. The running program writes its process id
// and its main window's class name into the file, so that a later start can bring that window forward.
platform::FileHandle gInstanceLock = platform::kInvalidFile;

// The longest path the system opens, its terminator included (named in the refusal below).
constexpr size_t kSystemPathBytes = 4096;

// The disk path of a path in the program's form, for messages.
std::u16string diskPath(const char16_t* path) {
  std::u16string disk =
      platform::utf8ToUtf16(platform::toLinuxPath(std::u16string_view(velPathSystemPathOf(path))));
  if (disk.size() > 1 && disk.back() == u'/') disk.pop_back();
  return disk;
}

// Brings forward the window of the process named in the lock file, when it has one yet.
bool bringRunningInstanceForward(platform::FileHandle lock) {
  char bytes[256];
  uint32_t done = 0;
  if (platform::fileSeek(lock, 0, platform::kFileBegin) != 0 ||
      !platform::fileRead(lock, bytes, sizeof bytes - 1, &done)) {
    return false;
  }
  const std::string text(bytes, done);
  const size_t newline = text.find('\n');
  if (newline == std::string::npos || newline == 0) return false;
  uint32_t pid = 0;
  for (size_t i = 0; i < newline; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    pid = pid * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  size_t end = text.find('\n', newline + 1);
  if (end == std::string::npos) return false;
  const std::u16string className = platform::utf8ToUtf16(text.substr(newline + 1, end - newline - 1));
  platform::HWND other = platform::findWindow(className.c_str(), nullptr);
  uint32_t owner = 0;
  platform::getWindowThreadProcessId(other, &owner);
  // The same class name may be in use by a program running on another per-user folder.
  if (other == nullptr || owner != pid) return false;
  velMswWindowBringToFront(other);
  return true;
}

// The per-user files are named after the machine's folders: each name must fit the system's path limit,
// or the start ends here, before anything is written, with one message naming the first that does not.
// The parameter file's ".new" and the settings' ".tmp" are the longest of them.
bool userPathsFit() {
  for (const char16_t* extension : {u"lock", u"log", u"ini", u"ini.tmp", u"prm", u"prm.new"}) {
    const std::u16string path = velMswGetAppDataPath(extension);
    const std::string disk =
        platform::toLinuxPathLiteral(std::u16string_view(velPathSystemPathOf(path.c_str())));
    if (disk.size() + 1 > kSystemPathBytes) {
      // Written whole: a formatted entry is cut to nothing at 1024 units, and this one names the path.
      const std::u16string entry = u"Error: [appInit] \"" + platform::utf8ToUtf16(disk) +
                                   u"\" is longer than the system's path limit of 4096 bytes.";
      velLogPuts(VEL_LOG_ERROR, entry.c_str());
      return false;
    }
  }
  return true;
}

// Takes the per-user folder for this process before anything there is opened. False when another
// program holds it (said on standard error and in the log); a folder that cannot be made is fatal.
bool claimInstance() {
  if (velPathCreateFolders(u"//<localappdata>/") < 0) {
    velLogPrintf(VEL_LOG_ERROR,
                 u"Error: [%s] the folder \"%ls\" is missing and can't be created (not writable).", "appInit",
                 diskPath(u"//<localappdata>/").c_str());
    return false;
  }
  const std::u16string path = velMswGetAppDataPath(u"lock");
  platform::FileHandle lock =
      platform::fileOpen(std::u16string_view(velPathSystemPathOf(path.c_str())),
                         platform::kGenericRead | platform::kGenericWrite,
                         platform::kShareRead | platform::kShareWrite, platform::kOpenAlways);
  if (lock == platform::kInvalidFile) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] \"%ls\"を開けません。", "appInit",
                 diskPath(path.c_str()).c_str());
    return false;
  }
  if (platform::fileLockExclusive(lock)) {
    gInstanceLock = lock;
    return true;
  }
  const bool fronted = bringRunningInstanceForward(lock);
  platform::fileClose(lock);
  // No log file is opened here: it belongs to the running program.
  velLogPrintf(
      VEL_LOG_MESSAGE,
      fronted ? u"Message: [%s] another instance is running on \"%ls\"; it was asked to come to the front."
              : u"Message: [%s] another instance is running on \"%ls\"; it has no window yet.",
      "appInit", diskPath(u"//<localappdata>/").c_str());
  return false;
}

// Publishes this process and its main window's class name in the lock file.
void publishInstance() {
  if (gInstanceLock == platform::kInvalidFile) return;
  const std::string text = std::to_string(platform::currentProcessId()) + "\n" +
                           platform::utf16ToUtf8(velMswWindowGetClassName()) + "\n";
  platform::fileSeek(gInstanceLock, 0, platform::kFileBegin);
  platform::fileSetEnd(gInstanceLock);
  platform::fileWrite(gInstanceLock, text.data(), static_cast<uint32_t>(text.size()), nullptr);
}

bool registerArchive(const char16_t* file) {
  velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] load resource \"%ls\"", "_loadResource", file);
  if (velFileRegistPack(file) < 0) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] リソースファイル\"%ls\"を開けませんでした。", "_loadResource",
                 file);
    return false;
  }
  return true;
}

}  // namespace

AppServices& appServices() { return gServices; }

int appExitCodeAfterThrow(const System* system) {
  return system != nullptr && (system->flags & System::kQuitRequested) ? 0 : 1;
}

void appErrorHook(int32_t level) {
  if (level == VEL_LOG_ERROR) throw LExceptGame();
}

bool _loadResource(const char16_t* name) {
  char16_t file[128];
  velTextFormat(file, 128, u"%ls.dat", name);
  if (velFileIsExist(VEL_FILE_MODE_PACK, file) < 0) {
    velLogPrintf(VEL_LOG_MESSAGE, u"Message: [%s] resource \"%ls\" is not exist.", "_loadResource", file);
    return false;
  }
  registerArchive(file);
  for (uint32_t i = 0;; ++i) {
    velTextFormat(file, 128, u"%ls%u.dat", name, i);
    if (velFileIsExist(VEL_FILE_MODE_PACK, file) < 0) break;
    registerArchive(file);
  }
  return true;
}

void setAppDir() {
  ScriptHost host;
  ScriptObject environment = host.createEnvironment(nullptr);
  environment.bind<void(const SQChar*)>(u"setAppDir", nativeSetAppDir);
  ScriptThread* thread = new ScriptThread(&host, environment);
  try {
    thread->load(u"sys/base", nullptr, nullptr, true);
  } catch (...) {
    delete thread;
    throw;
  }
  delete thread;
}

bool appInit() {
  AppServices& services = appServices();
  velCoreInit();
  velLogSetHook(appErrorHook);
  const bool systemPacked = _loadResource(u"system");
  setAppDir();
  if (!userPathsFit()) return false;
  // Before the log file opens: a second program on this per-user folder must not empty it.
  if (!claimInstance()) return false;
  appSetFloatControl();

  velImageInit();
  // The settings dialog's window class comes up and goes down with the window module.
  velMswConfigInstallClass();
  velMswInit();
  velMswLogLevel = VEL_LOG_INFORMATION;
  velLogPrintf(VEL_LOG_INFORMATION, u"Information: [%s] This is logger of netsync", "appInit");

  velVideoInit();
  velInputInit();
  velTimerInit();
  velSocketInit();
  services.sprite->init();
  // The process priority class stays as the system gives it: raising it needs privileges here.

  {
    kosm::rcptr<DDataVelumLog> log;
    log.New();
    gLogStream.OpenOverride(kosm::rcptr<kosm::DDataOverride>(log), kosm::rcptr<char>("log"));
    kosm::gDebug.out.Close();
    kosm::gDebug.out.OpenSub(gLogStream, 0, kosm::DData::kUnbounded);
    kosm::gDebug.enabled = true;
  }

  services.render3d->init();
  // The text font is the first file start-up cannot do without: when it is missing as well as the
  // system pack, the folder holds no game data, and the pack is what to name.
  if (!systemPacked && velFileIsExist(VEL_FILE_MODE_PACK, u"sys/font.ttf") < 0) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] no game data: \"%ls\" is missing.", "appInit",
                 diskPath(u"//<program>/system.dat").c_str());
  }
  services.sprite->init2();
  appBinaryPoolInit();

  gConfig = new Config();
  if (gConfig->init()) return false;

  _loadResource(u"res");
  const AppSettings& settings = gConfig->settings;
  if ((settings.video.flags & VEL_VIDEO_VALID) && settings.video.mode.width >= 1024) {
    _loadResource(u"resL");
  } else if (_loadResource(u"resS")) {
    gConfig->resourceSizeMode = 2;
  }

  // A second program on this per-user folder was refused above; later ones find this window.
  publishInstance();

  gSystem = new System();
  gSystem->init();
  return true;
}

bool appTerm() {
  AppServices& services = appServices();
  if (services.render3d) services.render3d->showPendingMessages();
  bool saved = true;
  if (gSystem) {
    // The parameter file is written here; a failure is logged and the shutdown goes on.
    saved = gSystem->saveParameters();
    gSystem->flags &= ~System::kParametersLoaded;
    System* system = gSystem;
    gSystem = nullptr;
    delete system;
  }
  delete gConfig;
  gConfig = nullptr;
  appBinaryPoolTerm();
  if (services.sprite) services.sprite->term2();
  if (services.render3d) {
    services.render3d->showPendingMessages();
    services.render3d->term();
    services.render3d->showPendingMessages();
    services.render3d->termCommon();
  }
  kosm::gDebug.enabled = false;
  kosm::gDebug.out.Close();
  gLogStream.Close();
  velTimerTerm();
  velInputTerm();
  velVideoTerm();

  velMswTerm();
  velImageTerm();
  velCoreTerm();
  // The log and the per-user files are complete: the folder is free for the next program.
  if (gInstanceLock != platform::kInvalidFile) {
    platform::fileClose(gInstanceLock);
    gInstanceLock = platform::kInvalidFile;
  }
  return saved;
}

int AppMain() {
  try {
    if (appInit()) {
      auto* engine = new simple::Engine();
      engine->prepare(gSystem);
      engine->scriptDirectory = gSystem->scriptHost->internDir(u"start");
      gSystem->nextEngine = engine;
      gSystem->run();
      gConfig->exitCode = 0;
    }
  } catch (const LExceptGame&) {
    // The fatal entry is in the log already; a closed window ends the frame loop the same way.
    if (gConfig != nullptr) gConfig->exitCode = appExitCodeAfterThrow(gSystem);
  } catch (...) {
    try {
      velLogPrintf(VEL_LOG_WARNING, u"Warning: [%s] メモリが不足しています。", "AppMain");
    } catch (...) {
    }
  }
  int exitCode = gConfig ? gConfig->exitCode : 1;
  try {
    // Progress that could not be saved is a failed run, even when the game itself ended well.
    if (!appTerm()) exitCode = 1;
  } catch (...) {
  }
  return exitCode;
}
