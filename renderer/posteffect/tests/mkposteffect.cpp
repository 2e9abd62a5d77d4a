// Writes the post effects' files the demo data carries under "sys/posteffect/": the 25 shader files
// (the programs of the post-effect tests, assembled here) and the noise pictures "wave0" and "wave1"
// that a water surface scrolls over itself, 24-bit BMPs of smooth grey value noise that tile.
// The programs are assembled without GoogleTest: a tool of the demo data's build.
#define D3D9GL_FIXTURES_NO_GTEST

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>

#include "renderer/posteffect/PostEffect.h"
#include "renderer/posteffect/tests/PostEffectShaderFixtures.h"

namespace {

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::cerr << "mkposteffect: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

// A tiling grey picture of size x size: value noise on a grid of `cells` cells a side, smoothly
// interpolated, its lattice values from a fixed integer hash (the same bytes on every machine).
std::string noiseBitmap(uint32_t size, uint32_t cells, uint32_t seed) {
  auto lattice = [&](uint32_t x, uint32_t y) {
    uint32_t h = (x % cells) * 374761393u + (y % cells) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return float((h ^ (h >> 16)) & 0xFF) / 255.0f;
  };
  auto smooth = [](float t) { return t * t * (3.0f - 2.0f * t); };
  std::string out;
  auto u16 = [&](uint32_t v) { out += char(v & 0xFF), out += char(v >> 8 & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  const uint32_t row = (size * 3 + 3) / 4 * 4;
  out += "BM";
  for (uint32_t v : {54 + row * size, 0u, 54u, 40u, size, size}) u32(v);
  u16(1);
  u16(24);
  for (uint32_t v : {0u, row * size, 2835u, 2835u, 0u, 0u}) u32(v);
  const float cell = float(size) / float(cells);
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      const float fx = float(x) / cell, fy = float(y) / cell;
      const uint32_t x0 = uint32_t(fx), y0 = uint32_t(fy);
      const float tx = smooth(fx - float(x0)), ty = smooth(fy - float(y0));
      const float top = lattice(x0, y0) + (lattice(x0 + 1, y0) - lattice(x0, y0)) * tx;
      const float bottom = lattice(x0, y0 + 1) + (lattice(x0 + 1, y0 + 1) - lattice(x0, y0 + 1)) * tx;
      const uint8_t v = uint8_t(std::lround((top + (bottom - top) * ty) * 255.0f));
      out += char(v), out += char(v), out += char(v);
    }
    for (uint32_t pad = size * 3; pad < row; ++pad) out += char(0);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mkposteffect FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];
  for (uint32_t i = 0; i < PostEffectShaders::kCount; ++i) {
    const std::string bytes = posteffectshaders::blob(i);
    const std::string file = PostEffectShaders::kFiles[i];
    if (bytes.empty()) {
      std::cerr << "mkposteffect: " << file << " does not assemble\n";
      return 1;
    }
    // The table's names start with "sys/posteffect/".
    if (!writeFile(folder + "/" + file.substr(file.rfind('/') + 1), bytes)) return 1;
  }
  if (!writeFile(folder + "/wave0.bmp", noiseBitmap(64, 8, 1))) return 1;
  if (!writeFile(folder + "/wave1.bmp", noiseBitmap(64, 4, 2))) return 1;
  return 0;
}
