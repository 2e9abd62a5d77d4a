#include "base/DApplication.h"

#include <string>

#include "base/Dpath.h"
#include "platform/ModuleFile.h"
#include "platform/Window.h"

namespace kosm {

DApplication* gApplication = nullptr;

namespace {

// The classes exist for the program's own use only; nothing is drawn through them.
platform::LRESULT applicationWindowProc(platform::HWND window, uint32_t message, platform::WPARAM wParam,
                                        platform::LPARAM lParam) {
  return platform::defWindowProc(window, message, wParam, lParam);
}

bool registerWindowClass(const char16_t* name) {
  // A class registered before (a second Initialize) is as good as a new one.
  return platform::registerClass(name, applicationWindowProc) || platform::isClassRegistered(name);
}

}  // namespace

DApplication::DApplication() = default;

// COM has nothing to release on this platform; the strings go with the object.
DApplication::~DApplication() = default;

bool DApplication::Initialize(HINSTANCE newInstance) {
  instance = newInstance;
  char path[kPathSize];
  platform::moduleFileName(path, sizeof path);
  char drive[kPathSize];
  char directory[kPathSize];
  DpathSplitDrive(path, drive, directory, nullptr);
  exeDirectory.Assign(drive);
  exeDirectory.Append(directory);
  if (!registerWindowClass(u"KXC Basic Window Class") || !registerWindowClass(u"KXC Splitter Window Class"))
    return false;
  // Common controls and COM need no initialisation here.
  return true;
}

}  // namespace kosm
