// The application's main function and the start-up and shutdown around it. AppMain brings the
// framework up in its fixed order (appInit), runs the engines from "start" and takes everything
// down again (appTerm); its result is the process exit code: 0 after a normal end or a
// configuration-only start or a closed window, 1 otherwise.
#pragma once

#include <cstdint>

int AppMain();
bool appInit();
// False when the parameter file could not be saved (the rest of the shutdown still runs).
bool appTerm();
class System;
// The exit code of a run whose engines ended through LExceptGame: 0 when the system's window was
// closed (a normal end), 1 after a fatal error.
int appExitCodeAfterThrow(const System* system);
// The framework's post-log hook while the application runs: an error entry throws LExceptGame.
void appErrorHook(int32_t level);
// Registers "<name>.dat" and then "<name>0.dat", "<name>1.dat", ... up to the first gap; false when
// the first archive does not exist.
bool _loadResource(const char16_t* name);
// Runs "sys/base" with its one native setAppDir.
void setAppDir();
