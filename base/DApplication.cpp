#include "base/DApplication.h"

#include <string>

#include "base/Dpath.h"
#include "platform/CodePage.h"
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
  // The program's folder is the machine's, kept whole however long: everything up to the last
  // separator, separators written as '/' (a '\\' that is the trail byte of a double-byte character is
  // not one).
  std::string path(4096, '\0');
  path.resize(platform::moduleFileName(path.data(), static_cast<uint32_t>(path.size())));
  size_t end = 0;
  for (size_t i = 0; i < path.size();) {
    if (platform::isLeadByte(static_cast<uint8_t>(path[i])) && i + 1 < path.size()) {
      i += 2;
      continue;
    }
    if (path[i] == '\\' || path[i] == '/') {
      path[i] = '/';
      end = i + 1;
    }
    ++i;
  }
  path.resize(end);
  exeDirectory.Assign(path.c_str());
  if (!registerWindowClass(u"KXC Basic Window Class") || !registerWindowClass(u"KXC Splitter Window Class"))
    return false;
  // Common controls and COM need no initialisation here.
  return true;
}

}  // namespace kosm
