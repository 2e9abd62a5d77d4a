// Models and sound-effect groups by name for the engines, and the texture loader of object
// instances. Models of one folder share one registered name: their textures and effect data are
// looked up in that folder.
#include "renderer/Dv3dObject.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/Dpath.h"
#include "base/DString.h"
#include "framework/file/velFile.h"
#include "framework/file/velPath.h"
#include "framework/log/velLog.h"
#include "model3d/L3DEffectManager.h"
#include "renderer/Render3dService.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"
#include "renderer/L3DRenderer.h"

namespace {

// The framework's error entry for a missing model file; the run ends here even if the log's hook
// returns.
[[noreturn]] void missingObjectData(const char* who, const char16_t* path) {
  velLogPrintf(VEL_LOG_ERROR, u"Error: [%s]  Object Data \"%ls\" isn't exist.", who, path);
  l3dThrowExceptGame();
}

// Opens the model file (multibyte name) of the default pack into a new, empty model data.
void loadData(kosm::rcptr<L3DObjectData>& handle, const char16_t* path) {
  char name[kDv3dNameSize];
  // The pack layer takes multibyte names; the path is cut to 127 bytes without splitting a
  // double-byte character.
  dv3dToMultiByte(path, name);
  kosm::DData stream;
  lfmOpenPackData(lfmDefaultPack, stream, name);
  // New gives the handle a fresh model data, so what it held before is no longer referenced
  // through it; Load then fills the new one.
  handle.New();
  handle->Load(stream);
  stream.Close();
}

// "<folder>/<name>.dgo" (128 units).
void objectDataPath(char16_t (&path)[kDv3dPathSize], const char16_t* folder, const char16_t* name) {
  char16_t resolved[kDv3dPathSize];
  // For example, folder u"chr/ken" and name u"body" resolve to u"chr/ken/body", which the next
  // call gives the dgo extension.
  velPathResolve(resolved, folder, kDv3dPathSize, name);
  velPathCompose(kDv3dPathSize, path, nullptr, resolved, u"dgo");
}

// The renderer that made the instance; instances made without one have nothing to load through.
L3DRenderer& rendererOf(L3DObjectInstance* instance, const char* who) {
  auto* renderer = dynamic_cast<L3DRenderer*>(instance->GetHost());
  // l3dError ends the call here, so the dereference below runs only when the host is an
  // L3DRenderer; a null host or one of another class is reported.
  if (renderer == nullptr) l3dError("[%s] the instance has no renderer", who);
  return *renderer;
}

}  // namespace

void Dv3dObject::load(const char16_t* name, Dv3dObject& object, System* system,
                      const Dv3dSeGroupTable& groups) {
  char16_t path[kDv3dPathSize];
  velPathCompose(kDv3dPathSize, path, nullptr, name, u"dgo");
  // The file is checked before the renderer, so a missing model is reported even when no renderer
  // is ready.
  if (velFileIsExist(VEL_FILE_MODE_PACK, path) < 0) missingObjectData("Dv3dObject::load", path);
  // The renderer is fetched before loading, so a missing renderer or device ends the call before
  // object.data is replaced.
  L3DRenderer& renderer = dv3dGetRenderer(system, "Dv3dObject::load");
  loadData(object.data, path);

  char multiByte[kDv3dNameSize];
  dv3dToMultiByte(path, multiByte);
  char folder[kosm::kPathSize];
  // Only the folder part of the multibyte path is kept; it is the name that every model of that
  // folder shares in the renderer's registry.
  kosm::DpathSplit(multiByte, folder, nullptr, nullptr);
  uint32_t id;
  // A registered folder reuses its id. Only the first model of a folder registers it and loads its
  // "effdata" effects under that id, so later models of the folder do not load them again.
  if (renderer._CalcHash(folder) != nullptr) {
    id = LResManager::GetNnid(&renderer, folder);
  } else {
    id = LResManager::AddNnid(&renderer, folder);
    char effects[kosm::kPathSize];
    kosm::DpathMake(folder, "effdata", "", effects);
    renderer.effectManager->LoadData(id, lfmDefaultPack, effects);
  }

  L3D_OBJINST_PARAM param;
  param.userWord = 0;
  // Textures named by the model go through dv3dLoadObjectTexture, which turns resourceId back into
  // this folder to find them.
  param.textureLoader = dv3dLoadObjectTexture;
  param.resourceId = id;
  renderer.CreateObjectInstance(object.instance, object.data, param);
  if (groups.count != 0) object.instance->SetSeGroups(groups.count, groups.groups.Get());
}

void Dv3dObject::loadWithSe(const char16_t* list, System* system, Dv3dObject& object, const char16_t* name,
                            size_t listUnits) {
  Dv3dSeGroupTable groups;
  // With a null list, or when the renderer has no sound-effect manager, the table stays empty, so
  // load passes no groups and nothing is unloaded afterwards.
  if (list != nullptr) dv3dLoadSeGroupList(system, groups, list, listUnits);
  load(name, object, system, groups);
  // The instance holds its own references now.
  if (groups.count != 0)
    dv3dGetRenderer(system, "Dv3dObject::loadWithSe").SeUnloadGroups(groups.groups.Get(), groups.count);
}

void Dv3dObject::duplicate(const Dv3dObject& source, Dv3dObject& destination) {
  L3DRenderer& renderer = rendererOf(source.instance.Get(), "Dv3dObject::duplicate");
  destination.data = source.data;
  // Copying the parameters keeps the resource id and texture loader, so the copy finds its
  // textures in the source model's folder.
  const L3D_OBJINST_PARAM param = source.instance->param;
  renderer.CreateObjectInstance(destination.instance, destination.data, param);
  destination.instance->SetSeGroups(source.instance->seGroupCount, source.instance->seGroups.Get());
}

void dv3dLoadObjectData(const char16_t* folder, kosm::rcptr<L3DObjectData>& handle, const char16_t* name) {
  char16_t path[kDv3dPathSize];
  objectDataPath(path, folder, name);
  if (velFileIsExist(VEL_FILE_MODE_PACK, path) < 0) missingObjectData("dv3dLoadObjectData", path);
  loadData(handle, path);
}

bool dv3dIsObjectDataExist(const char16_t* name, const char16_t* folder) {
  char16_t path[kDv3dPathSize];
  objectDataPath(path, folder, name);
  return velFileIsExist(VEL_FILE_MODE_PACK, path) >= 0;
}

bool dv3dIsNotEditViewAnim(const char* name) {
  const size_t length = std::strlen(kDv3dEditViewAnim);
  // The length test comes first, so a null name, a prefix of the constant or a longer name counts
  // as not the editor's animation, with no comparison made.
  if (name == nullptr || std::strlen(name) != length) return true;
  return kosm::DString::_CompareNoCaseN(name, kDv3dEditViewAnim, static_cast<uint32_t>(length)) != 0;
}

LSeManager::_GROUPINFO* dv3dLoadSeGroup(System*, const char16_t* name, const char16_t* key, uint32_t type,
                                        const char16_t* folder) {
  L3DRenderer* renderer = render3dRenderer();
  // Unlike the other loaders, a missing renderer or sound-effect manager yields null rather than a
  // fatal report, and no device is required.
  if (renderer == nullptr || !renderer->seManager) return nullptr;
  char16_t base[kDv3dPathSize], file[kDv3dPathSize];
  velPathResolve(base, folder, kDv3dPathSize, name);
  // For example, folder u"se" and name u"hit" give base u"se/hit" and file u"se/hit.prp"; the file
  // is what must exist, while the manager is given the base name.
  velPathChangeExtension(base, file, kDv3dPathSize, u"prp");
  char baseName[kDv3dNameSize], fileName[kDv3dNameSize];
  dv3dToMultiByte(base, baseName);
  dv3dToMultiByte(file, fileName);
  if (!lfmIsPackDataExist(lfmDefaultPack, fileName)) return nullptr;
  char keyName[kDv3dNameSize];
  const char* keyArgument = nullptr;
  if (key != nullptr && key[0] != u'\0') {
    dv3dToMultiByte(key, keyName);
    keyArgument = keyName;
  }
  return renderer->seManager->LoadGroup(lfmDefaultPack, baseName, keyArgument, type);
}

void dv3dLoadSeGroupList(System*, Dv3dSeGroupTable& table, const char16_t* list, size_t units) {
  L3DRenderer* renderer = render3dRenderer();
  // Without a manager the table is returned as the caller passed it, not cleared.
  if (renderer == nullptr || !renderer->seManager) return;
  table.count = 0;
  table.groups.Reset();
  if (list == nullptr) return;

  // The entries up to the first empty name; an entry whose terminator or type lies beyond the
  // caller's units ends the list as well.
  struct Entry {
    std::u16string name;
    uint32_t type;
  };
  std::vector<Entry> entries;
  // Worked case: for the units a, b, 0, T with units 4, the name ends at i = 2, and 4 - 2 = 2
  // leaves room for the type, so "ab" gets type T and i becomes 4. With units 3 the difference is
  // 1 and the entry is dropped.
  for (size_t i = 0; i < units && list[i] != 0;) {
    const size_t start = i;
    while (i < units && list[i] != 0) ++i;
    if (units - i < 2) break;
    entries.push_back({std::u16string(list + start, i - start), list[i + 1]});
    i += 2;
  }
  if (entries.empty()) return;
  table.groups.Alloc(static_cast<uint32_t>(entries.size()));
  for (const Entry& entry : entries) {
    char name[kDv3dNameSize];
    dv3dToMultiByte(entry.name.c_str(), name);
    table.groups[table.count] = renderer->seManager->LoadGroup(lfmDefaultPack, name, nullptr, entry.type);
    ++table.count;
  }
}

void dv3dLoadObjectTexture(kosm::rcptr<L3DTexture>& result, L3DObjectInstance* instance, const char* name,
                           uint32_t mipmap) {
  // The handle is reset first, so every early return leaves it null.
  result.Reset();
  if (name == nullptr || name[0] == '\0') return;
  L3DRenderer& renderer = rendererOf(instance, "dv3dLoadObjectTexture");
  const char* folder = LResManager::GetNnidName(&renderer, instance->param.resourceId);
  char path[kosm::kPathSize];
  kosm::DpathMake(folder, name, "", path);
  char found[kLfmNameSize];
  if (!lfmFindPackDataExt(found, lfmDefaultPack, path, "dgt:dgi:png:jpg:jpeg:bmp")) {
    // A missing texture is only logged and leaves the handle null, unlike a missing model file,
    // which is fatal.
    l3dLog(0, u8"テクスチャファイルが見つからない(%s)", path);
    return;
  }
  // Textures are cached per device under "<pack>/<name>", so instances that name the same file
  // share one texture.
  renderer.LoadTexture(result, lfmDefaultPack, found, mipmap != 0);
}
