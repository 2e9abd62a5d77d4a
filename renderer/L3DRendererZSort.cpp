// Depth-sorted drawing: translucent geometry is registered as groups of elements during the frame and
// drawn farthest group first by DrawZSortList, merging consecutive elements that share a callback and
// a user value. Records come from pools that only grow, so a steady frame allocates nothing.
#include <cstring>

#include "render3d/core/l3dReport.h"
#include "renderer/L3DRenderer.h"
#include "renderer/l3dRadixSort.h"

namespace {

// Pool blocks are allocated this many records at a time and are never freed until FreeZSort.
constexpr uint32_t kGroupBlock = 256, kElementBlock = 512;
constexpr uint32_t kKeepOrder = 0x2;
// A merged batch stays at or below this count, so every rebased index, at most 65534, still fits a
// uint16_t.
constexpr uint32_t kMaxMergedVertices = 65535;  // 16-bit indices

}  // namespace

void L3DRenderer::RegistZSortGroup(const L3D_ZSORT_GROUPDESC& desc) {
  if (zsortFreeGroupCount == 0) {
    auto block = std::make_unique<_L3D_RENDERER_ZSD_REGISTGROUP[]>(kGroupBlock);
    // The stack must hold every group made, for the moment they all come back.
    zsortFreeGroups.Resize(static_cast<uint32_t>(zsortGroupBlocks.size() + 1) * kGroupBlock);
    // Each record of a new block goes onto the free stack. The blocks keep ownership, and the
    // stack holds only raw pointers.
    for (uint32_t i = 0; i < kGroupBlock; ++i) zsortFreeGroups[zsortFreeGroupCount++] = &block[i];
    zsortGroupBlocks.push_back(std::move(block));
  }
  _L3D_RENDERER_ZSD_REGISTGROUP* group = zsortFreeGroups[--zsortFreeGroupCount];
  const float* p = desc.position;
  // The squared distance from the origin, enough for ordering without a square root. For example,
  // (1, 2, 2) gives 9.
  group->key = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  // The fog state is captured now because DrawZSortList later draws each group with the fog in
  // force when it was registered.
  group->fogEnable = fogEnable;
  group->fogColor = fogColor;
  group->fogScale = fogScale;
  group->fogOffset = fogOffset;
  group->first = nullptr;
  // The group is pushed at the head, so the list runs newest first.
  group->next = zsortHead;
  zsortHead = group;
  ++zsortCount;

  // Elements are appended through the tail pointer, so they keep the order of the descriptor
  // chain.
  _L3D_RENDERER_ZSD_REGISTELEMENT** tail = &group->first;
  for (const L3D_ZSORT_ELEMENTDESC* e = desc.first; e != nullptr; e = e->next) {
    if (zsortFreeElementCount == 0) {
      auto block = std::make_unique<_L3D_RENDERER_ZSD_REGISTELEMENT[]>(kElementBlock);
      zsortFreeElements.Resize(static_cast<uint32_t>(zsortElementBlocks.size() + 1) * kElementBlock);
      for (uint32_t i = 0; i < kElementBlock; ++i) zsortFreeElements[zsortFreeElementCount++] = &block[i];
      zsortElementBlocks.push_back(std::move(block));
    }
    _L3D_RENDERER_ZSD_REGISTELEMENT* element = zsortFreeElements[--zsortFreeElementCount];
    element->callback = e->callback;
    element->user = e->user;
    element->vertexCount = e->vertexCount;
    // The vertices and indices are copied, so the caller's arrays need only live until this call
    // returns.
    element->vertices.Resize(e->vertexCount);
    if (e->vertexCount != 0)
      std::memcpy(element->vertices.Get(), e->vertices, e->vertexCount * sizeof *e->vertices);
    const uint16_t* indices = e->indices;
    uint32_t count = e->indexCount;
    if (!(e->flags & kKeepOrder)) {
      _SortTriangles(e->sortPositions, e->vertexCount, e->indices, e->indexCount, e->flags);
      // sortedIndices is shared scratch that the next sort overwrites, so it is copied into the
      // element right away.
      indices = sortedIndices.Get();
      count = sortedIndexCount;
    }
    element->indexCount = count;
    element->indices.Resize(count);
    if (count != 0) std::memcpy(element->indices.Get(), indices, count * sizeof *indices);
    element->next = nullptr;
    *tail = element;
    tail = &element->next;
  }
}

void L3DRenderer::RegistZSortElement(const float position[3], uint32_t vertexCount,
                                     const L3D_RENDERER_VERTEX* vertices,
                                     const L3D_RENDERER_VERTEX* sortPositions, const uint16_t* indices,
                                     uint32_t indexCount, L3D_ZSORT_CALLBACK callback, void* user,
                                     uint32_t flags) {
  // The descriptors live on the stack. That works because RegistZSortGroup copies everything it
  // keeps.
  L3D_ZSORT_ELEMENTDESC element;
  element.vertexCount = vertexCount;
  element.vertices = vertices;
  element.sortPositions = sortPositions;
  element.indexCount = indexCount;
  element.indices = indices;
  element.callback = callback;
  element.user = user;
  element.flags = flags;
  L3D_ZSORT_GROUPDESC group;
  group.position[0] = position[0];
  group.position[1] = position[1];
  group.position[2] = position[2];
  group.first = &element;
  RegistZSortGroup(group);
}

void L3DRenderer::_SortTriangles(const L3D_RENDERER_VERTEX* positions, uint32_t vertexCount,
                                 const uint16_t* indices, uint32_t count, uint32_t flags) {
  // The buffer is copied unchanged when order must be kept or when it holds less than one
  // triangle.
  if ((flags & kKeepOrder) || count < 3) {
    sortedIndices.Resize(count);
    if (count != 0) std::memcpy(sortedIndices.Get(), indices, count * sizeof *indices);
    sortedIndexCount = count;
    return;
  }
  // Trailing indices that do not complete a triangle are dropped. For example, 7 indices give n =
  // 2 and 6 sorted indices.
  const uint32_t n = count / 3;
  triangleKeys.Resize(n);
  for (uint32_t t = 0; t < n; ++t) {
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (uint32_t k = 0; k < 3; ++k) {
      const uint16_t index = indices[3 * t + k];
      // Indices come from model files: one past the vertices would read outside the caller's array.
      if (index >= vertexCount)
        l3dError(u8"[L3DRenderer::_SortTriangles] 頂点番号 %u が頂点数 %u を超えている", index, vertexCount);
      for (int c = 0; c < 3; ++c) sum[c] += positions[index].position[c];
    }
    // The squared length of the sum of the three corners is nine times the squared centroid
    // distance, so it orders triangles like the centroid distance does. For example, corners
    // summing to (3, 0, 0) give 9.
    triangleKeys[t] = sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2];
  }
  const uint32_t* order = l3dRadixSort(triangleKeys.Get(), n);
  sortedIndices.Resize(3 * n);
  for (uint32_t j = 0; j < n; ++j) {
    // Reading the order from its end writes the largest key first, so the farthest triangles are
    // drawn first.
    const uint32_t t = order[n - 1 - j];
    for (uint32_t k = 0; k < 3; ++k) sortedIndices[3 * j + k] = indices[3 * t + k];
  }
  sortedIndexCount = 3 * n;
}

void L3DRenderer::DrawZSortList() {
  zsortGroups.Resize(zsortCount);
  zsortKeys.Resize(zsortCount);
  uint32_t n = 0;
  for (_L3D_RENDERER_ZSD_REGISTGROUP* g = zsortHead; g != nullptr; g = g->next, ++n) {
    zsortGroups[n] = g;
    zsortKeys[n] = g->key;
  }
  const uint32_t* order = l3dRadixSort(zsortKeys.Get(), n);

  // The draw helper overwrites the renderer's fog members for each callback, so they are saved
  // here and restored after the loop.
  const uint32_t savedEnable = fogEnable, savedColor = fogColor;
  const float savedScale = fogScale, savedOffset = fogOffset;

  struct Batch {
    const L3D_RENDERER_VERTEX* vertices = nullptr;
    uint32_t vertexCount = 0;
    const uint16_t* indices = nullptr;
    uint32_t indexCount = 0;
    L3D_ZSORT_CALLBACK callback = nullptr;
    void* user = nullptr;
    const _L3D_RENDERER_ZSD_REGISTGROUP* group = nullptr;
    bool merged = false;
  } batch;
  auto draw = [&] {
    if (batch.vertexCount == 0) return;
    fogEnable = batch.group->fogEnable;
    fogColor = batch.group->fogColor;
    fogScale = batch.group->fogScale;
    fogOffset = batch.group->fogOffset;
    if (batch.callback != nullptr)
      batch.callback(this, batch.vertices, batch.vertexCount, batch.indices, batch.indexCount, batch.user);
  };

  // Registration is newest first, so the order walked backwards gives the farthest group first and,
  // among equal keys, the one registered first.
  for (uint32_t k = n; k-- > 0;) {
    const _L3D_RENDERER_ZSD_REGISTGROUP* group = zsortGroups[order[k]];
    for (const _L3D_RENDERER_ZSD_REGISTELEMENT* e = group->first; e != nullptr; e = e->next) {
      // An element joins the batch only when the callback and the user value match and the
      // combined vertex count stays within the 16-bit limit. An empty batch never merges.
      if (batch.vertexCount != 0 && e->callback == batch.callback && e->user == batch.user &&
          batch.vertexCount + e->vertexCount <= kMaxMergedVertices) {
        // Before the first merge the batch points into an element's own storage, so that storage
        // is copied into the merge buffers before anything is appended.
        if (!batch.merged) {
          mergeVertices.Resize(batch.vertexCount);
          std::memcpy(mergeVertices.Get(), batch.vertices, batch.vertexCount * sizeof *batch.vertices);
          mergeIndices.Resize(batch.indexCount);
          if (batch.indexCount != 0)
            std::memcpy(mergeIndices.Get(), batch.indices, batch.indexCount * sizeof *batch.indices);
          batch.merged = true;
        }
        mergeIndices.Resize(batch.indexCount + e->indexCount);
        for (uint32_t i = 0; i < e->indexCount; ++i)
          mergeIndices[batch.indexCount + i] = static_cast<uint16_t>(e->indices[i] + batch.vertexCount);
        mergeVertices.Resize(batch.vertexCount + e->vertexCount);
        if (e->vertexCount != 0)
          std::memcpy(mergeVertices.Get() + batch.vertexCount, e->vertices.Get(),
                      e->vertexCount * sizeof(L3D_RENDERER_VERTEX));
        batch.vertexCount += e->vertexCount;
        batch.indexCount += e->indexCount;
        // Growing may have moved the merge buffers.
        batch.vertices = mergeVertices.Get();
        batch.indices = mergeIndices.Get();
        continue;
      }
      draw();
      // A merged batch is drawn with the fog of the group that started it.
      batch = Batch{};
      batch.vertices = e->vertices.Get();
      batch.vertexCount = e->vertexCount;
      batch.indices = e->indices.Get();
      batch.indexCount = e->indexCount;
      batch.callback = e->callback;
      batch.user = e->user;
      batch.group = group;
    }
  }
  draw();

  fogEnable = savedEnable;
  fogColor = savedColor;
  fogScale = savedScale;
  fogOffset = savedOffset;

  // The free stacks were resized to the full pool capacity as blocks were added, so pushing every
  // record back cannot overrun them.
  for (_L3D_RENDERER_ZSD_REGISTGROUP* g = zsortHead; g != nullptr; g = g->next) {
    for (_L3D_RENDERER_ZSD_REGISTELEMENT* e = g->first; e != nullptr; e = e->next)
      zsortFreeElements[zsortFreeElementCount++] = e;
  }
  for (_L3D_RENDERER_ZSD_REGISTGROUP* g = zsortHead; g != nullptr; g = g->next)
    zsortFreeGroups[zsortFreeGroupCount++] = g;
  zsortCount = 0;
  zsortHead = nullptr;
  alphaShaderUsed = 0;
}

// Frees every pool block. The free stacks are cleared along with them, because their pointers
// would otherwise point into the freed blocks. Groups still registered are dropped without being
// drawn.
void L3DRenderer::FreeZSort() {
  zsortHead = nullptr;
  zsortCount = 0;
  zsortFreeGroupCount = 0;
  zsortFreeElementCount = 0;
  sortedIndexCount = 0;
  zsortGroupBlocks.clear();
  zsortElementBlocks.clear();
  zsortFreeGroups = {};
  zsortFreeElements = {};
  zsortGroups = {};
  zsortKeys = {};
  triangleKeys = {};
  sortedIndices = {};
  mergeVertices = {};
  mergeIndices = {};
}
