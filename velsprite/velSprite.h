// The second-generation sprite module: a framework-style module (vel prefix, module state, records
// from growable fixed-block pools) that draws sprite trees through a device table it never looks
// behind. One sprite engine per running game engine owns images and font entries; each of its
// renderers owns sprites, rects, text formats, queued texts and animation blocks.
//
// Records that scripts hold (image, rect, text format, sprite, animation block) carry a script count
// and a holder count; a record is destroyed as soon as a decrement leaves both at zero.
// Every function runs on the main thread; nothing is locked. Pool exhaustion is fatal through the log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/memory/velMemory.h"

// Device objects, opaque to the module: the device that fills the table defines them.
struct VelSpriteSurface;
struct VelSpriteFont;
struct VelSpriteWipe;

inline constexpr uint32_t VEL_SPRITE_BATCH_VERTICES = 512;
inline constexpr uint32_t VEL_SPRITE_BATCH_COUNT = 128;

// One batch vertex: screen pixels, texel coordinates in the surface's logical pixels, colour 0..1.
struct VelSpriteVertex {
  float x, y, u, v, r, g, b, a;
};

// A run of quads (four vertices each: top-left, bottom-left, top-right, bottom-right) that share one
// surface and one set of drawing modes.
struct VelSpriteBatch {
  VelSpriteSurface* surface;
  VelSpriteWipe* wipe;  // always null from this module
  int32_t scaling;
  int32_t blend;
  int32_t alphatest;
  float threshold;
  uint32_t count;  // vertices, 0..512
  alignas(16) VelSpriteVertex vertices[VEL_SPRITE_BATCH_VERTICES];
};

// The device table: a context and 21 operations in slot order. Each engine keeps its own copy.
struct VelSpriteDevice {
  void* context;
  void (*deviceGetScreenSize)(uint32_t* width, uint32_t* height, void* context);
  void (*deviceBegin)(void* context);
  void (*deviceEnd)(void* context);
  void (*deviceRender)(void* context, const VelSpriteBatch* batches, uint32_t count);
  VelSpriteSurface* (*surfaceLoadImage)(void* context, int32_t mode, const char16_t* path);
  VelSpriteSurface* (*surfaceCreateFont)(void* context, uint32_t width, uint32_t height);
  void (*surfaceRelease)(VelSpriteSurface* surface);
  int32_t (*surfaceIsFont)(VelSpriteSurface* surface);
  void (*surfaceGetSize)(uint32_t* width, uint32_t* height, VelSpriteSurface* surface);
  void (*surfaceBeginText)(VelSpriteSurface* surface);
  void (*surfaceEndText)(VelSpriteSurface* surface);
  void (*surfaceFill)(VelSpriteSurface* surface, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                      float red, float green, float blue, float alpha);
  VelSpriteWipe* (*wipeLoad)(void* context, int32_t mode, const char16_t* path);
  void (*wipeRelease)(VelSpriteWipe* wipe);
  void (*wipeSetThreshold)(VelSpriteWipe* wipe, int32_t mode, float threshold);
  void (*wipeSetValues)(VelSpriteWipe* wipe, float width, float height);
  VelSpriteFont* (*fontCreate)(void* context, int32_t size, int32_t flags);
  void (*fontRelease)(VelSpriteFont* font);
  int32_t (*fontRender)(VelSpriteFont* font, char16_t character);
  int32_t (*fontDraw)(VelSpriteSurface* surface, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                      float red, float green, float blue, float alpha, VelSpriteFont* font,
                      const uint8_t* gamma);
  void (*fontGetMetrics)(int32_t* advance, int32_t* lineHeight, VelSpriteFont* font);
};

struct VelSpriteEngine;
struct VelSpriteRenderer;
struct VelSpriteRect;
struct VelSpriteTextFormat;
struct VelSpriteQueuedText;
struct VelSpriteAnimation;
struct VelSpriteAnimationState;

struct VelSpriteEngine {
  VelSpriteDevice device;
  VelList images;  // VelSpriteImage
  VelHash imageTable;
  VelList fonts;      // VelSpriteFontEntry
  VelList renderers;  // in creation order
  VelListLink link;
};

struct VelSpriteImage {
  char16_t* key;  // normalised path (owned), null for a text image
  uint32_t holderCount;
  uint32_t scriptCount;
  VelSpriteSurface* surface;
  VelSpriteEngine* engine;
  VelListLink link;
};

// One per distinct pixel size of an engine's text formats; lives until the engine goes.
struct VelSpriteFontEntry {
  int32_t size;
  VelSpriteFont* font;
  VelListLink link;
};

// View-state bits.
inline constexpr uint32_t VEL_SPRITE_VIEW_DIRTY = 1u << 0;
inline constexpr uint32_t VEL_SPRITE_VIEW_VISIBLE = 1u << 2;

// A sprite's placement and drawing modes for this frame. World rows: x axis, y axis, z axis,
// translation (row vectors).
struct VelSpriteViewState {
  uint32_t bits;
  int32_t blend;
  int32_t alphatest;
  float threshold;
  int32_t scaling;
  float color[4];
  alignas(16) VelSpriteVertex quad[4];
  float world[4][3];
};

struct VelSpriteRenderer {
  uint32_t width;
  uint32_t height;
  float speed;
  int32_t speed1024;                 // typewriter budget per frame
  VelSpriteViewState rootStates[4];  // none, reverse X, reverse Y, both
  VelList formats;                   // VelSpriteTextFormat
  VelList rects;                     // VelSpriteRect
  VelList texts;                     // VelSpriteRect with queued text, through textLink
  VelList animations;                // VelSpriteAnimation
  VelList roots;                     // VelSprite without parent
  uint32_t levelCount;
  VelList* levels;  // levelCount lists of VelSprite through levelLink
  uint32_t currentBatch;
  VelSpriteEngine* engine;
  VelListLink link;
  VelSpriteBatch batches[VEL_SPRITE_BATCH_COUNT];
};

// Sprite flag bits.
inline constexpr uint32_t VEL_SPRITE_DIRTY = 1u << 0;
inline constexpr uint32_t VEL_SPRITE_ROTATION_DIRTY = 1u << 1;
inline constexpr uint32_t VEL_SPRITE_SHOW = 1u << 2;
inline constexpr uint32_t VEL_SPRITE_REVERSE_X = 1u << 3;
inline constexpr uint32_t VEL_SPRITE_REVERSE_Y = 1u << 4;
inline constexpr uint32_t VEL_SPRITE_ROTATION_X = 1u << 5;
inline constexpr uint32_t VEL_SPRITE_ROTATION_Y = 1u << 6;
inline constexpr uint32_t VEL_SPRITE_ROTATION_Z = 1u << 7;
inline constexpr uint32_t VEL_SPRITE_TRANSFORM = 1u << 8;
inline constexpr uint32_t VEL_SPRITE_RECT_REVERSE_X = 1u << 9;
inline constexpr uint32_t VEL_SPRITE_RECT_REVERSE_Y = 1u << 10;
inline constexpr uint32_t VEL_SPRITE_KEEP_ALIVE = 1u << 11;
inline constexpr uint32_t VEL_SPRITE_KEEP_ALIVE_HELD = 1u << 12;
inline constexpr uint32_t VEL_SPRITE_ANIMATING = 1u << 13;
inline constexpr uint32_t VEL_SPRITE_LIST_A_LAST = 1u << 14;
inline constexpr uint32_t VEL_SPRITE_LIST_B_END = 1u << 15;
inline constexpr uint32_t VEL_SPRITE_COUNTDOWN_END = 1u << 16;
inline constexpr uint32_t VEL_SPRITE_QUAD_VALID = 1u << 17;

struct VelSprite {
  // What every draw reads comes first, so an unchanged sprite costs few cache lines.
  uint32_t flags;
  int32_t level;  // -1 for none
  VelSprite* parent;
  VelListLink link;  // parent's children or the renderer's roots
  VelList children;
  VelSpriteRect* rect;  // held
  VelSpriteViewState view;
  VelListLink levelLink;
  float originX, originY;
  float posX, posY, posZ;
  float scaleX, scaleY;
  float rotationX, rotationY, rotationZ;  // radians
  float rotation[3][3];
  int32_t blend;      // 0 inherits
  int32_t alphatest;  // 0 inherits
  float alphatestThreshold;
  int32_t scaling;  // 0 inherits
  float colorRed, colorGreen, colorBlue, alpha;
  float transform[4][3];  // used with VEL_SPRITE_TRANSFORM
  float animationSpeed;
  float effectiveSpeed;           // rate handed to the children's animations this frame
  VelSpriteAnimation* animation;  // held
  VelSpriteAnimationState* animationState;
  uint32_t holderCount;
  uint32_t scriptCount;
  VelSpriteRenderer* renderer;
  VelSprite* dyingParent;  // destruction in progress: the sprite whose destruction resumes after this one
};

// ---- Module and engines -------------------------------------------------------------------------

// Once per process until torn down: the nine pools; registers the teardown to run at exit.
void velSpriteInit();
// Destroys every remaining engine and releases the pools. Does nothing unless initialised.
void velSpriteTerm();

// Copies the table; never null (out of memory is fatal).
VelSpriteEngine* velSpriteCreateEngine(const VelSpriteDevice* device);
// Renderers, then font entries, then every remaining image, whatever scripts still hold.
void velSpriteDestroyEngine(VelSpriteEngine* engine);
void velSpriteUpdateEngine(VelSpriteEngine* engine);
void velSpriteDrawEngine(VelSpriteEngine* engine);

// Script handles: true while the pointer names a live record of that kind (made and not yet
// destroyed), which is how the natives check the pointers scripts hand back before using them.
bool velSpriteIsLiveImage(const void* handle);
bool velSpriteIsLiveRenderer(const void* handle);
bool velSpriteIsLiveSprite(const void* handle);
bool velSpriteIsLiveRect(const void* handle);
bool velSpriteIsLiveTextFormat(const void* handle);

// ---- Images -------------------------------------------------------------------------------------

// One image per normalised path (first 127 units, lower-cased) and engine; a repeated load adds a
// script reference. Null when the device cannot load it.
VelSpriteImage* velSpriteLoadImage(const char16_t* path, VelSpriteEngine* engine);
// A new drawable image for text, never shared; null when the device cannot make it.
VelSpriteImage* velSpriteCreateTextImage(uint32_t width, uint32_t height, VelSpriteEngine* engine);
void velSpriteReleaseImage(VelSpriteImage* image);
void velSpriteDestroyImage(VelSpriteImage* image);

// ---- Renderers ----------------------------------------------------------------------------------

// A zero width or height takes the screen size. Never null.
VelSpriteRenderer* velSpriteCreateRenderer(VelSpriteEngine* engine, uint32_t width, uint32_t height,
                                           int32_t levelCount);
void velSpriteDestroyRenderer(VelSpriteRenderer* renderer);
void velSpriteSetRendererSpeed(VelSpriteRenderer* renderer, float speed);
// Typewriter text first, then the animations of every root sprite's tree.
void velSpriteUpdateRenderer(VelSpriteRenderer* renderer);
void velSpriteDrawRenderer(VelSpriteRenderer* renderer);
// The passes of a renderer draw: transforms of a root's tree, the quads of a sprite and its level-less
// descendants, and handing the batches to the device. A renderer draw runs the first two over each
// root's tree in one walk, and the second alone for sprites on levels.
void velSpriteUpdateTransform(VelSpriteRenderer* renderer, VelSprite* root,
                              const VelSpriteViewState* rootState);
void velSpriteDrawTree(VelSpriteRenderer* renderer, VelSprite* sprite);
void velSpriteFlushBatches(VelSpriteRenderer* renderer);

// ---- Sprites ------------------------------------------------------------------------------------

VelSprite* velSpriteCreate(VelSpriteRenderer* renderer);
// Destroys the sprite now: its children become roots (or go, when only it held them).
void velSpriteDestroy(VelSprite* sprite);
// Script release: script count - 1, destroyed when nothing holds it any more.
void velSpriteRelease(VelSprite* sprite);
// Null drops the rect. A rect of another renderer changes nothing.
void velSpriteSetRect(VelSprite* sprite, VelSpriteRect* rect);
// Null moves the sprite to the roots. A parent in another renderer, the sprite itself or one of its
// descendants changes nothing: a tree stays a tree inside one renderer.
void velSpriteSetParent(VelSprite* sprite, VelSprite* parent);
// -1 or 0..level count - 1; VEL_BAD_ARGUMENT otherwise (nothing changes).
int32_t velSpriteSetLevel(VelSprite* sprite, int32_t level);
void velSpriteSetOrigin(VelSprite* sprite, float x, float y);
void velSpriteSetPos(VelSprite* sprite, float x, float y);
void velSpriteSetScale(VelSprite* sprite, float x, float y);
// Axis 0 x, 1 y, 2 z; radians. Below 0.00001 in magnitude counts as no rotation.
void velSpriteSetRotation(VelSprite* sprite, int32_t axis, float radians);
void velSpriteSetBlend(VelSprite* sprite, int32_t blend);
void velSpriteSetAlphatest(VelSprite* sprite, int32_t mode, float threshold);
void velSpriteSetScaling(VelSprite* sprite, int32_t scaling);
void velSpriteSetColor(VelSprite* sprite, float red, float green, float blue);
void velSpriteSetAlpha(VelSprite* sprite, float alpha);
void velSpriteSetReverse(VelSprite* sprite, bool x, bool y);
void velSpriteSetRectReverse(VelSprite* sprite, bool x, bool y);
void velSpriteSetShow(VelSprite* sprite, bool show);
// Twelve floats, rows 0-2 then the translation row; null removes the transform.
void velSpriteSetTransform(VelSprite* sprite, const float* matrix);
void velSpriteSetAnimationSpeed(VelSprite* sprite, float speed);

// ---- Animation blocks ---------------------------------------------------------------------------

// Null detaches. A block of another renderer changes nothing.
void velSpriteAttachAnimation(VelSprite* sprite, VelSpriteAnimation* block);
// One frame of a sprite tree at the given rate; true when the sprite itself was destroyed.
bool velSpriteAnimate(VelSprite* sprite, float rate);
// One frame of the sprite's block; true when it ended.
bool velSpriteStepAnimation(VelSprite* sprite, float rate);
void velSpriteReleaseAnimation(VelSpriteAnimation* block);
void velSpriteDestroyAnimation(VelSpriteAnimation* block);

// ---- Rects, text formats and typewriter text ----------------------------------------------------

struct VelSpriteRectDesc {
  VelSpriteImage* image;
  uint32_t x, y, width, height;
  uint32_t paddingLeft, paddingTop, paddingRight, paddingBottom;
  int32_t originX, originY;
};

struct VelSpriteRect {
  uint32_t holderCount;
  uint32_t scriptCount;
  VelSpriteImage* image;  // held
  uint32_t x, y, width, height;
  uint32_t paddingLeft, paddingTop, paddingRight, paddingBottom;
  int32_t originX, originY;
  VelSpriteRenderer* renderer;
  VelListLink link;
  VelSpriteQueuedText* text;
  uint32_t drawnWidth, drawnHeight;
  VelListLink textLink;
};

struct VelSpriteTextFormatDesc {
  int32_t flag;  // bit 0: clear, type from the next frame; bit 1: clear and type now
  int32_t fontSize;
  float fontGamma;
  int32_t speed;  // frames per character
  float colorRed, colorGreen, colorBlue;
  int32_t drawX, drawY;
  int32_t marginX, marginY;
};

struct VelSpriteTextFormat {
  uint32_t holderCount;
  uint32_t scriptCount;
  int32_t flag;
  VelSpriteFontEntry* font;
  uint8_t gamma[256];
  int32_t delay;  // 1/1024 frames per character
  float color[4];
  int32_t drawX, drawY;
  int32_t marginX, marginY;
  VelSpriteRenderer* renderer;
  VelListLink link;
};

inline constexpr uint32_t VEL_SPRITE_TEXT_CHUNK_UNITS = 64;

struct VelSpriteTextChunk {
  VelListLink link;
  char16_t units[VEL_SPRITE_TEXT_CHUNK_UNITS];
};

struct VelSpriteQueuedText {
  VelSpriteTextFormat* format;  // held
  VelList chunks;
  VelSpriteTextChunk* chunk;  // current chunk
  uint32_t index;             // in the current chunk
  int32_t flags;
  int64_t wait;  // 1/1024 frames
  int32_t cursorX, cursorY;
};

// Clamps the area to the image (unsigned). Null for a missing image or one of another engine.
VelSpriteRect* velSpriteCreateRect(VelSpriteRenderer* renderer, const VelSpriteRectDesc* description);
void velSpriteReleaseRect(VelSpriteRect* rect);
void velSpriteDestroyRect(VelSpriteRect* rect);
// Null when the device has no font of the size.
VelSpriteTextFormat* velSpriteCreateTextFormat(VelSpriteRenderer* renderer,
                                               const VelSpriteTextFormatDesc* description);
void velSpriteReleaseTextFormat(VelSpriteTextFormat* format);
void velSpriteDestroyTextFormat(VelSpriteTextFormat* format);
// Replaces the rect's text; a null format only cancels. A null text is the empty text. A format of
// another renderer changes nothing.
void velSpriteQueueText(VelSpriteRect* rect, VelSpriteTextFormat* format, const char16_t* text);
// Drops the queued text; what was drawn stays.
void velSpriteCancelText(VelSpriteRect* rect);
// Types what is due within the budget (1/1024 frames).
void velSpriteTypeText(VelSpriteRect* rect, int32_t budget);
// Types the rect's whole text now.
void velSpriteFlushText(VelSpriteRect* rect);
void velSpriteFlushAllTexts(VelSpriteRenderer* renderer);
void velSpriteCancelAllTexts(VelSpriteRenderer* renderer);
inline bool velSpriteHasTexts(const VelSpriteRenderer* renderer) { return renderer->texts.count != 0; }
