// Writes model files ("dgo") field by field for tests, fuzz seeds and benchmarks: a plain little-
// endian builder, a data model of every section, emitted exactly as the given version stores it, and
// the final mask (each byte XORed with the low 8 bits of its position).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/DData.h"

namespace modelwriter {

// Opens `bytes` (copied) as a read-only stream named `name`.
void openMemory(kosm::DData& stream, const std::string& bytes, const char* name);
// The same over the caller's bytes, which must outlive the stream (no copy: for benchmarks).
void openMemoryView(kosm::DData& stream, const std::string& bytes, const char* name);

class Bytes {
 public:
  void u8(uint8_t v) { out += char(v); }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
  }
  void i32(int32_t v) { u32(uint32_t(v)); }
  void f32(float v);
  void floats(const float* v, int n) {
    for (int i = 0; i < n; ++i) f32(v[i]);
  }
  void str(std::string_view s) {
    u32(uint32_t(s.size()));
    out.append(s);
  }
  void raw(std::string_view s) { out.append(s); }
  std::string out;
};

// The mask of every model and effect file.
std::string mask(const std::string& plain);

// A string reference into a pool: null, or (offset, length). Stored with any non-zero base.
struct Ref {
  bool null = true;
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t base = 0x10000000;
};
inline Ref ref(uint32_t offset, uint32_t length) { return {false, offset, length}; }
// Appends `text` to a name pool and refers to it.
inline Ref poolRef(std::string& pool, std::string_view text) {
  const uint32_t offset = uint32_t(pool.size());
  pool.append(text);
  return ref(offset, uint32_t(text.size()));
}

struct Shader {
  uint32_t type = 0;
  float colorA[4] = {1, 1, 1, 1};
  float colorB[4] = {0, 0, 0, 0};
  Ref texture, texture2;
  float param = 0.5f, param2 = 0.25f;
  float fur[3] = {1, 2, 3};
  Ref partName, materialName;
  uint32_t blend = 0;  // versions before 3 store a byte
  float edgeWidth = 0;
  float edgeColor[4] = {0, 0, 0, 1};
  uint32_t wrap = 0;
};

struct TexArea {
  Ref area, part, material, texture;
  float u = 0, v = 0, uExtent = 1, vExtent = 1;
};

struct Event {
  uint32_t type = 5;
  uint32_t frame = 0;
  Ref name1, name2, name3, name4, name5, name6, name7;  // in the order the type stores them
  int32_t group = 0;                                    // SE
  uint32_t number = 0;            // SE sound, EFFECT number, GOFRAME target, SETCOLL flags
  std::vector<uint32_t> choices;  // SE
  int32_t value = -1;             // EFFECT
  uint8_t bytes[3] = {};          // TEXANIM flags
  float floats[10] = {};          // EFFECT offset/rotation/scale, TEXANIM values
  uint32_t periods[2] = {};       // TEXANIM
};

struct Material {
  std::string name = "mat";
  uint32_t flags = 0;
  std::string name2 = "";
  uint32_t primitiveType = 4;
  uint32_t primitiveCount = 1;
  std::vector<uint32_t> indices{0, 1, 2};
  std::vector<std::array<uint32_t, 4>> vrefs;  // position, normal, colour, uv
  bool hasExtra = false;
  uint32_t extraCountOverride = UINT32_MAX;  // stores this count instead of the real one
  std::vector<std::array<uint32_t, 2>> extra;
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 3>> normals;
  float pivot[3] = {0, 0, 0};
};

struct MapEntry {
  uint32_t material = 0, vertex = 0;
  float values[6] = {};
};

struct Map {
  std::string name;
  std::vector<MapEntry> entries;
};

struct Bone {
  std::string name = "bone";
  std::string weightMap = "";
  float a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
  uint32_t flags = 0;
  std::vector<Bone> children;
};

struct Pack {
  uint32_t material = 0;
  std::vector<std::string> vertices;  // 56 bytes each
  uint32_t blendCount = 0;
  uint32_t extraCountOverride = UINT32_MAX;
  std::vector<std::string> extra;  // 72 bytes each
  std::string indexBytes;
  uint32_t primitiveType = 4;
  uint32_t primitiveCount = 1;
  std::vector<uint32_t> matrices;
};

struct Part {
  std::string name = "part";
  std::string pool;
  std::vector<uint32_t> colors;
  std::vector<std::array<float, 2>> uvs;
  std::vector<Material> materials;
  std::vector<Map> weightMaps;
  std::vector<Map> morphMaps;
  std::vector<Bone> bones;
  std::vector<Shader> shaders;
  std::vector<Pack> packs;  // written for version 2 and later
};

struct PartGroupEntry {
  uint32_t part = 1;
  std::string pool;
  uint32_t parentPart = 0, parentBone = 0;
  float offset[3] = {0, 0, 0};
  std::vector<Shader> shaders;
};

struct PartGroup {
  std::string name = "group";
  std::vector<PartGroupEntry> entries;
};

struct Sphere {
  uint32_t part = 1, bone = 0;
  float centre[3] = {0, 0, 0};
  float radius = 1;
};

struct CollGroup {
  std::string name = "coll", name2 = "";
  uint32_t type = 0;
  uint32_t flags = 1;
  std::vector<Sphere> spheres;
};

struct Key {
  uint32_t frame = 0, flags = 0;
  float position[3] = {0, 0, 0};
  float rotation[4] = {0, 0, 0, 1};
  float scale[3] = {1, 1, 1};
};

struct Morph {
  uint32_t frame = 0, map = 0;
};

struct MorphGroup {
  std::string name = "morph";
  std::vector<Morph> morphs;
};

struct Motion {
  uint32_t part = 1, bone = 0;
  std::vector<Key> keys;
  std::vector<MorphGroup> morphGroups;
};

struct Anim {
  std::string name = "anim";
  std::string pool;
  uint32_t flags = 0, lastFrame = 30, loopFrame = 0, partGroup = 1;
  std::vector<Shader> shaders;
  std::vector<TexArea> texAreas;
  std::vector<Event> events;
  std::vector<Motion> motions;
};

struct Model {
  uint32_t magic = 0x4F44334C;
  uint32_t version = 16;
  std::string name = "model";
  std::string pool;
  std::vector<Shader> shaders;
  std::vector<TexArea> texAreas;
  std::vector<Event> events;
  std::vector<Part> parts;
  std::vector<PartGroup> partGroups;
  std::vector<CollGroup> collGroups;
  uint32_t oldCollisions = 0;  // records written for versions 0 to 3
  uint32_t legacyA = 0;        // records written for version 6
  uint32_t legacyB = 0;        // records written for versions 0 to 6
  std::vector<Anim> anims;

  std::string plain() const;
  std::string masked() const { return mask(plain()); }
};

// The writer's usual model: one part (a triangle, one material, one bone with a weight map), one part
// group listing it, one collision group, one animation moving the part and the bone.
Model simpleModel(uint32_t version = 16);

// A 56-byte renderer vertex.
std::string vertexBytes(const float position[3], const uint8_t indices[4] = nullptr,
                        const float weights[4] = nullptr);

// Part "body" with bones root and child (its instances' matrices 1 and 2), one white colour and one
// texture coordinate; the caller adds materials, packs and options.
inline Part twoBonePart() {
  Part p;
  p.name = "body";
  p.colors = {0xFFFFFFFF};
  p.uvs = {{0, 0}};
  Bone child;
  child.name = "child";
  Bone root;
  root.name = "root";
  root.children.push_back(child);
  p.bones.push_back(root);
  return p;
}

// A model of the one part, shown by one part group.
inline Model onePartModel(Part part) {
  Model m;
  m.parts.push_back(std::move(part));
  PartGroup g;
  g.entries.push_back(PartGroupEntry{});
  m.partGroups.push_back(g);
  return m;
}

}  // namespace modelwriter
