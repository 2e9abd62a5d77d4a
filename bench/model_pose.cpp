// One frame step of an animated model instance (4 parts of 32 bones, spline keys on every node, two
// morph sequences) against a plain loop doing, per node, the least any pose must do: the cubic of
// position and scale, the squad of the rotation, the rotation matrix and two matrix products.
// Goal: the frame step takes at most 3 times the plain loop.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/DMathTable.h"
#include "model3d/L3DEffectUtil.h"
#include "model3d/L3DObjectInstance.h"
#include "model3d/L3DQuat.h"
#include "model3d/tests/ModelWriter.h"
#include "model3d/tests/NullInstanceHost.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/TvMath.h"

namespace mw = modelwriter;

namespace {

// Each part animates node 0 plus its 32 bones, which makes 33 motions per part and 132 in all.
constexpr uint32_t kParts = 4, kBones = 32;

// The rotation is (0.6 s, 0, 0.8 s, c) with s and c the sine and cosine of half the angle. Since
// 0.36 + 0.64 = 1, it is a unit quaternion about a fixed axis. The angle repeats every 40 frames
// and shifts by 0.01 per node.
mw::Key splineKey(uint32_t frame, uint32_t node) {
  mw::Key k;
  k.frame = frame;
  k.flags = 2;
  const float angle = 0.1f * float(frame % 40) + 0.01f * float(node);
  k.position[0] = std::sin(angle);
  k.position[1] = float(node) * 0.1f;
  k.rotation[0] = std::sin(angle * 0.5f) * 0.6f;
  k.rotation[2] = std::sin(angle * 0.5f) * 0.8f;
  k.rotation[3] = std::cos(angle * 0.5f);
  k.scale[0] = 1.0f + 0.1f * std::sin(angle);
  return k;
}

mw::Model poseModel() {
  mw::Model m;
  mw::PartGroup group;
  mw::Anim anim;
  anim.name = "pose";
  anim.lastFrame = 120;
  for (uint32_t p = 0; p < kParts; ++p) {
    mw::Part part;
    part.name = "part" + std::to_string(p);
    part.uvs = {{0, 0}};
    part.colors = {0xFFFFFFFF};
    mw::Material mat;
    for (uint32_t v = 0; v < 64; ++v) {
      mat.positions.push_back({float(v), 0, 0});
      mat.vrefs.push_back({v, 0, 0, 0});
    }
    mat.normals = {{0, 0, 1}};
    part.materials.push_back(mat);
    // Four chains of eight bones.
    for (uint32_t c = 0; c < 4; ++c) {
      mw::Bone chain;
      // d runs from 7 down to 0. Each new bone adopts the chain built so far as its child, so bone
      // 0 is the root and bone 7 the leaf. The first bone made, bone 7, has no chain to adopt yet.
      for (uint32_t d = 8; d-- > 0;) {
        mw::Bone b;
        b.name = "b" + std::to_string(c) + "_" + std::to_string(d);
        b.a[0] = float(d);
        if (d != 7) b.children.push_back(std::move(chain));
        chain = std::move(b);
      }
      part.bones.push_back(std::move(chain));
    }
    // Only the first part gets morph maps: two maps over all 64 vertices, with values[2] set to 1
    // and to 2.
    if (p == 0)
      for (int g = 0; g < 2; ++g) {
        mw::Map map;
        map.name = "morph" + std::to_string(g);
        for (uint32_t v = 0; v < 64; ++v) {
          mw::MapEntry e;
          e.vertex = v;
          e.values[2] = float(g + 1);
          map.entries.push_back(e);
        }
        part.morphMaps.push_back(map);
      }
    m.parts.push_back(std::move(part));
    mw::PartGroupEntry entry;
    entry.part = p + 1;
    group.entries.push_back(entry);
    // Keys at frames 0, 15, …, 120 give nine keys per motion, ending at the animation's lastFrame.
    for (uint32_t node = 0; node <= kBones; ++node) {
      mw::Motion motion;
      motion.part = p + 1;
      motion.bone = node;
      for (uint32_t f = 0; f <= 120; f += 15) motion.keys.push_back(splineKey(f, node));
      // g = 1 gives {10,1},{60,1},{110,2}; g = 2 gives {20,2},{60,2},{110,1}.
      if (p == 0 && node == 0)
        for (uint32_t g = 1; g <= 2; ++g) {
          mw::MorphGroup morphs;
          morphs.morphs = {{10 * g, g}, {60, g}, {110, 3 - g}};
          motion.morphGroups.push_back(morphs);
        }
      anim.motions.push_back(std::move(motion));
    }
  }
  m.partGroups.push_back(group);
  m.anims.push_back(std::move(anim));
  return m;
}

void BM_PlainPoseLoop(benchmark::State& state) {
  // 4 × 33 = 132 nodes, the same count as the motions of the model.
  constexpr uint32_t kNodes = kParts * (kBones + 1);
  struct Node {
    // 24 coefficients are six channels (three position, three scale) of four cubic terms each. q
    // holds the four quaternions squad interpolates between.
    float coefficients[24];
    float q[4][4];
    LMat parent, pivot, world;
  };
  std::vector<Node> nodes(kNodes);
  for (uint32_t i = 0; i < kNodes; ++i) {
    for (int k = 0; k < 24; ++k) nodes[i].coefficients[k] = 0.01f * float(k + i);
    for (int j = 0; j < 4; ++j) {
      const float a = 0.1f * float(j + i);
      nodes[i].q[j][0] = 0;
      nodes[i].q[j][1] = 0;
      nodes[i].q[j][2] = std::sin(a);
      nodes[i].q[j][3] = std::cos(a);
    }
    nodes[i].parent = LMat::Identity();
    nodes[i].pivot = LMat::Identity();
  }
  uint32_t frame = 0;
  for (auto _ : state) {
    // s steps through 0, 1/15, …, 14/15 and then wraps, like the 15 frames between two keys.
    const float s = float(frame++ % 15) / 15.0f;
    for (Node& n : nodes) {
      float value[6];
      for (int k = 0; k < 6; ++k) {
        const float* c = n.coefficients + 4 * k;
        value[k] = c[0] * s * s * s + c[1] * s * s + c[2] * s + c[3];
      }
      float q[4];
      l3dQuatSquad(q, n.q[0], n.q[1], n.q[2], n.q[3], s);
      LMat rotation;
      tv::quatToMatrix(q, rotation);
      // The three position values go into row 3 of the rotation matrix, so that local = pivot ×
      // rotation and world = local × parent.
      for (int k = 0; k < 3; ++k) rotation(3, k) = value[k];
      LMat local;
      LMat::Multiply(local, n.pivot, rotation);
      LMat::Multiply(n.world, local, n.parent);
    }
    benchmark::DoNotOptimize(nodes.data());
  }
}
BENCHMARK(BM_PlainPoseLoop);

void BM_ForwardAnimFrame(benchmark::State& state) {
  l3dReportFlags = 0;
  // The sine table is initialised before the model is loaded and the instance created and stepped.
  kosm::DInitSinTable();
  kosm::DData stream;
  const std::string bytes = poseModel().masked();
  mw::openMemoryView(stream, bytes, "pose.dgo");
  kosm::rcptr<L3DObjectData> model;
  model.New();
  model->Load(stream);
  NullInstanceHost host(false);
  kosm::rcptr<L3DObjectInstance> instance;
  instance.New();
  instance->Create(&host, model, L3D_OBJINST_PARAM{});
  instance->SetAnim(instance->CreateAnim("pose"), 1);
  // Loading, creation and SetAnim happen once, outside the loop, so only the frame step is timed.
  for (auto _ : state) instance->ForwardAnimFrame();
  // Reading the bounding spheres keeps the frame steps' results observed.
  benchmark::DoNotOptimize(instance->bspheres);
}
BENCHMARK(BM_ForwardAnimFrame);

}  // namespace
