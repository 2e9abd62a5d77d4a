/*
 * A test double for the sprite device table. table() hands out static callbacks with this object
 * as context, and each callback records a Call through add(), then answers from the public
 * settings. Surface and font callbacks get no context. They find their device through the owner
 * field of the record their handle points at. Surfaces and fonts sit in deques and are only marked
 * released, so handles and ids stay readable after release. The query methods read calls_ and
 * those records after the module has run.
 */
#include "velsprite/tests/RecordingSpriteDevice.h"

#include <algorithm>

// Every slot points at a static member and context is this, so this object has to stay at the same
// address as long as any engine built from the table can call it. Copying is deleted for that
// reason.
VelSpriteDevice RecordingSpriteDevice::table() {
  VelSpriteDevice t{};
  t.context = this;
  t.deviceGetScreenSize = &getScreenSize;
  t.deviceBegin = &begin;
  t.deviceEnd = &end;
  t.deviceRender = &render;
  t.surfaceLoadImage = &loadImage;
  t.surfaceCreateFont = &createTextSurface;
  t.surfaceRelease = &releaseSurface;
  t.surfaceIsFont = &isFont;
  t.surfaceGetSize = &getSize;
  t.surfaceBeginText = &beginText;
  t.surfaceEndText = &endText;
  t.surfaceFill = &fill;
  t.wipeLoad = &wipeLoad;
  t.wipeRelease = &wipeRelease;
  t.wipeSetThreshold = &wipeSetThreshold;
  t.wipeSetValues = &wipeSetValues;
  t.fontCreate = &fontCreate;
  t.fontRelease = &fontRelease;
  t.fontRender = &fontRender;
  t.fontDraw = &fontDraw;
  t.fontGetMetrics = &fontGetMetrics;
  return t;
}

// Keeps only each call's Op, in call order, so a test can compare sequences without the payloads.
// The result is empty after clear() or while recordCalls is off, because add() then writes to
// scratch_.
std::vector<RecordingSpriteDevice::Op> RecordingSpriteDevice::ops() const {
  std::vector<Op> out;
  for (const Call& c : calls_) out.push_back(c.op);
  return out;
}

size_t RecordingSpriteDevice::count(Op op) const {
  return static_cast<size_t>(
      std::count_if(calls_.begin(), calls_.end(), [op](const Call& c) { return c.op == op; }));
}

// Flattens the batches of all Render calls into one list. For example, Render calls with 2 and
// then 1 batch give 3 batches, first call first.
std::vector<RecordingSpriteDevice::Batch> RecordingSpriteDevice::renderedBatches() const {
  std::vector<Batch> out;
  for (const Call& c : calls_)
    if (c.op == Op::Render) out.insert(out.end(), c.batches.begin(), c.batches.end());
  return out;
}

// Gives one inner vector per Render call, so a Render with zero batches still shows up as an empty
// entry. The counts are taken after render() clips each batch to VEL_SPRITE_BATCH_VERTICES. For
// example, batches of 6 and 4 vertices in one call give {{6, 4}}.
std::vector<std::vector<uint32_t>> RecordingSpriteDevice::renderCounts() const {
  std::vector<std::vector<uint32_t>> out;
  for (const Call& c : calls_) {
    if (c.op != Op::Render) continue;
    out.emplace_back();
    for (const Batch& b : c.batches) out.back().push_back(static_cast<uint32_t>(b.vertices.size()));
  }
  return out;
}

// Released records stay in surfaces_, so this counts only the records whose released flag is still
// false. surfaceCount() minus this value is how many were released. A surface released twice is
// still counted once here.
size_t RecordingSpriteDevice::liveSurfaces() const {
  return static_cast<size_t>(
      std::count_if(surfaces_.begin(), surfaces_.end(), [](const Surface& s) { return !s.released; }));
}

size_t RecordingSpriteDevice::liveFonts() const {
  return static_cast<size_t>(
      std::count_if(fonts_.begin(), fonts_.end(), [](const Font& f) { return !f.released; }));
}

// Null maps to 0, the "none" id used by Call and Batch. Any other pointer is reinterpreted as a
// record, so it must be a handle made by newSurface or fontCreate.
int RecordingSpriteDevice::idOf(VelSpriteSurface* surface) { return surface ? record(surface)->id : 0; }
int RecordingSpriteDevice::idOf(VelSpriteFont* font) { return font ? record(font)->id : 0; }

// With recording off, scratch_ is reset on every call, so the fields one callback writes do not
// carry over into the next. The returned reference is only good until the next add(): a later
// emplace_back can reallocate calls_. Each callback therefore fills its Call before it calls add()
// again.
RecordingSpriteDevice::Call& RecordingSpriteDevice::add(Op op) {
  if (!recordCalls) {
    scratch_ = Call{};
    scratch_.op = op;
    return scratch_;
  }
  calls_.emplace_back();
  calls_.back().op = op;
  return calls_.back();
}

// The id is the size before the push plus one, so the first surface is 1, which lets surface(id)
// use at(id - 1). push_back on a deque does not move existing elements, so handles given out
// earlier stay valid.
VelSpriteSurface* RecordingSpriteDevice::newSurface(const std::u16string& path, uint32_t width,
                                                    uint32_t height, bool font) {
  surfaces_.push_back(
      Surface{this, static_cast<int>(surfaces_.size()) + 1, path, width, height, font, false});
  return handle(&surfaces_.back());
}

// Records the call first and only then writes through both pointers, so both must be non-null.
void RecordingSpriteDevice::getScreenSize(uint32_t* width, uint32_t* height, void* context) {
  RecordingSpriteDevice* d = self(context);
  d->add(Op::GetScreenSize);
  *width = d->screenWidth;
  *height = d->screenHeight;
}

void RecordingSpriteDevice::begin(void* context) { self(context)->add(Op::Begin); }
void RecordingSpriteDevice::end(void* context) { self(context)->add(Op::End); }

// value keeps the batch count the module passed. The surface is reduced to its id and the wipe to
// whether one was given. Vertices are copied up to min(count, VEL_SPRITE_BATCH_VERTICES), so a
// batch that claims more than that keeps only the capacity.
void RecordingSpriteDevice::render(void* context, const VelSpriteBatch* batches, uint32_t count) {
  Call& c = self(context)->add(Op::Render);
  c.value = static_cast<int32_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    const VelSpriteBatch& b = batches[i];
    Batch copy;
    copy.surface = idOf(b.surface);
    copy.wipe = b.wipe != nullptr;
    copy.scaling = b.scaling;
    copy.blend = b.blend;
    copy.alphatest = b.alphatest;
    copy.threshold = b.threshold;
    copy.vertices.assign(b.vertices, b.vertices + std::min(b.count, VEL_SPRITE_BATCH_VERTICES));
    c.batches.push_back(std::move(copy));
  }
}

// Mode and path are recorded before any outcome, so failed loads also appear in the log. A path
// listed in missingImages returns null and leaves c.surface at 0. Otherwise the size comes from
// imageSizes by exact path, or from imageWidth and imageHeight. For example, imageSizes[u"a.png"]
// = {32, 16} gives 32x16, while any other path gets 256x256 by default.
VelSpriteSurface* RecordingSpriteDevice::loadImage(void* context, int32_t mode, const char16_t* path) {
  RecordingSpriteDevice* d = self(context);
  Call& c = d->add(Op::LoadImage);
  c.value = mode;
  c.path = path;
  if (d->missingImages.count(c.path) != 0) return nullptr;
  auto size = d->imageSizes.find(c.path);
  const uint32_t w = size != d->imageSizes.end() ? size->second[0] : d->imageWidth;
  const uint32_t h = size != d->imageSizes.end() ? size->second[1] : d->imageHeight;
  VelSpriteSurface* s = d->newSurface(c.path, w, h, false);
  c.surface = idOf(s);
  return s;
}

// When failTextSurfaces is set, the call is recorded and then returns null. Text surfaces get an
// empty path and font = true, which is why isFont answers 1 for them.
VelSpriteSurface* RecordingSpriteDevice::createTextSurface(void* context, uint32_t width, uint32_t height) {
  RecordingSpriteDevice* d = self(context);
  Call& c = d->add(Op::CreateTextSurface);
  c.width = width;
  c.height = height;
  if (d->failTextSurfaces) return nullptr;
  VelSpriteSurface* s = d->newSurface(u"", width, height, true);
  c.surface = idOf(s);
  return s;
}

// There is no context here, so the Call goes to the owner. Release only sets the flag, which keeps
// the record for later checks. Releasing again adds another Call.
void RecordingSpriteDevice::releaseSurface(VelSpriteSurface* surface) {
  Surface* s = record(surface);
  s->owner->add(Op::ReleaseSurface).surface = s->id;
  s->released = true;
}

int32_t RecordingSpriteDevice::isFont(VelSpriteSurface* surface) {
  Surface* s = record(surface);
  s->owner->add(Op::IsFont).surface = s->id;
  return s->font ? 1 : 0;
}

// With recordGetSize off, no Call is added but the sizes are still written, so order checks are
// unaffected by size queries.
void RecordingSpriteDevice::getSize(uint32_t* width, uint32_t* height, VelSpriteSurface* surface) {
  Surface* s = record(surface);
  if (s->owner->recordGetSize) s->owner->add(Op::GetSize).surface = s->id;
  *width = s->width;
  *height = s->height;
}

void RecordingSpriteDevice::beginText(VelSpriteSurface* surface) {
  Surface* s = record(surface);
  s->owner->add(Op::BeginText).surface = s->id;
}

void RecordingSpriteDevice::endText(VelSpriteSurface* surface) {
  Surface* s = record(surface);
  s->owner->add(Op::EndText).surface = s->id;
}

// Records the rectangle and colour only. Nothing is drawn or stored on the surface.
void RecordingSpriteDevice::fill(VelSpriteSurface* surface, uint32_t x, uint32_t y, uint32_t width,
                                 uint32_t height, float r, float g, float b, float a) {
  Surface* s = record(surface);
  Call& c = s->owner->add(Op::Fill);
  c.surface = s->id;
  c.x = x;
  c.y = y;
  c.width = width;
  c.height = height;
  c.color = {r, g, b, a};
}

// The module never uses wipes; the slots exist so the table is complete, and record if called.
VelSpriteWipe* RecordingSpriteDevice::wipeLoad(void* context, int32_t mode, const char16_t* path) {
  // Mode and path are recorded like loadImage, but the result is null every time, so the module
  // never gets a wipe handle.
  Call& c = self(context)->add(Op::WipeLoad);
  c.value = mode;
  c.path = path;
  return nullptr;
}
void RecordingSpriteDevice::wipeRelease(VelSpriteWipe*) {}
void RecordingSpriteDevice::wipeSetThreshold(VelSpriteWipe*, int32_t, float) {}
void RecordingSpriteDevice::wipeSetValues(VelSpriteWipe*, float, float) {}

// value keeps the size, and the flags are kept bit for bit in x. A size in missingFontSizes is
// recorded and then returns null with c.font left at 0. Font ids form their own sequence from 1,
// separate from surface ids.
VelSpriteFont* RecordingSpriteDevice::fontCreate(void* context, int32_t size, int32_t flags) {
  RecordingSpriteDevice* d = self(context);
  Call& c = d->add(Op::FontCreate);
  c.value = size;
  c.x = static_cast<uint32_t>(flags);
  if (d->missingFontSizes.count(size) != 0) return nullptr;
  d->fonts_.push_back(Font{d, static_cast<int>(d->fonts_.size()) + 1, size, false, 0});
  c.font = d->fonts_.back().id;
  return handle(&d->fonts_.back());
}

void RecordingSpriteDevice::fontRelease(VelSpriteFont* font) {
  Font* f = record(font);
  f->owner->add(Op::FontRelease).font = f->id;
  f->released = true;
}

// Sets this font's advance from advances, or from the default advance if the character is not
// listed. fontGetMetrics reports the value, so metrics follow the last glyph rendered on this
// font. For example, advances[u' '] = 0 followed by rendering a space gives an advance of 0. The
// result is 1 every time.
int32_t RecordingSpriteDevice::fontRender(VelSpriteFont* font, char16_t character) {
  Font* f = record(font);
  RecordingSpriteDevice* d = f->owner;
  Call& c = d->add(Op::FontRender);
  c.font = f->id;
  c.character = character;
  auto it = d->advances.find(character);
  f->advance = it != d->advances.end() ? it->second : d->advance;
  return 1;
}

// Exactly 256 gamma bytes are copied, so gamma must point at that many readable bytes. A null font
// is recorded as id 0. Nothing is drawn and the result is 1.
int32_t RecordingSpriteDevice::fontDraw(VelSpriteSurface* surface, uint32_t x, uint32_t y, uint32_t width,
                                        uint32_t height, float r, float g, float b, float a,
                                        VelSpriteFont* font, const uint8_t* gamma) {
  Surface* s = record(surface);
  Call& c = s->owner->add(Op::FontDraw);
  c.surface = s->id;
  c.font = idOf(font);
  c.x = x;
  c.y = y;
  c.width = width;
  c.height = height;
  c.color = {r, g, b, a};
  std::copy(gamma, gamma + 256, c.gamma.begin());
  return 1;
}

// advance is the value set by this font's last fontRender, or 0 for a font that has never
// rendered. lineHeight is the device-wide setting and is shared by all fonts.
void RecordingSpriteDevice::fontGetMetrics(int32_t* advance, int32_t* lineHeight, VelSpriteFont* font) {
  Font* f = record(font);
  f->owner->add(Op::FontGetMetrics).font = f->id;
  *advance = f->advance;
  *lineHeight = f->owner->lineHeight;
}
