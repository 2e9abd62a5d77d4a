// The game layer's loaders: the battle and map engines and the post effects load models, textures
// and sound-effect groups by UTF-16 name through these calls. Names are paths relative to the game
// data; their multibyte forms (the pack layer's names) are cut to 127 bytes, composed UTF-16 paths to
// 128 units. Files come from the default pack (lfmDefaultPack).
//
// `System` stands for the application of the moment: the loaders reach the current renderer (its
// device, name registry, effect manager and sound-effect manager) through the 3D service. Loading
// with no renderer, or one without a device, is fatal. Main thread only; the loaders keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/LSeManager.h"
#include "base/rcptr.h"
#include "model3d/L3DObjectData.h"
#include "model3d/L3DObjectInstance.h"
#include "render3d/device/L3DTexture.h"

class L3DRenderer;
class System;

// Sound-effect groups for an instance: a count and a shared array of the manager's groups, each
// holding one reference of the table.
struct Dv3dSeGroupTable {
  uint32_t count = 0;
  kosm::rcptr<L3DSeGroup*> groups;
};

// A loaded model and one instance of it. The engines own the pairs; a pair lets go of its instance
// before its model data.
class Dv3dObject {
 public:
  Dv3dObject() = default;
  ~Dv3dObject() { Release(); }
  Dv3dObject(const Dv3dObject&) = delete;
  Dv3dObject& operator=(const Dv3dObject&) = delete;

  void Release() {
    instance.Reset();
    data.Reset();
  }

  // Loads "<name>.dgo" into the pair with a new instance of the current renderer. The model's folder
  // is registered by name on first use (loading the folder's "effdata" effects then); its id leads
  // the instance's texture loader (dv3dLoadObjectTexture) back to the folder. A missing file is a
  // framework error (fatal). The instance takes the table's groups when there are any.
  static void load(const char16_t* name, Dv3dObject& object, System* system, const Dv3dSeGroupTable& groups);
  // As load with the groups of a packed group list (null: none); the list's own references go back
  // once the instance holds its own.
  static void loadWithSe(const char16_t* list, System* system, Dv3dObject& object, const char16_t* name,
                         size_t listUnits = SIZE_MAX);
  // The destination shares the source's model data and gets a new instance with the source
  // instance's parameters and sound-effect groups.
  static void duplicate(const Dv3dObject& source, Dv3dObject& destination);

  kosm::rcptr<L3DObjectData> data;
  kosm::rcptr<L3DObjectInstance> instance;
};

// The name an animation has when it exists only for a model editor's view.
constexpr const char* kDv3dEditViewAnim = "__QZOR_FOR_EDIT_VIEW_ANIM__";

// Room for a multibyte name (127 bytes and the NUL) and for a composed UTF-16 path (128 units).
constexpr uint32_t kDv3dNameSize = 128;
constexpr uint32_t kDv3dPathSize = 128;

// The multibyte form of a UTF-16 name, cut to 127 bytes without splitting a double-byte character;
// null gives the empty name.
void dv3dToMultiByte(const char16_t* text, char (&out)[kDv3dNameSize]);

// The renderer the loaders use for this application (fatal when there is none or it has no
// device); `who` names the caller in the report.
L3DRenderer& dv3dGetRenderer(System* system, const char* who);

// The device texture of a file of the default pack, loaded once per device.
void dv3dLoadTexture(System* system, const char16_t* name, kosm::rcptr<L3DTexture>& result, bool mipmap);
// As dv3dLoadTexture with the name resolved against the folder first.
void dv3dLoadTextureFromDir(const char16_t* name, const char16_t* folder, kosm::rcptr<L3DTexture>& result,
                            System* system, bool mipmap);

// Loads "<folder>/<name>.dgo" into the handle: nothing registered, no instance. A missing file is a
// framework error (fatal).
void dv3dLoadObjectData(const char16_t* folder, kosm::rcptr<L3DObjectData>& handle, const char16_t* name);
// True when "<folder>/<name>.dgo" exists.
bool dv3dIsObjectDataExist(const char16_t* name, const char16_t* folder);
// False only for the editor's animation name (ASCII letters compared without case).
bool dv3dIsNotEditViewAnim(const char* name);

// The group "<folder>/<name>" with its "prp" file, or null when the renderer has no sound-effect
// manager or the file does not exist. `key` (null or empty: none) names the folder of its sounds.
LSeManager::_GROUPINFO* dv3dLoadSeGroup(System* system, const char16_t* name, const char16_t* key,
                                        uint32_t type, const char16_t* folder);
// Fills the table from a packed group list: UTF-16 entries of a name, a 0 and a 16-bit sound type,
// ended by an empty name. Reading stops at the end of the caller's `units` as well; an entry cut
// there is not loaded. Nothing happens without a sound-effect manager.
void dv3dLoadSeGroupList(System* system, Dv3dSeGroupTable& table, const char16_t* list,
                         size_t units = SIZE_MAX);
// The texture loader of object instances: "<folder of the instance's resource id><name>" tried bare
// and with "dgt:dgi:png:jpg:jpeg:bmp"; a null or empty name or a missing file gives a null handle
// (the latter logged).
void dv3dLoadObjectTexture(kosm::rcptr<L3DTexture>& result, L3DObjectInstance* instance, const char* name,
                           uint32_t mipmap);
