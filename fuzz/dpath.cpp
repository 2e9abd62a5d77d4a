// Path and text helpers fed with untrusted names (archive entries and file names come from game
// data): two texts separated by a NUL byte, as a path and a base directory. The path also goes through
// the enabled debug printer.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/DData.h"
#include "base/DString.h"
#include "base/Dpath.h"
#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "platform/Path.h"

#include "fuzz/FuzzBase.h"

namespace {

void check(const char* buffer) {
  if (std::strlen(buffer) > 263) __builtin_trap();
}

// What the debug printer must write for a text: a lead byte takes the next byte with it whatever it is
// (so a CR or LF trailing one stays as it is), LF becomes CR LF and any other CR goes.
std::vector<uint8_t> expectedDebugBytes(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = uint8_t(text[i]);
    if (platform::isLeadByte(c) && i + 1 < text.size()) {
      out.push_back(c);
      out.push_back(uint8_t(text[++i]));
    } else if (c == '\n') {
      out.push_back('\r');
      out.push_back('\n');
    } else if (c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string path = input.substr(0, split);
  std::string base = split == std::string::npos ? std::string() : input.substr(split + 1);
  base = base.substr(0, base.find('\0'));

  char directory[kosm::kPathSize], name[kosm::kPathSize], extension[kosm::kPathSize], drive[kosm::kPathSize];
  kosm::DpathSplit(path.c_str(), directory, name, extension);
  check(directory);
  check(name);
  check(extension);
  kosm::DpathSplitDrive(base.c_str(), drive, directory, name);
  check(drive);
  char made[kosm::kPathSize];
  kosm::DpathMake(path.c_str(), base.c_str(), name, made);
  check(made);
  kosm::DpathPrefix(base.c_str(), made);
  check(made);
  kosm::DString combined = kosm::DpathCombine(path.c_str(), base.c_str());
  if (combined.GetLength() > 263 && combined.GetLength() > path.size() && combined.GetLength() > base.size())
    __builtin_trap();

  kosm::DString::CompareNoCase(path.c_str(), base.c_str());
  kosm::DString::_CompareNoCaseN(path.c_str(), base.c_str(), 300);
  kosm::DstrCompareN(path.c_str(), base.c_str(), 300);

  uint16_t unitBuffer[600];
  uint32_t count =
      kosm::DstrToUnits(path.c_str(), unitBuffer, path.size() < 599 ? uint32_t(path.size()) : 599);
  char bytes[2 * 600 + 1];
  kosm::DstrFromUnits(unitBuffer, bytes, count);
  if (std::strcmp(bytes, path.substr(0, std::strlen(bytes)).c_str()) != 0)
    __builtin_trap();  // units give back the bytes they came from

  kosm::DString s(path.c_str());
  s.Append(base.c_str());
  s.Replace(s.GetLength() / 2, base.c_str(), uint32_t(base.size()));
  if (s.GetLength() != std::strlen(s.Get()) && std::memchr(s.Get(), 0, s.GetLength()) == nullptr)
    __builtin_trap();

  platform::toLinuxPathLiteral(path);

  // The debug printer, enabled, writes the text in chunks that never split a double-byte character,
  // with every line end as CR LF and stray CRs dropped: the same bytes as the text converted whole.
  static const bool quiet = [] {
    platform::setDebugOutputSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  kosm::rcptr<fuzzbase::MemoryFile> file;
  file.New();
  kosm::DDebug debug;
  debug.enabled = true;
  debug.out.OpenOverride(kosm::rcptr<kosm::DDataOverride>(file), "debug");
  debug.Print(path.c_str());
  if (file->bytes != expectedDebugBytes(path)) __builtin_trap();
  return 0;
}
