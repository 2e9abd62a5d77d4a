// The text layer's font from untrusted bytes: the input is "sys/font.ttf". A few characters are
// rendered at sizes 1-64 and drawn into a text box on a small surface held in memory with guard bytes
// all around, in the three texel formats; nothing may be written outside the surface.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/Config.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "sprite/Sprite2Device.h"

namespace {

struct Fatal {};
void throwOnError(int32_t level) {
  if (level == VEL_LOG_ERROR) throw Fatal{};
}
void quiet(int32_t, const char16_t*) {}

constexpr uint32_t kWidth = 48, kHeight = 40, kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

bool init() {
  velCoreInit();
  velLogSetSink(quiet);
  velLogSetHook(throwOnError);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = init();
  (void)ready;
  if (size < 4) return 0;
  // The first bytes choose the sizes and the text box; the rest is the font.
  const uint8_t sizes[3] = {static_cast<uint8_t>(1 + data[0] % 64), static_cast<uint8_t>(1 + data[1] % 64),
                            24};
  const int32_t boxX = data[2] % 56 - 4, boxY = data[3] % 48 - 4;
  try {
    sprite2InitFont(std::vector<uint8_t>(data + 4, data + size));
  } catch (const Fatal&) {
    sprite2Term();
    return 0;
  }
  Config config;
  VelSpriteDevice table{};
  sprite2CreateDeviceSetOn(&table, nullptr, &config);
  uint8_t gamma[256];
  for (int k = 0; k < 256; ++k) gamma[k] = static_cast<uint8_t>(k);
  std::vector<uint8_t> memory(kGuard + kWidth * 4 * kHeight + kGuard, kGuardByte);
  for (uint8_t pixelSize : sizes) {
    VelSpriteFont* font = table.fontCreate(table.context, pixelSize, 0);
    if (font == nullptr) continue;
    for (char16_t ch : {u'A', u'g', u'W', u'\u78BA', u'\u3042', u' '}) {
      if (table.fontRender(font, ch) != 1) continue;
      int32_t advance = 0, lineHeight = 0;
      table.fontGetMetrics(&advance, &lineHeight, font);
      Sprite2Glyph glyph;
      if (!sprite2FontGlyph(font, &glyph)) continue;
      Sprite2Box box;
      const uint32_t x = static_cast<uint32_t>(boxX < 0 ? 0 : boxX),
                     y = static_cast<uint32_t>(boxY < 0 ? 0 : boxY);
      if (!sprite2GlyphBox(&box, glyph, lineHeight, x, y, 32, 32, kWidth, kHeight)) continue;
      for (uint32_t format : {0u, 2u, 5u}) {
        const uint32_t bytes = format == 5 ? 2 : 4;
        Sprite2Lock lock;
        lock.pitch = static_cast<int32_t>(kWidth * bytes);
        lock.bits = memory.data() + kGuard + static_cast<size_t>(box.y0) * lock.pitch + box.x0 * bytes;
        sprite2WriteGlyph(lock, format, box, glyph, 255, 128, 0, gamma);
      }
    }
  }
  for (uint32_t i = 0; i < kGuard; ++i) {
    if (memory[i] != kGuardByte || memory[memory.size() - 1 - i] != kGuardByte) std::abort();
  }
  sprite2DestroyDeviceSet(&table);
  sprite2Term();
  return 0;
}
