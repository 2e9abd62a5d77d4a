// The natives of a battle environment as a table: each entry names a native and holds the routine
// that binds it, and the environment binds the entries in table order. The same table answers
// which names an environment registers, and in which order.
#pragma once

#include <cstddef>
#include <vector>

#include "script/ScriptHost.h"

namespace tv {

struct NativeEntry {
  const SQChar* name;
  void (*bind)(ScriptObject& environment, const SQChar* name);
};

// A native whose handler takes the calling thread's owner (the engine).
template <typename Owner, typename Sig, auto Handler>
void ownedNative(ScriptObject& environment, const SQChar* name) {
  environment.bindOwned<Owner, Sig>(name, Handler);
}

// A native whose handler takes the calling thread's extra context.
template <typename Extra, typename Sig, auto Handler>
void extraNative(ScriptObject& environment, const SQChar* name) {
  environment.bindExtra<Extra, Sig>(name, Handler);
}

// A native shared by several environments, bound by its own routine under its own name.
template <void (*Bind)(ScriptObject&)>
void sharedNative(ScriptObject& environment, const SQChar*) {
  Bind(environment);
}

template <size_t N>
void bindNatives(ScriptObject& environment, const NativeEntry (&entries)[N]) {
  for (const NativeEntry& entry : entries) entry.bind(environment, entry.name);
}

template <size_t N>
std::vector<const char16_t*> nativeNames(const NativeEntry (&entries)[N]) {
  std::vector<const char16_t*> names;
  for (const NativeEntry& entry : entries) names.push_back(entry.name);
  return names;
}

}  // namespace tv
