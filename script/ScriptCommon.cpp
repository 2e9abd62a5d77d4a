// The host's own natives in the root table (sys, strConvert, math in degrees) and the class "Vec3".
// Math is done on 32-bit floats, widened to double only for the library call.
#include <cmath>
#include <cstring>

#include "framework/file/velPath.h"
#include "framework/text/velText.h"
#include "platform/Clock.h"
#include "script/ScriptHost.h"

// Declared here for sysRun, which only forwards to it.
ScriptObject scriptSysRun(HSQUIRRELVM vm, const SQChar* path);

namespace {

// Conversion factors between degrees and radians. kTwoPi is one full turn in radians, as a float.
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;
constexpr float kTwoPi = 6.2831855f;

float sinDeg(float degrees) { return static_cast<float>(std::sin(static_cast<double>(degrees * kDegToRad))); }
float cosDeg(float degrees) { return static_cast<float>(std::cos(static_cast<double>(degrees * kDegToRad))); }

// Brings a finite angle into [0, kTwoPi]. For example, -π/2 becomes 3π/2, and exactly kTwoPi stays
// as it is.
float wrapTwoPi(float radians) {
  // Bounded for any input: a non-finite angle passes through unchanged.
  if (!std::isfinite(radians)) return radians;
  while (radians > kTwoPi) radians -= kTwoPi;
  while (radians < 0.0f) radians += kTwoPi;
  return radians;
}

// ---- sys -----------------------------------------------------------------------------------

void sysError(HSQUIRRELVM, const SQChar* message) {
  // Logs at error level with an empty name in the second bracket. A null message logs as empty.
  velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] [%ls] %ls", "`anonymous-namespace'::sysError", u"",
               message != nullptr ? message : u"");
}

ScriptObject sysRun(HSQUIRRELVM vm, const SQChar* path) { return scriptSysRun(vm, path); }

// Builds the relative path from the script's directory back to the root: each separator that ends
// a named segment adds "../". Thus "a/b/" gives "../../", a last segment with no separator adds
// nothing, and a separator with no name before it adds only "/".
ScriptObject sysGetRootDir(HSQUIRRELVM vm) {
  constexpr int kCapacity = 128;
  SQChar out[kCapacity];
  int count = 0;
  bool named = false;
  ScriptContext* context = ScriptHost::contextOf(vm);
  const SQChar* dir = context != nullptr && context->dir != nullptr ? context->dir : u"";
  for (const SQChar* p = dir; *p != 0; ++p) {
    if (*p == u'/' || *p == u'\\') {
      // These limits keep every write inside the 128-unit buffer and leave a slot for the
      // terminator.
      if (named && count < 126) {
        out[count++] = u'.';
        out[count++] = u'.';
      }
      if (count <= 126) out[count++] = u'/';
      named = false;
    } else {
      named = true;
    }
  }
  out[count < kCapacity - 1 ? count : kCapacity - 1] = 0;
  return ScriptObject::fromString(vm, out);
}

// The millisecond clock masked to 31 bits, so the script always sees a non-negative integer that
// restarts at 0 after 0x7FFFFFFF.
int32_t sysGetTime() { return static_cast<int32_t>(platform::timeGetTime() & 0x7FFFFFFFu); }

int32_t sysGetDebugTime(HSQUIRRELVM) { return 0; }

// Only flags, a width and a precision reach the formatter: a script never picks the conversion.
bool isNumberFormat(const SQChar* format) {
  // Accepts leading flags, up to three width digits, and an optional dot with up to three
  // precision digits, and nothing else. "-08.3" and the empty string pass; "5d" and "1234" fail.
  if (format == nullptr) return false;
  const SQChar* p = format;
  while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') ++p;
  int digits = 0;
  while (*p >= u'0' && *p <= u'9') {
    ++p;
    if (++digits > 3) return false;
  }
  if (*p == u'.') {
    ++p;
    digits = 0;
    while (*p >= u'0' && *p <= u'9') {
      ++p;
      if (++digits > 3) return false;
    }
  }
  // The spliced format must fit the 16-unit pattern buffer whole.
  return *p == 0 && p - format <= 13;
}

ScriptObject strConvert(HSQUIRRELVM vm, const SQChar* format, ScriptObject value) {
  // A format that fails the check is replaced by no flags, so the value prints with a bare %f or
  // %d.
  const SQChar* flags = isNumberFormat(format) ? format : u"";
  SQChar spec[16];
  SQChar text[1200];  // widest: a width or precision of 999 with every digit of a float
  if (value.getType() == OT_FLOAT) {
    // The doubled percent yields a literal one, so the flags "08.3" give the pattern "%08.3f".
    velTextFormat(spec, 16, u"%%%lsf", flags);
    velTextFormat(text, 1200, spec, static_cast<double>(value.getHandle()._unVal.fFloat));
  } else {
    const HSQOBJECT& o = value.getHandle();
    // Any value that is neither a float nor an integer prints as 0.
    const int32_t number = o._type == OT_INTEGER ? o._unVal.nInteger : 0;
    velTextFormat(spec, 16, u"%%%lsd", flags);
    velTextFormat(text, 1200, spec, number);
  }
  text[15] = 0;  // the result holds at most 15 characters
  return ScriptObject::fromString(vm, text);
}

// ---- math ----------------------------------------------------------------------------------

ScriptObject mathGetAbsolute(HSQUIRRELVM vm, ScriptObject value) {
  const HSQOBJECT& o = value.getHandle();
  if (o._type == OT_FLOAT) {
    // A float is answered in place: the handler's own copy gets the absolute value and is
    // returned.
    value.assignFloat(std::fabs(o._unVal.fFloat));
    return value;
  }
  ScriptObject result = ScriptObject::null(vm);
  if (o._type == OT_INTEGER) {
    // Wraps as the processor does: the most negative integer stays as it is.
    const uint32_t bits = static_cast<uint32_t>(o._unVal.nInteger);
    // Example: -7 gives 7. A value that is no number gives the integer 0.
    result.assignInteger(static_cast<int32_t>(o._unVal.nInteger < 0 ? 0u - bits : bits));
  } else {
    result.assignInteger(0);
  }
  return result;
}

ScriptObject mathRound(HSQUIRRELVM vm, ScriptObject value) {
  const HSQOBJECT& o = value.getHandle();
  // Anything but a float, an integer included, comes back unchanged.
  if (o._type != OT_FLOAT) return value;
  const float f = o._unVal.fFloat;
  ScriptObject result = ScriptObject::null(vm);
  // Half is moved away from zero, toward the value's sign, before scriptFloatToInt converts the
  // result.
  result.assignInteger(scriptFloatToInt(f < 0.0f ? f - 0.5f : f + 0.5f));
  return result;
}

// Beyond this magnitude stepping by 360 is slow or stops changing the value; the remainder is
// taken first there. Below it the steps run exactly as they always have.
constexpr float kStepLimit = 16777216.0f;

// Brings an angle into [0, 360]: 370 gives 10 and -90 gives 270, while 0 and 360 stay as they are.
float mathRoundAngle360(float angle) {
  if (std::fabs(angle) > kStepLimit) angle = std::fmod(angle, 360.0f);
  while (angle > 360.0f) angle -= 360.0f;
  while (angle < 0.0f) angle += 360.0f;
  return angle;
}

// Brings an angle into [-180, 180]: 270 gives -90 and -190 gives 170.
float mathRoundAngle180(float angle) {
  if (std::fabs(angle) > kStepLimit) angle = std::fmod(angle, 360.0f);
  while (angle > 180.0f) angle -= 360.0f;
  while (angle < -180.0f) angle += 360.0f;
  return angle;
}

float mathPow(float x, float y) {
  return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y)));
}
float mathSqrt(float x) { return std::sqrt(x); }
float mathRcp(float x) { return 1.0f / x; }
float mathSin(float degrees) { return sinDeg(degrees); }
float mathCos(float degrees) { return cosDeg(degrees); }
float mathTan(float degrees) {
  return static_cast<float>(std::tan(static_cast<double>(degrees * kDegToRad)));
}
// The inverse functions answer in degrees.
float mathAsin(float x) { return static_cast<float>(std::asin(static_cast<double>(x))) * kRadToDeg; }
float mathAcos(float x) { return static_cast<float>(std::acos(static_cast<double>(x))) * kRadToDeg; }
float mathAtan(float x) { return static_cast<float>(std::atan(static_cast<double>(x))) * kRadToDeg; }
float mathAtan2(float y, float x) {
  // y comes first, so (1, 0) gives 90.
  return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x))) * kRadToDeg;
}

// ---- Vec3 ----------------------------------------------------------------------------------

// The instance's native memory: three floats, x, y and z.
struct Vec3 {
  float x;
  float y;
  float z;

  // Uses the arguments after `this`: one Vec3 copies it, one number fills all three components,
  // and three numbers set x, y and z. Any other count leaves the vector unchanged.
  void setFrom(const ScriptArgs& args) {
    const int32_t given = args.count - 2;  // minus `this` and the binding's free variable
    if (given == 1) {
      if (args.getType(2) == OT_INSTANCE) {
        const float* other = scriptVec3Of(args.getObject(2));
        // The argument may be this very vector (v.set(v)).
        if (other != nullptr) std::memmove(&x, other, 3 * sizeof(float));
      } else {
        x = y = z = args.getFloat(2);
      }
    } else if (given == 3) {
      x = args.getFloat(2);
      y = args.getFloat(3);
      z = args.getFloat(4);
    }
  }

  void constructor(const ScriptArgs& args) {
    x = y = z = 0.0f;  // a new vector given no components is the zero vector
    setFrom(args);
  }
  void set(const ScriptArgs& args) { setFrom(args); }
  float lengthSq() { return x * x + y * y + z * z; }
  float length() { return std::sqrt(lengthSq()); }
  float lengthXZSq() { return x * x + z * z; }
  float lengthXZ() { return std::sqrt(lengthXZSq()); }
  float lengthYSq() { return y * y; }
  float lengthY() { return std::fabs(y); }
  // Answers a new vector and leaves this one unchanged, as do the rotations and operators below.
  ScriptObject normalize(HSQUIRRELVM vm) {
    const float r = 1.0f / length();
    return scriptNewVec3(vm, x * r, y * r, z * r);
  }
  // Rotates about the x axis by degrees: (0, 1, 0) turned by 90 becomes (0, 0, 1), up to rounding.
  ScriptObject rotateX(HSQUIRRELVM vm, float degrees) {
    const float s = sinDeg(degrees), c = cosDeg(degrees);
    return scriptNewVec3(vm, x, c * y - s * z, s * y + c * z);
  }
  // Rotates about the y axis: (1, 0, 0) turned by 90 becomes (0, 0, -1).
  ScriptObject rotateY(HSQUIRRELVM vm, float degrees) {
    const float s = sinDeg(degrees), c = cosDeg(degrees);
    return scriptNewVec3(vm, c * x + s * z, y, c * z - s * x);
  }
  // Rotates about the z axis: (1, 0, 0) turned by 90 becomes (0, 1, 0).
  ScriptObject rotateZ(HSQUIRRELVM vm, float degrees) {
    const float s = sinDeg(degrees), c = cosDeg(degrees);
    return scriptNewVec3(vm, c * x - s * y, s * x + c * y, z);
  }
  // Heading in the XZ plane, measured from +z toward +x, in degrees within [0, 360]. (1, 0, 0)
  // gives 90, (0, 0, -1) gives 180 and (-1, 0, 0) gives 270.
  float getAngleXZ() {
    const float a = static_cast<float>(std::atan2(static_cast<double>(x), static_cast<double>(z)));
    return wrapTwoPi(a) * kRadToDeg;
  }
  // The y component is negated, so a downward vector gives a small positive angle while an upward
  // one wraps to just under 360. For example, (0, 1, 1) gives 315.
  float getAngleY() {
    const float a = static_cast<float>(std::atan2(static_cast<double>(-y), static_cast<double>(lengthXZ())));
    return wrapTwoPi(a) * kRadToDeg;
  }
  float* component(const SQChar* name) {
    // Only the one-unit names "x", "y" and "z" match; "xy", the empty string and null find
    // nothing.
    if (name == nullptr || name[0] == 0 || name[1] != 0) return nullptr;
    if (name[0] == u'x') return &x;
    if (name[0] == u'y') return &y;
    if (name[0] == u'z') return &z;
    return nullptr;
  }
  float _set(const SQChar* name, float value) {
    // An unknown name stores nothing but still returns the value.
    if (float* c = component(name)) *c = value;
    return value;
  }
  float _get(const SQChar* name) {
    const float* c = component(name);
    return c != nullptr ? *c : 0.0f;
  }
  ScriptObject _add(HSQUIRRELVM vm, ScriptObject other) {
    const float* o = scriptVec3Of(other);
    // A non-Vec3 operand gives null after scriptVec3Of has logged its error.
    if (o == nullptr) return ScriptObject::null(vm);
    return scriptNewVec3(vm, o[0] + x, o[1] + y, o[2] + z);
  }
  ScriptObject _sub(HSQUIRRELVM vm, ScriptObject other) {
    const float* o = scriptVec3Of(other);
    if (o == nullptr) return ScriptObject::null(vm);
    return scriptNewVec3(vm, x - o[0], y - o[1], z - o[2]);
  }
  ScriptObject _mul(HSQUIRRELVM vm, float k) { return scriptNewVec3(vm, x * k, y * k, z * k); }
  ScriptObject _div(HSQUIRRELVM vm, float k) {
    // Division is done by multiplying with the reciprocal.
    const float r = 1.0f / k;
    return scriptNewVec3(vm, x * r, y * r, z * r);
  }
  ScriptObject _unm(HSQUIRRELVM vm) {
    // Only the sign bit flips, so 0 becomes -0 and a NaN keeps its payload.
    auto flip = [](float f) {
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      bits ^= 0x80000000u;
      std::memcpy(&f, &bits, 4);
      return f;
    };
    return scriptNewVec3(vm, flip(x), flip(y), flip(z));
  }
};
// The class's instance memory is sized from this struct, and scriptVec3Of hands that memory out as
// three consecutive floats.
static_assert(sizeof(Vec3) == 12);

// Identifies Vec3 instances: their methods and scriptVec3Of accept no other class's memory.
SQUserPointer vec3Tag() { return scriptClassTag<Vec3>(); }

}  // namespace

ScriptObject scriptNewVec3(HSQUIRRELVM vm, float x, float y, float z) {
  // Builds the vector by running the host's prepared Vec3 call with three floats, which reach the
  // constructor's three-number branch. Null when the VM has no host.
  ScriptHost* host = ScriptHost::fromVM(vm);
  if (host == nullptr) return ScriptObject::null(vm);
  ScriptCall call = host->prepareVec3();
  call.pushFloat(x);
  call.pushFloat(y);
  call.pushFloat(z);
  return call.run();
}

float* scriptVec3Of(const ScriptObject& object) {
  HSQUIRRELVM vm = object.getVM();
  if (vm != nullptr && object.getType() == OT_INSTANCE) {
    // The saved top is restored on both outcomes, so the push leaves the stack as it was found.
    const SQInteger top = sq_gettop(vm);
    object.push(vm);
    SQUserPointer up = nullptr;
    // With the tag given, sq_getinstanceup refuses an instance of any other class.
    const bool ok = SQ_SUCCEEDED(sq_getinstanceup(vm, -1, &up, vec3Tag())) && up != nullptr;
    sq_settop(vm, top);
    if (ok) return static_cast<float*>(up);
  }
  // Every failure (no VM, not an instance, or another class) logs the error and answers null.
  scriptError(u"[%ls] Script Error: can't get instance up");
  return nullptr;
}

void scriptRegisterCommonNatives(ScriptObject& table) {
  table.bind<void(const SQChar*)>(u"sysError", &sysError)
      .bind<ScriptObject(const SQChar*)>(u"sysRun", &sysRun)
      .bind<ScriptObject()>(u"sysGetRootDir", &sysGetRootDir)
      .bindPlain<int32_t()>(u"sysGetTime", &sysGetTime)
      .bind<int32_t()>(u"sysGetDebugTime", &sysGetDebugTime)
      .bind<ScriptObject(const SQChar*, ScriptObject)>(u"strConvert", &strConvert)
      .bind<ScriptObject(ScriptObject)>(u"mathGetAbsolute", &mathGetAbsolute)
      .bind<ScriptObject(ScriptObject)>(u"mathRound", &mathRound)
      .bindPlain<float(float)>(u"mathRoundAngle360", &mathRoundAngle360)
      .bindPlain<float(float)>(u"mathRoundAngle180", &mathRoundAngle180)
      .bindPlain<float(float, float)>(u"mathPow", &mathPow)
      .bindPlain<float(float)>(u"mathSqrt", &mathSqrt)
      .bindPlain<float(float)>(u"mathRcp", &mathRcp)
      .bindPlain<float(float)>(u"mathSin", &mathSin)
      .bindPlain<float(float)>(u"mathCos", &mathCos)
      .bindPlain<float(float)>(u"mathTan", &mathTan)
      .bindPlain<float(float)>(u"mathAsin", &mathAsin)
      .bindPlain<float(float)>(u"mathAcos", &mathAcos)
      .bindPlain<float(float)>(u"mathAtan", &mathAtan)
      .bindPlain<float(float, float)>(u"mathAtan2", &mathAtan2);
}

ScriptObject scriptCreateVec3Class(ScriptObject& table) {
  HSQUIRRELVM vm = table.getVM();
  const SQInteger top = sq_gettop(vm);
  // The stack now holds the table, the name "Vec3" and the new class, so the sq_newslot at -3
  // stores the class in the table under that name.
  table.push(vm);
  sq_pushstring(vm, u"Vec3", -1);
  if (SQ_FAILED(sq_newclass(vm, SQFalse))) {
    sq_settop(vm, top);
    scriptError(u"[%ls] Script Error: can't create class(%ls)", u"Vec3");
    return ScriptObject::null(vm);
  }
  // Each instance gets sizeof(Vec3) bytes of native memory, which scriptMethodSelf hands to the
  // methods as their Vec3.
  sq_setclassudsize(vm, -1, sizeof(Vec3));
  sq_settypetag(vm, -1, vec3Tag());
  // The reference is taken before sq_newslot pops the class, so the class remains reachable for
  // the bindings below.
  ScriptObject vec3 = ScriptObject::fromStackTop(vm);
  sq_newslot(vm, -3, SQFalse);
  sq_settop(vm, top);

  // The underscore names are Squirrel metamethods: _get and _set serve v.x reads and writes, and
  // the others serve +, -, *, / and unary minus.
  vec3.bindMethodArgs(u"constructor", &Vec3::constructor)
      .bindMethodArgs(u"set", &Vec3::set)
      .bindMethod(u"lengthSq", &Vec3::lengthSq)
      .bindMethod(u"length", &Vec3::length)
      .bindMethod(u"lengthXZSq", &Vec3::lengthXZSq)
      .bindMethod(u"lengthXZ", &Vec3::lengthXZ)
      .bindMethod(u"lengthYSq", &Vec3::lengthYSq)
      .bindMethod(u"lengthY", &Vec3::lengthY)
      .bindMethodVM(u"normalize", &Vec3::normalize)
      .bindMethodVM(u"rotateX", &Vec3::rotateX)
      .bindMethodVM(u"rotateY", &Vec3::rotateY)
      .bindMethodVM(u"rotateZ", &Vec3::rotateZ)
      .bindMethod(u"getAngleXZ", &Vec3::getAngleXZ)
      .bindMethod(u"getAngleY", &Vec3::getAngleY)
      .bindMethod(u"_set", &Vec3::_set)
      .bindMethod(u"_get", &Vec3::_get)
      .bindMethodVM(u"_add", &Vec3::_add)
      .bindMethodVM(u"_sub", &Vec3::_sub)
      .bindMethodVM(u"_mul", &Vec3::_mul)
      .bindMethodVM(u"_div", &Vec3::_div)
      .bindMethodVM(u"_unm", &Vec3::_unm);
  return vec3;
}
