// What a map object leaves around its model: effects started at the current model, a ground shadow
// drawn with the map's decals, and timed decals it places on the map.
#include <cmath>
#include <cstring>

#include "map/MapEngine.h"
#include "map/MapCamera.h"
#include "map/collision/CollQuery.h"
#include "map/decal/MapDecal.h"
#include "map/object/MapObject.h"
#include "map/object/ObjectNatives.h"
#include "map/runtime/MapRuntime.h"
#include "model3d/L3DEffectManager.h"
#include "model3d/L3DObjectInstance.h"
#include "renderer/Render3dService.h"
#include "render3d/core/LMat.h"
#include "renderer/L3DRenderer.h"
#include "script/ScriptHost.h"

namespace qm {

namespace {

// A value that is not a table, such as a missing or null argument, reads as the fallback, so
// callers can pass whatever the script supplied.
float tableFloat(const ScriptObject& table, const ScriptObject& key, float fallback) {
  return table.getType() == OT_TABLE ? table.getFloatByKey(key, fallback) : fallback;
}
int32_t tableInt(const ScriptObject& table, const ScriptObject& key, int32_t fallback) {
  return table.getType() == OT_TABLE ? table.getIntByKey(key, fallback) : fallback;
}
// Leaves out untouched unless the key holds something scriptVec3Of can read, so callers fill in
// their defaults first (position 0, scale 1).
void tableVec3(const ScriptObject& table, const ScriptObject& key, float out[3]) {
  if (table.getType() != OT_TABLE) return;
  ScriptObject v = table.getByKey(key);
  const float* p = v.isNull() ? nullptr : scriptVec3Of(v);
  if (p != nullptr) std::memcpy(out, p, 3 * sizeof(float));
}

// The quaternion of a string of four numbers: axis x, y, z and an angle in degrees.
void rotationOf(const char16_t* text, bool normaliseAlways, float out[4]) {
  float v[4];
  readPosrot(text, v);
  float axis[3] = {v[0], v[1], v[2]};
  // The else branch divides only when the length is positive, so a zero axis stays zero instead of
  // being divided by zero.
  if (normaliseAlways) {
    tv::vec3Normalize(axis, axis);
  } else {
    const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (length > 0.0f) {
      for (float& a : axis) a /= length;
    }
  }
  // Degrees to radians: 90 becomes 1.5708.
  float angle = v[3] * 0.017453292f;
  // Into one turn; an angle that is not finite is taken as none.
  if (!std::isfinite(angle)) angle = 0.0f;
  // Each loop moves the angle by at most 64 turns, so 450 degrees (7.854) becomes 1.5708 in one
  // pass.
  for (int i = 0; i < 64 && angle > 6.2831855f; ++i) angle -= 6.2831855f;
  for (int i = 0; i < 64 && angle < 0.0f; ++i) angle += 6.2831855f;
  // Far outside a turn: the remainder in one step.
  if (angle > 6.2831855f || angle < 0.0f) {
    angle = std::fmod(angle, 6.2831855f);
    if (angle < 0.0f) angle += 6.2831855f;
  }
  // Uses the half angle as the quaternion form requires: axis (0,1,0) at 90 degrees gives (0,
  // 0.7071, 0, 0.7071).
  const float s = std::sin(angle / 2.0f);
  out[0] = axis[0] * s;
  out[1] = axis[1] * s;
  out[2] = axis[2] * s;
  out[3] = std::cos(angle / 2.0f);
}

}  // namespace

// Row-vector matrix with the translation in row 3: a point p maps to ((p + t) R) scaled per column
// by s, so it is translated first, then rotated, then scaled.
LMat makeScaledTransform(const float q[4], const float t[3], const float s[3]) {
  LMat r;
  tv::quatToMatrix(q, r);
  LMat m;
  for (int row = 0; row < 3; ++row) {
    for (int c = 0; c < 3; ++c) m.m[row][c] = r.m[row][c] * s[c];
    m.m[row][3] = 0.0f;
  }
  for (int c = 0; c < 3; ++c) m.m[3][c] = (t[0] * r.m[0][c] + t[1] * r.m[1][c] + t[2] * r.m[2][c]) * s[c];
  m.m[3][3] = 1.0f;
  return m;
}

// Applies a and then b to row vectors; only the 3x3 parts are multiplied, and b's translation is
// added to a's translation after a's translation has passed through b's 3x3 part.
LMat concatTransform(const LMat& a, const LMat& b) {
  LMat m;
  for (int row = 0; row < 4; ++row) {
    for (int c = 0; c < 3; ++c) {
      m.m[row][c] = a.m[row][0] * b.m[0][c] + a.m[row][1] * b.m[1][c] + a.m[row][2] * b.m[2][c];
    }
    m.m[row][3] = 0.0f;
  }
  for (int c = 0; c < 3; ++c) m.m[3][c] += b.m[3][c];
  m.m[3][3] = 1.0f;
  return m;
}

void Object::showEffect(int32_t number, const ScriptObject& table) {
  const bool hasTable = table.getType() == OT_TABLE;
  // The "system" flag chooses the instance's common effect data instead of its own.
  const bool system = hasTable && table.getBool(u"system");
  // The life is -1 when there is no table or no life key.
  const int32_t life = hasTable ? table.getIntByKey(engine->scriptKeys->keys[ScriptKeys::kLife], -1) : -1;
  float pos[3] = {0.0f, 0.0f, 0.0f};
  float scale[3] = {1.0f, 1.0f, 1.0f};
  float q[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  if (hasTable) {
    const ScriptKeys& keys = *engine->scriptKeys;
    tableVec3(table, keys[ScriptKeys::kPos], pos);
    // Each offset goes through tv::toFixed and is divided by 1024, the same scale as the fixed
    // positions elsewhere in this file.
    for (float& p : pos) p = static_cast<float>(tv::toFixed(p)) / 1024.0f;
    tableVec3(table, keys[ScriptKeys::kScale], scale);
    ScriptObject rot = table.getByKey(keys[ScriptKeys::kRot]);
    ScriptObject rots = table.getByKey(keys[ScriptKeys::kRots]);
    // A present "rot" takes precedence over "rots". A rot that is not a string reads as empty, so
    // all four numbers are 0 and q stays (0,0,0,1).
    if (!rot.isNull()) {
      rotationOf(rot.getType() == OT_STRING ? rot.toString() : u"", false, q);
    } else if (rots.getType() == OT_ARRAY) {
      for (int32_t i = 0; i < rots.getSize(); ++i) {
        const SQChar* text = rots.getIndexString(i);
        float qi[4];
        rotationOf(text != nullptr ? text : u"", true, qi);
        float product[4];
        tv::quatMultiply(product, q, qi);
        std::memcpy(q, product, sizeof(q));
      }
    }
  }
  // The table has already been read, but nothing plays without a current geometry instance.
  if (currentGeometry == nullptr || !currentGeometry->instance.instance) return;
  L3DObjectInstance& instance = *currentGeometry->instance.instance;
  L3D_EFFECT_DATA* data = system ? instance.commonEffectData : instance.ownEffectData;
  L3DRenderer* renderer = render3dRenderer();
  if (data == nullptr || renderer == nullptr || !renderer->effectManager) return;
  renderer->effectManager->PlayOwned(&instance.transform, &instance, data, static_cast<uint32_t>(number),
                                     life, pos, q, scale);
}

void Object::setShadow(const DecalHandle* decal, const ScriptObject& table) {
  // The object joins the manager's shadowed list only when it has no shadow yet, so calling this
  // again while a shadow is set does not append it twice.
  if (shadowDecal == nullptr && manager != nullptr) velListAppend(&manager->shadowed, this);
  shadowDecal = decal;
  const ScriptKeys& keys = *engine->scriptKeys;
  const float alpha = tableFloat(table, engine->keys[::Engine::kAlpha], 1.0f);
  const float rot = tableFloat(table, keys[ScriptKeys::kRot], 0.0f) * 0.017453292f;
  float scale[3] = {1.0f, 1.0f, 1.0f};
  tableVec3(table, keys[ScriptKeys::kScale], scale);
  const bool hasTable = table.getType() == OT_TABLE;
  // The defaults (0 and the float limits) make getShadow's height factor a constant 1 with no
  // clamping.
  heightScale = hasTable ? table.getFloat(u"heightScale", 0.0f) : 0.0f;
  heightScaleMin = hasTable ? table.getFloat(u"heightScaleMin", -3.4028235e38f) : -3.4028235e38f;
  heightScaleMax = hasTable ? table.getFloat(u"heightScaleMax", 3.4028235e38f) : 3.4028235e38f;
  // The rotation about y uses -rot and the scale is inverted, because the matrix maps points into
  // the shadow's frame. A scale of 2 halves those coordinates and so doubles the shadow.
  const float q[4] = {0.0f, std::sin(-rot / 2.0f), 0.0f, std::cos(-rot / 2.0f)};
  const float t[3] = {0.0f, 0.0f, 0.0f};
  const float s[3] = {1.0f / scale[0], 1.0f / scale[1], 1.0f / scale[2]};
  const LMat base = makeScaledTransform(q, t, s);
  std::memcpy(shadowBase, base.m, sizeof(shadowBase));
  // For example, a decal alpha of 0.5 times a table alpha of 0.8 gives 0.4.
  shadowAlpha = (decal != nullptr ? decal->alpha : 1.0f) * alpha;
}

void Object::clearShadow() {
  // Does nothing when there is no shadow, which keeps the list unlink paired with the append in
  // setShadow.
  if (shadowDecal == nullptr) return;
  if (manager != nullptr) velListUnlink(&manager->shadowed, this);
  shadowDecal = nullptr;
}

const DecalHandle* Object::getShadow(float& alpha, LMat& matrix) const {
  // h = 1 + (y - ground) / 1024 x heightScale, using int64 for the difference: 2048 above the
  // ground with heightScale 0.25 gives 1.5, which is then clamped to [min, max].
  float h = static_cast<float>(int64_t{position.y} - ground) * heightScale / 1024.0f + 1.0f;
  if (heightScaleMin > h) {
    h = heightScaleMin;
  } else if (h > heightScaleMax) {
    h = heightScaleMax;
  }
  // heading / 2048 is half of the heading / 1024 angle used in registDecal, that is, the
  // quaternion half angle. It is negated to undo the object's turn.
  const float half = -static_cast<float>(heading) / 2048.0f;
  const float q[4] = {0.0f, std::sin(half), 0.0f, std::cos(half)};
  // Moves the object's x and z, at ground height, to the origin of the shadow frame.
  const float t[3] = {-static_cast<float>(position.x) / 1024.0f, -static_cast<float>(ground) / 1024.0f,
                      -static_cast<float>(position.z) / 1024.0f};
  // Dividing x and z by h spreads the shadow as the object rises.
  const float s[3] = {1.0f / h, 1.0f, 1.0f / h};
  LMat base;
  std::memcpy(base.m, shadowBase, sizeof(shadowBase));
  // The per-frame position, heading and height are applied first, then the fixed rotation and
  // scale stored by setShadow.
  matrix = concatTransform(makeScaledTransform(q, t, s), base);
  alpha = shadowAlpha;
  return shadowDecal;
}

void Object::registDecal(const DecalHandle* decal, const ScriptObject& table) {
  MapRuntime* map = engine->map;
  if (map == nullptr) return;
  const ScriptKeys& keys = *engine->scriptKeys;
  const float alpha = tableFloat(table, engine->keys[::Engine::kAlpha], 1.0f);
  float o[3] = {0.0f, 0.0f, 0.0f};
  tableVec3(table, keys[ScriptKeys::kPos], o);
  const float rot = tableFloat(table, keys[ScriptKeys::kRot], 0.0f) * 0.017453292f;
  float scale[3] = {1.0f, 1.0f, 1.0f};
  tableVec3(table, keys[ScriptKeys::kScale], scale);
  const int32_t frameStart = tableInt(table, keys[ScriptKeys::kFrameStart], 0);
  // Without a table the decal spans frames 0 to 60 and dies at 60.
  const int32_t frameEnd = tableInt(table, keys[ScriptKeys::kFrameEnd], 60);
  const int32_t frameDead = tableInt(table, keys[ScriptKeys::kFrameDead], 60);
  const float theta = static_cast<float>(heading) / 1024.0f;
  const float c = std::cos(theta);
  const float s = std::sin(theta);
  // Turns the table offset about y by the heading: at theta = pi/2 the offset (1,0,0) becomes
  // (0,0,-1) before tv::toFixed.
  const int32_t d[3] = {tv::toFixed(o[0] * c + o[2] * s), tv::toFixed(o[1]),
                        tv::toFixed(-o[0] * s + o[2] * c)};
  // Added in int64 and then divided by 1024 to give float map units.
  const float at[3] = {static_cast<float>(int64_t{position.x} + d[0]) / 1024.0f,
                       static_cast<float>(int64_t{position.y} + d[1]) / 1024.0f,
                       static_cast<float>(int64_t{position.z} + d[2]) / 1024.0f};
  RuntimeLandFinder land(*map);
  // The decal's angle is the table angle plus the object's heading.
  map->decals.add(land, decal, alpha, at, rot + theta, scale, static_cast<uint32_t>(frameStart),
                  static_cast<uint32_t>(frameEnd), static_cast<uint32_t>(frameDead));
}

void ObjectManager::drawShadows(MapRuntime& map, DecalDrawTarget& target) {
  for (void* p = velListGetFirst(&shadowed); p != nullptr; p = velListGetNext(&shadowed, p)) {
    auto* object = static_cast<Object*>(p);
    // An object with nothing under it has no surface for the shadow to flood onto, so it is
    // skipped but stays on the list.
    if (object->under == nullptr) continue;
    float alpha = 0.0f;
    LMat matrix;
    const DecalHandle* decal = object->getShadow(alpha, matrix);
    map.decals.flood(map, target, *object->under, matrix, decal, alpha);
  }
}

}  // namespace qm
