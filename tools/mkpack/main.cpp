// mkpack: writes the framework's resource pack ("AAFC") from files, or a version file.
//
//   mkpack <pack.dat> <base folder> <file>...   entries named by their path below the base folder
//   mkpack --ver <number> <ver file>            one u32, most significant byte first
//
// Pack layout, every byte XORed with the low 8 bits of its offset in the file: "AAFC", u32 0,
// 8 reserved bytes, u32 N, N x {u32 name length, name as UTF-16 units high byte first, u64 size},
// then the entry data back to back. Numbers are most significant byte first.
//
// Exit status: 0 written; 1 a file cannot be read or the output written; 2 a refused invocation (wrong
// arguments, a missing base folder, a folder or a file outside the base folder named as an entry, the
// same entry twice, no entry at all, a version that is not a 32-bit number).
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/common/ToolFiles.h"

namespace {

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void putU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// UTF-8 to UTF-16 units; entry names are plain paths.
std::u16string toUtf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    uint32_t c = static_cast<uint8_t>(text[i]);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (n > 1) c &= 0x3F >> (n - 1);
    for (size_t k = 1; k < n && i + k < text.size(); ++k)
      c = (c << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// The whole output, or a line naming it and the reason (the file that was there is then kept).
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string error;
  if (tools::writeWholeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                            error))
    return true;
  std::cerr << "mkpack: cannot write " << path << ": " << error << "\n";
  return false;
}

constexpr const char* kUsage =
    "usage: mkpack <pack.dat> <base folder> <file>...   a resource pack; entries are named by their\n"
    "                                                    path below the base folder\n"
    "       mkpack --ver <number> <ver file>            a version file: the number (decimal, or hex\n"
    "                                                    with 0x) as one u32, most significant byte first\n"
    "exit status: 0 written, 1 a file cannot be read or the output written, 2 a refused invocation\n"
    "             (a missing base folder, a folder or a file outside it, a file named twice, no file)\n";

int usage() {
  std::cerr << kUsage;
  return 2;
}

// The whole text as a number that fits 32 bits: decimal, or hexadecimal after "0x".
bool parseVersion(const std::string& text, uint32_t* value) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0])))
    return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end != text.c_str() + text.size() || parsed > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

// Writes a resource pack of the files named in files, each named by its path below base.
int writePack(const std::string& packPath, const std::string& baseArg,
              const std::vector<std::string>& files) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(baseArg, ec)) {
    std::cerr << "mkpack: the base folder " << baseArg
              << (fs::exists(baseArg, ec) ? " is not a folder\n" : " does not exist\n");
    return 2;
  }
  if (files.empty()) {
    std::cerr << "mkpack: no files to store; name them after the base folder\n";
    return 2;
  }
  const fs::path base = fs::absolute(baseArg).lexically_normal();
  std::vector<uint8_t> table;
  std::vector<uint8_t> data;
  std::set<std::string> names;
  uint32_t count = 0;
  for (const std::string& arg : files) {
    const fs::path file = fs::absolute(arg).lexically_normal();
    const std::string relative = file.lexically_relative(base).generic_string();
    if (fs::is_directory(file, ec)) {
      std::cerr << "mkpack: " << arg << " is a folder; name the files to store\n";
      return 2;
    }
    if (relative.empty() || relative == "." || relative == ".." || relative.rfind("../", 0) == 0) {
      std::cerr << "mkpack: " << arg << " is not inside the base folder " << baseArg << "\n";
      return 2;
    }
    // Writing a pack that is one of its inputs (by this name, another path or a link) would destroy it.
    if (fs::equivalent(file, packPath, ec)) {
      std::cerr << "mkpack: the pack " << packPath << " is one of the files to store (" << arg
                << "); name another pack\n";
      return 2;
    }
    if (!names.insert(relative).second) {
      std::cerr << "mkpack: " << arg << " is named twice (entry \"" << relative << "\")\n";
      return 2;
    }
    std::string content, error;
    if (!tools::readWholeFile(arg, content, error)) {
      std::cerr << "mkpack: cannot read " << arg << ": " << error << "\n";
      return 1;
    }
    std::u16string name = toUtf16(relative);
    putU32(table, static_cast<uint32_t>(name.size()));
    for (char16_t u : name) {
      table.push_back(static_cast<uint8_t>(u >> 8));
      table.push_back(static_cast<uint8_t>(u));
    }
    putU64(table, content.size());
    data.insert(data.end(), content.begin(), content.end());
    ++count;
  }
  std::vector<uint8_t> pack = {'A', 'A', 'F', 'C'};
  putU32(pack, 0);
  pack.insert(pack.end(), 8, 0);
  putU32(pack, count);
  pack.insert(pack.end(), table.begin(), table.end());
  pack.insert(pack.end(), data.begin(), data.end());
  for (size_t i = 0; i < pack.size(); ++i) pack[i] ^= static_cast<uint8_t>(i);
  if (!writeFile(packPath, pack)) return 1;
  return 0;
}

int runTool(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "--ver") {
    if (argc != 4) {
      std::cerr << "mkpack: --ver needs the number and the version file\n";
      return usage();
    }
    uint32_t version = 0;
    if (!parseVersion(argv[2], &version)) {
      std::cerr << "mkpack: the version must be a number from 0 to 4294967295 (or 0x0 to 0xFFFFFFFF), not \""
                << argv[2] << "\"\n";
      return 2;
    }
    std::vector<uint8_t> bytes;
    putU32(bytes, version);
    return writeFile(argv[3], bytes) ? 0 : 1;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.size() > 1 && arg[0] == '-') {
      std::cerr << "mkpack: unknown option " << arg << "\n";
      return usage();
    }
  }
  if (argc < 3) {
    std::cerr << (argc < 2 ? "mkpack: no pack named\n" : "mkpack: no base folder named\n");
    return usage();
  }
  return writePack(argv[1], argv[2], std::vector<std::string>(argv + 3, argv + argc));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return runTool(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "mkpack: " << e.what() << "\n";
    return 1;
  }
}
