// L3DEffectManager: the renderer's particle and sprite effects. One effect definition ("EFSD":
// textures, images cut out of them, small user models) and any number of effect data files ("EFDT":
// effects, each a tree of a root part and spawnable parts driven by timed events). Playing instances
// come from pools that grow block by block and never shrink, may be keyed to an owner that detaches
// them, are stepped once per frame by Task and drawn by Draw, depth-sorted or batched.
//
// Files are game data: every count is checked against the bytes left before anything is allocated,
// and a malformed file ends the run through l3dError (LExceptGame). Main thread only.
#pragma once

#include <bit>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/DArray.h"
#include "base/DBuffer.h"
#include "base/DData.h"
#include "base/DList.h"
#include "base/DObject.h"
#include "base/rcptr.h"
#include "model3d/L3DEffectHost.h"
#include "model3d/L3DTransform.h"
#include "render3d/core/L3DRendererVertex.h"
#include "render3d/core/LMat.h"

class L3DEffectManager;

// ---- Definition ----

constexpr uint32_t kL3dEffectBlendCount = 12;
constexpr uint32_t kL3dEffectNameSize = 264;

// A texture drawn with one blend mode; its address is the batching key and the draw callback's value.
struct L3D_EFFECT_TEXSLOT {
  uint32_t blend = 0;
  platform::Direct3DTexture9* texture = nullptr;
};

struct L3D_EFFECT_TEXTURE {
  kosm::rcptr<L3DTexture> texture;
  L3D_EFFECT_TEXSLOT slots[kL3dEffectBlendCount];
};

// 56 bytes in the file, field by field.
struct L3D_EFFECT_IMAGE {
  uint32_t texture = 0;
  float left = 0, top = 0, right = 0, bottom = 0;
  float pivotX = 0, pivotY = 0;
  uint8_t reserved[8] = {};
  float color[4] = {1, 1, 1, 1};
  uint32_t blend = 0;
};

// 36 bytes in the file.
struct L3D_EFFECT_MODEL_VERTEX {
  float position[3] = {0, 0, 0};
  float color[4] = {1, 1, 1, 1};
  float u = 0, v = 0;
};

struct L3D_EFFECT_MODEL {
  uint32_t vertexCount = 0;
  kosm::rcptr<L3D_EFFECT_MODEL_VERTEX> vertices;
  uint32_t indexCount = 0;
  kosm::rcptr<uint16_t> indices;
  // The largest index (0 when none): drawing refuses a model whose indices leave its vertices.
  uint32_t maxIndex = 0;
};

// ---- Effect data ----

enum : uint32_t {
  EV_END,
  EV_GOTO,
  EV_SPAWN,
  EV_IMAGE,
  EV_IMAGE_ANIM,
  EV_IMAGE_SHUFFLE,
  EV_IMAGE_RANDOM,
  EV_IMAGE_HOLD,
  EV_COLOR,
  EV_COLOR_VEL,
  EV_COLOR_SHUFFLE,
  EV_COLOR_RANDOM,
  EV_COLOR_HOLD,
  EV_POS,
  EV_POS_VEL,
  EV_POS_SHUFFLE,
  EV_POS_RANDOM,
  EV_POS_HOLD,
  EV_SCALE,
  EV_SCALE_VEL,
  EV_SCALE_SHUFFLE,
  EV_SCALE_RANDOM,
  EV_SCALE_HOLD,
  EV_ROTATE,
  EV_ROT_VEL,
  EV_ROT_SHUFFLE,
  EV_ROTATE_RANDOM,
  EV_ROT_HOLD,
  EV_SOUND,
  EV_COLOR_VEL_RANDOM,
  EV_POS_VEL_RANDOM,
  EV_SCALE_VEL_RANDOM,
  EV_ROT_VEL_RANDOM,
  EV_SCALE2_SHUFFLE,
  EV_SCALE2_RANDOM,
  EV_SCALE2_VEL_RANDOM,
  EV_SCALE1_SHUFFLE,
  EV_SCALE1_RANDOM,
  EV_SCALE1_VEL_RANDOM,
  EV_TRAIL,
  EV_POS_LOCAL,
  EV_POS_VEL_LOCAL,
  EV_POS_JUMP_LOCAL,
  EV_POS_RANDOM_LOCAL,
  EV_POS_VEL_LOCAL_RANDOM,
  EV_KIND_COUNT
};

struct L3D_EFFECT_EVENT {
  int32_t frame = 0;
  uint32_t kind = 0;
  uint32_t w[9] = {};  // payload words as the kind stores them (floats as their bits)

  float F(int i) const { return std::bit_cast<float>(w[i]); }
  int32_t I(int i) const { return int32_t(w[i]); }
};

struct L3D_EFFECT_PARTDATA {
  // Part flag bits.
  static constexpr uint32_t kAttached = 0x1, kDetachable = 0x2;
  uint32_t flags = 0;
  uint32_t eventCount = 0;
  kosm::rcptr<L3D_EFFECT_EVENT> events;  // sorted by frame
};

struct L3D_EFFECT_ROOTDATA {
  // Root flag bits.
  static constexpr uint32_t kFollow = 0x1, kStopOnDetach = 0x2, kKeyed = 0x10000;
  uint32_t flags = 0;
  L3D_EFFECT_PARTDATA rootPart;
  uint32_t partCount = 0;
  kosm::rcptr<L3D_EFFECT_PARTDATA> parts;
};

struct L3D_EFFECT_DATA {
  uint32_t id = 0;
  uint32_t pack = 0;
  char name[kL3dEffectNameSize] = {};
  uint32_t seGroupCount = 0;
  kosm::rcptr<L3DSeGroup*> seGroups;
  uint32_t rootCount = 0;
  kosm::rcptr<L3D_EFFECT_ROOTDATA> roots;
};

// ---- Live instances ----

struct L3D_EFFECT_WORKROOT;

struct L3D_EFFECT_TRACKPOINT {
  float life = 0;
  float a[3] = {0, 0, 0};
  float b[3] = {0, 0, 0};
};

constexpr uint32_t kL3dEffectTrailPoints = 64;
// The points sit in a window that slides along twice as many slots: points that die leave its front
// and new ones join at its back without the others moving; it goes back to slot 0 only when its
// back reaches the end. Four more slots let the draw read whole groups of four past the last point.
constexpr uint32_t kL3dEffectTrailSlots = 2 * kL3dEffectTrailPoints;
constexpr uint32_t kL3dEffectTrailSlotsRead = kL3dEffectTrailSlots + 4;

// A trail: points between the instance's two edges, oldest first. Stored field by field (each in
// its own array) so that ageing and the draw's transforms take four points at a time.
struct L3D_EFFECT_TRACKER {
  int32_t timer = 0;
  float life = 0;
  float inverseLife = 0;
  int32_t interval = 0;
  float spacing = 0;
  uint32_t count = 0;        // committed points
  uint32_t provisional = 0;  // points after them drawn this frame only
  uint32_t first = 0;        // slot of the oldest point
  float lives[kL3dEffectTrailSlotsRead] = {};
  float ax[kL3dEffectTrailSlotsRead] = {}, ay[kL3dEffectTrailSlotsRead] = {},
        az[kL3dEffectTrailSlotsRead] = {};
  float bx[kL3dEffectTrailSlotsRead] = {}, by[kL3dEffectTrailSlotsRead] = {},
        bz[kL3dEffectTrailSlotsRead] = {};

  // Point i (0 the oldest), committed or provisional.
  L3D_EFFECT_TRACKPOINT Point(uint32_t i) const {
    const uint32_t s = first + i;
    return {lives[s], {ax[s], ay[s], az[s]}, {bx[s], by[s], bz[s]}};
  }
  void SetPoint(uint32_t i, const L3D_EFFECT_TRACKPOINT& p) {
    const uint32_t s = first + i;
    lives[s] = p.life;
    ax[s] = p.a[0], ay[s] = p.a[1], az[s] = p.a[2];
    bx[s] = p.b[0], by[s] = p.b[1], bz[s] = p.b[2];
  }
};

// Laid out for the frame's walks over thousands of parts: what every step and draw reads or writes
// comes first and together (a draw reads the first two cache lines of a record only), the settings
// of the shuffle modes and the list links used only when parts come and go last.
struct alignas(64) L3D_EFFECT_WORKPART {
  // First cache line: all a draw reads but the world matrix, which fills the second.
  L3D_EFFECT_WORKPART* drawNext = nullptr;  // draw list
  L3D_EFFECT_WORKROOT* root = nullptr;      // null while free
  L3D_EFFECT_TRACKER* tracker = nullptr;
  int32_t image = -1;
  int32_t model = 0;
  uint32_t shownPacked = 0xFFFFFFFFu;  // shownColor as the vertices take it, packed when it changes
  uint32_t showMode = 0;               // 0 nothing, 1 still, 2 animation, 3 shuffle
  int32_t pendingJump = -1;
  int32_t frame = -1;
  uint32_t cursor = 0;
  uint32_t colorMode = 0;               // 0 held, 1 velocity, 2 shuffle
  L3D_EFFECT_WORKPART* next = nullptr;  // part list
  LMat world;
  const L3D_EFFECT_PARTDATA* data = nullptr;
  uint32_t posMode = 0;    // 0 held, 1 velocity, 2 shuffle, 3 local velocity, 4 local jump
  uint32_t scaleMode = 0;  // 0 held, 1 velocity, 2 shuffle, 3 shuffle x = y and z, 4 uniform
  uint32_t rotMode = 0;    // 0 held, 1 velocity, 2 shuffle
  bool started = false;    // has stepped once
  float shownColor[4] = {1, 1, 1, 1};
  float position[3] = {0, 0, 0};
  float posVel[3] = {};
  float scale[3] = {1, 1, 1};
  float scaleVel[3] = {};
  float rotation[4] = {0, 0, 0, 1};
  float rotStep[4] = {0, 0, 0, 1};
  float color[4] = {1, 1, 1, 1};
  float colorVel[4] = {};
  int32_t imageTimer = 0, colorTimer = 0, posTimer = 0, scaleTimer = 0, rotTimer = 0;
  LMat rotMatrix;
  // The placement the local matrix is multiplied by: kept for the root part and the parts that take
  // theirs once; an attached part's is its root part's world matrix, read from there at each step.
  LMat parent;

  L3D_EFFECT_WORKPART* prev = nullptr;
  L3D_EFFECT_WORKPART* drawPrev = nullptr;
  int32_t orderKey = 0;
  int32_t baseOrder = 0;
  int32_t imageFirst = 0, imageLast = 0;
  int32_t imageInterval = 0;
  float colorRange[4] = {};
  int32_t colorInterval = 0;
  float posRange[3] = {};
  int32_t posInterval = 0;
  float scaleRange[3] = {};
  int32_t scaleInterval = 0;
  float axisBase[3] = {}, axisRange[3] = {};
  float angleBase = 0, angleRange = 0;
  int32_t rotInterval = 0;
};

struct L3D_EFFECT_WORKROOT {
  // Hold bits.
  static constexpr uint32_t kFrozen = 0x1, kHidden = 0x2;
  L3D_EFFECT_DATA* data = nullptr;
  const L3D_TRANSFORM* owner = nullptr;
  float position[3] = {0, 0, 0};
  float rotation[4] = {0, 0, 0, 1};
  const float* edgeA = nullptr;
  const float* edgeB = nullptr;
  LMat placement;
  LMat scaleMatrix;
  uint32_t startDelay = 0;
  uint32_t holdFlags = 0;
  uint32_t holdCount = 0;
  int32_t lifetime = -1;
  const L3D_EFFECT_ROOTDATA* rootData = nullptr;
  L3D_EFFECT_WORKPART rootPart;
  L3D_EFFECT_WORKPART* parts = nullptr;     // newest first
  L3D_EFFECT_WORKPART* drawList = nullptr;  // ascending order key
  L3D_EFFECT_WORKROOT* livePrev = nullptr;
  L3D_EFFECT_WORKROOT* liveNext = nullptr;
  int32_t keyIndex = -1;
  L3D_EFFECT_WORKROOT* keyPrev = nullptr;
  L3D_EFFECT_WORKROOT* keyNext = nullptr;
};

struct L3D_EFFECT_KEY {
  const void* key = nullptr;
  L3D_EFFECT_WORKROOT* first = nullptr;
};

struct L3D_EFFECT_WORKPART_ALLOC {
  L3D_EFFECT_WORKPART records[256];
};
struct L3D_EFFECT_WORKROOT_ALLOC {
  L3D_EFFECT_WORKROOT records[128];
};
struct L3D_EFFECT_TRACKER_ALLOC {
  L3D_EFFECT_TRACKER records[256];
};

// ---- Drawing ----

// The view as the vertex builder takes it, prepared once per Draw.
struct L3DEffectDrawView;

// Draws one indexed triangle list of view-space vertices with a texture slot's texture and blend.
using L3DEffectDrawCallback = void (*)(L3DEffectHost& host, const L3D_RENDERER_VERTEX* vertices,
                                       uint32_t count, const uint16_t* indices, uint32_t indexCount,
                                       const L3D_EFFECT_TEXSLOT* slot);

// One depth-sorted element: the renderer's element description followed by its own vertex array.
struct _L3D_EFFECT_ZSDPART {
  // Flag bits.
  static constexpr uint32_t kElement = 0x1, kKeepOrder = 0x2;
  _L3D_EFFECT_ZSDPART* next = nullptr;
  uint32_t vertexCount = 0;
  const L3D_RENDERER_VERTEX* vertices = nullptr;
  const L3D_RENDERER_VERTEX* sortVertices = nullptr;
  uint32_t indexCount = 0;
  const uint16_t* indices = nullptr;
  L3DEffectDrawCallback callback = nullptr;
  const L3D_EFFECT_TEXSLOT* textureKey = nullptr;
  uint32_t flags = 0;
  kosm::DArray<L3D_RENDERER_VERTEX, 256> vertexArray;
};

struct _L3D_EFFECT_ZSDPART_ALLOC {
  _L3D_EFFECT_ZSDPART elements[64];
};

// A colour as the vertices take it: ARGB bytes, each component 255 from 1 up, 0 from 0 down (and for
// NaN), else c x 255 + 0.5 truncated.
uint32_t l3dEffectPackColor(const float color[4]);

class L3DEffectManager : public kosm::DObject {
 public:
  L3DEffectManager() = default;
  ~L3DEffectManager() override { Destroy(); }
  L3DEffectManager(const L3DEffectManager&) = delete;
  L3DEffectManager& operator=(const L3DEffectManager&) = delete;

  // ---- Definition and data files ----
  // Shares the host; everything starts empty.
  void Create(L3DEffectHost* host);
  // Stops every instance, releases the data (and their sound groups) and the definition.
  void ReleaseAll();
  // ReleaseAll, then every pool, key, tracker and drawing array, and the host.
  void Destroy();
  // Loads the definition "<name>.dat" of the pack (ReleaseAll first). A missing file leaves it empty.
  void SetProp(uint32_t pack, const char* name);
  // Loads "<name>.dat" of the pack as data `id` (an NNID, not 0, not loaded yet). A missing file
  // gives a data with no effects. The pointer stays valid until ReleaseAll.
  L3D_EFFECT_DATA* LoadData(uint32_t id, uint32_t pack, const char* name);
  void SetSeGroups(L3D_EFFECT_DATA* data, uint32_t count, L3DSeGroup* const* groups);
  L3D_EFFECT_DATA* GetFirstData();
  L3D_EFFECT_DATA* FindData(uint32_t id);

  // ---- Instances ----
  // Starts effect `effect` of the data. Offset, rotation and scale are read during the call; the
  // owner and the edges are kept and must stay valid until the instance stops or its key is
  // detached. A null data or an effect number out of range is a warning and starts nothing.
  void Play(L3D_EFFECT_DATA* data, uint32_t effect, uint32_t delay, int32_t lifetime, const float offset[3],
            const float rotation[4], const float scale[3], const void* key, const L3D_TRANSFORM* owner,
            const float* edgeA, const float* edgeB);
  void PlayOwned(const L3D_TRANSFORM* owner, const void* key, L3D_EFFECT_DATA* data, uint32_t effect,
                 int32_t lifetime, const float offset[3], const float rotation[4], const float scale[3]);
  void Stop(L3D_EFFECT_WORKROOT* instance);
  void StopAll();
  void DetachKey(const void* key);
  // One frame step of every live instance; the frame flag tells whether an order-dependent blend is
  // on screen.
  void Task();
  uint32_t GetFrameFlag() const { return frameFlag; }

  // ---- Drawing ----
  void Draw(bool sorted);
  // The effect draw callback: states, blend, texture, one unbuffered indexed draw.
  static void _DrawCallback(L3DEffectHost& host, const L3D_RENDERER_VERTEX* vertices, uint32_t count,
                            const uint16_t* indices, uint32_t indexCount, const L3D_EFFECT_TEXSLOT* slot);

  // ---- Internal steps (public for the renderer's maintenance and for tests) ----
  void _LoadProp(uint32_t pack, const char* name);
  void _LoadData(L3D_EFFECT_DATA& data);
  void _LoadDataPart(L3D_EFFECT_PARTDATA& part, kosm::DData& stream, const L3D_EFFECT_DATA& data,
                     uint32_t version, uint32_t root, int32_t partNumber);
  void _CheckImage(int32_t value, const L3D_EFFECT_DATA& data, uint32_t root, int32_t part, uint32_t event);
  void _CheckModel(int32_t value, const L3D_EFFECT_DATA& data, uint32_t root, int32_t part, uint32_t event);
  // One step of a part; true when it finished (and was freed).
  bool _TaskPart(L3D_EFFECT_WORKPART* part);
  // The stages of a part's step: the clock; the events due, which stop at a spawn whose part must
  // step at once (returned) or end the part (`ended`); then the animated properties and matrices.
  struct PartStep {
    L3D_EFFECT_WORKPART* part = nullptr;
    bool first = false;
    bool refresh = false;
    // Jumps fired in this step: a jump fires at most once per step.
    uint32_t firedJumps[16] = {};
    uint32_t firedCount = 0;
    std::vector<uint32_t> moreJumps;
  };
  // The steps in progress, kept between frames so a steady frame allocates nothing; a deque, so a step
  // stays where it is while others are pushed above it.
  std::deque<PartStep> partSteps_;
  void _BeginPartStep(PartStep& step, L3D_EFFECT_WORKPART* part);
  L3D_EFFECT_WORKPART* _PartEvents(PartStep& step, bool& ended);
  void _PartMotion(PartStep& step);
  void _InitPart(L3D_EFFECT_WORKPART& part, L3D_EFFECT_WORKROOT* root, const L3D_EFFECT_PARTDATA* data,
                 int32_t baseOrder);
  void _FreePart(L3D_EFFECT_WORKPART* part);
  // The vertex builder: appends the part's vertices (in view space) to the array.
  template <class Array>
  bool _BuildVertices(const L3DEffectDrawView& view, const L3D_EFFECT_WORKPART& part,
                      const L3D_EFFECT_IMAGE& image, Array& array, uint32_t& baseVertex,
                      const uint16_t*& indices, uint32_t& indexCount);
  const L3D_EFFECT_TEXSLOT* _Slot(const L3D_EFFECT_IMAGE& image) const;
  L3D_EFFECT_WORKROOT* GetFirstInstance() const { return live; }

  L3DEffectHost* host = nullptr;

  // Definition.
  uint32_t defPack = 0;
  char defName[kL3dEffectNameSize] = {};
  uint32_t textureCount = 0;
  kosm::rcptr<L3D_EFFECT_TEXTURE> textures;
  uint32_t imageCount = 0;
  kosm::rcptr<L3D_EFFECT_IMAGE> images;
  uint32_t modelCount = 0;
  kosm::rcptr<L3D_EFFECT_MODEL> models;
  kosm::DList<L3D_EFFECT_DATA> loadedData;

  // Instances.
  L3D_EFFECT_WORKROOT* live = nullptr;
  kosm::DList<L3D_EFFECT_WORKPART_ALLOC> partBlocks;
  uint32_t freePartCount = 0;
  kosm::DBuffer<L3D_EFFECT_WORKPART*, 256> freeParts;
  kosm::DList<L3D_EFFECT_WORKROOT_ALLOC> rootBlocks;
  uint32_t freeRootCount = 0;
  kosm::DBuffer<L3D_EFFECT_WORKROOT*, 128> freeRoots;
  uint32_t keyCount = 0;
  kosm::DBuffer<L3D_EFFECT_KEY, 64> keys;
  kosm::DList<L3D_EFFECT_TRACKER_ALLOC> trackerBlocks;
  uint32_t freeTrackerCount = 0;
  kosm::DBuffer<L3D_EFFECT_TRACKER*, 256> freeTrackers;
  uint32_t frameFlag = 0;

  // Drawing.
  kosm::DList<_L3D_EFFECT_ZSDPART_ALLOC> elementBlocks;
  uint32_t elementCount = 0;
  kosm::DBuffer<_L3D_EFFECT_ZSDPART*, 64> elements;
  kosm::DArray<L3D_RENDERER_VERTEX, 768> sharedVertices;
  kosm::DArray<uint16_t, 2304> sharedIndices;

 private:
  L3D_EFFECT_WORKROOT* _TakeRoot();
  L3D_EFFECT_WORKPART* _TakePart();
  L3D_EFFECT_TRACKER* _TakeTracker();
  void _DrawListInsert(L3D_EFFECT_WORKPART& part, int32_t key);
  void _DrawListRemove(L3D_EFFECT_WORKPART& part);
  void _ColorRefresh(L3D_EFFECT_WORKPART& part);
  bool _RandomRotation(const float axisBase[3], const float axisRange[3], float angleBase, float angleRange,
                       float q[4]);
  void _Trail(L3D_EFFECT_WORKPART& part);
  void _Event(L3D_EFFECT_WORKPART& part, const L3D_EFFECT_EVENT& event, bool& refresh);
};
