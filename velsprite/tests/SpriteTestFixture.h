// Fixture of the sprite module's tests: the framework core with a log capture whose hook throws on
// fatal entries, the sprite module, and one engine drawing into a recording device table.
#pragma once

#include <gtest/gtest.h>

#include "framework/log/tests/LogCapture.h"
#include "velsprite/tests/RecordingSpriteDevice.h"
#include "velsprite/velSprite.h"
#include "velsprite/velSpriteInternal.h"

class SpriteTest : public VelFrameworkTest {
 protected:
  void SetUp() override {
    VelFrameworkTest::SetUp();
    velSpriteInit();
  }
  void TearDown() override {
    velSpriteTerm();
    VelFrameworkTest::TearDown();
  }

  // The engine is made on first use, so a test can change the device settings first.
  VelSpriteEngine* engine() {
    if (engine_ == nullptr) {
      const VelSpriteDevice table = device.table();
      engine_ = velSpriteCreateEngine(&table);
    }
    return engine_;
  }
  void destroyEngine() {
    velSpriteDestroyEngine(engine());
    engine_ = nullptr;
  }

  // Records of every pool handed out.
  static uint32_t recordsInUse() {
    uint32_t n = 0;
    for (uint32_t p = 0; p < VEL_SPRITE_POOL_COUNT; ++p)
      n += velSpriteGetPoolUsage(static_cast<VelSpritePool>(p));
    return n;
  }

  // A rect over a whole image of the renderer's engine.
  static VelSpriteRect* wholeRect(VelSpriteRenderer* renderer, VelSpriteImage* image) {
    VelSpriteRectDesc d{};
    d.image = image;
    d.width = d.height = 0xFFFFFFFFu;
    return velSpriteCreateRect(renderer, &d);
  }

  RecordingSpriteDevice device;

 private:
  VelSpriteEngine* engine_ = nullptr;
};
