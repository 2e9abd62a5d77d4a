// Sprite renderers and the sprite tree: parenting, levels, the transform and draw passes, batching.
// Trees are walked without recursion (parent links and sibling order), so a long chain built by a
// script cannot exhaust the stack.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "velsprite/velSprite.h"
#include "velsprite/velSpriteAnimation.h"
#include "velsprite/velSpriteInternal.h"

namespace {

// Angles whose magnitude is below this are stored as zero and clear their axis flag, so
// rebuildRotation skips that axis entirely.
constexpr float kRotationEpsilon = 0.00001f;
// Two alpha-test thresholds closer than this count as equal when batching, so tiny float
// differences do not split a batch.
constexpr float kThresholdEpsilon = 0.00001f;
// Level lists are walked every frame; a script asking for more gets this many.
constexpr int32_t kMaxLevels = 0x10000;

// Rotation quaternion with w as the real part; {0, 0, 0, 1} is the identity.
struct Quaternion {
  float x, y, z, w;
};

// Hamilton product. It is not commutative, so the order of the calls in rebuildRotation fixes the
// order in which the axes combine.
Quaternion multiply(const Quaternion& a, const Quaternion& b) {
  return Quaternion{
      a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Composes a half-angle quaternion for each flagged axis as Y·X·Z, then writes the matching
// rotation matrix into s->rotation. An axis without its flag is skipped, so no flags gives the
// identity. Example: only rotationZ = π/2 gives h = π/4 and q = (0, 0, √½, √½), so m[0][0] = 0,
// m[0][1] = 1, m[1][0] = −1, m[1][1] = 0 and m[2][2] = 1.
void rebuildRotation(VelSprite* s) {
  Quaternion q{0.0f, 0.0f, 0.0f, 1.0f};
  if (s->flags & VEL_SPRITE_ROTATION_Y) {
    const float h = s->rotationY * 0.5f;
    q = multiply(q, Quaternion{0.0f, std::sin(h), 0.0f, std::cos(h)});
  }
  if (s->flags & VEL_SPRITE_ROTATION_X) {
    const float h = s->rotationX * 0.5f;
    q = multiply(q, Quaternion{std::sin(h), 0.0f, 0.0f, std::cos(h)});
  }
  if (s->flags & VEL_SPRITE_ROTATION_Z) {
    const float h = s->rotationZ * 0.5f;
    q = multiply(q, Quaternion{0.0f, 0.0f, std::sin(h), std::cos(h)});
  }
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  // m aliases the sprite's own array, so the writes below update the sprite directly.
  float(*m)[3] = s->rotation;
  m[0][0] = 1.0f - 2.0f * y * y - 2.0f * z * z;
  m[0][1] = 2.0f * x * y + 2.0f * z * w;
  m[0][2] = 2.0f * x * z - 2.0f * y * w;
  m[1][0] = 2.0f * x * y - 2.0f * z * w;
  m[1][1] = 1.0f - 2.0f * x * x - 2.0f * z * z;
  m[1][2] = 2.0f * y * z + 2.0f * x * w;
  m[2][0] = 2.0f * x * z + 2.0f * y * w;
  m[2][1] = 2.0f * y * z - 2.0f * x * w;
  m[2][2] = 1.0f - 2.0f * x * x - 2.0f * y * y;
}

void setIdentity(float m[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = i == j ? 1.0f : 0.0f;
}

// Placement and modes of a dirty, visible sprite against its parent's view state of this frame.
void recomputeView(VelSprite* s, const VelSpriteViewState* parent) {
  // v is the sprite's own view state, which its children read as their parent state later in the
  // same walk.
  VelSpriteViewState& v = s->view;
  // Clearing QUAD_VALID makes drawOne rebuild the quad from the new world matrix before it is
  // drawn.
  s->flags &= ~(VEL_SPRITE_DIRTY | VEL_SPRITE_QUAD_VALID);
  // The matrix is rebuilt only when a rotation setter changed an angle since the last recompute.
  if (s->flags & VEL_SPRITE_ROTATION_DIRTY) {
    s->flags &= ~VEL_SPRITE_ROTATION_DIRTY;
    rebuildRotation(s);
  }
  // local is a 4×3 affine matrix. Rows 0 and 1 are the rotated axes scaled by scaleX and scaleY,
  // row 2 is zeroed so the sprite stays flat, and row 3 is the translation.
  float local[4][3];
  for (int j = 0; j < 3; ++j) {
    local[0][j] = s->rotation[0][j] * s->scaleX;
    local[1][j] = s->rotation[1][j] * s->scaleY;
    local[2][j] = 0.0f;
  }
  // With a transform, the scaled basis is multiplied by the transform's 3×3 part, and the position
  // is added to the transform's translation row. Without one, the position alone is the
  // translation.
  if (s->flags & VEL_SPRITE_TRANSFORM) {
    const float(*t)[3] = s->transform;
    float product[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        product[i][j] = local[i][0] * t[0][j] + local[i][1] * t[1][j] + local[i][2] * t[2][j];
    // This replaces only rows 0–2; row 3 is written just after.
    std::memcpy(local, product, sizeof(product));
    local[3][0] = t[3][0] + s->posX;
    local[3][1] = t[3][1] + s->posY;
    local[3][2] = t[3][2] + s->posZ;
  } else {
    local[3][0] = s->posX;
    local[3][1] = s->posY;
    local[3][2] = s->posZ;
  }
  // Negates columns 0 and 2 of every row, translation included. Negating two columns keeps the
  // sign of the basis's determinant.
  if (s->flags & VEL_SPRITE_REVERSE_X) {
    for (int i = 0; i < 4; ++i) {
      local[i][0] = -local[i][0];
      local[i][2] = -local[i][2];
    }
  }
  // The same with columns 1 and 2. With both flags set, x and y are negated and z ends up
  // unchanged.
  if (s->flags & VEL_SPRITE_REVERSE_Y) {
    for (int i = 0; i < 4; ++i) {
      local[i][1] = -local[i][1];
      local[i][2] = -local[i][2];
    }
  }
  // world = local · parent world. The parent's translation row is added to row 3 only, so it moves
  // the sprite's origin but not its axes.
  const float(*p)[3] = parent->world;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) {
      v.world[i][j] = local[i][0] * p[0][j] + local[i][1] * p[1][j] + local[i][2] * p[2][j];
      if (i == 3) v.world[i][j] = v.world[i][j] + p[3][j];
    }
  // A zero blend or scaling inherits the parent's value. A zero alpha-test mode inherits the
  // parent's mode and threshold together.
  v.blend = s->blend != 0 ? s->blend : parent->blend;
  if (s->alphatest != 0) {
    v.alphatest = s->alphatest;
    v.threshold = s->alphatestThreshold;
  } else {
    v.alphatest = parent->alphatest;
    v.threshold = parent->threshold;
  }
  // Mode 1 always carries threshold 0, so mode-1 batches never split over a threshold.
  if (v.alphatest == 1) v.threshold = 0.0f;
  v.scaling = s->scaling != 0 ? s->scaling : parent->scaling;
  // Colour and alpha multiply down the tree: a sprite alpha of 0.5 under a parent at 0.5 gives
  // 0.25.
  v.color[0] = s->colorRed * parent->color[0];
  v.color[1] = s->colorGreen * parent->color[1];
  v.color[2] = s->colorBlue * parent->color[2];
  v.color[3] = s->alpha * parent->color[3];
}

// One sprite of the transform pass: the cheap test inline, the arithmetic only for dirty, visible ones.
inline void transformOne(VelSprite* s, const VelSpriteViewState* parent) {
  const bool dirty = (s->flags & VEL_SPRITE_DIRTY) != 0 || (parent->bits & VEL_SPRITE_VIEW_DIRTY) != 0;
  const bool visible = (s->flags & VEL_SPRITE_SHOW) != 0 && (parent->bits & VEL_SPRITE_VIEW_VISIBLE) != 0;
  // Assigning rather than OR-ing also clears bits that a walk set in an earlier frame, such as
  // transformAndDrawTree's kInTree.
  s->view.bits = (dirty ? VEL_SPRITE_VIEW_DIRTY : 0u) | (visible ? VEL_SPRITE_VIEW_VISIBLE : 0u);
  if (dirty && visible) {
    recomputeView(s, parent);
  } else {
    // A hidden sprite keeps its dirt, so it is recomputed once shown again.
    s->flags = dirty ? (s->flags | VEL_SPRITE_DIRTY) : (s->flags & ~VEL_SPRITE_DIRTY);
  }
}

// Builds four vertices around an anchor. The anchor is the rect origin plus the sprite origin plus
// the padding on the leading edge. Positions go through the x/y part of the world matrix; texture
// coordinates are in image texels. Example: a 32×16 rect at (64, 0) with origin (16, 8) gives x
// from −16 to 16, y from −8 to 8, u from 64 to 96 and v from 0 to 16.
void rebuildQuad(VelSprite* s) {
  const VelSpriteRect* rect = s->rect;
  const float width = static_cast<float>(rect->width);
  const float height = static_cast<float>(rect->height);
  float u0 = static_cast<float>(rect->x), u1 = static_cast<float>(rect->x + rect->width);
  float v0 = static_cast<float>(rect->y), v1 = static_cast<float>(rect->y + rect->height);
  uint32_t padX = rect->paddingLeft, padY = rect->paddingTop;
  // Reversing swaps the texture coordinates and takes the padding from the opposite side, while
  // positions stay put.
  if (s->flags & VEL_SPRITE_RECT_REVERSE_X) {
    std::swap(u0, u1);
    padX = rect->paddingRight;
  }
  if (s->flags & VEL_SPRITE_RECT_REVERSE_Y) {
    std::swap(v0, v1);
    padY = rect->paddingBottom;
  }
  const float ex = static_cast<float>(rect->originX) + s->originX + static_cast<float>(padX);
  const float ey = static_cast<float>(rect->originY) + s->originY + static_cast<float>(padY);
  // Corners in the order (min x, min y), (min x, max y), (max x, min y), (max x, max y); drawOne
  // copies them into a batch as one group of four.
  const float corners[4][4] = {{-ex, -ey, u0, v0},
                               {-ex, height - ey, u0, v1},
                               {width - ex, -ey, u1, v0},
                               {width - ex, height - ey, u1, v1}};
  // Only rows 0, 1 and 3 of world and their x and y columns are used; depth is dropped.
  const float(*m)[3] = s->view.world;
  for (int k = 0; k < 4; ++k) {
    VelSpriteVertex& out = s->view.quad[k];
    const float x = corners[k][0], y = corners[k][1];
    out.x = x * m[0][0] + y * m[1][0] + m[3][0];
    out.y = x * m[0][1] + y * m[1][1] + m[3][1];
    out.u = corners[k][2];
    out.v = corners[k][3];
    out.r = s->view.color[0];
    out.g = s->view.color[1];
    out.b = s->view.color[2];
    out.a = s->view.color[3];
  }
}

// True when the sprite cannot join batch b: any part of the state differs, or the batch carries a
// wipe, which no sprite is ever appended to.
bool keyDiffers(const VelSpriteBatch& b, const VelSpriteSurface* surface, const VelSpriteViewState& v) {
  return b.surface != surface || b.wipe != nullptr || b.scaling != v.scaling || b.blend != v.blend ||
         b.alphatest != v.alphatest || std::fabs(b.threshold - v.threshold) > kThresholdEpsilon;
}

// A sprite without a rect draws nothing, although the walks still visit its children. A sprite
// that does not fit the current batch opens the next one. Once every batch is in use, the batches
// go to the device and filling restarts at batch 0.
inline void drawOne(VelSpriteRenderer* r, VelSprite* s) {
  if (s->rect == nullptr) return;
  if ((s->flags & VEL_SPRITE_QUAD_VALID) == 0) {
    s->flags |= VEL_SPRITE_QUAD_VALID;
    rebuildQuad(s);
  }
  VelSpriteSurface* surface = s->rect->image->surface;
  const VelSpriteViewState& v = s->view;
  VelSpriteBatch* batch = &r->batches[r->currentBatch];
  // A nonempty batch is left when the sprite's four vertices would overflow it or its key differs.
  if (batch->count != 0 && (batch->count + 4 > VEL_SPRITE_BATCH_VERTICES || keyDiffers(*batch, surface, v))) {
    if (r->currentBatch < VEL_SPRITE_BATCH_COUNT - 1) {
      ++r->currentBatch;
    } else {
      // Flushing resets currentBatch to 0 and empties every batch, so the batch fetched next is
      // empty.
      velSpriteFlushBatches(r);
    }
    batch = &r->batches[r->currentBatch];
  }
  // An empty batch takes the sprite's key. This covers a freshly advanced batch, a flushed one and
  // the first sprite of a frame.
  if (batch->count == 0) {
    batch->surface = surface;
    batch->wipe = nullptr;
    batch->scaling = v.scaling;
    batch->blend = v.blend;
    batch->alphatest = v.alphatest;
    batch->threshold = v.threshold;
  }
  std::memcpy(&batch->vertices[batch->count], v.quad, sizeof(v.quad));
  batch->count += 4;
}

// Children with a level are skipped: they are drawn from their level list instead.
VelSprite* firstLevelless(const VelSprite* s) {
  auto* c = velSpriteFirst<VelSprite>(&s->children);
  while (c != nullptr && c->level != -1) c = velSpriteNext<VelSprite>(&s->children, c);
  return c;
}

// The next sibling without a level. s must have a parent.
VelSprite* nextLevelless(const VelSprite* s) {
  const VelList* list = &s->parent->children;
  auto* c = velSpriteNext<VelSprite>(list, s);
  while (c != nullptr && c->level != -1) c = velSpriteNext<VelSprite>(list, c);
  return c;
}

// The sprite after s in a pre-order walk of top's subtree, or null at its end.
const VelSprite* nextInSubtree(const VelSprite* s, const VelSprite* top) {
  if (const VelSprite* child = velSpriteFirst<const VelSprite>(&s->children)) return child;
  // The climb stops at top, so top's own siblings are never visited.
  for (; s != top; s = s->parent) {
    if (const VelSprite* next = velSpriteNext<const VelSprite>(&s->parent->children, s)) return next;
  }
  return nullptr;
}

// Whether parent is s or lies below it. Walks up from parent and down through s's subtree in step,
// so the answer costs the smaller of the parent's depth and the subtree's size: building a long
// chain one sprite at a time stays linear.
bool isSelfOrDescendant(const VelSprite* parent, const VelSprite* s) {
  const VelSprite* up = parent;
  const VelSprite* down = s;
  for (;;) {
    // Example: when parent is a direct child c of s, the first round finds no match, then up
    // becomes s and the second round returns true.
    if (up == s || down == parent) return true;
    // A null up means parent's ancestry ended without meeting s. A null down means s's subtree
    // ended without meeting parent. Either way, parent is not under s.
    if (up == nullptr || down == nullptr) return false;
    up = up->parent;
    down = nextInSubtree(down, s);
  }
}

// The list that holds s: its parent's children, or the renderer's roots for a top-level sprite.
VelList* siblingList(VelSprite* s) {
  return s->parent != nullptr ? &s->parent->children : &s->renderer->roots;
}

// Builds four root states indexed by mirror bits (1 for X, 2 for Y). Each scales the renderer's
// virtual size to the screen. On a mirrored axis the translation sits at the far edge, so negated
// coordinates land back on screen. Example: 640-wide renderer on a 1280 screen gives sx = 2 and tx
// = 1280; a mirrored root at x 100 ends at −200 + 1280 = 1080.
void buildRootStates(VelSpriteRenderer* r, uint32_t screenWidth, uint32_t screenHeight) {
  const float sx = static_cast<float>(screenWidth) / static_cast<float>(r->width);
  const float sy = static_cast<float>(screenHeight) / static_cast<float>(r->height);
  const float tx = static_cast<float>(r->width) * sx;
  const float ty = static_cast<float>(r->height) * sy;
  for (int k = 0; k < 4; ++k) {
    VelSpriteViewState& v = r->rootStates[k];
    std::memset(&v, 0, sizeof(v));
    // These values are what a sprite with zero (inherit) settings resolves to. The state is never
    // dirty, so dirt reaches trees only through sprite flags.
    v.bits = VEL_SPRITE_VIEW_VISIBLE;
    v.blend = 1;
    v.alphatest = 1;
    v.threshold = 0.0f;
    v.scaling = 2;
    for (float& c : v.color) c = 1.0f;
    v.world[0][0] = sx;
    v.world[1][1] = sy;
    v.world[2][2] = 1.0f;
    v.world[3][0] = (k & 1) ? tx : 0.0f;
    v.world[3][1] = (k & 2) ? ty : 0.0f;
  }
}

// The parenting steps, with the checks done by the caller.
void moveSprite(VelSprite* s, VelSprite* parent) {
  // The temporary hold plus the final velSpriteDropHolder settle the counts. Example: a
  // script-released sprite held only by its old parent goes 1 → 2 → 1 → 0 when moved to the roots,
  // and is destroyed. Moved under a new parent instead, it ends at 1 and survives.
  ++s->holderCount;  // temporary hold
  if (s->parent != nullptr) {
    velListUnlink(&s->parent->children, s);
    if (s->holderCount != 0) --s->holderCount;  // the old parent's hold
  } else {
    velListUnlink(&s->renderer->roots, s);
  }
  // Its parent state changes, so its view must be recomputed.
  s->flags |= VEL_SPRITE_DIRTY;
  s->parent = parent;
  if (parent != nullptr) {
    velListAppend(&parent->children, s);
    ++s->holderCount;
  } else {
    velListAppend(&s->renderer->roots, s);
  }
  if (velSpriteDropHolder(&s->holderCount, &s->scriptCount)) velSpriteDestroy(s);
}

}  // namespace

// Level counts outside 0..kMaxLevels are clamped with a warning: −5 becomes 0, 100000 becomes
// 65536. A zero width or height means the screen's size. The root states are built once, from the
// screen size at creation.
VelSpriteRenderer* velSpriteCreateRenderer(VelSpriteEngine* engine, uint32_t width, uint32_t height,
                                           int32_t levelCount) {
  auto* r = static_cast<VelSpriteRenderer*>(velSpriteAllocate(VEL_SPRITE_POOL_RENDERERS));
  r->speed = 1.0f;
  r->speed1024 = 1024;
  r->engine = engine;
  velListAppend(&engine->renderers, r);
  velListInit(&r->formats, offsetof(VelSpriteTextFormat, link), nullptr, nullptr);
  velListInit(&r->rects, offsetof(VelSpriteRect, link), nullptr, nullptr);
  // Rects in texts are linked through textLink, separate from the rects list's link, so a rect can
  // sit in both lists.
  velListInit(&r->texts, offsetof(VelSpriteRect, textLink), nullptr, nullptr);
  velListInit(&r->animations, offsetof(VelSpriteAnimation, link), nullptr, nullptr);
  velListInit(&r->roots, offsetof(VelSprite, link), nullptr, nullptr);
  if (levelCount < 0 || levelCount > kMaxLevels) {
    velLogPrintf(VEL_LOG_WARNING, u"Warning: [%s] level count out of range(%d)", "velSpriteCreateRenderer",
                 levelCount);
    levelCount = levelCount < 0 ? 0 : kMaxLevels;
  }
  r->levelCount = static_cast<uint32_t>(levelCount);
  r->levels = nullptr;
  if (r->levelCount != 0) {
    r->levels = static_cast<VelList*>(velMemoryCheck(std::malloc(sizeof(VelList) * r->levelCount)));
    for (uint32_t i = 0; i < r->levelCount; ++i) {
      velListInit(&r->levels[i], offsetof(VelSprite, levelLink), nullptr, nullptr);
    }
  }
  r->currentBatch = 0;
  for (VelSpriteBatch& b : r->batches) b.count = 0;
  uint32_t screenWidth = 0, screenHeight = 0;
  engine->device.deviceGetScreenSize(&screenWidth, &screenHeight, engine->device.context);
  r->width = width != 0 ? width : screenWidth;
  r->height = height != 0 ? height : screenHeight;
  buildRootStates(r, screenWidth, screenHeight);
  return r;
}

// Destroying a root moves its surviving children to the end of roots, so the loop repeats until
// roots is empty. Sprites are destroyed before rects so their rect holds are already dropped. The
// level lists are freed only after every sprite has left them.
void velSpriteDestroyRenderer(VelSpriteRenderer* r) {
  while (auto* root = velSpriteFirst<VelSprite>(&r->roots)) velSpriteDestroy(root);
  while (auto* block = static_cast<VelSpriteAnimation*>(velListGetFirst(&r->animations))) {
    velSpriteDestroyAnimation(block);
  }
  velSpriteDestroyRects(r);
  std::free(r->levels);
  velListUnlink(&r->engine->renderers, r);
  velSpriteFree(VEL_SPRITE_POOL_RENDERERS, r);
}

void velSpriteSetRendererSpeed(VelSpriteRenderer* r, float speed) {
  r->speed = speed;
  // Fixed point in 1/1024 frames, used as the typing budget: a speed of 1.5 gives 1536. The
  // saturating rounding keeps any float in range.
  r->speed1024 = velSpriteRoundToInt(static_cast<double>(speed) * 1024.0);
}

// Each frame types the queued texts, then animates each root. The next element is read before each
// call, because a finished text is cancelled, which removes its rect from texts.
void velSpriteUpdateRenderer(VelSpriteRenderer* r) {
  for (auto* rect = static_cast<VelSpriteRect*>(velListGetFirst(&r->texts)); rect != nullptr;) {
    auto* next = static_cast<VelSpriteRect*>(velListGetNext(&r->texts, rect));
    velSpriteTypeText(rect, r->speed1024);
    rect = next;
  }
  for (auto* s = velSpriteFirst<VelSprite>(&r->roots); s != nullptr;) {
    auto* next = velSpriteNext<VelSprite>(&r->roots, s);
    velSpriteAnimate(s, r->speed);
    s = next;
  }
}

// Iterative pre-order walk. Parents come before children, so each sprite's parent view is already
// this frame's when it is read.
void velSpriteUpdateTransform(VelSpriteRenderer* /*renderer*/, VelSprite* root,
                              const VelSpriteViewState* rootState) {
  VelSprite* s = root;
  for (;;) {
    transformOne(s, s == root ? rootState : &s->parent->view);
    if (auto* child = velSpriteFirst<VelSprite>(&s->children)) {
      s = child;
      continue;
    }
    for (;;) {
      if (s == root) return;
      if (auto* next = velSpriteNext<VelSprite>(&s->parent->children, s)) {
        s = next;
        break;
      }
      s = s->parent;
    }
  }
}

// Draws top if it is visible, then its visible descendants that have no level, in pre-order. A
// hidden sprite's subtree is skipped. top is drawn even though it has a level. Nothing is
// transformed here; the views come from the root pass of this frame.
void velSpriteDrawTree(VelSpriteRenderer* r, VelSprite* top) {
  VelSprite* s = top;
  for (;;) {
    VelSprite* child = nullptr;
    if (s->view.bits & VEL_SPRITE_VIEW_VISIBLE) {
      drawOne(r, s);
      child = firstLevelless(s);
    }
    if (child != nullptr) {
      s = child;
      continue;
    }
    for (;;) {
      if (s == top) return;
      if (VelSprite* next = nextLevelless(s)) {
        s = next;
        break;
      }
      s = s->parent;
    }
  }
}

namespace {

// The transform pass and the draw pass of one root's tree in a single pre-order walk: a sprite is
// drawn with the tree when it and every sprite between it and the root have no level, and it is
// visible. The order of the drawn quads is the draw pass's.
void transformAndDrawTree(VelSpriteRenderer* r, VelSprite* root, const VelSpriteViewState* rootState) {
  // Set on each sprite that belongs to the root's own tree part, visible or not, so its children
  // can test it. transformOne clears it the next frame.
  constexpr uint32_t kInTree = 1u << 3;  // view bit, this walk only: drawn with the root's tree
  VelSprite* s = root;
  for (;;) {
    const VelSpriteViewState* parent = s == root ? rootState : &s->parent->view;
    transformOne(s, parent);
    // A sprite with a level, and everything below it, is transformed here but drawn later from the
    // level lists. That way the level draws see this frame's views.
    if (s->level == -1 && (s == root || (parent->bits & kInTree))) {
      s->view.bits |= kInTree;
      if (s->view.bits & VEL_SPRITE_VIEW_VISIBLE) drawOne(r, s);
    }
    if (VelSprite* child = velSpriteFirst<VelSprite>(&s->children)) {
      s = child;
      continue;
    }
    for (;;) {
      if (s == root) return;
      if (VelSprite* next = velSpriteNext<VelSprite>(&s->parent->children, s)) {
        s = next;
        break;
      }
      s = s->parent;
    }
  }
}

}  // namespace

// Sends batches 0..currentBatch, leaving out the current one when it is empty, then empties them.
// Example: currentBatch 2 holding 12 vertices renders 3 batches; batch 0 empty renders nothing.
void velSpriteFlushBatches(VelSpriteRenderer* r) {
  const VelSpriteDevice& d = r->engine->device;
  if (r->batches[r->currentBatch].count != 0) {
    d.deviceRender(d.context, r->batches, r->currentBatch + 1);
  } else if (r->currentBatch > 0) {
    d.deviceRender(d.context, r->batches, r->currentBatch);
  }
  for (uint32_t i = 0; i <= r->currentBatch; ++i) r->batches[i].count = 0;
  r->currentBatch = 0;
}

// All root trees are drawn first, each with the root state chosen by that root's mirror flags.
// Then the level trees follow, lowest level first. One final flush follows all of them.
void velSpriteDrawRenderer(VelSpriteRenderer* r) {
  const VelSpriteDevice& d = r->engine->device;
  d.deviceBegin(d.context);
  for (auto* s = velSpriteFirst<VelSprite>(&r->roots); s != nullptr;
       s = velSpriteNext<VelSprite>(&r->roots, s)) {
    const uint32_t mirror =
        ((s->flags & VEL_SPRITE_REVERSE_X) ? 1u : 0u) | ((s->flags & VEL_SPRITE_REVERSE_Y) ? 2u : 0u);
    transformAndDrawTree(r, s, &r->rootStates[mirror]);
  }
  for (uint32_t level = 0; level < r->levelCount; ++level) {
    for (auto* s = velSpriteFirst<VelSprite>(&r->levels[level]); s != nullptr;
         s = velSpriteNext<VelSprite>(&r->levels[level], s)) {
      velSpriteDrawTree(r, s);
    }
  }
  velSpriteFlushBatches(r);
  d.deviceEnd(d.context);
}

// ---- Sprites ------------------------------------------------------------------------------------

VelSprite* velSpriteCreate(VelSpriteRenderer* r) {
  // A new sprite is appended to the end of roots. It is shown and dirty, so its first frame
  // computes its view. It has no level, and its script count is 1 for the caller's handle. The
  // memset leaves the position, origin, rect and inherit-mode settings at zero.
  auto* s = static_cast<VelSprite*>(velSpriteAllocate(VEL_SPRITE_POOL_SPRITES));
  std::memset(s, 0, sizeof(*s));
  s->level = -1;
  velListInit(&s->children, offsetof(VelSprite, link), nullptr, nullptr);
  s->flags = VEL_SPRITE_DIRTY | VEL_SPRITE_SHOW;
  s->scaleX = s->scaleY = 1.0f;
  setIdentity(s->rotation);
  s->colorRed = s->colorGreen = s->colorBlue = s->alpha = 1.0f;
  s->animationSpeed = 1.0f;
  s->effectiveSpeed = 1.0f;
  s->scriptCount = 1;
  s->renderer = r;
  velListAppend(&r->roots, s);
  return s;
}

// Destroys sprite whatever its counts. Each child becomes a root at the end of the roots list. A
// child with no remaining holder or script count is destroyed in turn before the next child is
// handled.
void velSpriteDestroy(VelSprite* sprite) {
  // Depth first without recursion: a child that only its parent kept alive is destroyed before the
  // next child moves, as the parenting steps would do; dyingParent says whose destruction resumes.
  VelSprite* s = sprite;
  s->dyingParent = nullptr;
  // Dropping the rect first releases this sprite's hold on it, which may destroy the rect.
  velSpriteSetRect(s, nullptr);
  for (;;) {
    // Always the first child, because it is unlinked right away.
    if (auto* c = velSpriteFirst<VelSprite>(&s->children)) {
      velListUnlink(&s->children, c);
      if (c->holderCount != 0) --c->holderCount;  // the parent's hold
      c->flags |= VEL_SPRITE_DIRTY;
      c->parent = nullptr;
      velListAppend(&c->renderer->roots, c);
      // The walk descends into c, so c's own children are handled before s resumes.
      if (c->holderCount == 0 && c->scriptCount == 0) {
        c->dyingParent = s;
        velSpriteSetRect(c, nullptr);
        s = c;
      }
      continue;
    }
    // s has no children left. Its fields are read before it is freed.
    VelSprite* resume = s->dyingParent;
    const bool last = s == sprite;
    VelSpriteRenderer* r = s->renderer;
    if (s->level >= 0) velListUnlink(&r->levels[s->level], s);
    velSpriteDetachAnimation(s);
    velListUnlink(siblingList(s), s);
    velSpriteFree(VEL_SPRITE_POOL_SPRITES, s);
    // The requested sprite is freed last, after all of its dying descendants.
    if (last) return;
    s = resume;
  }
}

// Drops the caller's count. The sprite is destroyed only if no parent holds it either.
void velSpriteRelease(VelSprite* s) {
  if (velSpriteDropScript(&s->holderCount, &s->scriptCount)) velSpriteDestroy(s);
}

// Setting the same rect does nothing, and a rect of another renderer is ignored. The new rect is
// held before the old one is released. Clearing QUAD_VALID rebuilds the quad with the new size and
// texture coordinates.
void velSpriteSetRect(VelSprite* s, VelSpriteRect* rect) {
  if (rect == s->rect) return;
  if (rect != nullptr && rect->renderer != s->renderer) return;
  VelSpriteRect* old = s->rect;
  s->rect = rect;
  if (rect != nullptr) ++rect->holderCount;
  s->flags &= ~VEL_SPRITE_QUAD_VALID;
  if (old != nullptr && velSpriteDropHolder(&old->holderCount, &old->scriptCount)) velSpriteDestroyRect(old);
}

// Setting the same parent, a parent of another renderer, or a parent that would close a cycle does
// nothing. Otherwise s is appended last among the new parent's children.
void velSpriteSetParent(VelSprite* s, VelSprite* parent) {
  if (parent == s->parent) return;
  if (parent != nullptr) {
    if (parent->renderer != s->renderer) return;
    // A sprite under itself would make every tree walk run forever.
    if (isSelfOrDescendant(parent, s)) return;
  }
  moveSprite(s, parent);
}

// −1 removes the level; 0..levelCount−1 are valid. Anything else returns VEL_BAD_ARGUMENT and
// keeps the old level. A new level appends the sprite at the end of that level's list. The sprite
// is not marked dirty, since the level changes only draw order.
int32_t velSpriteSetLevel(VelSprite* s, int32_t level) {
  VelSpriteRenderer* r = s->renderer;
  if (level < -1 || (level >= 0 && static_cast<uint32_t>(level) >= r->levelCount)) return VEL_BAD_ARGUMENT;
  if (level == s->level) return VEL_OK;
  if (s->level >= 0) velListUnlink(&r->levels[s->level], s);
  s->level = level;
  if (level >= 0) velListAppend(&r->levels[level], s);
  return VEL_OK;
}

void velSpriteMarkDirty(VelSprite* s) { s->flags |= VEL_SPRITE_DIRTY; }

// The origin affects only the quad, so only QUAD_VALID is cleared and the view is left as it is.
void velSpriteSetOrigin(VelSprite* s, float x, float y) {
  s->originX = x;
  s->originY = y;
  s->flags &= ~VEL_SPRITE_QUAD_VALID;
}

void velSpriteSetPos(VelSprite* s, float x, float y) {
  s->posX = x;
  s->posY = y;
  s->flags |= VEL_SPRITE_DIRTY;
}

void velSpriteSetScale(VelSprite* s, float x, float y) {
  s->scaleX = x;
  s->scaleY = y;
  s->flags |= VEL_SPRITE_DIRTY;
}

// Axis 0 is X, 1 is Y, 2 is Z; any other axis is ignored. ROTATION_DIRTY asks recomputeView to
// rebuild the matrix.
void velSpriteSetRotation(VelSprite* s, int32_t axis, float radians) {
  static constexpr uint32_t kBits[3] = {VEL_SPRITE_ROTATION_X, VEL_SPRITE_ROTATION_Y, VEL_SPRITE_ROTATION_Z};
  if (axis < 0 || axis > 2) return;
  float* slot = axis == 0 ? &s->rotationX : axis == 1 ? &s->rotationY : &s->rotationZ;
  if (std::fabs(radians) < kRotationEpsilon) {
    *slot = 0.0f;
    s->flags &= ~kBits[axis];
  } else {
    *slot = radians;
    s->flags |= kBits[axis];
  }
  s->flags |= VEL_SPRITE_DIRTY | VEL_SPRITE_ROTATION_DIRTY;
}

// 0 inherits the parent's blend.
void velSpriteSetBlend(VelSprite* s, int32_t blend) {
  s->blend = blend;
  s->flags |= VEL_SPRITE_DIRTY;
}

// Mode 0 inherits the parent's mode and threshold; mode 1 discards the threshold.
void velSpriteSetAlphatest(VelSprite* s, int32_t mode, float threshold) {
  s->alphatest = mode;
  s->alphatestThreshold = threshold;
  s->flags |= VEL_SPRITE_DIRTY;
}

// 0 inherits the parent's scaling.
void velSpriteSetScaling(VelSprite* s, int32_t scaling) {
  s->scaling = scaling;
  s->flags |= VEL_SPRITE_DIRTY;
}

// These multiply with the parent's colour.
void velSpriteSetColor(VelSprite* s, float red, float green, float blue) {
  s->colorRed = red;
  s->colorGreen = green;
  s->colorBlue = blue;
  s->flags |= VEL_SPRITE_DIRTY;
}

void velSpriteSetAlpha(VelSprite* s, float alpha) {
  s->alpha = alpha;
  s->flags |= VEL_SPRITE_DIRTY;
}

// On a root, the reverse flags also pick which root state it uses.
void velSpriteSetReverse(VelSprite* s, bool x, bool y) {
  s->flags = (s->flags & ~(VEL_SPRITE_REVERSE_X | VEL_SPRITE_REVERSE_Y)) | (x ? VEL_SPRITE_REVERSE_X : 0u) |
             (y ? VEL_SPRITE_REVERSE_Y : 0u) | VEL_SPRITE_DIRTY;
}

// Marking the sprite dirty makes recomputeView clear QUAD_VALID, so the swapped texture
// coordinates take effect.
void velSpriteSetRectReverse(VelSprite* s, bool x, bool y) {
  s->flags = (s->flags & ~(VEL_SPRITE_RECT_REVERSE_X | VEL_SPRITE_RECT_REVERSE_Y)) |
             (x ? VEL_SPRITE_RECT_REVERSE_X : 0u) | (y ? VEL_SPRITE_RECT_REVERSE_Y : 0u) | VEL_SPRITE_DIRTY;
}

// This does not mark the sprite dirty: visibility is re-read every frame, and a sprite that became
// dirty while hidden has kept its DIRTY flag.
void velSpriteSetShow(VelSprite* s, bool show) {
  s->flags = show ? (s->flags | VEL_SPRITE_SHOW) : (s->flags & ~VEL_SPRITE_SHOW);
}

// matrix supplies sizeof(s->transform) bytes, the 4×3 layout that recomputeView reads. Null
// switches the transform off and leaves the stored values.
void velSpriteSetTransform(VelSprite* s, const float* matrix) {
  if (matrix != nullptr) {
    std::memcpy(s->transform, matrix, sizeof(s->transform));
    s->flags |= VEL_SPRITE_TRANSFORM;
  } else {
    s->flags &= ~VEL_SPRITE_TRANSFORM;
  }
  s->flags |= VEL_SPRITE_DIRTY;
}

// Only stored; the view is not affected.
void velSpriteSetAnimationSpeed(VelSprite* s, float speed) { s->animationSpeed = speed; }
