// Base class of the game modes and the frame loop they share. Engine::run runs 60 frames a second:
// system step, the engine's update, sound effects and effects, the draw decision, frame dumps and
// pacing (network synchronisation, vertical blank, or the frame controller), then presentation.
// Every frame is updated; only drawing is skipped when a frame runs late.
#pragma once

#include <cstdint>

#include "framework/log/velRandom.h"
#include "framework/timer/velTimer.h"
#include "script/ScriptHost.h"

class System;
class ScriptHost;
class BinManager;
class AppSpriteEngine;

class Engine : public ScriptOwner {
 public:
  static constexpr uint32_t kKeyCount = 17;
  // Indices into keys.
  enum Key {
    kX,
    kY,
    kZ,
    kWidth,
    kHeight,
    kFlag,
    kSpeed,
    kColorRed,
    kRed,
    kColorGreen,
    kGreen,
    kColorBlue,
    kBlue,
    kAlpha,
    kBase,
    kLevel,
    kShow
  };

  Engine();
  virtual ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  virtual void setup();
  virtual void update();
  virtual void draw();
  virtual void drawSprites();

  void prepare(System* system);
  void setRandomSeed(uint32_t seed);
  void setupSubresources();
  void destroySubresources();
  static void run(Engine* engine);

  System* system = nullptr;
  bool exitRequested = false;
  const char16_t* frameDumpDirectory = nullptr;  // owned copy; null: no dumps
  uint32_t frameDumpSpan = 0;
  uint32_t frameDumpCounter = 0;
  VelFrameController frameController{};
  bool timingReset = false;
  uint32_t randomSeed = 0;
  VelRandom* random = nullptr;
  ScriptHost* scriptHost = nullptr;
  ScriptObject* keys = nullptr;
  bool taskEnabled = false;
  uint32_t frameFlags = 0;
  AppSpriteEngine* spriteEngine = nullptr;
  void* postEffect = nullptr;
  BinManager* binaryObjects = nullptr;

  // Sets the frame-dump prefix (a copy is kept); null or empty turns dumps off.
  void setFrameDump(const char16_t* directory, uint32_t span);
};

// Sets the floating-point control state used throughout: denormals flushed to zero, round to
// nearest (single precision is what the float operations already use).
void appSetFloatControl();
