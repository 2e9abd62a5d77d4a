// Effect drawing: the vertex builder (user models and the seven built-in shapes, in view space), the
// depth-sorted and batched modes, and the draw callback with the blend table.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "model3d/L3DEffectManager.h"
#include "model3d/L3DEffectUtil.h"
#include "platform/d3d9/D3D9Device.h"
#include "render3d/core/TvMath.h"
#include "render3d/core/l3dReport.h"
#include "render3d/device/L3DDevice.h"

namespace {

// Direct3D blend factors and comparison functions.
constexpr uint32_t kZero = 1, kOne = 2, kSrcAlpha = 5, kInvSrcAlpha = 6, kDestColor = 9, kInvDestColor = 10;
constexpr uint32_t kCmpGreater = 5, kCmpGreaterEqual = 7;

struct BlendMode {
  bool depthWritesOff;
  uint32_t src, dest, srcAlpha, destAlpha;
  uint32_t alphaFunc;  // 0: no alpha test
  uint32_t alphaRef;
};

constexpr BlendMode kBlendModes[kL3dEffectBlendCount] = {
    {true, kSrcAlpha, kInvSrcAlpha, kZero, kInvSrcAlpha, kCmpGreater, 0},
    {true, kSrcAlpha, kOne, kZero, kOne, kCmpGreater, 0},
    {true, kOne, kInvSrcAlpha, kZero, kOne, 0, 0},
    {true, kDestColor, kZero, kZero, kOne, 0, 0},
    {true, kInvDestColor, kInvSrcAlpha, kZero, kOne, 0, 0},
    {true, kDestColor, kOne, kZero, kOne, 0, 0},
    {false, kOne, kZero, kZero, kZero, kCmpGreaterEqual, 255},
    {false, kSrcAlpha, kInvSrcAlpha, kZero, kInvSrcAlpha, kCmpGreater, 0},
    {true, kOne, kOne, kZero, kOne, 0, 0},
    {true, kDestColor, kSrcAlpha, kZero, kOne, 0, 0},
    {true, kInvDestColor, kZero, kZero, kOne, 0, 0},
    {true, kOne, kOne, kOne, kOne, 0, 0},
};

// Blends the renderer keeps in triangle order instead of sorting.
bool keepsOrder(uint32_t blend) {
  return blend == 1 || blend == 6 || blend == 7 || blend == 8 || blend == 11;
}

constexpr uint16_t kQuadIndices[6] = {0, 1, 2, 2, 1, 3};
constexpr uint16_t kCrossIndices[24] = {0, 1, 2, 2, 1, 3, 2, 3, 4,  4,  3, 5,
                                        6, 7, 8, 8, 7, 9, 8, 9, 10, 10, 9, 11};

constexpr std::array<uint16_t, 72> makeStarIndices() {
  std::array<uint16_t, 72> out{};
  int n = 0;
  for (int b = 0; b < 27; b += 9) {
    const int quads[4][4] = {{b, b + 1, b + 2, b + 3},
                             {b + 2, b + 3, b + 4, b + 5},
                             {b + 1, b + 6, b + 3, b + 7},
                             {b + 3, b + 7, b + 5, b + 8}};
    for (const auto& q : quads) {
      // Quad (a, e, f, d): triangles a-e-f and f-e-d.
      const int tri[6] = {q[0], q[1], q[2], q[2], q[1], q[3]};
      for (int i : tri) out[n++] = uint16_t(i);
    }
  }
  return out;
}
constexpr std::array<uint16_t, 72> kStarIndices = makeStarIndices();

// 66 quads of the trail ribbon, more than the 63 that 64 points need.
constexpr uint32_t kStripQuads = 66;
constexpr std::array<uint16_t, 6 * kStripQuads> makeStripIndices() {
  std::array<uint16_t, 6 * kStripQuads> out{};
  for (uint32_t k = 0; k < kStripQuads; ++k) {
    const uint16_t v = uint16_t(2 * k);
    const uint16_t tri[6] = {
        v, uint16_t(v + 1), uint16_t(v + 2), uint16_t(v + 2), uint16_t(v + 1), uint16_t(v + 3)};
    for (int i = 0; i < 6; ++i) out[6 * k + i] = tri[i];
  }
  return out;
}
constexpr std::array<uint16_t, 6 * kStripQuads> kStripIndices = makeStripIndices();

}  // namespace

// Four components at once and without branches: the lanes hold blue, green, red and alpha, the packed
// word's bytes from the lowest up. Only components strictly between 0 and 1 are scaled (the others
// scale as 0 and are replaced), so every conversion is in range.
uint32_t l3dEffectPackColor(const float color[4]) {
  typedef int32_t Ints4 __attribute__((vector_size(16)));
  const lmat::Row c = {color[2], color[1], color[0], color[3]};
  const Ints4 full = c >= 1.0f;
  const Ints4 between = (c > 0.0f) & ~full;  // false for a NaN
  const lmat::Row kept = std::bit_cast<lmat::Row>(std::bit_cast<Ints4>(c) & between);
  const Ints4 scaled =
      __builtin_convertvector(kept * 255.0f + 0.5f, Ints4);  // truncated, as c x 255 + 0.5 is
  const Ints4 v = (scaled & between) | (Ints4{255, 255, 255, 255} & full);
  return uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
}

namespace {

// A vertex is written as four stores over its host record: (position, weights[0]),
// (weights[1..3], indices), (normal, diffuse) and tex. The fields drawing does not use are zero.
static_assert(sizeof(L3D_RENDERER_VERTEX) == 56 && offsetof(L3D_RENDERER_VERTEX, weights) == 12 &&
              offsetof(L3D_RENDERER_VERTEX, indices) == 28 && offsetof(L3D_RENDERER_VERTEX, normal) == 32 &&
              offsetof(L3D_RENDERER_VERTEX, diffuse) == 44 && offsetof(L3D_RENDERER_VERTEX, tex) == 48);

typedef uint32_t Bits4 __attribute__((vector_size(16)));

// (0, 0, 0, colour): the normal and the diffuse colour of every vertex of a part.
inline Bits4 normalAndColor(uint32_t color) { return Bits4{0, 0, 0, color}; }

// Every field once, so the arrays, reused frame after frame, are never cleared first.
inline void putVertex(L3D_RENDERER_VERTEX& v, lmat::Row position, Bits4 normalColor, float u, float tv_) {
  auto* bytes = reinterpret_cast<unsigned char*>(&v);
  // Lane 3 (w) becomes weights[0] = 0; the mask keeps the bits of x, y and z as they are.
  const Bits4 head = std::bit_cast<Bits4>(position) & Bits4{~0u, ~0u, ~0u, 0};
  const Bits4 zero = {0, 0, 0, 0};
  const float tex[2] = {u, tv_};
  std::memcpy(bytes, &head, 16);
  std::memcpy(bytes + 16, &zero, 16);
  std::memcpy(bytes + 32, &normalColor, 16);
  std::memcpy(bytes + 48, tex, 8);
}

// The vertex at (x, y, z) transformed by m with the division by w.
inline void setVertex(L3D_RENDERER_VERTEX& v, const lmat::Rows& m, float x, float y, float z, float u,
                      float tv_, Bits4 color) {
  putVertex(v, tv::divideByW(tv::vec3TransformRow(m, x, y, z)), color, u, tv_);
}

// Whether any lane of a comparison's result is set (one movmskps where SSE is there).
inline bool anyLane(Bits4 mask) {
#if defined(__SSE__)
  return __builtin_ia32_movmskps(std::bit_cast<lmat::Row>(mask)) != 0;
#else
  return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

inline lmat::Row splat(float f) { return lmat::Row{f, f, f, f}; }

// Four trail points' ends transformed by the view at once, a coordinate per vector: lane k of x, y,
// z, w is what tv::vec3TransformRow makes of point k, product by product in the same order, then the
// division by w where w is not exactly 1, as tv::divideByW does it per point. The result is laid
// back out a point per row, lane 3 (weights[0] of the vertex) zero.
struct TrailView {
  lmat::Row m[4][4];  // element (r, c) of the view in every lane

  explicit TrailView(const LMat& view) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m[r][c] = splat(view.m[r][c]);
  }

  void Transform(lmat::Row x, lmat::Row y, lmat::Row z, lmat::Row out[4]) const {
    lmat::Row o[4];
    for (int c = 0; c < 4; ++c) {
      lmat::Row s = x * m[0][c];
      s = s + y * m[1][c];
      s = s + z * m[2][c];
      o[c] = s + m[3][c];
    }
    const Bits4 divide = std::bit_cast<Bits4>(o[3] != 1.0f);
    if (anyLane(divide)) {
      const lmat::Row r = 1.0f / o[3];
      for (int c = 0; c < 3; ++c)
        o[c] = std::bit_cast<lmat::Row>((std::bit_cast<Bits4>(o[c] * r) & divide) |
                                        (std::bit_cast<Bits4>(o[c]) & ~divide));
    }
    const lmat::Row zero = {0, 0, 0, 0};
    const lmat::Row xy01 = __builtin_shufflevector(o[0], o[1], 0, 4, 1, 5);
    const lmat::Row xy23 = __builtin_shufflevector(o[0], o[1], 2, 6, 3, 7);
    const lmat::Row z01 = __builtin_shufflevector(o[2], zero, 0, 4, 1, 5);
    const lmat::Row z23 = __builtin_shufflevector(o[2], zero, 2, 6, 3, 7);
    out[0] = __builtin_shufflevector(xy01, z01, 0, 1, 4, 5);
    out[1] = __builtin_shufflevector(xy01, z01, 2, 3, 6, 7);
    out[2] = __builtin_shufflevector(xy23, z23, 0, 1, 4, 5);
    out[3] = __builtin_shufflevector(xy23, z23, 2, 3, 6, 7);
  }
};

// A vertex whose position row already has lane 3 zero.
inline void putTrailVertex(L3D_RENDERER_VERTEX& v, lmat::Row position, Bits4 normalColor, const float* tex) {
  auto* bytes = reinterpret_cast<unsigned char*>(&v);
  const Bits4 zero = {0, 0, 0, 0};
  std::memcpy(bytes, &position, 16);
  std::memcpy(bytes + 16, &zero, 16);
  std::memcpy(bytes + 32, &normalColor, 16);
  std::memcpy(bytes + 48, tex, 8);
}

// Whether m gives w exactly 1 to every point with finite coordinates: its column 3 is (0, 0, 0, 1)
// (zeros of either sign), so x w0 + y w1 + z w2 is a zero and adding 1 makes 1.
inline bool keepsWOne(const lmat::Rows& m) {
  return m.r0[3] == 0.0f && m.r1[3] == 0.0f && m.r2[3] == 0.0f && m.r3[3] == 1.0f;
}

// A quad's four corners with texture coordinates (L, T), (L, B), (R, T), (R, B). When w is known to
// be 1 the division by it (which would change nothing) is not tested for per corner.
inline void putQuad(L3D_RENDERER_VERTEX* out, const lmat::Rows& m, const float (&p)[4][3], float L, float T,
                    float R, float B, Bits4 color, bool finite) {
  const float u[4] = {L, L, R, R}, v[4] = {T, B, T, B};
  if (finite && keepsWOne(m)) {
    for (int k = 0; k < 4; ++k)
      putVertex(out[k], tv::vec3TransformRow(m, p[k][0], p[k][1], p[k][2]), color, u[k], v[k]);
  } else {
    for (int k = 0; k < 4; ++k) setVertex(out[k], m, p[k][0], p[k][1], p[k][2], u[k], v[k], color);
  }
}

}  // namespace

struct L3DEffectDrawView {
  explicit L3DEffectDrawView(const LMat& v) : view(v), rows(lmat::LoadRows(v.m)), trail(v) {}
  const LMat& view;
  lmat::Rows rows;
  TrailView trail;
};

const L3D_EFFECT_TEXSLOT* L3DEffectManager::_Slot(const L3D_EFFECT_IMAGE& image) const {
  // Checked before the slot is indexed: a file may name any texture and blend.
  if (image.texture >= textureCount)
    l3dError(u8"[L3DEffectManager::Draw] テクスチャ番号が不正(%u/%u)", image.texture, textureCount);
  if (image.blend >= kL3dEffectBlendCount)
    l3dError(u8"[L3DEffectManager::Draw] 未対応のblend(%d)", int32_t(image.blend));
  return &textures[image.texture].slots[image.blend];
}

template <class Array>
bool L3DEffectManager::_BuildVertices(const L3DEffectDrawView& drawView, const L3D_EFFECT_WORKPART& part,
                                      const L3D_EFFECT_IMAGE& image, Array& array, uint32_t& baseVertex,
                                      const uint16_t*& indices, uint32_t& indexCount) {
  baseVertex = array.count;
  const LMat& view = drawView.view;
  // M = world x V, for every shape but the trail (world positions, V alone) and the billboard.
  // Formed in registers: the product is used at once and never stored.
  auto worldView = [&]() { return lmat::Multiply(lmat::LoadRows(part.world.m), drawView.rows); };
  const Bits4 color = normalAndColor(part.shownPacked);
  const float L = image.left, T = image.top, R = image.right, B = image.bottom;
  const float um = (L + R) * 0.5f, vm = (T + B) * 0.5f;
  const float px = image.pivotX, py = image.pivotY;
  const bool finite = std::isfinite(px) && std::isfinite(py);
  auto grow = [&](uint32_t n) {
    array.Resize(baseVertex + n);
    return array.Get() + baseVertex;
  };

  if (part.model >= 0) {
    if (uint32_t(part.model) >= modelCount)
      l3dError(u8"[L3DEffectManager::Draw] 未対応のモデル(%d)", part.model);
    const L3D_EFFECT_MODEL& model = models[uint32_t(part.model)];
    if (model.indexCount != 0 && model.maxIndex >= model.vertexCount)
      l3dError(u8"[L3DEffectManager::Draw] モデル%dの頂点番号が不正(%u/%u)", part.model, model.maxIndex,
               model.vertexCount);
    L3D_RENDERER_VERTEX* out = grow(model.vertexCount);
    const lmat::Rows m = worldView();
    for (uint32_t i = 0; i < model.vertexCount; ++i) {
      const L3D_EFFECT_MODEL_VERTEX& mv = model.vertices[i];
      float c[4];
      for (int k = 0; k < 4; ++k) c[k] = mv.color[k] * part.shownColor[k];
      setVertex(out[i], m, mv.position[0], mv.position[1], mv.position[2], L + (R - L) * mv.u,
                T + (B - T) * mv.v, normalAndColor(l3dEffectPackColor(c)));
    }
    indices = model.indices.Get();
    indexCount = model.indexCount;
    return true;
  }

  switch (part.model) {
    case -1:
    case -4: {
      lmat::Rows with;
      if (part.model == -4) {
        // S x Rp x Bv x Tp x V: faces the camera, turned by the part's own rotation, sized by the
        // instance's and the part's scales, ignoring the parents' rotation and scale.
        const L3D_EFFECT_WORKROOT& root = *part.root;
        LMat s, bv = LMat::Identity(), tp, billboard;
        LMat::Scaling(s, root.scaleMatrix.m[0][0] * part.scale[0], root.scaleMatrix.m[1][1] * part.scale[1],
                      root.scaleMatrix.m[2][2] * part.scale[2]);
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) bv.m[r][c] = view.m[c][r];
        const float origin[3] = {0, 0, 0};
        float at[3];
        tv::vec3TransformCoord(part.world, origin, at);
        l3dMatTranslation(tp, at);
        LMat::Multiply(billboard, s, part.rotMatrix);
        LMat::Multiply(billboard, billboard, bv);
        LMat::Multiply(billboard, billboard, tp);
        LMat::Multiply(billboard, billboard, view);
        with = lmat::LoadRows(billboard.m);
      } else {
        with = worldView();
      }
      const float corners[4][3] = {{-px, py, 0}, {-px, py - 1, 0}, {1 - px, py, 0}, {1 - px, py - 1, 0}};
      putQuad(grow(4), with, corners, L, T, R, B, color, finite);
      indices = kQuadIndices;
      indexCount = 6;
      return true;
    }
    case -6: {
      const float corners[4][3] = {{0, py, px}, {0, py - 1, px}, {0, py, px - 1}, {0, py - 1, px - 1}};
      putQuad(grow(4), worldView(), corners, L, T, R, B, color, finite);
      indices = kQuadIndices;
      indexCount = 6;
      return true;
    }
    case -7: {
      const float corners[4][3] = {{-px, 0, -py}, {-px, 0, 1 - py}, {1 - px, 0, -py}, {1 - px, 0, 1 - py}};
      putQuad(grow(4), worldView(), corners, L, T, R, B, color, finite);
      indices = kQuadIndices;
      indexCount = 6;
      return true;
    }
    case -2: {
      L3D_RENDERER_VERTEX* out = grow(12);
      const lmat::Rows m = worldView();
      const float us[3] = {L, um, R};
      for (int strip = 0; strip < 2; ++strip) {
        for (int c = 0; c < 3; ++c) {
          const float h = float(c) * 0.5f - px;
          L3D_RENDERER_VERTEX* v = out + strip * 6 + c * 2;
          if (strip == 0) {
            setVertex(v[0], m, h, py, 0, us[c], T, color);
            setVertex(v[1], m, h, py - 1, 0, us[c], B, color);
          } else {
            setVertex(v[0], m, 0, py, h, us[c], T, color);
            setVertex(v[1], m, 0, py - 1, h, us[c], B, color);
          }
        }
      }
      indices = kCrossIndices;
      indexCount = 24;
      return true;
    }
    case -3: {
      L3D_RENDERER_VERTEX* out = grow(27);
      const lmat::Rows m = worldView();
      const float us[3] = {L, um, R}, vs[3] = {T, vm, B};
      constexpr int kOrder[9][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
      for (int grid = 0; grid < 3; ++grid) {
        for (int i = 0; i < 9; ++i) {
          const int c = kOrder[i][0], r = kOrder[i][1];
          const float h = float(c) * 0.5f - px, g = py - float(r) * 0.5f;
          L3D_RENDERER_VERTEX& v = out[grid * 9 + i];
          if (grid == 0)
            setVertex(v, m, h, g, 0, us[c], vs[r], color);
          else if (grid == 1)
            setVertex(v, m, 0, g, h, us[c], vs[r], color);
          else
            setVertex(v, m, g, 0, h, us[c], vs[r], color);
        }
      }
      indices = kStarIndices.data();
      indexCount = 72;
      return true;
    }
    case -5: {
      const L3D_EFFECT_TRACKER* t = part.tracker;
      if (!t) return false;
      const uint32_t n = t->count + t->provisional;
      if (n < 2) return false;
      L3D_RENDERER_VERTEX* out = grow(2 * n);
      const TrailView& v = drawView.trail;
      const float du = (R - L) * t->inverseLife;  // the product u takes first, once
      const lmat::Row Lv = splat(L), duv = splat(du), Tv = splat(T), Bv = splat(B);
      const uint32_t s = t->first;
      // Whole groups of four: the slots past the last point are read (they exist) but not drawn.
      for (uint32_t i = 0; i < n; i += 4) {
        lmat::Row a[4], b[4];
        v.Transform(lmat::LoadRow(t->ax + s + i), lmat::LoadRow(t->ay + s + i), lmat::LoadRow(t->az + s + i),
                    a);
        v.Transform(lmat::LoadRow(t->bx + s + i), lmat::LoadRow(t->by + s + i), lmat::LoadRow(t->bz + s + i),
                    b);
        const lmat::Row u = Lv + duv * lmat::LoadRow(t->lives + s + i);
        // (u, T) and (u, B) pairs of points 0-1 and 2-3.
        const lmat::Row texA[2] = {__builtin_shufflevector(u, Tv, 0, 4, 1, 5),
                                   __builtin_shufflevector(u, Tv, 2, 6, 3, 7)};
        const lmat::Row texB[2] = {__builtin_shufflevector(u, Bv, 0, 4, 1, 5),
                                   __builtin_shufflevector(u, Bv, 2, 6, 3, 7)};
        const uint32_t shown = n - i < 4 ? n - i : 4;
        L3D_RENDERER_VERTEX* o = out + 2 * i;
        for (uint32_t k = 0; k < shown; ++k) {
          const float* ta = reinterpret_cast<const float*>(&texA[k >> 1]) + 2 * (k & 1);
          const float* tb = reinterpret_cast<const float*>(&texB[k >> 1]) + 2 * (k & 1);
          putTrailVertex(o[2 * k], a[k], color, ta);
          putTrailVertex(o[2 * k + 1], b[k], color, tb);
        }
      }
      indices = kStripIndices.data();
      indexCount = 6 * (n - 1);
      return true;
    }
    default:
      l3dError(u8"[L3DEffectManager::Draw] 未対応のモデル(%d)", part.model);
  }
}

void L3DEffectManager::Draw(bool sorted) {
  if (!host) return;
  const LMat& view = host->GetView();
  const L3DEffectDrawView drawView(view);
  auto imageOf = [&](const L3D_EFFECT_WORKPART& part) -> const L3D_EFFECT_IMAGE& {
    if (part.image < 0 || uint32_t(part.image) >= imageCount)
      l3dError(u8"[L3DEffectManager::_TaskPart] img番号が不正(%d/%d)", part.image, int32_t(imageCount));
    return images[uint32_t(part.image)];
  };

  if (sorted) {
    for (L3D_EFFECT_WORKROOT* instance = live; instance; instance = instance->liveNext) {
      if (instance->holdFlags & L3D_EFFECT_WORKROOT::kHidden) continue;
      uint32_t n = 0;
      for (L3D_EFFECT_WORKPART* part = instance->drawList; part; part = part->drawNext) {
        if (n == elementCount) {
          kosm::rcptr<_L3D_EFFECT_ZSDPART_ALLOC> block;
          block.New();
          elementBlocks.AddTail(block);
          elements.Resize(elementCount + 64);
          for (_L3D_EFFECT_ZSDPART& e : block->elements) {
            e.callback = &L3DEffectManager::_DrawCallback;
            elements[elementCount++] = &e;
          }
        }
        _L3D_EFFECT_ZSDPART& element = *elements[n++];
        element.vertexArray.Resize(0);
        const L3D_EFFECT_IMAGE& image = imageOf(*part);
        element.textureKey = _Slot(image);
        element.flags =
            _L3D_EFFECT_ZSDPART::kElement | (keepsOrder(image.blend) ? _L3D_EFFECT_ZSDPART::kKeepOrder : 0);
        uint32_t base = 0;
        if (!_BuildVertices(drawView, *part, image, element.vertexArray, base, element.indices,
                            element.indexCount)) {
          --n;
          continue;
        }
        if (base != 0) l3dError(u8"[L3DEffectManager::Draw] indexOffsetは0でないとおかしい(%u)", base);
        element.vertexCount = element.vertexArray.count;
        element.vertices = element.sortVertices = element.vertexArray.Get();
      }
      if (n == 0) continue;
      LMat m;
      LMat::Multiply(m, instance->rootPart.world, view);
      const float origin[3] = {0, 0, 0};
      float position[3];
      tv::vec3TransformCoord(m, origin, position);
      for (uint32_t i = 0; i < n; ++i) elements[i]->next = i + 1 < n ? elements[i + 1] : nullptr;
      host->RegistZSortGroup(position, elements[0]);
    }
    return;
  }

  sharedVertices.Resize(0);
  sharedIndices.Resize(0);
  const L3D_EFFECT_TEXSLOT* current = nullptr;
  auto flush = [&]() {
    if (sharedVertices.count != 0)
      _DrawCallback(*host, sharedVertices.Get(), sharedVertices.count, sharedIndices.Get(),
                    sharedIndices.count, current);
  };
  for (L3D_EFFECT_WORKROOT* instance = live; instance; instance = instance->liveNext) {
    if (instance->holdFlags & L3D_EFFECT_WORKROOT::kHidden) continue;
    for (L3D_EFFECT_WORKPART* part = instance->drawList; part; part = part->drawNext) {
      const L3D_EFFECT_IMAGE& image = imageOf(*part);
      const L3D_EFFECT_TEXSLOT* slot = _Slot(image);
      if (slot != current) {
        flush();
        sharedVertices.Resize(0);
        sharedIndices.Resize(0);
        current = slot;
      }
      uint32_t base = 0, count = 0;
      const uint16_t* indices = nullptr;
      if (!_BuildVertices(drawView, *part, image, sharedVertices, base, indices, count)) continue;
      const uint32_t added = sharedVertices.count - base;
      // 16-bit indices: a batch holds at most 65535 indices, and every index plus the base fits.
      if (base != 0 && (uint64_t(sharedIndices.count) + count > 65535 || uint64_t(base) + added > 65536)) {
        _DrawCallback(*host, sharedVertices.Get(), base, sharedIndices.Get(), sharedIndices.count, current);
        L3D_RENDERER_VERTEX* v = sharedVertices.Get();
        for (uint32_t i = 0; i < added; ++i) v[i] = v[base + i];
        sharedVertices.Resize(added);
        sharedIndices.Resize(0);
        base = 0;
      }
      const uint32_t at = sharedIndices.count;
      sharedIndices.Resize(at + count);
      uint16_t* out = sharedIndices.Get() + at;
      for (uint32_t i = 0; i < count; ++i) out[i] = uint16_t(indices[i] + base);
    }
  }
  flush();
}

void L3DEffectManager::_DrawCallback(L3DEffectHost& host, const L3D_RENDERER_VERTEX* vertices, uint32_t count,
                                     const uint16_t* indices, uint32_t indexCount,
                                     const L3D_EFFECT_TEXSLOT* slot) {
  using namespace platform;
  L3DDevice* device = host.GetDevice();
  if (!device || !device->GetDevice()) return;
  device->ResetStates();
  device->SetStateRender(D3DRS_CULLMODE, 1);
  device->SetStateRender(D3DRS_ALPHABLENDENABLE, 1);
  device->SetStateRender(D3DRS_SEPARATEALPHABLENDENABLE, 1);
  const LMat identity = LMat::Identity();
  host.SetTransform(identity, identity, host.GetProjection());
  if (slot->blend >= kL3dEffectBlendCount)
    l3dError(u8"[L3DEffectManager::Draw] 未対応のblend(%d)", int32_t(slot->blend));
  const BlendMode& mode = kBlendModes[slot->blend];
  if (mode.depthWritesOff) device->SetStateRender(D3DRS_ZWRITEENABLE, 0);
  device->SetStateRender(D3DRS_SRCBLEND, mode.src);
  device->SetStateRender(D3DRS_DESTBLEND, mode.dest);
  device->SetStateRender(D3DRS_SRCBLENDALPHA, mode.srcAlpha);
  device->SetStateRender(D3DRS_DESTBLENDALPHA, mode.destAlpha);
  if (mode.alphaFunc != 0) {
    device->SetStateRender(D3DRS_ALPHATESTENABLE, 1);
    device->SetStateRender(D3DRS_ALPHAFUNC, mode.alphaFunc);
    device->SetStateRender(D3DRS_ALPHAREF, mode.alphaRef);
  }
  device->SetStateTexture(0, slot->texture);
  device->FlushStates();
  host.drawBytes.Resize(count * kL3dRendererVertexSize);
  l3dStoreVertices(host.drawBytes.Get(), vertices, count);
  device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, count, indexCount / 3, indices, host.drawBytes.Get(),
                                 kL3dRendererVertexSize);
}
