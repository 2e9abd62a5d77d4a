// Writes the shader archive the demo data carries as "sys/renderer.csa": every kind and variant the
// renderer opens, with the drawing shaders of the renderer tests (assembled here) where the GL back
// end draws with them.
#include <fstream>
#include <iostream>
#include <string>

#include "renderer/tests/RendererShaders.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mkrenderercsa OUTPUT\n";
    return 2;
  }
  std::string why;
  const std::string bytes = rendererfixture::drawingRendererArchive(&why);
  if (bytes.empty()) {
    std::cerr << "mkrenderercsa: " << why << "\n";
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::cerr << "mkrenderercsa: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
