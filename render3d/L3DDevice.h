// Stand-in of the 3D device and renderer until the 3D layer exists: a device with one adapter that
// accepts every mode, presents nothing and keeps a back buffer that is always black (frame dumps
// write it as a bitmap); a renderer without sound effects, effects or post effects. Files of the
// 3D layer go through the framework (LFmVelum).
#pragma once

#include <cstdint>

struct AppServices;

class L3DDevice {
 public:
  bool Create(int32_t width, int32_t height, uint32_t flags);
  void Release();
  // The back buffer as a 24-bit bitmap into a file created (or emptied) at the path.
  bool WriteScreenShot(const char16_t* path);

  bool created = false;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t flags = 0;
};

void render3dRegisterServices(AppServices& services);
