// The 3D layer's service to the application: start-up and teardown of the layer's files, reports
// and adapter table, the one device (render3d/device/L3DDevice.h) and the renderer of each engine's
// run (renderer/L3DRenderer.h) with each engine's post effects (renderer/posteffect/) and
// sound-effect groups (through the renderer's sound-effect manager, when the audio service lends a
// sound manager). Files of the 3D layer go through the framework (LFmVelum).
#pragma once

struct AppServices;
class L3DDevice;
class L3DRenderer;

void render3dRegisterServices(AppServices& services);
// The device the service created; tests read it.
L3DDevice& render3dDevice();
// The current renderer (null before the first engine and after the last); tests read it.
L3DRenderer* render3dRenderer();
