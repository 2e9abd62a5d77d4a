// Direct3D 9 stand-in, device part: the device, its textures, surfaces, vertex and index buffers and
// shaders, in the shape the 3D layer calls, with Direct3D's numbers. Our own recording core keeps
// every resource and state in memory exactly and records what is drawn, so tests check drawing at
// this boundary; pixels come from a back end (platform/D3D9Backend.h). The memory back end clears,
// fills, copies and reads back surfaces and draws nothing.
//
// Objects are reference counted as Direct3D's are: each Create/Get gives one reference, Release drops
// it; the device holds a reference to every object bound to it (textures, targets, stream source,
// indices, shaders), so a bound object outlives its last handle. Resources keep the device alive.
//
// Everything a caller passes is checked before use (lock rectangles, buffer ranges, counts, index
// values, constant and stage ranges, shader byte code); a refusal returns D3DERR_INVALIDCALL and
// writes one line to the debugger output, and nothing outside a resource is read or written.
// Departures from the platform's own signatures: shader creation takes the byte code's size, so the
// walk never leaves the blob; the index-data pointer of DrawIndexedPrimitiveUP is checked against the
// counts given.
//
// Main thread only, as the program uses it; the test controls at the end are safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/d3d9/D3D9Adapter.h"
#include "platform/Window.h"  // RECT

namespace platform {

// ---- Numbers ----
constexpr uint32_t D3DPOOL_DEFAULT = 0, D3DPOOL_MANAGED = 1, D3DPOOL_SYSTEMMEM = 2, D3DPOOL_SCRATCH = 3;
constexpr uint32_t D3DUSAGE_WRITEONLY = 0x8, D3DUSAGE_SOFTWAREPROCESSING = 0x10, D3DUSAGE_DYNAMIC = 0x200;
constexpr uint32_t D3DLOCK_READONLY = 0x10, D3DLOCK_DISCARD = 0x2000, D3DLOCK_NOOVERWRITE = 0x1000;
constexpr uint32_t D3DSWAPEFFECT_DISCARD = 1;
constexpr uint32_t D3DPRESENT_INTERVAL_DEFAULT = 0, D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;
constexpr uint32_t D3DMULTISAMPLE_NONE = 0;
constexpr uint32_t D3DBACKBUFFER_TYPE_MONO = 0;
constexpr uint32_t D3DTEXF_NONE = 0, D3DTEXF_POINT = 1, D3DTEXF_LINEAR = 2;
constexpr uint32_t D3DCLEAR_TARGET = 1, D3DCLEAR_ZBUFFER = 2, D3DCLEAR_STENCIL = 4;
constexpr uint32_t D3DPT_POINTLIST = 1, D3DPT_LINELIST = 2, D3DPT_LINESTRIP = 3, D3DPT_TRIANGLELIST = 4,
                   D3DPT_TRIANGLESTRIP = 5, D3DPT_TRIANGLEFAN = 6;
constexpr uint32_t D3DRTYPE_VERTEXBUFFER = 6, D3DRTYPE_INDEXBUFFER = 7;

// Flexible vertex format bits.
constexpr uint32_t D3DFVF_XYZ = 0x002, D3DFVF_XYZRHW = 0x004, D3DFVF_XYZB1 = 0x006, D3DFVF_XYZB2 = 0x008,
                   D3DFVF_XYZB3 = 0x00A, D3DFVF_XYZB4 = 0x00C, D3DFVF_XYZB5 = 0x00E, D3DFVF_XYZW = 0x4002,
                   D3DFVF_POSITION_MASK = 0x400E, D3DFVF_NORMAL = 0x010, D3DFVF_PSIZE = 0x020,
                   D3DFVF_DIFFUSE = 0x040, D3DFVF_SPECULAR = 0x080, D3DFVF_TEXCOUNT_MASK = 0xF00,
                   D3DFVF_TEXCOUNT_SHIFT = 8, D3DFVF_LASTBETA_UBYTE4 = 0x1000,
                   D3DFVF_LASTBETA_D3DCOLOR = 0x8000;

// Render states this device knows (numbers 7-209 that the platform defines), with a few names the
// program's layers use.
constexpr uint32_t D3DRS_ZENABLE = 7, D3DRS_FILLMODE = 8, D3DRS_ZWRITEENABLE = 14, D3DRS_ALPHATESTENABLE = 15,
                   D3DRS_SRCBLEND = 19, D3DRS_DESTBLEND = 20, D3DRS_CULLMODE = 22, D3DRS_ZFUNC = 23,
                   D3DRS_ALPHAREF = 24, D3DRS_ALPHAFUNC = 25, D3DRS_ALPHABLENDENABLE = 27,
                   D3DRS_FOGENABLE = 28, D3DRS_FOGCOLOR = 34, D3DRS_LIGHTING = 137, D3DRS_POINTSIZE = 154,
                   D3DRS_MULTISAMPLEANTIALIAS = 161, D3DRS_COLORWRITEENABLE = 168, D3DRS_BLENDOP = 171,
                   D3DRS_SEPARATEALPHABLENDENABLE = 206, D3DRS_SRCBLENDALPHA = 207,
                   D3DRS_DESTBLENDALPHA = 208, D3DRS_BLENDOPALPHA = 209;
constexpr uint32_t D3DSAMP_ADDRESSU = 1, D3DSAMP_ADDRESSV = 2, D3DSAMP_MAGFILTER = 5, D3DSAMP_MINFILTER = 6,
                   D3DSAMP_MIPFILTER = 7, D3DSAMP_MIPMAPLODBIAS = 8;
constexpr uint32_t D3DTSS_COLOROP = 1, D3DTSS_COLORARG1 = 2, D3DTSS_COLORARG2 = 3, D3DTSS_ALPHAOP = 4,
                   D3DTSS_ALPHAARG1 = 5, D3DTSS_ALPHAARG2 = 6, D3DTSS_TEXCOORDINDEX = 11;
constexpr uint32_t kD3D9RenderStateCount = 210, kD3D9SamplerCount = 16, kD3D9SamplerStateCount = 14,
                   kD3D9StageCount = 8, kD3D9StageStateCount = 33, kD3D9TextureSlots = 16;
// Vertex-shader constant registers in software vertex processing (hardware: the caps' count).
constexpr uint32_t kD3D9SoftwareVertexConstants = 8192;

// ---- Records ----
struct D3DPRESENT_PARAMETERS {
  uint32_t BackBufferWidth = 0, BackBufferHeight = 0;
  uint32_t BackBufferFormat = D3DFMT_UNKNOWN;
  uint32_t BackBufferCount = 0;
  uint32_t MultiSampleType = 0, MultiSampleQuality = 0;
  uint32_t SwapEffect = 0;
  HWND hDeviceWindow = nullptr;
  bool Windowed = false;
  bool EnableAutoDepthStencil = false;
  uint32_t AutoDepthStencilFormat = D3DFMT_UNKNOWN;
  uint32_t Flags = 0;
  uint32_t FullScreen_RefreshRateInHz = 0;
  uint32_t PresentationInterval = 0;
};

struct D3DSURFACE_DESC {
  uint32_t Format = 0, Type = 0, Usage = 0, Pool = 0;
  uint32_t MultiSampleType = 0, MultiSampleQuality = 0;
  uint32_t Width = 0, Height = 0;
};

struct D3DLOCKED_RECT {
  int32_t Pitch = 0;
  void* pBits = nullptr;
};

struct D3DVIEWPORT9 {
  uint32_t X = 0, Y = 0, Width = 0, Height = 0;
  float MinZ = 0.0f, MaxZ = 1.0f;
};

struct D3DRASTER_STATUS {
  bool InVBlank = false;
  uint32_t ScanLine = 0;
};

struct D3DDEVICE_CREATION_PARAMETERS {
  uint32_t AdapterOrdinal = 0, DeviceType = 0;
  HWND hFocusWindow = nullptr;
  uint32_t BehaviorFlags = 0;
};

// ---- Objects ----
class Direct3DDevice9;

class D3D9Object {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // The core's number for the object, used in the draw records (1, 2, ... per device).
  virtual uint32_t Id() const = 0;

 protected:
  ~D3D9Object() = default;
};

class Direct3DSurface9 : public D3D9Object {
 public:
  virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
  virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) = 0;
  virtual HRESULT UnlockRect() = 0;
};

class Direct3DTexture9 : public D3D9Object {
 public:
  virtual uint32_t GetLevelCount() = 0;
  virtual HRESULT GetLevelDesc(uint32_t level, D3DSURFACE_DESC* desc) = 0;
  virtual HRESULT GetSurfaceLevel(uint32_t level, Direct3DSurface9** surface) = 0;
  virtual HRESULT LockRect(uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) = 0;
  virtual HRESULT UnlockRect(uint32_t level) = 0;
  virtual uint32_t SetPriority(uint32_t priority) = 0;  // the previous priority
};

class Direct3DVertexBuffer9 : public D3D9Object {
 public:
  virtual HRESULT Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) = 0;
  virtual HRESULT Unlock() = 0;
  virtual uint32_t SetPriority(uint32_t priority) = 0;
};

class Direct3DIndexBuffer9 : public D3D9Object {
 public:
  virtual HRESULT Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) = 0;
  virtual HRESULT Unlock() = 0;
  virtual uint32_t SetPriority(uint32_t priority) = 0;
};

class Direct3DVertexShader9 : public D3D9Object {};
class Direct3DPixelShader9 : public D3D9Object {};

class Direct3DDevice9 : public D3D9Object {
 public:
  virtual HRESULT TestCooperativeLevel() = 0;
  virtual HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) = 0;
  virtual HRESULT Reset(D3DPRESENT_PARAMETERS* parameters) = 0;
  virtual HRESULT Present(const RECT* source, const RECT* destination, HWND window, const void* dirty) = 0;
  virtual HRESULT EvictManagedResources() = 0;
  virtual HRESULT GetRasterStatus(uint32_t swapChain, D3DRASTER_STATUS* status) = 0;
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  virtual HRESULT Clear(uint32_t count, const RECT* rects, uint32_t flags, uint32_t color, float z,
                        uint32_t stencil) = 0;

  virtual HRESULT CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                uint32_t format, uint32_t pool, Direct3DTexture9** texture, void* shared) = 0;
  virtual HRESULT CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool,
                                     Direct3DVertexBuffer9** buffer, void* shared) = 0;
  virtual HRESULT CreateIndexBuffer(uint32_t length, uint32_t usage, uint32_t format, uint32_t pool,
                                    Direct3DIndexBuffer9** buffer, void* shared) = 0;
  virtual HRESULT CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format, uint32_t multiSample,
                                     uint32_t quality, bool lockable, Direct3DSurface9** surface,
                                     void* shared) = 0;
  virtual HRESULT CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format,
                                            uint32_t multiSample, uint32_t quality, bool discard,
                                            Direct3DSurface9** surface, void* shared) = 0;
  virtual HRESULT CreateOffscreenPlainSurface(uint32_t width, uint32_t height, uint32_t format, uint32_t pool,
                                              Direct3DSurface9** surface, void* shared) = 0;
  virtual HRESULT CreateVertexShader(const void* byteCode, uint32_t size, Direct3DVertexShader9** shader) = 0;
  virtual HRESULT CreatePixelShader(const void* byteCode, uint32_t size, Direct3DPixelShader9** shader) = 0;

  virtual HRESULT GetBackBuffer(uint32_t swapChain, uint32_t index, uint32_t type,
                                Direct3DSurface9** surface) = 0;
  virtual HRESULT GetRenderTarget(uint32_t index, Direct3DSurface9** surface) = 0;
  virtual HRESULT SetRenderTarget(uint32_t index, Direct3DSurface9* surface) = 0;
  virtual HRESULT GetDepthStencilSurface(Direct3DSurface9** surface) = 0;
  virtual HRESULT SetDepthStencilSurface(Direct3DSurface9* surface) = 0;
  virtual HRESULT GetRenderTargetData(Direct3DSurface9* renderTarget, Direct3DSurface9* destination) = 0;
  virtual HRESULT StretchRect(Direct3DSurface9* source, const RECT* sourceRect, Direct3DSurface9* destination,
                              const RECT* destinationRect, uint32_t filter) = 0;
  virtual HRESULT ColorFill(Direct3DSurface9* surface, const RECT* rect, uint32_t color) = 0;
  virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
  virtual HRESULT GetViewport(D3DVIEWPORT9* viewport) = 0;

  virtual HRESULT SetRenderState(uint32_t state, uint32_t value) = 0;
  virtual HRESULT GetRenderState(uint32_t state, uint32_t* value) = 0;
  virtual HRESULT SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) = 0;
  virtual HRESULT GetSamplerState(uint32_t sampler, uint32_t type, uint32_t* value) = 0;
  virtual HRESULT SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) = 0;
  virtual HRESULT GetTextureStageState(uint32_t stage, uint32_t type, uint32_t* value) = 0;
  virtual HRESULT SetTexture(uint32_t stage, Direct3DTexture9* texture) = 0;
  virtual HRESULT GetTexture(uint32_t stage, Direct3DTexture9** texture) = 0;
  virtual HRESULT SetFVF(uint32_t fvf) = 0;
  virtual HRESULT GetFVF(uint32_t* fvf) = 0;
  virtual HRESULT SetVertexShader(Direct3DVertexShader9* shader) = 0;
  virtual HRESULT SetPixelShader(Direct3DPixelShader9* shader) = 0;
  virtual HRESULT SetSoftwareVertexProcessing(bool software) = 0;
  virtual HRESULT SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) = 0;
  virtual HRESULT SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) = 0;
  virtual HRESULT SetStreamSource(uint32_t stream, Direct3DVertexBuffer9* buffer, uint32_t offset,
                                  uint32_t stride) = 0;
  virtual HRESULT SetIndices(Direct3DIndexBuffer9* buffer) = 0;

  virtual HRESULT DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primitiveCount) = 0;
  virtual HRESULT DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex,
                                       uint32_t vertexCount, uint32_t startIndex,
                                       uint32_t primitiveCount) = 0;
  virtual HRESULT DrawPrimitiveUP(uint32_t type, uint32_t primitiveCount, const void* vertices,
                                  uint32_t stride) = 0;
  virtual HRESULT DrawIndexedPrimitiveUP(uint32_t type, uint32_t minIndex, uint32_t vertexCount,
                                         uint32_t primitiveCount, const void* indices, uint32_t indexFormat,
                                         const void* vertices, uint32_t stride) = 0;
};

// ---- Vertex formats and shader byte code (also used by the fuzz targets) ----
struct D3D9FvfLayout {
  uint32_t stride = 0;
  uint32_t positionOffset = 0, positionCount = 0;  // 3 (XYZ...), 4 (XYZRHW, XYZW)
  bool transformed = false;                        // XYZRHW
  uint32_t betaOffset = 0, betaCount = 0;          // blend values after the position
  uint32_t lastBeta = 0;                           // D3DFVF_LASTBETA_* or 0: the last beta is indices
  int32_t normalOffset = -1, pointSizeOffset = -1, diffuseOffset = -1, specularOffset = -1;
  uint32_t texCount = 0;
  uint32_t texOffset[8] = {}, texSize[8] = {};  // floats per set
};
// False for bits the platform does not define or combinations it refuses.
bool d3d9DecodeFvf(uint32_t fvf, D3D9FvfLayout* layout);

// One vertex as the draw record keeps it.
struct D3D9Vertex {
  float position[4] = {0, 0, 0, 1};
  float weights[5] = {};
  uint32_t weightCount = 0;
  uint32_t blendIndices = 0;  // the last beta as a word when the format says so
  float normal[3] = {};
  float pointSize = 0;
  uint32_t diffuse = 0xFFFFFFFFu, specular = 0;
  float tex[8][4] = {};
};
// Reads one vertex of the layout from `stride` bytes, field by field, little-endian.
D3D9Vertex d3d9ReadVertex(const D3D9FvfLayout& layout, const uint8_t* bytes);

struct D3D9ShaderInfo {
  bool pixel = false;
  uint32_t version = 0;  // the version token
  uint32_t instructions = 0;
  std::string name;  // from a comment whose payload starts with "NAME" (fixtures name their shaders)
};
// Walks the byte code token by token: a version token of the wanted kind not above maxVersion, every
// instruction and comment inside the blob, an END token. False with a reason otherwise.
bool d3d9ValidateShader(const uint8_t* bytes, size_t size, bool pixel, uint32_t maxVersion,
                        D3D9ShaderInfo* info, std::string* reason);

// ---- Recording ----
enum class D3D9LogLevel { kCounts, kCalls, kFull };

struct D3D9Counts {
  uint64_t draws = 0, primitives = 0, vertices = 0;
  uint64_t stateCalls = 0;  // render, sampler, stage, texture, FVF, shader, constant and binding calls
  uint64_t presents = 0, clears = 0, refusals = 0;
};

// One device call at the call level: its name and up to four numeric arguments.
struct D3D9Call {
  const char* name;
  uint32_t args[4];
};

struct D3D9Draw {
  const char* call;  // "DrawPrimitiveUP", ...
  uint32_t primitiveType = 0, primitiveCount = 0;
  uint32_t fvf = 0, stride = 0;
  std::vector<D3D9Vertex> vertices;  // the vertices drawn (indexed draws: from the lowest index used)
  std::vector<uint32_t> indices;     // relative to the first vertex kept
  std::vector<std::pair<uint32_t, uint32_t>> renderStates;  // differing from the platform's defaults
  uint32_t textures[kD3D9TextureSlots] = {};                // ids, 0 for none
  uint32_t vertexShader = 0, pixelShader = 0;
  std::string vertexShaderName, pixelShaderName;
  bool softwareVertexProcessing = false;
  std::vector<float> vertexConstants;  // the first 256 registers x 4
  std::vector<float> pixelConstants;   // 32 registers x 4
  uint32_t renderTarget = 0, depthStencil = 0;
  D3DVIEWPORT9 viewport;
};

// The device's records; tests read them through d3d9Recorder.
struct D3D9Recorder {
  D3D9LogLevel level = D3D9LogLevel::kCounts;
  D3D9Counts counts;
  std::vector<D3D9Call> calls;  // kCalls and kFull
  std::vector<D3D9Draw> draws;  // kFull
  void clear() {
    counts = {};
    calls.clear();
    draws.clear();
  }
};
D3D9Recorder* d3d9Recorder(Direct3DDevice9* device);
// The name of the pixel back end the device draws with ("none", "headless" or "window").
const char* d3d9BackendName(Direct3DDevice9* device);

// Render-state default of the platform (0 for a number it does not define).
uint32_t d3d9DefaultRenderState(uint32_t state);
bool d3d9IsRenderState(uint32_t state);
// The X display format of an alpha back buffer (A8R8G8B8 -> X8R8G8B8, ...), else the format itself.
uint32_t d3d9DisplayFormatOf(uint32_t format);

// ---- Test controls ----
// Failure injection: before each call that can fail for reasons outside the caller (creation of the
// device and of resources and shaders, buffer locks, TestCooperativeLevel, Reset, Present), the hook is asked with
// the call's name, the device's behaviour flags and windowed flag (CreateDevice, Reset) and may return
// a failure code, which the call then returns. Present returning D3DERR_DEVICELOST loses the device:
// TestCooperativeLevel reports D3DERR_DEVICENOTRESET until a Reset succeeds.
struct D3D9FaultQuery {
  std::string_view call;
  uint32_t behaviour = 0;
  bool windowed = false;
};
using D3D9FaultHook = std::function<HRESULT(const D3D9FaultQuery&)>;
void d3d9SetFaultHook(D3D9FaultHook hook);  // empty: no failures
// Results TestCooperativeLevel returns first, one per call, before it answers from the device state.
void d3d9QueueCooperativeLevels(std::vector<HRESULT> results);
// Level of the records of devices created from now on.
void d3d9SetLogLevel(D3D9LogLevel level);
// Pixel back end of devices created from now on: "none" (the memory back end), "headless" or "window";
// empty: the platform variable TALVERIN_VIDEO decides (unset: a window when a display exists, else
// headless; a default that cannot start steps down, window to headless to none, with a
// debugger-output line). A back end chosen by name that cannot start makes CreateDevice fail with
// D3DERR_NOTAVAILABLE.
void d3d9SetBackendChoice(std::string name);
// Back to no faults, no queued results, counts-only records and the platform variable's back end.
void d3d9ResetDeviceControls();

// Creates the recording device over the adapter record (called by Direct3D9::CreateDevice).
HRESULT d3d9CreateRecordingDevice(const AdapterDesc& adapter, uint32_t ordinal, HWND focusWindow,
                                  uint32_t behaviour, D3DPRESENT_PARAMETERS& parameters,
                                  Direct3DDevice9** device);

}  // namespace platform
