// The framework modules an engine test suite runs on (the core, the window module with its log file,
// the timer and the binary pool, on the virtual clock, errors fatal as in the program), started once
// for a suite and stopped with it: a later suite that ends the framework must not find the window
// module's log file still open.
#pragma once

#include "app/AppMain.h"
#include "app/SimpleEngine.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/timer/velTimer.h"
#include "framework/window/velMsw.h"
#include "platform/Clock.h"

namespace enginesuite {

inline void start() {
  platform::clockSetVirtual(true);
  velCoreInit();
  velLogSetHook(appErrorHook);
  velMswInit();
  velTimerInit();
  appBinaryPoolInit();
}

inline void stop() {
  appBinaryPoolTerm();
  velTimerTerm();
  velMswTerm();
  velCoreTerm();
}

}  // namespace enginesuite
