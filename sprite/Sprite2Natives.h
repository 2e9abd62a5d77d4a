// The second-generation sprite natives: 84 natives over images, renderers, text formats, rects with
// typewriter text and sprites, working on the sprite engine of the engine that owns the calling
// script. Records reach scripts as user pointers (their addresses); a handle that names no live
// record of the kind a native expects, or a record of another engine, is the binding's fatal script
// error ("invalid sprite object"), never a read of freed memory.
#pragma once

#include "script/ScriptObject.h"

// Registers the 84 natives into the environment table, in the layer's fixed order.
void registerSprite2Natives(ScriptObject& environment);

// Registers spriteRendererCreateAnimation (renderer, length, loop start, words, rects or null) →
// an animation block of that renderer for spriteCreate's "animation" key. The words are the block's
// body (sprite/velSpriteAnimation.h): integers as they are, floats as their bits; the rects are
// those its word 0 counts, each a rect of the renderer. A body the layout refuses (an index outside
// the block, an unknown code or kind), a rect count that differs from word 0, a foreign rect or a
// word of another type ends the program with "Error: [%s] failed to create an animation block".
// Then spriteRendererReleaseAnimation (renderer, block): the script lets go of a block it made; the
// block lives on while a sprite plays it, and goes with the last one (or with its renderer). A block
// that is not the renderer's is the binding's error ("invalid sprite object").
void registerSprite2AnimationNatives(ScriptObject& environment);
