// mkbattle: writes the demo battle's models, effects and shadow picture (see BattleData.h) into a
// folder, creating the subfolders they need; a run that fails leaves nothing new behind and no file that
// was there changed.
//
//   mkbattle <battle folder>
#include <cstring>
#include <iostream>
#include <string>

#include <sys/stat.h>

#include "tools/common/ToolFiles.h"
#include "tools/mkbattle/BattleData.h"

namespace {

constexpr const char* kUsage =
    "usage: mkbattle <battle folder>\n"
    "  writes the demo battle below the folder (made when missing): the fighters red and blue with their\n"
    "  bullets, the arena stage with its shadow picture, the score-tip model and the effects\n"
    "exit status: 0 written, 1 a folder cannot be made or a file written (nothing new is left behind),\n"
    "             2 wrong arguments or a file named as the folder\n";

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
  // A file named as the folder is the mistake to name, before anything is made below it.
  const std::string root = argv[1];
  struct stat info;
  if (::stat(root.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
    std::cerr << "mkbattle: " << root
              << " is a file, not a folder; name the folder to write the battle into\n";
    return 2;
  }
  tools::MadeByRun made;
  std::string error;
  if (!made.makeFolders(root, error)) {
    std::cerr << "mkbattle: cannot make the folder " << root << ": " << error << "\n";
    made.undo();
    return 1;
  }
  for (const auto& [name, bytes] : mkbattle::battleFiles()) {
    if (!made.placeFile(root + "/" + name, bytes, error)) {
      std::cerr << "mkbattle: " << error << "\n";
      made.undo();
      return 1;
    }
  }
  if (!made.putInPlace(error)) {
    std::cerr << "mkbattle: " << error << "\n";
    made.undo();
    return 1;
  }
  return 0;
}
