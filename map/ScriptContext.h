// The per-script context record of the map engine, apart from the engine so that the pieces built on
// it (the map runtime, the objects) need not see the whole engine. Main thread only.
#pragma once

#include <cstdint>

#include "script/ScriptHost.h"

namespace qm {

class Engine;

// The per-script record: what ties one loaded script to the engine. The map runtime and every
// object begin with one. A context is the thread's extra value, so a native finds its engine and
// calling context through the calling thread.
class ScriptContext : public ScriptOwner {
 public:
  enum Kind : int32_t { kNone = 0, kMain = 1, kMain2 = 2, kCamera = 3, kMap = 4, kObject = 5 };

  ScriptContext() = default;
  ~ScriptContext() override;
  ScriptContext(const ScriptContext&) = delete;
  ScriptContext& operator=(const ScriptContext&) = delete;

  // Ties the context to the engine with its kind and directory (interned, "/"-terminated) and gives
  // it a base id. A context attached before is reset first.
  void attach(Engine* owner, int32_t contextKind, const char16_t* directory);
  // Releases the share value, replaces the thread by a new one whose environment delegates to
  // `environment`, loads `name` from the directory with this context current and runs its "init".
  void load(const char16_t* name, const ScriptObject& environment);
  // One frame of the script ("work") with this context current.
  void step();
  // The values are held on the script host's main VM: the thread that made them may end first.
  void setArgs(const ScriptObject& value);
  void setShare(const ScriptObject& value);
  // Releases both values, deletes the thread, gives the base id back, clears engine and directory.
  void reset();

  // What the base natives ask of a context of any kind. A plain context has no status, references,
  // position or sound groups of its own; the map and the objects answer for themselves. The
  // references are the ones scripts take and give back (baseAddRef, baseReleaseRef).
  virtual int32_t getStatus() { return 0; }
  virtual void addScriptRef() {}
  virtual void releaseScriptRef() {}
  virtual void getPos(float out[3]) { out[0] = out[1] = out[2] = 0.0f; }
  // The sound-effect group this context plays from (voice or se); null: the engine's.
  virtual void* seGroupOf(bool) { return nullptr; }

  Engine* engine = nullptr;
  int32_t kind = kNone;
  const char16_t* dir = nullptr;
  ScriptThread* thread = nullptr;
  ScriptObject args;
  ScriptObject share;
  int32_t baseId = 0;  // 0 while not attached
};

}  // namespace qm
