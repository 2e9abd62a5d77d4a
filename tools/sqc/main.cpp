// sqc: compiles a script source file (UTF-8, with or without a byte-order mark) into a compiled
// closure file.  Usage: sqc [-d] [-n NAME] IN.nut OUT.cnut
//   -d       emit LINE instructions (debug information)
//   -n NAME  source name stored in the file (default: IN as given)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "squirrel/compiler/sqcompiler.h"

namespace {

// Source text: UTF-8 with or without a byte-order mark.
std::u16string fromUtf8(std::string_view s) {
  if (s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
      static_cast<unsigned char>(s[2]) == 0xBF)
    s.remove_prefix(3);
  return platform::utf8ToUtf16(s);
}

int usage() {
  std::cerr << "usage: sqc [-d] [-n NAME] IN.nut OUT.cnut\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool debug = false;
  std::string name;
  bool haveName = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-d") {
      debug = true;
    } else if (a == "-n") {
      if (++i >= argc) return usage();
      name = argv[i];
      haveName = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage();
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return usage();
  std::ifstream in(files[0], std::ios::binary);
  if (!in) {
    std::cerr << "sqc: cannot open " << files[0] << "\n";
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string source = fromUtf8(text);
  std::u16string sourceName = fromUtf8(haveName ? name : files[0]);

  std::vector<uint8_t> bytes;
  sqc::CompileError err;
  if (!sqc::compileToBytes(source, sourceName, debug, bytes, err)) {
    std::cerr << platform::utf16ToUtf8(sourceName) << ":" << err.line << ":" << err.column
              << ": error: " << platform::utf16ToUtf8(err.message) << "\n";
    return 1;
  }
  std::ofstream out(files[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "sqc: cannot write " << files[1] << "\n";
    return 1;
  }
  return 0;
}
