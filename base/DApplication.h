// kosm::DApplication: the application object that the entry point builds. It records the directory
// of the executable (where the game's packs lie) and registers the base library's two window
// classes. The one instance lives on the entry point's stack; gApplication points at it while the
// application's main function runs.
#pragma once

#include "base/DObject.h"
#include "base/DString.h"

namespace kosm {

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

class DApplication : public DObject {
 public:
  DApplication();
  ~DApplication() override;
  DApplication(const DApplication&) = delete;
  DApplication& operator=(const DApplication&) = delete;

  // False when a window class cannot be registered (one that already exists is fine).
  bool Initialize(HINSTANCE instance);

  HINSTANCE instance = nullptr;
  // Drive and directory of the executable, '/' separators, ending in '/' (for example C:/game/).
  DString exeDirectory;
};

// Set by the entry point just before the application's main function runs.
extern DApplication* gApplication;

}  // namespace kosm
