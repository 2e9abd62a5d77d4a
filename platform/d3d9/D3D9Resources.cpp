// Textures, surfaces and buffers of the recording Direct3D 9 core: memory, locks and lifetimes.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/d3d9/D3D9Core.h"

namespace platform {

template <class Interface>
Counted<Interface>::Counted(CoreDevice* owner, bool isChild) : device(owner), child(isChild) {
  // Every object takes its id from the device.
  id = device->nextId();
  // defaultPool is still unset while the base is being built, so the device is told false.
  // CoreTexture and CoreBuffer raise liveDefaultPool themselves for objects in the default pool.
  if (child) device->childCreated(false);
}

template <class Interface>
Counted<Interface>::~Counted() {
  // Passes defaultPool as it stands at destruction, which the derived constructors set for objects
  // in the default pool.
  if (child) device->childGone(defaultPool);
}

// The members of the template are defined only in this file, so each interface used elsewhere
// needs its instantiation here.
template class Counted<Direct3DSurface9>;
template class Counted<Direct3DTexture9>;
template class Counted<Direct3DVertexBuffer9>;
template class Counted<Direct3DIndexBuffer9>;
template class Counted<Direct3DVertexShader9>;
template class Counted<Direct3DPixelShader9>;

namespace {

// Checks a lock rectangle against the image and points at its first byte. Block formats lock whole
// 4 x 4 blocks.
bool lockImage(CoreDevice* device, const char* call, D3D9Image& image, const RECT* rect,
               D3DLOCKED_RECT* locked) {
  if (!locked) {
    device->refuse(call, "no lock record");
    return false;
  }
  D3D9FormatInfo info;
  d3d9FormatInfo(image.format, &info);
  // Without a rectangle, the whole image is locked.
  RECT r{0, 0, int32_t(image.width), int32_t(image.height)};
  if (rect) {
    r = *rect;
    // right and bottom are exclusive, so (0, 0, width, height) covers the whole image, while an
    // empty rectangle or one reaching outside the image is refused.
    if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom || r.right > int32_t(image.width) ||
        r.bottom > int32_t(image.height)) {
      device->refuse(call, "lock rectangle outside the surface");
      return false;
    }
    // left and top must be multiples of 4, and so must right and bottom unless they reach the
    // image edge. On a 10 x 10 block image, (4, 4, 10, 10) is accepted but (4, 4, 9, 10) is
    // refused.
    if (info.blockBytes && ((r.left | r.top) & 3 || ((r.right & 3) && r.right != int32_t(image.width)) ||
                            ((r.bottom & 3) && r.bottom != int32_t(image.height)))) {
      device->refuse(call, "lock rectangle not on 4 x 4 blocks");
      return false;
    }
  }
  size_t offset;
  if (info.blockBytes)
    offset = size_t(r.top / 4) * image.pitch + size_t(r.left / 4) * info.blockBytes;
  else
    offset = size_t(r.top) * image.pitch + size_t(r.left) * info.bytesPerPixel;
  // The image's pitch is reported, so callers step from row to row the same way whatever rectangle
  // they locked.
  locked->Pitch = int32_t(image.pitch);
  locked->pBits = image.bytes.data() + offset;
  return true;
}

}  // namespace

// ---- Surfaces ----

CoreSurface::CoreSurface(CoreDevice* owner, CoreTexture* texture, uint32_t levelIndex)
    : Counted<Direct3DSurface9>(owner, texture == nullptr), parent(texture), level(levelIndex) {}
// A stand-alone surface in the default pool counts against Reset; the swap chain's do not.

CoreSurface::~CoreSurface() {
  // Only a stand-alone surface owns its image. A texture's level images are released by the
  // texture.
  if (own) device->backend->imageReleased(*own);
}

// A texture level shares the texture's reference count, so holding a level keeps the whole texture
// alive.
uint32_t CoreSurface::AddRef() { return parent ? parent->AddRef() : Counted::AddRef(); }
uint32_t CoreSurface::Release() { return parent ? parent->Release() : Counted::Release(); }

D3D9Image& CoreSurface::image() { return parent ? *parent->levels[level] : *own; }

HRESULT CoreSurface::GetDesc(D3DSURFACE_DESC* out) {
  if (!out) return device->refuse("GetDesc", "no description record");
  *out = desc;
  return D3D_OK;
}

HRESULT CoreSurface::LockRect(D3DLOCKED_RECT* lockedRect, const RECT* rect, uint32_t flags) {
  // Level surfaces lock through their texture, which keeps the per-level lock state and the
  // lockability rules.
  if (parent) return parent->LockRect(level, lockedRect, rect, flags);
  if (!lockable) return device->refuse("LockRect", "surface is not lockable");
  if (locked) return device->refuse("LockRect", "surface is locked already");
  if (!lockImage(device, "LockRect", *own, rect, lockedRect)) return D3DERR_INVALIDCALL;
  locked = true;
  return D3D_OK;
}

HRESULT CoreSurface::UnlockRect() {
  if (parent) return parent->UnlockRect(level);
  if (!locked) return device->refuse("UnlockRect", "surface is not locked");
  locked = false;
  // After the caller's writes, the back end is told that the memory changed.
  device->backend->imageChanged(*own);
  return D3D_OK;
}

// ---- Textures ----

CoreTexture::CoreTexture(CoreDevice* owner, uint32_t usageFlags, uint32_t textureFormat, uint32_t texturePool)
    : Counted<Direct3DTexture9>(owner), usage(usageFlags), format(textureFormat), pool(texturePool) {
  if (pool == D3DPOOL_DEFAULT) {
    defaultPool = true;
    ++device->liveDefaultPool;
  }
}

CoreTexture::~CoreTexture() {
  // Releases each level image, including those of levels still referenced as surfaces.
  for (auto& image : levels) device->backend->imageReleased(*image);
}

HRESULT CoreTexture::GetLevelDesc(uint32_t level, D3DSURFACE_DESC* out) {
  if (level >= levels.size() || !out) return device->refuse("GetLevelDesc", "no such level");
  *out = surfaces[level]->desc;
  return D3D_OK;
}

HRESULT CoreTexture::GetSurfaceLevel(uint32_t level, Direct3DSurface9** out) {
  if (level >= levels.size() || !out) return device->refuse("GetSurfaceLevel", "no such level");
  *out = surfaces[level].get();
  // The surface is handed out with a reference on the texture, which matches CoreSurface
  // forwarding AddRef and Release to its parent.
  AddRef();
  return D3D_OK;
}

HRESULT CoreTexture::LockRect(uint32_t level, D3DLOCKED_RECT* lockedRect, const RECT* rect, uint32_t flags) {
  if (level >= levels.size()) return device->refuse("LockRect", "no such level");
  // Render targets, depth stencils and default-pool textures without DYNAMIC are refused.
  if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL) ||
      (pool == D3DPOOL_DEFAULT && !(usage & D3DUSAGE_DYNAMIC)))
    return device->refuse("LockRect", "texture is not lockable");
  if (locked[level]) return device->refuse("LockRect", "level is locked already");
  if ((flags & D3DLOCK_DISCARD) && !(usage & D3DUSAGE_DYNAMIC))
    return device->refuse("LockRect", "discard on a texture that is not dynamic");
  if (!lockImage(device, "LockRect", *levels[level], rect, lockedRect)) return D3DERR_INVALIDCALL;
  locked[level] = true;
  // Only successful locks are recorded.
  device->call("LockRect", id, level, flags);
  return D3D_OK;
}

HRESULT CoreTexture::UnlockRect(uint32_t level) {
  if (level >= levels.size() || !locked[level]) return device->refuse("UnlockRect", "level is not locked");
  locked[level] = false;
  device->backend->imageChanged(*levels[level]);
  return D3D_OK;
}

// Returns the previous priority.
uint32_t CoreTexture::SetPriority(uint32_t value) { return std::exchange(priority, value); }

// ---- Buffers ----

template <class Interface>
CoreBuffer<Interface>::CoreBuffer(CoreDevice* owner, uint32_t length, uint32_t usageFlags,
                                  uint32_t bufferFormat, uint32_t bufferPool)
    : Counted<Interface>(owner), usage(usageFlags), format(bufferFormat), pool(bufferPool), bytes(length, 0) {
  if (pool == D3DPOOL_DEFAULT) {
    this->defaultPool = true;
    ++this->device->liveDefaultPool;
  }
}

template <class Interface>
CoreBuffer<Interface>::~CoreBuffer() = default;

template <class Interface>
HRESULT CoreBuffer<Interface>::Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) {
  if (!data) return this->device->refuse("Lock", "no data pointer");
  const uint64_t length = bytes.size();
  // A size of 0 locks from offset to the end of the buffer. For a 64-byte buffer, offset 16 with
  // size 0 gives end 64, while offset 16 with size 64 gives end 80 and is refused. The 64-bit sum
  // keeps offset plus size from wrapping.
  const uint64_t end = size == 0 ? length : uint64_t(offset) + size;
  // With size 0, a nonzero offset at or past the end is refused. Offset 0 is still accepted, so an
  // empty buffer can be locked whole.
  if (offset > length || end > length || (size == 0 && offset != 0 && offset >= length))
    return this->device->refuse("Lock", "range outside the buffer");
  // A negative result from fault is returned before any state changes.
  const HRESULT injected = this->device->fault("Lock");
  if (injected < 0) return injected;
  // Zeroing happens only on dynamic buffers. A DISCARD lock on any other buffer keeps its
  // contents.
  if ((flags & D3DLOCK_DISCARD) && (usage & D3DUSAGE_DYNAMIC)) {
    // Discarded contents are undefined; zero keeps every run the same.
    std::fill(bytes.begin(), bytes.end(), 0);
  }
  // Locks nest: each Lock needs its own Unlock, and Unlock refuses when the count is zero.
  ++locks;
  *data = bytes.data() + offset;
  this->device->call("Lock", this->id, offset, size, flags);
  return D3D_OK;
}

template <class Interface>
HRESULT CoreBuffer<Interface>::Unlock() {
  if (locks == 0) return this->device->refuse("Unlock", "buffer is not locked");
  --locks;
  return D3D_OK;
}

template <class Interface>
uint32_t CoreBuffer<Interface>::SetPriority(uint32_t value) {
  return std::exchange(priority, value);
}

template class CoreBuffer<Direct3DVertexBuffer9>;
template class CoreBuffer<Direct3DIndexBuffer9>;

}  // namespace platform
