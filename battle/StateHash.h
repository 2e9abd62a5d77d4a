// The per-frame state hash of a battle: everything the simulation reads, folded in a fixed order
// into one 64-bit value. Two runs of one battle (a recording and its playback, or two builds of the
// program) that compute the same frames give the same hash list; the first frame whose hash differs
// is where they part. Only values go in, never addresses; floats go in by their bits.
//
// Covered, in this order: the frame number, the generator's whole state, the task flag and the
// quiescence state (current and requested), the system parameters; per existing player its
// position, rotation bits, rot and rot track, speed, target speed, acceleration, bias, requested and
// actual move, move result, body centre, damage flag and rot, current attack handle, parameter
// values, the controller's event, status and intr flags (not its analog values, which a replay does
// not keep), its current animation (index in its geometry) and that animation's frame; per live
// bullet of player 0 then 1 in list order its type and motion handles, position, base rotation bits,
// state, frame, events, durability, command cursor, lock-on and generator fields; the score tips in
// flight; the cameras' view and projection.
#pragma once

#include <cstdint>

namespace tv {

class Engine;

// FNV-1a in 64 bits, taking a 32-bit word at each step.
class StateHasher {
 public:
  void add(uint32_t word) {
    value_ ^= word;
    value_ *= 0x100000001B3ull;
  }
  void add(int32_t word) { add(static_cast<uint32_t>(word)); }
  void add(bool flag) { add(flag ? 1u : 0u); }
  void add(float f);
  uint64_t value() const { return value_; }

 private:
  uint64_t value_ = 0xCBF29CE484222325ull;
};

uint64_t hashBattleState(const Engine& engine);

}  // namespace tv
