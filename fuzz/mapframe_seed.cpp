// Writes the mapframe seeds into the folder given: the fixture writers' square piece and model, as
// the fuzz target reads them (flag byte, piece length, piece, model), plain, with the model also as
// layer and clear water, and in map mode's two passes.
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
  const struct {
    const char* name;
    uint8_t flags;
  } seeds[] = {{"square", 0}, {"square-layer-water", 3}, {"square-map-mode", 7}};
  for (const auto& s : seeds) {
    std::string bytes(1, static_cast<char>(s.flags));
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(piece.size() >> (8 * i));
    bytes += piece + model;
    std::ofstream out(std::string(argv[1]) + "/" + s.name, std::ios::binary);
    out << bytes;
    if (!out) return 1;
  }
  return 0;
}
