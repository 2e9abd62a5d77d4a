// The program's entry sequence. The executable's main forwards to DMain, which calls WinMain:
// process preparation (out-of-memory behaviour, lookup and colour-conversion tables, image
// plug-ins), the application object, the application's main function, then the teardown in reverse.
#pragma once

#include "base/DApplication.h"

// The application's main function, supplied by the application core: called once, returns the
// process exit code and lets no exception escape.
int AppMain();

// Returns the exit code: AppMain's, or 0 when the application object cannot be initialised.
int WinMain(kosm::HINSTANCE instance, kosm::HINSTANCE previous, char* commandLine, int showCommand);

namespace kosm {

// What main does: WinMain with this module's instance, the arguments after the program name as the
// command line, and the default show command.
int DMain(int argc, char** argv);

}  // namespace kosm
