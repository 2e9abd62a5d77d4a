// Shader byte code from untrusted bytes through the device's token walk, then the GL back end's
// translation (the library's and our own model 1.4 one) and the fragment text with fog, without a
// GL context. The program description must stay consistent with the text it describes.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/D3D9Device.h"
#include "platform/d3d9/D3D9GlShader.h"

namespace {

void checkDescription(const platform::D3D9GlShader& shader) {
  if (shader.source.empty()) __builtin_trap();
  for (uint32_t set = 0; set < platform::kD3D9GlSets; ++set) {
    const platform::D3D9GlUniformArray& array = shader.uniforms[set];
    for (const platform::D3D9GlRegisterRange& r : array.registers)
      if (r.count == 0 || r.firstSlot + r.count > array.slots) __builtin_trap();
    if (!array.registers.empty() && shader.source.find(array.name) == std::string::npos) __builtin_trap();
  }
  for (const platform::D3D9GlLiteral& l : shader.literals)
    if (l.slot >= shader.uniforms[platform::kD3D9GlFloat].slots) __builtin_trap();
  for (const platform::D3D9GlBumpEnv& b : shader.bumpEnv)
    if (b.matrixSlot >= shader.uniforms[platform::kD3D9GlFloat].slots) __builtin_trap();
  for (const platform::D3D9GlSampler& s : shader.samplers)
    if (shader.source.find(s.name) == std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool pixel : {false, true}) {
    // The highest model the device could promise, so that the translator's own refusals run too.
    if (!platform::d3d9ValidateShader(data, size, pixel, pixel ? 0xFFFF0300u : 0xFFFE0300u, nullptr, nullptr))
      continue;
    std::vector<uint32_t> tokens(size / 4);
    for (size_t i = 0; i < tokens.size(); ++i)
      tokens[i] = uint32_t(data[4 * i]) | uint32_t(data[4 * i + 1]) << 8 | uint32_t(data[4 * i + 2]) << 16 |
                  uint32_t(data[4 * i + 3]) << 24;
    platform::D3D9GlShader shader;
    std::string refusal;
    if (!platform::d3d9GlTranslate(tokens, {}, &shader, &refusal)) {
      if (refusal.empty()) __builtin_trap();
      continue;
    }
    checkDescription(shader);
    if (pixel) platform::d3d9GlFragmentSource(shader, "io_11_1");
  }
  return 0;
}
