/*
 * Builds model files byte by byte for tests. Model::plain writes the header, shaders, texture
 * areas, events, parts, part groups, collisions, legacy blocks and animations in that order, with
 * a u32 count ahead of each list. The version decides which fields and whole blocks are written,
 * so one description can be emitted in several layouts. The put helpers each write one record, and
 * putBones recurses into children. vertexBytes builds one packed vertex, and simpleModel gives a
 * small complete model that the other helpers serialise.
 */
#include "model3d/tests/ModelWriter.h"

#include <cstring>

#include "base/tests/MemoryData.h"

namespace modelwriter {

void openMemory(kosm::DData& stream, const std::string& bytes, const char* name) {
  memorydata::openCopy(stream, bytes, name);
}

void openMemoryView(kosm::DData& stream, const std::string& bytes, const char* name) {
  memorydata::openView(stream, bytes, name);
}

void Bytes::f32(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  u32(bits);
}

std::string mask(const std::string& plain) {
  std::string out = plain;
  // Each byte is XORed with the low 8 bits of its offset, so masking twice gives back the plain
  // bytes. A byte 0x41 at offset 1 becomes 0x40, and offset 256 uses key 0 again.
  for (size_t i = 0; i < out.size(); ++i) out[i] = char(uint8_t(out[i]) ^ uint8_t(i & 0xFF));
  return out;
}

namespace {

void putRef(Bytes& b, const Ref& r) {
  // A reference is three words: base plus offset, base, and length. A null reference is three
  // zeros.
  if (r.null) {
    b.u32(0);
    b.u32(0);
    b.u32(0);
    return;
  }
  b.u32(r.base + r.offset);
  b.u32(r.base);
  b.u32(r.length);
}

void putShaders(Bytes& b, const std::vector<Shader>& shaders, uint32_t version) {
  b.u32(uint32_t(shaders.size()));
  for (const Shader& s : shaders) {
    b.u32(s.type);
    // The type selects the payload. Type 2, for example, writes both colours, the texture
    // reference, param and the three fur floats before the common trailer below.
    switch (s.type) {
      case 0:
        b.floats(s.colorA, 4);
        b.floats(s.colorB, 4);
        break;
      case 1:
      case 2:
        b.floats(s.colorA, 4);
        b.floats(s.colorB, 4);
        putRef(b, s.texture);
        b.f32(s.param);
        if (s.type == 2) b.floats(s.fur, 3);
        break;
      case 3:
        putRef(b, s.texture);
        b.f32(s.param);
        break;
      case 4:
      case 5:
        putRef(b, s.texture);
        b.f32(s.param);
        putRef(b, s.texture2);
        b.f32(s.param2);
        if (s.type == 5) b.floats(s.fur, 3);
        break;
      case 10:
        b.floats(s.colorA, 4);
        b.floats(s.colorB, 4);
        putRef(b, s.texture);
        putRef(b, s.texture2);
        break;
      default:
        break;  // an unknown type: nothing more, the loader stops at it
    }
    putRef(b, s.partName);
    putRef(b, s.materialName);
    // From version 3 the blend is a full word; before that only its low byte is written, so blend
    // 0x1FF is stored as 0xFF.
    if (version >= 3)
      b.u32(s.blend);
    else
      b.u8(uint8_t(s.blend));
    b.f32(s.edgeWidth);
    b.floats(s.edgeColor, 4);
    if (version >= 14) b.u32(s.wrap);
  }
}

void putTexAreas(Bytes& b, const std::vector<TexArea>& areas) {
  b.u32(uint32_t(areas.size()));
  for (const TexArea& a : areas) {
    putRef(b, a.area);
    putRef(b, a.part);
    putRef(b, a.material);
    putRef(b, a.texture);
    b.f32(a.u);
    b.f32(a.v);
    b.f32(a.uExtent);
    b.f32(a.vExtent);
  }
}

void putEvents(Bytes& b, const std::vector<Event>& events, uint32_t version) {
  b.u32(uint32_t(events.size()));
  for (const Event& e : events) {
    b.u32(e.type);
    // Each type writes its own payload, and the frame word is always written last, whatever the
    // type.
    switch (e.type) {
      case 0:
        putRef(b, e.name1);
        putRef(b, e.name2);
        break;
      case 1:
        // Type 1 gains the signed group at version 9 and the counted choice list at version 13.
        if (version >= 9) b.i32(e.group);
        b.u32(e.number);
        if (version >= 13) {
          b.u32(uint32_t(e.choices.size()));
          for (uint32_t c : e.choices) b.u32(c);
        }
        putRef(b, e.name1);
        putRef(b, e.name2);
        break;
      case 2:
      case 3:
        b.u32(e.number);
        putRef(b, e.name1);
        putRef(b, e.name2);
        b.floats(e.floats, 10);
        putRef(b, e.name3);
        // Versions 10, 11 and 12 each append further fields, so a version 12 event carries all of
        // them.
        if (version >= 10) {
          putRef(b, e.name4);
          putRef(b, e.name5);
        }
        if (version >= 11) {
          putRef(b, e.name6);
          putRef(b, e.name7);
        }
        if (version >= 12) b.i32(e.value);
        break;
      case 4:
        putRef(b, e.name1);
        b.u32(e.number);
        break;
      case 5:
        b.u32(e.number);
        break;
      case 6:
        putRef(b, e.name1);
        putRef(b, e.name2);
        // Bytes and floats alternate here: a byte, two floats, a byte, two floats, two period
        // words, a byte, then four floats.
        b.u8(e.bytes[0]);
        b.floats(e.floats, 2);
        b.u8(e.bytes[1]);
        b.floats(e.floats + 2, 2);
        b.u32(e.periods[0]);
        b.u32(e.periods[1]);
        b.u8(e.bytes[2]);
        b.floats(e.floats + 4, 4);
        break;
      default:
        break;
    }
    b.u32(e.frame);
  }
}

void putMap(Bytes& b, const Map& m) {
  b.str(m.name);
  b.u32(uint32_t(m.entries.size()));
  for (const MapEntry& e : m.entries) {
    b.u32(e.material);
    b.u32(e.vertex);
    // Each entry is written as material, vertex and six floats.
    b.floats(e.values, 6);
  }
}

void putBones(Bytes& b, const std::vector<Bone>& bones, uint32_t version) {
  b.u32(uint32_t(bones.size()));
  // Bones are written depth first: each bone is followed at once by its own children, preceded by
  // their count. Flags exist only from version 15.
  for (const Bone& bone : bones) {
    b.str(bone.name);
    b.str(bone.weightMap);
    b.floats(bone.a, 3);
    b.floats(bone.b, 3);
    if (version >= 15) b.u32(bone.flags);
    putBones(b, bone.children, version);
  }
}

void putPart(Bytes& b, const Part& p, uint32_t version) {
  b.str(p.name);
  b.str(p.pool);
  b.u32(uint32_t(p.colors.size()));
  for (uint32_t c : p.colors) b.u32(c);
  b.u32(uint32_t(p.uvs.size()));
  for (const auto& uv : p.uvs) b.floats(uv.data(), 2);
  b.u32(uint32_t(p.materials.size()));
  for (const Material& m : p.materials) {
    b.str(m.name);
    b.u32(m.flags);
    b.str(m.name2);
    b.u32(m.primitiveType);
    b.u32(m.primitiveCount);
    b.u32(uint32_t(m.indices.size()));
    for (uint32_t i : m.indices) b.u32(i);
    b.u32(uint32_t(m.vrefs.size()));
    for (const auto& r : m.vrefs)
      for (uint32_t x : r) b.u32(x);
    if (version >= 16) {
      // A set override always wins; otherwise the count is the list size when hasExtra is set, and
      // 0 when it is not. Entries are written only under hasExtra, so an override of 5 with two
      // extras writes 5 followed by two pairs.
      const uint32_t stored = m.extraCountOverride != UINT32_MAX ? m.extraCountOverride
                              : m.hasExtra                       ? uint32_t(m.extra.size())
                                                                 : 0;
      b.u32(stored);
      if (m.hasExtra)
        for (const auto& e : m.extra) {
          b.u32(e[0]);
          b.u32(e[1]);
        }
    }
    b.u32(uint32_t(m.positions.size()));
    for (const auto& v : m.positions) b.floats(v.data(), 3);
    b.u32(uint32_t(m.normals.size()));
    for (const auto& v : m.normals) b.floats(v.data(), 3);
    // The material pivot is written from version 8 on.
    if (version >= 8) b.floats(m.pivot, 3);
  }
  b.u32(uint32_t(p.weightMaps.size()));
  for (const Map& m : p.weightMaps) putMap(b, m);
  b.u32(uint32_t(p.morphMaps.size()));
  for (const Map& m : p.morphMaps) putMap(b, m);
  putBones(b, p.bones, version);
  putShaders(b, p.shaders, version);
  // Below version 2 a part ends after its shaders, with no pack list.
  if (version < 2) return;
  b.u32(uint32_t(p.packs.size()));
  for (const Pack& k : p.packs) {
    b.u32(k.material);
    b.u32(uint32_t(k.vertices.size()));
    // Vertex records are written raw with no length each; strings from vertexBytes give 56 bytes
    // apiece.
    for (const std::string& v : k.vertices) b.raw(v);
    b.u32(k.blendCount);
    if (version >= 16) {
      // The same override rule applies as for materials, but without a hasExtra gate: the extra
      // strings are always written.
      b.u32(k.extraCountOverride != UINT32_MAX ? k.extraCountOverride : uint32_t(k.extra.size()));
      for (const std::string& v : k.extra) b.raw(v);
    }
    // The byte length is written, then the bytes themselves.
    b.u32(uint32_t(k.indexBytes.size()));
    b.raw(k.indexBytes);
    b.u32(k.primitiveType);
    b.u32(k.primitiveCount);
    b.u32(uint32_t(k.matrices.size()));
    for (uint32_t x : k.matrices) b.u32(x);
  }
}

void putPartGroup(Bytes& b, const PartGroup& g, uint32_t version) {
  b.str(g.name);
  b.u32(uint32_t(g.entries.size()));
  for (const PartGroupEntry& e : g.entries) {
    b.u32(e.part);
    b.str(e.pool);
    b.u32(e.parentPart);
    b.u32(e.parentBone);
    b.floats(e.offset, 3);
    putShaders(b, e.shaders, version);
  }
}

void putCollGroup(Bytes& b, const CollGroup& g, uint32_t version) {
  b.str(g.name);
  b.str(g.name2);
  b.u32(g.type);
  b.u32(g.flags);
  b.u32(uint32_t(g.spheres.size()));
  for (const Sphere& s : g.spheres) {
    b.u32(s.part);
    b.u32(s.bone);
    b.floats(s.centre, 3);
    // Versions 5 and 6 write three floats in place of the radius; every other version writes the
    // radius alone.
    if (version == 5 || version == 6) {
      const float filler[3] = {9, 9, 9};
      b.floats(filler, 3);
    } else {
      b.f32(s.radius);
    }
  }
}

void putAnim(Bytes& b, const Anim& a, uint32_t version) {
  b.str(a.name);
  b.str(a.pool);
  b.u32(a.flags);
  b.u32(a.lastFrame);
  b.u32(a.loopFrame);
  b.u32(a.partGroup);
  putShaders(b, a.shaders, version);
  putTexAreas(b, a.texAreas);
  putEvents(b, a.events, version);
  b.u32(uint32_t(a.motions.size()));
  for (const Motion& m : a.motions) {
    b.u32(m.part);
    b.u32(m.bone);
    b.u32(uint32_t(m.keys.size()));
    for (const Key& k : m.keys) {
      b.u32(k.frame);
      b.u32(k.flags);
      b.floats(k.position, 3);
      b.floats(k.rotation, 4);
      b.floats(k.scale, 3);
    }
    b.u32(uint32_t(m.morphGroups.size()));
    for (const MorphGroup& g : m.morphGroups) {
      b.str(g.name);
      b.u32(uint32_t(g.morphs.size()));
      for (const Morph& x : g.morphs) {
        b.u32(x.frame);
        b.u32(x.map);
      }
    }
  }
}

}  // namespace

std::string Model::plain() const {
  Bytes b;
  b.u32(magic);
  b.u32(version);
  b.str(name);
  b.str(pool);
  // Version 0 gets one extra word right after the pool name.
  if (version == 0) b.u32(0xDEADBEEF);
  putShaders(b, shaders, version);
  putTexAreas(b, texAreas);
  putEvents(b, events, version);
  b.u32(uint32_t(parts.size()));
  for (const Part& p : parts) putPart(b, p, version);
  b.u32(uint32_t(partGroups.size()));
  for (const PartGroup& g : partGroups) putPartGroup(b, g, version);
  // Collision groups are written from version 4. Older versions write oldCollisions records whose
  // content is fixed.
  if (version >= 4) {
    b.u32(uint32_t(collGroups.size()));
    for (const CollGroup& g : collGroups) putCollGroup(b, g, version);
  } else {
    b.u32(oldCollisions);
    for (uint32_t i = 0; i < oldCollisions; ++i) {
      b.u32(1);
      b.f32(2);
      b.str("old");
      b.str("collision");
      b.u32(3);
      b.u32(4);
      b.u32(5);
      b.raw(std::string(12, '\x07'));
    }
  }
  // Only version 6 has this block. Each record holds three kinds, and kind 1 carries a 12-byte
  // tail where the others carry 4.
  if (version == 6) {
    b.u32(legacyA);
    for (uint32_t i = 0; i < legacyA; ++i) {
      b.str("a");
      b.str("b");
      b.u32(0);
      b.u32(3);
      for (uint32_t kind = 1; kind <= 3; ++kind) {
        b.u32(kind);
        b.raw(std::string(12 + 16 + 24, '\x01'));
        b.raw(std::string(kind == 1 ? 12 : 4, '\x02'));
      }
    }
  }
  // Versions up to 6 write legacyB records of fixed content, including a small node tree.
  if (version <= 6) {
    b.u32(legacyB);
    for (uint32_t i = 0; i < legacyB; ++i) {
      b.str("a");
      b.str("b");
      b.u32(1);
      b.raw(std::string(316, '\x03'));
      // A node tree: two children, the first with one child of its own.
      b.u32(2);
      b.raw(std::string(12, '\x04'));
      b.u32(1);
      b.raw(std::string(12, '\x05'));
      b.u32(0);
      b.raw(std::string(12, '\x06'));
      b.u32(0);
      b.u32(1);
      b.raw(std::string(304, '\x07'));
      b.u32(2);
      b.raw(std::string(24, '\x08'));
    }
  }
  b.u32(uint32_t(anims.size()));
  for (const Anim& a : anims) putAnim(b, a, version);
  return b.out;
}

// The layout is position (12 bytes), four weights (16), four index bytes (4), normal (12), an
// all-ones colour word (4) and two texture floats (8), giving 56 bytes. With null arguments the
// weights are 1, 0, 0, 0 and the indices are all 0.
std::string vertexBytes(const float position[3], const uint8_t indices[4], const float weights[4]) {
  Bytes b;
  b.floats(position, 3);
  const float noWeights[4] = {1, 0, 0, 0};
  b.floats(weights ? weights : noWeights, 4);
  for (int i = 0; i < 4; ++i) b.u8(indices ? indices[i] : 0);
  const float normal[3] = {0, 0, 1};
  b.floats(normal, 3);
  b.u32(0xFFFFFFFF);
  const float tex[2] = {0, 0};
  b.floats(tex, 2);
  return b.out;
}

// Builds one part with three vertices in one material, a weight map giving every vertex weight 1,
// and one bone that names that map. It adds one default part group entry and one collision sphere
// with bone 1. The animation holds a part motion moving x from 0 to 1 between frames 0 and 10, and
// a one-key motion with bone 1.
Model simpleModel(uint32_t version) {
  Model m;
  m.version = version;
  Part p;
  p.name = "body";
  p.colors = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
  p.uvs = {{0, 0}, {1, 0}, {0, 1}};
  Material mat;
  mat.name = "skin";
  mat.vrefs = {{0, 0, 0, 0}, {1, 0, 1, 1}, {2, 0, 2, 2}};
  mat.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mat.normals = {{0, 0, 1}};
  p.materials.push_back(mat);
  Map w;
  w.name = "w_root";
  for (uint32_t v = 0; v < 3; ++v) {
    MapEntry e;
    e.vertex = v;
    e.values[0] = 1.0f;
    w.entries.push_back(e);
  }
  p.weightMaps.push_back(w);
  Bone bone;
  bone.name = "root";
  bone.weightMap = "w_root";
  p.bones.push_back(bone);
  m.parts.push_back(p);

  PartGroup g;
  g.entries.push_back(PartGroupEntry{});
  m.partGroups.push_back(g);

  CollGroup c;
  Sphere s;
  s.bone = 1;
  c.spheres.push_back(s);
  m.collGroups.push_back(c);

  Anim a;
  Motion partMotion;
  partMotion.keys.push_back(Key{});
  Key k2;
  k2.frame = 10;
  k2.position[0] = 1;
  partMotion.keys.push_back(k2);
  a.motions.push_back(partMotion);
  Motion boneMotion;
  boneMotion.bone = 1;
  boneMotion.keys.push_back(Key{});
  a.motions.push_back(boneMotion);
  m.anims.push_back(a);
  return m;
}

}  // namespace modelwriter
