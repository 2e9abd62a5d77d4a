// Model instances: interpolation, prepared tracks, poses down a bone chain, morphs, events, texture
// animations, collision and part groups, all on headless instances whose host records what the
// renderer would have been asked to do.
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/LExceptGame.h"
#include "base/DMathTable.h"
#include "model3d/L3DEffectUtil.h"
#include "model3d/L3DObjectInstance.h"
#include "model3d/L3DQuat.h"
#include "model3d/tests/ModelWriter.h"
#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "render3d/core/l3dReport.h"

namespace mw = modelwriter;

// The host's opaque records, given a body here so that tests can tell them apart.
struct L3DSeGroup {
  int id;
};
struct L3D_EFFECT_DATA {
  int id;
};

namespace {

struct PlayedEffect {
  L3D_EFFECT_DATA* data;
  uint32_t number;
  int32_t delay, lifetime;
  const void* key;
  const L3D_TRANSFORM *owner, *edgeA, *edgeB;
};

class FakeHost : public L3DInstanceHost {
 public:
  uint32_t GetDeviceFlags() override { return 0; }
  L3DDevice* GetDevice() override { return nullptr; }
  L3D_RENDERER_SHADEROPT* GetDefaultOption() override { return &defaultOption; }
  L3D_RANDOM& GetRandom() override { return random; }
  bool HasSeManager() override { return hasSe; }
  void SeAddGroupRef(L3DSeGroup* group) override { ++refs[group]; }
  void SeUnloadGroup(L3DSeGroup* group) override {
    if (group != nullptr) --refs[group];
  }
  void SePlay(L3DSeGroup* group, uint32_t sound, const void* key) override {
    sounds.push_back({group, sound, key});
  }
  void SeStopKey(const void* key) override { stopped.push_back(key); }
  L3D_EFFECT_DATA* GetFirstEffectData() override { return common; }
  L3D_EFFECT_DATA* FindEffectData(uint32_t id) override { return id == ownId ? own : nullptr; }
  void PlayEffect(L3D_EFFECT_DATA* data, uint32_t effect, int32_t delay, int32_t lifetime, const float*,
                  const float*, const float*, const void* key, const L3D_TRANSFORM* owner,
                  const L3D_TRANSFORM* edgeA, const L3D_TRANSFORM* edgeB) override {
    effects.push_back({data, effect, delay, lifetime, key, owner, edgeA, edgeB});
  }
  void DetachEffectKey(const void* key) override { detached.push_back(key); }
  const char* GetResourceName(uint32_t) override { return "chara"; }
  void AddObjectInstance(L3DObjectInstance* instance) override { listed.push_back(instance); }
  void RemoveObjectInstance(L3DObjectInstance* instance) override {
    for (auto it = listed.begin(); it != listed.end(); ++it)
      if (*it == instance) {
        listed.erase(it);
        return;
      }
  }

  struct Sound {
    L3DSeGroup* group;
    uint32_t sound;
    const void* key;
  };
  L3D_RENDERER_SHADEROPT_NORMAL defaultOption;
  L3D_RANDOM random;
  bool hasSe = true;
  std::map<L3DSeGroup*, int> refs;
  std::vector<Sound> sounds;
  std::vector<const void*> stopped, detached;
  std::vector<PlayedEffect> effects;
  std::vector<L3DObjectInstance*> listed;
  L3D_EFFECT_DATA commonData{1}, ownData{2};
  L3D_EFFECT_DATA* common = &commonData;
  L3D_EFFECT_DATA* own = &ownData;
  uint32_t ownId = 7;
};

class Instances : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = platform::setDebugOutputSink([this](std::string_view text) {
      std::lock_guard<std::mutex> lock(mutex);
      log += platform::utf16ToUtf8(platform::multiByteToUtf16(std::string(text)));
    });
    l3dReportFlags = 0;
    l3dLogLevel = 0;
    kosm::DInitSinTable();
  }
  void TearDown() override {
    instances.clear();
    l3dTermCommon();
    platform::setDebugOutputSink(previous);
  }

  kosm::rcptr<L3DObjectData> load(const mw::Model& model) {
    kosm::DData stream;
    mw::openMemory(stream, model.masked(), "model.dgo");
    kosm::rcptr<L3DObjectData> data;
    data.New();
    data->Load(stream);
    return data;
  }
  L3DObjectInstance& make(const mw::Model& model, L3D_OBJINST_PARAM param = {}) {
    kosm::rcptr<L3DObjectData> data = load(model);
    kosm::rcptr<L3DObjectInstance> instance;
    instance.New();
    instances.push_back(instance);
    instance->Create(&host, data, param);
    host.AddObjectInstance(instance.Get());
    return *instance;
  }
  // Runs `f`, which must end the run; returns the last report line.
  std::string fatal(const std::function<void()>& f) {
    takeLog();
    try {
      f();
    } catch (const LExceptGame&) {
      std::string text = takeLog();
      while (!text.empty() && text.back() == '\n') text.pop_back();
      const size_t at = text.rfind('\n');
      return at == std::string::npos ? text : text.substr(at + 1);
    }
    ADD_FAILURE() << "no fatal report";
    return "";
  }
  std::string takeLog() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(log, std::string());
  }

  FakeHost host;
  std::vector<kosm::rcptr<L3DObjectInstance>> instances;
  std::mutex mutex;
  std::string log;
  platform::DebugOutputSink previous;
};

// ---- Fixtures ----

mw::Key key(uint32_t frame, std::array<float, 3> position = {0, 0, 0},
            std::array<float, 4> rotation = {0, 0, 0, 1}, uint32_t flags = 0) {
  mw::Key k;
  k.frame = frame;
  k.flags = flags;
  for (int i = 0; i < 3; ++i) k.position[i] = position[i];
  for (int i = 0; i < 4; ++i) k.rotation[i] = rotation[i];
  return k;
}

std::array<float, 4> rz(double degrees) {
  const double h = degrees * M_PI / 360.0;
  return {0.0f, 0.0f, float(std::sin(h)), float(std::cos(h))};
}

mw::Bone bone(const char* name, float ax, std::vector<mw::Bone> children = {}) {
  mw::Bone b;
  b.name = name;
  b.a[0] = ax;
  b.children = std::move(children);
  return b;
}

// The writer's one-part model with the given bone tree, one animation "walk" whose part motion has
// `keys` and whose bones have no keys, and no collision groups.
mw::Model rig(std::vector<mw::Key> keys, std::vector<mw::Bone> bones = {}, uint32_t lastFrame = 30,
              uint32_t loopFrame = 0) {
  mw::Model m = mw::simpleModel();
  m.collGroups.clear();
  m.parts[0].bones = std::move(bones);
  m.parts[0].weightMaps.clear();
  mw::Anim& a = m.anims[0];
  a.name = "walk";
  a.lastFrame = lastFrame;
  a.loopFrame = loopFrame;
  a.motions.clear();
  mw::Motion part;
  part.keys = std::move(keys);
  a.motions.push_back(part);
  uint32_t count = 0;
  std::function<void(const std::vector<mw::Bone>&)> walk = [&](const std::vector<mw::Bone>& level) {
    for (const mw::Bone& b : level) {
      mw::Motion motion;
      motion.bone = ++count;
      a.motions.push_back(motion);
      walk(b.children);
    }
  };
  walk(m.parts[0].bones);
  return m;
}

L3DPartInstance& firstPart(L3DObjectInstance& instance) { return *instance.partInstances.GetFirst(); }

void expectQuat(const float* q, std::array<float, 4> want, float tolerance = 2e-7f) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], want[i], tolerance) << "component " << i;
}

// ---- Interpolation ----

TEST(Quaternions, SlerpFamily) {
  const float id[4] = {0, 0, 0, 1};
  const auto r90 = rz(90);
  const float neg90[4] = {-r90[0], -r90[1], -r90[2], -r90[3]};
  float out[4];

  l3dQuatSlerp(out, id, r90.data(), 0.5f);
  expectQuat(out, {0, 0, 0.38268343f, 0.9238795f});
  l3dQuatSlerp(out, id, neg90, 0.5f);  // the shorter arc: b is turned round
  expectQuat(out, {0, 0, 0.38268343f, 0.9238795f});
  l3dQuatSlerpNoFlip(out, id, neg90, 0.5f);  // the arc as given: the long way
  expectQuat(out, {0, 0, -0.9238795f, 0.38268343f});

  // Nearly equal inputs: the normalised lerp.
  const auto near = rz(1);
  l3dQuatSlerp(out, id, near.data(), 0.5f);
  const double len = std::hypot(double(near[2]) * 0.5, 1.0 + (double(near[3]) - 1.0) * 0.5);
  expectQuat(out, {0, 0, float(near[2] * 0.5 / len), float((1.0 + (near[3] - 1.0) * 0.5) / len)});

  // Nearly opposite inputs (d <= -0.999): the normalised lerp toward b as given, so the far end is b
  // itself and the way there is the long one, on the side the arc just short of -0.999 takes.
  const float opposite[4] = {-near[0], -near[1], -near[2], -near[3]};
  const auto r7 = rz(7);  // negated: d = -0.99813, just inside the arc's range
  const float arcOpposite[4] = {-r7[0], -r7[1], -r7[2], -r7[3]};
  for (float s : {0.0f, 0.25f, 0.75f, 1.0f}) {
    SCOPED_TRACE(s);
    l3dQuatSlerpNoFlip(out, id, opposite, s);
    double r[4], length = 0;
    for (int i = 0; i < 4; ++i) {
      r[i] = double(id[i]) + (double(opposite[i]) - double(id[i])) * double(s);
      length += r[i] * r[i];
    }
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], r[i] / std::sqrt(length), 1e-4) << "component " << i;
    float arc[4];
    l3dQuatSlerpNoFlip(arc, id, arcOpposite, s);
    EXPECT_EQ(std::signbit(arc[3]), std::signbit(out[3]));
  }
  l3dQuatSlerpNoFlip(out, id, opposite, 1.0f);
  expectQuat(out, {opposite[0], opposite[1], opposite[2], opposite[3]}, 1e-6f);
  // Exact opposites meet at zero halfway: the point has no direction, and it is a, never NaN.
  const float minusId[4] = {0, 0, 0, -1};
  l3dQuatSlerpNoFlip(out, id, minusId, 0.5f);
  expectQuat(out, {0, 0, 0, 1});

  // Squad meets its keys at both ends.
  const auto a = rz(10), b = rz(80), c0 = rz(20), c1 = rz(70);
  l3dQuatSquad(out, a.data(), b.data(), c0.data(), c1.data(), 0.0f);
  expectQuat(out, a);
  l3dQuatSquad(out, a.data(), b.data(), c0.data(), c1.data(), 1.0f);
  expectQuat(out, b);
}

// ---- Prepared tracks ----

struct SegmentCase {
  const char* name;
  std::vector<uint32_t> frames;
  uint32_t last, loop;
  std::vector<uint32_t> durations;
  uint32_t loopKey;
};

TEST_F(Instances, SegmentsAndLoopKeys) {
  const SegmentCase cases[] = {
      {"first key at 10: a rest segment before it", {10, 20}, 20, 0, {10, 10, 10}, 1},
      {"one key: constant until the copy at E + 60", {0}, 30, 0, {90}, 0},
      {"loop 20: continuation from the key at 25", {0, 10, 25, 40}, 40, 20, {10, 15, 15, 5}, 2},
      {"loop at the last key", {0, 10}, 10, 10, {10, 60}, 1},
      {"two keys on one frame", {0, 10, 10}, 30, 0, {10, 20, 30}, 1},
      // Faulty data must not wrap to billions of frames.
      {"unsorted keys", {0, 20, 10}, 30, 0, {20, 10, 40}, 1},
      {"loop after the last frame", {0, 10}, 10, 50, {10, 60}, 1},
  };
  for (const SegmentCase& c : cases) {
    std::vector<mw::Key> keys;
    for (uint32_t f : c.frames) keys.push_back(key(f));
    L3DObjectInstance& instance = make(rig(keys, {}, c.last, c.loop));
    kosm::rcptr<L3DAnimInstance> anim = instance.CreateAnim("walk");
    ASSERT_EQ(anim->trackCount, 1u) << c.name;
    const L3D_ANIMINST_TRACK& track = anim->tracks[0];
    ASSERT_EQ(track.keyCount, c.durations.size()) << c.name;
    for (uint32_t i = 0; i < track.keyCount; ++i)
      EXPECT_EQ(track.keys[i].duration, c.durations[i]) << c.name << " " << i;
    EXPECT_EQ(track.loopKey, c.loopKey) << c.name;
  }
}

TEST_F(Instances, HermiteCoefficientsAndControlQuaternions) {
  const uint32_t spline = 2;
  struct Case {
    std::vector<uint32_t> frames;
    float t1, t2, a, b;
  };
  // Values 0, 10, 30, 30; segment 1 runs from 10 to 30. Tangents weight each neighbouring
  // difference by the other segment's length.
  const Case cases[] = {{{0, 10, 20, 30}, 15.0f, 10.0f, -15.0f, 20.0f},
                        {{0, 10, 30, 40}, 13.333333f, 6.6666665f, -20.0f, 26.666666f}};
  const float values[] = {0, 10, 30, 30};
  for (const Case& c : cases) {
    std::vector<mw::Key> keys;
    for (int i = 0; i < 4; ++i) keys.push_back(key(c.frames[i], {values[i], 0, 0}, rz(0), spline));
    L3DObjectInstance& instance = make(rig(keys, {}, c.frames[3]));
    const L3D_ANIMINST_KEY& seg = instance.CreateAnim("walk")->tracks[0].keys[1];
    EXPECT_FLOAT_EQ(seg.position[0], c.a);
    EXPECT_FLOAT_EQ(seg.position[3], c.b);
    EXPECT_FLOAT_EQ(seg.position[6], c.t1);
    EXPECT_FLOAT_EQ(seg.position[9], 10.0f);
    // The first segment has no previous one: its start tangent is the plain difference.
    EXPECT_FLOAT_EQ(instance.CreateAnim("walk")->tracks[0].keys[0].position[6], 10.0f);
  }

  // Control quaternions: neighbours on a great circle leave the key; an uneven pair leans it.
  struct Turn {
    double a, b, c;
    std::array<float, 4> control;
  };
  const Turn turns[] = {
      {0, 90, 180, rz(90)}, {0, 90, 90, {0, 0, 0.8314696f, 0.5555702f}}, {90, 90, 90, rz(90)}};
  for (const Turn& t : turns) {
    std::vector<mw::Key> keys = {key(0, {}, rz(t.a), spline), key(10, {}, rz(t.b), spline),
                                 key(20, {}, rz(t.c), spline)};
    L3DObjectInstance& instance = make(rig(keys, {}, 20));
    const L3D_ANIMINST_KEY& seg = instance.CreateAnim("walk")->tracks[0].keys[1];
    expectQuat(seg.q0, t.control, 3e-7f);
    expectQuat(seg.q3, rz(t.b));
  }
}

TEST_F(Instances, EveryBoneOfTheTreeGetsATrack) {
  // Two root bones, one with a child and a grandchild: five tracks where root bones alone count two.
  mw::Model m =
      rig({key(0), key(10, {1, 0, 0})}, {bone("a", 1, {bone("a1", 2, {bone("a2", 3)})}), bone("b", 4)});
  for (mw::Motion& motion : m.anims[0].motions)
    if (motion.bone != 0) motion.keys = {key(0), key(5, {0, 1, 0})};
  // A bone without keys has no track.
  m.anims[0].motions[4].keys.clear();
  L3DObjectInstance& instance = make(m);
  kosm::rcptr<L3DAnimInstance> anim = instance.CreateAnim("walk");
  ASSERT_EQ(anim->trackCount, 4u);
  const char* names[] = {nullptr, "a", "a1", "a2"};
  for (uint32_t t = 1; t < 4; ++t) EXPECT_STREQ(anim->tracks[t].bone->data->name, names[t]);
  EXPECT_FLOAT_EQ(anim->tracks[3].origin[0], 3.0f);

  instance.SetAnim(anim, 1);
  L3DPartInstance& part = firstPart(instance);
  EXPECT_EQ(part.GetBoneOrder()[3].bone->node.track, nullptr);
  EXPECT_NE(part.GetBoneOrder()[2].bone->node.track, nullptr);
}

TEST_F(Instances, AnimationWithoutPartGroupPosesAtTheOrigin) {
  mw::Model m = rig({key(0, {1, 2, 3})});
  m.partGroups[0].entries[0].offset[0] = 50;
  m.anims[0].partGroup = 0;
  L3DObjectInstance& instance = make(m);
  kosm::rcptr<L3DAnimInstance> anim = instance.CreateAnim("walk");
  EXPECT_FLOAT_EQ(anim->tracks[0].origin[0], 0.0f);
  instance.SetAnim(anim, 1);
  EXPECT_FALSE(instance.currentPartGroup);
  instance.ForwardAnimFrame();
  EXPECT_FLOAT_EQ(firstPart(instance).rootNode.worldMatrix(3, 0), 1.0f);
}

TEST_F(Instances, MissingMotionsAndNamesAreFatal) {
  mw::Model noBoneMotion = rig({key(0)}, {bone("a", 1)});
  noBoneMotion.anims[0].motions.pop_back();
  L3DObjectInstance& instance = make(noBoneMotion);
  EXPECT_EQ(fatal([&] { instance.CreateAnim("walk"); }),
            "[L3DAnimData::GetMotion] 指定されたモーションは無い");
  EXPECT_EQ(fatal([&] { instance.CreateAnim("run"); }),
            "[L3DObjectInstance::CreateAnim] 指定されたアニメーション\"run\"が見つかりません");
}

// ---- Poses ----

// Rodrigues rotation of v about the unit axis k by `angle` radians, in double precision.
std::array<double, 3> rotate(std::array<double, 3> v, std::array<double, 3> k, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double dot = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
  const std::array<double, 3> cross = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2],
                                       k[0] * v[1] - k[1] * v[0]};
  std::array<double, 3> out;
  for (int i = 0; i < 3; ++i) out[i] = v[i] * c + cross[i] * s + k[i] * dot * (1 - c);
  return out;
}

TEST_F(Instances, PosesPropagateDownABoneChainUnderTheInstance) {
  // The part turns about z from 0 to 90 degrees over 10 frames; bone a (origin (1, 0, 0)) holds a
  // quarter turn about x; its child a1 (origin (2, 1, 0)) has no keys and rides on it.
  mw::Model m = rig({key(0, {}, rz(0)), key(10, {}, rz(90))}, {bone("a", 1, {bone("a1", 2)})}, 10);
  m.parts[0].bones[0].children[0].a[1] = 1;
  const double h = M_PI / 4;
  m.anims[0].motions[1].keys = {key(0, {}, {float(std::sin(h)), 0, 0, float(std::cos(h))})};
  L3DObjectInstance& instance = make(m);
  const std::array<double, 3> axis = {std::sqrt(0.5), std::sqrt(0.5), 0};
  const double turn = M_PI / 6;
  instance.transform.position[0] = 5;
  instance.transform.position[1] = -1;
  instance.transform.position[2] = 2;
  instance.transform.rotation[0] = float(axis[0] * std::sin(turn / 2));
  instance.transform.rotation[1] = float(axis[1] * std::sin(turn / 2));
  instance.transform.rotation[3] = float(std::cos(turn / 2));
  for (float& s : instance.transform.scale) s = 2;
  instance.SetAnim(instance.CreateAnim("walk"), 1);

  L3DPartInstance& part = firstPart(instance);
  L3D_PARTINST_NODE& a = part.GetBoneOrder()[0].bone->node;
  L3D_PARTINST_NODE& a1 = part.GetBoneOrder()[1].bone->node;
  std::array<double, 3> before{};
  for (int step = 1; step <= 12; ++step) {
    instance.ForwardAnimFrame();
    const double partAngle = M_PI / 2 * std::min(step - 1, 9) / 10.0;
    // A point of bone a1's origin: about a's origin by the bone's turn, then the part's, then
    // the instance's scale, rotation and position.
    std::array<double, 3> p = {2, 1, 0};
    p = rotate({p[0] - 1, p[1], p[2]}, {1, 0, 0}, M_PI / 2);
    p[0] += 1;
    p = rotate(p, {0, 0, 1}, partAngle);
    for (double& v : p) v *= 2;
    p = rotate(p, axis, turn);
    p[0] += 5;
    p[1] -= 1;
    p[2] += 2;
    if (step > 10) break;  // past the last key the continuation segment starts over
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a1.transform.position[k], p[k], 2e-5) << "step " << step;
    // No keys: the child's world matrix is its parent's.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(a1.worldMatrix(r, c), a.worldMatrix(r, c));
    EXPECT_EQ(part.GetMatrices()[2](3, 0), a1.worldMatrix(3, 0));
    if (step == 1) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(a1.transform.movement[k], 0.0f);
    } else {
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(a1.transform.movement[k], p[k] - before[k], 4e-5) << "step " << step;
    }
    before = p;
  }
}

TEST_F(Instances, SegmentFractionsAndTheLoopKey) {
  // Linear keys at 0, 3, 5 (x = frame), loop frame 0: segment 0 shows s = 0, 1/3, 2/3, segment 1
  // s = 0, 1/2, the continuation (the key at 3 copied to 8) s = 0, 1/3, 2/3, then the loop key.
  mw::Model m = rig({key(0, {0, 0, 0}), key(3, {3, 0, 0}), key(5, {5, 0, 0})}, {}, 5);
  L3DObjectInstance& instance = make(m);
  instance.SetAnim(instance.CreateAnim("walk"), 1);
  const float want[] = {0, 1, 2, 3, 4, 5, 5 - 2.0f / 3, 5 - 4.0f / 3, 3, 4, 5};
  L3D_PARTINST_NODE& root = firstPart(instance).rootNode;
  for (float x : want) {
    instance.ForwardAnimFrame();
    EXPECT_NEAR(root.position[0], x, 1e-5f);
  }
}

TEST_F(Instances, HiddenKeysHideOnlyParts) {
  mw::Model m = rig({key(0, {}, rz(0), 1), key(2)}, {bone("a", 1)}, 4);
  m.anims[0].motions[1].keys = {key(0, {}, rz(0), 1), key(2)};
  L3DObjectInstance& instance = make(m);
  instance.SetAnim(instance.CreateAnim("walk"), 1);
  instance.ForwardAnimFrame();
  L3DPartInstance& part = firstPart(instance);
  EXPECT_EQ(part.rootNode.keyFlags & 1, 1u);
  EXPECT_EQ(part.GetBoneOrder()[0].bone->node.keyFlags & 1, 0u);
  instance.ForwardAnimFrame();
  instance.ForwardAnimFrame();
  EXPECT_EQ(part.rootNode.keyFlags & 1, 0u);
}

// ---- Morphs ----

mw::Model morphModel(std::vector<mw::Morph> morphs, uint32_t lastFrame = 10) {
  mw::Model m = rig({key(0)}, {}, lastFrame);
  mw::Map map;
  map.name = "smile";
  mw::MapEntry e;
  e.vertex = 0;
  e.values[2] = 3;  // position (0, 0, 3)
  e.values[5] = 1;  // normal (0, 0, 1)
  map.entries.push_back(e);
  m.parts[0].morphMaps.push_back(map);
  mw::MorphGroup g;
  g.morphs = std::move(morphs);
  m.anims[0].motions[0].morphGroups.push_back(g);
  return m;
}

TEST_F(Instances, MorphKeysReachTheirTargetsOnTheirFrame) {
  struct Case {
    uint32_t frame;
    std::vector<float> z;  // vertex 0's z after each step
  };
  const Case cases[] = {
      {4, {0, 0.75f, 1.5f, 2.25f, 3, 3}},  // duration 3: steps of 3/4, the target on frame 4
      {1, {0, 3, 3}},                      // duration 0: the target on the next step
  };
  for (const Case& c : cases) {
    L3DObjectInstance& instance = make(morphModel({{c.frame, 1}}));
    kosm::rcptr<L3DAnimInstance> anim = instance.CreateAnim("walk");
    const L3D_ANIMINST_MORPH& seq = anim->tracks[0].morphs[0];
    ASSERT_EQ(seq.keyCount, 2u);
    EXPECT_FALSE(seq.keys[0].target);  // the first morph is not at frame 0
    EXPECT_EQ(seq.keys[1].duration, c.frame - 1);
    instance.SetAnim(anim, 1);
    L3D_PARTINST_MAT& material = firstPart(instance).materials[0];
    for (size_t i = 0; i < c.z.size(); ++i) {
      instance.ForwardAnimFrame();
      EXPECT_FLOAT_EQ(material.vertices[0].position[2], c.z[i]) << "frame " << c.frame << " step " << i;
    }
    EXPECT_EQ(material.flags & 7u, 4u);  // morphed; uploaded (no device buffer); not drawn this step
    // A restart puts the authored vertices back.
    instance.SetAnim(anim, 1);
    EXPECT_FLOAT_EQ(material.vertices[0].position[2], 0.0f);
  }
}

TEST_F(Instances, MorphEntriesOutsideTheBatchesAreFatal) {
  // Stored batches with fewer vertices than the material: the map's vertex 2 has no working vertex.
  mw::Model m = morphModel({{4, 1}});
  m.parts[0].morphMaps[0].entries[0].vertex = 2;
  mw::Pack pack;
  const float p[3] = {0, 0, 0};
  pack.vertices = {mw::vertexBytes(p), mw::vertexBytes(p)};
  pack.indexBytes = std::string("\0\0\1\0\1\0", 6);
  m.parts[0].packs.push_back(pack);
  EXPECT_EQ(fatal([&] { make(m); }), "[L3DPartInstance::Create] モーフマップの頂点が範囲外(0/2)");
}

// ---- Events ----

mw::Event effectEvent(uint32_t frame, uint32_t number) {
  mw::Event e;
  e.type = 2;
  e.frame = frame;
  e.number = number;
  e.floats[6] = 1;  // rotation w
  return e;
}

mw::Event gotoEvent(uint32_t frame, uint32_t target) {
  mw::Event e;
  e.type = 5;
  e.frame = frame;
  e.number = target;
  return e;
}

// The effect numbers played by each of `steps` frame steps.
std::vector<std::vector<uint32_t>> playedPerStep(FakeHost& host, L3DObjectInstance& instance, int steps) {
  std::vector<std::vector<uint32_t>> out;
  for (int i = 0; i < steps; ++i) {
    host.effects.clear();
    instance.ForwardAnimFrame();
    std::vector<uint32_t> numbers;
    for (const PlayedEffect& e : host.effects) numbers.push_back(e.number);
    out.push_back(numbers);
  }
  return out;
}

TEST_F(Instances, EventSetsFireInFrameOrderAndJump) {
  using Steps = std::vector<std::vector<uint32_t>>;
  struct Case {
    const char* name;
    std::vector<mw::Event> events;
    Steps want;  // steps after creation, which fired frame 0
  };
  const Case cases[] = {
      {"frame f fires in step f + 1",
       {effectEvent(2, 2), effectEvent(0, 0), effectEvent(2, 3)},
       {{}, {2, 3}, {}}},
      {"a jump back loops over t..f",
       {effectEvent(2, 2), effectEvent(5, 5), gotoEvent(5, 2)},
       {{}, {2}, {}, {}, {5, 2}, {}, {}, {5, 2}}},
      {"a jump ahead skips",
       {gotoEvent(1, 4), effectEvent(2, 2), effectEvent(4, 4), effectEvent(6, 6)},
       {{4}, {}, {6}, {}}},
      // A jump to its own frame fires once a step, the events of that frame twice.
      {"a jump to its own frame", {effectEvent(3, 3), gotoEvent(3, 3)}, {{}, {}, {3, 3}, {}, {}}},
  };
  for (const Case& c : cases) {
    mw::Model m = rig({key(0)});
    m.events = c.events;
    L3DObjectInstance& instance = make(m);
    EXPECT_EQ(playedPerStep(host, instance, int(c.want.size())), c.want) << c.name;
  }
}

TEST_F(Instances, CreationFiresFrameZeroWithoutSound) {
  mw::Model m = rig({key(0)});
  mw::Event se;
  se.type = 1;
  se.frame = 0;
  se.number = 4;
  m.events = {se, effectEvent(0, 9)};
  mw::Event own = effectEvent(0, 10);
  own.type = 3;
  m.events.push_back(own);
  L3DObjectInstance& instance = make(m, {0, nullptr, 7});
  EXPECT_TRUE(host.sounds.empty());
  ASSERT_EQ(host.effects.size(), 2u);
  EXPECT_EQ(host.effects[0].data, &host.commonData);
  EXPECT_EQ(host.effects[1].data, &host.ownData);
  // No attachment names: the effect follows the instance itself.
  EXPECT_EQ(host.effects[0].owner, &instance.transform);
  EXPECT_EQ(host.effects[0].edgeA, nullptr);
  EXPECT_EQ(host.effects[0].lifetime, -1);
  EXPECT_EQ(host.effects[0].key, &instance);
  // After a restart the sound plays.
  instance.SetAnim({}, 1);
  instance.ForwardAnimFrame();
  ASSERT_EQ(host.sounds.size(), 1u);
  EXPECT_EQ(host.sounds[0].sound, 4u);
  EXPECT_EQ(host.sounds[0].group, nullptr);
}

TEST_F(Instances, SoundChoicesDrawFromTheHostsGenerator) {
  mw::Model m = rig({key(0)});
  mw::Event se;
  se.type = 1;
  se.frame = 1;
  se.group = 1;
  se.choices = {7, 8, 9};
  m.events = {se, gotoEvent(2, 1)};
  L3DObjectInstance& instance = make(m);
  L3DSeGroup g0{0}, g1{1};
  L3DSeGroup* groups[] = {&g0, &g1};
  instance.SetSeGroups(2, groups);
  EXPECT_EQ(host.refs[&g1], 1);
  // The generator seeded with 4357: its next draws over (0, 2) are 0, 0, 1, 2 (computed from the
  // recurrence by hand: outputs 629681330, 954268893, 2429307530, 3140975114).
  host.random = {0xf39c1091u, 0xefbe597fu, 0xd6afc57eu, 0x3683aa6bu};
  for (int i = 0; i < 4; ++i) instance.ForwardAnimFrame();
  ASSERT_EQ(host.sounds.size(), 4u);
  const uint32_t want[] = {7, 7, 8, 9};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(host.sounds[i].sound, want[i]);
    EXPECT_EQ(host.sounds[i].group, &g1);
    EXPECT_EQ(host.sounds[i].key, &instance);
  }
  instance.Release();
  EXPECT_EQ(host.refs[&g1], 0);
  EXPECT_TRUE(host.listed.empty());
}

TEST_F(Instances, CollisionSwitchesAndBoundingSpheres) {
  mw::Model m = rig({key(0)});
  mw::CollGroup on;
  on.name = "body";
  on.spheres.resize(2);
  on.spheres[1].centre[0] = 4;
  mw::CollGroup off = on;
  off.name = "arm";
  off.flags = 0;
  off.spheres[1].centre[0] = 40;
  m.collGroups = {on, off};
  mw::Event enable;
  enable.type = 4;
  enable.frame = 2;
  enable.name1 = mw::poolRef(m.pool, "\"ARM\"");  // quoted and in other case: still the group
  enable.number = 1;
  m.events = {enable};
  L3DObjectInstance& instance = make(m);
  const L3D_BSPHERE& type0 = instance.bspheres[0];
  EXPECT_FLOAT_EQ(type0.centre[0], 2.0f);
  EXPECT_FLOAT_EQ(type0.radius, 3.0f);
  EXPECT_FLOAT_EQ(instance.bspheres[1].radius, 0.0f);
  instance.transform.position[1] = 10;
  instance.ForwardAnimFrame();
  EXPECT_FLOAT_EQ(instance.prevBspheres[0].centre[1], 0.0f);
  EXPECT_FLOAT_EQ(type0.centre[1], 10.0f);
  EXPECT_FLOAT_EQ(instance.sphereTable[0]->prevCentre[1], 0.0f);
  instance.ForwardAnimFrame();  // frame 2 enables "arm"
  EXPECT_FLOAT_EQ(type0.centre[0], 20.0f);
  EXPECT_FLOAT_EQ(type0.radius, 21.0f);

  mw::Model bad = m;
  bad.events[0].name1 = mw::poolRef(bad.pool, "leg");
  EXPECT_EQ(fatal([&] { make(bad); }), "[L3DAnimInstance::__CreateEvents] setcollのnameが異常");
}

// ---- Texture events ----

mw::TexArea area(std::string& pool, const char* name, float u, float v, float uExtent, float vExtent) {
  mw::TexArea a;
  a.area = mw::poolRef(pool, name);
  a.part = mw::poolRef(pool, "body");
  a.material = mw::poolRef(pool, "skin");
  a.texture = mw::poolRef(pool, "face2");
  a.u = u;
  a.v = v;
  a.uExtent = uExtent;
  a.vExtent = vExtent;
  return a;
}

TEST_F(Instances, TextureSetRemapsTheSourceUVs) {
  mw::Model m = rig({key(0)});
  m.texAreas = {area(m.pool, "S", 0, 0, 0.5f, 0.5f), area(m.pool, "T", 0.5f, 0, 0.5f, 0.5f),
                area(m.pool, "Z", 0, 0, 0, 0.5f)};
  mw::Event set;
  set.type = 0;
  set.frame = 1;
  set.name1 = mw::poolRef(m.pool, "s");
  set.name2 = mw::poolRef(m.pool, "T");
  mw::Event empty = set;
  empty.name1 = mw::poolRef(m.pool, "Z");  // no source extent: dropped
  m.events = {set, empty};
  L3DObjectInstance& instance = make(m);
  EXPECT_EQ(instance.ownEvents.count, 1u);
  L3D_PARTINST_MAT& material = firstPart(instance).materials[0];
  instance.ForwardAnimFrame();
  const float u[] = {0.5f, 1.5f, 0.5f}, v[] = {0, 0, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(material.vertices[i].tex[0], u[i]);
    EXPECT_FLOAT_EQ(material.vertices[i].tex[1], v[i]);
  }
  EXPECT_EQ(material.flags & 0xAu, 0x8u);  // changed, then uploaded in the same step
  instance.SetAnim({}, 1);                 // no animation: source UVs back
  EXPECT_FLOAT_EQ(material.vertices[1].tex[0], 1.0f);
}

mw::Event texAnim(std::string& pool, uint8_t wave, uint8_t scroll, std::array<float, 2> amplitude,
                  std::array<uint32_t, 2> periods, std::array<float, 4> scrollValues) {
  mw::Event e;
  e.type = 6;
  e.frame = 1;
  e.name1 = mw::poolRef(pool, "body");
  e.name2 = mw::poolRef(pool, "SKIN");
  e.bytes[0] = wave;
  e.bytes[2] = scroll;
  e.floats[0] = amplitude[0];
  e.floats[1] = amplitude[1];
  e.periods[0] = periods[0];
  e.periods[1] = periods[1];
  for (int i = 0; i < 4; ++i) e.floats[4 + i] = scrollValues[i];
  return e;
}

TEST_F(Instances, TextureAnimationsScrollAndWave) {
  struct Case {
    const char* name;
    uint8_t wave, scroll;
    std::array<float, 2> amplitude;
    std::array<uint32_t, 2> periods;
    std::array<float, 4> scrollValues;  // step u, step v, end u, end v
    std::vector<std::array<float, 2>> offsets;
  };
  const Case cases[] = {
      // Largest source u 1: limit trunc((2 − 1) / 0.25) + 1 = 5.
      {"scroll", 0, 1, {}, {}, {0.25f, 0, 2, 0}, {{0, 0}, {0.25f, 0}, {0.5f, 0}, {0.75f, 0}, {1, 0}, {0, 0}}},
      {"scroll step 0 scrolls nothing", 0, 1, {}, {}, {0, 0, 2, 2}, {{0, 0}, {0, 0}}},
      {"wave", 1, 0, {1, 0}, {5, 5}, {}, {{0, 0}, {1, 0}, {0, 0}, {-1, 0}, {0, 0}, {0, 0}, {1, 0}}},
      {"wave period 0", 1, 0, {1, 0.5f}, {0, 0}, {}, {{0, 0.5f}, {0, 0.5f}}},
      {"wave period 1 as 0", 1, 0, {1, 0.5f}, {1, 1}, {}, {{0, 0.5f}, {0, 0.5f}}},
  };
  for (const Case& c : cases) {
    mw::Model m = rig({key(0)});
    m.events = {texAnim(m.pool, c.wave, c.scroll, c.amplitude, c.periods, c.scrollValues)};
    L3DObjectInstance& instance = make(m);
    L3D_PARTINST_MAT& material = firstPart(instance).materials[0];
    for (size_t i = 0; i < c.offsets.size(); ++i) {
      instance.ForwardAnimFrame();
      EXPECT_NEAR(material.vertices[1].tex[0], 1.0f + c.offsets[i][0], 1e-6f) << c.name << " step " << i;
      EXPECT_NEAR(material.vertices[1].tex[1], 0.0f + c.offsets[i][1], 1e-6f) << c.name << " step " << i;
      EXPECT_EQ(material.flags & 0x11u, 0x11u);  // drawn from memory this step
    }
    instance.Reset();
    EXPECT_TRUE(instance.residentEvents.GetCount() == 0) << c.name;
  }
}

// ---- Materials ----

std::vector<std::pair<std::string, uint32_t>> loaded;
void recordingLoader(kosm::rcptr<L3DTexture>& out, L3DObjectInstance*, const char* name, uint32_t mipmap) {
  out.Reset();
  loaded.emplace_back(name, mipmap);
}

TEST_F(Instances, MaterialsMatchOptionsAndAnimationsSwapThem) {
  mw::Model m = rig({key(0)});
  m.parts[0].materials[0].name2 = "skin_tex";
  mw::Shader blended;
  blended.materialName = mw::poolRef(m.pool, "\"SKIN\"");  // quoted, other case
  blended.blend = 1;
  mw::Shader other = blended;
  other.materialName = mw::poolRef(m.pool, "hair");
  m.shaders = {other, blended};
  mw::Shader animated;
  animated.type = 3;
  animated.texture = mw::poolRef(m.anims[0].pool, "glow");
  m.anims[0].shaders = {animated};
  loaded.clear();
  L3DObjectInstance& instance = make(m, {0, recordingLoader, 0});
  L3D_PARTINST_MAT& material = firstPart(instance).materials[0];
  EXPECT_EQ(material.currentMaterial, &material.ownMaterial);
  EXPECT_EQ(material.ownMaterial.option->blendType, 1u);
  EXPECT_EQ(loaded, (std::vector<std::pair<std::string, uint32_t>>{{"skin_tex", 1}}));
  EXPECT_EQ(instance.materialFlags, 1u);

  loaded.clear();
  kosm::rcptr<L3DAnimInstance> anim = instance.CreateAnim("walk");
  EXPECT_EQ(loaded, (std::vector<std::pair<std::string, uint32_t>>{{"skin_tex", 1}, {"glow", 0}}));
  instance.SetAnim(anim, 1);
  EXPECT_EQ(material.currentMaterial, &anim->tracks[0].materials[0].material);
  EXPECT_EQ(material.currentMaterial->option->type, 3u);
  EXPECT_EQ(instance.materialFlags, 0u);
  instance.SetAnim({}, 0);
  EXPECT_EQ(material.currentMaterial, &material.ownMaterial);

  // Nothing matches: the host's default option, and the loader for the default texture.
  mw::Model plain = rig({key(0)});
  plain.parts[0].materials[0].name2 = "plain_tex";
  loaded.clear();
  L3DObjectInstance& bare = make(plain, {0, recordingLoader, 0});
  EXPECT_EQ(firstPart(bare).materials[0].ownMaterial.option.Get(), &host.defaultOption);
  EXPECT_EQ(loaded, (std::vector<std::pair<std::string, uint32_t>>{{"plain_tex", 1}}));

  // An option of a kind no shader has.
  kosm::DList<L3D_RENDERER_SHADEROPT> options;
  kosm::rcptr<L3D_RENDERER_SHADEROPT> option;
  L3D_RENDERER_SHADEROPT_NORMAL::New(option);
  option->type = 7;
  options.AddTail(option);
  L3D_ANIMINST_MAT made;
  EXPECT_EQ(fatal([&] { made.Create(options, &bare, firstPart(bare).materials[0], "body", "skin"); }),
            "[L3D_ANIMINST_MAT::Create] 認識できないシェーダタイプ(7)");
}

TEST_F(Instances, AttachedSpheresFollowTheirBones) {
  // Two spheres of one kind-3 group on different bones; bone b turns the part's x axis into y.
  mw::Model m = rig({key(0)}, {bone("a", 0), bone("b", 0)});
  const double h = M_PI / 4;
  m.anims[0].motions[2].keys = {key(0, {}, {0, 0, float(std::sin(h)), float(std::cos(h))})};
  mw::CollGroup hits;
  hits.type = 3;
  hits.spheres.resize(2);
  hits.spheres[0].bone = 1;
  hits.spheres[1].bone = 2;
  for (mw::Sphere& sphere : hits.spheres) sphere.centre[0] = 1;
  m.collGroups = {hits};
  L3DObjectInstance& instance = make(m);
  EXPECT_EQ(instance.sphereCount, 0u);  // kind 3 follows nodes, not the instance
  instance.SetAnim(instance.CreateAnim("walk"), 1);
  instance.ForwardAnimFrame();
  const L3D_COLLINST_SPHERE* spheres = instance.collGroupInstances.GetFirst()->spheres.Get();
  EXPECT_NEAR(spheres[0].centre[0], 1.0f, 1e-6f);
  EXPECT_NEAR(spheres[0].centre[1], 0.0f, 1e-6f);
  EXPECT_NEAR(spheres[1].centre[0], 0.0f, 1e-6f);
  EXPECT_NEAR(spheres[1].centre[1], 1.0f, 1e-6f);
  EXPECT_NEAR(instance.bspheres[3].centre[0], 0.5f, 1e-6f);
}

// ---- Part groups, look-ups, animation switches ----

TEST_F(Instances, PartGroupLevelsAndCycles) {
  mw::Model m = rig({key(0)}, {bone("a", 1)});
  for (const char* name : {"b", "c", "d", "e"}) {
    mw::Part p = m.parts[0];
    p.name = name;
    p.bones.clear();
    m.parts.push_back(p);
  }
  auto entry = [](uint32_t part, uint32_t parent, uint32_t parentBone = 0) {
    mw::PartGroupEntry e;
    e.part = part;
    e.parentPart = parent;
    e.parentBone = parentBone;
    return e;
  };
  // body (root), b on body's bone a, c on b; d and e hang on each other, reachable from no root.
  m.partGroups[0].entries = {entry(1, 0), entry(2, 1, 1), entry(3, 2), entry(4, 5), entry(5, 4)};
  mw::PartGroup cyclic;
  cyclic.entries = {entry(1, 0), entry(2, 1), entry(3, 2), entry(2, 3)};  // b under c under b ...
  m.partGroups.push_back(cyclic);
  m.anims[0].motions.resize(2);
  for (uint32_t p = 2; p <= 5; ++p) {
    mw::Motion motion;
    motion.part = p;
    m.anims[0].motions.push_back(motion);
  }
  m.anims[0].partGroup = 1;
  L3DObjectInstance& instance = make(m);
  L3DPartGroupInstance& group = *instance.partGroupInstances.GetFirst();
  std::vector<std::string> levels;
  for (auto it = group.levels.Begin(); it != group.levels.End(); it = group.levels.Next(it)) {
    std::string names;
    for (uint32_t i = 0; i < group.levels.GetData(it)->count; ++i)
      names += group.levels.GetData(it)->entries[i].part->data->name.Get();
    levels.push_back(names);
  }
  EXPECT_EQ(levels, (std::vector<std::string>{"body", "b", "c"}));
  EXPECT_STREQ(group.levels.GetFirst()->entries[0].part->data->name.Get(), "body");

  // Posing through the group: b follows body's bone, d (on no level) keeps its pose.
  instance.SetAnim(instance.CreateAnim("walk"), 1);
  ASSERT_TRUE(instance.currentPartGroup);
  instance.transform.position[0] = 3;
  instance.ForwardAnimFrame();
  EXPECT_FLOAT_EQ(instance.GetPartMatrix("b", "")->worldMatrix(3, 0), 3.0f);
  EXPECT_FLOAT_EQ(instance.GetPartMatrix("d", "")->worldMatrix(3, 0), 0.0f);

  // The cyclic group stops at a depth of its entry count and says so.
  L3DPartGroupInstance& cycle = *instance.partGroupInstances.GetData(
      instance.partGroupInstances.Next(instance.partGroupInstances.Begin()));
  EXPECT_EQ(cycle.levels.GetCount(), 4u);
  takeLog();
  cycle.Create(&instance, cycle.data);
  EXPECT_NE(takeLog().find("[L3DPartGroupInstance::_BuildDataSet]"), std::string::npos);
}

TEST_F(Instances, LookupsAndTheAnimationCache) {
  L3DObjectInstance& instance = make(rig({key(0)}, {bone("a", 1)}));
  EXPECT_EQ(instance.GetPartMatrix("BODY", ""), &firstPart(instance).rootNode);
  EXPECT_EQ(instance.GetPartMatrix("body", "a"), &firstPart(instance).GetBoneOrder()[0].bone->node);
  EXPECT_EQ(instance.GetPartMatrix("body", "nobone"), nullptr);
  EXPECT_EQ(instance.GetPartMatrix("nopart", ""), nullptr);
  EXPECT_EQ(instance.GetPartMat("nopart", "skin"), nullptr);
  EXPECT_EQ(instance.GetPartMat("body", "Skin"), firstPart(instance).materials.Get());
  EXPECT_EQ(fatal([&] { instance.GetPartMat("body", "hair"); }),
            "[L3DPartInstance::GetMat] 指定されたマテリアルは見つかりません(hair)");
  EXPECT_EQ(instance.CreateAnim("WALK").Get(), instance.CreateAnim("walk").Get());
  EXPECT_EQ(instance.animInstances.GetCount(), 1u);
}

TEST_F(Instances, SetAnimRestartsAndResumes) {
  mw::Model m = rig({key(0), key(10, {10, 0, 0})}, {}, 20);
  m.events = {effectEvent(3, 3)};
  mw::Anim second = m.anims[0];
  second.name = "run";
  second.events = {effectEvent(1, 100)};
  m.anims.push_back(second);
  L3DObjectInstance& instance = make(m);
  host.stopped.clear();
  host.detached.clear();

  // No animation acts as a restart, whatever the flag.
  instance.ForwardAnimFrame();
  instance.SetAnim({}, 0);
  EXPECT_EQ(host.stopped, std::vector<const void*>{&instance});
  EXPECT_EQ(host.detached, std::vector<const void*>{&instance});
  EXPECT_EQ(instance.ownEvents.frame, -1);

  kosm::rcptr<L3DAnimInstance> walk = instance.CreateAnim("walk"), run = instance.CreateAnim("run");
  instance.SetAnim(walk, 1);
  for (int i = 0; i < 3; ++i) instance.ForwardAnimFrame();
  const float x = firstPart(instance).rootNode.position[0];
  EXPECT_FLOAT_EQ(x, 2.0f);
  // Without restart: the own events keep their frame, the animation's events start over, and a
  // node already on the animation's track keeps its place.
  host.effects.clear();
  instance.SetAnim(run, 0);
  EXPECT_EQ(instance.ownEvents.frame, 2);
  EXPECT_EQ(instance.activeEventSets.GetCount(), 2u);
  instance.ForwardAnimFrame();  // own frame 3, run's frame 0
  instance.ForwardAnimFrame();  // run's frame 1
  std::vector<uint32_t> numbers;
  for (const PlayedEffect& e : host.effects) numbers.push_back(e.number);
  EXPECT_EQ(numbers, (std::vector<uint32_t>{3, 100}));
  EXPECT_FLOAT_EQ(firstPart(instance).rootNode.position[0], 1.0f);  // run restarted its own track
  instance.SetAnim(walk, 0);
  instance.ForwardAnimFrame();
  EXPECT_FLOAT_EQ(firstPart(instance).rootNode.position[0], 0.0f);
}

}  // namespace

namespace {

// The fuzz target's richest seed (bones, morphs, a part hung on a bone, every event kind) builds and
// runs without a fatal report, so the fuzzer starts from an instance that really moves.
TEST_F(Instances, TheFuzzSeedRuns) {
  std::ifstream file(TALVERIN_SOURCE_DIR "/fuzz/corpus/model_instance/rich.dgo", std::ios::binary);
  ASSERT_TRUE(file.good());
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  kosm::DData stream;
  mw::openMemory(stream, bytes, "rich.dgo");
  kosm::rcptr<L3DObjectData> data;
  data.New();
  data->Load(stream);
  kosm::rcptr<L3DObjectInstance> instance;
  instance.New();
  instances.push_back(instance);
  instance->Create(&host, data, {});
  instance->SetAnim(instance->CreateAnimFromData(data->anims.GetFirst()), 1);
  for (int i = 0; i < 60; ++i) instance->ForwardAnimFrame();
  EXPECT_EQ(instance->ownEvents.count, 6u);
  EXPECT_NE(instance->residentEvents.GetCount(), 0u);
  EXPECT_GT(host.sounds.size(), 0u);
}

}  // namespace
