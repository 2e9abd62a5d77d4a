// sqc: compiles a script source file (UTF-8, with or without a byte-order mark) into a compiled
// closure file.  Usage: sqc [-d] [-n NAME] IN.nut OUT.cnut
//   -d       emit LINE instructions (debug information)
//   -n NAME  source name stored in the file (default: IN as given)
// Exit status: 0 compiled; 1 the source cannot be read, is not UTF-8 or does not compile, or the output
// cannot be written; 2 a usage error (wrong arguments, or an output that is the source itself).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/CodePage.h"
#include "squirrel/compiler/sqcompiler.h"
#include "tools/common/ToolFiles.h"

namespace {

// Source text: UTF-8 with or without a byte-order mark.
std::u16string fromUtf8(std::string_view s) {
  if (s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xEF && static_cast<unsigned char>(s[1]) == 0xBB &&
      static_cast<unsigned char>(s[2]) == 0xBF)
    s.remove_prefix(3);
  return platform::utf8ToUtf16(s);
}

constexpr const char* kUsage =
    "usage: sqc [-d] [-n NAME] IN.nut OUT.cnut\n"
    "  compiles the UTF-8 script source IN.nut into OUT.cnut\n"
    "  -d       add line instructions for the debug hook\n"
    "  -n NAME  the source name error call stacks show (default: IN.nut as given)\n"
    "exit status: 0 compiled, 1 the source cannot be read or compiled or the output written,\n"
    "             2 wrong arguments\n";

int usage() {
  std::cerr << kUsage;
  return 2;
}

int compile(int argc, char** argv) {
  bool debug = false;
  std::string name;
  bool haveName = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "-d") {
      debug = true;
    } else if (a == "-n") {
      if (++i >= argc) {
        std::cerr << "sqc: -n needs a source name\n";
        return usage();
      }
      name = argv[i];
      haveName = true;
    } else if (a.size() > 1 && a[0] == '-') {
      std::cerr << "sqc: unknown option " << a << "\n";
      return usage();
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) {
    if (files.empty())
      std::cerr << "sqc: no source named\n";
    else if (files.size() == 1)
      std::cerr << "sqc: no output named after the source " << files[0] << "\n";
    else
      std::cerr << "sqc: one source and one output expected, not " << files.size() << " files\n";
    return usage();
  }
  const std::string& input = files[0];
  const std::string& output = files[1];

  std::error_code ec;
  if (std::filesystem::equivalent(input, output, ec)) {
    std::cerr << "sqc: the output " << output << " is the source itself; name another file\n";
    return 2;
  }
  std::string text, error;
  if (!tools::readWholeFile(input, text, error)) {
    std::cerr << "sqc: cannot open " << input << ": " << error << "\n";
    return 1;
  }
  const std::string encoding = tools::describeNonUtf8(text);
  if (!encoding.empty()) {
    std::cerr << "sqc: " << input << " is not UTF-8: it looks like " << encoding << "; save it as UTF-8\n";
    return 1;
  }
  std::u16string source = fromUtf8(text);
  std::u16string sourceName = fromUtf8(haveName ? name : input);

  std::vector<uint8_t> bytes;
  sqc::CompileError err;
  if (!sqc::compileToBytes(source, sourceName, debug, bytes, err)) {
    std::cerr << platform::utf16ToUtf8(sourceName) << ":" << err.line << ":" << err.column
              << ": error: " << platform::utf16ToUtf8(err.message) << "\n";
    return 1;
  }
  // An output that cannot be written whole is left as it was.
  if (!tools::writeWholeFile(
          output, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error)) {
    std::cerr << "sqc: cannot write " << output << ": " << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return compile(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "sqc: " << e.what() << "\n";
    return 1;
  }
}
