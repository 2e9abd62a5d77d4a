// Doubles of the services the core calls in the layers above it, for the tests of the core and the
// engines. Each does nothing and answers as a working device without sound effects, effects or post
// effects would; a test derives from one and overrides only the calls it records or answers otherwise.
#pragma once

#include <cstdint>

#include "app/AppServices.h"

namespace servicedouble {

// A device that is always there and never lost, presents at once and has nothing to draw with.
class QuietRender3d : public AppRender3d {
 public:
  void init() override {}
  void showPendingMessages() override {}
  void term() override {}
  bool findAdapter(uint32_t) override { return true; }
  bool createDevice(const AppDeviceDesc&) override { return true; }
  void releaseDevice() override {}
  bool hasDevice() override { return true; }
  bool isLost() override { return false; }
  bool presentsOnVBlank() override { return false; }
  void reset() override {}
  void resetViewport() override {}
  void resetCurrent() override {}
  bool present() override { return true; }
  void waitVBlank() override {}
  void clearDepth() override {}
  void beginScene() override {}
  void endScene() override {}
  bool writeScreenShot(const char16_t*) override { return true; }
  void resetRenderer(System*) override {}
  void releaseRenderer() override {}
  void stopAll() override {}
  bool hasSeManager() override { return false; }
  uint32_t seTypeCount() override { return 0; }
  void seSetTypeVolume(uint32_t, float) override {}
  void seUpdate() override {}
  void sePlay(void*, int32_t) override {}
  void* seLoadGroup(const char16_t*, const char16_t*, const char16_t*, uint32_t) override { return nullptr; }
  void seUnloadGroup(void*) override {}
  bool effectTask() override { return false; }
  void* postEffectCreate(System*) override { return nullptr; }
  void postEffectDestroy(void*) override {}
  void postEffectUpdate(void*) override {}
  void postEffectBeginScene(void*) override {}
  void postEffectRender(void*) override {}
};

// The device, the renderer and the effect manager of another service (`real`, set before the first
// call); its sound effects and post effects stay quiet as above.
class ForwardingRender3d : public QuietRender3d {
 public:
  void init() override { real->init(); }
  void showPendingMessages() override { real->showPendingMessages(); }
  void term() override { real->term(); }
  bool findAdapter(uint32_t ordinal) override { return real->findAdapter(ordinal); }
  bool createDevice(const AppDeviceDesc& desc) override { return real->createDevice(desc); }
  void releaseDevice() override { real->releaseDevice(); }
  bool hasDevice() override { return real->hasDevice(); }
  bool isLost() override { return real->isLost(); }
  bool presentsOnVBlank() override { return real->presentsOnVBlank(); }
  void reset() override { real->reset(); }
  void resetViewport() override { real->resetViewport(); }
  void resetCurrent() override { real->resetCurrent(); }
  bool present() override { return real->present(); }
  void waitVBlank() override { real->waitVBlank(); }
  void clearDepth() override { real->clearDepth(); }
  void beginScene() override { real->beginScene(); }
  void endScene() override { real->endScene(); }
  bool writeScreenShot(const char16_t* path) override { return real->writeScreenShot(path); }
  void resetRenderer(System* system) override { real->resetRenderer(system); }
  void releaseRenderer() override { real->releaseRenderer(); }
  void stopAll() override { real->stopAll(); }
  bool effectTask() override { return real->effectTask(); }

  AppRender3d* real = nullptr;
};

// Sprite layers whose engines are empty: an engine is made and deleted, and nothing is drawn.
class QuietSprite : public AppSprite {
 public:
  void init() override {}
  void init2() override {}
  void term2() override {}
  AppSpriteEngine* createEngine(System*) override { return new AppSpriteEngine(); }
  void destroyEngine(AppSpriteEngine* engine) override { delete engine; }
  void updateEngine(AppSpriteEngine*) override {}
  void drawEngine(AppSpriteEngine*) override {}
  Sprite1Engine* create1(System*) override { return nullptr; }
  void destroy1(Sprite1Engine*) override {}
  void draw1(Sprite1Engine*) override {}
  void registerNatives(ScriptObject&) override {}
  void registerNatives2(ScriptObject&) override {}
};

}  // namespace servicedouble
