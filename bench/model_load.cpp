// Loading a model file of about the size the game ships (64 parts of 2,000 vertices, 32 bones, 8
// animations of 200 keys per motion) against the least any loader must do with its bytes: unmask
// them and touch each as part of a u32. Goal: the load takes at most 4 times the plain pass.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "model3d/L3DObjectData.h"
#include "model3d/tests/ModelWriter.h"
#include "render3d/core/l3dReport.h"

namespace mw = modelwriter;

namespace {

// Builds the masked bytes of the model once, on the first call, through a function-local static,
// so both benchmarks below measure exactly the same bytes and their rates can be compared.
const std::string& benchModel() {
  static const std::string bytes = [] {
    mw::Model m;
    m.version = 16;
    for (int p = 0; p < 64; ++p) {
      mw::Part part;
      part.name = "part" + std::to_string(p);
      part.colors.assign(16, 0xFFFFFFFF);
      part.uvs.assign(512, {0.5f, 0.5f});
      mw::Material mat;
      for (uint32_t v = 0; v < 2000; ++v) {
        mat.positions.push_back({float(v), float(p), 0.0f});
        // Each modulus matches the size of one table: 64 normals, 16 colours and 512 uvs.
        mat.vrefs.push_back({v, v % 64, v % 16, v % 512});
      }
      mat.normals.assign(64, {0, 0, 1});
      mat.indices.clear();
      // 1998 indices give 666 primitives of three indices each. 1998 is the largest multiple of 3
      // below the 2,000 vertices.
      for (uint32_t i = 0; i < 1998; ++i) mat.indices.push_back(i);
      mat.primitiveCount = 666;
      part.materials.push_back(mat);
      // Only the first part carries bones, so the model has 32 bones in all.
      if (p == 0) {
        for (int b = 0; b < 32; ++b) {
          mw::Bone bone;
          bone.name = "bone" + std::to_string(b);
          part.bones.push_back(bone);
        }
      }
      m.parts.push_back(part);
    }
    mw::PartGroup group;
    // Part references in the group count from 1, not 0.
    for (uint32_t p = 1; p <= 64; ++p) {
      mw::PartGroupEntry e;
      e.part = p;
      group.entries.push_back(e);
    }
    m.partGroups.push_back(group);
    for (int a = 0; a < 8; ++a) {
      mw::Anim anim;
      anim.name = "anim" + std::to_string(a);
      // b takes the values 0, 8, 16, 24 and 32. That is five motions per animation, so 5 × 200 × 8
      // = 8,000 keys in the file.
      for (uint32_t b = 0; b <= 32; b += 8) {  // the part and four of its bones
        mw::Motion motion;
        motion.bone = b;
        for (uint32_t k = 0; k < 200; ++k) {
          mw::Key key;
          key.frame = k;
          key.flags = 2;
          motion.keys.push_back(key);
        }
        anim.motions.push_back(motion);
      }
      m.anims.push_back(anim);
    }
    return m.masked();
  }();
  return bytes;
}

void BM_PlainUnmaskAndSum(benchmark::State& state) {
  const std::string& bytes = benchModel();
  std::string work(bytes.size(), '\0');
  for (auto _ : state) {
    uint32_t sum = 0;
    const size_t words = bytes.size() / 4;
    for (size_t w = 0; w < words; ++w) {
      uint32_t value = 0;
      for (int i = 0; i < 4; ++i) {
        const size_t at = w * 4 + i;
        // Unmasks by XOR with the low byte of the offset, then places the byte little-endian in
        // the word. For example, the byte at offset 0x105 is XORed with 0x05 and lands in bits 8
        // to 15 of word 0x41. Up to three trailing bytes beyond the last whole word are never
        // read.
        value |= uint32_t(uint8_t(bytes[at]) ^ uint8_t(at)) << (8 * i);
      }
      sum += value;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  state.counters["file_bytes"] = double(bytes.size());
}
BENCHMARK(BM_PlainUnmaskAndSum);

void BM_LoadModel(benchmark::State& state) {
  l3dReportFlags = 0;
  const std::string& bytes = benchModel();
  for (auto _ : state) {
    // A new stream and model in every iteration, so each iteration pays for the whole load,
    // allocation included.
    kosm::DData stream;
    mw::openMemoryView(stream, bytes, "bench.dgo");
    kosm::rcptr<L3DObjectData> model;
    model.New();
    model->Load(stream);
    // Reading the part count keeps the load's result observed.
    benchmark::DoNotOptimize(model->parts.GetCount());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_LoadModel);

}  // namespace
