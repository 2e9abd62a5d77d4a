// PostEffect: the full-screen image effects of one engine, applied to the 3D picture before the
// sprites are drawn over it (glow of bright areas, blur, overlay, soft-light and hard-light colour
// blends, zoom blur, shimmer through a scrolling noise texture, blur weighted by the picture's alpha),
// and the refracting water surfaces that use the same shaders and targets.
//
// Each effect is a parameter block in an ordered list; every frame the list is applied in order to an
// off-screen copy of the picture (the scene target), which is then drawn to the back buffer. The
// blocks are the callers' handles of their effects.
//
// create answers false, silently, when the device cannot run the effects (compatible mode, no vertex
// or pixel shaders, no back buffer with alpha, no separate alpha blending, a shader file missing or
// refused, a target that cannot be made); the engine then runs without post effects. The add and set
// operations are only called on a created object. Main thread only, like the device.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/rcptr.h"
#include "framework/memory/velMemory.h"
#include "render3d/device/L3DBuffers.h"
#include "render3d/device/L3DTexture.h"

class System;
class L3DDevice;
class L3DRenderer;
class L3DObjectData;

// One blur level of a block: the blur shader of that number (0 to 7) and the weight of its result.
struct PostEffectLevel {
  uint32_t level = 0;
  float alpha = 0.0f;
};

// ---- What the callers fill to register an effect ----
struct PostEffectBrightDesc {
  float threshold;            // "bright"
  PostEffectLevel levels[4];  // "gaussLevel%u", "alpha%u"
};
struct PostEffectGaussDesc {
  PostEffectLevel levels[4];
  float bias;
};
struct PostEffectColorDesc {
  float red, green, blue, alpha;
};
struct PostEffectZoomBlurDesc {
  float centerX, centerY;  // fractions of the screen
  float valueA, valueB;
  float phaseStep;
  int32_t fadeIn, fadeOutStart, endFrame;
};
struct PostEffectShimmerDesc {
  char16_t noiseName[32];  // zero-terminated, resolved against "sys/posteffect/"
  float sizeX, sizeY, powerX, powerY, speedX, speedY, alpha;
};
struct PostEffectAlphaGaussDesc {
  PostEffectLevel levels[4];
};
struct PostEffectWaterDesc {
  float powerRedX, powerRedY, powerGreenX, powerGreenY, powerBlueX, powerBlueY;
  float brightMin, brightMax;
  char16_t noiseName0[32];
  float sizeX0, sizeY0, speedX0, speedY0;
  char16_t noiseName1[32];
  float sizeX1, sizeY1, speedX1, speedY1;
};

// A block of the list, taken from the block pool. Every record carries every type's group; only the
// group of its own type means anything. Plain data: the pool hands out raw blocks.
struct PostEffectParam {
  static constexpr uint32_t kBright = 1, kGauss = 2, kOverlayColor = 3, kSoftlightColor = 4,
                            kHardlightColor = 5, kZoomBlur = 6, kShimmer = 7, kWater = 8, kAlphaGauss = 9;
  uint32_t type;
  VelListLink link;
  struct {
    float threshold;
    PostEffectLevel levels[4];
  } bright;
  struct {
    PostEffectLevel levels[4];
    float bias;
  } gauss;
  struct {
    float color[4];
    float factors[4];  // (1 - c) * 2
  } overlay;
  struct {
    float factors[3];  // c < 0.5 ? (1 - c) * 2 : 1 / (c * 2)
    float alpha;
  } softlight;
  struct {
    float color[4];
    float factors[4];  // (1 - c) * 2
    float steps[4];    // c >= 0.5 ? 1 : 0
  } hardlight;
  struct {
    float centerX, centerY;  // texture coordinates of Q0
    float valueA, valueB;
    float phaseStep;
    int32_t fadeIn, fadeOutStart, endFrame;
    float phase;
    int32_t counter;
    float alpha;
  } zoomBlur;
  struct {
    char16_t noiseName[32];
    float spanX, spanY;  // noise texels
    float powerX, powerY;
    float speedX, speedY;  // noise texels per frame
    float alpha;
    float offsetX, offsetY;  // noise texels
  } shimmer;
  struct {
    PostEffectLevel levels[4];
  } alphaGauss;
};

// The water state: one per PostEffect, from setWater until clearWater or release.
class PostEffectWater {
 public:
  PostEffectWater() = default;
  PostEffectWater(const PostEffectWater&) = delete;
  PostEffectWater& operator=(const PostEffectWater&) = delete;
  ~PostEffectWater();

  float powerRedX = 0, powerRedY = 0, powerGreenX = 0, powerGreenY = 0, powerBlueX = 0, powerBlueY = 0;
  float brightMin = 0;
  float brightScale = 0;  // 1 / (max - min), or 0 when max <= min
  kosm::rcptr<L3DTexture> noise0;
  float scale0X = 0, scale0Y = 0;
  float speed0X = 0, speed0Y = 0;
  float offset0X = 0, offset0Y = 0;
  kosm::rcptr<L3DTexture> noise1;
  float scale1X = 0, scale1Y = 0;
  float speed1X = 0, speed1Y = 0;
  float offset1X = 0, offset1Y = 0;
};

// One vertex of a water mesh as built: position, diffuse colour and eight texture-coordinate sets. On
// the device it is 80 bytes of format 0x842: 0 position 3 x f32 | 12 diffuse u32 | 16 eight sets of
// 2 x f32, written field by field, little-endian.
struct PostEffectWaterVertex {
  float position[3];
  uint32_t diffuse;
  float tex[8][2];
};
constexpr uint32_t kPostEffectVertexSize = 80;
constexpr uint32_t kPostEffectVertexFvf = 0x842;
// Writes n vertices as n * 80 bytes.
void postEffectStoreVertices(uint8_t* out, const PostEffectWaterVertex* vertices, uint32_t n);

// A water surface built from a model: every material of every part joined into one triangle list.
// Owned by the caller.
struct PostEffectWaterMesh {
  // The 16-bit indices address at most this many vertices; larger models are refused.
  static constexpr uint32_t kMaxVertices = 65536;
  uint32_t vertexCount = 0;
  std::vector<PostEffectWaterVertex> source;
  std::vector<uint8_t> drawn;  // the device's bytes; sets 0 and 1 are rewritten before each draw
  uint32_t indexCount = 0;
  std::vector<uint16_t> indices;
};

// The 25 shaders, in the order of the files they come from.
struct PostEffectShaders {
  static constexpr uint32_t kCount = 25;
  enum : uint32_t {
    kThrough1 = 0,
    kThrough2,
    kDown4Vs,
    kDown4,
    kMulDown4,
    kBrightDown4,
    kGaussX,
    kGaussY,
    kGauss0,  // to kGauss0 + 7
    kOverlayColor = kGauss0 + 8,
    kSoftlightColor,
    kHardlightColor,
    kDiffuse,
    kZoomBlur,
    kShimmer,
    kWaterVs,
    kWater,
    kAlphaDown4,
  };
  // File name and kind (true: pixel) of each.
  static const char* const kFiles[kCount];
  static bool IsPixel(uint32_t index);

  L3DDevice* device = nullptr;
  kosm::rcptr<L3DVShader> vertex[kCount];  // set for vertex shaders
  kosm::rcptr<L3DPShader> pixel[kCount];   // set for pixel shaders
};

class PostEffect {
 public:
  // Texel and pixel rectangles of the passes.
  struct Rect {
    float x, y, w, h;
  };

  PostEffect() = default;
  PostEffect(const PostEffect&) = delete;
  PostEffect& operator=(const PostEffect&) = delete;
  ~PostEffect();

  // The system gives the display size and the settings; the device and the renderer of the running
  // engine are the system's (the renderer may be null: then noise textures are never found and water
  // is never drawn).
  bool create(System* system, L3DDevice* device, L3DRenderer* renderer);
  void release();

  PostEffectParam* addBright(const PostEffectBrightDesc& desc);
  PostEffectParam* addGauss(const PostEffectGaussDesc& desc);
  PostEffectParam* addOverlayColor(const PostEffectColorDesc& color);
  PostEffectParam* addSoftlightColor(const PostEffectColorDesc& color);
  PostEffectParam* addHardlightColor(const PostEffectColorDesc& color);
  PostEffectParam* setZoomBlur(const PostEffectZoomBlurDesc& desc);
  // Null (nothing changed) when the noise texture does not exist.
  PostEffectParam* setShimmer(const PostEffectShimmerDesc& desc);
  PostEffectParam* addAlphaGauss(const PostEffectAlphaGaussDesc& desc);
  // A block that is not in the list is ignored.
  void remove(PostEffectParam* block);
  void clearAll();

  // Null (the old state kept) when a noise texture does not exist.
  PostEffectWater* setWater(const PostEffectWaterDesc& desc);
  void clearWater();
  // The water mesh of a model file (the name resolved against the folder, extension "dgo"); null for
  // a model the mesh cannot address. A missing file is fatal.
  std::unique_ptr<PostEffectWaterMesh> loadWaterMesh(const char16_t* folder, const char16_t* name);
  // The mesh of loaded model data (the second half of loadWaterMesh); null, with one log line, when
  // it has more than 65536 vertices or a vertex refers outside its part's arrays.
  static std::unique_ptr<PostEffectWaterMesh> buildWaterMesh(L3DObjectData& data);
  // Draws a mesh over the picture drawn so far; nothing without a water state.
  void drawWater(PostEffectWaterMesh& mesh);
  // Writes texture sets 0 and 1 of every drawn vertex: the source's, scaled and scrolled by the state.
  static void _rewriteWaterVertices(PostEffectWaterMesh& mesh, const PostEffectWater& water);

  void update();
  void beginScene();
  void render();

  bool IsCreated() const { return system != nullptr; }
  uint32_t GetBlockCount() const { return created_ ? blocks.count : 0; }
  // The blocks in list order.
  PostEffectParam* GetFirstBlock() const;
  PostEffectParam* GetNextBlock(const PostEffectParam* block) const;

  // ---- State (fields of the object; tests read them) ----
  System* system = nullptr;
  L3DDevice* device = nullptr;
  L3DRenderer* renderer = nullptr;
  uint32_t width = 0, height = 0;  // the configured display size
  VelList blocks{};
  VelMempool pool{};
  PostEffectParam* zoomBlur = nullptr;
  PostEffectParam* shimmer = nullptr;
  std::unique_ptr<PostEffectWater> water;
  PostEffectShaders shaders;
  kosm::rcptr<L3DTexture> shimmerNoise;
  kosm::rcptr<L3DTexture> scene, work;
  kosm::rcptr<L3DTexture> q[3], e[3], s[3], t[2];

  // ---- Drawing primitives and passes ----
  void _resetStates();
  void _drawQuad(const Rect& pixel, const float tex0[4], const float tex1[4], const uint32_t colors[4]);
  void _drawTexture(const Rect& pixel, const Rect& texel, float grey, float alpha, const L3DTexture& texture);
  void _drawTexture2(const Rect& pixel, const Rect& texel0, const Rect& texel1, float grey, float alpha,
                     const L3DTexture& texture0, const L3DTexture& texture1);
  void _passThrough(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source, const Rect& pixel,
                    const Rect& texel);
  void _passAlphaBlend(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source, const Rect& pixel,
                       const Rect& texel, float alpha);
  void _passAlphaBlendTex(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source, const Rect& pixel,
                          const Rect& texel, float alpha);
  void _passAdd(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source, const Rect& pixel,
                const Rect& texel, float alpha);
  void _passDown4(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source, const Rect& pixel,
                  const Rect& texel);
  void _passBrightDown4(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source, const Rect& pixel,
                        const Rect& texel, float threshold);
  void _passMulDown4(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source, const Rect& pixel,
                     const Rect& texel);
  void _passAlphaDown4(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source, const Rect& pixel,
                       const Rect& texel);
  void _passGauss(const kosm::rcptr<L3DTexture>& target, const kosm::rcptr<L3DTexture>& temporary,
                  const L3DTexture& source, const Rect& rect, uint32_t level);
  void _passOverlayColor(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source, const Rect& pixel,
                         const Rect& texel, const PostEffectParam& block);
  void _passSoftlightColor(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source, const Rect& pixel,
                           const Rect& texel, const PostEffectParam& block);
  void _passHardlightColor(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source, const Rect& pixel,
                           const Rect& texel, const PostEffectParam& block);
  void _passComposite(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source0,
                      const L3DTexture& source1, const Rect& pixel, const Rect& texel0, const Rect& texel1,
                      float bias);
  void _passZoomBlur(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source, const Rect& pixel,
                     const Rect& texel, const PostEffectParam& block);
  void _passShimmer(const kosm::rcptr<L3DTexture>& target, const L3DTexture& source0, const L3DTexture& noise,
                    const Rect& pixel, const Rect& texel0, const Rect& texel1, const PostEffectParam& block);

 private:
  PostEffectParam* newBlock(uint32_t type);
  void unlinkBlock(PostEffectParam* block);
  void blurChain(const PostEffectParam& block);
  void bindPass(const kosm::rcptr<L3DTexture>& target, uint32_t vertexShader, uint32_t pixelShader);
  void vsConstant(uint32_t reg, float x, float y = 0, float z = 0, float w = 0);
  void psConstant(uint32_t reg, float x, float y = 0, float z = 0, float w = 0);
  bool multisampled() const;
  kosm::rcptr<L3DTexture> loadNoise(const char16_t* name);
  static void releaseBlock(void* user, void* element);

  bool created_ = false;  // the list and the pool are set up
  // The quad's bytes, reused by every pass.
  uint8_t quad_[4 * kPostEffectVertexSize] = {};
};
