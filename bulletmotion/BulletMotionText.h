// Reading the command strings of the bullet motion languages (the battle engine's and the map
// engine's share it): numbers separated by white space, read as the C library's wide conversions
// read them, option words compared without case, degrees to radians, and the angle wrap of the
// compiled rotations.
#pragma once

#include <cstdint>

namespace tv {

inline constexpr float kBulletDegreesToRadians = 0.017453292f;
inline constexpr float kBulletTwoPi = 6.2831855f;

// Decimal text as the wide-string-to-double conversion reads it: leading white space, a sign,
// digits with an optional fraction and exponent. Text that is no number reads 0.
double bulletTextToDouble(const char16_t* text);
// Text as the wide-string-to-long conversion with base 0 reads it: a sign, then "0x" for hex, a
// leading "0" for octal, otherwise decimal; values beyond 32 bits saturate. No number reads 0.
int32_t bulletTextToLong(const char16_t* text);
// A double as a float; magnitudes beyond the float range become infinities.
float bulletToFloat(double value);
// The angle brought into 0 ... 2 pi by whole turns (subtracting while above, adding while below
// 0). Angles of more than 1024 turns are reduced by the remainder first; infinities and NaN give
// NaN.
float bulletWrapRadians(float angle);

// A cursor over one command string. Items are separated by white space (an item may be "key=value",
// which counts as one); every read advances past the item, so a fixed number of reads always ends.
class BulletTextReader {
 public:
  explicit BulletTextReader(const char16_t* text);

  // No item left.
  bool atEnd() const { return *p_ == 0 || stuck_; }
  // The next item starts with a digit ('0'-'9' or a full-width digit).
  bool startsWithDigit() const;
  // The item as a float (0 when it is no number), then past it.
  float number();
  // The item as a base-0 integer, then past it.
  int32_t integer();
  // The next word into the buffer (cut to capacity - 1 units), skipping a value written after '='
  // or U+FF1D. False when no word is left; a line end also ends the words.
  bool word(char16_t* buffer, uint32_t capacity);

 private:
  const char16_t* p_;
  bool stuck_ = false;
};

// A word read by the reader compared with a keyword, without case (ASCII and full-width letters).
bool bulletWordIs(const char16_t* word, const char16_t* keyword);

// ---- The command strings both languages share ----

// "move", written 's [t [a]]' in world units per frame: speed, target speed (default s) and
// acceleration (default 0), in 1/1024 units.
struct BulletMoveText {
  int32_t speed = 0;
  int32_t targetSpeed = 0;
  int32_t acceleration = 0;
};
BulletMoveText bulletReadMove(const char16_t* text);

// "lockon", written 'a [b [c]] [words]' in degrees: turn limit a, final limit b (default a) and
// limit step c (default 0), in radians. b and c are numbers only when they start with a digit.
// Option words: "continue" 1, "xz" 2, "rotx" 4, "strict" 8 (the caller keeps the ones its
// language has).
struct BulletLockonText {
  uint32_t options = 0;
  float turnLimit = 0.0f;
  float finalLimit = 0.0f;
  float limitStep = 0.0f;
};
BulletLockonText bulletReadLockon(const char16_t* text);

// "genRand", "genSet", "genPat", written 'n m [word]': interval and count (base-0 integers) and
// the pattern word "r1" to "r5" (0-4; any other word, or none, gives 0).
struct BulletGenerateText {
  int32_t interval = 0;
  int32_t count = 0;
  int32_t pattern = 0;
};
BulletGenerateText bulletReadGenerate(const char16_t* text);

// A word and option words ("exit" 1), as "genColl" is written: the index of the first word in
// names (-1 when it is none of them) and the option bits.
struct BulletWordText {
  int32_t word = -1;
  uint32_t options = 0;
};
BulletWordText bulletReadGenColl(const char16_t* text, const char16_t* const* names, int32_t nameCount);

// A random turn ("rot", "drot"): angle base + spread * r about the axis base + spread * r.
struct BulletRotation {
  float axisBase[3] = {0.0f, 0.0f, 0.0f};
  float axisSpread[3] = {0.0f, 0.0f, 0.0f};
  float angleBase = 0.0f;  // radians
  float angleSpread = 0.0f;
};

// One rotation string, written 'x y z a [x2 y2 z2 [a2]]': the axis base as written, the angle in
// radians; each end component given makes its axis spread (end - base), a2 the angle spread (an
// amount, not an end angle); missing ones are 0. Returns how many numbers there were.
int32_t bulletReadRotation(const char16_t* text, BulletRotation& rotation);

// One string of a rotation product, written 'x y z a': the axis (not normalised) and the angle in
// radians wrapped into 0 ... 2 pi.
void bulletReadRotationFactor(const char16_t* text, float axis[3], float* angle);

}  // namespace tv
