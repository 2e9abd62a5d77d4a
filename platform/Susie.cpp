/*
 * Emulates the local-memory handle calls and plug-in loading from an in-process registry, all
 * under one mutex. A memory handle is a pointer to a LocalBlock kept in a set, and every call
 * checks that set before touching the block. An unknown handle therefore yields null or zero, and
 * localFree hands it back. Plug-ins are registered by file name. Loading one creates a module that
 * holds its own copy of the exports, and lookups and frees go through the set of live modules.
 */
#include "platform/Susie.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

namespace platform {

namespace {

struct LocalBlock {
  size_t size;
  unsigned char* data;
};

struct Registered {
  std::string fileName;
  SusieExports exports;
  bool loads;
};

}  // namespace

struct SusieModule__ {
  SusieExports exports;
};

namespace {

struct State {
  std::mutex lock;
  std::set<LocalBlock*> blocks;
  std::vector<Registered> plugins;
  std::set<SusieModule> modules;
};

State& state() {
  static State* s = new State;  // outlives every static that frees handles at exit
  return *s;
}

}  // namespace

HLOCAL localAlloc(size_t bytes) {
  // A size of zero fails here, so localSize never reports 0 for a live handle.
  if (bytes == 0) return nullptr;
  unsigned char* data = static_cast<unsigned char*>(std::calloc(bytes, 1));
  if (data == nullptr) return nullptr;
  // If the bookkeeping allocation fails, the data is freed, so nothing leaks.
  LocalBlock* block = new (std::nothrow) LocalBlock{bytes, data};
  if (block == nullptr) {
    std::free(data);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(state().lock);
  state().blocks.insert(block);
  return block;
}

void* localLock(HLOCAL handle) {
  std::lock_guard<std::mutex> hold(state().lock);
  LocalBlock* block = static_cast<LocalBlock*>(handle);
  return state().blocks.count(block) ? block->data : nullptr;
}

bool localUnlock(HLOCAL handle) {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().blocks.count(static_cast<LocalBlock*>(handle)) != 0;
}

size_t localSize(HLOCAL handle) {
  std::lock_guard<std::mutex> hold(state().lock);
  LocalBlock* block = static_cast<LocalBlock*>(handle);
  return state().blocks.count(block) ? block->size : 0;
}

HLOCAL localFree(HLOCAL handle) {
  LocalBlock* block = static_cast<LocalBlock*>(handle);
  {
    std::lock_guard<std::mutex> hold(state().lock);
    // Once erased, no other call can reach the block, so it is freed outside the lock.
    if (state().blocks.erase(block) == 0) return handle;
  }
  std::free(block->data);
  delete block;
  return nullptr;
}

size_t localLiveHandles() {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().blocks.size();
}

void susieRegister(const std::string& fileName, const SusieExports& exports, bool loads) {
  std::lock_guard<std::mutex> hold(state().lock);
  state().plugins.push_back({fileName, exports, loads});
}

void susieResetForTests() {
  std::lock_guard<std::mutex> hold(state().lock);
  state().plugins.clear();
}

std::vector<std::string> susieFindFiles(std::string_view) {
  std::lock_guard<std::mutex> hold(state().lock);
  std::vector<std::string> names;
  for (const Registered& r : state().plugins) names.push_back(r.fileName);
  return names;
}

SusieModule susieLoadLibrary(std::string_view path) {
  // Both separators count, so "C:\plugins\a.spi" and "dir/a.spi" both match a plug-in registered
  // as "a.spi"; the comparison is case-sensitive.
  size_t cut = path.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  std::lock_guard<std::mutex> hold(state().lock);
  for (const Registered& r : state().plugins) {
    if (r.fileName != name) continue;
    // The first registration with the name decides: if it does not load, later ones with the same
    // name are not tried.
    if (!r.loads) return nullptr;
    // Each load makes a distinct module that must be freed on its own. Because the module holds
    // copied exports, susieResetForTests leaves it usable.
    SusieModule module = new SusieModule__{r.exports};
    state().modules.insert(module);
    return module;
  }
  return nullptr;
}

SusieProc susieGetProcAddress(SusieModule module, const char* name) {
  std::lock_guard<std::mutex> hold(state().lock);
  if (name == nullptr || state().modules.count(module) == 0) return nullptr;
  const SusieExports& e = module->exports;
  // The match is exact and case-sensitive, and an export left null gives null.
  if (std::strcmp(name, "GetPluginInfo") == 0) return reinterpret_cast<SusieProc>(e.getPluginInfo);
  if (std::strcmp(name, "IsSupported") == 0) return reinterpret_cast<SusieProc>(e.isSupported);
  if (std::strcmp(name, "GetPictureInfo") == 0) return reinterpret_cast<SusieProc>(e.getPictureInfo);
  if (std::strcmp(name, "GetPicture") == 0) return reinterpret_cast<SusieProc>(e.getPicture);
  return nullptr;
}

bool susieFreeLibrary(SusieModule module) {
  {
    std::lock_guard<std::mutex> hold(state().lock);
    if (state().modules.erase(module) == 0) return false;
  }
  delete module;
  return true;
}

size_t susieLoadedModules() {
  std::lock_guard<std::mutex> hold(state().lock);
  return state().modules.size();
}

}  // namespace platform
