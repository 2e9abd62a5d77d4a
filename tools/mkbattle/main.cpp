// mkbattle: writes the demo battle's models, effects and shadow picture (see BattleData.h) into a
// folder, creating the subfolders they need.
//
//   mkbattle <battle folder>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "tools/mkbattle/BattleData.h"

namespace {

constexpr const char* kUsage =
    "usage: mkbattle <battle folder>\n"
    "  writes the demo battle below the folder (made when missing): the fighters red and blue with their\n"
    "  bullets, the arena stage with its shadow picture, the score-tip model and the effects\n"
    "exit status: 0 written, 1 a file cannot be written, 2 wrong arguments\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::cerr << "mkbattle: unknown option " << argv[i] << "\n" << kUsage;
      return 2;
    }
  }
  if (argc != 2) {
    std::cerr << "mkbattle: expected one folder\n" << kUsage;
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
