// The map engine's targets: the map start-up once per process (map/tests/MapStartUp.h) in a 64 x 48
// window, with the game's folder and the pack beside the program, both named after the target and
// this process and removed at exit. The input's files are written into the game's folder through
// the file layer, where the engine reads them.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "framework/file/velFile.h"
#include "fuzz/FuzzFloats.h"
#include "map/tests/MapStartUp.h"

namespace fuzzmap {

namespace fs = std::filesystem;

struct World {
  mapstartup::Services services;
  std::string game;  // the game's folder, relative to the program, ending in '/'
  fs::path gameOnDisk;
  fs::path pack;
};

inline World*& world() {
  static World* w = nullptr;
  return w;
}

inline std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The map targets' edge floats and their byte draw live with the other targets' float table.
using fuzzfloats::kEdgeFloatCount;
using fuzzfloats::kEdgeFloats;
using fuzzfloats::scriptFloat;

inline fs::path programDir() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) std::abort();
  return fs::path(std::string(self, static_cast<size_t>(n))).parent_path();
}

// At exit, before the framework's own teardown gives back the hash entries that hold the script
// host's interned names (they would show as leaks after it).
inline void tearDown() {
  World& w = *world();
  delete w.services.system->scriptHost;
  w.services.system->scriptHost = nullptr;
  std::error_code ignored;
  fs::remove_all(w.gameOnDisk, ignored);
  fs::remove(w.pack, ignored);
}

// name: the target's (its folder, pack and window class); folders: made below the game's folder;
// packFiles: the pack's files below the game's folder.
inline World& start(const std::string& name, const std::vector<std::string>& folders,
                    const mapstartup::Files& packFiles = {}) {
  world() = new World;
  World& w = *world();
  const std::string id = std::to_string(getpid());
  w.game = name + "_fuzz_" + id + "/";
  w.gameOnDisk = programDir() / w.game;
  for (const std::string& folder : folders) fs::create_directories(w.gameOnDisk / folder);
  w.pack = programDir() / (name + "_fuzz_" + id + ".dat");
  mapstartup::Files files;
  for (const auto& [file, bytes] : packFiles) files.emplace_back(wide(w.game) + file, bytes);
  mapstartup::start(w.services, w.pack.string(), files, wide(name).c_str(), 64, 48);
  // Registered after the start-up's own exit handlers (the framework's teardown among them), so it
  // runs before them.
  std::atexit(tearDown);
  return w;
}

inline void writeFile(const std::string& relative, const void* data, size_t size) {
  VelFile* out = velFileOpen(VEL_FILE_MODE_WRITE, wide(relative).c_str(), VEL_FILE_CREATE);
  if (out == nullptr) std::abort();
  uint32_t written = 0;
  if (size != 0) velFileWrite(out, data, static_cast<uint32_t>(size), &written);
  velFileClose(out);
}

inline void writeFile(const std::string& relative, const std::string& bytes) {
  writeFile(relative, bytes.data(), bytes.size());
}

}  // namespace fuzzmap
