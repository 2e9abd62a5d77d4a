// Every native signature the engines bind, in both forms where they exist: each is bound, called
// through the VM with one argument of each type, and must hand the handler exactly those values and
// give the script the handler's result.
#include <string>

#include "script/tests/ScriptTestSupport.h"

namespace {

// g_marker exists only to give kPointer a distinct address; describe(void*) reports "pP" for
// exactly that address and "p?" for any other, so a user pointer the binding changed or lost shows
// up in g_seen.
int g_marker = 0;
void* const kPointer = &g_marker;
// The trace each handler builds: a "vm" or "plain" prefix, then one token per argument in
// parameter order, compared by run against the tokens from Sample::seen.
std::u16string g_seen;

// Copies each char into a char16_t, which is correct only for ASCII, and that is all
// std::to_string produces here.
std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

void describe(int32_t v) { g_seen += u"i" + widen(std::to_string(v)); }
// std::to_string prints floats with six decimals, so 2.0f becomes "f2.000000", the token
// Sample::seen(float*) expects.
void describe(float v) { g_seen += u"f" + widen(std::to_string(v)); }
void describe(bool v) { g_seen += v ? u"btrue" : u"bfalse"; }
// A null string is recorded as "snull" instead of being used to build a u16string.
void describe(const SQChar* v) { g_seen += v != nullptr ? u"s" + std::u16string(v) : u"snull"; }
void describe(void* v) { g_seen += v == kPointer ? u"pP" : u"p?"; }
// A table reports "oT" plus its integer under "k", so the sample table built in Sample::push gives
// "oT5"; any other type gives "o?".
void describe(const ScriptObject& v) {
  g_seen += v.getType() == OT_TABLE ? u"oT" + widen(std::to_string(v.getInt(u"k"))) : u"o?";
}

// The value each argument type is called with, and what the handler then sees.
struct Sample {
  // Overloads are chosen by a null pointer of the parameter type, so a pack expansion over A...
  // pushes one sample per parameter, in order; some samples are of another script type so the
  // binding's conversion is exercised.
  static void push(ScriptCall& c, int32_t*) { c.pushFloat(3.75f); }  // truncated to 3
  static void push(ScriptCall& c, float*) { c.pushInteger(2); }      // converted to 2.0
  static void push(ScriptCall& c, bool*) { c.pushBool(true); }
  static void push(ScriptCall& c, const SQChar**) { c.pushString(u"txt"); }
  static void push(ScriptCall& c, void**) { c.pushUserPointer(kPointer); }
  // A fresh table per call, with the single slot k = 5 that describe reads back.
  static void push(ScriptCall& c, ScriptObject*) {
    ScriptObject t = ScriptObject::newTable(c.getVM());
    t.setInt(u"k", 5);
    c.pushObject(t);
  }
  // Each token must match what describe prints for the value the matching push sends after
  // conversion; changing one side means changing the other.
  static std::u16string seen(int32_t*) { return u"i3"; }
  static std::u16string seen(float*) { return u"f2.000000"; }
  static std::u16string seen(bool*) { return u"btrue"; }
  static std::u16string seen(const SQChar**) { return u"stxt"; }
  static std::u16string seen(void**) { return u"pP"; }
  static std::u16string seen(ScriptObject*) { return u"oT5"; }
};

// Only declared; each return type used by a shape needs one of the specializations below, or that
// shape has no definition to call.
template <typename R>
R resultFor(HSQUIRRELVM vm);
template <>
int32_t resultFor<int32_t>(HSQUIRRELVM) {
  return -7;
}
template <>
float resultFor<float>(HSQUIRRELVM) {
  return 0.25f;
}
template <>
bool resultFor<bool>(HSQUIRRELVM) {
  return true;
}
template <>
const SQChar* resultFor<const SQChar*>(HSQUIRRELVM) {
  return u"out";
}
template <>
void* resultFor<void*>(HSQUIRRELVM) {
  return kPointer;
}
template <>
ScriptObject resultFor<ScriptObject>(HSQUIRRELVM vm) {
  return ScriptObject::fromString(vm, u"obj");
}

// For a void result R* is void*, and this non-template overload wins the tie with the template, so
// void shapes check nothing here; run checks them for null instead.
void checkResult(const ScriptObject&, void*) {}
template <typename R>
void checkResult(const ScriptObject& got, R*) {
  if constexpr (std::is_same_v<R, int32_t>) {
    EXPECT_EQ(got.getType(), OT_INTEGER);
    // Reads the raw union of the handle, so the type check above must pass for this value to mean
    // anything.
    EXPECT_EQ(got.getHandle()._unVal.nInteger, -7);
  } else if constexpr (std::is_same_v<R, float>) {
    EXPECT_EQ(got.getType(), OT_FLOAT);
    EXPECT_EQ(got.getHandle()._unVal.fFloat, 0.25f);
  } else if constexpr (std::is_same_v<R, bool>) {
    EXPECT_EQ(got.getType(), OT_BOOL);
    // A true bool is stored in the integer member of the union as 1.
    EXPECT_EQ(got.getHandle()._unVal.nInteger, 1);
  } else if constexpr (std::is_same_v<R, const SQChar*>) {
    // Strings and objects are compared only by their text, not by type.
    EXPECT_EQ(std::u16string(got.toString()), u"out");
  } else if constexpr (std::is_same_v<R, void*>) {
    EXPECT_EQ(got.getType(), OT_USERPOINTER);
    EXPECT_EQ(got.getHandle()._unVal.pUserPointer, kPointer);
  } else {
    EXPECT_EQ(std::u16string(got.toString()), u"obj");
  }
}

// One instantiation per signature: it records whether a non-null VM arrived, describes every
// argument left to right with a fold, and returns the fixed result for R.
template <typename R, typename... A>
R vmFirstHandler(HSQUIRRELVM vm, A... a) {
  g_seen = vm != nullptr ? u"vm" : u"novm";
  (describe(a), ...);
  // if constexpr lets void signatures compile without a return statement.
  if constexpr (!std::is_void_v<R>) return resultFor<R>(vm);
}

// Declared here and defined after the test class, because the VM it returns is kept in a static of
// that class.
HSQUIRRELVM g_seenVM();

// Plain handlers get no VM, so a ScriptObject result is built in the VM the test stored through
// seenVM().
template <typename R, typename... A>
R plainHandler(A... a) {
  g_seen = u"plain";
  (describe(a), ...);
  if constexpr (!std::is_void_v<R>) return resultFor<R>(g_seenVM());
}

class ScriptSignaturesTest : public ScriptTest {
 protected:
  // Left undefined; the partial specialization splits a function type into its result R and
  // parameters A....
  template <typename Sig>
  struct Shape;
  template <typename R, typename... A>
  struct Shape<R(A...)> {
    // Each call rebinds the single name "native", so the function found in the root table is
    // always the one for the current shape; the call is then made with one sample per parameter.
    static void run(ScriptSignaturesTest& t, bool vmFirst, const char* label) {
      if (vmFirst) {
        t.environment().bind<R(A...)>(u"native", &vmFirstHandler<R, A...>);
      } else {
        t.environment().bindPlain<R(A...)>(u"native", &plainHandler<R, A...>);
      }
      // Cleared so that, if the handler is never reached, g_seen stays empty and the comparison
      // fails.
      g_seen.clear();
      ScriptObject fn = t.thread_->vm.getRootTable().get(u"native");
      ScriptCall c = t.thread_->vm.prepareCall(fn);
      (Sample::push(c, static_cast<A*>(nullptr)), ...);
      const ScriptObject result = c.run();
      std::u16string expected = vmFirst ? u"vm" : u"plain";
      ((expected += Sample::seen(static_cast<A*>(nullptr))), ...);
      EXPECT_EQ(g_seen, expected) << label;
      // The overload is chosen by R*, so each return type gets its own check.
      checkResult(result, static_cast<R*>(nullptr));
      // A native with no result must give the script null.
      if constexpr (std::is_void_v<R>) {
        EXPECT_EQ(result.getType(), OT_NULL) << label;
      }
    }
  };

  ScriptThread* thread_ = nullptr;
  void SetUp() override {
    ScriptTest::SetUp();
    thread_ = newThread();
  }

 public:
  // A function-local static, so the free function g_seenVM can reach it; each test sets it before
  // any plain shape runs.
  static HSQUIRRELVM& seenVM() {
    static HSQUIRRELVM vm = nullptr;
    return vm;
  }
};

HSQUIRRELVM g_seenVM() { return ScriptSignaturesTest::seenVM(); }

using I = int32_t;
using F = float;
using B = bool;
using S = const SQChar*;
using P = void*;
using O = ScriptObject;

// #__VA_ARGS__ turns the signature into text, which labels any failing expectation.
#define VM_FIRST(...) Shape<__VA_ARGS__>::run(*this, true, #__VA_ARGS__)
#define PLAIN(...) Shape<__VA_ARGS__>::run(*this, false, #__VA_ARGS__)

TEST_F(ScriptSignaturesTest, VmFirstShapes) {
  seenVM() = thread_->vm.vm;
  VM_FIRST(I());
  VM_FIRST(I(I));
  VM_FIRST(I(I, I));
  VM_FIRST(I(I, O));
  VM_FIRST(I(O));
  VM_FIRST(I(P));
  VM_FIRST(I(S, O));
  VM_FIRST(I(S, S));
  VM_FIRST(I(S, S, O));
  VM_FIRST(F());
  VM_FIRST(F(I));
  VM_FIRST(F(I, I));
  VM_FIRST(B());
  VM_FIRST(B(I));
  VM_FIRST(B(I, I));
  VM_FIRST(B(I, O));
  VM_FIRST(B(S));
  VM_FIRST(S());
  VM_FIRST(S(I));
  VM_FIRST(P());
  VM_FIRST(P(I));
  VM_FIRST(P(I, I));
  VM_FIRST(P(I, I, I));
  VM_FIRST(P(I, S));
  VM_FIRST(P(P));
  VM_FIRST(P(P, O));
  VM_FIRST(P(P, P, O));
  VM_FIRST(P(P, S));
  VM_FIRST(P(S));
  VM_FIRST(O());
  VM_FIRST(O(I));
  VM_FIRST(O(I, I));
  VM_FIRST(O(I, O));
  VM_FIRST(O(O));
  VM_FIRST(O(P));
  VM_FIRST(O(P, I));
  VM_FIRST(O(P, P, S));
  VM_FIRST(O(S));
  VM_FIRST(O(S, O));
  VM_FIRST(void());
  VM_FIRST(void(B));
  VM_FIRST(void(F));
  VM_FIRST(void(F, F));
  VM_FIRST(void(F, F, F));
  VM_FIRST(void(F, F, F, B));
  VM_FIRST(void(F, F, F, F));
  VM_FIRST(void(F, F, F, I));
  VM_FIRST(void(F, O));
  VM_FIRST(void(I));
  VM_FIRST(void(I, B));
  VM_FIRST(void(I, F));
  VM_FIRST(void(I, F, F));
  VM_FIRST(void(I, F, F, F));
  VM_FIRST(void(I, I));
  VM_FIRST(void(I, I, B));
  VM_FIRST(void(I, I, F));
  VM_FIRST(void(I, I, I));
  VM_FIRST(void(I, I, I, I));
  VM_FIRST(void(I, I, I, I, I));
  VM_FIRST(void(I, O));
  VM_FIRST(void(I, O, I));
  VM_FIRST(void(I, P));
  VM_FIRST(void(I, S));
  VM_FIRST(void(I, S, I));
  VM_FIRST(void(I, S, I, I));
  VM_FIRST(void(O));
  VM_FIRST(void(O, I, I));
  VM_FIRST(void(O, O));
  VM_FIRST(void(O, O, O));
  VM_FIRST(void(P));
  VM_FIRST(void(P, I));
  VM_FIRST(void(P, O));
  VM_FIRST(void(S));
  VM_FIRST(void(S, I, S));
  VM_FIRST(void(S, O));
  VM_FIRST(void(S, S, B));
  // A conversion failure inside any binding would have logged an error here.
  EXPECT_TRUE(at(VEL_LOG_ERROR).empty());
}

TEST_F(ScriptSignaturesTest, PlainShapes) {
  // Plain handlers get no VM, so one returning a ScriptObject relies on this stored VM; it must be
  // set before the first PLAIN.
  seenVM() = thread_->vm.vm;
  PLAIN(I());
  PLAIN(I(P));
  PLAIN(I(P, I));
  PLAIN(I(P, I, I));
  PLAIN(F(F));
  PLAIN(F(F, F));
  PLAIN(F(P));
  PLAIN(F(P, I));
  PLAIN(F(P, I, F));
  PLAIN(B(P));
  PLAIN(P(P, P, O));
  PLAIN(void(P));
  PLAIN(void(P, B));
  PLAIN(void(P, B, B));
  PLAIN(void(P, F));
  PLAIN(void(P, F, F));
  PLAIN(void(P, F, F, F));
  PLAIN(void(P, I));
  PLAIN(void(P, I, F));
  PLAIN(void(P, I, I));
  PLAIN(void(P, I, I, I, I));
  PLAIN(void(P, I, O));
  PLAIN(void(P, O));
  PLAIN(void(P, P, S));
  EXPECT_TRUE(at(VEL_LOG_ERROR).empty());
}

}  // namespace
