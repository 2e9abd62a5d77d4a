// The first-generation sprite natives: 55 natives over images, fonts, renderers and rects of the
// first-generation sprite engine of the calling script's context, and the creation natives
// of the script-only engine. Records reach scripts as user pointers (their addresses); a handle that
// names no live record of the kind a native expects in the caller's engine is the binding's fatal
// script error ("invalid sprite object"), never a read of freed memory. Destroying a rect that is
// already gone does nothing.
#pragma once

#include "script/ScriptObject.h"

struct ScriptContext;
struct Sprite1Engine;

// Answers the first-generation sprite engine of a calling script's context for engines other than the
// script-only one (null when the context has none). The engine that needs it sets it once.
using Sprite1EngineLookup = Sprite1Engine* (*)(const ScriptContext& context);
void sprite1SetEngineLookup(Sprite1EngineLookup lookup);

// The 55 natives, in the layer's fixed order.
void registerSpriteNatives(ScriptObject& environment);
// spriteCreateImage (from the script directory), spriteCreateDynamicImage, spriteCreateFont and
// spriteCreateRenderer of the script-only engine.
void registerSprite1CreationNatives(ScriptObject& environment);
