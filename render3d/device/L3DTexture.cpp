/*
 * Creates the device's textures and keeps them in its list. Each creation path makes a Direct3D
 * texture, fills it, wraps it in a reference-counted L3DTexture record and appends the record to
 * textures_, where FindTexture looks names up without regard to case. Managed textures come from a
 * size or from an image resampled into each mip level, and compressed ones from DXT1 or DXT3 block
 * rows read from a stream. Render targets live in the default pool: _LoseTextures releases them
 * and _RestoreTextures recreates them empty through _Reset. Pack textures come from an archive
 * with a spec header, or else from a color picture plus an optional one named with _a for alpha.
 */
#include "render3d/device/L3DTexture.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/DMFile.h"
#include "base/DString.h"
#include "base/DimgFile.h"
#include "base/imageconv/DimgConvert.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"
#include "render3d/device/L3DDevice.h"

using namespace platform;

namespace {

// Colon-separated extension lists for lfmFindPackDataExt; the texture list adds dgt to the image
// list.
constexpr const char* kTextureExtensions = "dgt:dgi:png:jpg:jpeg:bmp";
constexpr const char* kImageExtensions = "dgi:png:jpg:jpeg:bmp";

// Releases through a reference and nulls the pointer, so a second call on the same pointer does
// nothing.
template <typename T>
void release(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Owns a Direct3D texture until it is handed to a record, so a fatal exit on the way leaks nothing.
struct TextureGuard {
  Direct3DTexture9* texture = nullptr;
  ~TextureGuard() { release(texture); }
  // Hands the texture over and leaves the guard empty, so its destructor releases nothing.
  Direct3DTexture9* take() { return std::exchange(texture, nullptr); }
};

// The name as a record keeps it: at most 263 bytes.
void copyName(char (&out)[L3DTexture::kNameSize], const char* name) {
  kosm::DstrCopyN(out, name ? name : "", L3DTexture::kNameSize);
}

const char* trueFalse(bool value) { return value ? "true" : "false"; }

// An image from a texture file. A few compressed bytes may claim any size, and the decoders
// allocate the picture before they read it: a picture larger than any texture it could become
// (16384 on a side, 4096 x 4096 pixels in all) fails to load as an undecodable one does.
class TextureFileImage : public kosm::DImage {
 public:
  static constexpr uint32_t kMaxSide = 16384;
  static constexpr uint64_t kMaxPixels = uint64_t(4096) * 4096;
  using kosm::DImage::Create;
  bool Create(uint32_t width, uint32_t height, uint32_t pitch, uint32_t format) override {
    if (width > kMaxSide || height > kMaxSide || uint64_t(width) * height > kMaxPixels) return false;
    return kosm::DImage::Create(width, height, pitch, format);
  }
};

// Locks one whole level and wraps its memory as an image of the record's format.
bool wrapLevel(Direct3DTexture9* texture, uint32_t level, int32_t format, kosm::DImageHolder& image) {
  D3DSURFACE_DESC desc;
  D3DLOCKED_RECT locked;
  if (texture->GetLevelDesc(level, &desc) != D3D_OK) return false;
  const HRESULT result = texture->LockRect(level, &locked, nullptr, 0);
  // A null pointer or a non-positive pitch is refused as well, since no image could be laid over
  // it.
  if (result != D3D_OK || !locked.pBits || locked.Pitch <= 0) {
    l3dLog(0, "[L3DDevice::_CreateTextureImage] Lock failed (0x%08X)", static_cast<unsigned>(result));
    if (result == D3D_OK) texture->UnlockRect(level);
    return false;
  }
  if (!image.Attach(kosm::rcptr<char>::Borrow(static_cast<char*>(locked.pBits)), desc.Width, desc.Height,
                    static_cast<uint32_t>(locked.Pitch), static_cast<uint32_t>(format))) {
    texture->UnlockRect(level);
    return false;
  }
  return true;
}

// The alpha inversion routine of the image's format; formats without alpha stay as they are.
void invertAlpha(kosm::DImage& image) {
  // Inverts in place: the same image and row serve as both source and destination.
  uint8_t* row = image.Lock();
  const uint32_t w = image.GetWidth(), h = image.GetHeight();
  if (row) {
    switch (image.GetFormat()) {
      case 0:
      case 2:
        kosm::DimgInvertAlpha32(image, row, image, row, w, h, 0);
        break;
      case 4:
        kosm::DimgInvertAlpha1555(image, row, image, row, w, h, 0);
        break;
      case 5:
        kosm::DimgInvertAlpha4444(image, row, image, row, w, h, 0);
        break;
      default:
        break;
    }
  }
  image.Unlock();
}

}  // namespace

// ---- Records ----

L3DTexture::~L3DTexture() {
  // _ReleaseTextures clears device when the list goes first, so a record that outlives its device
  // skips the removal.
  release(texture);
  if (device) device->_RemoveTexture(this);
  device = nullptr;
}

void L3DTexture::_Reset() {
  // Only render targets need restoring, because _LoseTextures releases no other kind.
  if (kind != kRenderTarget || !device) return;
  release(texture);
  // A fresh render texture holds nothing drawn yet, so contentsLost stays true until
  // CopyBackBuffer or FillColor.
  contentsLost = true;
  texture = device->_CreateRenderTexture(width, height);
  if (!texture) l3dError(u8"[L3DTexture::_Reset] テクスチャが復元できませんでした。");
}

void L3DTexture::CopyBackBuffer() {
  if (kind != kRenderTarget)
    l3dError(u8"[L3DTexture::CopyBackBuffer] バックバッファテクスチャではありません");
  if (!device || !texture || !device->GetDevice()) return;
  Direct3DDevice9* d3d = device->GetDevice();
  D3DVIEWPORT9 viewport;
  Direct3DSurface9* source = nullptr;
  Direct3DSurface9* level = nullptr;
  if (d3d->GetViewport(&viewport) == D3D_OK && d3d->GetRenderTarget(0, &source) == D3D_OK &&
      texture->GetSurfaceLevel(0, &level) == D3D_OK) {
    // Clipped to both sizes. For example, an 800 x 600 viewport into a 1024 x 512 texture copies
    // 800 x 512 at the top left.
    const RECT r{0, 0, static_cast<int32_t>(std::min(viewport.Width, width)),
                 static_cast<int32_t>(std::min(viewport.Height, height))};
    d3d->StretchRect(source, &r, level, &r, D3DTEXF_NONE);
  }
  // Surfaces from GetRenderTarget and GetSurfaceLevel carry a reference. release also handles the
  // null left by a failed call.
  release(level);
  release(source);
  contentsLost = false;
}

void L3DTexture::FillColor(uint32_t color) {
  if (kind != kRenderTarget) l3dError(u8"[L3DTexture::FillColor] バックバッファテクスチャではありません");
  if (!device || !texture || !device->GetDevice()) return;
  Direct3DSurface9* level = nullptr;
  if (texture->GetSurfaceLevel(0, &level) == D3D_OK) device->GetDevice()->ColorFill(level, nullptr, color);
  release(level);
  contentsLost = false;
}

uint8_t* L3DTexture::Lock(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t& pitch) {
  // Only a managed texture with a single level can be locked here.
  if (kind != kManaged || levelCount > 1 || !texture)
    l3dError(u8"[L3DTexture::Lock] テクスチャをロックできません");
  const RECT r{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x + w),
               static_cast<int32_t>(y + h)};
  D3DLOCKED_RECT locked;
  // The rectangle's far edge must fit an int32_t. For example, x 0x7FFFFFF0 with w 0x20 is
  // refused, as 0x20 exceeds the 0xF left below INT32_MAX.
  if (x > INT32_MAX || y > INT32_MAX || w > INT32_MAX - x || h > INT32_MAX - y ||
      texture->LockRect(0, &locked, &r, 0) != D3D_OK || !locked.pBits)
    l3dError(u8"[L3DTexture::Lock] テクスチャのロックに失敗しました");
  pitch = static_cast<uint32_t>(locked.Pitch);
  return static_cast<uint8_t*>(locked.pBits);
}

// ---- The device's list ----

L3DDevice::TextureEntry::TextureEntry(const kosm::rcptr<L3DTexture>& texture) : handle(texture) {
  // Takes back one count from the handle just copied. The list's copy therefore does not count as
  // an owner, and a listed record can still be destroyed; its destructor then removes it through
  // _RemoveTexture.
  --handle.GetCount()->count;
}

kosm::rcptr<L3DTexture> L3DDevice::FindTexture(const char* name) {
  // Null and empty names match nothing, so unnamed records are never found and never count as
  // duplicates.
  if (!name || !*name) return {};
  char wanted[L3DTexture::kNameSize];
  // Truncated the same way record names are, so an overlong name still finds the record it made.
  copyName(wanted, name);
  for (const TextureEntry& entry : textures_)
    if (kosm::DString::CompareNoCase(entry.handle->name, wanted) == 0) return entry.handle;
  return {};
}

void L3DDevice::_RemoveTexture(L3DTexture* record) {
  // Compared by address, so only this record's entry is removed.
  textures_.remove_if([record](const TextureEntry& entry) { return entry.handle.Get() == record; });
}

void L3DDevice::_ReleaseTextures() {
  while (!textures_.empty()) {
    L3DTexture* record = textures_.front().handle.Get();
    // Each Direct3D texture is released here even if its record lives on. Clearing device stops
    // the record's destructor from reaching back into this list.
    release(record->texture);
    textures_.pop_front();
    record->device = nullptr;
  }
}

void L3DDevice::_LoseTextures() {
  for (const TextureEntry& entry : textures_)
    if (entry.handle->kind == L3DTexture::kRenderTarget) release(entry.handle->texture);
}

void L3DDevice::_RestoreTextures() {
  for (const TextureEntry& entry : textures_) entry.handle->_Reset();
}

// ---- Creation ----

kosm::rcptr<L3DTexture> L3DDevice::CreateTexture(const char* name, uint32_t width, uint32_t height,
                                                 bool alpha, bool mipmaps) {
  // Names must be unique without regard to case.
  if (FindTexture(name))
    l3dError(u8"[L3DDevice::_CreateTexture] テクスチャ\"%s\"はすでに存在しています。", name);
  _AdjustTextureSize(width, height);
  // A level count of 0 asks Direct3D for the whole chain down to 1 x 1. Without kMipmap, only
  // level 0 is made.
  if (!(flags_ & kMipmap)) mipmaps = false;
  const uint32_t format = alpha ? alphaFormat_ : colorFormat_;
  TextureGuard d3d;
  if (!device_ || device_->CreateTexture(width, height, mipmaps ? 0 : 1, 0, format, D3DPOOL_MANAGED,
                                         &d3d.texture, nullptr) != D3D_OK) {
    // The pointer is cleared so the guard never releases whatever a failed call left in it.
    d3d.texture = nullptr;
    l3dError(u8"[L3DDevice::CreateTexture] テクスチャが作成できません。(%ux%u)(alpha: %s)(mip: %s)(pri: %d)",
             width, height, trueFalse(alpha), trueFalse(mipmaps), 0);
  }
  d3d.texture->SetPriority(0);
  kosm::rcptr<L3DTexture> record;
  record.New();
  record->device = this;
  copyName(record->name, name);
  // imageFormat is the image library's format for this texture, which wrapLevel uses when filling
  // levels.
  record->imageFormat = alpha ? alphaImageFormat_ : colorImageFormat_;
  record->width = width;
  record->height = height;
  record->alpha = alpha;
  // Read back from the texture, since a mipmapped request does not say how many levels it got.
  record->levelCount = d3d.texture->GetLevelCount();
  record->kind = L3DTexture::kManaged;
  record->texture = d3d.take();
  textures_.emplace_back(record);
  return record;
}

kosm::rcptr<L3DTexture> L3DDevice::CreateAlphaTexture(const char* name, uint32_t width, uint32_t height) {
  return CreateTexture(name, width, height, true, false);
}

kosm::rcptr<L3DTexture> L3DDevice::_CreateTextureImage(bool alpha, const char* name,
                                                       const kosm::DImage& image, bool mipmaps) {
  // After size adjustment the record can differ from the image, so level 0 is resampled to the
  // record's size.
  kosm::rcptr<L3DTexture> record = CreateTexture(name, image.GetWidth(), image.GetHeight(), alpha, mipmaps);
  Direct3DTexture9* texture = record->texture;
  kosm::DImageHolder top;
  // If level 0 cannot be locked, the record is still returned with its texture unfilled.
  if (!wrapLevel(texture, 0, record->imageFormat, top)) return record;
  kosm::DimgResample(top, image, record->width, record->height, image.GetWidth(), image.GetHeight(), 0, 0);
  // Each smaller level from the one above it, while the level above stays locked.
  kosm::DImageHolder levels[2];
  const kosm::DImage* above = &top;
  uint32_t locked = 1;
  for (uint32_t level = 1; level < record->levelCount; ++level) {
    // Levels alternate between the two holders by parity, so the level above stays wrapped while
    // the next one is filled. For example, level 2 goes into levels[0] and reads from levels[1].
    kosm::DImageHolder& current = levels[level & 1];
    current.Destroy();
    if (!wrapLevel(texture, level, record->imageFormat, current)) break;
    kosm::DimgReduce(current, *above, current.GetWidth(), current.GetHeight(), above->GetWidth(),
                     above->GetHeight(), 0, 0);
    // Level 0 stays locked until the end, because top still wraps it.
    if (level >= 2) texture->UnlockRect(level - 1);
    above = &current;
    // locked is one past the deepest level still locked. With four levels the loop ends with level
    // 3 locked and levels 1 and 2 already released. A failure at level 2 leaves locked at 2, so
    // only level 1 is unlocked below.
    locked = level + 1;
  }
  if (locked >= 2) texture->UnlockRect(locked - 1);
  texture->UnlockRect(0);
  return record;
}

kosm::rcptr<L3DTexture> L3DDevice::CreateTextureDXTn(const char* name, kosm::DData& stream, uint32_t size,
                                                     bool alpha, bool mipmaps) {
  if (FindTexture(name))
    l3dError(u8"[L3DDevice::CreateTextureDXTn] テクスチャ\"%s\"はすでに存在しています。", name);
  if (!(flags_ & kCompressed))
    l3dError(u8"[L3DDevice::CreateTextureDXTn] このパソコンは圧縮テクスチャに対応していません。");
  // The size comes from the file: it must be one the hardware takes as it is, and whole 4 x 4 blocks.
  uint32_t width = size, height = size;
  _AdjustTextureSize(width, height);
  if (size == 0 || (size & 3) != 0 || width != size || height != size)
    l3dError(u8"[L3DDevice::CreateTextureDXTn] テクスチャファイル\"%s\"を読み込めませんでした。",
             stream.GetName());
  // Adds one level per halving while the side exceeds 7, so the smallest level is 4 x 4, a single
  // block. Size 256 gives 7 levels, from 256 down to 4.
  uint32_t levels = 1;
  if (mipmaps && (flags_ & kMipmap))
    for (uint32_t s = size; s > 7; s >>= 1) ++levels;
  TextureGuard d3d;
  if (device_->CreateTexture(size, size, levels, 0, alpha ? D3DFMT_DXT3 : D3DFMT_DXT1, D3DPOOL_MANAGED,
                             &d3d.texture, nullptr) != D3D_OK) {
    d3d.texture = nullptr;
    l3dError(u8"[L3DDevice::CreateTextureDXTn] テクスチャファイル\"%s\"を読み込めませんでした。",
             stream.GetName());
  }
  d3d.texture->SetPriority(0);
  // A DXT1 block takes 8 bytes and a DXT3 block 16.
  const uint32_t blockBytes = alpha ? 16 : 8;
  const uint32_t count = d3d.texture->GetLevelCount();
  for (uint32_t level = 0; level < count; ++level) {
    D3DSURFACE_DESC desc;
    D3DLOCKED_RECT locked;
    if (d3d.texture->GetLevelDesc(level, &desc) != D3D_OK ||
        d3d.texture->LockRect(level, &locked, nullptr, 0) != D3D_OK)
      l3dError(u8"[L3DDevice::CreateTextureDXTn] テクスチャファイル\"%s\"を読み込めませんでした。",
               stream.GetName());
    // Row by row of blocks, so a pitch wider than the blocks still gets each row where it belongs.
    const uint32_t rowBytes = (desc.Width + 3) / 4 * blockBytes;
    // For example, a 256-wide DXT1 level has 64 blocks per row (512 bytes) and 64 rows. A level
    // narrower than 4 still takes one whole block.
    const uint32_t rows = (desc.Height + 3) / 4;
    // A pitch shorter than a row would make rows overlap, so such a level is treated as a short
    // read.
    bool complete = locked.Pitch >= static_cast<int32_t>(rowBytes);
    auto* bits = static_cast<uint8_t*>(locked.pBits);
    for (uint32_t row = 0; complete && row < rows; ++row)
      complete = stream.Read(bits + static_cast<size_t>(row) * static_cast<uint32_t>(locked.Pitch),
                             rowBytes) == static_cast<int32_t>(rowBytes);
    // Unlocked before the read result is checked, so a failed read leaves no level locked.
    d3d.texture->UnlockRect(level);
    if (!complete) l3dError(u8"ファイル \"%s\" を読み込めませんでした。", stream.GetName());
  }
  kosm::rcptr<L3DTexture> record;
  record.New();
  record->device = this;
  copyName(record->name, name);
  record->width = record->height = size;
  record->alpha = alpha;
  record->levelCount = count;
  record->kind = L3DTexture::kCompressed;
  record->texture = d3d.take();
  textures_.emplace_back(record);
  return record;
}

kosm::rcptr<L3DTexture> L3DDevice::CreateTexturePack(const char* name, uint32_t pack, const char* fileName,
                                                     bool mipmaps) {
  if (FindTexture(name))
    l3dError(u8"[L3DDevice::CreateTexturePack] テクスチャ\"%s\"はすでに存在しています。", name);
  char found[kLfmNameSize];
  lfmFindPackDataExt(found, pack, fileName, kTextureExtensions);
  kosm::DData stream;
  lfmOpenPackData(pack, stream, found);
  kosm::DData entry;
  uint32_t size = 0;
  bool alpha = false;
  const bool compressed = (flags_ & kCompressed) != 0;
  // An archive texture is read from its compressed or raw entry according to the device's support;
  // any other file falls back to plain images.
  if (l3dGetTextureData(stream, entry, size, alpha, compressed)) {
    if (compressed) return CreateTextureDXTn(name, entry, size, alpha, mipmaps);
    TextureFileImage image;
    if (!kosm::DimgLoad(entry, image))
      l3dError(u8"[L3DDevice::CreateTexturePack] テクスチャファイル\"%s\"の形式が異常。", stream.GetName());
    invertAlpha(image);
    return _CreateTextureImage(alpha, name, image, mipmaps);
  }
  // Both streams are closed before the fallback opens the pack again by name.
  entry.Close();
  stream.Close();
  kosm::DImage image;
  bool hasAlpha = false;
  l3dLoadTextureImage(pack, image, hasAlpha, fileName);
  return _CreateTextureImage(hasAlpha, name, image, mipmaps);
}

kosm::rcptr<L3DTexture> L3DDevice::CreateTextureBack(uint32_t width, uint32_t height) {
  uint32_t w = width, h = height;
  _AdjustTextureSize(w, h);
  // If the adjustment would shrink either side, the texture could not hold the requested picture,
  // so nothing is made. A larger size is accepted.
  if (w < width || h < height) return {};
  Direct3DTexture9* texture = _CreateRenderTexture(w, h);
  if (!texture) return {};
  kosm::rcptr<L3DTexture> record;
  record.New();
  record->device = this;
  record->imageFormat = renderFormat_ == D3DFMT_A8B8G8R8 ? 0 : 2;
  record->width = w;
  record->height = h;
  record->levelCount = texture->GetLevelCount();
  record->kind = L3DTexture::kRenderTarget;
  record->contentsLost = true;
  record->texture = texture;
  textures_.emplace_back(record);
  return record;
}

Direct3DTexture9* L3DDevice::_CreateRenderTexture(uint32_t width, uint32_t height) {
  // Default-pool render textures like these must be released when the device is lost, which
  // _LoseTextures does.
  if (!renderFormat_ || !device_) return nullptr;
  _UnbindAll();
  Direct3DTexture9* texture = nullptr;
  if (device_->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, renderFormat_, D3DPOOL_DEFAULT,
                             &texture, nullptr) != D3D_OK)
    return nullptr;
  return texture;
}

// ---- Texture files ----

bool l3dGetTextureData(kosm::DData& container, kosm::DData& entry, uint32_t& size, bool& alpha,
                       bool compressed) {
  // Returning false, rather than raising an error, means the data is not a texture archive, and
  // the caller falls back to plain images.
  if (!container.Seek(0, kosm::DData::kSeekBegin)) return false;
  kosm::DMFile archive;
  if (!archive.Open(container)) return false;
  kosm::DData spec;
  if (!archive.OpenData(spec, "spec"))
    l3dError(u8"[l3dGetTextureData] テクスチャファイル\"%s\"の形式が異常。", container.GetName());
  uint8_t bytes[4];
  if (spec.Read(bytes, 4) != 4) l3dError(u8"ファイル \"%s\" を読み込めませんでした。", spec.GetName());
  // The four-byte tag decides alpha: DTCA means with alpha, DTCC without, and any other tag is an
  // error.
  if (std::memcmp(bytes, "DTCC", 4) == 0)
    alpha = false;
  else if (std::memcmp(bytes, "DTCA", 4) == 0)
    alpha = true;
  else
    l3dError(u8"[l3dGetTextureData] テクスチャファイル\"%s\"の形式が異常。", container.GetName());
  if (spec.Read(bytes, 4) != 4) l3dError(u8"ファイル \"%s\" を読み込めませんでした。", spec.GetName());
  // Read as little-endian: bytes 00 01 00 00 give 256.
  size = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  entry.Close();
  // entry is opened on the archive's compressed or raw data, whichever the caller asked for.
  if (!archive.OpenData(entry, compressed ? "compress" : "raw"))
    l3dError(u8"[l3dGetTextureData] テクスチャファイル\"%s\"の形式が異常。", container.GetName());
  return true;
}

void l3dLoadTextureImage(uint32_t pack, kosm::DImage& image, bool& hasAlpha, const char* name) {
  char found[kLfmNameSize];
  lfmFindPackDataExt(found, pack, name, kImageExtensions);
  // The block closes the color stream before the alpha file is searched for.
  TextureFileImage color;
  {
    kosm::DData stream;
    lfmOpenPackData(pack, stream, found);
    if (!kosm::DimgLoad(stream, color))
      l3dErrorPackFile(u8"[l3dLoadTextureImage] カラー画像(%s)を読み込めません", pack, name);
  }
  char alphaName[kLfmNameSize];
  // The copy stops two short of the buffer size to leave room for the _a suffix.
  kosm::DstrCopyN(alphaName, name, kLfmNameSize - 2);
  std::strcat(alphaName, "_a");
  TextureFileImage alphaImage;
  // The alpha picture is optional; not finding it is not an error.
  hasAlpha = lfmFindPackDataExt(found, pack, alphaName, kImageExtensions);
  if (hasAlpha) {
    kosm::DData stream;
    lfmOpenPackData(pack, stream, found);
    if (!kosm::DimgLoad(stream, alphaImage))
      l3dError(u8"[l3dLoadTextureImage] アルファ画像(%s)を読み込めません", alphaName);
    if (alphaImage.GetWidth() != color.GetWidth() || alphaImage.GetHeight() != color.GetHeight())
      l3dError(u8"[l3dLoadTextureImage] カラー画像とアルファ画像のサイズが違う(%s)", name);
  }
  image.Destroy();
  // The result has format 2 and the color picture's size.
  if (!image.Create(color.GetWidth(), color.GetHeight(), 2))
    l3dErrorPackFile(u8"[l3dLoadTextureImage] カラー画像(%s)を読み込めません", pack, name);
  const uint32_t w = color.GetWidth(), h = color.GetHeight();
  if (hasAlpha) {
    kosm::DimgCopyColor(image, color, w, h, w, h, 0, 0);
    // Alpha comes from the alpha picture's green channel; without one, alpha is a constant 255.
    kosm::DimgCopyAlphaFromGreen(image, alphaImage, w, h, w, h, 0, 0);
  } else {
    kosm::DimgCopyConstAlpha(image, color, w, h, w, h, 255, 0);
  }
}
