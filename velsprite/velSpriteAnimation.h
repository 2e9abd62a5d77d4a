// Animation blocks of the sprite module: seven key tracks (origin, position, scale, rotation, alpha-test
// threshold, colour, alpha) and two timed event lists, played on a sprite at its parent's rate.
//
// A block's body is an array of 32-bit words whose indices count from the rect-count word:
//   0            n, the number of rects the block holds
//   1 .. n       rect slots (the rects themselves are kept beside the words, pointer-sized)
//   n + 1        list A: end index E_A, loop index L_A (-1 none), then events {time, code, value}
//                (codes 15 and 16 carry two values)
//   E_A          list B: end index E_B, loop index L_B, then events {time, code, value}
//   E_B          seven tracks: size in words, key index to continue with at the end (-1 stops),
//                then keys {duration, kind, width x 4 coefficients}
// Times are in 1/1024 frame; durations and the length in frames. Event code 2 names a rect by its
// slot (0 .. n - 1). velSpriteBuildAnimation refuses any body whose indices, codes or kinds are not
// exactly of this shape, so stepping a built block never reads outside it.
#pragma once

#include <cstdint>

#include "velsprite/velSprite.h"

inline constexpr uint32_t VEL_SPRITE_TRACK_COUNT = 7;
// Largest length, loop start or key duration in frames: times ×1024 stay within 32 bits.
inline constexpr uint32_t VEL_SPRITE_ANIMATION_MAX_FRAMES = 0x1FFFFF;

struct VelSpriteAnimation {
  uint32_t holderCount;  // sprites that play the block
  uint32_t scriptCount;
  VelSpriteRenderer* renderer;
  VelListLink link;
  uint32_t length;
  uint32_t loopStart;     // loops only when below the length
  VelSpriteRect** rects;  // body word 0 of them, each held
  uint32_t* words;        // the body
  uint32_t wordCount;
  uint32_t listA;  // index of list A's header (E_A follows at listA, L_A at listA + 1)
  uint32_t listB;
  uint32_t tracks[VEL_SPRITE_TRACK_COUNT];  // index of each track's first word
  // Per track: the duration (1/1024 frames) of one pass from its loop key to its end, or 0 when it
  // does not loop through keys that all take time. Lets a huge step skip whole passes.
  int64_t cycles[VEL_SPRITE_TRACK_COUNT];
};

struct VelSpriteTrackCursor {
  int32_t key;      // word index from the track's start, -1 stopped
  int32_t lastKey;  // key last advanced from, -1 none
  int64_t time;     // within the key, 1/1024 frames
};

struct VelSpriteAnimationState {
  int64_t advance;    // full advance of the last step
  int64_t startTime;  // block time at the start of the last step
  int64_t time;
  int64_t length1024;
  int64_t countdown;  // -1 none
  int32_t nextA;      // word index of list A's next event, -1 at the end
  int32_t nextB;
  VelSpriteTrackCursor tracks[VEL_SPRITE_TRACK_COUNT];
};

// Lays out a block of the renderer from its body (see above; the rects are given separately, body
// word 0 of them, each of this renderer). Null, with a warning logged, when the body is malformed.
// The block starts with script count 1 and holds its rects.
VelSpriteAnimation* velSpriteBuildAnimation(VelSpriteRenderer* renderer, uint32_t length, uint32_t loopStart,
                                            VelSpriteRect* const* rects, const uint32_t* body,
                                            uint32_t bodyCount);

// One track of width components at the cursor; true when the key wrote values into out.
bool velSpriteStepTrack(float* out, uint32_t width, const VelSpriteAnimation* block, uint32_t track,
                        VelSpriteTrackCursor* cursor, int64_t dt);
// Evaluates a key (duration, kind, coefficients) at a time within it into width values; a step key,
// or any key at time 0, gives its first coefficients.
void velSpriteEvalKey(float* out, uint32_t width, const uint32_t* key, int64_t time, bool asStep);
// The renderer's animation block that a script handle names; null when it names none of them.
VelSpriteAnimation* velSpriteFindAnimation(const VelSpriteRenderer* renderer, const void* handle);
