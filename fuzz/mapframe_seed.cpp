// Writes the mapframe seeds into the folder given: the fixture writers' square piece and model, as
// the fuzz target reads them (flag byte, piece length, piece, model), plain, with the model also as
// layer and clear water, in map mode's two passes, and with decals and colours of a script's edge
// floats.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "map/file/tests/MapWriter.h"
#include "model3d/tests/ModelWriter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mapframe_seed <folder>\n");
    return 2;
  }
  modelwriter::Model m = modelwriter::simpleModel();
  m.anims.at(0).name = "start";  // draw objects begin with it
  const std::string model = m.masked();
  const std::string piece = mapwriter::squarePiece().bytes();
  // A script's floats for the eight decals (alpha, heading, size, frames) and the background, light,
  // ambient colours and decal offset; bytes 246 to 255 are NaN, infinity, -infinity, 1e30, -1e30, -0,
  // the smallest denormal and its negative, the largest denormal and its negative. A frame byte of 1
  // gives frameStart 0, frameEnd 0, frameDead -1; of 2, a fade-in over every frame.
  const std::string edges = {
      '\xF6', 0,      64,     0,  // NaN alpha
      0,      0,      64,     1,  // alpha 0 fading out over every frame
      '\xF7', 0,      64,     2,  // infinite alpha fading in over every frame
      '\x80', '\xF6', 64,     0,  // NaN heading
      '\x80', 0,      '\xF7', 0,  // infinite size
      '\x80', '\xF9', '\xF6', 1,  // heading 1e30, NaN size
      '\xF8', 0,      '\xFB', 3,  // -infinite alpha, size -0
      '\xFC', '\xFC', '\xFC', 5,  // denormals
      '\xF6', '\xF7', '\xF8',     // background
      '\xF9', '\xFB', '\xFC',     // light
      '\xFD', '\xFE', 0,          // ambient
      '\xF6', '\xF7', 100,        // decal offset
  };
  const struct {
    const char* name;
    uint8_t flags;
  } seeds[] = {{"square", 0}, {"square-layer-water", 3}, {"square-map-mode", 7}, {"square-script-floats", 8}};
  for (const auto& s : seeds) {
    std::string bytes(1, static_cast<char>(s.flags));
    if ((s.flags & 8) != 0) bytes += edges;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(piece.size() >> (8 * i));
    bytes += piece + model;
    std::ofstream out(std::string(argv[1]) + "/" + s.name, std::ios::binary);
    out << bytes;
    if (!out) return 1;
  }
  return 0;
}
