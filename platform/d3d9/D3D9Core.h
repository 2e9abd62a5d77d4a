// Private to platform/: the recording Direct3D 9 core's objects. See platform/D3D9Device.h for the
// contract and platform/D3D9Backend.h for the pixel seam.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/D3D9Backend.h"
#include "platform/d3d9/D3D9Device.h"

namespace platform {

// CoreSurface, Counted and CoreShader reach back into the device through this pointer, for ids,
// child counts and the back end.
class CoreDevice;

// Reference counting shared by every object: the last Release destroys it. Resources count as the
// device's children, so the device lives until the last of them is gone.
template <class Interface>
class Counted : public Interface {
 public:
  // Level surfaces of a texture are part of it, not children of their own.
  explicit Counted(CoreDevice* device, bool child = true);
  virtual ~Counted();
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  uint32_t AddRef() override { return ++refs; }
  // Returns the count left after the decrement. At zero the object is deleted before returning, so
  // a caller must not touch it after a zero result.
  uint32_t Release() override {
    const uint32_t left = --refs;
    if (left == 0) delete this;
    return left;
  }
  uint32_t Id() const override { return id; }

  // The device that made the object. The device checks this pointer against itself to refuse
  // objects that belong to another device.
  CoreDevice* device;
  uint32_t id = 0;
  // Starts at 1: that first reference is the one a Create call hands to its caller without an
  // AddRef.
  uint32_t refs = 1;
  // CoreDevice::bind raises this when a slot takes the object and lowers it when the slot lets go.
  // Reset compares refs with 1 + bound to tell whether anything beyond the device and its slots
  // holds a swap-chain surface.
  uint32_t bound = 0;  // binding slots of the device that hold a reference to it
  bool child;
  // Set by makeSurface together with an increment of the device's liveDefaultPool, and passed to
  // childGone so the count drops again. Reset is refused while that count is not zero.
  bool defaultPool = false;  // counted against Reset while it lives
};

class CoreTexture;

// A surface is either a level of a texture, whose bytes live in the texture's levels vector, or
// stand-alone, owning its image in `own`. The device hands `image()` to the back end for clears,
// fills, copies and draws.
class CoreSurface final : public Counted<Direct3DSurface9> {
 public:
  CoreSurface(CoreDevice* device, CoreTexture* parent, uint32_t level);
  ~CoreSurface() override;
  // A level of a texture shares the texture's count.
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) override;
  HRESULT UnlockRect() override;

  D3D9Image& image();

  // When set, `level` indexes both parent->levels and parent->surfaces.
  CoreTexture* parent;  // null for a stand-alone surface
  uint32_t level;
  // Filled by makeSurface and createSwapChain, which size it with d3d9SizeImage and give the image
  // the surface's id.
  std::unique_ptr<D3D9Image> own;  // stand-alone surfaces
  // Read by the device's checks for usage, pool, format, size and multisample type. The device
  // does not keep a second copy of these properties.
  D3DSURFACE_DESC desc;
  // Set for lockable render targets, for every offscreen plain surface, and for a back buffer when
  // bit 1 of the present flags was given.
  bool lockable = false;
  // Set only by createSwapChain. The device holds one reference to each implicit surface, outside
  // the binding slots.
  bool implicit = false;  // the swap chain's back buffer or the automatic depth surface
  bool locked = false;
};

// CreateTexture fills levels and surfaces as two parallel vectors, with one entry each per mip
// level, level 0 first.
class CoreTexture final : public Counted<Direct3DTexture9> {
 public:
  CoreTexture(CoreDevice* device, uint32_t usage, uint32_t format, uint32_t pool);
  ~CoreTexture() override;
  uint32_t GetLevelCount() override { return uint32_t(levels.size()); }
  HRESULT GetLevelDesc(uint32_t level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(uint32_t level, Direct3DSurface9** surface) override;
  HRESULT LockRect(uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) override;
  HRESULT UnlockRect(uint32_t level) override;
  uint32_t SetPriority(uint32_t priority) override;

  uint32_t usage, format, pool;
  uint32_t priority = 0;
  // Each image is sized for its level: max(1, width >> i) by max(1, height >> i), and it carries
  // the texture's id rather than an id of its own.
  std::vector<std::unique_ptr<D3D9Image>> levels;
  std::vector<std::unique_ptr<CoreSurface>> surfaces;  // one per level, made with the texture
  // One flag per level, assigned after every level exists.
  std::vector<bool> locked;
};

// Holds its bytes directly. For a vertex buffer `format` may be 0, since CreateVertexBuffer
// accepts an FVF of 0.
template <class Interface>
class CoreBuffer final : public Counted<Interface> {
 public:
  CoreBuffer(CoreDevice* device, uint32_t length, uint32_t usage, uint32_t format, uint32_t pool);
  ~CoreBuffer() override;
  HRESULT Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) override;
  HRESULT Unlock() override;
  uint32_t SetPriority(uint32_t priority) override;

  uint32_t usage, format, pool;  // format: the FVF of a vertex buffer, the index format of an index buffer
  uint32_t priority = 0;
  // A counter rather than a flag.
  uint32_t locks = 0;
  // Sized from the length given at creation, which CreateVertexBuffer and CreateIndexBuffer keep
  // between 1 byte and 256 MiB. Draws read vertices and indices straight out of this vector.
  std::vector<uint8_t> bytes;
};
using CoreVertexBuffer = CoreBuffer<Direct3DVertexBuffer9>;
using CoreIndexBuffer = CoreBuffer<Direct3DIndexBuffer9>;

// The byte code is stored as 32-bit tokens, and the back end is told about the shader by id. When
// a back end refuses the shader, the Create call releases it at once, so this destructor still
// calls shaderReleased for the refused id.
template <class Interface>
class CoreShader final : public Counted<Interface> {
 public:
  explicit CoreShader(CoreDevice* device) : Counted<Interface>(device) {}
  // `this->` is needed because `device` lives in a dependent base class.
  ~CoreShader() override { this->device->backend->shaderReleased(this->id); }
  // Built from the byte code four bytes at a time, little-endian. Any trailing bytes that do not
  // fill a whole token are dropped.
  std::vector<uint32_t> tokens;
  D3D9ShaderInfo info;
};
using CoreVertexShader = CoreShader<Direct3DVertexShader9>;
using CorePixelShader = CoreShader<Direct3DPixelShader9>;

// The device's single vertex stream. When a buffer is bound, `offset` is below the buffer's size
// and `stride` is non-zero. Unbinding zeroes both.
struct StreamSource {
  CoreVertexBuffer* buffer = nullptr;
  uint32_t offset = 0, stride = 0;
};

class CoreDevice final : public Direct3DDevice9 {
 public:
  CoreDevice(const AdapterDesc& adapter, uint32_t ordinal, HWND focusWindow, uint32_t behaviour,
             std::unique_ptr<D3D9Backend> backend, D3D9LogLevel level);
  ~CoreDevice();
  // Builds the swap chain for the parameters; false (nothing changed) when they are refused.
  bool createSwapChain(D3DPRESENT_PARAMETERS& parameters, std::string* why);

  // The device's own references are counted apart from `children`. It is destroyed only when both
  // reach zero.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override;
  // Resources take ids from nextId, which pre-increments from 0 and so never hands out 0. Id 0
  // therefore cannot belong to a resource.
  uint32_t Id() const override { return 0; }

  HRESULT TestCooperativeLevel() override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) override;
  HRESULT Present(const RECT* source, const RECT* destination, HWND window, const void* dirty) override;
  HRESULT EvictManagedResources() override;
  HRESULT GetRasterStatus(uint32_t swapChain, D3DRASTER_STATUS* status) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(uint32_t count, const RECT* rects, uint32_t flags, uint32_t color, float z,
                uint32_t stencil) override;
  HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, uint32_t format,
                        uint32_t pool, Direct3DTexture9** texture, void* shared) override;
  HRESULT CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool,
                             Direct3DVertexBuffer9** buffer, void* shared) override;
  HRESULT CreateIndexBuffer(uint32_t length, uint32_t usage, uint32_t format, uint32_t pool,
                            Direct3DIndexBuffer9** buffer, void* shared) override;
  HRESULT CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format, uint32_t multiSample,
                             uint32_t quality, bool lockable, Direct3DSurface9** surface,
                             void* shared) override;
  HRESULT CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format, uint32_t multiSample,
                                    uint32_t quality, bool discard, Direct3DSurface9** surface,
                                    void* shared) override;
  HRESULT CreateOffscreenPlainSurface(uint32_t width, uint32_t height, uint32_t format, uint32_t pool,
                                      Direct3DSurface9** surface, void* shared) override;
  HRESULT CreateVertexShader(const void* byteCode, uint32_t size, Direct3DVertexShader9** shader) override;
  HRESULT CreatePixelShader(const void* byteCode, uint32_t size, Direct3DPixelShader9** shader) override;
  HRESULT GetBackBuffer(uint32_t swapChain, uint32_t index, uint32_t type,
                        Direct3DSurface9** surface) override;
  HRESULT GetRenderTarget(uint32_t index, Direct3DSurface9** surface) override;
  HRESULT SetRenderTarget(uint32_t index, Direct3DSurface9* surface) override;
  HRESULT GetDepthStencilSurface(Direct3DSurface9** surface) override;
  HRESULT SetDepthStencilSurface(Direct3DSurface9* surface) override;
  HRESULT GetRenderTargetData(Direct3DSurface9* renderTarget, Direct3DSurface9* destination) override;
  HRESULT StretchRect(Direct3DSurface9* source, const RECT* sourceRect, Direct3DSurface9* destination,
                      const RECT* destinationRect, uint32_t filter) override;
  HRESULT ColorFill(Direct3DSurface9* surface, const RECT* rect, uint32_t color) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetRenderState(uint32_t state, uint32_t value) override;
  HRESULT GetRenderState(uint32_t state, uint32_t* value) override;
  HRESULT SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) override;
  HRESULT GetSamplerState(uint32_t sampler, uint32_t type, uint32_t* value) override;
  HRESULT SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override;
  HRESULT GetTextureStageState(uint32_t stage, uint32_t type, uint32_t* value) override;
  HRESULT SetTexture(uint32_t stage, Direct3DTexture9* texture) override;
  HRESULT GetTexture(uint32_t stage, Direct3DTexture9** texture) override;
  HRESULT SetFVF(uint32_t fvf) override;
  HRESULT GetFVF(uint32_t* fvf) override;
  HRESULT SetVertexShader(Direct3DVertexShader9* shader) override;
  HRESULT SetPixelShader(Direct3DPixelShader9* shader) override;
  HRESULT SetSoftwareVertexProcessing(bool software) override;
  HRESULT SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) override;
  HRESULT SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) override;
  HRESULT SetStreamSource(uint32_t stream, Direct3DVertexBuffer9* buffer, uint32_t offset,
                          uint32_t stride) override;
  HRESULT SetIndices(Direct3DIndexBuffer9* buffer) override;
  HRESULT DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primitiveCount) override;
  HRESULT DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex, uint32_t vertexCount,
                               uint32_t startIndex, uint32_t primitiveCount) override;
  HRESULT DrawPrimitiveUP(uint32_t type, uint32_t primitiveCount, const void* vertices,
                          uint32_t stride) override;
  HRESULT DrawIndexedPrimitiveUP(uint32_t type, uint32_t minIndex, uint32_t vertexCount,
                                 uint32_t primitiveCount, const void* indices, uint32_t indexFormat,
                                 const void* vertices, uint32_t stride) override;

  // For the objects.
  HRESULT refuse(const char* call, const char* why);
  // Appends the call and up to four arguments to recorder.calls only when the log level is above
  // kCounts.
  void call(const char* name, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0);
  // The first id handed out is 1.
  uint32_t nextId() { return ++lastId; }
  void childCreated(bool) { ++children; }
  // Lowers liveDefaultPool for a default-pool child and deletes the device when this was its last
  // child and no reference to the device remains.
  void childGone(bool defaultPool);
  bool softwareProcessing() const;
  // The failure-injection hook, asked with the call's name.
  HRESULT fault(const char* name);
  // Raised only by makeSurface, so only default-pool stand-alone surfaces count here.
  uint32_t liveDefaultPool = 0;  // default-pool resources other than the swap chain's

  AdapterDesc adapter;
  D3DDEVICE_CREATION_PARAMETERS creation;
  D3DPRESENT_PARAMETERS present;
  std::unique_ptr<D3D9Backend> backend;
  // Its level is copied from the process-wide controls when the device is created. It later
  // decides whether calls and draws are kept, or only counted.
  D3D9Recorder recorder;

 private:
  // Holds a reference in `slot`: the new object is referenced before the old one is released.
  template <class T>
  void bind(T*& slot, T* value);
  void setDefaults();
  void releaseBindings();
  // Checks and records one draw; `read` gives the bytes of vertex i (already range-checked).
  HRESULT draw(const char* name, uint32_t type, uint32_t primitiveCount, const uint8_t* vertexBase,
               uint32_t vertexCount, uint32_t stride, const uint8_t* indices, uint32_t indexSize,
               int32_t baseVertex);
  // Returns null both for null and for a surface whose device is not this one.
  CoreSurface* surfaceOf(Direct3DSurface9* surface);
  void waitForInterval();

  uint32_t refs = 1;
  uint32_t children = 0;
  uint32_t lastId = 0;
  // Set by any failed Reset and by an injected D3DERR_DEVICELOST from Present. Cleared only by a
  // successful Reset.
  bool lost = false;
  // Toggled by BeginScene and EndScene, which refuse when nesting or pairing is wrong. A
  // successful Reset closes the scene.
  bool inScene = false;
  // The current vertex-processing mode. It decides the vertex-constant limit and whether buffers
  // must carry D3DUSAGE_SOFTWAREPROCESSING on a mixed device.
  bool software = false;
  // Advanced by one on each GetRasterStatus poll and wrapped at the back-buffer height plus 45.
  uint32_t scanLine = 0;

  CoreSurface* backBuffer = nullptr;  // the swap chain's; the device holds one reference to each
  CoreSurface* autoDepth = nullptr;
  // Always non-null after a successful createSwapChain, because setDefaults binds it to the back
  // buffer and SetRenderTarget refuses null.
  CoreSurface* renderTarget = nullptr;
  CoreSurface* depthStencil = nullptr;
  // One slot per stage. Each bound texture is referenced through bind and counted in its `bound`
  // field.
  std::array<CoreTexture*, kD3D9TextureSlots> textures{};
  StreamSource stream;
  CoreIndexBuffer* indices = nullptr;
  CoreVertexShader* vertexShader = nullptr;
  CorePixelShader* pixelShader = nullptr;
  // Zero after setDefaults. Draws refuse while it is 0 or has no position.
  uint32_t fvf = 0;
  D3DVIEWPORT9 viewport;
  uint32_t renderStates[kD3D9RenderStateCount] = {};
  // What setDefaults put in renderStates. A full-log draw records only the states that differ from
  // these.
  uint32_t renderDefaults[kD3D9RenderStateCount] = {};
  uint32_t samplerStates[kD3D9SamplerCount][kD3D9SamplerStateCount] = {};
  uint32_t stageStates[kD3D9StageCount][kD3D9StageStateCount] = {};
  // Always holds the software count of registers, whatever the current mode, so a switch of mode
  // never needs a resize.
  std::vector<float> vertexConstants;  // kD3D9SoftwareVertexConstants x 4
  // Holds 32 registers, the most SetPixelShaderConstantF accepts on any adapter.
  std::vector<float> pixelConstants;
  std::vector<D3D9Vertex> scratch;
};

}  // namespace platform
