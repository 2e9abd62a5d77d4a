// The recording Direct3D 9 device: creation, swap chain, loss and reset, states, bindings, surfaces
// operations and draws. Every argument is checked before use; refusals return D3DERR_INVALIDCALL
// with one debugger-output line.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>
#include <utility>

#include "platform/Clock.h"
#include "platform/d3d9/D3D9Core.h"
#include "platform/DebugOutput.h"

namespace platform {

namespace {

// Process-wide settings read by every device. They are changed by the d3d9Set* functions and
// cleared by d3d9ResetDeviceControls, and the one mutex guards every field.
struct Controls {
  std::mutex mutex;
  D3D9FaultHook hook;
  // Results TestCooperativeLevel returns one per call, front first, before it looks at the fault
  // hook or the lost flag.
  std::vector<HRESULT> cooperative;
  // Copied into a device's recorder only when the device is created, so a later change affects
  // only devices created afterwards.
  D3D9LogLevel level = D3D9LogLevel::kCounts;
  // An empty name means no explicit choice, and createBackend then consults the environment.
  std::string backend;
};

// A function-local static, so it is built on first use and its initialisation is thread-safe.
Controls& controls() {
  static Controls c;
  return c;
}

// Copies the hook under the lock and calls it after the lock is released. A hook that itself calls
// a d3d9Set* function therefore does not block on the non-recursive mutex. With no hook the answer
// is D3D_OK, and callers treat any negative result as the call's failure.
HRESULT askFault(const D3D9FaultQuery& query) {
  D3D9FaultHook hook;
  {
    std::lock_guard<std::mutex> lock(controls().mutex);
    hook = controls().hook;
  }
  return hook ? hook(query) : D3D_OK;
}

// The pixel back ends this build has: {name, create, the back end a default choice falls back to}.
struct BackendEntry {
  const char* name;
  std::unique_ptr<D3D9Backend> (*create)(const D3D9BackendSetup&, std::string* why);
  const char* fallback;
};
// The default choice steps down this chain: "window", then "headless", then "none". "none" has no
// fallback, so a failure there ends the search.
constexpr BackendEntry kBackends[] = {
    {"window", [](const D3D9BackendSetup& s, std::string* why) { return d3d9CreateGlBackend(true, s, why); },
     "headless"},
    {"headless",
     [](const D3D9BackendSetup& s, std::string* why) { return d3d9CreateGlBackend(false, s, why); }, "none"},
    {"none", [](const D3D9BackendSetup&, std::string*) { return d3d9CreateMemoryBackend(); }, nullptr},
};

// Picks a name in this order: the name from d3d9SetBackendChoice, then a non-empty TALVERIN_VIDEO,
// then "window" when DISPLAY or WAYLAND_DISPLAY is set, else "headless". For example, with nothing
// set and no display, "headless" is tried; if its GL context fails, one line is logged and "none"
// is used.
std::unique_ptr<D3D9Backend> createBackend(const D3D9BackendSetup& setup, std::string* refusal) {
  std::string chosen;
  {
    std::lock_guard<std::mutex> lock(controls().mutex);
    chosen = controls().backend;
  }
  bool explicitChoice = !chosen.empty();
  if (!explicitChoice) {
    const char* variable = std::getenv("TALVERIN_VIDEO");
    if (variable && *variable) {
      chosen = variable;
      explicitChoice = true;
    } else {
      // This default path leaves explicitChoice false, so failures here fall back instead of
      // refusing.
      chosen = (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) ? "window" : "headless";
    }
  }
  // An explicit choice either starts or fails the device; the default steps down until one starts.
  while (true) {
    const BackendEntry* entry = nullptr;
    // The names in kBackends are distinct, so this is a plain lookup. An unknown name can come
    // only from an explicit choice or the environment, and it fails at once.
    for (const BackendEntry& e : kBackends)
      if (chosen == e.name) entry = &e;
    if (!entry) {
      *refusal = "pixel back end \"" + chosen + "\" is not available";
      return nullptr;
    }
    std::string why;
    if (std::unique_ptr<D3D9Backend> backend = entry->create(setup, &why)) return backend;
    // An explicit choice, or the end of the chain, turns the back end's reason into the device's
    // refusal.
    if (explicitChoice || !entry->fallback) {
      *refusal = "pixel back end \"" + chosen + "\" cannot start: " + why;
      return nullptr;
    }
    debugOutput("[D3D9] pixel back end \"" + chosen + "\" cannot start (" + why + "); using \"" +
                entry->fallback + "\"\n");
    chosen = entry->fallback;
  }
}

// The number of vertices, or indices, that `primitives` primitives of `type` read, worked out in
// 64 bits. For example, 3 triangles in a list need 9, a strip of 3 needs 5, and a line strip of 0
// needs 1, which is why callers also check primitiveCount. It returns 0 for an unknown type or a
// result above 32 bits, such as a list of 0x60000000 triangles, and callers treat 0 as a refusal.
uint32_t vertexCountOf(uint32_t type, uint32_t primitives) {
  const uint64_t n = primitives;
  uint64_t v;
  switch (type) {
    case D3DPT_POINTLIST:
      v = n;
      break;
    case D3DPT_LINELIST:
      v = 2 * n;
      break;
    case D3DPT_LINESTRIP:
      v = n + 1;
      break;
    case D3DPT_TRIANGLELIST:
      v = 3 * n;
      break;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      v = n + 2;
      break;
    default:
      return 0;
  }
  return v > 0xFFFFFFFFu ? 0 : uint32_t(v);
}

// True for a non-empty rectangle inside the surface, with right and bottom exclusive. For a 640 x
// 480 surface, {0,0,640,480} passes, while {0,0,641,480} and the empty {5,5,5,10} fail.
bool rectInside(const RECT& r, uint32_t width, uint32_t height) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= int32_t(width) &&
         r.bottom <= int32_t(height);
}

// Reads one little-endian index. Any size other than 2 is read as 4 bytes.
uint32_t readIndex(const uint8_t* p, uint32_t size) {
  return size == 2 ? uint32_t(p[0]) | uint32_t(p[1]) << 8
                   : uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The lowest and highest of count (> 0) little-endian indices. Loops of one width with plain loads
// vectorise; a draw checks thousands of indices, so this is the bound check's whole cost. Values
// are compared with their top bit flipped as signed numbers, which x86 has single instructions for.
template <typename T>
void indexRangeOf(const uint8_t* bytes, uint32_t count, uint32_t* lowest, uint32_t* highest) {
  using S = std::make_signed_t<T>;
  // XOR with the top bit maps unsigned order onto signed order. For 16 bits, 0x0000 becomes 0x8000
  // (-32768) and 0xFFFF becomes 0x7FFF (32767), so the signed minimum and maximum of the flipped
  // values are the unsigned minimum and maximum of the originals.
  constexpr T kFlip = T(T(1) << (8 * sizeof(T) - 1));
  // Starting at the extremes lets the first index set both bounds. With a count of 0 the loop
  // never runs, and lowest comes out as the type's top value while highest comes out as 0.
  S low = std::numeric_limits<S>::max(), high = std::numeric_limits<S>::min();
  for (uint32_t i = 0; i < count; ++i) {
    // The offset is widened to size_t before the multiply, so a large count times 4 cannot wrap in
    // 32 bits.
    const uint8_t* p = bytes + size_t(i) * sizeof(T);
    T v;
    // On a big-endian host the bytes are assembled explicitly, because a raw copy would reverse
    // them.
    if constexpr (std::endian::native == std::endian::little)
      std::memcpy(&v, p, sizeof(T));
    else
      v = T(readIndex(p, sizeof(T)));
    const S flipped = S(T(v ^ kFlip));
    low = std::min(low, flipped);
    high = std::max(high, flipped);
  }
  *lowest = T(T(low) ^ kFlip);
  *highest = T(T(high) ^ kFlip);
}
// A size of 2 selects 16-bit indices. Any other size is read as 32-bit, matching readIndex.
void indexRange(const uint8_t* bytes, uint32_t count, uint32_t size, uint32_t* lowest, uint32_t* highest) {
  if (size == 2)
    indexRangeOf<uint16_t>(bytes, count, lowest, highest);
  else
    indexRangeOf<uint32_t>(bytes, count, lowest, highest);
}
// Whether every index lies in [minIndex, minIndex + vertexCount).
bool indicesInside(const uint8_t* bytes, uint32_t count, uint32_t size, uint32_t minIndex,
                   uint32_t vertexCount) {
  uint32_t lowest = 0, highest = 0;
  indexRange(bytes, count, size, &lowest, &highest);
  // Because lowest >= minIndex is tested first, highest - minIndex cannot wrap. For example, with
  // minIndex 10 and vertexCount 5, indices 10..14 pass, while 15 fails because 15 - 10 = 5 is not
  // below 5.
  return lowest >= minIndex && highest - minIndex < vertexCount;
}

}  // namespace

// ---- Controls ----

void d3d9SetFaultHook(D3D9FaultHook hook) {
  std::lock_guard<std::mutex> lock(controls().mutex);
  controls().hook = std::move(hook);
}

// Replaces any results still queued rather than adding to them.
void d3d9QueueCooperativeLevels(std::vector<HRESULT> results) {
  std::lock_guard<std::mutex> lock(controls().mutex);
  controls().cooperative = std::move(results);
}

void d3d9SetLogLevel(D3D9LogLevel level) {
  std::lock_guard<std::mutex> lock(controls().mutex);
  controls().level = level;
}

// Read only when a device is created. Devices that already exist keep their back end.
void d3d9SetBackendChoice(std::string name) {
  std::lock_guard<std::mutex> lock(controls().mutex);
  controls().backend = std::move(name);
}

// Puts every control back to its starting value: no hook, no queued results, kCounts, and no
// back-end choice.
void d3d9ResetDeviceControls() {
  std::lock_guard<std::mutex> lock(controls().mutex);
  controls().hook = nullptr;
  controls().cooperative.clear();
  controls().level = D3D9LogLevel::kCounts;
  controls().backend.clear();
}

// The cast assumes the device came from d3d9CreateRecordingDevice. A null device gives a null
// recorder.
D3D9Recorder* d3d9Recorder(Direct3DDevice9* device) {
  return device ? &static_cast<CoreDevice*>(device)->recorder : nullptr;
}

const char* d3d9BackendName(Direct3DDevice9* device) {
  return device ? static_cast<CoreDevice*>(device)->backend->name() : "";
}

// Runs its steps in this order: the behaviour check, the injected fault, the back end, the device,
// then the swap chain. Nothing is built before the first two pass. On success, `parameters` is
// rewritten with the values the swap chain took, such as a size filled in from the window.
HRESULT d3d9CreateRecordingDevice(const AdapterDesc& adapter, uint32_t ordinal, HWND focusWindow,
                                  uint32_t behaviour, D3DPRESENT_PARAMETERS& parameters,
                                  Direct3DDevice9** out) {
  *out = nullptr;
  // Exactly one of the three processing bits must be set. Zero bits, or software and hardware
  // together, match none of the three values and are refused.
  const uint32_t processing =
      behaviour & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                   D3DCREATE_MIXED_VERTEXPROCESSING);
  if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
      processing != D3DCREATE_HARDWARE_VERTEXPROCESSING && processing != D3DCREATE_MIXED_VERTEXPROCESSING) {
    debugOutput(std::string_view("[D3D9] CreateDevice: exactly one vertex-processing behaviour is needed\n"));
    return D3DERR_INVALIDCALL;
  }
  const HRESULT injected = askFault({"CreateDevice", behaviour, parameters.Windowed});
  if (injected < 0) return injected;
  std::string refusal;
  D3D9BackendSetup setup;
  // The back end shows in the device window when one is given, else in the focus window, the same
  // rule createSwapChain uses.
  setup.window = parameters.hDeviceWindow ? parameters.hDeviceWindow : focusWindow;
  setup.width = parameters.BackBufferWidth;
  setup.height = parameters.BackBufferHeight;
  std::unique_ptr<D3D9Backend> backend = createBackend(setup, &refusal);
  if (!backend) {
    debugOutput("[D3D9] CreateDevice: " + refusal + "\n");
    // A back end that cannot start is reported as D3DERR_NOTAVAILABLE, while refused parameters
    // give D3DERR_INVALIDCALL.
    return D3DERR_NOTAVAILABLE;
  }
  D3D9LogLevel level;
  {
    std::lock_guard<std::mutex> lock(controls().mutex);
    level = controls().level;
  }
  auto* device = new CoreDevice(adapter, ordinal, focusWindow, behaviour, std::move(backend), level);
  std::string why;
  if (!device->createSwapChain(parameters, &why)) {
    debugOutput("[D3D9] CreateDevice: " + why + "\n");
    // Drops the device's only reference. Release then deletes the device unless a child still
    // exists.
    device->Release();
    return D3DERR_INVALIDCALL;
  }
  *out = device;
  return D3D_OK;
}

// ---- Device ----

CoreDevice::CoreDevice(const AdapterDesc& adapterDesc, uint32_t ordinal, HWND focusWindow, uint32_t behaviour,
                       std::unique_ptr<D3D9Backend> pixels, D3D9LogLevel level)
    : adapter(adapterDesc), backend(std::move(pixels)) {
  creation.AdapterOrdinal = ordinal;
  // Recorded as HAL whatever the adapter is.
  creation.DeviceType = D3DDEVTYPE_HAL;
  creation.hFocusWindow = focusWindow;
  creation.BehaviorFlags = behaviour;
  recorder.level = level;
  // A mixed device starts in hardware mode, since only the software bit turns this on.
  software = (behaviour & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
  // Sized for the software register count, whatever the mode, so SetVertexShaderConstantF can copy
  // any range it accepts.
  vertexConstants.assign(size_t(kD3D9SoftwareVertexConstants) * 4, 0.0f);
  // 32 registers, the largest limit SetPixelShaderConstantF allows.
  pixelConstants.assign(32 * 4, 0.0f);
}

CoreDevice::~CoreDevice() = default;

uint32_t CoreDevice::Release() {
  const uint32_t left = --refs;
  if (left == 0) {
    // The releases below may end the last child; the guard keeps the device until they are done.
    ++children;
    releaseBindings();
    // The swap chain goes with the device's last reference; resources an owner still holds keep the
    // device's memory alive until they are gone.
    CoreSurface* chain[2] = {std::exchange(backBuffer, nullptr), std::exchange(autoDepth, nullptr)};
    for (CoreSurface* s : chain)
      if (s) s->Release();
    // If children remain, the last childGone deletes the device instead, because refs is already
    // 0.
    if (--children == 0) delete this;
  }
  return left;
}

// The device is deleted only when this was the last child and the device's own count had already
// reached zero.
void CoreDevice::childGone(bool defaultPool) {
  if (defaultPool) --liveDefaultPool;
  if (--children == 0 && refs == 0) delete this;
}

// Every refusal counts once in recorder.counts.refusals, writes one debugger line, and returns
// D3DERR_INVALIDCALL.
HRESULT CoreDevice::refuse(const char* callName, const char* why) {
  ++recorder.counts.refusals;
  debugOutput(std::string("[D3D9] ") + callName + ": " + why + "\n");
  return D3DERR_INVALIDCALL;
}

void CoreDevice::call(const char* name, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (recorder.level != D3D9LogLevel::kCounts) recorder.calls.push_back({name, {a, b, c, d}});
}

// The hook sees the creation flags and the current Windowed value alongside the call's name.
HRESULT CoreDevice::fault(const char* name) {
  return askFault({name, creation.BehaviorFlags, present.Windowed});
}

bool CoreDevice::softwareProcessing() const { return software; }

template <class T>
void CoreDevice::bind(T*& slot, T* value) {
  // Rebinding the same object returns early. Without this, an object whose only reference is this
  // slot could be released before the slot takes it again.
  if (slot == value) return;
  if (value) {
    value->AddRef();
    // `bound` moves with the reference, so Reset can tell slot references from references the
    // application holds.
    ++value->bound;
  }
  T* old = std::exchange(slot, value);
  if (old) {
    --old->bound;
    old->Release();
  }
}

// Clears every binding slot. backBuffer and autoDepth are not slots, so the device's own
// references to them stay.
void CoreDevice::releaseBindings() {
  // A typed null lets the template deduce T for each slot.
  CoreSurface* none = nullptr;
  bind(renderTarget, none);
  bind(depthStencil, none);
  for (CoreTexture*& t : textures) bind(t, static_cast<CoreTexture*>(nullptr));
  bind(stream.buffer, static_cast<CoreVertexBuffer*>(nullptr));
  bind(indices, static_cast<CoreIndexBuffer*>(nullptr));
  bind(vertexShader, static_cast<CoreVertexShader*>(nullptr));
  bind(pixelShader, static_cast<CorePixelShader*>(nullptr));
}

// The state a device has right after creation or reset.
void CoreDevice::setDefaults() {
  for (uint32_t s = 0; s < kD3D9RenderStateCount; ++s) renderDefaults[s] = d3d9DefaultRenderState(s);
  // With an automatic depth surface, depth testing starts enabled.
  renderDefaults[D3DRS_ZENABLE] = present.EnableAutoDepthStencil ? 1 : 0;
  std::memcpy(renderStates, renderDefaults, sizeof renderStates);
  // One row of defaults indexed by sampler-state type, copied to every sampler. Type 0 is never
  // read or written, because Set and GetSamplerState refuse it.
  static constexpr uint32_t sampler[kD3D9SamplerStateCount] = {0, 1, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0};
  for (auto& row : samplerStates) std::memcpy(row, sampler, sizeof row);
  for (uint32_t stage = 0; stage < kD3D9StageCount; ++stage) {
    uint32_t* row = stageStates[stage];
    std::fill(row, row + kD3D9StageStateCount, 0);
    row[D3DTSS_COLOROP] = stage == 0 ? 4 : 1;  // MODULATE on stage 0, else DISABLE
    row[D3DTSS_COLORARG1] = 2;                 // TEXTURE
    row[D3DTSS_COLORARG2] = 1;                 // CURRENT
    row[D3DTSS_ALPHAOP] = stage == 0 ? 2 : 1;  // SELECTARG1 on stage 0, else DISABLE
    row[D3DTSS_ALPHAARG1] = 2;
    row[D3DTSS_ALPHAARG2] = 1;
    row[D3DTSS_TEXCOORDINDEX] = stage;
    row[26] = row[27] = row[28] = 1;  // COLORARG0, ALPHAARG0, RESULTARG: CURRENT
  }
  // A reset also clears the FVF, so a draw after Reset is refused until SetFVF is called again.
  fvf = 0;
  std::fill(vertexConstants.begin(), vertexConstants.end(), 0.0f);
  std::fill(pixelConstants.begin(), pixelConstants.end(), 0.0f);
  // Every slot is cleared first, then the render target and depth slots are pointed at the new
  // swap chain. The viewport is set to cover the back buffer.
  releaseBindings();
  bind(renderTarget, backBuffer);
  bind(depthStencil, autoDepth);
  viewport = D3DVIEWPORT9{0, 0, present.BackBufferWidth, present.BackBufferHeight, 0.0f, 1.0f};
  // A mode chosen with SetSoftwareVertexProcessing is lost here, and the mode goes back to what
  // the creation flags give.
  software = (creation.BehaviorFlags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0;
}

// Every check runs on a copy, and every surface is built before anything of the old chain is
// dropped. A refusal therefore leaves the device and `p` unchanged.
bool CoreDevice::createSwapChain(D3DPRESENT_PARAMETERS& p, std::string* why) {
  D3DPRESENT_PARAMETERS chosen = p;
  HWND window = chosen.hDeviceWindow ? chosen.hDeviceWindow : creation.hFocusWindow;
  if (chosen.Windowed && (chosen.BackBufferWidth == 0 || chosen.BackBufferHeight == 0)) {
    // A windowed swap chain without a size takes the window's.
    RECT r;
    if (!window || !getWindowRect(window, &r)) {
      *why = "no back-buffer size and no window to take it from";
      return false;
    }
    // A window with zero width or height still yields a size of 1. For example, a rectangle from
    // 100 to 100 gives a width of 1.
    if (chosen.BackBufferWidth == 0) chosen.BackBufferWidth = uint32_t(std::max(1, r.right - r.left));
    if (chosen.BackBufferHeight == 0) chosen.BackBufferHeight = uint32_t(std::max(1, r.bottom - r.top));
  }
  if (chosen.BackBufferWidth == 0 || chosen.BackBufferHeight == 0 || chosen.BackBufferWidth > 16384 ||
      chosen.BackBufferHeight > 16384) {
    *why = "back-buffer size out of range";
    return false;
  }
  // A count of 0 or 1 is accepted. The count is stored as 1.
  if (chosen.BackBufferCount > 1) {
    *why = "one back buffer only";
    return false;
  }
  // Windowed swap chains show in the adapter's current format. Full-screen ones show in the
  // display format derived from the back-buffer format.
  const uint32_t display =
      chosen.Windowed ? adapter.currentFormat : d3d9DisplayFormatOf(chosen.BackBufferFormat);
  const std::set<uint32_t>& accepted = chosen.Windowed ? adapter.windowedFormats : adapter.fullScreenFormats;
  // The display format must be accepted in this mode. The back buffer must either match it
  // exactly, or be one of the adapter's alpha back-buffer formats whose display format is that
  // display format.
  const bool backBufferOk =
      accepted.count(display) &&
      (chosen.BackBufferFormat == display || (adapter.alphaBackBuffers.count(chosen.BackBufferFormat) &&
                                              d3d9DisplayFormatOf(chosen.BackBufferFormat) == display));
  if (!backBufferOk) {
    *why = "back-buffer format not accepted in this mode";
    return false;
  }
  // Full screen needs a display mode of exactly this format, width and height.
  if (!chosen.Windowed) {
    const bool modeExists =
        std::any_of(adapter.modes.begin(), adapter.modes.end(), [&](const D3DDISPLAYMODE& m) {
          return m.Format == display && m.Width == chosen.BackBufferWidth &&
                 m.Height == chosen.BackBufferHeight;
        });
    if (!modeExists) {
      *why = "no display mode of that size";
      return false;
    }
  }
  // Any multisample type must be one the adapter lists, and the quality must be 0.
  if (chosen.MultiSampleType != D3DMULTISAMPLE_NONE &&
      (!adapter.multisampleTypes.count(chosen.MultiSampleType) || chosen.MultiSampleQuality != 0)) {
    *why = "multisample type not supported";
    return false;
  }
  if (chosen.EnableAutoDepthStencil && !adapter.depthFormats.count(chosen.AutoDepthStencilFormat)) {
    *why = "depth format not supported";
    return false;
  }
  // If a later check fails, the unique_ptrs free these surfaces on return.
  auto back = std::make_unique<CoreSurface>(this, nullptr, 0);
  back->own = std::make_unique<D3D9Image>();
  if (!d3d9SizeImage(*back->own, chosen.BackBufferFormat, chosen.BackBufferWidth, chosen.BackBufferHeight)) {
    *why = "back-buffer format unknown";
    return false;
  }
  back->own->id = back->id;
  back->own->multiSample = chosen.MultiSampleType;
  back->implicit = true;
  back->lockable = (chosen.Flags & 1) != 0;  // a lockable back buffer was asked for
  // The fields follow D3DSURFACE_DESC's order: format, type, usage, pool, multisample type,
  // quality, width, height.
  back->desc = {chosen.BackBufferFormat, 1, D3DUSAGE_RENDERTARGET,  D3DPOOL_DEFAULT,
                chosen.MultiSampleType,  0, chosen.BackBufferWidth, chosen.BackBufferHeight};
  std::unique_ptr<CoreSurface> depth;
  if (chosen.EnableAutoDepthStencil) {
    depth = std::make_unique<CoreSurface>(this, nullptr, 0);
    depth->own = std::make_unique<D3D9Image>();
    if (!d3d9SizeImage(*depth->own, chosen.AutoDepthStencilFormat, chosen.BackBufferWidth,
                       chosen.BackBufferHeight)) {
      *why = "depth format unknown";
      return false;
    }
    depth->own->id = depth->id;
    depth->own->multiSample = chosen.MultiSampleType;
    depth->implicit = true;
    depth->desc = {chosen.AutoDepthStencilFormat, 1, D3DUSAGE_DEPTHSTENCIL,  D3DPOOL_DEFAULT,
                   chosen.MultiSampleType,        0, chosen.BackBufferWidth, chosen.BackBufferHeight};
  }
  // Accepted: the old swap chain goes, the new one and every default state come in.
  releaseBindings();
  if (backBuffer) backBuffer->Release();
  if (autoDepth) autoDepth->Release();
  backBuffer = back.release();
  autoDepth = depth.release();
  chosen.BackBufferCount = 1;
  present = chosen;
  // The caller sees the values actually taken: sizes filled from the window, and a count of 1.
  p = chosen;
  setDefaults();
  // The back end is told only after the device's state holds the new chain.
  backend->swapChainChanged(present, window);
  return true;
}

// Queued results come first. For example, a queue of {D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET}
// gives those two results on the first two calls. Later calls fall through to the fault hook and
// then the lost flag.
HRESULT CoreDevice::TestCooperativeLevel() {
  {
    std::lock_guard<std::mutex> lock(controls().mutex);
    if (!controls().cooperative.empty()) {
      const HRESULT r = controls().cooperative.front();
      controls().cooperative.erase(controls().cooperative.begin());
      return r;
    }
  }
  const HRESULT injected = fault("TestCooperativeLevel");
  if (injected < 0) return injected;
  return lost ? D3DERR_DEVICENOTRESET : D3D_OK;
}

HRESULT CoreDevice::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* out) {
  if (!out) return refuse("GetCreationParameters", "no record");
  *out = creation;
  return D3D_OK;
}

HRESULT CoreDevice::Reset(D3DPRESENT_PARAMETERS* parameters) {
  if (!parameters) return refuse("Reset", "no present parameters");
  call("Reset");
  // Direct3D refuses while default-pool resources or references to the swap chain are held.
  if (liveDefaultPool != 0) {
    lost = true;
    return refuse("Reset", "a default-pool resource is still alive");
  }
  for (CoreSurface* s : {backBuffer, autoDepth}) {
    // The device holds one reference and each binding slot one more. For example, a back buffer
    // bound as render target has refs 2 and bound 1, which passes. After a GetBackBuffer with no
    // Release, refs is 3 and Reset is refused.
    if (s && s->refs > 1 + s->bound) {
      lost = true;
      return refuse("Reset", "a reference to the swap chain is still held");
    }
  }
  // The hook sees the Windowed value being asked for, not the current one.
  const HRESULT injected = askFault({"Reset", creation.BehaviorFlags, parameters->Windowed});
  if (injected < 0) {
    lost = true;
    return injected;
  }
  std::string why;
  if (!createSwapChain(*parameters, &why)) {
    lost = true;
    return refuse("Reset", why.c_str());
  }
  lost = false;
  inScene = false;
  return D3D_OK;
}

// Returns without waiting when the clock cannot be read. Otherwise it sleeps at least 1 ms, even
// when `now` sits exactly on a boundary.
void CoreDevice::waitForInterval() {
  // Presenting on the vertical blank waits for the next 1/60 s boundary of the platform clock.
  int64_t now = 0, frequency = 0;
  if (!queryPerformanceCounter(&now) || !queryPerformanceFrequency(&frequency) || frequency <= 0) return;
  const int64_t period = frequency / 60;
  if (period <= 0) return;
  const int64_t next = (now / period + 1) * period;
  // Rounds the wait up to whole milliseconds. With a frequency of 1,000,000 and a period of 16666,
  // a `now` of 100,000 gives a next boundary of 116662 and (16662 * 1000 + 999999) / 1000000 = 17
  // ms.
  const int64_t ms = ((next - now) * 1000 + frequency - 1) / frequency;
  sleepMs(uint32_t(std::max<int64_t>(ms, 1)));
}

// The rectangles, window and dirty region are ignored. A lost device answers D3DERR_DEVICELOST
// without consulting the hook.
HRESULT CoreDevice::Present(const RECT*, const RECT*, HWND, const void*) {
  call("Present");
  if (lost) return D3DERR_DEVICELOST;
  const HRESULT injected = fault("Present");
  // Only an injected D3DERR_DEVICELOST marks the device lost. Other injected failures are returned
  // without changing state.
  if (injected == D3DERR_DEVICELOST) {
    lost = true;
    return injected;
  }
  if (injected < 0) return injected;
  // Every interval other than immediate waits for the next 1/60 s boundary.
  if (present.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE) waitForInterval();
  // backBuffer is set by the successful createSwapChain that every device has passed.
  backend->present(backBuffer->image());
  ++recorder.counts.presents;
  return D3D_OK;
}

HRESULT CoreDevice::EvictManagedResources() {
  call("EvictManagedResources");
  return D3D_OK;
}

HRESULT CoreDevice::GetRasterStatus(uint32_t swapChain, D3DRASTER_STATUS* status) {
  if (swapChain != 0 || !status) return refuse("GetRasterStatus", "no such swap chain");
  if (!(adapter.caps.Caps & D3DCAPS_READ_SCANLINE))
    return refuse("GetRasterStatus", "no scan-line capability");
  // Each poll moves the beam one line on, and the virtual clock with it, so a wait for the blank
  // always ends.
  const uint32_t lines = present.BackBufferHeight + 45;
  scanLine = (scanLine + 1) % lines;
  // 1e9 / 60 / 525 is about 31746 ns per poll, so 525 polls move the virtual clock by one 60 Hz
  // frame.
  if (clockIsVirtual()) clockAdvanceNs(1000000000ull / 60 / lines);
  status->InVBlank = scanLine >= present.BackBufferHeight;
  status->ScanLine = status->InVBlank ? 0 : scanLine;
  return D3D_OK;
}

HRESULT CoreDevice::BeginScene() {
  if (inScene) return refuse("BeginScene", "a scene is already open");
  inScene = true;
  call("BeginScene");
  return D3D_OK;
}

HRESULT CoreDevice::EndScene() {
  if (!inScene) return refuse("EndScene", "no scene is open");
  inScene = false;
  call("EndScene");
  return D3D_OK;
}

HRESULT CoreDevice::Clear(uint32_t count, const RECT* rects, uint32_t flags, uint32_t color, float z,
                          uint32_t stencil) {
  // Rectangles must come as a non-zero count with a non-null array, or as 0 with null.
  if ((count != 0) != (rects != nullptr)) return refuse("Clear", "rectangle count and array disagree");
  if (flags == 0 || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
    return refuse("Clear", "unknown flags");
  if ((flags & D3DCLEAR_TARGET) && !renderTarget) return refuse("Clear", "no render target");
  D3D9FormatInfo depthInfo;
  if (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) {
    if (!depthStencil) return refuse("Clear", "no depth surface");
    // Fills the format flags only so the stencil check below can read them.
    d3d9FormatInfo(depthStencil->desc.Format, &depthInfo);
    if ((flags & D3DCLEAR_STENCIL) && !depthInfo.stencil)
      return refuse("Clear", "depth format has no stencil");
  }
  // Written as a negated range test so that NaN is refused too.
  if (!(z >= 0.0f && z <= 1.0f)) return refuse("Clear", "depth outside 0..1");
  call("Clear", count, flags, color, stencil);
  ++recorder.counts.clears;
  // Everything is cut to the viewport.
  const RECT view{int32_t(viewport.X), int32_t(viewport.Y), int32_t(viewport.X + viewport.Width),
                  int32_t(viewport.Y + viewport.Height)};
  std::vector<RECT> area;
  // With no rectangles, the whole viewport is cleared. Rectangles are clipped to the viewport:
  // against {0,0,640,480}, {-10,-10,100,100} becomes {0,0,100,100}, and one lying wholly outside
  // is dropped.
  if (count == 0) {
    area.push_back(view);
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      RECT r{std::max(rects[i].left, view.left), std::max(rects[i].top, view.top),
             std::min(rects[i].right, view.right), std::min(rects[i].bottom, view.bottom)};
      if (r.left < r.right && r.top < r.bottom) area.push_back(r);
    }
  }
  // The back end is still called when every rectangle was dropped, and then gets an empty area.
  // The target is null when only depth or stencil is being cleared with no render target bound.
  backend->clear(renderTarget ? &renderTarget->image() : nullptr,
                 depthStencil ? &depthStencil->image() : nullptr, area, flags, color, z, stencil);
  return D3D_OK;
}

// ---- Creation ----

HRESULT CoreDevice::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                  uint32_t format, uint32_t pool, Direct3DTexture9** out, void*) {
  if (!out) return refuse("CreateTexture", "no result pointer");
  *out = nullptr;
  const D3DCAPS9& caps = adapter.caps;
  if (width == 0 || height == 0 || width > caps.MaxTextureWidth || height > caps.MaxTextureHeight)
    return refuse("CreateTexture", "size outside the caps");
  // Zero sizes were refused above, so the bit test decides powers of two alone. For example, 256 x
  // 128 passes and 300 x 128 does not.
  const bool pow2 = (width & (width - 1)) == 0 && (height & (height - 1)) == 0;
  // POW2 without NONPOW2CONDITIONAL forbids non-power-of-two sizes outright.
  if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && !(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) &&
      !pow2)
    return refuse("CreateTexture", "size is no power of two");
  if ((caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) && width != height)
    return refuse("CreateTexture", "texture is not square");
  if (usage & ~(D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_DYNAMIC))
    return refuse("CreateTexture", "unknown usage");
  if (pool > D3DPOOL_SCRATCH) return refuse("CreateTexture", "unknown pool");
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT)
    return refuse("CreateTexture", "render targets live in the default pool");
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED)
    return refuse("CreateTexture", "a dynamic texture cannot be managed");
  // The usage picks which adapter list to check: render target first, then depth, then plain
  // textures.
  const std::set<uint32_t>& formats = (usage & D3DUSAGE_RENDERTARGET)   ? adapter.renderTargetFormats
                                      : (usage & D3DUSAGE_DEPTHSTENCIL) ? adapter.depthFormats
                                                                        : adapter.textureFormats;
  D3D9FormatInfo info;
  // Scratch textures skip the adapter's list but still need a format the core can size.
  if (!d3d9FormatInfo(format, &info) || (pool != D3DPOOL_SCRATCH && !formats.count(format)))
    return refuse("CreateTexture", "format not supported for this use");
  // For DXT formats, both sides must be multiples of 4, so level 0 is made of whole blocks.
  if (info.blockBytes && ((width | height) & 3))
    return refuse("CreateTexture", "DXT level 0 is not a multiple of 4");
  // The number of levels down to 1 x 1. For 256 x 64 the chain is 256x64, 128x32, 64x16, 32x8,
  // 16x4, 8x2, 4x1, 2x1 and 1x1, so `chain` is 9.
  uint32_t chain = 1;
  for (uint32_t w = width, h = height; w > 1 || h > 1; w = std::max(1u, w / 2), h = std::max(1u, h / 2))
    ++chain;
  // A request for 0 levels means the full chain when mipmaps are supported, and a single level
  // otherwise.
  if (levels == 0) levels = (caps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) ? chain : 1;
  if (levels > chain) return refuse("CreateTexture", "more levels than the size allows");
  if (levels > 1 && !(caps.TextureCaps & D3DPTEXTURECAPS_MIPMAP))
    return refuse("CreateTexture", "no mipmaps");
  // The fault is asked only after every argument check has passed, so an injected failure never
  // hides a refusal.
  const HRESULT injected = fault("CreateTexture");
  if (injected < 0) return injected;
  auto* texture = new CoreTexture(this, usage, format, pool);
  for (uint32_t i = 0; i < levels; ++i) {
    auto image = std::make_unique<D3D9Image>();
    // The format was checked above, so sizing each level cannot fail here.
    d3d9SizeImage(*image, format, std::max(1u, width >> i), std::max(1u, height >> i));
    image->id = texture->id;
    auto surface = std::make_unique<CoreSurface>(this, texture, i);
    surface->desc = {format, 1, usage, pool, 0, 0, image->width, image->height};
    texture->levels.push_back(std::move(image));
    texture->surfaces.push_back(std::move(surface));
  }
  texture->locked.assign(levels, false);
  call("CreateTexture", texture->id, width, height, format);
  *out = texture;
  return D3D_OK;
}

HRESULT CoreDevice::CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t bufferFvf, uint32_t pool,
                                       Direct3DVertexBuffer9** out, void*) {
  if (!out) return refuse("CreateVertexBuffer", "no result pointer");
  *out = nullptr;
  // Buffers are limited to between 1 byte and 256 MiB.
  if (length == 0 || length > (256u << 20)) return refuse("CreateVertexBuffer", "length out of range");
  if (usage & ~(D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_DYNAMIC))
    return refuse("CreateVertexBuffer", "unknown usage");
  // The pool must be a known value, and a dynamic buffer cannot be managed.
  if (pool > D3DPOOL_SCRATCH || ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED))
    return refuse("CreateVertexBuffer", "pool not allowed");
  // An FVF of 0 is allowed for a buffer. Draws take their format from SetFVF instead.
  if (bufferFvf != 0 && !d3d9DecodeFvf(bufferFvf, nullptr))
    return refuse("CreateVertexBuffer", "bad vertex format");
  const HRESULT injected = fault("CreateVertexBuffer");
  if (injected < 0) return injected;
  auto* buffer = new CoreVertexBuffer(this, length, usage, bufferFvf, pool);
  call("CreateVertexBuffer", buffer->id, length, usage, pool);
  *out = buffer;
  return D3D_OK;
}

HRESULT CoreDevice::CreateIndexBuffer(uint32_t length, uint32_t usage, uint32_t format, uint32_t pool,
                                      Direct3DIndexBuffer9** out, void*) {
  if (!out) return refuse("CreateIndexBuffer", "no result pointer");
  *out = nullptr;
  if (length == 0 || length > (256u << 20)) return refuse("CreateIndexBuffer", "length out of range");
  // Only 16-bit and 32-bit index formats are accepted.
  if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32)
    return refuse("CreateIndexBuffer", "bad index format");
  if (usage & ~(D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_DYNAMIC))
    return refuse("CreateIndexBuffer", "unknown usage");
  if (pool > D3DPOOL_SCRATCH || ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED))
    return refuse("CreateIndexBuffer", "pool not allowed");
  const HRESULT injected = fault("CreateIndexBuffer");
  if (injected < 0) return injected;
  auto* buffer = new CoreIndexBuffer(this, length, usage, format, pool);
  call("CreateIndexBuffer", buffer->id, length, usage, pool);
  *out = buffer;
  return D3D_OK;
}

namespace {

// A stand-alone surface of the device.
CoreSurface* makeSurface(CoreDevice* device, uint32_t width, uint32_t height, uint32_t format, uint32_t usage,
                         uint32_t pool, uint32_t multiSample) {
  // Builds a stand-alone surface with its own zeroed image, whose id is the surface's id.
  auto* s = new CoreSurface(device, nullptr, 0);
  s->own = std::make_unique<D3D9Image>();
  d3d9SizeImage(*s->own, format, width, height);
  s->own->id = s->id;
  s->own->multiSample = multiSample;
  s->desc = {format, 1, usage, pool, multiSample, 0, width, height};
  // A default-pool surface is counted so that Reset is refused while it lives. The flag makes
  // childGone take the count back down.
  if (pool == D3DPOOL_DEFAULT) {
    s->defaultPool = true;
    ++device->liveDefaultPool;
  }
  return s;
}

}  // namespace

HRESULT CoreDevice::CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format, uint32_t multiSample,
                                       uint32_t quality, bool lockable, Direct3DSurface9** out, void*) {
  if (!out) return refuse("CreateRenderTarget", "no result pointer");
  *out = nullptr;
  if (width == 0 || height == 0 || width > 16384 || height > 16384)
    return refuse("CreateRenderTarget", "bad size");
  D3D9FormatInfo info;
  // The format must be sizeable, neither depth nor block-compressed, and either an adapter
  // render-target format or the back buffer's own format.
  if (!d3d9FormatInfo(format, &info) || info.depth || info.blockBytes ||
      !(adapter.renderTargetFormats.count(format) || format == present.BackBufferFormat))
    return refuse("CreateRenderTarget", "format not supported as a render target");
  if (multiSample != 0 && (!adapter.multisampleTypes.count(multiSample) || quality != 0))
    return refuse("CreateRenderTarget", "multisample type not supported");
  // Multisampled targets are never lockable.
  if (lockable && multiSample != 0)
    return refuse("CreateRenderTarget", "a multisampled target is not lockable");
  const HRESULT injected = fault("CreateRenderTarget");
  if (injected < 0) return injected;
  CoreSurface* s =
      makeSurface(this, width, height, format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, multiSample);
  s->lockable = lockable;
  call("CreateRenderTarget", s->id, width, height, format);
  *out = s;
  return D3D_OK;
}

HRESULT CoreDevice::CreateDepthStencilSurface(uint32_t width, uint32_t height, uint32_t format,
                                              uint32_t multiSample, uint32_t quality, bool,
                                              Direct3DSurface9** out, void*) {
  if (!out) return refuse("CreateDepthStencilSurface", "no result pointer");
  *out = nullptr;
  if (width == 0 || height == 0 || width > 16384 || height > 16384)
    return refuse("CreateDepthStencilSurface", "bad size");
  // Only the adapter's depth formats are accepted. The discard flag is ignored.
  if (!adapter.depthFormats.count(format)) return refuse("CreateDepthStencilSurface", "format not supported");
  if (multiSample != 0 && (!adapter.multisampleTypes.count(multiSample) || quality != 0))
    return refuse("CreateDepthStencilSurface", "multisample type not supported");
  const HRESULT injected = fault("CreateDepthStencilSurface");
  if (injected < 0) return injected;
  CoreSurface* s =
      makeSurface(this, width, height, format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, multiSample);
  call("CreateDepthStencilSurface", s->id, width, height, format);
  *out = s;
  return D3D_OK;
}

HRESULT CoreDevice::CreateOffscreenPlainSurface(uint32_t width, uint32_t height, uint32_t format,
                                                uint32_t pool, Direct3DSurface9** out, void*) {
  if (!out) return refuse("CreateOffscreenPlainSurface", "no result pointer");
  *out = nullptr;
  if (width == 0 || height == 0 || width > 16384 || height > 16384)
    return refuse("CreateOffscreenPlainSurface", "bad size");
  D3D9FormatInfo info;
  if (!d3d9FormatInfo(format, &info) || info.depth)
    return refuse("CreateOffscreenPlainSurface", "bad format");
  // Offscreen plain surfaces are allowed in the default, system-memory and scratch pools, but not
  // in the managed pool.
  if (pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH)
    return refuse("CreateOffscreenPlainSurface", "bad pool");
  const HRESULT injected = fault("CreateOffscreenPlainSurface");
  if (injected < 0) return injected;
  CoreSurface* s = makeSurface(this, width, height, format, 0, pool, 0);
  // Every offscreen plain surface is lockable.
  s->lockable = true;
  call("CreateOffscreenPlainSurface", s->id, width, height, format);
  *out = s;
  return D3D_OK;
}

HRESULT CoreDevice::CreateVertexShader(const void* byteCode, uint32_t size, Direct3DVertexShader9** out) {
  if (!out) return refuse("CreateVertexShader", "no result pointer");
  *out = nullptr;
  D3D9ShaderInfo info;
  std::string why;
  // The byte code is validated against the adapter's vertex shader version, and the fault is asked
  // only after that.
  if (!d3d9ValidateShader(static_cast<const uint8_t*>(byteCode), size, false,
                          adapter.caps.VertexShaderVersion, &info, &why))
    return refuse("CreateVertexShader", why.c_str());
  const HRESULT injected = fault("CreateVertexShader");
  if (injected < 0) return injected;
  auto* shader = new CoreVertexShader(this);
  shader->info = info;
  const auto* b = static_cast<const uint8_t*>(byteCode);
  // Packs the bytes into little-endian tokens. A trailing remainder of fewer than 4 bytes is
  // dropped.
  for (uint32_t i = 0; i + 4 <= size; i += 4)
    shader->tokens.push_back(uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 |
                             uint32_t(b[i + 3]) << 24);
  // The pixel back end may not be able to run what the walk accepts (the GL one translates it now).
  if (!backend->shaderCreated(shader->id, shader->tokens, false, &why)) {
    // Releasing the shader deletes it, and its destructor tells the back end to release the id it
    // just refused.
    shader->Release();
    return refuse("CreateVertexShader", why.c_str());
  }
  call("CreateVertexShader", shader->id, info.version);
  *out = shader;
  return D3D_OK;
}

HRESULT CoreDevice::CreatePixelShader(const void* byteCode, uint32_t size, Direct3DPixelShader9** out) {
  if (!out) return refuse("CreatePixelShader", "no result pointer");
  *out = nullptr;
  D3D9ShaderInfo info;
  std::string why;
  // The same steps as CreateVertexShader, checked against the adapter's pixel shader version.
  if (!d3d9ValidateShader(static_cast<const uint8_t*>(byteCode), size, true, adapter.caps.PixelShaderVersion,
                          &info, &why))
    return refuse("CreatePixelShader", why.c_str());
  const HRESULT injected = fault("CreatePixelShader");
  if (injected < 0) return injected;
  auto* shader = new CorePixelShader(this);
  shader->info = info;
  const auto* b = static_cast<const uint8_t*>(byteCode);
  for (uint32_t i = 0; i + 4 <= size; i += 4)
    shader->tokens.push_back(uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 |
                             uint32_t(b[i + 3]) << 24);
  // The pixel back end may not be able to run what the walk accepts (the GL one translates it now).
  if (!backend->shaderCreated(shader->id, shader->tokens, true, &why)) {
    shader->Release();
    return refuse("CreatePixelShader", why.c_str());
  }
  call("CreatePixelShader", shader->id, info.version);
  *out = shader;
  return D3D_OK;
}

// ---- Targets and surface operations ----

CoreSurface* CoreDevice::surfaceOf(Direct3DSurface9* surface) {
  // The cast assumes a core surface. The device comparison turns a surface of another device into
  // null.
  auto* s = static_cast<CoreSurface*>(surface);
  return s && s->device == this ? s : nullptr;
}

HRESULT CoreDevice::GetBackBuffer(uint32_t swapChain, uint32_t index, uint32_t type, Direct3DSurface9** out) {
  if (!out || swapChain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO)
    return refuse("GetBackBuffer", "no such back buffer");
  // The caller gets a reference of its own. Reset is refused until that reference is released.
  backBuffer->AddRef();
  *out = backBuffer;
  return D3D_OK;
}

HRESULT CoreDevice::GetRenderTarget(uint32_t index, Direct3DSurface9** out) {
  if (!out || index != 0) return refuse("GetRenderTarget", "no such render target");
  // An empty slot gives D3DERR_NOTAVAILABLE without a refusal line, unlike a bad argument.
  if (!renderTarget) return D3DERR_NOTAVAILABLE;
  renderTarget->AddRef();
  *out = renderTarget;
  return D3D_OK;
}

HRESULT CoreDevice::SetRenderTarget(uint32_t index, Direct3DSurface9* surface) {
  CoreSurface* s = surfaceOf(surface);
  // Slot 0 must always hold a target, so null is refused.
  if (index != 0) return refuse("SetRenderTarget", "one render target only");
  if (!s || !(s->desc.Usage & D3DUSAGE_RENDERTARGET)) return refuse("SetRenderTarget", "not a render target");
  ++recorder.counts.stateCalls;
  call("SetRenderTarget", index, s->id);
  bind(renderTarget, s);
  // Direct3D resets the viewport to the new target.
  viewport = D3DVIEWPORT9{0, 0, s->desc.Width, s->desc.Height, 0.0f, 1.0f};
  return D3D_OK;
}

HRESULT CoreDevice::GetDepthStencilSurface(Direct3DSurface9** out) {
  if (!out) return refuse("GetDepthStencilSurface", "no result pointer");
  *out = nullptr;
  if (!depthStencil) return D3DERR_NOTAVAILABLE;
  depthStencil->AddRef();
  *out = depthStencil;
  return D3D_OK;
}

HRESULT CoreDevice::SetDepthStencilSurface(Direct3DSurface9* surface) {
  // Null unbinds the depth surface. Any other pointer must be a depth surface of this device.
  CoreSurface* s = surface ? surfaceOf(surface) : nullptr;
  if (surface && (!s || !(s->desc.Usage & D3DUSAGE_DEPTHSTENCIL)))
    return refuse("SetDepthStencilSurface", "not a depth surface");
  ++recorder.counts.stateCalls;
  call("SetDepthStencilSurface", s ? s->id : 0);
  bind(depthStencil, s);
  return D3D_OK;
}

HRESULT CoreDevice::GetRenderTargetData(Direct3DSurface9* target, Direct3DSurface9* destination) {
  CoreSurface* src = surfaceOf(target);
  CoreSurface* dst = surfaceOf(destination);
  // Both surfaces must belong to this device.
  if (!src || !dst) return refuse("GetRenderTargetData", "surface of another device");
  if (!(src->desc.Usage & D3DUSAGE_RENDERTARGET))
    return refuse("GetRenderTargetData", "source is no render target");
  if (src->desc.MultiSampleType != 0) return refuse("GetRenderTargetData", "source is multisampled");
  if (dst->desc.Pool != D3DPOOL_SYSTEMMEM)
    return refuse("GetRenderTargetData", "destination is not in system memory");
  // The source and destination must have the same format, width and height.
  if (dst->desc.Format != src->desc.Format || dst->desc.Width != src->desc.Width ||
      dst->desc.Height != src->desc.Height)
    return refuse("GetRenderTargetData", "size or format differ");
  call("GetRenderTargetData", src->id, dst->id);
  // The back end first makes the source image hold its current pixels. The bytes are then copied
  // whole, so both images must have the same layout, which the equal format and size checks
  // guarantee. Finally the back end is told the destination changed.
  backend->readBack(src->image());
  dst->image().bytes = src->image().bytes;
  backend->imageChanged(dst->image());
  return D3D_OK;
}

HRESULT CoreDevice::StretchRect(Direct3DSurface9* source, const RECT* sourceRect,
                                Direct3DSurface9* destination, const RECT* destinationRect, uint32_t filter) {
  CoreSurface* src = surfaceOf(source);
  CoreSurface* dst = surfaceOf(destination);
  if (!src || !dst || src == dst) return refuse("StretchRect", "bad surfaces");
  // Both surfaces must be in the default pool, the destination must be a render target, neither
  // may be a depth surface, and the formats must match.
  if (src->desc.Pool != D3DPOOL_DEFAULT || dst->desc.Pool != D3DPOOL_DEFAULT)
    return refuse("StretchRect", "both surfaces must be in the default pool");
  if (!(dst->desc.Usage & D3DUSAGE_RENDERTARGET))
    return refuse("StretchRect", "destination is no render target");
  if ((src->desc.Usage | dst->desc.Usage) & D3DUSAGE_DEPTHSTENCIL)
    return refuse("StretchRect", "depth surfaces");
  if (src->desc.Format != dst->desc.Format) return refuse("StretchRect", "formats differ");
  if (dst->desc.MultiSampleType != 0) return refuse("StretchRect", "destination is multisampled");
  if (filter > D3DTEXF_LINEAR) return refuse("StretchRect", "unknown filter");
  // A missing rectangle means the whole surface.
  const RECT s = sourceRect ? *sourceRect : RECT{0, 0, int32_t(src->desc.Width), int32_t(src->desc.Height)};
  const RECT d =
      destinationRect ? *destinationRect : RECT{0, 0, int32_t(dst->desc.Width), int32_t(dst->desc.Height)};
  if (!rectInside(s, src->desc.Width, src->desc.Height) || !rectInside(d, dst->desc.Width, dst->desc.Height))
    return refuse("StretchRect", "rectangle outside a surface");
  // A multisampled source may be copied only without scaling: the source and destination
  // rectangles must have the same size.
  if (src->desc.MultiSampleType != 0 &&
      (s.right - s.left != d.right - d.left || s.bottom - s.top != d.bottom - d.top))
    return refuse("StretchRect", "a multisampled source is resolved at its size only");
  call("StretchRect", src->id, dst->id, filter);
  backend->stretchRect(src->image(), s, dst->image(), d, filter);
  return D3D_OK;
}

HRESULT CoreDevice::ColorFill(Direct3DSurface9* surface, const RECT* rect, uint32_t color) {
  CoreSurface* s = surfaceOf(surface);
  if (!s) return refuse("ColorFill", "surface of another device");
  if (s->desc.Pool != D3DPOOL_DEFAULT || (s->desc.Usage & D3DUSAGE_DEPTHSTENCIL))
    return refuse("ColorFill", "only default-pool colour surfaces");
  // A texture level can be filled only when the texture is a render target.
  if (s->parent && !(s->desc.Usage & D3DUSAGE_RENDERTARGET))
    return refuse("ColorFill", "texture levels must be render targets");
  // The encoded colour is discarded. The call only tests that the format has a colour layout
  // before the back end fills the rectangle.
  uint8_t probe[4];
  if (!d3d9EncodeColor(s->desc.Format, color, probe))
    return refuse("ColorFill", "format has no colour layout");
  const RECT r = rect ? *rect : RECT{0, 0, int32_t(s->desc.Width), int32_t(s->desc.Height)};
  if (!rectInside(r, s->desc.Width, s->desc.Height))
    return refuse("ColorFill", "rectangle outside the surface");
  call("ColorFill", s->id, color);
  backend->colorFill(s->image(), r, color);
  return D3D_OK;
}

HRESULT CoreDevice::SetViewport(const D3DVIEWPORT9* v) {
  // A viewport is always relative to the current render target.
  if (!v || !renderTarget) return refuse("SetViewport", "no viewport");
  // X + Width and Y + Height are summed in 64 bits so large values cannot wrap. For a 640 x 480
  // target, {600,0,40,480} passes and {600,0,41,480} fails. MinZ and MaxZ must be ordered within
  // 0..1, and NaN fails.
  if (v->Width == 0 || v->Height == 0 || uint64_t(v->X) + v->Width > renderTarget->desc.Width ||
      uint64_t(v->Y) + v->Height > renderTarget->desc.Height ||
      !(v->MinZ >= 0.0f && v->MinZ <= v->MaxZ && v->MaxZ <= 1.0f))
    return refuse("SetViewport", "viewport outside the render target");
  ++recorder.counts.stateCalls;
  call("SetViewport", v->X, v->Y, v->Width, v->Height);
  viewport = *v;
  return D3D_OK;
}

HRESULT CoreDevice::GetViewport(D3DVIEWPORT9* v) {
  if (!v) return refuse("GetViewport", "no record");
  *v = viewport;
  return D3D_OK;
}

// ---- States ----

HRESULT CoreDevice::SetRenderState(uint32_t state, uint32_t value) {
  // Only render states that d3d9IsRenderState accepts are stored.
  if (!d3d9IsRenderState(state)) return refuse("SetRenderState", "unknown render state");
  ++recorder.counts.stateCalls;
  call("SetRenderState", state, value);
  renderStates[state] = value;
  return D3D_OK;
}

HRESULT CoreDevice::GetRenderState(uint32_t state, uint32_t* value) {
  if (!d3d9IsRenderState(state) || !value) return refuse("GetRenderState", "unknown render state");
  *value = renderStates[state];
  return D3D_OK;
}

HRESULT CoreDevice::SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) {
  // Type 0 and anything at or beyond the state count are refused, so the row index is always in
  // range.
  if (sampler >= kD3D9SamplerCount || type == 0 || type >= kD3D9SamplerStateCount)
    return refuse("SetSamplerState", "unknown sampler or state");
  ++recorder.counts.stateCalls;
  call("SetSamplerState", sampler, type, value);
  samplerStates[sampler][type] = value;
  return D3D_OK;
}

HRESULT CoreDevice::GetSamplerState(uint32_t sampler, uint32_t type, uint32_t* value) {
  if (sampler >= kD3D9SamplerCount || type == 0 || type >= kD3D9SamplerStateCount || !value)
    return refuse("GetSamplerState", "unknown sampler or state");
  *value = samplerStates[sampler][type];
  return D3D_OK;
}

namespace {

// The type is used directly as the index into a stage row, so only these types are stored or read.
// They include 26..28, which setDefaults fills.
bool isStageState(uint32_t type) {
  return (type >= 1 && type <= 11) || (type >= 22 && type <= 24) || (type >= 26 && type <= 28) || type == 32;
}

}  // namespace

HRESULT CoreDevice::SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) {
  if (stage >= kD3D9StageCount || !isStageState(type))
    return refuse("SetTextureStageState", "unknown stage or state");
  ++recorder.counts.stateCalls;
  call("SetTextureStageState", stage, type, value);
  stageStates[stage][type] = value;
  return D3D_OK;
}

HRESULT CoreDevice::GetTextureStageState(uint32_t stage, uint32_t type, uint32_t* value) {
  if (stage >= kD3D9StageCount || !isStageState(type) || !value)
    return refuse("GetTextureStageState", "unknown stage or state");
  *value = stageStates[stage][type];
  return D3D_OK;
}

HRESULT CoreDevice::SetTexture(uint32_t stage, Direct3DTexture9* texture) {
  auto* t = static_cast<CoreTexture*>(texture);
  if (stage >= kD3D9TextureSlots) return refuse("SetTexture", "unknown stage");
  if (t && t->device != this) return refuse("SetTexture", "texture of another device");
  // System-memory and scratch textures are refused. Null unbinds the stage.
  if (t && t->pool != D3DPOOL_DEFAULT && t->pool != D3DPOOL_MANAGED)
    return refuse("SetTexture", "system-memory textures cannot be drawn");
  ++recorder.counts.stateCalls;
  call("SetTexture", stage, t ? t->id : 0);
  bind(textures[stage], t);
  return D3D_OK;
}

HRESULT CoreDevice::GetTexture(uint32_t stage, Direct3DTexture9** out) {
  if (stage >= kD3D9TextureSlots || !out) return refuse("GetTexture", "unknown stage");
  *out = textures[stage];
  if (*out) (*out)->AddRef();
  return D3D_OK;
}

HRESULT CoreDevice::SetFVF(uint32_t value) {
  // 0 is accepted here, but draws refuse an FVF of 0.
  if (value != 0 && !d3d9DecodeFvf(value, nullptr)) return refuse("SetFVF", "bad vertex format");
  ++recorder.counts.stateCalls;
  call("SetFVF", value);
  fvf = value;
  return D3D_OK;
}

HRESULT CoreDevice::GetFVF(uint32_t* value) {
  if (!value) return refuse("GetFVF", "no result pointer");
  *value = fvf;
  return D3D_OK;
}

HRESULT CoreDevice::SetVertexShader(Direct3DVertexShader9* shader) {
  auto* s = static_cast<CoreVertexShader*>(shader);
  if (s && s->device != this) return refuse("SetVertexShader", "shader of another device");
  ++recorder.counts.stateCalls;
  call("SetVertexShader", s ? s->id : 0);
  bind(vertexShader, s);
  return D3D_OK;
}

HRESULT CoreDevice::SetPixelShader(Direct3DPixelShader9* shader) {
  auto* s = static_cast<CorePixelShader*>(shader);
  if (s && s->device != this) return refuse("SetPixelShader", "shader of another device");
  ++recorder.counts.stateCalls;
  call("SetPixelShader", s ? s->id : 0);
  bind(pixelShader, s);
  return D3D_OK;
}

HRESULT CoreDevice::SetSoftwareVertexProcessing(bool value) {
  const uint32_t b = creation.BehaviorFlags;
  // A device that is not mixed may only set the mode it already has. A hardware device accepts
  // false and refuses true.
  if (!(b & D3DCREATE_MIXED_VERTEXPROCESSING) && value != ((b & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0))
    return refuse("SetSoftwareVertexProcessing", "only a mixed device switches");
  ++recorder.counts.stateCalls;
  call("SetSoftwareVertexProcessing", value);
  software = value;
  return D3D_OK;
}

HRESULT CoreDevice::SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) {
  // The limit follows the current mode. With 256 hardware registers, start 250 and count 6 pass,
  // and count 7 fails. Writing the test as count > limit - start avoids the overflow that start +
  // count could produce.
  const uint32_t limit = software ? kD3D9SoftwareVertexConstants : adapter.caps.MaxVertexShaderConst;
  if (!data || count == 0 || start >= limit || count > limit - start)
    return refuse("SetVertexShaderConstantF", "registers outside the constant file");
  ++recorder.counts.stateCalls;
  call("SetVertexShaderConstantF", start, count);
  std::memcpy(vertexConstants.data() + size_t(start) * 4, data, size_t(count) * 16);
  return D3D_OK;
}

HRESULT CoreDevice::SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) {
  // The low 16 bits of the version hold major.minor. 0x200 (2.0) or above allows 32 registers, and
  // anything lower allows 8.
  const uint32_t limit = (adapter.caps.PixelShaderVersion & 0xFFFF) >= 0x200 ? 32 : 8;
  if (!data || count == 0 || start >= limit || count > limit - start)
    return refuse("SetPixelShaderConstantF", "registers outside the constant file");
  ++recorder.counts.stateCalls;
  call("SetPixelShaderConstantF", start, count);
  std::memcpy(pixelConstants.data() + size_t(start) * 4, data, size_t(count) * 16);
  return D3D_OK;
}

HRESULT CoreDevice::SetStreamSource(uint32_t streamNumber, Direct3DVertexBuffer9* buffer, uint32_t offset,
                                    uint32_t stride) {
  auto* b = static_cast<CoreVertexBuffer*>(buffer);
  // Only stream 0 exists.
  if (streamNumber != 0) return refuse("SetStreamSource", "one stream only");
  // The offset must lie inside the buffer and the stride must be non-zero. Together with the
  // checks in the draw calls, this keeps vertex reads inside the buffer.
  if (b && (b->device != this || offset >= b->bytes.size() || stride == 0))
    return refuse("SetStreamSource", "bad buffer, offset or stride");
  ++recorder.counts.stateCalls;
  call("SetStreamSource", streamNumber, b ? b->id : 0, offset, stride);
  bind(stream.buffer, b);
  // Unbinding zeroes offset and stride.
  stream.offset = b ? offset : 0;
  stream.stride = b ? stride : 0;
  return D3D_OK;
}

HRESULT CoreDevice::SetIndices(Direct3DIndexBuffer9* buffer) {
  auto* b = static_cast<CoreIndexBuffer*>(buffer);
  if (b && b->device != this) return refuse("SetIndices", "buffer of another device");
  ++recorder.counts.stateCalls;
  call("SetIndices", b ? b->id : 0);
  bind(indices, b);
  return D3D_OK;
}

// ---- Draws ----

HRESULT CoreDevice::draw(const char* name, uint32_t type, uint32_t primitiveCount, const uint8_t* vertexBase,
                         uint32_t vertexCount, uint32_t stride, const uint8_t* indexBytes, uint32_t indexSize,
                         int32_t baseVertex) {
  // The common tail of all four draw calls. It runs after each caller has range-checked its
  // vertices and indices, checks the FVF, stride and target, counts the draw, keeps a full record
  // at kFull, and hands the back end a context.
  D3D9FvfLayout layout;
  if (fvf == 0 || !d3d9DecodeFvf(fvf, &layout) || layout.positionCount == 0)
    return refuse(name, "no vertex format with a position");
  // Each vertex must be at least as long as the format's layout.
  if (stride < layout.stride) return refuse(name, "stride shorter than the vertex format");
  if (!renderTarget) return refuse(name, "no render target");
  // For indexed draws, the number of indices equals the vertex count vertexCountOf gives for the
  // primitive type.
  const uint32_t indexCount = indexBytes ? vertexCountOf(type, primitiveCount) : 0;
  ++recorder.counts.draws;
  recorder.counts.primitives += primitiveCount;
  recorder.counts.vertices += vertexCount;
  call(name, type, primitiveCount, vertexCount, stride);
  // Only kFull copies vertices and state. At lower levels, a draw costs only the counters and the
  // call line.
  if (recorder.level == D3D9LogLevel::kFull) {
    D3D9Draw d;
    d.call = name;
    d.primitiveType = type;
    d.primitiveCount = primitiveCount;
    d.fvf = fvf;
    d.stride = stride;
    if (indexBytes) {
      // Records the vertices from the lowest to the highest index used, and rebases the indices so
      // the recorded index 0 is the lowest vertex. For example, indices {12,10,11} record vertices
      // 10..12 and indices {2,0,1}.
      uint32_t lowest = 0, highest = 0;
      indexRange(indexBytes, indexCount, indexSize, &lowest, &highest);
      for (uint32_t v = lowest; v <= highest; ++v)
        d.vertices.push_back(d3d9ReadVertex(layout, vertexBase + (int64_t(v) + baseVertex) * stride));
      for (uint32_t i = 0; i < indexCount; ++i)
        d.indices.push_back(readIndex(indexBytes + size_t(i) * indexSize, indexSize) - lowest);
    } else {
      for (uint32_t v = 0; v < vertexCount; ++v)
        d.vertices.push_back(d3d9ReadVertex(layout, vertexBase + size_t(v) * stride));
    }
    // Only states that differ from the defaults are recorded, which keeps each record small.
    for (uint32_t s = 0; s < kD3D9RenderStateCount; ++s)
      if (d3d9IsRenderState(s) && renderStates[s] != renderDefaults[s])
        d.renderStates.emplace_back(s, renderStates[s]);
    for (uint32_t t = 0; t < kD3D9TextureSlots; ++t) d.textures[t] = textures[t] ? textures[t]->id : 0;
    if (vertexShader) {
      d.vertexShader = vertexShader->id;
      d.vertexShaderName = vertexShader->info.name;
    }
    if (pixelShader) {
      d.pixelShader = pixelShader->id;
      d.pixelShaderName = pixelShader->info.name;
    }
    d.softwareVertexProcessing = software;
    // Only the first 256 vertex registers go into the record.
    d.vertexConstants.assign(vertexConstants.begin(), vertexConstants.begin() + 256 * 4);
    d.pixelConstants = pixelConstants;
    d.renderTarget = renderTarget->id;
    d.depthStencil = depthStencil ? depthStencil->id : 0;
    d.viewport = viewport;
    recorder.draws.push_back(std::move(d));
  }
  D3D9DrawContext context;
  context.primitiveType = type;
  context.primitiveCount = primitiveCount;
  context.vertexBytes = vertexBase;
  context.vertexCount = vertexCount;
  context.stride = stride;
  // Points at a local variable, so a back end must not keep this pointer after draw returns. The
  // same holds for the state arrays, which change with later calls.
  context.layout = &layout;
  context.indexBytes = indexBytes;
  context.indexSize = indexSize;
  context.indexCount = indexCount;
  context.baseVertex = baseVertex;
  context.renderTarget = &renderTarget->image();
  context.depthStencil = depthStencil ? &depthStencil->image() : nullptr;
  context.viewport = viewport;
  context.renderStates = renderStates;
  context.samplerStates = samplerStates;
  context.stageStates = stageStates;
  for (uint32_t t = 0; t < kD3D9TextureSlots; ++t) {
    // Level 0 and the whole level vector come from the same texture, so the two views always
    // agree.
    context.textures[t] = textures[t] ? textures[t]->levels[0].get() : nullptr;
    context.textureLevels[t] = textures[t] ? &textures[t]->levels : nullptr;
  }
  context.vertexShader = vertexShader ? &vertexShader->tokens : nullptr;
  context.pixelShader = pixelShader ? &pixelShader->tokens : nullptr;
  context.vertexShaderId = vertexShader ? vertexShader->id : 0;
  context.pixelShaderId = pixelShader ? pixelShader->id : 0;
  context.vertexConstants = vertexConstants.data();
  context.vertexConstantCount = uint32_t(vertexConstants.size() / 4);
  context.pixelConstants = pixelConstants.data();
  context.pixelConstantCount = uint32_t(pixelConstants.size() / 4);
  backend->draw(context);
  return D3D_OK;
}

// Reads `count` consecutive vertices from startVertex in the bound stream.
HRESULT CoreDevice::DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primitiveCount) {
  const uint32_t count = vertexCountOf(type, primitiveCount);
  if (count == 0 || primitiveCount == 0) return refuse("DrawPrimitive", "bad primitive type or count");
  if (!stream.buffer) return refuse("DrawPrimitive", "no stream source");
  // On a mixed device in software mode, the buffer must have been made with
  // D3DUSAGE_SOFTWAREPROCESSING.
  if (software && (creation.BehaviorFlags & D3DCREATE_MIXED_VERTEXPROCESSING) &&
      !(stream.buffer->usage & D3DUSAGE_SOFTWAREPROCESSING))
    return refuse("DrawPrimitive", "buffer not made for software processing");
  // Summed in 64 bits. For example, offset 0, stride 32, startVertex 10 and 2 triangles in a list
  // need 6 vertices, so the end is 16 * 32 = 512 bytes, which must not exceed the buffer size.
  const uint64_t end = stream.offset + (uint64_t(startVertex) + count) * stream.stride;
  if (end > stream.buffer->bytes.size()) return refuse("DrawPrimitive", "vertices outside the buffer");
  return draw("DrawPrimitive", type, primitiveCount,
              stream.buffer->bytes.data() + stream.offset + size_t(startVertex) * stream.stride, count,
              stream.stride, nullptr, 0, 0);
}

HRESULT CoreDevice::DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex,
                                         uint32_t vertexCount, uint32_t startIndex, uint32_t primitiveCount) {
  const uint32_t count = vertexCountOf(type, primitiveCount);
  if (count == 0 || primitiveCount == 0 || vertexCount == 0)
    return refuse("DrawIndexedPrimitive", "bad primitive type or count");
  if (!stream.buffer || !indices) return refuse("DrawIndexedPrimitive", "no stream source or indices");
  // The flag must be on both the vertex buffer and the index buffer.
  if (software && (creation.BehaviorFlags & D3DCREATE_MIXED_VERTEXPROCESSING) &&
      !((stream.buffer->usage & indices->usage) & D3DUSAGE_SOFTWAREPROCESSING))
    return refuse("DrawIndexedPrimitive", "buffers not made for software processing");
  const uint32_t indexSize = indices->format == D3DFMT_INDEX16 ? 2 : 4;
  // The index range is checked in 64 bits against the index buffer's length.
  if ((uint64_t(startIndex) + count) * indexSize > indices->bytes.size())
    return refuse("DrawIndexedPrimitive", "indices outside the index buffer");
  // A negative baseVertex can move the first vertex before the stream start, and that is refused.
  const int64_t firstVertex = int64_t(baseVertex) + minIndex;
  // The number of whole vertices after the offset. For example, a 1000-byte buffer with offset 40
  // and stride 32 holds 30.
  const uint64_t available = (stream.buffer->bytes.size() - stream.offset) / stream.stride;
  if (firstVertex < 0 || uint64_t(firstVertex) + vertexCount > available)
    return refuse("DrawIndexedPrimitive", "vertex range outside the buffer");
  const uint8_t* indexBytes = indices->bytes.data() + size_t(startIndex) * indexSize;
  // After the range check above, each index lies in [minIndex, minIndex + vertexCount), so
  // baseVertex plus any index addresses a vertex inside the buffer.
  if (!indicesInside(indexBytes, count, indexSize, minIndex, vertexCount))
    return refuse("DrawIndexedPrimitive", "index outside the vertex range");
  return draw("DrawIndexedPrimitive", type, primitiveCount, stream.buffer->bytes.data() + stream.offset,
              vertexCount, stream.stride, indexBytes, indexSize, baseVertex);
}

HRESULT CoreDevice::DrawPrimitiveUP(uint32_t type, uint32_t primitiveCount, const void* vertices,
                                    uint32_t stride) {
  const uint32_t count = vertexCountOf(type, primitiveCount);
  if (count == 0 || primitiveCount == 0) return refuse("DrawPrimitiveUP", "bad primitive type or count");
  // The vertex count and stride alone decide how many bytes are read from `vertices`.
  if (!vertices || stride == 0) return refuse("DrawPrimitiveUP", "no vertices");
  const HRESULT r = draw("DrawPrimitiveUP", type, primitiveCount, static_cast<const uint8_t*>(vertices),
                         count, stride, nullptr, 0, 0);
  if (r < 0) return r;
  // A draw from memory leaves no stream source and no indices bound.
  bind(stream.buffer, static_cast<CoreVertexBuffer*>(nullptr));
  // Clearing the whole struct also zeroes the offset and stride.
  stream = {};
  bind(indices, static_cast<CoreIndexBuffer*>(nullptr));
  return D3D_OK;
}

HRESULT CoreDevice::DrawIndexedPrimitiveUP(uint32_t type, uint32_t minIndex, uint32_t vertexCount,
                                           uint32_t primitiveCount, const void* indexData,
                                           uint32_t indexFormat, const void* vertices, uint32_t stride) {
  const uint32_t count = vertexCountOf(type, primitiveCount);
  if (count == 0 || primitiveCount == 0 || vertexCount == 0)
    return refuse("DrawIndexedPrimitiveUP", "bad primitive type or count");
  if (!indexData || !vertices || stride == 0)
    return refuse("DrawIndexedPrimitiveUP", "no indices or vertices");
  if (indexFormat != D3DFMT_INDEX16 && indexFormat != D3DFMT_INDEX32)
    return refuse("DrawIndexedPrimitiveUP", "bad index format");
  // The format was checked above, so anything that is not 16-bit here is 32-bit.
  const uint32_t indexSize = indexFormat == D3DFMT_INDEX16 ? 2 : 4;
  const auto* indexBytes = static_cast<const uint8_t*>(indexData);
  // Every index is checked before any vertex is read.
  if (!indicesInside(indexBytes, count, indexSize, minIndex, vertexCount))
    return refuse("DrawIndexedPrimitiveUP", "index outside the vertex range");
  const HRESULT r =
      draw("DrawIndexedPrimitiveUP", type, primitiveCount, static_cast<const uint8_t*>(vertices),
           minIndex + vertexCount, stride, indexBytes, indexSize, 0);
  if (r < 0) return r;
  bind(stream.buffer, static_cast<CoreVertexBuffer*>(nullptr));
  stream = {};
  bind(indices, static_cast<CoreIndexBuffer*>(nullptr));
  return D3D_OK;
}

}  // namespace platform
