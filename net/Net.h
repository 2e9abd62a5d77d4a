// Network play's services for the application core: Net::create (the role the lounge hands over, or
// null when the lounge did not start the program), the start-up version check and the relay client.
#pragma once

struct AppServices;

void netRegisterServices(AppServices& services);
