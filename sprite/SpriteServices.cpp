#include "sprite/SpriteServices.h"

#include "app/AppServices.h"

namespace {

// A sprite engine that holds no renderer.
struct EmptySpriteEngine {
  System* system;
};

class SpriteStandIn : public AppSprite {
 public:
  void init() override {}
  void init2() override {}
  void term2() override {}
  void* createEngine(System* system) override { return new EmptySpriteEngine{system}; }
  void destroyEngine(void* engine) override { delete static_cast<EmptySpriteEngine*>(engine); }
  void updateEngine(void*) override {}
  void drawEngine(void*) override {}
  void* create1(System* system) override { return new EmptySpriteEngine{system}; }
  void destroy1(void* engine) override { delete static_cast<EmptySpriteEngine*>(engine); }
  void draw1(void*) override {}
  void registerNatives(ScriptObject&) override {}
};

SpriteStandIn gSprite;

}  // namespace

void spriteRegisterServices(AppServices& services) { services.sprite = &gSprite; }
