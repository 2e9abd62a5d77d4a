/*
 * Turns the text arguments of bullet motion commands into numbers, angles, word indices and option
 * bits. bulletTextToDouble and bulletTextToLong convert the leading token the way strtod and
 * strtol would: white space, sign, octal and hex prefixes, with saturation instead of overflow.
 * BulletTextReader walks a text one tokenizer item at a time, and the bulletRead functions take a
 * fixed sequence of optional numbers followed by keywords. Values missing from the text fall back
 * to defaults. Angles are written in degrees and stored in radians.
 */
#include "bulletmotion/BulletMotionText.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "render3d/core/TvMath.h"
#include "framework/text/velText.h"

namespace tv {

namespace {

// Word buffers: the lock-on options are read 31 units long, the pattern and axis words 9.
constexpr uint32_t kLockonWordCapacity = 32;
constexpr uint32_t kShortWordCapacity = 10;

// The C library's white space, which both conversions skip first (line ends included).
bool isCWhite(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Returns -1 for a non-hex character. It serves every base, and callers reject digits at or above
// their base.
int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

double bulletTextToDouble(const char16_t* text) {
  const char16_t* p = text;
  while (isCWhite(*p)) ++p;
  std::string narrow;
  // Only ASCII characters are copied, so narrowing each one to char keeps its value.
  if (*p == u'+' || *p == u'-') narrow += static_cast<char>(*p++);
  bool digits = false;
  while (isAsciiDigit(*p)) {
    narrow += static_cast<char>(*p++);
    digits = true;
  }
  if (*p == u'.') {
    narrow += '.';
    ++p;
    while (isAsciiDigit(*p)) {
      narrow += static_cast<char>(*p++);
      digits = true;
    }
  }
  // A lone sign or "." gives 0.0, as strtod does when it converts nothing.
  if (!digits) return 0.0;
  if (*p == u'e' || *p == u'E') {
    // The exponent is kept only when a digit follows it, so "2e" and "2e+" both read as 2.
    const char16_t* q = p + 1;
    std::string exponent = "e";
    if (*q == u'+' || *q == u'-') exponent += static_cast<char>(*q++);
    if (isAsciiDigit(*q)) {
      while (isAsciiDigit(*q)) exponent += static_cast<char>(*q++);
      narrow += exponent;
    }
  }
  // The program's locale may use another decimal point; the scripts always write '.'.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(narrow.c_str(), nullptr, cLocale);
}

int32_t bulletTextToLong(const char16_t* text) {
  const char16_t* p = text;
  while (isCWhite(*p)) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  int base = 10;
  // "0x" counts as a prefix only if a hex digit follows. Otherwise "0x" reads as octal 0 and stops
  // at the x, as strtol does.
  if (p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && hexValue(p[2]) >= 0) {
    base = 16;
    p += 2;
  } else if (p[0] == u'0') {
    base = 8;
  }
  int64_t value = 0;
  for (;; ++p) {
    const int digit = hexValue(*p);
    if (digit < 0 || digit >= base) break;
    value = value * base + digit;
    if (value > 2147483648LL) value = 2147483648LL;  // keeps the saturation without overflow
  }
  // Saturation, worked: "3000000000" is capped at 2147483648 and becomes INT32_MAX, while
  // "-2147483649" is capped at 2147483648 and becomes exactly INT32_MIN.
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

// Doubles beyond the range of float become infinity of the same sign instead of going through an
// out-of-range conversion, which the language does not define; NaN passes through unchanged.
float bulletToFloat(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// A finite result lies in [0, kBulletTwoPi]. An angle exactly at kBulletTwoPi stays there, and a
// negative fmod remainder is lifted by the second loop.
float bulletWrapRadians(float angle) {
  if (!std::isfinite(angle)) return std::numeric_limits<float>::quiet_NaN();
  // Whole turns are taken one by one (each step rounds, and compiled angles depend on it) for any
  // angle a script means; beyond a thousand turns the remainder comes first, so that a huge angle
  // neither takes millions of steps nor, from 2^24 on, stops changing under them.
  if (std::fabs(angle) > 1024.0f * kBulletTwoPi) angle = std::fmod(angle, kBulletTwoPi);
  while (angle > kBulletTwoPi) angle -= kBulletTwoPi;
  while (angle < 0.0f) angle += kBulletTwoPi;
  return angle;
}

// Skipping leading space here lets atEnd tell at once whether the text holds anything.
BulletTextReader::BulletTextReader(const char16_t* text) : p_(velTextSkipSpace(text)) {}

bool BulletTextReader::startsWithDigit() const { return !atEnd() && velTextIsDigit(*p_); }

// The value comes from the numeric prefix at the cursor, while the cursor moves past one whole
// tokenizer item.
float BulletTextReader::number() {
  const float value = bulletToFloat(bulletTextToDouble(p_));
  if (!atEnd()) p_ = velTextSkipItem(p_, nullptr);
  return value;
}

int32_t BulletTextReader::integer() {
  const int32_t value = bulletTextToLong(p_);
  if (!atEnd()) p_ = velTextSkipItem(p_, nullptr);
  return value;
}

bool BulletTextReader::word(char16_t* buffer, uint32_t capacity) {
  // The buffer is emptied first, so a caller that gets false still sees an empty word.
  if (capacity != 0) buffer[0] = 0;
  if (atEnd()) return false;
  const char16_t* before = p_;
  p_ = velTextSkipSpace(velTextReadItemKey(capacity, buffer, p_, nullptr));
  // A line end stops the tokenizer without moving it: nothing further can be read.
  if (p_ == before) {
    stuck_ = true;
    return false;
  }
  return true;
}

bool bulletWordIs(const char16_t* word, const char16_t* keyword) {
  // Case is ignored and the length is unlimited, so "XZ" matches "xz".
  return velTextIsEqualNoCase(word, keyword, UINT32_MAX);
}

BulletMoveText bulletReadMove(const char16_t* text) {
  BulletTextReader reader(text);
  // A missing target takes the speed, and a missing speed or acceleration is 0. For example, "3"
  // gives speed 3, target 3 and acceleration 0.
  const float speed = reader.atEnd() ? 0.0f : reader.number();
  const float target = reader.atEnd() ? speed : reader.number();
  const float acceleration = reader.atEnd() ? 0.0f : reader.number();
  return {toFixed(speed), toFixed(target), toFixed(acceleration)};
}

BulletLockonText bulletReadLockon(const char16_t* text) {
  BulletTextReader reader(text);
  const float limit = reader.atEnd() ? 0.0f : reader.number();
  // "-5" or ".5" after the first number is read as a word.
  float finalLimit = limit;
  float step = 0.0f;
  // A second and a third number are read only if each one begins with a digit; otherwise both
  // limits are equal and the step is 0.
  if (reader.startsWithDigit()) {
    finalLimit = reader.number();
    if (reader.startsWithDigit()) step = reader.number();
  }
  BulletLockonText result;
  result.turnLimit = limit * kBulletDegreesToRadians;
  result.finalLimit = finalLimit * kBulletDegreesToRadians;
  result.limitStep = step * kBulletDegreesToRadians;
  char16_t word[kLockonWordCapacity];
  // Each recognised keyword sets its own bit and unknown words are ignored, so order and
  // repetition do not matter.
  while (reader.word(word, kLockonWordCapacity)) {
    if (bulletWordIs(word, u"continue")) result.options |= 1;
    if (bulletWordIs(word, u"xz")) result.options |= 2;
    if (bulletWordIs(word, u"rotx")) result.options |= 4;
    if (bulletWordIs(word, u"strict")) result.options |= 8;
  }
  return result;
}

BulletGenerateText bulletReadGenerate(const char16_t* text) {
  BulletTextReader reader(text);
  BulletGenerateText result;
  // A missing interval or count is 0.
  result.interval = reader.atEnd() ? 0 : reader.integer();
  result.count = reader.atEnd() ? 0 : reader.integer();
  char16_t word[kShortWordCapacity];
  // Only the first word is looked up; a word other than r1 to r5 leaves pattern unchanged.
  if (reader.word(word, kShortWordCapacity)) {
    const char16_t* const names[] = {u"r1", u"r2", u"r3", u"r4", u"r5"};
    for (int32_t i = 0; i < 5; ++i) {
      if (bulletWordIs(word, names[i])) result.pattern = i;
    }
  }
  return result;
}

BulletWordText bulletReadGenColl(const char16_t* text, const char16_t* const* names, int32_t nameCount) {
  BulletTextReader reader(text);
  BulletWordText result;
  char16_t word[kShortWordCapacity];
  // With no word the result keeps its defaults. Otherwise the index of the last matching name is
  // taken, and every later "exit" sets bit 1.
  if (!reader.word(word, kShortWordCapacity)) return result;
  for (int32_t i = 0; i < nameCount; ++i) {
    if (bulletWordIs(word, names[i])) result.word = i;
  }
  while (reader.word(word, kShortWordCapacity)) {
    if (bulletWordIs(word, u"exit")) result.options |= 1;
  }
  return result;
}

// Reads up to eight numbers: axis x, y and z and the angle, then up to three axis end values and
// an angle spread. The return value is how many numbers were read. For example, "0 0 1 90 0 0 2
// 45" gives base (0,0,1) at π/2, axis spread (0,0,1), angle spread π/4 and returns 8.
int32_t bulletReadRotation(const char16_t* text, BulletRotation& rotation) {
  rotation = BulletRotation();
  BulletTextReader reader(text);
  int32_t numbers = 0;
  float base[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (float& value : base) {
    if (reader.atEnd()) break;
    value = reader.number();
    ++numbers;
  }
  rotation.axisBase[0] = base[0];
  rotation.axisBase[1] = base[1];
  rotation.axisBase[2] = base[2];
  rotation.angleBase = base[3] * kBulletDegreesToRadians;
  for (int i = 0; i < 3 && !reader.atEnd(); ++i, ++numbers)
    rotation.axisSpread[i] = reader.number() - base[i];
  if (!reader.atEnd()) {
    rotation.angleSpread = reader.number() * kBulletDegreesToRadians;
    ++numbers;
  }
  return numbers;
}

// Missing values are 0, and the angle ends up wrapped into [0, 2π] radians.
void bulletReadRotationFactor(const char16_t* text, float axis[3], float* angle) {
  BulletTextReader reader(text);
  float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (float& value : values) {
    if (reader.atEnd()) break;
    value = reader.number();
  }
  axis[0] = values[0];
  axis[1] = values[1];
  axis[2] = values[2];
  *angle = bulletWrapRadians(values[3] * kBulletDegreesToRadians);
}

}  // namespace tv
