/*
 * Adapts the sprite code to the application's AppSprite interface: each game engine gets a
 * Sprite2Engine holder that owns the device table, filled over the system's device, and the module
 * engine created on that table. Teardown runs in reverse order. Update and draw skip any holder
 * that is not a Sprite2Engine or has no module engine. The first-generation engine calls and both
 * native sets are passed straight through. spriteRegisterServices publishes the single
 * namespace-level instance.
 */
#include "sprite/SpriteServices.h"

#include "sprite/Sprite1Engine.h"
#include "sprite/Sprite1Natives.h"
#include "sprite/Sprite2Device.h"
#include "sprite/Sprite2Natives.h"

namespace {

class SpriteService : public AppSprite {
 public:
  void init() override { velSpriteInit(); }
  void init2() override { sprite2Init(); }
  void term2() override { sprite2Term(); }
  AppSpriteEngine* createEngine(System* system) override {
    auto* holder = new Sprite2Engine();
    // The device set must fill the table before velSpriteCreateEngine gets its address; because
    // the table lives inside the heap holder, that address stays fixed for the engine's life.
    sprite2CreateDeviceSet(&holder->device, system);
    holder->engine = velSpriteCreateEngine(&holder->device);
    return holder;
  }
  void destroyEngine(AppSpriteEngine* engine) override {
    // An engine of another class, or null, fails the cast and is left untouched rather than
    // deleted.
    auto* holder = dynamic_cast<Sprite2Engine*>(engine);
    if (holder == nullptr) return;
    // The module's engine lets go of its surfaces and fonts before the device set goes.
    if (holder->engine != nullptr) velSpriteDestroyEngine(holder->engine);
    sprite2DestroyDeviceSet(&holder->device);
    delete holder;
  }
  void updateEngine(AppSpriteEngine* engine) override {
    auto* holder = dynamic_cast<Sprite2Engine*>(engine);
    if (holder != nullptr && holder->engine != nullptr) velSpriteUpdateEngine(holder->engine);
  }
  void drawEngine(AppSpriteEngine* engine) override {
    auto* holder = dynamic_cast<Sprite2Engine*>(engine);
    if (holder != nullptr && holder->engine != nullptr) velSpriteDrawEngine(holder->engine);
  }
  Sprite1Engine* create1(System* system) override {
    auto* engine = new Sprite1Engine();
    sprite1CreateEngine(system, engine);
    return engine;
  }
  // The engine's own teardown runs before delete frees the object that create1 allocated.
  void destroy1(Sprite1Engine* engine) override {
    sprite1DestroyEngine(engine);
    delete engine;
  }
  void draw1(Sprite1Engine* engine) override { sprite1DrawEngine(engine); }
  void registerNatives(ScriptObject& environment) override {
    registerSpriteNatives(environment);
    registerSprite1CreationNatives(environment);
  }
  void registerNatives2(ScriptObject& environment) override {
    registerSprite2Natives(environment);
    registerSprite2AnimationNatives(environment);
  }
};

SpriteService gSprite;

}  // namespace

// The pointer names a static object, so it stays valid for the whole program.
void spriteRegisterServices(AppServices& services) { services.sprite = &gSprite; }
