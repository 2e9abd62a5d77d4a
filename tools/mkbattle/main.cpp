// mkbattle: writes the demo battle's models, effects and shadow picture (see BattleData.h) into a
// folder, creating the subfolders they need.
//
//   mkbattle <battle folder>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tools/mkbattle/BattleData.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mkbattle <battle folder>\n";
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path root(argv[1]);
  for (const auto& [name, bytes] : mkbattle::battleFiles()) {
    const fs::path path = root / name;
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    file.close();
    if (!file) {
      std::cerr << "mkbattle: cannot write " << path.string() << "\n";
      return 1;
    }
  }
  return 0;
}
