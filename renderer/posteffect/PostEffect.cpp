/*
 * Runs a chain of full-screen effects over each rendered frame. create checks the config and
 * device, loads every shader in kFiles from the default pack and makes render targets at full,
 * quarter, eighth, sixteenth and thirty-second size. The add and set methods put parameter blocks
 * from a pool onto a list, and the list's order is the order in which render applies them. Each
 * frame the caller runs update (animation), beginScene (moves drawing onto the scene texture) and
 * render (applies the blocks, then copies the result out). release undoes create, and create calls
 * it first, so create can be called again.
 */
#include "renderer/posteffect/PostEffect.h"

#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "app/Config.h"
#include "app/System.h"
#include "framework/file/velPath.h"
#include "framework/video/velVideo.h"
#include "platform/CodePage.h"
#include "platform/d3d9/D3D9Device.h"
#include "render3d/core/lfm.h"
#include "render3d/device/L3DDevice.h"
#include "renderer/L3DRenderer.h"

using namespace platform;

// Blocks are built by placement new in pool memory and freed with velMempoolFreeBlock without a
// destructor call. The type must stay trivial or that freeing would skip real cleanup.
static_assert(std::is_trivially_copyable_v<PostEffectParam> &&
                  std::is_trivially_destructible_v<PostEffectParam>,
              "blocks live in raw pool memory");

// An index into this table picks both the file and its slot in shaders.vertex or shaders.pixel.
// The extension alone decides which of the two arrays create fills.
const char* const PostEffectShaders::kFiles[kCount] = {
    "sys/posteffect/through1.vsh",       "sys/posteffect/through2.vsh",
    "sys/posteffect/down4.vsh",          "sys/posteffect/down4.psh",
    "sys/posteffect/mulDown4.psh",       "sys/posteffect/brightDown4.psh",
    "sys/posteffect/gaussX.vsh",         "sys/posteffect/gaussY.vsh",
    "sys/posteffect/gauss0.psh",         "sys/posteffect/gauss1.psh",
    "sys/posteffect/gauss2.psh",         "sys/posteffect/gauss3.psh",
    "sys/posteffect/gauss4.psh",         "sys/posteffect/gauss5.psh",
    "sys/posteffect/gauss6.psh",         "sys/posteffect/gauss7.psh",
    "sys/posteffect/overlayColor.psh",   "sys/posteffect/softlightColor.psh",
    "sys/posteffect/hardlightColor.psh", "sys/posteffect/diffuse.psh",
    "sys/posteffect/zoomblur.psh",       "sys/posteffect/shimmer.psh",
    "sys/posteffect/water.vsh",          "sys/posteffect/water.psh",
    "sys/posteffect/alphaDown4.psh",
};

bool PostEffectShaders::IsPixel(uint32_t index) {
  const char* name = kFiles[index];
  // Compares the last four characters, so "sys/posteffect/down4.vsh" gives false and
  // "sys/posteffect/down4.psh" gives true. Every entry is longer than four characters.
  return std::strcmp(name + std::strlen(name) - 4, ".psh") == 0;
}

namespace {

// bindPass sets no pixel shader for this value, so the texture stage states from _resetStates do
// the colouring.
constexpr uint32_t kNone = UINT32_MAX;  // a pass without a pixel shader
// A level whose alpha is below this skips both its blur and its add. Such an alpha gives a vertex
// alpha byte of 0 anyway: 0.003 × 255 = 0.765, which truncates to 0.
constexpr float kSkipAlpha = 0.003f;
// Colon-separated extensions that loadNoise passes to lfmFindPackDataExt when it looks for a noise
// file.
constexpr const char* kTextureExtensions = "dgt:dgi:png:jpg:jpeg:bmp";

// Writes little-endian byte by byte, so the vertex bytes come out the same whatever the host's
// byte order or the pointer's alignment.
void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
// Stores the float's bit pattern, not a converted integer.
void putF32(uint8_t* p, float v) { putU32(p, std::bit_cast<uint32_t>(v)); }

// A factor times 255, truncated toward zero, low 8 bits. Values outside the 32-bit range give 0, as
// the processor's truncating conversion leaves 0x80000000 there.
uint32_t lowByteOf(float f) {
  // Examples: 1.0 gives 255, 0.5 gives 127.5 and so 127, 2.0 gives 510 and so 0xFE. -0.5 gives
  // -127 and so 0x81. NaN fails both comparisons and gives 0.
  const float scaled = f * 255.0f;
  if (!(scaled > -2147483648.0f && scaled < 2147483648.0f)) return 0;
  return static_cast<uint32_t>(static_cast<int32_t>(scaled)) & 0xFFu;
}

// Levels select gauss0 to gauss7, so any level of 8 or above becomes 7.
uint32_t clampLevel(uint32_t level) { return level >= 8 ? 7 : level; }

}  // namespace

// Each vertex gets three position floats at offset 0, the diffuse colour at 12 and eight (u, v)
// pairs from 16 on. That is 80 bytes written per vertex; _drawQuad uses the same offsets but fills
// only the first two pairs.
void postEffectStoreVertices(uint8_t* out, const PostEffectWaterVertex* vertices, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i, out += kPostEffectVertexSize) {
    const PostEffectWaterVertex& v = vertices[i];
    for (int k = 0; k < 3; ++k) putF32(out + 4 * k, v.position[k]);
    putU32(out + 12, v.diffuse);
    for (int set = 0; set < 8; ++set) {
      putF32(out + 16 + 8 * set, v.tex[set][0]);
      putF32(out + 20 + 8 * set, v.tex[set][1]);
    }
  }
}

PostEffectWater::~PostEffectWater() {
  noise0.Reset();
  noise1.Reset();
}

// release handles both a created and an uncreated effect, so destroying one whose create failed is
// fine.
PostEffect::~PostEffect() { release(); }

// ---- Creation ----

bool PostEffect::create(System* sys, L3DDevice* dev, L3DRenderer* rend) {
  // Starting from release means a second create begins empty. Each failure below releases again,
  // so a failed create holds no shaders or targets.
  release();
  if (!sys || !sys->config || !dev || !dev->GetDevice()) return false;
  const Config& config = *sys->config;
  // The compatible video mode turns the effects off, as do the missing shader caps below.
  if (config.settings.video.flags & VEL_VIDEO_COMPATIBLE) return false;
  if (!(dev->GetFlags() & L3DDevice::kVertexShader) || !(dev->GetFlags() & L3DDevice::kPixelShader))
    return false;
  const uint32_t backBuffer = dev->GetPresentParameters().BackBufferFormat;
  // Each accepted back-buffer format carries an alpha channel.
  if (backBuffer != D3DFMT_A8R8G8B8 && backBuffer != D3DFMT_A8B8G8R8 && backBuffer != D3DFMT_A4R4G4B4)
    return false;
  if (!(dev->GetCaps().PrimitiveMiscCaps & D3DPMISCCAPS_SEPARATEALPHABLEND)) return false;

  shaders.device = dev;
  for (uint32_t i = 0; i < PostEffectShaders::kCount; ++i) {
    // A missing file is a device that cannot run the effects, not a broken game: ask first, since
    // opening a missing file of the pack is fatal.
    const char* file = PostEffectShaders::kFiles[i];
    if (!lfmIsPackDataExist(lfmDefaultPack, file)) {
      release();
      return false;
    }
    // IsPixel chooses the array, so each index fills exactly one of shaders.pixel and
    // shaders.vertex.
    if (PostEffectShaders::IsPixel(i)) {
      shaders.pixel[i] = dev->CreatePShaderFile(file);
      if (!shaders.pixel[i]) {
        release();
        return false;
      }
    } else {
      shaders.vertex[i] = dev->CreateVShaderFile(file);
      if (!shaders.vertex[i]) {
        release();
        return false;
      }
    }
  }

  // Sizes come from the configured video mode, not from the back buffer.
  const uint32_t w = static_cast<uint32_t>(config.settings.video.mode.width);
  const uint32_t h = static_cast<uint32_t>(config.settings.video.mode.height);
  kosm::rcptr<L3DTexture>* targets[] = {&scene, &work, &q[0], &q[1], &q[2], &e[0], &e[1],
                                        &e[2],  &s[0], &s[1], &s[2], &t[0], &t[1]};
  // Scene and work are full size; q is >>2, e is >>3, s is >>4 and t is >>5. At 1280×720 that is q
  // 320×180, e 160×90, s 80×45 and t 40×22 (720 >> 5 = 22).
  const uint32_t shifts[] = {0, 0, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5};
  for (size_t i = 0; i < std::size(targets); ++i) {
    *targets[i] = dev->CreateTextureBack(w >> shifts[i], h >> shifts[i]);
    if (!*targets[i]) {
      release();
      return false;
    }
  }

  // These fields are set only after every shader and target exists. created_ tells release that
  // the list and pool are initialised and must be torn down.
  system = sys;
  device = dev;
  renderer = rend;
  width = w;
  height = h;
  // The list links blocks through their link field. Clearing it hands each block to releaseBlock,
  // which returns the block to the pool.
  velListInit(&blocks, offsetof(PostEffectParam, link), &PostEffect::releaseBlock, this);
  velMempoolInit(&pool, 16, sizeof(PostEffectParam), VEL_MEMPOOL_GROWABLE);
  created_ = true;
  zoomBlur = nullptr;
  shimmer = nullptr;
  water.reset();
  return true;
}

// The list's release callback, with this PostEffect passed as user.
void PostEffect::releaseBlock(void* user, void* element) {
  velMempoolFreeBlock(element, &static_cast<PostEffect*>(user)->pool);
}

void PostEffect::release() {
  // The list is cleared before the pool ends, because clearing frees each block into that pool.
  if (created_) {
    velListClear(&blocks);
    zoomBlur = nullptr;
    shimmer = nullptr;
    shimmerNoise.Reset();
    water.reset();
    velMempoolTerm(&pool);
    created_ = false;
  }
  // This runs even when not created, since a create that failed partway may already hold shaders
  // and targets.
  system = nullptr;
  device = nullptr;
  renderer = nullptr;
  for (uint32_t i = 0; i < PostEffectShaders::kCount; ++i) {
    shaders.vertex[i].Reset();
    shaders.pixel[i].Reset();
  }
  shaders.device = nullptr;
  scene.Reset();
  work.Reset();
  for (auto& target : q) target.Reset();
  for (auto& target : e) target.Reset();
  for (auto& target : s) target.Reset();
  for (auto& target : t) target.Reset();
}

// ---- Blocks ----

PostEffectParam* PostEffect::newBlock(uint32_t type) {
  // The block is zeroed before its type is set. Appending makes the newest block the last one
  // rendered.
  void* memory = velMempoolAllocateBlock(&pool);
  if (!memory) velMempoolReportEmpty();  // ends the program
  auto* block = new (memory) PostEffectParam{};
  block->type = type;
  velListAppend(&blocks, block);
  return block;
}

PostEffectParam* PostEffect::GetFirstBlock() const {
  // GetNextBlock does not check created_; only the first lookup does.
  return created_ ? static_cast<PostEffectParam*>(velListGetFirst(&blocks)) : nullptr;
}

PostEffectParam* PostEffect::GetNextBlock(const PostEffectParam* block) const {
  return static_cast<PostEffectParam*>(velListGetNext(&blocks, block));
}

PostEffectParam* PostEffect::addBright(const PostEffectBrightDesc& desc) {
  PostEffectParam* block = newBlock(PostEffectParam::kBright);
  block->bright.threshold = desc.threshold;
  for (int i = 0; i < 4; ++i)
    block->bright.levels[i] = {clampLevel(desc.levels[i].level), desc.levels[i].alpha};
  return block;
}

PostEffectParam* PostEffect::addGauss(const PostEffectGaussDesc& desc) {
  PostEffectParam* block = newBlock(PostEffectParam::kGauss);
  for (int i = 0; i < 4; ++i)
    block->gauss.levels[i] = {clampLevel(desc.levels[i].level), desc.levels[i].alpha};
  block->gauss.bias = desc.bias;
  return block;
}

PostEffectParam* PostEffect::addOverlayColor(const PostEffectColorDesc& color) {
  PostEffectParam* block = newBlock(PostEffectParam::kOverlayColor);
  const float c[4] = {color.red, color.green, color.blue, color.alpha};
  for (int i = 0; i < 4; ++i) {
    block->overlay.color[i] = c[i];
    // For example, c = 0.25 gives 1.5 and c = 1 gives 0.
    block->overlay.factors[i] = (1.0f - c[i]) * 2.0f;
  }
  return block;
}

PostEffectParam* PostEffect::addSoftlightColor(const PostEffectColorDesc& color) {
  PostEffectParam* block = newBlock(PostEffectParam::kSoftlightColor);
  const float c[3] = {color.red, color.green, color.blue};
  for (int i = 0; i < 3; ++i)
    block->softlight.factors[i] = c[i] < 0.5f ? (1.0f - c[i]) * 2.0f : 1.0f / (c[i] * 2.0f);
  block->softlight.alpha = color.alpha;
  return block;
}

PostEffectParam* PostEffect::addHardlightColor(const PostEffectColorDesc& color) {
  PostEffectParam* block = newBlock(PostEffectParam::kHardlightColor);
  const float c[4] = {color.red, color.green, color.blue, color.alpha};
  for (int i = 0; i < 4; ++i) {
    block->hardlight.color[i] = c[i];
    block->hardlight.factors[i] = (1.0f - c[i]) * 2.0f;
    // 1 for components at or above one half, 0 below, passed to the shader as register 2.
    block->hardlight.steps[i] = c[i] >= 0.5f ? 1.0f : 0.0f;
  }
  return block;
}

PostEffectParam* PostEffect::setZoomBlur(const PostEffectZoomBlurDesc& desc) {
  // There is only one zoom-blur block. A second call reuses it, overwrites its values and restarts
  // its schedule below.
  if (!zoomBlur) zoomBlur = newBlock(PostEffectParam::kZoomBlur);
  auto& z = zoomBlur->zoomBlur;
  z.centerX = desc.centerX;
  z.centerY = desc.centerY;
  z.valueA = desc.valueA;
  z.valueB = desc.valueB;
  z.phaseStep = desc.phaseStep;
  z.fadeIn = desc.fadeIn;
  z.fadeOutStart = desc.fadeOutStart;
  z.endFrame = desc.endFrame;
  // A centre in screen fractions addresses the used part of Q0, which may be larger than a quarter.
  z.centerX *= (static_cast<float>(width) * 0.25f) / static_cast<float>(q[0]->width);
  z.centerY *= (static_cast<float>(height) * 0.25f) / static_cast<float>(q[0]->height);
  z.phase = 0.0f;
  // Starts at -1 so that the first update brings it to frame 0.
  z.counter = -1;
  z.alpha = 0.0f;
  return zoomBlur;
}

kosm::rcptr<L3DTexture> PostEffect::loadNoise(const char16_t* name) {
  // A texture can be loaded only through a renderer with a device; without one there is no noise.
  if (!renderer || !renderer->device) return {};
  char16_t terminated[33] = {};
  // At most 32 characters of the name are used, and the copy is always terminated.
  for (int i = 0; i < 32 && name[i]; ++i) terminated[i] = name[i];
  char16_t path[128];
  velPathResolve(path, u"sys/posteffect/", 128, terminated);
  const std::string file = utf16ToMultiByte(path);
  // The pack's loader ends the program on a missing file; a missing noise is the caller's null.
  char found[kLfmNameSize];
  if (!lfmFindPackDataExt(found, lfmDefaultPack, file.c_str(), kTextureExtensions)) return {};
  kosm::rcptr<L3DTexture> texture;
  renderer->LoadTexture(texture, lfmDefaultPack, file.c_str(), false);
  return texture;
}

// The noise is loaded before the block is touched. A missing noise returns null and leaves any
// existing shimmer block and its noise as they were.
PostEffectParam* PostEffect::setShimmer(const PostEffectShimmerDesc& desc) {
  kosm::rcptr<L3DTexture> noise = loadNoise(desc.noiseName);
  if (!noise) return nullptr;
  if (!shimmer) shimmer = newBlock(PostEffectParam::kShimmer);
  shimmerNoise = noise;
  auto& m = shimmer->shimmer;
  std::memcpy(m.noiseName, desc.noiseName, sizeof m.noiseName);
  const float wn = static_cast<float>(noise->width);
  const float hn = static_cast<float>(noise->height);
  // Spans and speeds are in noise texels. A 256-texel-wide noise with sizeX 2 gives spanX 128, and
  // speedX 0.01 gives 2.56 texels per frame.
  m.spanX = wn / desc.sizeX;
  m.spanY = hn / desc.sizeY;
  m.powerX = desc.powerX;
  m.powerY = desc.powerY;
  m.speedX = desc.speedX * wn;
  m.speedY = desc.speedY * hn;
  m.alpha = desc.alpha;
  // Starting one step back makes the first update bring the offsets to 0.
  m.offsetX = -m.speedX;
  m.offsetY = -m.speedY;
  return shimmer;
}

PostEffectParam* PostEffect::addAlphaGauss(const PostEffectAlphaGaussDesc& desc) {
  PostEffectParam* block = newBlock(PostEffectParam::kAlphaGauss);
  for (int i = 0; i < 4; ++i)
    block->alphaGauss.levels[i] = {clampLevel(desc.levels[i].level), desc.levels[i].alpha};
  return block;
}

void PostEffect::unlinkBlock(PostEffectParam* block) {
  // The pointers are only compared after the free, so clearing zoomBlur and shimmer here is still
  // correct.
  velListUnlink(&blocks, block);
  velMempoolFreeBlock(block, &pool);
  if (block == zoomBlur) zoomBlur = nullptr;
  if (block == shimmer) {
    shimmer = nullptr;
    shimmerNoise.Reset();
  }
}

void PostEffect::remove(PostEffectParam* block) {
  if (!created_ || !block) return;
  // Only a block found in this list is freed, so a pointer that belongs elsewhere, or was already
  // removed, is ignored.
  for (auto* b = GetFirstBlock(); b; b = GetNextBlock(b)) {
    if (b == block) {
      unlinkBlock(block);
      return;
    }
  }
}

// Unlike release, this keeps the pool, shaders, targets and the water state.
void PostEffect::clearAll() {
  if (!created_) return;
  velListClear(&blocks);
  zoomBlur = nullptr;
  shimmer = nullptr;
  shimmerNoise.Reset();
}

// ---- Frame ----

void PostEffect::update() {
  if (!created_) return;
  if (zoomBlur) {
    auto& z = zoomBlur->zoomBlur;
    // Counts run in 32-bit two's complement; differences are taken as unsigned, as the data's
    // schedule is defined.
    z.counter = static_cast<int32_t>(static_cast<uint32_t>(z.counter) + 1u);
    // Example with fadeIn 9, fadeOutStart 20 and endFrame 30. Frames 0 to 8 get (n+1)/10, so 0.1
    // to 0.9, and frames 9 to 19 get 1. Frames 20 to 29 get 1 - (n-19)/11, about 0.909 down to
    // 0.091, and frame 30 removes the block.
    const int32_t n = z.counter;
    if (n >= z.endFrame) {
      unlinkBlock(zoomBlur);
    } else {
      if (n >= z.fadeOutStart) {
        const uint32_t done = static_cast<uint32_t>(n) - static_cast<uint32_t>(z.fadeOutStart) + 1u;
        const uint32_t span = static_cast<uint32_t>(z.endFrame) - static_cast<uint32_t>(z.fadeOutStart) + 1u;
        z.alpha = 1.0f - static_cast<float>(done) / static_cast<float>(span);
      } else if (n >= z.fadeIn) {
        z.alpha = 1.0f;
      } else {
        z.alpha = static_cast<float>(static_cast<uint32_t>(n) + 1u) /
                  static_cast<float>(static_cast<uint32_t>(z.fadeIn) + 1u);
      }
      // The phase advances only while the block is still active.
      z.phase += z.phaseStep;
    }
  }
  if (shimmer && shimmerNoise) {
    auto& m = shimmer->shimmer;
    const float wn = static_cast<float>(shimmerNoise->width);
    const float hn = static_cast<float>(shimmerNoise->height);
    m.offsetX += m.speedX;
    // One subtraction or addition keeps the offset inside (-wn, wn) only while the speed is
    // smaller than the noise size.
    if (m.offsetX >= wn)
      m.offsetX -= wn;
    else if (m.offsetX <= -wn)
      m.offsetX += wn;
    m.offsetY += m.speedY;
    if (m.offsetY >= hn)
      m.offsetY -= hn;
    else if (m.offsetY <= -hn)
      m.offsetY += hn;
  }
  if (water) {
    // The water offsets are in texture coordinates, so they wrap at ±1 rather than at a texel
    // count.
    auto wrap = [](float& offset, float speed) {
      offset += speed;
      if (offset >= 1.0f)
        offset -= 1.0f;
      else if (offset <= -1.0f)
        offset += 1.0f;
    };
    wrap(water->offset0X, water->speed0X);
    wrap(water->offset0Y, water->speed0Y);
    wrap(water->offset1X, water->speed1X);
    wrap(water->offset1Y, water->speed1Y);
  }
}

bool PostEffect::multisampled() const { return device->GetPresentParameters().MultiSampleType != 0; }

void PostEffect::beginScene() {
  if (!created_ || !device->GetDevice()) return;
  // Only the scene's flag is read; when it is set, every target is refilled with opaque black.
  if (scene->contentsLost) {
    scene->FillColor(0xFF000000u);
    work->FillColor(0xFF000000u);
    for (auto& target : q) target->FillColor(0xFF000000u);
    for (auto& target : e) target->FillColor(0xFF000000u);
    for (auto& target : s) target->FillColor(0xFF000000u);
    for (auto& target : t) target->FillColor(0xFF000000u);
  }
  // With no blocks, or with multisampling, drawing stays on the current target and only depth is
  // cleared. In the multisampled case render copies the back buffer into scene instead.
  if (blocks.count == 0 || multisampled()) {
    device->GetDevice()->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    return;
  }
  device->SetRenderTarget(true, scene);
  device->SetViewportSize(width, height);
  device->GetDevice()->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
}

void PostEffect::render() {
  if (!created_ || blocks.count == 0 || !device->GetDevice()) return;
  _resetStates();
  if (multisampled()) scene->CopyBackBuffer();
  // W4 is a quarter of the width; at 1280 it is 320, the size of the q targets.
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  const float W4 = W * 0.5f * 0.5f, H4 = H * 0.5f * 0.5f;
  for (PostEffectParam* block = GetFirstBlock(); block; block = GetNextBlock(block)) {
    switch (block->type) {
      case PostEffectParam::kBright:
      case PostEffectParam::kGauss:
      case PostEffectParam::kAlphaGauss:
        blurChain(*block);
        break;
      case PostEffectParam::kOverlayColor:
        // Each colour pass reads scene and writes work, and the swap makes the result the next
        // block's scene. Blocks therefore compound in list order.
        _passOverlayColor(work, *scene, {0, 0, W, H}, {0, 0, W, H}, *block);
        std::swap(scene, work);
        break;
      case PostEffectParam::kSoftlightColor:
        _passSoftlightColor(work, *scene, {0, 0, W, H}, {0, 0, W, H}, *block);
        std::swap(scene, work);
        break;
      case PostEffectParam::kHardlightColor:
        _passHardlightColor(work, *scene, {0, 0, W, H}, {0, 0, W, H}, *block);
        std::swap(scene, work);
        break;
      case PostEffectParam::kZoomBlur:
        // Quarter-size downsample into q[0], then four zoom passes that alternate between q[1] and
        // q[2]. The last result, in q[2], is blended onto scene with the scheduled alpha.
        _passDown4(q[0], *scene, {0.5f, 0.5f, W4, H4}, {1, 1, W, H});
        _passZoomBlur(q[1], *q[0], {0, 0, W4, H4}, {0, 0, W4, H4}, *block);
        _passZoomBlur(q[2], *q[1], {0, 0, W4, H4}, {0, 0, W4, H4}, *block);
        _passZoomBlur(q[1], *q[2], {0, 0, W4, H4}, {0, 0, W4, H4}, *block);
        _passZoomBlur(q[2], *q[1], {0, 0, W4, H4}, {0, 0, W4, H4}, *block);
        _passAlphaBlendTex(scene, *q[2], {0.5f, 0.5f, W, H}, {0.125f, 0.125f, W4, H4}, block->zoomBlur.alpha);
        break;
      case PostEffectParam::kShimmer:
        if (!shimmerNoise) break;
        // Draws the distorted scene into work, then blends work back onto scene by the block's
        // alpha. No swap is needed.
        _passShimmer(
            work, *scene, *shimmerNoise, {0, 0, W, H}, {0, 0, W, H},
            {block->shimmer.offsetX, block->shimmer.offsetY, block->shimmer.spanX, block->shimmer.spanY},
            *block);
        _passAlphaBlend(scene, *work, {0, 0, W, H}, {0, 0, W, H}, block->shimmer.alpha);
        break;
      default:
        break;  // the water state and unknown types draw nothing here
    }
  }
  // Copies the finished scene to the target that an empty handle selects, then clears both shaders
  // and resets the render target.
  _passThrough({}, *scene, {0, 0, W, H}, {0, 0, W, H});
  device->SetVertexShader(false, nullptr);
  device->SetPixelShader(nullptr);
  device->SetRenderTarget(true, {});
}

void PostEffect::blurChain(const PostEffectParam& block) {
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  const float W4 = W * 0.5f * 0.5f, H4 = H * 0.5f * 0.5f;
  const float W8 = W4 * 0.5f, H8 = H4 * 0.5f;
  const float W16 = W8 * 0.5f, H16 = H8 * 0.5f;
  const float W32 = W16 * 0.5f, H32 = H16 * 0.5f;
  // levels[0] blurs at quarter size, levels[1] at eighth, levels[2] at sixteenth and levels[3] at
  // thirty-second.
  const PostEffectLevel* levels = block.type == PostEffectParam::kBright  ? block.bright.levels
                                  : block.type == PostEffectParam::kGauss ? block.gauss.levels
                                                                          : block.alphaGauss.levels;
  if (block.type == PostEffectParam::kBright)
    _passBrightDown4(q[0], *scene, {0.5f, 0.5f, W4, H4}, {1, 1, W, H}, block.bright.threshold);
  else if (block.type == PostEffectParam::kGauss)
    _passMulDown4(q[0], *scene, {0.5f, 0.5f, W4, H4}, {1, 1, W, H});
  else
    _passAlphaDown4(q[0], *scene, {0.5f, 0.5f, W4, H4}, {1, 1, W, H});
  // Each copy halves the size, giving the pyramid q[0] → e[0] → s[0] → t[0] before any of them is
  // blurred.
  _passThrough(e[0], *q[0], {0.5f, 0.5f, W8, H8}, {1, 1, W4, H4});
  _passThrough(s[0], *e[0], {0.5f, 0.5f, W16, H16}, {1, 1, W8, H8});
  _passThrough(t[0], *s[0], {0.5f, 0.5f, W32, H32}, {1, 1, W16, H16});
  // s[2] is the only accumulator whose first write is a blended add, so it alone is cleared. e[2]
  // and q[2] are first written by unblended copies. If every level is skipped, the zero in s[2] is
  // what reaches scene.
  s[2]->FillColor(0x00000000u);
  if (levels[3].alpha >= kSkipAlpha) {
    _passGauss(t[0], t[1], *t[0], {0, 0, W32, H32}, levels[3].level);
    _passAdd(s[2], *t[0], {0.5f, 0.5f, W16, H16}, {0.75f, 0.75f, W32, H32}, levels[3].alpha);
  }
  if (levels[2].alpha >= kSkipAlpha) {
    _passGauss(s[0], s[1], *s[0], {0, 0, W16, H16}, levels[2].level);
    _passAdd(s[2], *s[0], {0, 0, W16, H16}, {0, 0, W16, H16}, levels[2].alpha);
  }
  _passThrough(e[2], *s[2], {0.5f, 0.5f, W8, H8}, {0.75f, 0.75f, W16, H16});
  if (levels[1].alpha >= kSkipAlpha) {
    _passGauss(e[0], e[1], *e[0], {0, 0, W8, H8}, levels[1].level);
    _passAdd(e[2], *e[0], {0, 0, W8, H8}, {0, 0, W8, H8}, levels[1].alpha);
  }
  _passThrough(q[2], *e[2], {0.5f, 0.5f, W4, H4}, {0.75f, 0.75f, W8, H8});
  if (levels[0].alpha >= kSkipAlpha) {
    // q[0] is blurred in place (through q[1]) only after its downsample to e[0] has been taken.
    _passGauss(q[0], q[1], *q[0], {0, 0, W4, H4}, levels[0].level);
    _passAdd(q[2], *q[0], {0, 0, W4, H4}, {0, 0, W4, H4}, levels[0].alpha);
  }
  // Gauss mixes scene with the blur through the diffuse shader and the bias, into work, then
  // swaps. Bright and alpha gauss add the blur onto scene at full alpha.
  if (block.type == PostEffectParam::kGauss) {
    _passComposite(work, *scene, *q[2], {0.5f, 0.5f, W, H}, {0.5f, 0.5f, W, H}, {1.125f, 1.125f, W4, H4},
                   block.gauss.bias);
    std::swap(scene, work);
  } else {
    _passAdd(scene, *q[2], {0.5f, 0.5f, W, H}, {1.125f, 1.125f, W4, H4}, 1.0f);
  }
}

// ---- Drawing primitives ----

void PostEffect::_resetStates() {
  // Depth testing and multisample antialiasing are turned off, and both texture stages get the
  // operations the passes expect. _passAlphaBlendTex restores stage 0's alpha operation to the
  // value set here.
  device->ResetStates();
  device->SetVertexShader(false, nullptr);
  device->SetPixelShader(nullptr);
  device->wantedFVF = kPostEffectVertexFvf;
  device->SetStateRender(D3DRS_ZENABLE, 0);
  device->SetStateRender(D3DRS_CULLMODE, 1);
  device->SetStateRender(D3DRS_MULTISAMPLEANTIALIAS, 0);
  for (uint32_t stage = 0; stage < 2; ++stage) {
    device->SetStateTexStage(stage, D3DTSS_COLOROP, 4);
    device->SetStateTexStage(stage, D3DTSS_ALPHAOP, 3);
  }
}

void PostEffect::_drawQuad(const Rect& r, const float tex0[4], const float tex1[4],
                           const uint32_t colors[4]) {
  device->FlushStates();
  const float wt = static_cast<float>(device->GetTargetWidth());
  const float ht = static_cast<float>(device->GetTargetHeight());
  // The rectangle is in pixels of the current target, and half a pixel is subtracted. On a
  // 320-wide target, x = 0.5 maps to -1 and x + w = 320.5 maps to +1, exactly the target's edges.
  const float left = (r.x - 0.5f) * 2.0f / wt - 1.0f;
  const float right = (r.x + r.w - 0.5f) * 2.0f / wt - 1.0f;
  const float top = 1.0f - (r.y - 0.5f) * 2.0f / ht;
  const float bottom = 1.0f - (r.y + r.h - 0.5f) * 2.0f / ht;
  // Corners: top-left, bottom-left, top-right, bottom-right; a texture rectangle is (l, t, r, b).
  const float xs[4] = {left, left, right, right};
  const float ys[4] = {top, bottom, top, bottom};
  const int us[4] = {0, 0, 2, 2};
  const int vs[4] = {1, 3, 1, 3};
  // Zeroing leaves the texture sets that are not written here at 0.
  std::memset(quad_, 0, sizeof quad_);
  for (int i = 0; i < 4; ++i) {
    uint8_t* v = quad_ + i * kPostEffectVertexSize;
    putF32(v, xs[i]);
    putF32(v + 4, ys[i]);
    putF32(v + 8, 0.0f);
    putU32(v + 12, colors[i]);
    putF32(v + 16, tex0[us[i]]);
    putF32(v + 20, tex0[vs[i]]);
    putF32(v + 24, tex1[us[i]]);
    putF32(v + 28, tex1[vs[i]]);
  }
  // Two triangles, (0, 1, 2) and (2, 1, 3), over the corner order above.
  static const uint16_t kIndices[6] = {0, 1, 2, 2, 1, 3};
  device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 4, 2, kIndices, quad_, kPostEffectVertexSize);
}

void PostEffect::_drawTexture(const Rect& pixel, const Rect& texel, float grey, float alpha,
                              const L3DTexture& texture) {
  device->SetStateTexture(0, texture.texture);
  const float w = static_cast<float>(texture.width), h = static_cast<float>(texture.height);
  // Texel rectangles are in source pixels and are divided by the texture's size. A 320-wide texel
  // span of a 320-wide texture covers 0 to 1.
  const float tex0[4] = {texel.x / w, texel.y / h, (texel.x + texel.w) / w, (texel.y + texel.h) / h};
  const float tex1[4] = {0, 0, 0, 0};
  // Grey goes into all three colour bytes and alpha into the top byte. Grey 1 with alpha 0.5 gives
  // 0x7FFFFFFF.
  const uint32_t color = lowByteOf(alpha) << 24 | lowByteOf(grey) * 0x010101u;
  const uint32_t colors[4] = {color, color, color, color};
  _drawQuad(pixel, tex0, tex1, colors);
}

void PostEffect::_drawTexture2(const Rect& pixel, const Rect& texel0, const Rect& texel1, float grey,
                               float alpha, const L3DTexture& texture0, const L3DTexture& texture1) {
  device->SetStateTexture(0, texture0.texture);
  device->SetStateTexture(1, texture1.texture);
  const float w0 = static_cast<float>(texture0.width), h0 = static_cast<float>(texture0.height);
  const float w1 = static_cast<float>(texture1.width), h1 = static_cast<float>(texture1.height);
  const float tex0[4] = {texel0.x / w0, texel0.y / h0, (texel0.x + texel0.w) / w0,
                         (texel0.y + texel0.h) / h0};
  const float tex1[4] = {texel1.x / w1, texel1.y / h1, (texel1.x + texel1.w) / w1,
                         (texel1.y + texel1.h) / h1};
  const uint32_t color = lowByteOf(alpha) << 24 | lowByteOf(grey) * 0x010101u;
  const uint32_t colors[4] = {color, color, color, color};
  _drawQuad(pixel, tex0, tex1, colors);
  // Unbinding stage 1 keeps later single-texture passes from sampling this second texture.
  device->SetStateTexture(1, nullptr);
}

// ---- Passes ----

void PostEffect::bindPass(const kosm::rcptr<L3DTexture>& target, uint32_t vertexShader,
                          uint32_t pixelShader) {
  device->SetRenderTarget(false, target);
  device->SetVertexShader(false, shaders.vertex[vertexShader]->shader);
  device->SetPixelShader(pixelShader == kNone ? nullptr : shaders.pixel[pixelShader]->shader);
}

void PostEffect::vsConstant(uint32_t reg, float x, float y, float z, float w) {
  const float v[4] = {x, y, z, w};
  device->SetVertexShaderConstantF(reg, v, 1);
}

void PostEffect::psConstant(uint32_t reg, float x, float y, float z, float w) {
  const float v[4] = {x, y, z, w};
  device->GetDevice()->SetPixelShaderConstantF(reg, v, 1);
}

void PostEffect::_passThrough(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source,
                              const Rect& pixel, const Rect& texel) {
  bindPass(target, PostEffectShaders::kThrough1, kNone);
  _drawTexture(pixel, texel, 1.0f, 1.0f, source);
}

void PostEffect::_passAlphaBlend(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source,
                                 const Rect& pixel, const Rect& texel, float alpha) {
  bindPass(target, PostEffectShaders::kThrough1, kNone);
  device->SetStateRender(D3DRS_ALPHABLENDENABLE, 1);
  device->SetStateRender(D3DRS_SRCBLEND, 5);
  device->SetStateRender(D3DRS_DESTBLEND, 6);
  _drawTexture(pixel, texel, 1.0f, alpha, source);
  device->SetStateRender(D3DRS_ALPHABLENDENABLE, 0);
}

// Changes stage 0's alpha operation only for this draw, then restores the value _resetStates set.
void PostEffect::_passAlphaBlendTex(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source,
                                    const Rect& pixel, const Rect& texel, float alpha) {
  device->SetStateTexStage(0, D3DTSS_ALPHAOP, 4);
  _passAlphaBlend(target, source, pixel, texel, alpha);
  device->SetStateTexStage(0, D3DTSS_ALPHAOP, 3);
}

// The same as _passAlphaBlend except for the destination blend factor.
void PostEffect::_passAdd(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source, const Rect& pixel,
                          const Rect& texel, float alpha) {
  bindPass(target, PostEffectShaders::kThrough1, kNone);
  device->SetStateRender(D3DRS_ALPHABLENDENABLE, 1);
  device->SetStateRender(D3DRS_SRCBLEND, 5);
  device->SetStateRender(D3DRS_DESTBLEND, 2);
  _drawTexture(pixel, texel, 1.0f, alpha, source);
  device->SetStateRender(D3DRS_ALPHABLENDENABLE, 0);
}

void PostEffect::_passDown4(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source,
                            const Rect& pixel, const Rect& texel) {
  bindPass(target, PostEffectShaders::kDown4Vs, PostEffectShaders::kDown4);
  // The down4 vertex shader gets the source size in register 0.
  vsConstant(0, static_cast<float>(source.width), static_cast<float>(source.height));
  _drawTexture(pixel, texel, 1.0f, 1.0f, source);
}

void PostEffect::_passBrightDown4(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source,
                                  const Rect& pixel, const Rect& texel, float threshold) {
  bindPass(target, PostEffectShaders::kDown4Vs, PostEffectShaders::kBrightDown4);
  vsConstant(0, static_cast<float>(source.width), static_cast<float>(source.height));
  psConstant(0, threshold);
  _drawTexture(pixel, texel, 1.0f, 1.0f, source);
}

void PostEffect::_passMulDown4(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source,
                               const Rect& pixel, const Rect& texel) {
  bindPass(target, PostEffectShaders::kDown4Vs, PostEffectShaders::kMulDown4);
  vsConstant(0, static_cast<float>(source.width), static_cast<float>(source.height));
  _drawTexture(pixel, texel, 1.0f, 1.0f, source);
}

void PostEffect::_passAlphaDown4(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source,
                                 const Rect& pixel, const Rect& texel) {
  bindPass(target, PostEffectShaders::kDown4Vs, PostEffectShaders::kAlphaDown4);
  vsConstant(0, static_cast<float>(source.width), static_cast<float>(source.height));
  _drawTexture(pixel, texel, 1.0f, 1.0f, source);
}

void PostEffect::_passGauss(const kosm::rcptr<L3DTexture>& target, const kosm::rcptr<L3DTexture>& temporary,
                            const L3DTexture& source, const Rect& rect, uint32_t level) {
  constexpr uint32_t kBorderColor = 4, kBorder = 4, kClamp = 3;
  // Separable blur: a horizontal pass from source into temporary, then a vertical pass from
  // temporary into target. The source may be the target itself, as in blurChain.
  const uint32_t pixelShader = PostEffectShaders::kGauss0 + clampLevel(level);
  const float sw = static_cast<float>(source.width), sh = static_cast<float>(source.height);
  // Only the pixel rectangle takes the half-pixel shift; the texel rectangle stays as passed.
  const Rect pixel{rect.x + 0.5f, rect.y + 0.5f, rect.w, rect.h};
  device->SetStateSampler(0, D3DSAMP_ADDRESSU, kBorder);
  device->SetStateSampler(0, D3DSAMP_ADDRESSV, kBorder);
  device->SetStateSampler(0, kBorderColor, 0);
  bindPass(temporary, PostEffectShaders::kGaussX, pixelShader);
  vsConstant(0, sw);
  // The step is 16 source texels in normalised units; for an 80-wide source that is 0.2.
  psConstant(0, 16.0f / sw, 0.0f);
  _drawTexture(pixel, rect, 1.0f, 1.0f, source);
  bindPass(target, PostEffectShaders::kGaussY, pixelShader);
  vsConstant(0, sh);
  psConstant(0, 0.0f, 16.0f / sh);
  _drawTexture(pixel, rect, 1.0f, 1.0f, *temporary);
  // Restores clamping so that later passes do not sample with the border mode set above.
  device->SetStateSampler(0, D3DSAMP_ADDRESSU, kClamp);
  device->SetStateSampler(0, D3DSAMP_ADDRESSV, kClamp);
}

void PostEffect::_passOverlayColor(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source,
                                   const Rect& pixel, const Rect& texel, const PostEffectParam& block) {
  bindPass(target, PostEffectShaders::kThrough1, PostEffectShaders::kOverlayColor);
  const auto& o = block.overlay;
  psConstant(0, o.color[0], o.color[1], o.color[2], o.color[3]);
  psConstant(1, o.factors[0], o.factors[1], o.factors[2], o.factors[3]);
  _drawTexture(pixel, texel, 1.0f, 1.0f, source);
}

void PostEffect::_passSoftlightColor(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source,
                                     const Rect& pixel, const Rect& texel, const PostEffectParam& block) {
  bindPass(target, PostEffectShaders::kThrough1, PostEffectShaders::kSoftlightColor);
  const auto& l = block.softlight;
  psConstant(0, l.factors[0], l.factors[1], l.factors[2], l.alpha);
  _drawTexture(pixel, texel, 1.0f, 1.0f, source);
}

void PostEffect::_passHardlightColor(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source,
                                     const Rect& pixel, const Rect& texel, const PostEffectParam& block) {
  bindPass(target, PostEffectShaders::kThrough1, PostEffectShaders::kHardlightColor);
  const auto& l = block.hardlight;
  psConstant(0, l.color[0], l.color[1], l.color[2], l.color[3]);
  psConstant(1, l.factors[0], l.factors[1], l.factors[2], l.factors[3]);
  psConstant(2, l.steps[0], l.steps[1], l.steps[2], l.steps[3]);
  _drawTexture(pixel, texel, 1.0f, 1.0f, source);
}

void PostEffect::_passComposite(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source0,
                                const L3DTexture& source1, const Rect& pixel, const Rect& texel0,
                                const Rect& texel1, float bias) {
  bindPass(target, PostEffectShaders::kThrough2, PostEffectShaders::kDiffuse);
  psConstant(0, bias);
  _drawTexture2(pixel, texel0, texel1, 1.0f, 1.0f, source0, source1);
}

void PostEffect::_passZoomBlur(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source,
                               const Rect& pixel, const Rect& texel, const PostEffectParam& block) {
  bindPass(target, PostEffectShaders::kThrough1, PostEffectShaders::kZoomBlur);
  const auto& z = block.zoomBlur;
  psConstant(0, z.centerX, z.centerY, z.valueA, z.valueB);
  // The last component is the texel aspect ratio; a 320×180 quarter target gives about 1.778.
  psConstant(1, 1.0f / texel.w, 1.0f / texel.h, z.phase, texel.w / texel.h);
  _drawTexture(pixel, texel, 1.0f, 1.0f, source);
}

void PostEffect::_passShimmer(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source0,
                              const L3DTexture& noise, const Rect& pixel, const Rect& texel0,
                              const Rect& texel1, const PostEffectParam& block) {
  constexpr uint32_t kWrap = 1, kClamp = 3;
  bindPass(target, PostEffectShaders::kThrough2, PostEffectShaders::kShimmer);
  psConstant(0, block.shimmer.powerX, block.shimmer.powerY);
  // The noise is sampled with wrapping on stage 1, so scrolled offsets repeat the texture.
  // Clamping is put back after the draw.
  device->SetStateSampler(1, D3DSAMP_ADDRESSU, kWrap);
  device->SetStateSampler(1, D3DSAMP_ADDRESSV, kWrap);
  _drawTexture2(pixel, texel0, texel1, 1.0f, 1.0f, source0, noise);
  device->SetStateSampler(1, D3DSAMP_ADDRESSU, kClamp);
  device->SetStateSampler(1, D3DSAMP_ADDRESSV, kClamp);
}
