// What a map object shows: its geometries (models of its directory), their animations, the current
// model that follows the object, and the extended animations attached to it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/file/velPath.h"
#include "map/MapEngine.h"
#include "map/cache/QmModelCache.h"
#include "map/object/MapObject.h"
#include "map/runtime/MapRuntime.h"
#include "model3d/L3DEffectManager.h"
#include "model3d/L3DGroupData.h"
#include "model3d/L3DObjectData.h"
#include "model3d/L3DObjectInstance.h"
#include "model3d/L3DPartInstance.h"
#include "renderer/Render3dService.h"
#include "renderer/L3DRenderer.h"
#include "script/ScriptHost.h"

namespace qm {

namespace {

void copy3(float out[3], const float in[3]) {
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
}

// The next pose of an instance: previous values kept, movement the difference.
void moveInstance(L3DObjectInstance& instance, const float position[3], const float rotation[4],
                  const float* scale) {
  // Position and rotation always shift into their prev fields before being overwritten, so
  // movement is the change made by this call: a position going from (1,0,0) to (3,0,0) leaves
  // movement (2,0,0). Scale shifts only when one is given, so a null scale leaves both scale and
  // prevScale as they were.
  L3D_TRANSFORM& t = instance.transform;
  copy3(t.prevPosition, t.position);
  copy3(t.position, position);
  for (int k = 0; k < 3; ++k) t.movement[k] = t.position[k] - t.prevPosition[k];
  std::memcpy(t.prevRotation, t.rotation, sizeof(t.rotation));
  std::memcpy(t.rotation, rotation, sizeof(t.rotation));
  if (scale != nullptr) {
    copy3(t.prevScale, t.scale);
    copy3(t.scale, scale);
  }
}

// p = offset . R + origin, R the rotation matrix of q (row vectors).
void placeOffset(const float offset[3], const float q[4], const float origin[3], float out[3]) {
  // Output coordinate c is the offset dotted with column c of R, the row-vector convention: an
  // offset of (1,0,0) lands on row 0 of R plus the origin.
  LMat r;
  tv::quatToMatrix(q, r);
  for (int c = 0; c < 3; ++c) {
    out[c] = offset[0] * r.m[0][c] + offset[1] * r.m[1][c] + offset[2] * r.m[2][c] + origin[c];
  }
}

// The quaternion of an axis (normalised) and an angle in degrees.
void axisAngle(const float axis[3], float degrees, float out[4]) {
  float n[3];
  // The axis is normalised into a local copy, so callers may pass an axis of any length.
  tv::vec3Normalize(axis, n);
  // Halving by 0.5 or by 2 rounds alike: the same bits as the angle in radians halved.
  tv::quatAxisAngle(n, degrees * 0.017453292f, out);
}

}  // namespace

ObjectGeometry::~ObjectGeometry() {
  // The animations, which were created from the instance, are cleared before the instance is
  // released; the model goes back to the engine that supplied it, and only when both pointers are
  // set.
  animations.clear();
  instance.Release();
  if (engine != nullptr && model != nullptr) engine->releaseModel(model);
  model = nullptr;
}

// Resolves the name against the object's directory, with a null name treated as empty. It takes
// the engine's cached model when there is one and acquires it otherwise, duplicates it into this
// geometry's own instance, records which collision group types it has, and wraps every animation
// of the model data. The returned pointer stays valid while the geometry is in the list, because
// the list holds unique_ptrs and growing it does not move the records.
ObjectGeometry* Object::loadGeometry(const char16_t* modelName) {
  auto geometry = std::make_unique<ObjectGeometry>();
  geometry->engine = engine;
  char16_t path[Engine::kPathSize];
  velPathResolve(path, dir, Engine::kPathSize, modelName != nullptr ? modelName : u"");
  geometry->model = engine->findModel(path);
  if (geometry->model == nullptr) {
    // The sound events of the model play from the engine's, the map's and the object's groups.
    void* groups[6] = {engine->seGroup, engine->voiceGroup, nullptr, nullptr, seGroup, voiceGroup};
    if (engine->map != nullptr) {
      groups[2] = engine->map->seGroup;
      groups[3] = engine->map->voiceGroup;
    }
    Dv3dSeGroupTable table;
    table.groups.Alloc(6);
    // Null groups are skipped, so count holds only the groups present, packed from index 0: with
    // no map set, at most four of the six slots are filled.
    for (void* g : groups) {
      if (g != nullptr) table.groups[table.count++] = static_cast<L3DSeGroup*>(g);
    }
    geometry->model = engine->acquireModel(path, table);
  }
  Dv3dObject::duplicate(geometry->model->model, geometry->instance);
  const ModelEntry* entry = geometry->model;
  // Types 0, 3, 6 and 4 are looked up on the model entry, and each group type found sets its own
  // flag bit; sizeBody reads kBodyGroups.
  if (findCollGroupData(entry, 0)) geometry->flags |= ObjectGeometry::kBodyGroups;
  if (findCollGroupData(entry, 3)) geometry->flags |= ObjectGeometry::kSlot0Groups;
  if (findCollGroupData(entry, 6)) geometry->flags |= ObjectGeometry::kSlot1Groups;
  if (findCollGroupData(entry, 4)) geometry->flags |= ObjectGeometry::kAttackGroups;
  if (geometry->instance.instance && entry->model.data) {
    kosm::DList<L3DAnimData>& anims = entry->model.data->anims;
    for (auto it = anims.Begin(); it != anims.End(); it = anims.Next(it)) {
      kosm::rcptr<L3DAnimData> data = anims.GetData(it);
      auto record = std::make_unique<ObjectAnimation>();
      record->geometry = geometry.get();
      record->animation = geometry->instance.instance->CreateAnimFromData(data);
      // The name must match exactly; if several animations are named "default", the last one wins.
      if (std::strcmp(data->name.Get(), "default") == 0) geometry->defaultAnimation = record.get();
      geometry->animations.push_back(std::move(record));
    }
  }
  // Without a "default" animation, an empty record with no animation becomes the default, so a
  // geometry loaded here always has a non-null defaultAnimation.
  if (geometry->defaultAnimation == nullptr) {
    auto empty = std::make_unique<ObjectAnimation>();
    empty->geometry = geometry.get();
    geometry->defaultAnimation = empty.get();
    geometry->animations.push_back(std::move(empty));
  }
  geometries.push_back(std::move(geometry));
  return geometries.back().get();
}

ObjectGeometry* Object::findGeometry(const void* handle) const {
  // Only addresses are compared, and a handle is never dereferenced unless it matches, so a
  // pointer that is not one of this object's geometries yields null.
  if (handle == nullptr) return nullptr;
  for (const auto& g : geometries) {
    if (g.get() == handle) return g.get();
  }
  return nullptr;
}

ObjectAnimation* Object::findAnimation(const void* handle) const {
  // This searches the animations of every geometry of this object, so a handle from another
  // object's geometry is rejected.
  if (handle == nullptr) return nullptr;
  for (const auto& g : geometries) {
    for (const auto& a : g->animations) {
      if (a.get() == handle) return a.get();
    }
  }
  return nullptr;
}

ObjectAnimation* Object::getAnimation(ObjectGeometry& geometry, const char16_t* animationName) {
  char multiByte[kDv3dNameSize];
  // The name is converted once, then compared first by length and then by bytes; records without
  // an animation, such as the empty default, are skipped. An unknown name returns the geometry's
  // default rather than null.
  dv3dToMultiByte(animationName != nullptr ? animationName : u"", multiByte);
  const size_t length = std::strlen(multiByte);
  for (const auto& a : geometry.animations) {
    if (!a->animation) continue;
    kosm::rcptr<L3DAnimData> data = a->animation->GetAnimData();
    if (data && data->name.GetLength() == length && std::memcmp(data->name.Get(), multiByte, length) == 0)
      return a.get();
  }
  return geometry.defaultAnimation;
}

void Object::stopAnimation(ObjectAnimation& animation) {
  // Stopping works on the instance of the animation's geometry, not on the animation itself:
  // effects and sounds keyed to that instance are detached and stopped. Without an instance or a
  // renderer, nothing happens.
  L3DObjectInstance* instance = animation.geometry->instance.instance.Get();
  if (instance == nullptr) return;
  L3DRenderer* renderer = render3dRenderer();
  if (renderer == nullptr) return;
  if (renderer->effectManager) renderer->effectManager->DetachKey(instance);
  renderer->SeStopKey(instance);
}

void Object::setCurrentAnimation(ObjectAnimation& animation) {
  if (currentAnimation != nullptr) {
    stopAnimation(*currentAnimation);
    // The old geometry's kInUse is cleared before the new one is set, so choosing another
    // animation of the same geometry leaves it marked; the reverse order would unmark it.
    if (currentGeometry != nullptr) currentGeometry->flags &= ~ObjectGeometry::kInUse;
  }
  ObjectGeometry* geometry = animation.geometry;
  geometry->flags |= ObjectGeometry::kInUse;
  currentGeometry = geometry;
  currentAnimation = &animation;
  // This passes 1 to SetAnim, where the add variants pass 0.
  if (geometry->instance.instance) geometry->instance.instance->SetAnim(animation.animation, 1);
}

void Object::addCurrentAnimation(ObjectAnimation& animation) {
  // With no current geometry this is the same as setCurrentAnimation. Otherwise it stops the
  // current animation and plays this one on the current geometry's instance, even when the
  // animation belongs to another geometry; currentAnimation and kInUse stay unchanged.
  if (currentGeometry == nullptr) {
    setCurrentAnimation(animation);
    return;
  }
  if (currentAnimation != nullptr) stopAnimation(*currentAnimation);
  if (currentGeometry->instance.instance) currentGeometry->instance.instance->SetAnim(animation.animation, 0);
}

int32_t Object::animationLastFrame(const ObjectAnimation& animation) {
  // The empty default animation and animation data that is missing both give 0.
  if (!animation.animation) return 0;
  kosm::rcptr<L3DAnimData> data = animation.animation->GetAnimData();
  return data ? static_cast<int32_t>(data->lastFrame) : 0;
}

int32_t Object::animationLoopFrame(const ObjectAnimation& animation) {
  if (!animation.animation) return 0;
  kosm::rcptr<L3DAnimData> data = animation.animation->GetAnimData();
  if (!data) return 0;
  // The loop frame plus one is capped at the last frame: with lastFrame 60, loopFrame 20 gives 21
  // and loopFrame 60 gives 60.
  return static_cast<int32_t>(std::min(data->lastFrame, data->loopFrame + 1u));
}

void Object::setExtendAnimationCount(int32_t count) {
  // A negative count empties the list. Shrinking drops entries without the stop and the kInUse
  // clearing that setExtendAnimation performs.
  extendedAnimations.resize(static_cast<size_t>(std::max(count, 0)));
}

void Object::setExtendAnimation(int32_t index, ObjectAnimation* animation) {
  // Indices outside the list are ignored. The slot's previous animation is stopped and its
  // geometry unmarked before the new one is stored; a null animation only empties the slot.
  if (index < 0 || static_cast<size_t>(index) >= extendedAnimations.size()) return;
  ExtendedAnimation& entry = extendedAnimations[static_cast<size_t>(index)];
  if (entry.animation != nullptr) {
    stopAnimation(*entry.animation);
    entry.animation->geometry->flags &= ~ObjectGeometry::kInUse;
  }
  if (animation == nullptr) {
    entry.animation = nullptr;
    return;
  }
  animation->geometry->flags |= ObjectGeometry::kInUse;
  entry.animation = animation;
  if (animation->geometry->instance.instance)
    animation->geometry->instance.instance->SetAnim(animation->animation, 1);
}

void Object::addExtendAnimation(int32_t index, ObjectAnimation& animation) {
  // An empty slot goes through setExtendAnimation. Otherwise the slot's animation is stopped and
  // the new one plays on the slot's geometry instance, while entry.animation keeps the old record.
  if (index < 0 || static_cast<size_t>(index) >= extendedAnimations.size()) return;
  ExtendedAnimation& entry = extendedAnimations[static_cast<size_t>(index)];
  if (entry.animation == nullptr) {
    setExtendAnimation(index, &animation);
    return;
  }
  stopAnimation(*entry.animation);
  if (entry.animation->geometry->instance.instance)
    entry.animation->geometry->instance.instance->SetAnim(animation.animation, 0);
}

// Each key among pos, rot, scale and joint is optional, and an absent key leaves its field
// unchanged; a table argument of another type is ignored.
void Object::setExtendAnimationExtra(int32_t index, const ScriptObject& table) {
  if (index < 0 || static_cast<size_t>(index) >= extendedAnimations.size()) return;
  if (table.getType() != OT_TABLE) return;
  ExtendedAnimation& entry = extendedAnimations[static_cast<size_t>(index)];
  ScriptObject pos = table.get(u"pos");
  if (!pos.isNull()) {
    if (const float* v = scriptVec3Of(pos)) copy3(entry.offset, v);
  }
  ScriptObject rot = table.get(u"rot");
  if (!rot.isNull() && rot.getType() == OT_ARRAY) {
    const int32_t count = rot.getSize();
    // rot is read as pairs of (axis, degrees). Fewer than two items reset the rotation to
    // identity, an odd last item is ignored (five items make two pairs), and the pair quaternions
    // are multiplied in order, q0 * q1 * ...
    if (count < 2) {
      entry.rotation[0] = entry.rotation[1] = entry.rotation[2] = 0.0f;
      entry.rotation[3] = 1.0f;
    } else {
      float q[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      for (int32_t k = 0; 2 * k + 1 < count; ++k) {
        ScriptObject axisValue = rot.getIndex(2 * k);
        // A missing or non-vector axis becomes the zero vector.
        const float* axis = axisValue.isNull() ? nullptr : scriptVec3Of(axisValue);
        const float zero[3] = {0.0f, 0.0f, 0.0f};
        float qk[4];
        axisAngle(axis != nullptr ? axis : zero, rot.getIndexFloat(2 * k + 1, 0.0f), qk);
        if (k == 0) {
          std::memcpy(q, qk, sizeof(q));
        } else {
          float product[4];
          tv::quatMultiply(product, q, qk);
          std::memcpy(q, product, sizeof(q));
        }
      }
      std::memcpy(entry.rotation, q, sizeof(q));
    }
  }
  ScriptObject scale = table.get(u"scale");
  if (!scale.isNull()) {
    if (const float* v = scriptVec3Of(scale)) copy3(entry.scale, v);
  }
  ScriptObject joint = table.get(u"joint");
  if (!joint.isNull()) {
    // When the key is present, the joint is cleared first, then looked up by name on the current
    // geometry's instance; a non-string value looks up an empty name, and without a current
    // geometry the joint stays null.
    entry.joint = nullptr;
    if (currentGeometry != nullptr && currentGeometry->instance.instance) {
      char multiByte[kDv3dNameSize];
      dv3dToMultiByte(joint.getType() == OT_STRING ? joint.toString() : u"", multiByte);
      entry.joint = currentGeometry->instance.instance->GetPartMatrix(multiByte, nullptr);
    }
  }
}

void Object::sizeBody() {
  // This sizes the body only once: a nonzero radius skips it, as does a current geometry without
  // kBodyGroups or without model data.
  if (body.radius != 0 || currentGeometry == nullptr ||
      (currentGeometry->flags & ObjectGeometry::kBodyGroups) == 0 || !currentGeometry->model->model.data)
    return;
  float top = 0.0f, bottom = 0.0f, radius = 0.0f;
  bool any = false;
  kosm::DList<L3DCollGroupData>& groups = currentGeometry->model->model.data->collGroups;
  for (auto it = groups.Begin(); it != groups.End(); it = groups.Next(it)) {
    kosm::rcptr<L3DCollGroupData> g = groups.GetData(it);
    // Only type-0 groups with flag bit 1 count. Each sphere contributes centre.y ± radius to the
    // vertical extent and its radius to the largest radius, and horizontal centres are ignored.
    // Spheres (y 1, r 0.5) and (y 2, r 1) give top 3, bottom 0.5, radius 1.
    if (g->type != 0 || (g->flags & 1u) == 0) continue;
    for (auto s = g->spheres.Begin(); s != g->spheres.End(); s = g->spheres.Next(s)) {
      kosm::rcptr<L3D_COLLDATA_SPHERE> sphere = g->spheres.GetData(s);
      const float c = sphere->centre.y;
      const float r = sphere->radius;
      if (!any) {
        top = c + r;
        bottom = c - r;
        radius = r;
        any = true;
      } else {
        top = std::max(top, c + r);
        bottom = std::min(bottom, c - r);
        radius = std::max(radius, r);
      }
    }
  }
  if (!any) return;
  body.top = tv::toFixed(top);
  body.bottom = tv::toFixed(bottom);
  body.radius = tv::toFixed(radius);
  // The square and the height are computed in 64 bits and then limited to the int32 range, so
  // large radii saturate instead of wrapping.
  body.radiusSquared = static_cast<int32_t>(std::min<int64_t>(int64_t{body.radius} * body.radius, INT32_MAX));
  const int32_t height =
      static_cast<int32_t>(std::clamp<int64_t>(int64_t{body.top} - body.bottom, INT32_MIN, INT32_MAX));
  // The same radius and height go to the push, land and air queries.
  for (LandMoveQuery* q : {&pushQuery, &landQuery}) {
    q->radius = body.radius;
    q->height = height;
  }
  airQuery.radius = body.radius;
  airQuery.height = height;
}

void Object::stepModels() {
  if (currentGeometry != nullptr && currentGeometry->instance.instance) {
    L3DObjectInstance& instance = *currentGeometry->instance.instance;
    // Fixed-point position divided by 1024 into floats: x = 2048 becomes 2.0.
    const float p[3] = {static_cast<float>(position.x) / 1024.0f, static_cast<float>(position.y) / 1024.0f,
                        static_cast<float>(position.z) / 1024.0f};
    moveInstance(instance, p, rotation, nullptr);
    instance.ForwardAnimFrame();
    // Any instance with material flag bit 1 sets bit 4 of the engine's frameFlags, which draw
    // reads.
    if ((instance.materialFlags & 1u) != 0) engine->frameFlags |= 4u;
  }
}

void Object::stepExtendedAnimations() {
  const float origin[3] = {static_cast<float>(position.x) / 1024.0f, static_cast<float>(position.y) / 1024.0f,
                           static_cast<float>(position.z) / 1024.0f};
  for (ExtendedAnimation& entry : extendedAnimations) {
    if (entry.animation == nullptr) continue;
    L3DObjectInstance* instance = entry.animation->geometry->instance.instance.Get();
    if (instance == nullptr) continue;
    float p[3];
    float q[4];
    // Without a joint the offset is placed in the object's frame (its position and rotation); with
    // a joint it is placed in the joint's frame. In both cases the parent rotation is composed
    // with the entry's own rotation.
    if (entry.joint == nullptr) {
      placeOffset(entry.offset, rotation, origin, p);
      tv::quatMultiply(q, rotation, entry.rotation);
    } else {
      placeOffset(entry.offset, entry.joint->rotation, entry.joint->position, p);
      tv::quatMultiply(q, entry.joint->rotation, entry.rotation);
    }
    moveInstance(*instance, p, q, entry.scale);
    instance->ForwardAnimFrame();
    if ((instance->materialFlags & 1u) != 0) engine->frameFlags |= 4u;
  }
}

void Object::draw(const float lightDirection[3], const float lightColor[4], const float ambientColor[4]) {
  if ((flags & kHidden) != 0) return;
  L3DRenderer* renderer = render3dRenderer();
  if (renderer == nullptr) return;
  float direction[3];
  copy3(direction, lightDirection);
  // A zero-length light direction is passed unnormalised rather than divided by zero.
  const float length =
      std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
  if (length != 0.0f) {
    const float s = 1.0f / length;
    for (float& d : direction) d *= s;
  }
  renderer->SetLightDirection(direction);
  // The mode is 2 only when no stepped instance set any frame flag this frame, and 0 otherwise.
  const uint32_t mode = engine->frameFlags == 0 ? 2u : 0u;
  float light[4];
  float ambient[4];
  std::memcpy(light, lightColor, sizeof(light));
  std::memcpy(ambient, ambientColor, sizeof(ambient));
  if (currentGeometry != nullptr && currentGeometry->instance.instance)
    renderer->DrawObjectInstance(*currentGeometry->instance.instance, light, ambient, mode);
  for (ExtendedAnimation& entry : extendedAnimations) {
    if (entry.animation == nullptr) continue;
    // Extended entries attached to a joint whose keyFlags has bit 1 set are not drawn; the current
    // model is drawn before all extended entries.
    if (entry.joint != nullptr && (entry.joint->keyFlags & 1u) != 0) continue;
    L3DObjectInstance* instance = entry.animation->geometry->instance.instance.Get();
    if (instance != nullptr) renderer->DrawObjectInstance(*instance, light, ambient, mode);
  }
}

void Object::releaseModels() {
  // Everything is stopped and every pointer into the records is dropped before geometries.clear()
  // destroys the geometries and the animations they own.
  for (ExtendedAnimation& entry : extendedAnimations) {
    if (entry.animation != nullptr) stopAnimation(*entry.animation);
  }
  extendedAnimations.clear();
  if (currentAnimation != nullptr) stopAnimation(*currentAnimation);
  currentGeometry = nullptr;
  currentAnimation = nullptr;
  geometries.clear();
}

}  // namespace qm
