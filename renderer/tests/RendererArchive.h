// Builds shader archives like "sys/renderer.csa" for tests, fuzz seeds and benchmarks: a "DMF "
// archive whose entries are masked shader byte code (every byte XORed with the low 8 bits of its
// position in the entry). Each shader is the smallest blob the device accepts: a version token, a
// comment naming it (the recording device reports that name with every draw) and the end token.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace rendererfixture {

inline void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

// vs_2_0 (or another vertex model), or ps_1_1, byte code named `name`.
inline std::string shaderBlob(const std::string& name, bool pixel, uint32_t vsVersion = 0xFFFE0200u) {
  std::string payload = "NAME" + name;
  payload.resize((payload.size() + 1 + 3) / 4 * 4, '\0');  // NUL-terminated, whole tokens
  std::string out;
  put32(out, pixel ? 0xFFFF0101u : vsVersion);
  put32(out, 0xFFFEu | static_cast<uint32_t>(payload.size() / 4) << 16);
  out += payload;
  put32(out, 0x0000FFFFu);
  return out;
}

inline std::string masked(std::string s) {
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(s[i] ^ static_cast<char>(i));
  return s;
}

inline std::string archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string index = "DMF ";
  put32(index, static_cast<uint32_t>(entries.size()));
  size_t indexSize = index.size();
  for (const auto& e : entries) indexSize += 12 + e.first.size();
  std::string data;
  for (const auto& e : entries) {
    put32(index, static_cast<uint32_t>(e.first.size()));
    index += e.first;
    put32(index, static_cast<uint32_t>(indexSize + data.size()));
    put32(index, static_cast<uint32_t>(e.second.size()));
    data += e.second;
  }
  return index + data;
}

inline const char* const kKindNames[11] = {"normal",       "highlight",   "furlight", "texlight",
                                           "texhighlight", "texfurlight", "edge",     "line",
                                           "linecolor",    "nolight",     "map3"};

// Every entry the renderer loads, minus those named in `omit`; `replace` swaps an entry's data.
inline std::string rendererArchive(const std::set<std::string>& omit = {},
                                   const std::vector<std::pair<std::string, std::string>>& replace = {},
                                   uint32_t vsVersion = 0xFFFE0200u) {
  std::vector<std::pair<std::string, std::string>> entries;
  auto add = [&](const std::string& name, bool pixel) {
    if (omit.count(name)) return;
    std::string data = masked(shaderBlob(name, pixel, vsVersion));
    for (const auto& r : replace)
      if (r.first == name) data = r.second;
    entries.emplace_back(name, data);
  };
  for (const char* kind : kKindNames)
    for (int variant = 0; variant < 5; ++variant)
      add(std::string(kind) + "_b" + std::to_string(variant), false);
  add("map3_psh", true);
  return archive(entries);
}

}  // namespace rendererfixture
