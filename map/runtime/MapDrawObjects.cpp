// The map runtime's draw objects: loading with layers and water, duplicates, positions, the update
// and draw lists, showing and hiding, the frame's animation and the three draw steps.
#include <cmath>
#include <new>

#include "framework/log/velLog.h"
#include "framework/text/velText.h"
#include "map/MapEngine.h"
#include "map/runtime/MapRuntime.h"
#include "platform/d3d9/D3D9Device.h"
#include "render3d/core/TvMath.h"
#include "renderer/Render3dService.h"
#include "render3d/device/L3DDevice.h"
#include "renderer/L3DRenderer.h"

namespace qm {

namespace {

// The size, in char16_t units, of every path buffer formatted in this file.
constexpr uint32_t kPathSize = 128;

// A light direction made unit length; a zero vector stays zero.
void normalised(const float in[3], float out[3]) {
  const float length = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
  // Written as a negation so that a NaN length also gives a zero direction.
  if (!(length > 0.0f)) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  out[0] = in[0] / length;
  out[1] = in[1] / length;
  out[2] = in[2] / length;
}

PostEffect* postEffectOf(const Engine* engine) {
  return engine != nullptr ? static_cast<PostEffect*>(engine->postEffect) : nullptr;
}

}  // namespace

bool MapRuntime::drawObjectExists(const char16_t* name) const {
  if (name == nullptr) return false;
  return dv3dIsObjectDataExist(name, setup_.mapFolder.c_str());
}

// When the pool is empty, the shortage is reported and null returned. Every object that is built
// goes on allDrawObjects_ until clearDrawObjects.
MapDrawObject* MapRuntime::newDrawObject() {
  void* block = velMempoolAllocateBlock(&drawObjectPool_);
  if (block == nullptr) {
    velMempoolReportEmpty();
    return nullptr;
  }
  auto* object = new (block) MapDrawObject();
  velListAppend(&allDrawObjects_, object);
  return object;
}

// Requires slot.model to be set. The old animation and instance are dropped before a new instance
// is made. With a source animation, the new one is built from the same animation data; otherwise
// it is the model's "start" animation.
void MapRuntime::startSlot(MapModelSlot& slot, const kosm::rcptr<L3DAnimInstance>* animation) {
  slot.animation.Reset();
  slot.object.Release();
  slot.model->instantiate(slot.object);
  L3DObjectInstance& instance = *slot.object.instance;
  if (animation != nullptr && *animation) {
    slot.animation = instance.CreateAnimFromData((*animation)->GetAnimData());
  } else {
    slot.animation = instance.CreateAnim("start");
  }
  instance.SetAnim(slot.animation, 1);
}

void MapRuntime::loadSlot(MapModelSlot& slot, const char16_t* name, bool withGroups) {
  char16_t path[kPathSize];
  // The folder string and the name are joined with nothing in between.
  velTextFormat(path, kPathSize, u"%ls%ls", setup_.mapFolder.c_str(), name);
  if (withGroups) {
    // The engine's groups, then the map's: sound events of the model play from these four.
    Dv3dSeGroupTable table;
    // Null groups are skipped, so count holds only the groups that are present.
    void* groups[4] = {engine->seGroup, engine->voiceGroup, seGroup, voiceGroup};
    table.groups.Alloc(4);
    for (void* group : groups) {
      if (group != nullptr) table.groups[table.count++] = static_cast<L3DSeGroup*>(group);
    }
    slot.model = engine->acquireModel(path, table);
  } else {
    slot.model = engine->acquireModel(path);
  }
  startSlot(slot, nullptr);
}

MapDrawObject* MapRuntime::loadDrawObject(const char16_t* name) {
  // Set even when allocation fails below.
  flags |= kDrawObjectLoaded;
  MapDrawObject* object = newDrawObject();
  // Without an engine the new object is returned with empty slots.
  if (object == nullptr || engine == nullptr) return object;
  if (name == nullptr) name = u"";
  loadSlot(object->main, name, true);

  char16_t file[kPathSize];
  for (uint32_t i = 0; i < MapDrawObject::kMaxLayers; ++i) {
    velTextFormat(file, kPathSize, u"%ls_layer%u", name, i);
    // Layers must be numbered without gaps: if _layer0 and _layer2 exist but _layer1 does not,
    // layerCount is 1.
    if (!drawObjectExists(file)) break;
    loadSlot(object->layers[i], file, false);
    object->layerCount = i + 1;
  }

  velTextFormat(file, kPathSize, u"%ls_water", name);
  // A post-effect water mesh takes precedence. Once it loads, _waterC is never looked for, so
  // _waterC is used only when there is no post effect or no _water file.
  if (PostEffect* post = postEffectOf(engine); post != nullptr && drawObjectExists(file)) {
    object->water = post->loadWaterMesh(setup_.mapFolder.c_str(), file);
    return object;
  }
  velTextFormat(file, kPathSize, u"%ls_waterC", name);
  if (drawObjectExists(file)) loadSlot(object->clearWater, file, false);
  return object;
}

// Each loaded slot shares the source's model with a new reference and gets its own instance, built
// from the source's animation data. The post-effect water mesh is not copied, and the copy is on
// no update or draw list.
MapDrawObject* MapRuntime::duplicateDrawObject(const MapDrawObject& source) {
  MapDrawObject* object = newDrawObject();
  if (object == nullptr || engine == nullptr) return object;
  auto share = [&](MapModelSlot& to, const MapModelSlot& from) {
    if (from.model == nullptr) return;
    to.model = from.model;
    engine->models->addRef(from.model);
    startSlot(to, &from.animation);
  };
  share(object->main, source.main);
  for (uint32_t i = 0; i < source.layerCount; ++i) share(object->layers[i], source.layers[i]);
  object->layerCount = source.layerCount;
  share(object->clearWater, source.clearWater);
  return object;
}

// A linear search of every draw object, used to recognise a pointer that came from the script.
bool MapRuntime::isDrawObject(const void* object) const {
  if (object == nullptr) return false;
  for (void* o = velListGetFirst(&allDrawObjects_); o != nullptr; o = velListGetNext(&allDrawObjects_, o)) {
    if (o == object) return true;
  }
  return false;
}

// Fixed units become map units by dividing by 1024. movement records this call's jump from the
// previous position. Only model slots move.
void MapRuntime::setDrawObjectPos(MapDrawObject& object, const tv::FixedVec3& position) {
  const float p[3] = {static_cast<float>(position.x) / 1024.0f, static_cast<float>(position.y) / 1024.0f,
                      static_cast<float>(position.z) / 1024.0f};
  auto place = [&](MapModelSlot& slot) {
    if (!slot.object.instance) return;
    L3D_TRANSFORM& t = slot.object.instance->transform;
    for (int i = 0; i < 3; ++i) {
      t.prevPosition[i] = t.position[i];
      t.position[i] = p[i];
      t.movement[i] = t.position[i] - t.prevPosition[i];
    }
  };
  place(object.main);
  for (uint32_t i = 0; i < object.layerCount; ++i) place(object.layers[i]);
  place(object.clearWater);
}

void MapRuntime::registDrawList(MapDrawObject& object, uint32_t lists) {
  // The inLists bits keep each list from holding the object twice; registering again does nothing.
  if ((lists & MapDrawObject::kDrawList) != 0 && (object.inLists & MapDrawObject::kDrawList) == 0) {
    velListAppend(&drawList_, &object);
    object.inLists |= MapDrawObject::kDrawList;
  }
  if ((lists & MapDrawObject::kUpdateList) != 0 && (object.inLists & MapDrawObject::kUpdateList) == 0) {
    velListAppend(&updateList_, &object);
    object.inLists |= MapDrawObject::kUpdateList;
  }
}

void MapRuntime::unregistDrawList(MapDrawObject& object, uint32_t lists) {
  if ((lists & MapDrawObject::kDrawList) != 0 && (object.inLists & MapDrawObject::kDrawList) != 0) {
    velListUnlink(&drawList_, &object);
    object.inLists &= ~MapDrawObject::kDrawList;
  }
  if ((lists & MapDrawObject::kUpdateList) != 0 && (object.inLists & MapDrawObject::kUpdateList) != 0) {
    velListUnlink(&updateList_, &object);
    object.inLists &= ~MapDrawObject::kUpdateList;
  }
}

void MapRuntime::clearDrawList(uint32_t lists) {
  auto empty = [](VelList& list, uint32_t bit) {
    // Takes the first entry until the list is empty, clearing the object's bit each time so a
    // later registDrawList can add it again.
    while (auto* o = static_cast<MapDrawObject*>(velListGetFirst(&list))) {
      velListUnlink(&list, o);
      o->inLists &= ~bit;
    }
  };
  if ((lists & MapDrawObject::kDrawList) != 0) empty(drawList_, MapDrawObject::kDrawList);
  if ((lists & MapDrawObject::kUpdateList) != 0) empty(updateList_, MapDrawObject::kUpdateList);
}

void MapRuntime::setShow(bool show) {
  const bool hidden = (flags & kHidden) != 0;
  // Does nothing if the state is unchanged.
  if (show == !hidden) return;
  if (show) {
    flags &= ~kHidden;
  } else {
    flags |= kHidden;
  }
  const kosm::rcptr<L3DAnimInstance> none;
  auto apply = [&](MapModelSlot& slot) {
    // Hiding sets an empty animation, but the slot keeps its own, so showing restores the
    // animation each slot had before.
    if (slot.object.instance) slot.object.instance->SetAnim(show ? slot.animation : none, 1);
  };
  for (void* p = velListGetFirst(&allDrawObjects_); p != nullptr; p = velListGetNext(&allDrawObjects_, p)) {
    auto* o = static_cast<MapDrawObject*>(p);
    apply(o->main);
    for (uint32_t i = 0; i < o->layerCount; ++i) apply(o->layers[i]);
    apply(o->clearWater);
  }
}

void MapRuntime::updateDrawObjects() {
  // While hidden, no animation moves forward.
  if ((flags & kHidden) != 0) return;
  for (void* p = velListGetFirst(&updateList_); p != nullptr; p = velListGetNext(&updateList_, p)) {
    auto* o = static_cast<MapDrawObject*>(p);
    if (L3DObjectInstance* main = o->main.object.instance.Get()) {
      main->ForwardAnimFrame();
      // Material bit 1 of a main model sets engine frame-flag bit 2, which makes drawDrawObjects
      // draw main models in mode 0.
      if ((main->materialFlags & 1u) != 0 && engine != nullptr) engine->frameFlags |= 2u;
    }
    for (uint32_t i = 0; i < o->layerCount; ++i) {
      if (o->layers[i].object.instance) o->layers[i].object.instance->ForwardAnimFrame();
    }
    if (o->clearWater.object.instance) o->clearWater.object.instance->ForwardAnimFrame();
  }
}

uint32_t MapRuntime::backColorPacked() const {
  return tv::colorPack(backColor[0], backColor[1], backColor[2], backColor[3]);
}

void MapRuntime::drawBackground() {
  if ((flags & kBackColor) == 0) return;
  L3DRenderer* renderer = render3dRenderer();
  if (renderer == nullptr || !renderer->device || renderer->device->GetDevice() == nullptr) return;
  // Clears only the render target to the packed back colour, and only when kBackColor is set.
  renderer->device->GetDevice()->Clear(0, nullptr, platform::D3DCLEAR_TARGET, backColorPacked(), 0.0f, 0);
}

void MapRuntime::drawSlot(MapModelSlot& slot, uint32_t mode) {
  if (!slot.object.instance) return;
  L3DRenderer* renderer = render3dRenderer();
  if (renderer == nullptr) return;
  renderer->DrawObjectInstance(*slot.object.instance, lightColor, ambientColor, mode);
}

void MapRuntime::drawDrawObjects() {
  L3DRenderer* renderer = render3dRenderer();
  if (renderer == nullptr) return;
  float direction[3];
  normalised(lightDirection, direction);
  // The light direction is set before the hidden check, so the renderer gets it even while the map
  // is hidden.
  renderer->SetLightDirection(direction);
  if ((flags & kHidden) != 0) return;
  for (void* p = velListGetFirst(&drawList_); p != nullptr; p = velListGetNext(&drawList_, p)) {
    auto* o = static_cast<MapDrawObject*>(p);
    const uint32_t frameFlags = engine != nullptr ? engine->frameFlags : 0;
    // Main models are drawn in mode 2 only when the engine's frame flags are all clear; layers are
    // always drawn in mode 2.
    drawSlot(o->main, frameFlags == 0 ? 2u : 0u);
    for (uint32_t i = 0; i < o->layerCount; ++i) drawSlot(o->layers[i], 2u);
  }
}

void MapRuntime::drawWater() {
  L3DRenderer* renderer = render3dRenderer();
  if (renderer == nullptr) return;
  float direction[3];
  normalised(lightDirection, direction);
  renderer->SetLightDirection(direction);
  if ((flags & kHidden) != 0) return;
  PostEffect* post = postEffectOf(engine);
  for (void* p = velListGetFirst(&drawList_); p != nullptr; p = velListGetNext(&drawList_, p)) {
    auto* o = static_cast<MapDrawObject*>(p);
    // The post-effect water and the clear-water model are drawn here, in this separate step from
    // the other models.
    if (o->water && post != nullptr) post->drawWater(*o->water);
    drawSlot(o->clearWater, 2u);
  }
}

// Called with the runtime as user. All four layer slots are released regardless of layerCount,
// because unused ones have a null model. The destructor is run explicitly because the object was
// placement-built in a pool block.
void MapRuntime::releaseDrawObject(void* user, void* element) {
  auto* self = static_cast<MapRuntime*>(user);
  auto* o = static_cast<MapDrawObject*>(element);
  auto release = [&](MapModelSlot& slot) {
    slot.object.Release();
    slot.animation.Reset();
    if (slot.model != nullptr && self->engine != nullptr) self->engine->releaseModel(slot.model);
    slot.model = nullptr;
  };
  release(o->main);
  for (MapModelSlot& layer : o->layers) release(layer);
  release(o->clearWater);
  o->water.reset();
  o->~MapDrawObject();
  velMempoolReleaseBlock(&self->drawObjectPool_, o);
}

void MapRuntime::clearDrawObjects() {
  // The update and draw lists are emptied first, so no object is left on them.
  clearDrawList(MapDrawObject::kDrawList | MapDrawObject::kUpdateList);
  velListClear(&allDrawObjects_);
}

}  // namespace qm
