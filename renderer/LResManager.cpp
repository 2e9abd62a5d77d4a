// The renderer's registry of resource names. Records live in blocks of 32 that are never moved or
// freed before Release, so an NNID (the record's place + 1), a bucket head and a chain link stay valid
// for the renderer's life.
#include <cstring>

#include "platform/CodePage.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"
#include "renderer/L3DRenderer.h"

namespace {

struct PreparedName {
  char text[kLfmNameSize] = {};
  uint32_t length = 0;
  uint32_t hash = 0;
};

// At most 263 bytes of the name, lower-cased, with its length and byte-sum hash.
void prepare(const char* name, PreparedName& out) {
  char cut[kLfmNameSize];
  const size_t n = strnlen(name, kLfmNameSize - 1);
  std::memcpy(cut, name, n);
  cut[n] = '\0';
  L3DRenderer::_ToLowerName(cut, out.text);
  out.length = static_cast<uint32_t>(std::strlen(out.text));
  uint32_t sum = 0;
  for (uint32_t i = 0; i < out.length; ++i) sum += static_cast<uint8_t>(out.text[i]);
  out.hash = sum & 0xFF;
}

L3D_RENDERER_NNID* find(L3DRenderer* renderer, const PreparedName& name) {
  for (L3D_RENDERER_NNID* r = renderer->nnidBuckets[name.hash]; r != nullptr; r = r->next) {
    if (r->length == name.length && std::memcmp(r->name, name.text, name.length) == 0) return r;
  }
  return nullptr;
}

}  // namespace

void L3DRenderer::_ToLowerName(const char* source, char* destination) {
  const auto* s = reinterpret_cast<const uint8_t*>(source);
  size_t i = 0;
  while (s[i] != 0) {
    // A double-byte character keeps its trail byte, even one in the range of capital letters.
    if (platform::isLeadByte(s[i]) && s[i + 1] != 0) {
      destination[i] = static_cast<char>(s[i]);
      destination[i + 1] = static_cast<char>(s[i + 1]);
      i += 2;
      continue;
    }
    destination[i] = static_cast<char>(s[i] >= 'A' && s[i] <= 'Z' ? s[i] + ('a' - 'A') : s[i]);
    ++i;
  }
  destination[i] = '\0';
}

L3D_RENDERER_NNID* L3DRenderer::_CalcHash(const char* name) {
  PreparedName prepared;
  prepare(name, prepared);
  if (prepared.length == 0)
    l3dError(u8"[L3DRenderer::_CalcHash] 無名リソースに対してハッシュの計算が指示された");
  return find(this, prepared);
}

uint32_t LResManager::AddNnid(L3DRenderer* renderer, const char* name) {
  if (name == nullptr || name[0] == '\0') l3dError(u8"[LResManager::AddNnid] 無名は無効");
  PreparedName prepared;
  prepare(name, prepared);
  if (find(renderer, prepared) != nullptr)
    l3dError(u8"[LResManager::AddNnid] すでに名前 \"%s\" は登録されている", name);
  const uint32_t index = renderer->nnidCount;
  if (index / L3DRenderer::kNnidBlock >= renderer->nnidBlocks.size())
    renderer->nnidBlocks.push_back(std::make_unique<L3D_RENDERER_NNID[]>(L3DRenderer::kNnidBlock));
  L3D_RENDERER_NNID* record =
      &renderer->nnidBlocks[index / L3DRenderer::kNnidBlock][index % L3DRenderer::kNnidBlock];
  ++renderer->nnidCount;
  std::memcpy(record->name, prepared.text, sizeof record->name);
  record->length = prepared.length;
  record->hash = prepared.hash;
  record->id = index + 1;
  L3D_RENDERER_NNID*& head = renderer->nnidBuckets[prepared.hash];
  record->prev = nullptr;
  record->next = head;
  if (head != nullptr) head->prev = record;
  head = record;
  return index + 1;
}

uint32_t LResManager::GetNnid(L3DRenderer* renderer, const char* name) {
  L3D_RENDERER_NNID* record = renderer->_CalcHash(name);
  if (record == nullptr) l3dError(u8"[LResManager::GetNnid] 名前 \"%s\" は登録されていません", name);
  return record->id;
}

const char* LResManager::GetNnidName(L3DRenderer* renderer, uint32_t nnid) {
  // Ids past the records are as invalid as 0: they designate nothing.
  if (nnid == 0 || nnid > renderer->nnidCount)
    l3dError(u8"[LResManager::GetNnidName] 番号 %d は異常", static_cast<int>(nnid));
  const uint32_t index = nnid - 1;
  return renderer->nnidBlocks[index / L3DRenderer::kNnidBlock][index % L3DRenderer::kNnidBlock].name;
}
