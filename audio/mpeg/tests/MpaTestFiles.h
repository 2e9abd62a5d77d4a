// Test-side helpers of the MPEG audio tests: byte streams in memory, encoder runs into a scratch
// folder, and a decode loop over a whole stream as kosm::DWave drives kosm::DgameMp3.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "audio/mpeg/DgameMp3.h"
#include "base/DData.h"
#include "base/tests/MemoryData.h"

namespace mpatest {

using Bytes = std::vector<uint8_t>;

// A read-only stream over bytes held by the test.
class MemoryFile : public memorydata::MemoryView {
 public:
  Bytes data;
};

inline kosm::rcptr<MemoryFile> openMemory(kosm::DData& stream, const Bytes& bytes) {
  kosm::rcptr<MemoryFile> file;
  file.New();
  file->data = bytes;
  file->bytes = std::string_view(reinterpret_cast<const char*>(file->data.data()), file->data.size());
  stream.OpenOverride(kosm::rcptr<kosm::DDataOverride>(file), "memory");
  return file;
}

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool haveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A scratch folder for encoder output, removed with the object.
struct Scratch {
  std::filesystem::path dir;
  Scratch() {
    char name[] = "/tmp/talverin-mpa-XXXXXX";
    if (mkdtemp(name) != nullptr) dir = name;
  }
  ~Scratch() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string operator/(const std::string& file) const { return (dir / file).string(); }
};

// What decoding a whole stream gave.
struct Decoded {
  bool opened = false;
  WAVEFORMATEX format;
  uint32_t outputLength = 0;
  uint32_t frameOutput = 0;
  std::vector<std::vector<int16_t>> frames;
};

// Locate, Create, Open and decode frames until Decode gives 0, from the located view held whole.
inline Decoded decodeAll(const Bytes& file) {
  Decoded d;
  kosm::DData stream, view;
  openMemory(stream, file);
  kosm::DgameMp3 mp3;
  if (!mp3.Locate(stream, view)) return d;
  const int32_t size = view.GetSize();
  Bytes audio(size_t(size > 0 ? size : 0));
  view.Seek(0, kosm::DData::kSeekBegin);
  if (!audio.empty() && view.Read(audio.data(), uint32_t(audio.size())) != size) return d;
  if (!mp3.Create() || audio.size() < kosm::DgameMp3::kProbeBytes ||
      !mp3.Open(audio.data(), uint32_t(audio.size()), &view))
    return d;
  d.opened = true;
  d.format = mp3.format;
  d.outputLength = mp3.outputLength;
  d.frameOutput = mp3.frameOutput;
  std::vector<int16_t> out(mp3.frameOutput / 2, 0);
  size_t at = 0;
  for (;;) {
    const uint32_t used = mp3.Decode(out.data(), audio.data() + at, uint32_t(audio.size() - at));
    if (used == 0) break;
    d.frames.push_back(out);
    at += used;
  }
  return d;
}

}  // namespace mpatest
