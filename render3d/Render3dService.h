// The 3D layer's service to the application: start-up and teardown of the layer's files, reports
// and adapter table, the one device (render3d/device/L3DDevice.h) and, until the renderer exists, a
// renderer without sound effects, effects or post effects. Files of the 3D layer go through the
// framework (LFmVelum).
#pragma once

struct AppServices;
class L3DDevice;

void render3dRegisterServices(AppServices& services);
// The device the service created; tests read it.
L3DDevice& render3dDevice();
