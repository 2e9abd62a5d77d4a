#include "sprite/SpriteServices.h"

#include "sprite/Sprite2Natives.h"

namespace {

// A first-generation sprite engine that holds nothing yet.
struct EmptySpriteEngine {
  System* system;
};

class SpriteService : public AppSprite {
 public:
  void init() override {}
  void init2() override {}
  void term2() override {}
  // The device set over the 3D device comes with the textures; until then an engine holds no sprites.
  AppSpriteEngine* createEngine(System*) override { return new Sprite2Engine(); }
  void destroyEngine(AppSpriteEngine* engine) override {
    auto* holder = dynamic_cast<Sprite2Engine*>(engine);
    if (holder == nullptr) return;
    // The module's engine lets go of its surfaces and fonts before the device set goes.
    if (holder->engine != nullptr) velSpriteDestroyEngine(holder->engine);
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
  void* create1(System* system) override { return new EmptySpriteEngine{system}; }
  void destroy1(void* engine) override { delete static_cast<EmptySpriteEngine*>(engine); }
  void draw1(void*) override {}
  void registerNatives(ScriptObject&) override {}
  void registerNatives2(ScriptObject& environment) override { registerSprite2Natives(environment); }
};

SpriteService gSprite;

}  // namespace

void spriteRegisterServices(AppServices& services) { services.sprite = &gSprite; }
