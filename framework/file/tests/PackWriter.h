// Builds resource packs for tests: the plain layout, then every byte XORed with its offset's low 8 bits.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// Entries are kept in the order they are added, and that order is also the order of the table and
// of the data. The override fields let a test write a header or a last table record that disagrees
// with the real entries; a negative value leaves the true number in place.
struct PackWriter {
  std::vector<std::pair<std::u16string, std::string>> entries;
  // Lies a broken pack may tell.
  int64_t countOverride = -1;
  int64_t lastNameLengthOverride = -1;
  int64_t lastSizeOverride = -1;
  // Written as the first two header words; tests change either one to get a pack that is refused.
  uint32_t magic = 0x41414643;
  uint32_t zeroWord = 0;

  PackWriter& add(std::u16string name, std::string data) {
    entries.emplace_back(std::move(name), std::move(data));
    return *this;
  }

  // Big-endian, most significant byte first: u32(out, 0x01020304) appends 01 02 03 04.
  static void u32(std::string& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(v >> s);
  }
  static void u64(std::string& out, uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) out += static_cast<char>(v >> s);
  }

  // Layout: magic, zero word, 8 reserved bytes and the entry count (20 bytes), then one record per
  // entry (name length in UTF-16 units, the name as big-endian units, 64-bit data size), then
  // every entry's data back to back. The length and size overrides touch the last record only.
  std::string plain() const {
    std::string out;
    u32(out, magic);
    u32(out, zeroWord);
    out.append(8, '\x5a');  // reserved
    u32(out,
        countOverride >= 0 ? static_cast<uint32_t>(countOverride) : static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      const bool last = i + 1 == entries.size();
      const auto& [name, data] = entries[i];
      u32(out, last && lastNameLengthOverride >= 0 ? static_cast<uint32_t>(lastNameLengthOverride)
                                                   : static_cast<uint32_t>(name.size()));
      for (char16_t u : name) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
      }
      u64(out, last && lastSizeOverride >= 0 ? static_cast<uint64_t>(lastSizeOverride) : data.size());
    }
    for (const auto& entry : entries) out += entry.second;
    return out;
  }

  static std::string scramble(std::string bytes) {
    // The key is the byte's offset in the whole file, so the byte at offset 258 is XORed with 2;
    // scrambling twice gives the input back.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ (i & 0xFF));
    return bytes;
  }

  std::string bytes() const { return scramble(plain()); }

  // The cut is applied after scrambling, so the kept bytes are exactly those a whole pack would
  // start with.
  void write(const std::string& path, size_t cutTo = SIZE_MAX) const {
    std::string b = bytes();
    if (cutTo < b.size()) b.resize(cutTo);
    std::ofstream(path, std::ios::binary) << b;
  }
};
