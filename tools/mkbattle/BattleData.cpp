#include "tools/mkbattle/BattleData.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "model3d/tests/EffectWriter.h"
#include "model3d/tests/ModelWriter.h"

namespace mkbattle {

namespace {

namespace mw = modelwriter;
namespace ew = effectwriter;

using Vec3 = std::array<float, 3>;

// One 56-byte renderer vertex: position, blend weights and indices, normal, colour, texture coordinate.
struct Vertex {
  Vec3 position{};
  Vec3 normal{0, 1, 0};
  uint32_t color = 0xFFFFFFFF;
  float uv[2] = {0, 0};
};

std::string vertexBytes(const Vertex& v) {
  mw::Bytes b;
  b.floats(v.position.data(), 3);
  const float weights[4] = {1, 0, 0, 0};
  b.floats(weights, 4);
  for (int i = 0; i < 4; ++i) b.u8(0);
  b.floats(v.normal.data(), 3);
  b.u32(v.color);
  b.floats(v.uv, 2);
  return b.out;
}

// A triangle list. Every face is written with both windings, so that it shows from either side
// whatever the camera's handedness.
struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;

  // The quad a, b, c, d (in order around its edge) with its normal, in one colour.
  void quad(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, const Vec3& normal, uint32_t color) {
    const Vec3* corners[4] = {&a, &b, &c, &d};
    const float uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int side = 0; side < 2; ++side) {
      const uint16_t base = uint16_t(vertices.size());
      for (int k = 0; k < 4; ++k) {
        Vertex v;
        v.position = *corners[k];
        for (int i = 0; i < 3; ++i) v.normal[i] = side == 0 ? normal[i] : -normal[i];
        v.color = color;
        v.uv[0] = uvs[k][0];
        v.uv[1] = uvs[k][1];
        vertices.push_back(v);
      }
      const uint16_t front[6] = {0, 1, 2, 0, 2, 3}, back[6] = {0, 2, 1, 0, 3, 2};
      for (uint16_t k : side == 0 ? front : back) indices.push_back(uint16_t(base + k));
    }
  }

  // An axis-aligned box around `centre` with half sizes `half`; the top face in `top`, the sides in
  // `side`.
  void box(const Vec3& centre, const Vec3& half, uint32_t side, uint32_t top) {
    const float x0 = centre[0] - half[0], x1 = centre[0] + half[0];
    const float y0 = centre[1] - half[1], y1 = centre[1] + half[1];
    const float z0 = centre[2] - half[2], z1 = centre[2] + half[2];
    quad({x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}, {0, 1, 0}, top);
    quad({x0, y0, z0}, {x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0}, {0, -1, 0}, side);
    quad({x0, y0, z1}, {x0, y1, z1}, {x1, y1, z1}, {x1, y0, z1}, {0, 0, 1}, side);
    quad({x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, {0, 0, -1}, side);
    quad({x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}, {-1, 0, 0}, side);
    quad({x1, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {x1, y1, z0}, {1, 0, 0}, side);
  }
};

// A key of a motion: frame, position offset, rotation about y in radians, uniform scale.
mw::Key key(uint32_t frame, Vec3 position = {0, 0, 0}, float yaw = 0.0f, float scale = 1.0f) {
  mw::Key k;
  k.frame = frame;
  for (int i = 0; i < 3; ++i) k.position[i] = position[i];
  k.rotation[1] = std::sin(yaw / 2);
  k.rotation[3] = std::cos(yaw / 2);
  for (float& s : k.scale) s = scale;
  return k;
}

// An animation moving the part by its keys and holding both bones still.
mw::Anim anim(const std::string& name, uint32_t lastFrame, uint32_t loopFrame, std::vector<mw::Key> keys) {
  mw::Anim a;
  a.name = name;
  a.lastFrame = lastFrame;
  a.loopFrame = loopFrame;
  mw::Motion part;
  part.keys = std::move(keys);
  a.motions.push_back(part);
  for (uint32_t bone = 1; bone <= 2; ++bone) {
    mw::Motion still;
    still.bone = bone;
    still.keys.push_back(mw::Key{});
    a.motions.push_back(still);
  }
  return a;
}

mw::CollGroup spheres(const std::string& name, uint32_t type, std::vector<std::pair<Vec3, float>> list) {
  mw::CollGroup g;
  g.name = name;
  g.type = type;
  for (const auto& [centre, radius] : list) {
    mw::Sphere s;
    s.bone = 1;
    for (int i = 0; i < 3; ++i) s.centre[i] = centre[i];
    s.radius = radius;
    g.spheres.push_back(s);
  }
  return g;
}

// A one-part model of the mesh: part "body" with the bones root and child, one material drawn from
// one pack, lit with `diffuse` over `ambient`.
mw::Model meshModel(const std::string& name, const Mesh& mesh, const std::array<float, 4>& diffuse,
                    const std::array<float, 4>& ambient) {
  mw::Part p = mw::twoBonePart();
  mw::Material mat;
  mat.name = "skin";
  // The material's own triangles are the mesh as drawn: each vertex's position, normal, colour
  // and texture coordinate.
  for (const Vertex& v : mesh.vertices) {
    const uint32_t index = uint32_t(mat.positions.size());
    mat.positions.push_back(v.position);
    mat.normals.push_back(v.normal);
    p.colors.push_back(v.color);
    p.uvs.push_back({v.uv[0], v.uv[1]});
    // The part starts with one colour and one texture coordinate of its own.
    mat.vrefs.push_back({index, index, index + 1, index + 1});
  }
  mat.indices.assign(mesh.indices.begin(), mesh.indices.end());
  mat.primitiveCount = uint32_t(mesh.indices.size() / 3);
  p.materials.push_back(mat);

  mw::Pack pack;
  for (const Vertex& v : mesh.vertices) pack.vertices.push_back(vertexBytes(v));
  for (uint16_t index : mesh.indices) {
    pack.indexBytes += char(index & 0xFF);
    pack.indexBytes += char(index >> 8);
  }
  pack.primitiveType = 4;
  pack.primitiveCount = uint32_t(mesh.indices.size() / 3);
  p.packs.push_back(pack);

  mw::Shader option;
  for (int i = 0; i < 4; ++i) {
    option.colorA[i] = diffuse[i];
    option.colorB[i] = ambient[i];
  }
  option.materialName = mw::poolRef(p.pool, mat.name);
  p.shaders.push_back(option);

  mw::Model m = mw::onePartModel(std::move(p));
  m.name = name;
  return m;
}

uint32_t argb(float r, float g, float b) {
  auto byte = [](float c) { return uint32_t(std::lround(std::fmin(std::fmax(c, 0.0f), 1.0f) * 255.0f)); };
  return 0xFF000000u | byte(r) << 16 | byte(g) << 8 | byte(b);
}

// A fighter: a body block with a visor on its front (+z, the way it faces), a body of two type-0
// spheres (radius 0.4, from 0.1 to 1.5 above the feet), two type-3 spheres where it can be hit and one
// type-4 sphere in front, what its attacks hit with. Animations: "default" and "normal" stand,
// "walk" bobs, "attack" lunges, "damage" leans back.
std::string fighter(float r, float g, float b) {
  Mesh mesh;
  mesh.box({0, 0.8f, 0}, {0.35f, 0.7f, 0.25f}, argb(r, g, b),
           argb(r * 0.8f + 0.2f, g * 0.8f + 0.2f, b * 0.8f + 0.2f));
  mesh.box({0, 1.2f, 0.3f}, {0.22f, 0.1f, 0.06f}, argb(0.95f, 0.95f, 0.8f), argb(1, 1, 0.9f));
  mesh.box({0, 0.9f, 0.45f}, {0.08f, 0.08f, 0.2f}, argb(0.3f, 0.3f, 0.3f), argb(0.5f, 0.5f, 0.5f));
  mw::Model m = meshModel("fighter", mesh, {0.9f, 0.9f, 0.9f, 1}, {0.2f, 0.2f, 0.2f, 0});
  m.collGroups.push_back(spheres("body", 0, {{{0, 0.5f, 0}, 0.4f}, {{0, 1.1f, 0}, 0.4f}}));
  m.collGroups.push_back(spheres("hurt", 3, {{{0, 0.5f, 0}, 0.45f}, {{0, 1.1f, 0}, 0.45f}}));
  m.collGroups.push_back(spheres("fist", 4, {{{0, 0.9f, 0.75f}, 0.35f}}));
  m.anims.push_back(anim("default", 1, 0, {key(0)}));
  m.anims.push_back(anim("normal", 60, 0, {key(0), key(30, {0, 0.03f, 0}), key(60)}));
  m.anims.push_back(
      anim("walk", 20, 0, {key(0), key(5, {0, 0.1f, 0}), key(10), key(15, {0, 0.1f, 0}), key(20)}));
  m.anims.push_back(anim("attack", 18, 18, {key(0), key(6, {0, 0, 0.4f}), key(18)}));
  m.anims.push_back(anim("damage", 12, 12, {key(0), key(4, {0, 0, -0.25f}, 0.2f), key(12)}));
  return m.masked();
}

// A bullet: a small spinning cube whose type-4 sphere (radius 0.2) sits on its position; "normal"
// spins, "fadeout" and "erase" shrink it away, "hit" swells it.
std::string bullet(float r, float g, float b) {
  Mesh mesh;
  mesh.box({0, 0, 0}, {0.12f, 0.12f, 0.12f}, argb(r, g, b), argb(1, 1, 1));
  mw::Model m = meshModel("bullet", mesh, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 0});
  m.collGroups.push_back(spheres("shot", 4, {{{0, 0, 0}, 0.2f}}));
  const float turn = 6.2831853f;
  m.anims.push_back(anim("normal", 40, 0, {key(0), key(20, {}, turn / 2), key(40, {}, turn)}));
  m.anims.push_back(anim("fadeout", 10, 10, {key(0), key(10, {}, 0, 0.0f)}));
  m.anims.push_back(anim("hit", 6, 6, {key(0), key(3, {}, 0, 1.8f), key(6, {}, 0, 0.0f)}));
  m.anims.push_back(anim("erase", 4, 4, {key(0), key(4, {}, 0, 0.0f)}));
  return m.masked();
}

// The stage: a 12 x 12 floor in two shades inside a yard walled at 11 units, with four pillars in the
// yard's corners, and a sky box 40 units out, so that every view a camera takes meets the stage's own
// faces (a frame clears depth only); "start" holds still. The fighters walk within 5 units of the
// middle and each camera stays within 4 units of its fighter: from there to the fighters no line of
// sight comes near a pillar.
std::string stage() {
  Mesh mesh;
  // The sky: each face of a 80-unit box, seen from inside; the fog takes it to its colour.
  mesh.box({0, 0, 0}, {40, 40, 40}, argb(0.5f, 0.6f, 0.75f), argb(0.55f, 0.65f, 0.85f));
  // The yard round the floor, out to the walls, in four strips.
  const uint32_t yard = argb(0.3f, 0.32f, 0.28f);
  mesh.quad({-11, 0, -11}, {-11, 0, -6}, {11, 0, -6}, {11, 0, -11}, {0, 1, 0}, yard);
  mesh.quad({-11, 0, 6}, {-11, 0, 11}, {11, 0, 11}, {11, 0, 6}, {0, 1, 0}, yard);
  mesh.quad({-11, 0, -6}, {-11, 0, 6}, {-6, 0, 6}, {-6, 0, -6}, {0, 1, 0}, yard);
  mesh.quad({6, 0, -6}, {6, 0, 6}, {11, 0, 6}, {11, 0, -6}, {0, 1, 0}, yard);
  // The walls, four units high, facing in.
  const uint32_t wall = argb(0.55f, 0.5f, 0.45f);
  mesh.quad({-11, 0, 11}, {11, 0, 11}, {11, 4, 11}, {-11, 4, 11}, {0, 0, -1}, wall);
  mesh.quad({-11, 0, -11}, {-11, 4, -11}, {11, 4, -11}, {11, 0, -11}, {0, 0, 1}, wall);
  mesh.quad({11, 0, -11}, {11, 4, -11}, {11, 4, 11}, {11, 0, 11}, {-1, 0, 0}, wall);
  mesh.quad({-11, 0, -11}, {-11, 0, 11}, {-11, 4, 11}, {-11, 4, -11}, {1, 0, 0}, wall);
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 6; ++k) {
      const float x0 = -6.0f + 2.0f * float(i), z0 = -6.0f + 2.0f * float(k);
      const uint32_t shade = (i + k) % 2 == 0 ? argb(0.45f, 0.55f, 0.4f) : argb(0.35f, 0.45f, 0.3f);
      mesh.quad({x0, 0, z0}, {x0, 0, z0 + 2}, {x0 + 2, 0, z0 + 2}, {x0 + 2, 0, z0}, {0, 1, 0}, shade);
    }
  for (float x : {-9.5f, 9.5f})
    for (float z : {-9.5f, 9.5f})
      mesh.box({x, 1.5f, z}, {0.4f, 1.5f, 0.4f}, argb(0.6f, 0.55f, 0.5f), argb(0.8f, 0.75f, 0.7f));
  mw::Model m = meshModel("arena", mesh, {0.9f, 0.9f, 0.9f, 1}, {0.3f, 0.3f, 0.3f, 0});
  m.anims.push_back(anim("start", 1, 0, {key(0)}));
  return m.masked();
}

// A score tip: a small gold diamond turning once a second ("normal").
std::string scoretip() {
  Mesh mesh;
  mesh.box({0, 0, 0}, {0.1f, 0.1f, 0.1f}, argb(0.9f, 0.75f, 0.2f), argb(1, 0.9f, 0.4f));
  mw::Model m = meshModel("tip", mesh, {1, 1, 1, 1}, {0.4f, 0.4f, 0.4f, 0});
  const float turn = 6.2831853f;
  m.anims.push_back(anim("normal", 60, 0, {key(0), key(30, {0, 0.1f, 0}, turn / 2), key(60, {}, turn)}));
  return m.masked();
}

// Effect data: effect 0 shows image 0 as a quad for 12 frames, effect 1 for 30.
std::string effects() {
  ew::Data d;
  for (int32_t life : {12, 30}) {
    ew::Root root;
    root.rootPart.events.push_back(ew::ev(0, 3).u(0).i(-1).u(0));
    root.rootPart.events.push_back(ew::ev(life, 0));
    d.roots.push_back(root);
  }
  return d.masked();
}

// A 24-bit bottom-up BMP of `size` x `size` pixels whose grey level is `level` (x, y).
template <typename F>
std::string greyBitmap(int32_t size, F level) {
  mw::Bytes b;
  const uint32_t row = uint32_t(size * 3 + 3) & ~3u;
  const uint32_t pixels = row * uint32_t(size);
  b.raw("BM");
  b.u32(54 + pixels);
  b.u32(0);
  b.u32(54);
  b.u32(40);
  b.i32(size);
  b.i32(size);
  b.u8(1), b.u8(0), b.u8(24), b.u8(0);
  b.u32(0);
  b.u32(pixels);
  b.u32(2835), b.u32(2835), b.u32(0), b.u32(0);
  for (int32_t y = 0; y < size; ++y) {
    for (int32_t x = 0; x < size; ++x) {
      const uint8_t v = level(x, y);
      b.u8(v), b.u8(v), b.u8(v);
    }
    for (uint32_t pad = uint32_t(size * 3); pad < row; ++pad) b.u8(0);
  }
  return b.out;
}

}  // namespace

const std::vector<std::string>& fighterNames() {
  static const std::vector<std::string> names = {"red", "blue"};
  return names;
}

std::map<std::string, std::string> battleFiles() {
  std::map<std::string, std::string> files;
  // The effects' one texture ("effdef0" beside the definition, its opacity in "effdef0_a"): a white
  // dot, opaque in the middle.
  ew::Definition definition = ew::simpleDefinition();
  definition.textureOptions = {0};
  files["system/effect/effdef.dat"] = definition.masked();
  constexpr int32_t kDot = 32;
  files["system/effect/effdef0.bmp"] = greyBitmap(kDot, [](int32_t, int32_t) { return uint8_t(255); });
  files["system/effect/effdef0_a.bmp"] = greyBitmap(kDot, [](int32_t x, int32_t y) {
    const float dx = (float(x) + 0.5f) / kDot * 2 - 1, dy = (float(y) + 0.5f) / kDot * 2 - 1;
    const float d = std::sqrt(dx * dx + dy * dy);
    return uint8_t(d >= 1.0f ? 0 : std::lround(255.0f * (1.0f - d)));
  });
  files["system/effect/effdata.dat"] = effects();
  files["system/tips/coin.dgo"] = scoretip();
  files["stage/arena/main.dgo"] = stage();
  // The floor shadow: dark grey, its opacity falling off from the middle (the "_a" picture).
  constexpr int32_t kShadow = 32;
  files["stage/arena/shadow.bmp"] = greyBitmap(kShadow, [](int32_t, int32_t) { return uint8_t(24); });
  files["stage/arena/shadow_a.bmp"] = greyBitmap(kShadow, [](int32_t x, int32_t y) {
    const float dx = (float(x) + 0.5f) / kShadow * 2 - 1, dy = (float(y) + 0.5f) / kShadow * 2 - 1;
    const float d = std::sqrt(dx * dx + dy * dy);
    return uint8_t(d >= 1.0f ? 0 : std::lround(160.0f * (1.0f - d * d)));
  });
  const float colours[2][3] = {{0.85f, 0.2f, 0.15f}, {0.15f, 0.35f, 0.9f}};
  for (size_t i = 0; i < fighterNames().size(); ++i) {
    const std::string folder = "players/" + fighterNames()[i] + "/";
    const float* c = colours[i];
    files[folder + "body.dgo"] = fighter(c[0], c[1], c[2]);
    files[folder + "shot.dgo"] = bullet(c[0] * 0.5f + 0.5f, c[1] * 0.5f + 0.5f, c[2] * 0.5f + 0.5f);
    files[folder + "effdata.dat"] = effects();
  }
  return files;
}

}  // namespace mkbattle
