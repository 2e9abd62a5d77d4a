// The second-generation sprite natives: 84 natives over images, renderers, text formats, rects with
// typewriter text and sprites, working on the sprite engine of the engine that owns the calling
// script. Records reach scripts as user pointers (their addresses); a handle that names no live
// record of the kind a native expects, or a record of another engine, is the binding's fatal script
// error ("invalid sprite object"), never a read of freed memory.
#pragma once

#include "script/ScriptObject.h"

// Registers the 84 natives into the environment table, in the layer's fixed order.
void registerSprite2Natives(ScriptObject& environment);
