// A sprite device table for tests: it records every call in order, copies every batch it is asked to
// draw, and answers with settable screen and image sizes and font metrics. Surfaces and fonts it hands
// out are its own records, numbered from 1 in creation order; they stay readable after release.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "velsprite/velSprite.h"

class RecordingSpriteDevice {
 public:
  enum class Op {
    GetScreenSize,
    Begin,
    End,
    Render,
    LoadImage,
    CreateTextSurface,
    ReleaseSurface,
    IsFont,
    GetSize,
    BeginText,
    EndText,
    Fill,
    WipeLoad,
    WipeRelease,
    WipeSetThreshold,
    WipeSetValues,
    FontCreate,
    FontRelease,
    FontRender,
    FontDraw,
    FontGetMetrics,
  };

  struct Batch {
    int surface = 0;  // surface id, 0 for none
    bool wipe = false;
    int32_t scaling = 0, blend = 0, alphatest = 0;
    float threshold = 0.0f;
    std::vector<VelSpriteVertex> vertices;
  };

  struct Call {
    Op op;
    int surface = 0;  // surface id the call names, 0 for none
    int font = 0;     // font id the call names, 0 for none
    std::u16string path;
    uint32_t x = 0, y = 0, width = 0, height = 0;
    int32_t value = 0;  // image load mode, font size
    char16_t character = 0;
    std::array<float, 4> color{};
    std::array<uint8_t, 256> gamma{};
    std::vector<Batch> batches;  // Render: the batches, copied whole
  };

  struct Surface {
    RecordingSpriteDevice* owner;
    int id;
    std::u16string path;  // empty for a text surface
    uint32_t width, height;
    bool font;
    bool released;
  };

  struct Font {
    RecordingSpriteDevice* owner;
    int id;
    int32_t size;
    bool released;
    int32_t advance;  // of the current glyph
  };

  // Settings, read when the module calls.
  uint32_t screenWidth = 640, screenHeight = 480;
  uint32_t imageWidth = 256, imageHeight = 256;                  // any loaded image
  std::map<std::u16string, std::array<uint32_t, 2>> imageSizes;  // by exact path
  std::set<std::u16string> missingImages;                        // loads that fail
  bool failTextSurfaces = false;
  std::set<int32_t> missingFontSizes;    // fontCreate returns null
  int32_t advance = 8;                   // of every rendered glyph...
  std::map<char16_t, int32_t> advances;  // ...unless named here (0: a glyph that draws nothing)
  int32_t lineHeight = 16;
  bool recordGetSize = true;  // size queries clutter order checks; they may be left out
  bool recordCalls = true;    // off: only surfaces and fonts are kept (long fuzz runs)

  RecordingSpriteDevice() = default;
  RecordingSpriteDevice(const RecordingSpriteDevice&) = delete;
  RecordingSpriteDevice& operator=(const RecordingSpriteDevice&) = delete;

  // The table, with this object as its context.
  VelSpriteDevice table();

  const std::vector<Call>& calls() const { return calls_; }
  void clear() { calls_.clear(); }
  std::vector<Op> ops() const;
  size_t count(Op op) const;
  // Every batch of every Render call, in order.
  std::vector<Batch> renderedBatches() const;
  // Vertex counts of the batches of each Render call.
  std::vector<std::vector<uint32_t>> renderCounts() const;

  const Surface& surface(int id) const { return surfaces_.at(id - 1); }
  const Font& font(int id) const { return fonts_.at(id - 1); }
  size_t surfaceCount() const { return surfaces_.size(); }
  size_t fontCount() const { return fonts_.size(); }
  size_t liveSurfaces() const;
  size_t liveFonts() const;
  static int idOf(VelSpriteSurface* surface);
  static int idOf(VelSpriteFont* font);

 private:
  static RecordingSpriteDevice* self(void* context) { return static_cast<RecordingSpriteDevice*>(context); }
  static Surface* record(VelSpriteSurface* surface) { return reinterpret_cast<Surface*>(surface); }
  static Font* record(VelSpriteFont* font) { return reinterpret_cast<Font*>(font); }
  static VelSpriteSurface* handle(Surface* s) { return reinterpret_cast<VelSpriteSurface*>(s); }
  static VelSpriteFont* handle(Font* f) { return reinterpret_cast<VelSpriteFont*>(f); }
  Call& add(Op op);
  VelSpriteSurface* newSurface(const std::u16string& path, uint32_t width, uint32_t height, bool font);

  static void getScreenSize(uint32_t* width, uint32_t* height, void* context);
  static void begin(void* context);
  static void end(void* context);
  static void render(void* context, const VelSpriteBatch* batches, uint32_t count);
  static VelSpriteSurface* loadImage(void* context, int32_t mode, const char16_t* path);
  static VelSpriteSurface* createTextSurface(void* context, uint32_t width, uint32_t height);
  static void releaseSurface(VelSpriteSurface* surface);
  static int32_t isFont(VelSpriteSurface* surface);
  static void getSize(uint32_t* width, uint32_t* height, VelSpriteSurface* surface);
  static void beginText(VelSpriteSurface* surface);
  static void endText(VelSpriteSurface* surface);
  static void fill(VelSpriteSurface* surface, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                   float r, float g, float b, float a);
  static VelSpriteWipe* wipeLoad(void* context, int32_t mode, const char16_t* path);
  static void wipeRelease(VelSpriteWipe* wipe);
  static void wipeSetThreshold(VelSpriteWipe* wipe, int32_t mode, float threshold);
  static void wipeSetValues(VelSpriteWipe* wipe, float width, float height);
  static VelSpriteFont* fontCreate(void* context, int32_t size, int32_t flags);
  static void fontRelease(VelSpriteFont* font);
  static int32_t fontRender(VelSpriteFont* font, char16_t character);
  static int32_t fontDraw(VelSpriteSurface* surface, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                          float r, float g, float b, float a, VelSpriteFont* font, const uint8_t* gamma);
  static void fontGetMetrics(int32_t* advance, int32_t* lineHeight, VelSpriteFont* font);

  std::vector<Call> calls_;
  Call scratch_;                  // where calls go while recording is off
  std::deque<Surface> surfaces_;  // deque: records never move once handed out
  std::deque<Font> fonts_;
};
