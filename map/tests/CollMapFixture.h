// Models whose material triangles make object collision maps: a material is a name and a list of
// triangles (corners in world units, wound as the map's land is: (B - A) x (C - B) points out of the
// surface). The lift, door and platform shapes the collision-map tests and the fuzz seeds use.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "model3d/tests/ModelWriter.h"

namespace maptest {

struct CollTri {
  std::array<float, 3> a, b, c;
};

struct CollMaterial {
  std::string name = "mat";  // multibyte (code page 932)
  std::vector<CollTri> tris;
};

// The writer's simple model with its part's materials replaced: one vertex per corner, indices in
// order. No weight map (the bone keeps none).
inline modelwriter::Model collModelOf(const std::vector<CollMaterial>& materials) {
  modelwriter::Model m = modelwriter::simpleModel();
  modelwriter::Part& part = m.parts.at(0);
  part.weightMaps.clear();
  for (modelwriter::Bone& bone : part.bones) bone.weightMap.clear();
  part.materials.clear();
  for (const CollMaterial& source : materials) {
    modelwriter::Material mat;
    mat.name = source.name;
    mat.positions.clear();
    mat.vrefs.clear();
    mat.indices.clear();
    for (const CollTri& t : source.tris) {
      for (const std::array<float, 3>* corner : {&t.a, &t.b, &t.c}) {
        const auto index = static_cast<uint32_t>(mat.positions.size());
        mat.positions.push_back(*corner);
        mat.vrefs.push_back({index, 0, 0, 0});
        mat.indices.push_back(index);
      }
    }
    mat.normals = {{0.0f, 1.0f, 0.0f}};
    mat.primitiveCount = static_cast<uint32_t>(source.tris.size());
    part.materials.push_back(mat);
  }
  return m;
}

inline std::string collModel(const std::vector<CollMaterial>& materials) {
  return collModelOf(materials).masked();
}

// A level square of land from (x0, y, z0) to (x1, y, z1), two triangles facing up.
inline std::vector<CollTri> floorSquare(float x0, float z0, float x1, float z1, float y) {
  return {{{x0, y, z0}, {x0, y, z1}, {x1, y, z0}}, {{x0, y, z1}, {x1, y, z1}, {x1, y, z0}}};
}

// The same square facing down (a ceiling).
inline std::vector<CollTri> ceilingSquare(float x0, float z0, float x1, float z1, float y) {
  return {{{x0, y, z0}, {x1, y, z0}, {x0, y, z1}}, {{x0, y, z1}, {x1, y, z0}, {x1, y, z1}}};
}

// A wall in the plane z = z0 from x0 to x1 and y0 to y1, facing +z.
inline std::vector<CollTri> wallFacingZ(float x0, float x1, float y0, float y1, float z0) {
  return {{{x0, y0, z0}, {x1, y0, z0}, {x0, y1, z0}}, {{x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}}};
}

// A wall in the plane x = x0 from z0 to z1 and y0 to y1, facing +x.
inline std::vector<CollTri> wallFacingX(float z0, float z1, float y0, float y1, float x0) {
  return {{{x0, y0, z0}, {x0, y1, z0}, {x0, y0, z1}}, {{x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}}};
}

// A lift: a 1 x 1 floor at its origin with its underside an eighth of a unit below.
inline std::string liftModel() {
  std::vector<CollTri> tris = floorSquare(-0.5f, -0.5f, 0.5f, 0.5f, 0.0f);
  for (const CollTri& t : ceilingSquare(-0.5f, -0.5f, 0.5f, 0.5f, -0.125f)) tris.push_back(t);
  return collModel({{"lift", tris}});
}

}  // namespace maptest
