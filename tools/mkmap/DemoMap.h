// The demo map's data, built with the map and model writers: the two pieces, the draw object's
// models and the decal picture. mkmap writes them at build time; the checks of the demo read the
// same pieces. Coordinates are world units; the map files store them times 1024.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "map/file/tests/MapWriter.h"
#include "model3d/tests/ModelWriter.h"

namespace demomap {

namespace mw = modelwriter;

using Point = std::array<float, 3>;
using Quad = std::array<Point, 4>;

// ---- Map pieces ----

inline mapwriter::Fix fixed(const Point& p) {
  return {int32_t(std::lround(p[0] * 1024)), int32_t(std::lround(p[1] * 1024)),
          int32_t(std::lround(p[2] * 1024))};
}

inline Point sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Point cross(const Point& a, const Point& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline Point normalised(const Point& v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / length, v[1] / length, v[2] / length};
}
// The side a face (A, B, C) faces, as the runtime takes it: (B - A) x (C - B).
inline Point normalOf(const Point& a, const Point& b, const Point& c) {
  return normalised(cross(sub(b, a), sub(c, b)));
}

// A piece built from quads: each quad (P0, P1, P2, P3), its front the side (P3 - P0) x (P1 - P0)
// points to, gives the faces (P0, P3, P1) and (P1, P3, P2) facing that way, in the list its facing
// chooses (up: land, down: ceiling, else wall); neighbours and fans come from shared corners, and
// the land edges and corners on the joining border become its seams.
class PieceBuilder {
 public:
  void quad(const Quad& q) {
    for (const std::array<int, 3>& t : {std::array<int, 3>{0, 3, 1}, std::array<int, 3>{1, 3, 2}}) {
      Tri tri{q[size_t(t[0])], q[size_t(t[1])], q[size_t(t[2])]};
      const Point n = normalOf(tri[0], tri[1], tri[2]);
      const int list = n[1] > 0.1f ? 0 : n[1] < -0.1f ? 2 : 1;
      faces[size_t(list)].push_back(tri);
    }
  }

  // onBorder: whether a point lies on the border where another piece joins this one.
  mapwriter::Piece build(const std::function<bool(const Point&)>& onBorder) const {
    mapwriter::Piece p;
    p.attributes = {{u"ground", 0, {}}};
    Point lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    for (size_t list = 0; list < 3; ++list) {
      const std::vector<Tri>& tris = faces[list];
      for (size_t i = 0; i < tris.size(); ++i) {
        const Tri& t = tris[i];
        mapwriter::Face f;
        f.a = fixed(t[0]);
        f.b = fixed(t[1]);
        f.c = fixed(t[2]);
        const Point n = normalOf(t[0], t[1], t[2]);
        f.slope = int32_t(std::lround(std::acos(std::clamp(n[1], -1.0f, 1.0f)) * 1024.0f));
        for (int e = 0; e < 3; ++e) {
          const Point& from = t[size_t(e)];
          const Point& to = t[size_t((e + 1) % 3)];
          for (size_t j = 0; j < tris.size(); ++j) {
            if (j != i && has(tris[j], from) && has(tris[j], to)) f.neighbours[size_t(e)] = int32_t(j);
          }
          // The corner's fan: the other faces of the list meeting at it.
          for (size_t j = 0; j < tris.size() && f.fans[size_t(e)].size() < 12; ++j) {
            if (j != i && has(tris[j], from)) f.fans[size_t(e)].push_back(uint32_t(j));
          }
          if (list == 0 && f.neighbours[size_t(e)] < 0 && onBorder(from) && onBorder(to))
            p.seams[0][size_t(e)].push_back(uint32_t(i));
          if (list == 0 && onBorder(from)) p.seams[0][size_t(3 + e)].push_back(uint32_t(i));
        }
        for (const Point& corner : t) {
          for (size_t k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], corner[k]);
            hi[k] = std::max(hi[k], corner[k]);
          }
        }
        p.lists[list].push_back(f);
      }
    }
    p.boundsMin = fixed(lo);
    p.boundsMax = fixed(hi);
    return p;
  }

 private:
  using Tri = std::array<Point, 3>;
  static bool has(const Tri& t, const Point& p) { return t[0] == p || t[1] == p || t[2] == p; }
  std::array<std::vector<Tri>, 3> faces;
};

// The floor (0..8 x 0..8), the ramp from x = 8 at height 0 to x = 16 at height 4, a wall along the
// floor's far side and a ceiling over part of the floor. Joins at x = 16.
inline std::vector<Quad> lowerQuads() {
  return {{Point{0, 0, 0}, {8, 0, 0}, {8, 0, 8}, {0, 0, 8}},
          {Point{8, 0, 0}, {16, 4, 0}, {16, 4, 8}, {8, 0, 8}},
          {Point{0, 0, 8}, {8, 0, 8}, {8, 4, 8}, {0, 4, 8}},
          {Point{0, 5, 0}, {0, 5, 8}, {6, 5, 8}, {6, 5, 0}}};
}

inline mapwriter::Piece lowerPiece() {
  PieceBuilder b;
  for (const Quad& q : lowerQuads()) b.quad(q);
  return b.build([](const Point& p) { return p[0] == 16; });
}

// The plateau's land (local, at height 4) round the lift's shaft: four trapezoids whose inner edges
// are the shaft's (x 4..6, z 3..5), so that the lift's floor, down in the shaft, joins them edge for
// edge; the near one's x = 0 edge is whole, as the top of the ramp is.
inline std::array<Quad, 4> plateauQuads(float x) {
  const float y = 4;
  return {{{Point{x + 0, y, 0}, {x + 4, y, 3}, {x + 4, y, 5}, {x + 0, y, 8}},
           {Point{x + 0, y, 0}, {x + 8, y, 0}, {x + 6, y, 3}, {x + 4, y, 3}},
           {Point{x + 6, y, 3}, {x + 8, y, 0}, {x + 8, y, 8}, {x + 6, y, 5}},
           {Point{x + 4, y, 5}, {x + 6, y, 5}, {x + 8, y, 8}, {x + 0, y, 8}}}};
}

// The plateau (0..8 x 0..8 at height 4, local) with the lift's shaft, and a wall on its far edge;
// joins at its x = 0.
inline std::vector<Quad> upperQuads(float x) {
  std::vector<Quad> quads;
  for (const Quad& q : plateauQuads(x)) quads.push_back(q);
  quads.push_back({Point{x + 8, 4, 8}, {x + 8, 4, 0}, {x + 8, 7, 0}, {x + 8, 7, 8}});
  return quads;
}

inline mapwriter::Piece upperPiece() {
  PieceBuilder b;
  for (const Quad& q : upperQuads(0)) b.quad(q);
  return b.build([](const Point& p) { return p[0] == 0; });
}

// Both pieces as one, the upper one already at x = 16 (its land and the ramp's share their edge):
// the whole demo map for a program that places no pieces itself.
inline mapwriter::Piece wholePiece() {
  PieceBuilder b;
  for (const Quad& q : lowerQuads()) b.quad(q);
  for (const Quad& q : upperQuads(16)) b.quad(q);
  return b.build([](const Point&) { return false; });
}

// ---- Models ----

// A one-part model of coloured quads, each drawn from both sides; a still "start" animation.
class ModelBuilder {
 public:
  // colour: 0xAARRGGBB; lit: the light shades it (else it shows its colour as it is); oneSided: only
  // its front, as a model that becomes a collision map needs (each triangle is a face of its own).
  void quad(const Quad& q, uint32_t colour, bool lit = true, bool oneSided = false) {
    Material& m = material(colour, lit);
    m.oneSided = m.oneSided || oneSided;
    const Point n = normalOf(q[0], q[3], q[1]);  // the quad's front
    const uint16_t base = uint16_t(m.vertices.size() / 56);
    for (const Point& p : q) {
      mw::Bytes v;
      const float weights[4] = {1, 0, 0, 0};
      v.floats(p.data(), 3);
      v.floats(weights, 4);
      for (int i = 0; i < 4; ++i) v.u8(0);
      v.floats(n.data(), 3);
      v.u32(colour);
      // Texture coordinates follow the ground plan, one per world unit (a water surface's noise
      // scrolls over them).
      const float uv[2] = {p[0], p[2]};
      v.floats(uv, 2);
      m.vertices += v.out;
      m.points.push_back(p);
      m.normals.push_back(n);
    }
    static constexpr uint16_t kBoth[12] = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
    for (size_t k = oneSided ? 6 : 0; k < 12; ++k) m.indices.push_back(uint16_t(base + kBoth[k]));
  }

  std::string bytes() const { return model().masked(); }

  // The model before it is written: one part of the materials, and the still animation "start".
  mw::Model model() const {
    mw::Part p = mw::twoBonePart();
    for (size_t i = 0; i < materials.size(); ++i) {
      const Material& s = materials[i];
      mw::Material mat;
      mat.name = "m" + std::to_string(i);
      // The material's own triangles, the quads as drawn: a collision map is built from them, the
      // depth sort of a translucent material and a water surface read them.
      const uint32_t colourIndex = uint32_t(p.colors.size());
      p.colors.push_back(s.colour);
      for (size_t v = 0; v < s.points.size(); ++v) {
        const uint32_t uvIndex = uint32_t(p.uvs.size());
        p.uvs.push_back({s.points[v][0], s.points[v][2]});
        mat.positions.push_back(s.points[v]);
        mat.normals.push_back(s.normals[v]);
        mat.vrefs.push_back({uint32_t(v), uint32_t(v), colourIndex, uvIndex});
      }
      mat.indices.assign(s.indices.begin(), s.indices.end());
      mat.primitiveCount = uint32_t(s.indices.size() / 3);
      p.materials.push_back(mat);
      mw::Pack pack;
      pack.material = uint32_t(i);
      for (size_t v = 0; v < s.vertices.size(); v += 56) pack.vertices.push_back(s.vertices.substr(v, 56));
      for (uint16_t index : s.indices)
        pack.indexBytes += char(index & 0xFF), pack.indexBytes += char(index >> 8);
      pack.primitiveType = 4;
      pack.primitiveCount = uint32_t(s.indices.size() / 3);
      p.packs.push_back(pack);
      mw::Shader option;
      const float rgb[3] = {float(s.colour >> 16 & 0xFF) / 255.0f, float(s.colour >> 8 & 0xFF) / 255.0f,
                            float(s.colour & 0xFF) / 255.0f};
      const float alpha = float(s.colour >> 24) / 255.0f;
      for (int k = 0; k < 3; ++k) {
        option.colorA[k] = s.lit ? 0.7f * rgb[k] : 0.0f;
        option.colorB[k] = s.lit ? 0.3f * rgb[k] : rgb[k];
      }
      option.colorA[3] = alpha;
      option.colorB[3] = 0;
      option.blend = alpha < 1.0f ? 1 : 0;
      option.materialName = mw::poolRef(p.pool, mat.name);
      p.shaders.push_back(option);
    }
    mw::Model m = mw::onePartModel(std::move(p));
    mw::Anim still;
    still.name = "start";
    for (uint32_t bone = 0; bone < 3; ++bone) {  // the part itself, its root and child bones
      mw::Motion motion;
      motion.bone = bone;
      motion.keys.push_back(mw::Key{});
      still.motions.push_back(motion);
    }
    m.anims.push_back(still);
    return m;
  }

 private:
  struct Material {
    uint32_t colour;
    bool lit;
    std::string vertices;
    std::vector<uint16_t> indices;
    std::vector<Point> points;   // the vertices' positions
    std::vector<Point> normals;  // and their normals
    bool oneSided = false;       // only the quads' fronts
  };
  Material& material(uint32_t colour, bool lit) {
    for (Material& m : materials)
      if (m.colour == colour && m.lit == lit) return m;
    materials.push_back(Material{colour, lit, {}, {}, {}, {}, false});
    return materials.back();
  }
  std::vector<Material> materials;
};

// What the pieces show, in map coordinates (the upper piece placed at x = 16), and the pool's basin.
inline std::string mainModel() {
  ModelBuilder b;
  b.quad({Point{0, 0, 0}, {8, 0, 0}, {8, 0, 8}, {0, 0, 8}}, 0xFF70A050);                  // floor
  b.quad({Point{8, 0, 0}, {16, 4, 0}, {16, 4, 8}, {8, 0, 8}}, 0xFFC09060);                // ramp
  b.quad({Point{0, 0, 8}, {8, 0, 8}, {8, 4, 8}, {0, 4, 8}}, 0xFF908880);                  // wall
  b.quad({Point{0, 5, 0}, {0, 5, 8}, {6, 5, 8}, {6, 5, 0}}, 0xFF605870);                  // ceiling
  for (const Quad& q : plateauQuads(16)) b.quad(q, 0xFF6080B0);                           // plateau
  b.quad({Point{20, 0.5f, 3}, {22, 0.5f, 3}, {22, 0.5f, 5}, {20, 0.5f, 5}}, 0xFF282830);  // shaft
  b.quad({Point{24, 4, 8}, {24, 4, 0}, {24, 7, 0}, {24, 7, 8}}, 0xFF908880);              // its wall
  b.quad({Point{8, 0, 0}, {16, 0, 0}, {16, 4, 0}, {16, 4, 0}}, 0xFF806040);               // the ramp's sides
  b.quad({Point{8, 0, 8}, {16, 0, 8}, {16, 4, 8}, {16, 4, 8}}, 0xFF806040);
  b.quad({Point{16, 0, 0}, {24, 0, 0}, {24, 4, 0}, {16, 4, 0}}, 0xFF505878);  // the plateau's sides
  b.quad({Point{16, 0, 8}, {24, 0, 8}, {24, 4, 8}, {16, 4, 8}}, 0xFF505878);
  b.quad({Point{-6, -2, -2}, {0, -2, -2}, {0, -2, 10}, {-6, -2, 10}}, 0xFF203040);  // the pool's bed
  b.quad({Point{0, -2, -2}, {0, 0, -2}, {0, 0, 10}, {0, -2, 10}}, 0xFF504838);      // its bank
  return b.bytes();
}

// The layer: darker tiles on the floor, just above it (0.01), below the lift of 0.02 that the map's
// script gives decals, so the objects' shadows show on the tiles too.
inline std::string layerModel() {
  ModelBuilder b;
  for (int x = 0; x < 4; ++x) {
    for (int z = 0; z < 4; ++z) {
      if ((x + z) % 2 != 0) continue;
      const float x0 = float(x) * 2 + 0.2f, z0 = float(z) * 2 + 0.2f;
      b.quad({Point{x0, 0.01f, z0},
              {x0 + 1.6f, 0.01f, z0},
              {x0 + 1.6f, 0.01f, z0 + 1.6f},
              {x0, 0.01f, z0 + 1.6f}},
             0xFF507838);
    }
  }
  return b.bytes();
}

// The clear water: a translucent surface over the pool.
inline std::string waterModel() {
  ModelBuilder b;
  b.quad({Point{-6, -0.4f, -2}, {0, -0.4f, -2}, {0, -0.4f, 10}, {-6, -0.4f, 10}}, 0x9040A0E0, false);
  return b.bytes();
}

// The pond beside the ramp (x 10..14, z -5..-1): a basin of stone round a bed of two-coloured
// stripes, which its water surface bends as it refracts them.
inline std::string pondModel() {
  ModelBuilder b;
  constexpr float x0 = 10, x1 = 14, z0 = -5, z1 = -1, bed = -1.5f;
  for (int i = 0; i < 8; ++i) {
    const float a = x0 + 0.5f * float(i);
    b.quad({Point{a, bed, z0}, {a + 0.5f, bed, z0}, {a + 0.5f, bed, z1}, {a, bed, z1}},
           i % 2 == 0 ? 0xFFD0C060 : 0xFF406090);
  }
  b.quad({Point{x0, bed, z0}, {x0, 0, z0}, {x1, 0, z0}, {x1, bed, z0}}, 0xFF706860);  // near bank
  b.quad({Point{x0, bed, z1}, {x1, bed, z1}, {x1, 0, z1}, {x0, 0, z1}}, 0xFF706860);  // far bank
  b.quad({Point{x0, bed, z0}, {x0, bed, z1}, {x0, 0, z1}, {x0, 0, z0}}, 0xFF807870);  // sides
  b.quad({Point{x1, bed, z0}, {x1, 0, z0}, {x1, 0, z1}, {x1, bed, z1}}, 0xFF807870);
  // The rim, half a unit wide all round.
  b.quad({Point{x0 - 0.5f, 0, z0 - 0.5f}, {x1 + 0.5f, 0, z0 - 0.5f}, {x1 + 0.5f, 0, z0}, {x0 - 0.5f, 0, z0}},
         0xFF908880);
  b.quad({Point{x0 - 0.5f, 0, z1}, {x1 + 0.5f, 0, z1}, {x1 + 0.5f, 0, z1 + 0.5f}, {x0 - 0.5f, 0, z1 + 0.5f}},
         0xFF908880);
  b.quad({Point{x0 - 0.5f, 0, z0}, {x0, 0, z0}, {x0, 0, z1}, {x0 - 0.5f, 0, z1}}, 0xFF908880);
  b.quad({Point{x1, 0, z0}, {x1 + 0.5f, 0, z0}, {x1 + 0.5f, 0, z1}, {x1, 0, z1}}, 0xFF908880);
  return b.bytes();
}

// The pond's water surface, which refracts what is drawn behind it; its colour lights the noise's
// crests.
inline std::string pondWaterModel() {
  ModelBuilder b;
  b.quad({Point{10, -0.3f, -5}, {14, -0.3f, -5}, {14, -0.3f, -1}, {10, -0.3f, -1}}, 0x60A0D0FF, false);
  return b.bytes();
}

// ---- Round pictures, 32 x 32, 24-bit, bottom-up: each pixel's colour from its distance to the
// centre ----

template <typename RgbOf>
std::string discBitmap(RgbOf rgbOf) {
  constexpr uint32_t kSize = 32;
  std::string b;
  auto u16 = [&](uint32_t v) { b += char(v & 0xFF), b += char(v >> 8 & 0xFF); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  b += "BM";
  for (uint32_t v : {54u + kSize * kSize * 3, 0u, 54u, 40u, kSize, kSize}) u32(v);
  u16(1);
  u16(24);
  for (uint32_t v : {0u, kSize * kSize * 3, 2835u, 2835u, 0u, 0u}) u32(v);
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      const float dx = float(x) + 0.5f - kSize / 2.0f, dy = float(y) + 0.5f - kSize / 2.0f;
      const uint32_t rgb = rgbOf(std::sqrt(dx * dx + dy * dy));
      b += char(rgb & 0xFF), b += char(rgb >> 8 & 0xFF), b += char(rgb >> 16 & 0xFF);  // B, G, R
    }
  }
  return b;
}

// The decal's picture: an orange ring round a yellow dot; its alpha in the green channel of "stain_a"
// beside it, as the texture loader takes it.
inline std::string stainBitmap(bool alpha) {
  return discBitmap([alpha](float r) {
    const bool ring = r > 9.0f && r < 15.0f;
    const bool dot = r < 4.0f;
    return alpha ? (ring || dot ? 0xFFFFFFu : 0u) : ring ? 0xFF8020u : dot ? 0xFFE040u : 0u;
  });
}

// The objects' ground shadow: a dark disc with a soft rim; its alpha (at most 200 of 255) in
// "shadow_a".
inline std::string shadowBitmap(bool alpha) {
  return discBitmap([alpha](float r) {
    const float cover = std::clamp((15.0f - r) / 4.0f, 0.0f, 1.0f);
    const auto level = static_cast<uint32_t>(cover * 200.0f + 0.5f);
    return alpha ? level * 0x010101u : 0x181820u;
  });
}

}  // namespace demomap
