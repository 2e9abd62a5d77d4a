// The 3D layer's one Direct3D 9 device. Before the device exists, l3dInit opens Direct3D and keeps the
// adapters that can run the layer; L3DDevice::Create then picks a full-screen mode and a window mode on
// one adapter, so the program can switch between them at any time, and creates the device in one of
// them, falling back to the other. Resets recover a lost device or switch modes; the device keeps the
// depth surfaces it made so a reset can re-create them.
//
// Fatal failures go through l3dError (LExceptGame); the other operations answer by their result.
// Main thread only.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "base/DData.h"
#include "base/rcptr.h"
#include "render3d/device/L3DBuffers.h"
#include "render3d/device/L3DTexture.h"
#include "platform/d3d9/D3D9Device.h"

// One usable adapter: its caps (AdapterOrdinal is the Direct3D ordinal) and its identifier.
struct L3D_ADAPTER {
  platform::D3DCAPS9 caps;
  platform::D3DADAPTER_IDENTIFIER9 identifier;
};

// Null opens Direct3D itself; otherwise the object given is used (one reference is taken).
void l3dInit(platform::Direct3D9* d3d);
// Releases the adapter table and the Direct3D object (application shutdown).
void l3dTerm();
platform::Direct3D9* l3dGetDirect3D();
uint32_t l3dGetAdapterCount();
const L3D_ADAPTER& l3dGetAdapter(uint32_t index);

// The name of a surface format as the logs print it ("unknown" outside the layer's table).
const char* l3dFormatName(uint32_t format);

struct _L3DDEV_DEPTH_SURFACE {
  platform::Direct3DSurface9* surface = nullptr;
  uint32_t width = 0, height = 0;
};

// One entry of the state cache. Flags: bit 0 supported, bit 1 in the dirty list, bit 2 in the
// non-default list (textures: the bound list). The two lists run through the entries by index
// (link[list][0] previous, link[list][1] next, -1 for none); new members go to the head.
template <typename V>
struct L3DStateEntry {
  uint32_t flags = 0;
  uint32_t stage = 0, state = 0;
  V wanted{}, device{}, def{};
  int32_t link[2][2] = {{-1, -1}, {-1, -1}};
};
using _L3DDEV_RENDERSTATE = L3DStateEntry<uint32_t>;
using _L3DDEV_SAMPLERSTATE = L3DStateEntry<uint32_t>;
using _L3DDEV_STAGESTATE = L3DStateEntry<uint32_t>;
using _L3DDEV_TEXTURESTATE = L3DStateEntry<platform::Direct3DTexture9*>;  // no references held

// A table of cache entries with the heads of its dirty and non-default lists.
template <typename V, size_t N>
struct L3DStateTable {
  L3DStateEntry<V> entries[N];
  int32_t head[2] = {-1, -1};
};

class L3DDevice {
 public:
  // Flag bits.
  static constexpr uint32_t kFullScreen = 0x1, kWindow = 0x2, kStencil = 0x4, kCompressed = 0x8,
                            kVertexShader = 0x10, kPixelShader = 0x20, kMipmap = 0x40, kVSyncWanted = 0x80,
                            kVSync = 0x100;
  // Create flags.
  static constexpr uint32_t kCreateWindowed = 0x1, kCreateCompressed = 0x2, kCreateMipmap = 0x4,
                            kCreateImmediate = 0x8;

  L3DDevice() = default;
  L3DDevice(const L3DDevice&) = delete;
  L3DDevice& operator=(const L3DDevice&) = delete;
  ~L3DDevice();

  void Create(uint32_t adapter, platform::HWND window, uint32_t depth, uint32_t width, uint32_t height,
              uint32_t multisample, uint32_t createFlags);
  void Release();
  bool Reset(bool toWindow);
  bool ResetCurrent() { return Reset(windowed_); }
  bool Present();
  // Draws into a render-target texture (with a depth surface of its size when asked), or, for a null
  // target, into the back buffer with its depth surface. False for a texture of another kind.
  bool SetRenderTarget(bool withDepth, kosm::rcptr<L3DTexture> target);
  bool SetRenderTargetDefault() { return SetRenderTarget(false, {}); }
  void ResetViewport();
  void SetViewportSize(uint32_t width, uint32_t height);
  bool WriteScreenShot(kosm::DData& stream);
  void WaitVBlank();

  // ---- State cache: setters record, FlushStates sends what differs from the device ----
  static constexpr uint32_t kStages = 4, kSamplerStates = 14, kStageStates = 33;
  static constexpr uint32_t kDefaultFVF = 0x815E;  // the 56-byte renderer vertex
  void SetStateRender(uint32_t state, uint32_t value);
  void SetStateSampler(uint32_t stage, uint32_t state, uint32_t value);
  void SetStateTexStage(uint32_t stage, uint32_t state, uint32_t value);
  void SetStateTexture(uint32_t stage, platform::Direct3DTexture9* texture);
  void SetFVF(uint32_t fvf) { wantedFVF = fvf; }
  void FlushStates();
  void ResetStates();
  // Pipeline bindings: sent at once when they change.
  void SetVertexShader(bool software, platform::Direct3DVertexShader9* shader);
  void SetPixelShader(platform::Direct3DPixelShader9* shader);
  void SetStreamSource(platform::Direct3DVertexBuffer9* buffer, uint32_t stride);
  void SetIndices(platform::Direct3DIndexBuffer9* buffer);
  bool IsSoftwareProcessing() const { return softwareProcessing_; }
  platform::Direct3DPixelShader9* GetPixelShader() const { return pixelShader_; }
  // Draws from memory; Direct3D unbinds the stream source and index buffer after them.
  void DrawTriangleListUP(const void* vertices, uint32_t triangles);
  void DrawIndexedPrimitiveUP(uint32_t type, uint32_t vertexCount, uint32_t primitiveCount,
                              const uint16_t* indices, const void* vertices, uint32_t stride);
  void _InitStates();
  void _ApplyAllStates();

  // ---- Texture formats and sizes ----
  // Chooses the colour, alpha and render-target texture formats of the current mode and logs them.
  void _CreateTextureManager();
  // The size the hardware takes: powers of two, square and the maximum as the caps say.
  void _AdjustTextureSize(uint32_t& width, uint32_t& height) const;
  uint32_t GetColorFormat() const { return colorFormat_; }
  uint32_t GetAlphaFormat() const { return alphaFormat_; }
  uint32_t GetRenderFormat() const { return renderFormat_; }
  int32_t GetColorImageFormat() const { return colorImageFormat_; }
  int32_t GetAlphaImageFormat() const { return alphaImageFormat_; }

  // ---- Textures ----
  // The texture of that name (letter case aside), or an empty handle; unnamed textures are never found.
  kosm::rcptr<L3DTexture> FindTexture(const char* name);
  // An empty managed texture; its levels are filled through L3DTexture::Lock. Fatal on failure.
  kosm::rcptr<L3DTexture> CreateTexture(const char* name, uint32_t width, uint32_t height, bool alpha,
                                        bool mipmaps);
  // With alpha, without mipmaps (sprite images, fonts, masks).
  kosm::rcptr<L3DTexture> CreateAlphaTexture(const char* name, uint32_t width, uint32_t height);
  // A texture file of a pack: a texture container or an image with an optional alpha image.
  kosm::rcptr<L3DTexture> CreateTexturePack(const char* name, uint32_t pack, const char* fileName,
                                            bool mipmaps);
  // A DXT1 (DXT3 with alpha) texture of size x size read from the stream's mip levels.
  kosm::rcptr<L3DTexture> CreateTextureDXTn(const char* name, kosm::DData& stream, uint32_t size, bool alpha,
                                            bool mipmaps);
  // A render-target texture, or an empty handle when the hardware cannot make one of that size.
  kosm::rcptr<L3DTexture> CreateTextureBack(uint32_t width, uint32_t height);
  kosm::rcptr<L3DTexture> _CreateTextureImage(bool alpha, const char* name, const kosm::DImage& image,
                                              bool mipmaps);
  platform::Direct3DTexture9* _CreateRenderTexture(uint32_t width, uint32_t height);
  void _RemoveTexture(L3DTexture* record);
  void _ReleaseTextures();
  void _LoseTextures();
  void _RestoreTextures();
  size_t GetTextureCount() const { return textures_.size(); }

  // ---- Buffers and shaders ----
  kosm::rcptr<L3DVBuffer> CreateVBuffer(const void* data, uint32_t size, uint32_t fvf);
  kosm::rcptr<L3DVBuffer> _CreateVBuffer(uint32_t size, uint32_t fvf);
  kosm::rcptr<L3DIBuffer> CreateIBuffer(const void* data, uint32_t size);
  kosm::rcptr<L3DIBuffer> _CreateIBuffer(uint32_t size);
  // The stream's whole contents are masked byte code; a refusal is fatal.
  kosm::rcptr<L3DVShader> CreateVShader(kosm::DData& stream);
  kosm::rcptr<L3DPShader> CreatePShader(kosm::DData& stream);
  // Plain files of the default pack; empty when Direct3D refuses the byte code.
  kosm::rcptr<L3DVShader> CreateVShaderFile(const char* name);
  kosm::rcptr<L3DPShader> CreatePShaderFile(const char* name);
  void SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count);
  // The usage of new buffers: write-only, software processing unless vertex shaders run in hardware.
  uint32_t _BufferUsage(bool dynamic) const;
  void _RemoveVBuffer(L3DVBuffer* record);
  void _RemoveIBuffer(L3DIBuffer* record);
  void _RemoveVShader(L3DVShader* record);
  void _RemovePShader(L3DPShader* record);
  void _ReleaseVBuffers();
  void _ReleaseIBuffers();
  void _ReleaseVShaders();
  void _ReleasePShaders();
  void _LoseVBuffers();
  void _LoseIBuffers();
  void _RestoreVBuffers();
  void _RestoreIBuffers();
  size_t GetVBufferCount() const { return vBuffers_.size(); }

  // The wanted vertex format; callers may write it directly.
  uint32_t wantedFVF = kDefaultFVF;

  platform::Direct3DDevice9* GetDevice() const { return device_; }
  uint32_t GetFlags() const { return flags_; }
  const platform::D3DCAPS9& GetCaps() const { return caps_; }
  bool IsWindowed() const { return windowed_; }
  bool IsLost() const { return lost_; }
  uint32_t GetColorDepth() const { return colorDepth_; }
  uint32_t GetAdapter() const { return adapter_; }
  const platform::D3DPRESENT_PARAMETERS& GetPresentParameters() const {
    return windowed_ ? windowParams_ : fullParams_;
  }
  uint32_t GetTargetWidth() const { return targetWidth_; }
  uint32_t GetTargetHeight() const { return targetHeight_; }
  size_t GetDepthSurfaceCount() const { return depthSurfaces_.size(); }

  // Internal steps, public for the resource parts of the layer.
  void _ReleaseSurfaces();
  bool _RestoreSurfaces();
  platform::Direct3DSurface9* _CreateDepthSurface(uint32_t width, uint32_t height);
  void _UnbindAll();

 private:
  bool SetTargetSurfaces(platform::Direct3DSurface9* surface, platform::Direct3DSurface9* depth);

  platform::Direct3DDevice9* device_ = nullptr;
  bool windowed_ = false;
  bool lost_ = false;
  platform::HWND window_ = nullptr;
  uint32_t adapter_ = 0;
  uint32_t fullFormat_ = 0;
  platform::D3DPRESENT_PARAMETERS fullParams_;
  uint32_t windowFormat_ = 0;
  platform::D3DPRESENT_PARAMETERS windowParams_;
  uint32_t flags_ = 0;
  uint32_t colorDepth_ = 0;
  platform::D3DCAPS9 caps_;
  platform::Direct3DSurface9* defaultTarget_ = nullptr;
  platform::Direct3DSurface9* currentTarget_ = nullptr;
  uint32_t targetWidth_ = 0, targetHeight_ = 0;
  platform::Direct3DSurface9* defaultDepth_ = nullptr;
  platform::Direct3DSurface9* currentDepth_ = nullptr;  // no reference of its own
  std::vector<_L3DDEV_DEPTH_SURFACE> depthSurfaces_;

  L3DStateTable<uint32_t, platform::kD3D9RenderStateCount> render_;
  L3DStateTable<uint32_t, kStages * kSamplerStates> sampler_;
  L3DStateTable<uint32_t, kStages * kStageStates> stage_;
  L3DStateTable<platform::Direct3DTexture9*, kStages> texture_;
  uint32_t deviceFVF_ = kDefaultFVF;
  platform::Direct3DVertexShader9* vertexShader_ = nullptr;
  bool softwareProcessing_ = false;
  platform::Direct3DPixelShader9* pixelShader_ = nullptr;
  platform::Direct3DVertexBuffer9* streamSource_ = nullptr;
  uint32_t streamStride_ = 0;
  platform::Direct3DIndexBuffer9* indices_ = nullptr;

  uint32_t colorFormat_ = 0, alphaFormat_ = 0, renderFormat_ = 0;
  int32_t colorImageFormat_ = -1, alphaImageFormat_ = -1;

  // Records listed without a reference; each leaves its list in its destructor.
  std::vector<L3DVBuffer*> vBuffers_;
  std::vector<L3DIBuffer*> iBuffers_;
  std::vector<L3DVShader*> vShaders_;
  std::vector<L3DPShader*> pShaders_;

  // A copy of a texture's handle that holds no reference: made by copying and giving the reference
  // back, and dropped without releasing, so the list never keeps a texture alive.
  struct TextureEntry {
    union {
      kosm::rcptr<L3DTexture> handle;
    };
    explicit TextureEntry(const kosm::rcptr<L3DTexture>& texture);
    TextureEntry(const TextureEntry&) = delete;
    TextureEntry& operator=(const TextureEntry&) = delete;
    ~TextureEntry() {}
  };
  std::list<TextureEntry> textures_;  // creation order
};
