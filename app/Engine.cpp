/*
 * Implements the engine's lifetime and the shared frame loop. prepare binds an engine to its
 * System and builds the script key strings; setup waits for the network session, seeds the
 * generator and creates the sprite engine, post effect and binary manager. run then loops until
 * exitRequested. Each frame it chooses one of three pacing paths: network sync, presentation on
 * the vertical blank with a sleep margin, or the frame controller's own wait. timingReset is
 * shared across these steps: while it is set, the frame is drawn, and the pacing step restarts the
 * frame controller instead of measuring lateness.
 */
#include "app/Engine.h"

#include <xmmintrin.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "app/AppServices.h"
#include "app/LExceptGame.h"
#include "app/System.h"
#include "framework/log/velLog.h"
#include "framework/text/velText.h"
#include "app/SimpleEngine.h"
#include "script/BinManager.h"
#include "script/ScriptHost.h"

namespace {

// Kept in the same order as the Key enum, which indexes keys by these positions, so both lists
// must change together.
constexpr const char16_t* kKeyNames[Engine::kKeyCount] = {
    u"x",          u"y",     u"z",         u"width", u"height", u"flag", u"speed", u"colorRed", u"red",
    u"colorGreen", u"green", u"colorBlue", u"blue",  u"alpha",  u"base", u"level", u"show"};

// The vertical-blank path stops sleeping this many milliseconds before a frame's slot, and the
// frame controller accepts the same amount of lateness there; with a timer frequency of 1,000,000
// ticks a second it is 6000 ticks.
constexpr uint64_t kVBlankMarginMs = 6;

}  // namespace

// run calls this at the top of every frame, so a change made to the rounding or flush bits during
// one frame does not carry into the next.
void appSetFloatControl() {
  // FTZ and DAZ on, round to nearest; the other bits are kept.
  unsigned int csr = _mm_getcsr();
  csr &= ~0x6000u;           // rounding: nearest
  csr |= 0x8000u | 0x0040u;  // flush to zero, denormals are zero
  _mm_setcsr(csr);
}

// Only the rate is set here; prepare must run before setup or run, since both read system.
Engine::Engine() { velFrameControllerInit(60, &frameController); }

Engine::~Engine() {
  // The sprite engine, post effect and binary manager are released through the app services before
  // the engine's own buffers.
  destroySubresources();
  delete[] keys;
  keys = nullptr;
  // random comes from velRandomCreate and is released with free, as setRandomSeed does.
  std::free(random);
  random = nullptr;
  delete[] frameDumpDirectory;
  frameDumpDirectory = nullptr;
  system = nullptr;
}

// setup must follow, since it reads system->net and creates the subresources that prepare sets to
// null here.
void Engine::prepare(System* owner) {
  system = owner;
  exitRequested = false;
  setFrameDump(nullptr, 0);
  scriptHost = owner->scriptHost;
  // Deleting first lets prepare run again without keeping the previous key array.
  delete[] keys;
  keys = new ScriptObject[kKeyCount];
  HSQUIRRELVM vm = scriptHost->vm.vm;
  // Each key is a string object on the host's main VM, so keys[kRed] holds the string red.
  for (uint32_t i = 0; i < kKeyCount; ++i) keys[i] = ScriptObject::fromString(vm, kKeyNames[i]);
  taskEnabled = true;
  frameFlags = 0;
  spriteEngine = nullptr;
  postEffect = nullptr;
}

void Engine::setFrameDump(const char16_t* directory, uint32_t span) {
  // The previous prefix is freed first; a null or empty directory leaves dumps off.
  delete[] frameDumpDirectory;
  frameDumpDirectory = nullptr;
  if (directory && directory[0]) {
    uint32_t length = velTextLength(directory);
    auto* copy = new char16_t[length + 1];
    // The loop copies the terminator too: a four-unit prefix takes five units.
    for (uint32_t i = 0; i <= length; ++i) copy[i] = directory[i];
    frameDumpDirectory = copy;
  }
  frameDumpSpan = span;
  // With the counter at 0, run dumps every span+1 frames: span 0 dumps every frame, span 2 dumps
  // frames 3, 6 and so on.
  frameDumpCounter = 0;
}

void Engine::setup() {
  // The session must be ready before its seed is read, so every peer starts its generator from the
  // same value; without a session the seed is the current calendar time.
  if (system->net) system->net->waitReady();
  timingReset = true;
  uint32_t seed = system->net ? system->net->getRandomSeed() : static_cast<uint32_t>(std::time(nullptr));
  setRandomSeed(seed);
  setupSubresources();
}

void Engine::setRandomSeed(uint32_t seed) {
  // Replaces the generator; randomSeed keeps the value so EngineReplay can write it into a saved
  // replay.
  std::free(random);
  randomSeed = seed;
  random = velRandomCreate(seed);
}

// Creates only the pieces still null, so a second call keeps existing ones; a failed sprite engine
// is logged and left null, and update and drawSprites then do nothing.
void Engine::setupSubresources() {
  AppServices& services = appServices();
  if (!spriteEngine) {
    spriteEngine = services.sprite->createEngine(system);
    if (!spriteEngine) {
      velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] スプライトエンジンの作成に失敗しました",
                   "Engine::setupSubresources");
    }
  }
  if (!postEffect) postEffect = services.render3d->postEffectCreate(system);
  if (!binaryObjects) binaryObjects = appBinaryManagerCreate();
}

// Destroys in reverse order of creation and nulls each pointer, so a second call does nothing.
void Engine::destroySubresources() {
  AppServices& services = appServices();
  if (binaryObjects) {
    binaryObjects->destroy();
    delete binaryObjects;
    binaryObjects = nullptr;
  }
  if (postEffect) {
    services.render3d->postEffectDestroy(postEffect);
    postEffect = nullptr;
  }
  if (spriteEngine) {
    services.sprite->destroyEngine(spriteEngine);
    spriteEngine = nullptr;
  }
}

void Engine::update() {
  if (spriteEngine) appServices().sprite->updateEngine(spriteEngine);
}

// The base engine draws nothing; derived engines draw their scene here, inside beginScene and
// before the sprites.
void Engine::draw() {}

void Engine::drawSprites() {
  if (spriteEngine) appServices().sprite->drawEngine(spriteEngine);
}

// Static, so every mode goes through one loop. It returns when exitRequested is set; a quit
// request from the System leaves by throwing LExceptGame, which also skips the network finish at
// the end.
void Engine::run(Engine* engine) {
  AppServices& services = appServices();
  AppRender3d* r3d = services.render3d;
  System* system = engine->system;
  engine->setup();
  r3d->stopAll();
  engine->timingReset = true;
  bool firstFrame = true;
  bool skip = false;
  uint32_t dumpIndex = 0;
  bool ran = false;
  while (!engine->exitRequested) {
    ran = true;
    appSetFloatControl();
    system->update();
    if (system->flags & System::kQuitRequested) throw LExceptGame();
    // Cleared every frame; bit 0 is set only when the effect task reports true.
    engine->frameFlags = 0;
    engine->update();
    if (engine->taskEnabled) {
      if (r3d->hasSeManager()) r3d->seUpdate();
      if (r3d->effectTask()) engine->frameFlags |= 1;
    }
    if (engine->postEffect) r3d->postEffectUpdate(engine->postEffect);

    // A frame is drawn after a timing reset, when the previous pacing step did not ask for a skip,
    // or whenever frames are dumped, so no dump captures an old image.
    bool drawn = engine->timingReset || !skip || engine->frameDumpDirectory;
    if (drawn) {
      r3d->reset();
      r3d->resetViewport();
      // Without a post effect the depth buffer is cleared here; with one, the post effect wraps
      // draw and is rendered before the sprites are drawn.
      if (!engine->postEffect) {
        r3d->clearDepth();
        r3d->beginScene();
        engine->draw();
        engine->drawSprites();
      } else {
        r3d->beginScene();
        r3d->postEffectBeginScene(engine->postEffect);
        engine->draw();
        r3d->postEffectRender(engine->postEffect);
        engine->drawSprites();
      }
      r3d->endScene();
    }

    if (engine->frameDumpDirectory) {
      if (engine->frameDumpCounter == engine->frameDumpSpan) {
        const std::string number = std::to_string(dumpIndex);
        // The name is the prefix followed by a decimal index counted from 0 within this run:
        // prefix dump/ gives dump/0.bmp, then dump/1.bmp.
        const std::u16string name =
            engine->frameDumpDirectory + std::u16string(number.begin(), number.end()) + u".bmp";
        ++dumpIndex;
        if (!r3d->writeScreenShot(name.c_str())) {
          velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] レンダリング結果をファイルに保存できませんでした(%ls)",
                       "Engine::run", name.c_str());
        }
        engine->frameDumpCounter = 0;
      } else {
        ++engine->frameDumpCounter;
      }
    }

    // Presents only with a device that is not lost; on any failure the renderer is reset and false
    // tells the caller to restart timing.
    auto presentFrame = [&]() -> bool {
      if (r3d->hasDevice() && !r3d->isLost() && r3d->present()) return true;
      r3d->reset();
      return false;
    };
    if (system->net) {
      // In network play the session's sync paces frames and its result decides whether the next
      // frame skips drawing; the frame controller is only advanced or reset, never waited on.
      if (engine->timingReset) {
        system->net->sync();
        engine->timingReset = false;
        skip = false;
        velFrameControllerReset(&engine->frameController);
      } else {
        velFrameControllerUpdate(&engine->frameController);
        skip = system->net->sync();
      }
      if (drawn) presentFrame();
    } else if (r3d->hasDevice() && r3d->presentsOnVBlank()) {
      VelFrameController& fc = engine->frameController;
      // The margin in timer ticks: 6 ms at 10,000,000 ticks a second is 60,000 ticks.
      const int64_t margin = static_cast<int64_t>(kVBlankMarginMs) * velTimerGetFrequency() / 1000;
      if (drawn) {
        if (!engine->timingReset) {
          // Sleep until 6 ms before the frame's slot; the presentation waits for the blank.
          int64_t due = static_cast<int64_t>(fc.startTime + fc.scheduled);
          int64_t left = due - static_cast<int64_t>(velTimerGetTime());
          if (left > margin) velTimerSleep(left - margin);
        }
        // A failed presentation resets the current device state and forces a draw and a timing
        // restart on the next frame.
        if (!r3d->present()) {
          r3d->resetCurrent();
          engine->timingReset = true;
        } else if (engine->timingReset) {
          engine->timingReset = false;
          skip = false;
          // The blank a presentation waits for may come up to the margin after the frame's slot:
          // that much lateness is no reason to skip drawing. A restart keeps the allowance.
          fc.latenessAllowance = static_cast<uint64_t>(margin);
          velFrameControllerReset(&fc);
        } else {
          skip = velFrameControllerUpdate(&fc);
        }
      } else if (!engine->timingReset) {
        skip = velFrameControllerUpdate(&fc);
      }
    } else {
      // Without a session or vertical-blank presentation, the frame controller sleeps until each
      // slot; after a reset one vertical blank is awaited first.
      if (engine->timingReset) {
        engine->timingReset = false;
        skip = false;
        r3d->waitVBlank();
        velFrameControllerReset(&engine->frameController);
      } else {
        skip = velFrameControllerUpdate(&engine->frameController);
        velFrameControllerWait(&engine->frameController);
      }
      if (drawn && !presentFrame()) engine->timingReset = true;
    }

    // After the first frame the session is started and timing is reset again, so the time spent
    // waiting for peers is not counted as lateness.
    if (firstFrame) {
      firstFrame = false;
      if (system->net) {
        system->net->start();
        // Lockstep: the second update of every peer (a spectator too, which has its input before
        // the first) runs on the first synchronised input. Updates run while the session was still
        // starting would come in a number that depends on each peer's link and timing, and would
        // shift every later input by as many frames on one peer against another.
        while (!engine->exitRequested && !system->net->isReady()) system->net->sync();
      }
      engine->timingReset = true;
    }
  }
  if (system->net) {
    // With no frame run, the first-frame step never started the session, so System::startNet
    // starts it before the wait and finish.
    if (!ran) system->startNet();
    while (!system->net->isReady()) system->net->sync();
    system->net->finish();
  }
}
