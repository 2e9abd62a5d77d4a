// Building event sets: each data event resolved against the instance once, then sorted by frame.
#include <algorithm>
#include <cstring>

#include "base/DString.h"
#include "model3d/L3DAnimInstance.h"
#include "model3d/L3DObjectInstance.h"
#include "render3d/core/l3dReport.h"

namespace {

// Looks up a texture area by its unquoted name, first in the animation's own areas when that list
// exists and is not empty, then in the model's areas, and returns null when neither has it.
kosm::rcptr<L3D_OBJDATA_TEXAREA> findArea(kosm::DList<L3D_OBJDATA_TEXAREA>* areas,
                                          kosm::DList<L3D_OBJDATA_TEXAREA>& modelAreas,
                                          const L3D_NAMEREF& name) {
  char wanted[kL3dNameSize];
  l3dUnquoteNameRef(wanted, name);
  kosm::rcptr<L3D_OBJDATA_TEXAREA> area;
  if (areas != nullptr && areas->GetCount() != 0) area = L3DAnimInstance::_FindTexArea(*areas, wanted);
  if (!area) area = L3DAnimInstance::_FindTexArea(modelAreas, wanted);
  return area;
}

// The instance's material for the unquoted part and material names; a null result makes resolve
// drop the event.
L3D_PARTINST_MAT* partMat(L3DObjectInstance* instance, const L3D_NAMEREF& part, const L3D_NAMEREF& material) {
  char partName[kL3dNameSize], materialName[kL3dNameSize];
  l3dUnquoteNameRef(partName, part);
  l3dUnquoteNameRef(materialName, material);
  return instance->GetPartMat(partName, materialName);
}

// The transform of the named part's bone node, or null when GetPartMatrix finds no node for those
// names.
const L3D_TRANSFORM* attachment(L3DObjectInstance* instance, const L3D_NAMEREF& part,
                                const L3D_NAMEREF& bone) {
  char partName[kL3dNameSize], boneName[kL3dNameSize];
  l3dUnquoteNameRef(partName, part);
  l3dUnquoteNameRef(boneName, bone);
  L3D_PARTINST_NODE* node = instance->GetPartMatrix(partName, boneName);
  return node != nullptr ? &node->transform : nullptr;
}

// Casts the data event to the concrete type that its type code selected; a mismatch is reported
// through l3dError along with the type code.
template <class Kind>
const Kind& as(const L3D_OBJDATA_EVENT& event) {
  const Kind* kind = dynamic_cast<const Kind*>(&event);
  if (kind == nullptr) l3dError(u8"[L3DAnimInstance::__CreateEvents] 未対応のイベント種類(%d)", event.type);
  return *kind;
}

// Fills `out` from the data event; false when the event is dropped.
bool resolve(L3DObjectInstance* instance, const L3D_OBJDATA_EVENT& data,
             kosm::DList<L3D_OBJDATA_TEXAREA>* areas, L3D_OBJINST_EVENT& out) {
  // The common fields come first. The frame becomes signed, and out.data keeps a pointer to the
  // data event, so that list must outlive the set.
  out.frame = int32_t(data.frame);
  out.data = &data;
  out.kind = data.type;
  switch (data.type) {
    case L3D_OBJDATA_EVENT::kTexSet: {
      const auto& e = as<L3D_OBJDATA_EVENT_TEXSET>(data);
      kosm::rcptr<L3D_OBJDATA_TEXAREA> source = findArea(areas, instance->objectData->texAreas, e.sourceArea);
      kosm::rcptr<L3D_OBJDATA_TEXAREA> target = findArea(areas, instance->objectData->texAreas, e.targetArea);
      // If either the source area or the target area is missing, the event is dropped.
      if (!source || !target) return false;
      // A source area of no extent has no remap (it would divide by zero).
      if (source->uExtent == 0.0f || source->vExtent == 0.0f) return false;
      out.material = partMat(instance, source->partName, source->materialName);
      if (out.material == nullptr) return false;
      // Without a texture loader, out.texture keeps its default value, but the remap is still
      // filled in.
      if (instance->param.textureLoader != nullptr) {
        char textureName[kL3dNameSize];
        l3dUnquoteNameRef(textureName, target->textureName);
        instance->param.textureLoader(out.texture, instance, textureName, 1);
      }
      // For u and then v, the remap holds the source origin, the target-to-source extent ratio and
      // the target origin. For example, a source u extent of 0.25 and a target u extent of 0.5
      // give a ratio of 2.
      out.remap[0] = source->u;
      out.remap[1] = target->uExtent / source->uExtent;
      out.remap[2] = target->u;
      out.remap[3] = source->v;
      out.remap[4] = target->vExtent / source->vExtent;
      out.remap[5] = target->v;
      return true;
    }
    case L3D_OBJDATA_EVENT::kSe: {
      const auto& e = as<L3D_OBJDATA_EVENT_SE>(data);
      out.group = e.group;
      out.sound = e.sound;
      // A null choice array forces the count to 0, so the count never describes an array that is
      // not there.
      out.choiceCount = e.choices ? e.choiceCount : 0;
      out.choices = e.choices.Get();
      return true;
    }
    case L3D_OBJDATA_EVENT::kEffect:
    case L3D_OBJDATA_EVENT::kEffect2: {
      const auto& e = as<L3D_OBJDATA_EVENT_EFFECT>(data);
      out.attach[0] = attachment(instance, e.attachPart, e.attachBone);
      // Only the first attachment falls back to the instance's own transform; the second and third
      // stay null when their names do not resolve.
      if (out.attach[0] == nullptr) out.attach[0] = &instance->transform;
      out.attach[1] = attachment(instance, e.attachPart2, e.attachBone2);
      out.attach[2] = attachment(instance, e.attachPart3, e.attachBone3);
      // kEffect takes the common effect data and kEffect2 takes the instance's own.
      out.effectData =
          data.type == L3D_OBJDATA_EVENT::kEffect ? instance->commonEffectData : instance->ownEffectData;
      // Missing effect data only produces a warning and the event is kept. The resource name is
      // added when there is a resource id and a host.
      if (out.effectData == nullptr) {
        if (instance->param.resourceId == 0 || instance->GetHost() == nullptr)
          l3dWarning(u8"[L3DAnimInstance::__CreateEvents] エフェクトデータが存在しない");
        else
          l3dWarning(u8"[L3DAnimInstance::__CreateEvents] エフェクトデータが存在しない(%s)",
                     instance->GetHost()->GetResourceName(instance->param.resourceId));
      }
      out.effectNumber = e.number;
      return true;
    }
    case L3D_OBJDATA_EVENT::kSetColl: {
      const auto& e = as<L3D_OBJDATA_EVENT_SETCOLL>(data);
      char name[kL3dNameSize];
      l3dUnquoteNameRef(name, e.groupName);
      kosm::DList<L3DCollGroupInstance>& groups = instance->collGroupInstances;
      // Group names are compared without case and the first match wins.
      for (auto it = groups.Begin(); it != groups.End(); it = groups.Next(it))
        if (kosm::DString::CompareNoCase(groups.GetData(it)->data->name.Get(), name) == 0) {
          out.collGroup = groups.GetData(it).Get();
          break;
        }
      // A name that matches no group is reported through l3dError.
      if (out.collGroup == nullptr) l3dError(u8"[L3DAnimInstance::__CreateEvents] setcollのnameが異常");
      out.switchFlags = e.switchFlags;
      return true;
    }
    case L3D_OBJDATA_EVENT::kGoFrame:
      out.target = int32_t(as<L3D_OBJDATA_EVENT_GOFRAME>(data).target);
      return true;
    case L3D_OBJDATA_EVENT::kTexAnim: {
      const auto& e = as<L3D_OBJDATA_EVENT_TEXANIM>(data);
      out.material = partMat(instance, e.partName, e.materialName);
      // A texture animation needs its material and is dropped without it. After that, the wave and
      // scroll values are copied for U and then V.
      if (out.material == nullptr) return false;
      out.waveFlag = e.waveFlag;
      out.waveAmplitude[0] = e.waveAmplitudeU;
      out.waveAmplitude[1] = e.waveAmplitudeV;
      out.waveCentred = e.waveCentred;
      out.waveCentre[0] = e.waveCentreU;
      out.waveCentre[1] = e.waveCentreV;
      out.wavePeriod[0] = e.wavePeriodU;
      out.wavePeriod[1] = e.wavePeriodV;
      out.scrollFlag = e.scrollFlag;
      out.scrollStep[0] = e.scrollStepU;
      out.scrollStep[1] = e.scrollStepV;
      out.scrollEnd[0] = e.scrollEndU;
      out.scrollEnd[1] = e.scrollEndV;
      return true;
    }
    default:
      l3dError(u8"[L3DAnimInstance::__CreateEvents] 未対応のイベント種類(%d)", data.type);
  }
}

}  // namespace

void L3DAnimInstance::__CreateEvents(L3DObjectInstance* instance, L3D_OBJINST_EVENTSET& set,
                                     kosm::DList<L3D_OBJDATA_EVENT>& events,
                                     kosm::DList<L3D_OBJDATA_TEXAREA>* areas) {
  // Earlier contents are cleared and the set is rewound, then storage is reserved for every data
  // event. Dropped events leave the count below that capacity.
  set.events.Reset();
  set.count = 0;
  set.Rewind();
  set.events.Alloc(events.GetCount());
  for (auto it = events.Begin(); it != events.End(); it = events.Next(it)) {
    // Each event is resolved into the next free slot, and the count advances only on success. A
    // dropped event's slot is therefore cleared and reused by the next event.
    L3D_OBJINST_EVENT& out = set.events[set.count];
    out = L3D_OBJINST_EVENT{};
    if (resolve(instance, *events.GetData(it), areas, out))
      ++set.count;
    else
      out = L3D_OBJINST_EVENT{};
  }
  // The storage pointer is checked because it can be null when there were no events to allocate.
  L3D_OBJINST_EVENT* first = set.events.Get();
  if (first != nullptr)
    std::stable_sort(first, first + set.count, [](const L3D_OBJINST_EVENT& a, const L3D_OBJINST_EVENT& b) {
      return a.frame < b.frame;
    });
}

kosm::rcptr<L3D_OBJDATA_TEXAREA> L3DAnimInstance::_FindTexArea(kosm::DList<L3D_OBJDATA_TEXAREA>& areas,
                                                               const char* name) {
  // Comparing lengths first stops a prefix from matching. For example, "foo" against "foobar"
  // would match over three characters, but the lengths differ.
  const uint32_t length = uint32_t(std::strlen(name));
  for (auto it = areas.Begin(); it != areas.End(); it = areas.Next(it)) {
    char areaName[kL3dNameSize];
    l3dUnquoteNameRef(areaName, areas.GetData(it)->areaName);
    if (std::strlen(areaName) == length && kosm::DString::_CompareNoCaseN(areaName, name, length) == 0)
      return areas.GetData(it);
  }
  // An empty pointer is returned when no area's name matches.
  return {};
}
