// Writes map files ("caym") field by field for tests and fuzz seeds: a data model of one piece,
// emitted big-endian exactly as the given version stores it. Broken files are made from good ones
// (cut short, or a field patched at a known offset) or by hand with Bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mapwriter {

class Bytes {
 public:
  Bytes& u32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += char(v >> s);
    return *this;
  }
  Bytes& i32(int32_t v) { return u32(uint32_t(v)); }
  Bytes& str(const std::u16string& s) {
    u32(uint32_t(s.size()));
    for (char16_t c : s) {
      out += char(c >> 8);
      out += char(c & 0xFF);
    }
    return *this;
  }
  Bytes& raw(const std::string& s) {
    out += s;
    return *this;
  }
  std::string out;
};

using Fix = std::array<int32_t, 3>;

struct Event {
  int32_t no = 0;
  int32_t type = 0;
  std::vector<std::u16string> options;
};

struct Attribute {
  std::u16string name = u"ground";
  uint32_t flags = 0;
  std::vector<uint32_t> events;
};

struct Face {
  Fix a{}, b{}, c{};
  int32_t slope = 0;
  std::array<int32_t, 3> neighbours{-1, -1, -1};
  std::array<std::vector<uint32_t>, 3> fans;
  int32_t group = 0;
  uint32_t attribute = 0;
};

struct Piece {
  uint32_t magic = 0x4341594D;  // "CAYM"
  uint32_t version = 1;
  uint32_t faceIndexKind = 0, faceIndexLevels = 4;
  uint32_t objectIndexKind = 1, objectIndexLevels = 3;
  std::vector<Event> events;
  std::vector<Attribute> attributes;
  std::array<std::vector<Face>, 3> lists;                     // land, wall, ceiling
  std::array<std::array<std::vector<uint32_t>, 6>, 3> seams;  // written for version 1
  Fix boundsMin{}, boundsMax{};

  std::string bytes() const {
    Bytes b;
    b.u32(magic)
        .u32(version)
        .u32(faceIndexKind)
        .u32(faceIndexLevels)
        .u32(objectIndexKind)
        .u32(objectIndexLevels);
    b.u32(uint32_t(events.size()));
    for (const Event& e : events) {
      b.i32(e.no).i32(e.type).u32(uint32_t(e.options.size()));
      for (const std::u16string& o : e.options) b.str(o);
    }
    b.u32(uint32_t(attributes.size()));
    for (const Attribute& a : attributes) {
      b.str(a.name).u32(a.flags).u32(uint32_t(a.events.size()));
      for (uint32_t e : a.events) b.u32(e);
    }
    for (const std::vector<Face>& list : lists) {
      b.u32(uint32_t(list.size()));
      for (const Face& f : list) {
        for (const Fix* corner : {&f.a, &f.b, &f.c})
          for (int32_t v : *corner) b.i32(v);
        b.i32(f.slope);
        for (int32_t n : f.neighbours) b.i32(n);
        for (const std::vector<uint32_t>& fan : f.fans) {
          b.u32(uint32_t(fan.size()));
          for (uint32_t i : fan) b.u32(i);
        }
        b.i32(f.group).u32(f.attribute);
      }
    }
    if (version == 1) {
      for (const auto& block : seams)
        for (const std::vector<uint32_t>& array : block) {
          b.u32(uint32_t(array.size()));
          for (uint32_t i : array) b.u32(i);
        }
    }
    for (int32_t v : boundsMin) b.i32(v);
    for (int32_t v : boundsMax) b.i32(v);
    return b.out;
  }
};

// A square of two land faces (1024 units a side) sharing the edge B-C of the first and C-A of the
// second, a wall face standing on its far edge and a ceiling face above; events, attributes and a
// land seam along the square's near edge.
inline Piece squarePiece() {
  Piece p;
  p.events = {{7, 1, {u"door", u"扉"}}, {8, 2, {}}};
  p.attributes = {{u"ground", 0, {0}}, {u"wall", 2, {1, 0}}};
  Face first;
  first.a = {0, 0, 0};
  first.b = {1024, 0, 0};
  first.c = {0, 0, 1024};
  first.neighbours = {-1, 1, -1};
  first.fans = {std::vector<uint32_t>{}, {1}, {1}};
  first.group = 3;
  Face second;
  second.a = {1024, 0, 0};
  second.b = {1024, 0, 1024};
  second.c = {0, 0, 1024};
  second.neighbours = {-1, -1, 0};
  second.fans = {std::vector<uint32_t>{0}, {}, {0}};
  second.group = 3;
  Face wall;
  wall.a = {0, 0, 1024};
  wall.b = {1024, 0, 1024};
  wall.c = {0, 2048, 1024};
  wall.slope = 1608;
  wall.attribute = 1;
  Face ceiling;
  ceiling.a = {0, 2048, 0};
  ceiling.b = {0, 2048, 1024};
  ceiling.c = {1024, 2048, 0};
  ceiling.slope = 3217;
  ceiling.group = -5;
  p.lists = {std::vector<Face>{first, second}, {wall}, {ceiling}};
  p.seams[0] = {std::vector<uint32_t>{0}, {}, {}, {0}, {0}, {}};
  p.boundsMin = {0, 0, 0};
  p.boundsMax = {1024, 2048, 1024};
  return p;
}

}  // namespace mapwriter
