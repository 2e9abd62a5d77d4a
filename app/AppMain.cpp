#include "app/AppMain.h"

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
#include "platform/Window.h"
#include "script/ScriptHost.h"

namespace {

// The base library's diagnostics reach the log file through this stream.
kosm::DData gLogStream;

AppServices gServices;

void nativeSetAppDir(HSQUIRRELVM, const SQChar* dir) { velPathSetAppDir(dir); }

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
  _loadResource(u"system");
  setAppDir();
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

  // A second instance brings the first to the front and ends.
  platform::HWND other = platform::findWindow(velMswWindowGetClassName(), nullptr);
  if (other) {
    velMswWindowBringToFront(other);
    return false;
  }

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
    // The fatal entry is in the log already.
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
