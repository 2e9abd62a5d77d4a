// The demo map's objects, built as coloured boxes with the model writer: the player ("player": a blue
// body with a damage slot), the prop ("prop": a crate with a damage slot), the turret ("turret": a
// grey post), the turret's shot ("shot": a small yellow cube with an attack sphere and the three
// state animations "normal", "fadeout" and "hit"), the lift and the door (each drawn from one model and
// made land and walls from another). Objects carry a still "default" animation.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "tools/mkmap/DemoMap.h"

namespace demomap {

// A box from (x0, y0, z0) to (x1, y1, z1), each face turned outwards.
inline void box(ModelBuilder& b, float x0, float y0, float z0, float x1, float y1, float z1, uint32_t colour,
                bool oneSided = false) {
  const Point centre{(x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2};
  const std::array<Quad, 6> faces = {{
      {Point{x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}},  // top
      {Point{x0, y0, z0}, {x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0}},  // bottom
      {Point{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}},  // near
      {Point{x0, y0, z1}, {x0, y1, z1}, {x1, y1, z1}, {x1, y0, z1}},  // far
      {Point{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}},  // left
      {Point{x1, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {x1, y1, z0}},  // right
  }};
  for (Quad q : faces) {
    const Point n = normalOf(q[0], q[3], q[1]);
    const Point mid{(q[0][0] + q[2][0]) / 2, (q[0][1] + q[2][1]) / 2, (q[0][2] + q[2][2]) / 2};
    const Point out = sub(mid, centre);
    if (n[0] * out[0] + n[1] * out[1] + n[2] * out[2] < 0) std::swap(q[1], q[3]);
    b.quad(q, colour, true, oneSided);
  }
}

inline mw::Sphere sphere(float y, float radius) {
  mw::Sphere s;
  s.bone = 1;
  s.centre[1] = y;
  s.radius = radius;
  return s;
}

// A group of collision type `type` holding one sphere.
inline mw::CollGroup group(uint32_t type, float y, float radius) {
  mw::CollGroup g;
  g.name = "coll" + std::to_string(type);
  g.type = type;
  g.spheres = {sphere(y, radius)};
  return g;
}

// The builder's model with its still animation renamed.
inline mw::Model objectModel(const ModelBuilder& b, const char* animation) {
  mw::Model m = b.model();
  m.anims.at(0).name = animation;
  return m;
}

// The player: 0.6 wide, 1.6 high, a lighter head; its body and its damage slot 0 (collision type 3).
inline std::string playerModel() {
  ModelBuilder b;
  box(b, -0.3f, 0.0f, -0.3f, 0.3f, 1.2f, 0.3f, 0xFF3050C0);
  box(b, -0.2f, 1.2f, -0.2f, 0.2f, 1.6f, 0.2f, 0xFFE0C0A0);
  mw::Model m = objectModel(b, "default");
  m.collGroups = {group(0, 0.5f, 0.4f), group(3, 0.8f, 0.5f)};
  return m.masked();
}

// The prop: a crate of one unit; its body and its damage slot 0.
inline std::string propModel() {
  ModelBuilder b;
  box(b, -0.5f, 0.0f, -0.5f, 0.5f, 1.0f, 0.5f, 0xFF906030);
  mw::Model m = objectModel(b, "default");
  m.collGroups = {group(0, 0.5f, 0.5f), group(3, 0.5f, 0.6f)};
  return m.masked();
}

// The turret: a grey post with a dark muzzle at the height its shots leave from.
inline std::string turretModel() {
  ModelBuilder b;
  box(b, -0.35f, 0.0f, -0.35f, 0.35f, 0.9f, 0.35f, 0xFF707078);
  box(b, -0.15f, 0.9f, -0.15f, 0.15f, 1.2f, 0.5f, 0xFF303038);
  mw::Model m = objectModel(b, "default");
  m.collGroups = {group(0, 0.5f, 0.4f)};
  return m.masked();
}

// The shot: a yellow cube with one attack sphere (collision type 4). "normal" keeps it as it is,
// "fadeout" shrinks it away over 8 frames, "hit" swells it over 5.
inline std::string shotModel() {
  ModelBuilder b;
  box(b, -0.12f, -0.12f, -0.12f, 0.12f, 0.12f, 0.12f, 0xFFF0D020);
  mw::Model m = b.model();
  m.collGroups = {group(4, 0.0f, 0.25f)};
  mw::Anim normal = m.anims.at(0);
  normal.name = "normal";
  auto scaled = [&](const char* name, uint32_t lastFrame, float to) {
    mw::Anim a = normal;
    a.name = name;
    a.lastFrame = lastFrame;
    mw::Key end;
    end.frame = lastFrame;
    end.scale[0] = end.scale[1] = end.scale[2] = to;
    a.motions.at(0).keys.push_back(end);
    return a;
  };
  m.anims = {normal, scaled("fadeout", 8, 0.1f), scaled("hit", 5, 2.5f)};
  return m.masked();
}

// The lift: a slab of 2 x 1 x 2 whose top is its floor; placed with its corner at (20, 3, 3) its
// floor fills the plateau's shaft at height 4. "lift" is what is drawn (each face from both sides),
// "lift_coll" its floor alone, facing up, for its collision map: land and nothing else, so that no
// wall of its own stands at the level of the plateau where a walker steps on.
inline std::string liftModel(bool collision) {
  ModelBuilder b;
  if (collision) {
    b.quad({Point{0, 1, 0}, {2, 1, 0}, {2, 1, 2}, {0, 1, 2}}, 0xFFB0A040, true, true);
  } else {
    box(b, 0.0f, 0.0f, 0.0f, 2.0f, 1.0f, 2.0f, 0xFFB0A040);
  }
  return objectModel(b, "default").masked();
}

// The door: a panel 0.2 thick, 3.5 high, across the floor's whole depth (z -4..4 about its place);
// "door" is drawn and carries its damage slot 0 (a sphere where the turret's shots cross it, at the
// height they fly), "door_coll" the panel with each face once for its collision map.
inline std::string doorModel(bool collision) {
  ModelBuilder b;
  box(b, -0.1f, 0.02f, -4.0f, 0.1f, 3.5f, 4.0f, 0xFF8A4A3A, collision);
  mw::Model m = objectModel(b, "default");
  if (!collision) {
    mw::CollGroup slot = group(3, 1.05f, 0.6f);
    slot.spheres.at(0).centre[2] = 2.5f;
    m.collGroups = {slot};
  }
  return m.masked();
}

}  // namespace demomap
