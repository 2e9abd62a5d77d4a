// Stand-in of network play: the program never runs a network session (Net::create gives null
// whatever the command line says), the start-up version check lets the program go on, and the
// relay natives are not registered. Start-up still reads the lounge flag from the command line.
#pragma once

struct AppServices;

void netRegisterServices(AppServices& services);
