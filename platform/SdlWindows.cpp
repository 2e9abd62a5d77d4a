#include "platform/SdlWindows.h"

#include <map>
#include <mutex>

namespace platform {

namespace {

struct SdlWindowTable {
  std::mutex lock;
  std::map<uint32_t, HWND> owners;
};

SdlWindowTable& table() {
  static SdlWindowTable instance;
  return instance;
}

}  // namespace

void sdlAttachWindow(uint32_t sdlWindowId, HWND window) {
  std::lock_guard<std::mutex> guard(table().lock);
  table().owners[sdlWindowId] = window;
}

void sdlDetachWindow(uint32_t sdlWindowId) {
  std::lock_guard<std::mutex> guard(table().lock);
  table().owners.erase(sdlWindowId);
}

HWND sdlWindowOwner(uint32_t sdlWindowId) {
  std::lock_guard<std::mutex> guard(table().lock);
  auto it = table().owners.find(sdlWindowId);
  return it == table().owners.end() ? nullptr : it->second;
}

}  // namespace platform
