// Shared fixture of the bullet definition tests: the script host fixture plus a way to make script
// values from Squirrel expressions, so that tables come out of a real VM as a game script's do.
#pragma once

#include <cmath>
#include <string>

#include "script/tests/ScriptTestSupport.h"

class BulletScriptTest : public ScriptTest {
 protected:
  // The value of one Squirrel expression, evaluated on the host's VM (its root table holds Vec3).
  ScriptObject eval(const std::u16string& expression) {
    HSQUIRRELVM vm = host().vm.vm;
    const std::u16string source = u"return (" + expression + u");";
    const SQInteger top = sq_gettop(vm);
    ScriptObject result;
    if (SQ_SUCCEEDED(
            sq_compilebuffer(vm, source.data(), static_cast<SQInteger>(source.size()), u"t.nut", SQTrue))) {
      sq_pushroottable(vm);
      if (SQ_SUCCEEDED(sq_call(vm, 1, SQTrue, SQTrue))) result = ScriptObject::fromStackTop(vm);
    }
    sq_settop(vm, top);
    EXPECT_FALSE(result.getVM() == nullptr) << "expression did not evaluate: " << u8(expression);
    return result;
  }
};

inline constexpr float kDeg = 0.017453292f;

// The turn (x, y, z, w) of an axis and an angle in degrees, worked out in double precision.
struct TestQuat {
  double x, y, z, w;
};
inline TestQuat testAxisAngle(double ax, double ay, double az, double degrees) {
  const double length = std::sqrt(ax * ax + ay * ay + az * az);
  const double h = degrees * 3.14159265358979 / 360.0;
  return {ax / length * std::sin(h), ay / length * std::sin(h), az / length * std::sin(h), std::cos(h)};
}
inline TestQuat testMultiply(const TestQuat& a, const TestQuat& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// +z turned by a unit quaternion (the third row of its rotation matrix).
inline void testForward(const float q[4], double out[3]) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  out[0] = 2 * x * z + 2 * y * w;
  out[1] = 2 * y * z - 2 * x * w;
  out[2] = 1 - 2 * x * x - 2 * y * y;
}
