// Script values, argument getters, calls and suspension bookkeeping, the binding templates and the
// table helpers.
#include <cmath>
#include <functional>

#include "script/tests/ScriptTestSupport.h"

namespace {

// A raw native that hands its argument view to the test.
std::function<void(const ScriptArgs&)> g_probe;
// The count passed is the whole stack top, which includes the receiver at index 1, so the first
// script argument is index 2. Returning 0 gives the script null.
SQInteger probeNative(HSQUIRRELVM vm) {
  g_probe(ScriptArgs{vm, static_cast<int32_t>(sq_gettop(vm))});
  return 0;
}

class ScriptValuesTest : public ScriptTest {
 public:
  ScriptThread* thread_ = nullptr;

  void SetUp() override {
    ScriptTest::SetUp();
    thread_ = newThread();
    // Registers probe as a raw closure in the environment, restoring the saved top so SetUp leaves
    // the stack as it found it.
    HSQUIRRELVM vm = environment().getVM();
    const SQInteger top = sq_gettop(vm);
    environment().push(vm);
    sq_pushstring(vm, u"probe", -1);
    sq_newclosure(vm, &probeNative, 0);
    // At -3 sits the environment table, below the key and the closure; SQFalse makes the slot
    // non-static.
    sq_newslot(vm, -3, SQFalse);
    // Restoring the top also pops the environment table pushed above.
    sq_settop(vm, top);
  }

  // Calls probe(value) and runs the check on its argument view.
 public:
  template <typename T>
  void probe(T value, std::function<void(const ScriptArgs&)> check) {
    g_probe = std::move(check);
    call(thread_, u"probe", value);
  }
};

TEST_F(ScriptValuesTest, GettersConvertOrFailWithTheirMessage) {
  throwing() = false;  // see the defaults the natives continue with
  // Each case runs one probe and names the single error message it must log, if any.
  struct Case {
    const char* what;
    std::function<void(ScriptValuesTest&)> run;
    const char16_t* message;  // null: no error expected
  };
  std::vector<Case> cases = {
      {"int of 2.9",
       [](ScriptValuesTest& t) { t.probe(2.9, [](const ScriptArgs& a) { EXPECT_EQ(a.getInteger(2), 2); }); },
       nullptr},
      {"int of -2.9",
       [](ScriptValuesTest& t) {
         // Truncation goes toward zero, so -2.9 gives -2, not -3.
         t.probe(-2.9, [](const ScriptArgs& a) { EXPECT_EQ(a.getInteger(2), -2); });
       },
       nullptr},
      {"int of 3e9",
       [](ScriptValuesTest& t) {
         // A float outside the int32 range converts to INT32_MIN, as this expectation requires.
         t.probe(3e9, [](const ScriptArgs& a) { EXPECT_EQ(a.getInteger(2), INT32_MIN); });
       },
       nullptr},
      {"int of nan",
       [](ScriptValuesTest& t) {
         // NaN converts to INT32_MIN as well.
         t.probe(std::nan(""), [](const ScriptArgs& a) { EXPECT_EQ(a.getInteger(2), INT32_MIN); });
       },
       nullptr},
      {"int of true",
       [](ScriptValuesTest& t) { t.probe(true, [](const ScriptArgs& a) { EXPECT_EQ(a.getInteger(2), 0); }); },
       u"[] Script Error: get integer from stack(2)"},
      {"float of 7",
       [](ScriptValuesTest& t) { t.probe(7, [](const ScriptArgs& a) { EXPECT_EQ(a.getFloat(2), 7.0f); }); },
       nullptr},
      {"float of text",
       [](ScriptValuesTest& t) {
         // A numeric string is not converted: the getter logs an error and returns 0.0.
         t.probe(u"7", [](const ScriptArgs& a) { EXPECT_EQ(a.getFloat(2), 0.0f); });
       },
       u"[] Script Error: get float from stack(2)"},
      {"bool of 1",
       [](ScriptValuesTest& t) { t.probe(1, [](const ScriptArgs& a) { EXPECT_FALSE(a.getBool(2)); }); },
       u"[] Script Error: get bool from stack(2)"},
      {"bool of true",
       [](ScriptValuesTest& t) { t.probe(true, [](const ScriptArgs& a) { EXPECT_TRUE(a.getBool(2)); }); },
       nullptr},
      {"string of 5",
       [](ScriptValuesTest& t) {
         // On failure the string getter returns nullptr.
         t.probe(5, [](const ScriptArgs& a) { EXPECT_EQ(a.getString(2), nullptr); });
       },
       u"[] Script Error: get string from stack(2)"},
      {"string of text",
       [](ScriptValuesTest& t) {
         t.probe(u"abc", [](const ScriptArgs& a) { EXPECT_EQ(std::u16string(a.getString(2)), u"abc"); });
       },
       nullptr},
      {"user pointer of 5",
       [](ScriptValuesTest& t) {
         // On failure the user pointer getter returns nullptr.
         t.probe(5, [](const ScriptArgs& a) { EXPECT_EQ(a.getUserPointer(2), nullptr); });
       },
       u"[] Script Error: get user pointer from stack(2)"},
      {"type of index 0",
       [](ScriptValuesTest& t) { t.probe(5, [](const ScriptArgs& a) { EXPECT_EQ(a.getType(0), OT_NULL); }); },
       u"[] Script Error: get stack type(0)"},
      {"type past count",
       [](ScriptValuesTest& t) {
         // count is the stack top: receiver plus one argument gives 2, so count + 1 is 3, the
         // index the message names.
         t.probe(5, [](const ScriptArgs& a) { EXPECT_EQ(a.getType(a.count + 1), OT_NULL); });
       },
       u"[] Script Error: get stack type(3)"},
      {"type of argument",
       [](ScriptValuesTest& t) {
         t.probe(5, [](const ScriptArgs& a) { EXPECT_EQ(a.getType(2), OT_INTEGER); });
       },
       nullptr},
      {"object past count",
       [](ScriptValuesTest& t) {
         // A failed object read gives an object with no VM.
         t.probe(5, [](const ScriptArgs& a) { EXPECT_EQ(a.getObject(9).getVM(), nullptr); });
       },
       u"[] Script Error: get stack object(9)"},
      {"instance of 5",
       [](ScriptValuesTest& t) {
         // Instance and user data getters also return nullptr when the value has the wrong type.
         t.probe(5, [](const ScriptArgs& a) { EXPECT_EQ(a.getInstanceUp(2), nullptr); });
       },
       u"[] Script Error: get instance up from stack(2)"},
      {"user data of 5",
       [](ScriptValuesTest& t) {
         t.probe(5, [](const ScriptArgs& a) { EXPECT_EQ(a.getUserData(2), nullptr); });
       },
       u"[] Script Error: get user data from stack(2)"},
  };
  // All cases share one fixture; entries are cleared first so each case sees only its own log.
  for (const Case& c : cases) {
    entries().clear();
    c.run(*this);
    if (c.message == nullptr) {
      EXPECT_TRUE(at(VEL_LOG_ERROR).empty()) << c.what;
    } else {
      // Exactly one message, and it must be the one listed.
      EXPECT_EQ(at(VEL_LOG_ERROR), std::vector<std::u16string>{c.message}) << c.what;
    }
  }
}

// The object read inside the native must stay readable after the native returns, so getObjectArg
// has to keep its own reference; the default is ignored because index 2 holds a string.
TEST_F(ScriptValuesTest, ObjectGetterRegistersTheValue) {
  ScriptObject kept;
  probe(u"text",
        [&](const ScriptArgs& a) { kept = a.getObjectArg(2, ScriptObject::fromString(a.vm, u"ignored")); });
  EXPECT_EQ(std::u16string(kept.toString()), u"text");
  // A string's size is its character count, 4 for "text".
  EXPECT_EQ(kept.getSize(), 4);
}

TEST_F(ScriptValuesTest, CopiesRegisterOnceEachAndReleaseExactly) {
  HSQUIRRELVM vm = host().vm.vm;
  ScriptObject table = ScriptObject::newTable(vm);
  HSQOBJECT handle = table.getHandle();
  {
    // Copy, assignment, self-assignment and move all happen in this block, so any extra
    // registration from them would still be counted after it closes.
    ScriptObject copy = table;
    ScriptObject assigned = ScriptObject::null(vm);
    assigned = copy;
    ScriptObject& same = assigned;
    assigned = same;  // self-assignment keeps the one registration
    ScriptObject moved = std::move(copy);
  }
  // One registration left (table's): an extra one of ours is not the last.
  sq_addref(vm, &handle);
  // Table's registration plus ours makes two, so releasing ours is not the last and gives false.
  EXPECT_FALSE(sq_release(vm, &handle));
  sq_addref(vm, &handle);
  // Dropping the table's registration first leaves ours as the only one.
  table.release();
  EXPECT_TRUE(sq_release(vm, &handle));  // ours was the last: the table held exactly one
}

TEST_F(ScriptValuesTest, ValueViewsOfOtherTypes) {
  // Failures are logged without throwing, so the fallback values can be checked.
  throwing() = false;
  HSQUIRRELVM vm = host().vm.vm;
  ScriptObject number = ScriptObject::null(vm);
  number.assignInteger(5);
  // Only strings give text; an integer gives an empty string.
  EXPECT_EQ(std::u16string(number.toString()), u"");
  EXPECT_EQ(number.getSize(), -1);
  EXPECT_EQ(lastError(), u"[] Script Error: can't get object size");
  EXPECT_EQ(number.getUserPointer(), nullptr);
  EXPECT_EQ(lastError(), u"[] Script Error: can't get user pointer");
  EXPECT_EQ(number.getInstanceUp(), nullptr);
  EXPECT_EQ(lastError(), u"[] Script Error: can't get instance up");

  EXPECT_EQ(ScriptObject::newArray(vm, 3).getSize(), 3);
  number.assignString(u"four");
  // After assignString the size is the string length, 4 for "four".
  EXPECT_EQ(number.getSize(), 4);
  number.assignFloat(1.5f);
  EXPECT_EQ(number.getHandle()._unVal.fFloat, 1.5f);
  int marker = 0;
  EXPECT_EQ(ScriptObject::fromUserPointer(vm, &marker).getUserPointer(), &marker);
}

TEST_F(ScriptValuesTest, CallReturnsItsResultAndRestoresTheTop) {
  HSQUIRRELVM vm = thread_->vm.vm;
  // Saved so the check below shows call popped its result and arguments.
  const SQInteger top = sq_gettop(vm);
  ScriptObject result = call(thread_, u"mathAtan2", 1, 0);
  // atan2(1, 0) is 90, so this native returns degrees.
  EXPECT_NEAR(asFloat(result), 90.0f, 1e-4f);
  EXPECT_EQ(sq_gettop(vm), top);
}

// A thread whose VM thread the library refused (reported already) has no VM: calls on it do nothing.
TEST_F(ScriptValuesTest, ARecordWithoutAVmRunsNothing) {
  // A default-constructed ScriptVM has no VM.
  ScriptVM none;
  EXPECT_EQ(none.getRootTable().getVM(), nullptr);
  ScriptCall c = none.prepareCall(host().rootTable.get(u"mathSqrt"));
  c.pushFloat(4.0f);
  // Pushes on a call without a VM are dropped, so the argument count stays 0.
  EXPECT_EQ(c.getArgc(), 0);
  EXPECT_EQ(c.run().getVM(), nullptr);
  // Nothing is logged for these no-op calls.
  EXPECT_TRUE(entries().empty());
}

TEST_F(ScriptValuesTest, WakingAVmThatIsNotSuspendedIsFatal) {
  EXPECT_THROW(thread_->vm.wakeup(), ScriptFatal);
  EXPECT_EQ(lastError(), u"[] Script Error: can't wake up because no script is running yet");
}

TEST_F(ScriptValuesTest, SuspendingWhileASuspendedCallIsPendingIsRefused) {
  ScriptThread* thread = new ScriptThread(&host(), host().createEnvironment(nullptr));
  thread->load(u"scripts/work_suspend", nullptr, nullptr, true);
  // Setting suspendedTop makes the thread look as if it is already inside a resumed call, so the
  // next suspension is refused.
  thread->vm.suspendedTop = 0;  // as inside a resumed call
  EXPECT_THROW(thread->work(), ScriptFatal);
  EXPECT_EQ(lastError(), u"[] Script Error: can't suspend");
}

// A script run from a resumed "work" that suspends ends the program: the VM refuses to suspend
// through the native that runs it, or the host refuses the nested suspension.
TEST_F(ScriptValuesTest, ScriptRunFromAResumedWorkMustNotSuspend) {
  ScriptThread* thread = new ScriptThread(&host(), host().createEnvironment(nullptr));
  thread->load(u"scripts/nested_suspend", nullptr, nullptr, true);
  thread->work();  // suspends
  EXPECT_TRUE(thread->vm.isSuspended());
  // While suspended, suspendedTop holds a non-negative stack position.
  EXPECT_GE(thread->vm.suspendedTop, 0);
  // The second work resumes, and the nested script's suspension ends the run with exactly one
  // error logged.
  EXPECT_THROW(thread->work(), ScriptFatal);
  EXPECT_EQ(at(VEL_LOG_ERROR).size(), 1u);
}

TEST_F(ScriptValuesTest, PreparingACallOnASuspendedVmIsFatal) {
  ScriptThread* thread = new ScriptThread(&host(), host().createEnvironment(nullptr));
  thread->load(u"scripts/work_suspend", nullptr, nullptr, true);
  thread->work();
  ASSERT_TRUE(thread->vm.isSuspended());
  // Preparing any call while the VM is suspended is fatal.
  EXPECT_THROW(call(thread, u"init"), ScriptFatal);
  EXPECT_EQ(lastError(), u"[] Script Error: can't prepare script because vm suspends now");
}

// ---- Binding templates -------------------------------------------------------------------------

void* g_takenPointer = reinterpret_cast<void*>(1);
// Packs five arguments into one number by position: 1, 2, 3, 4, 5 give 12345, so any reordering
// shows.
int32_t g_five = 0;
// Set by twice so the test can check that the bound native received the thread's VM.
HSQUIRRELVM g_seenVM = nullptr;

int32_t twice(HSQUIRRELVM vm, int32_t x) {
  g_seenVM = vm;
  return 2 * x;
}
// Bound first under the same name; a result of three times the argument would show that the second
// binding did not replace it.
int32_t thrice(HSQUIRRELVM, int32_t x) { return 3 * x; }
float sum(float a, float b) { return a + b; }
bool isAbc(HSQUIRRELVM, const SQChar* text) { return text != nullptr && std::u16string(text) == u"abc"; }
const SQChar* greet(HSQUIRRELVM) { return u"hi"; }
// A null string result reaches the script as null.
const SQChar* maybeText(HSQUIRRELVM, int32_t which) { return which != 0 ? u"some" : nullptr; }
void* nullHandle(HSQUIRRELVM) { return nullptr; }
// g_takenPointer starts at 1, so a call that stores null is distinguishable from no call at all.
void takePtr(void* p) { g_takenPointer = p; }
ScriptObject echo(HSQUIRRELVM, ScriptObject value) { return value; }
void five(HSQUIRRELVM, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
  g_five = a * 10000 + b * 1000 + c * 100 + d * 10 + e;
}
// Builds a table holding both arguments, so the test can read them back through the script's
// result.
ScriptObject makeHandle(HSQUIRRELVM vm, int32_t n, const SQChar* name) {
  ScriptObject t = ScriptObject::newTable(vm);
  t.setInt(u"n", n);
  t.set(u"name", ScriptObject::fromString(vm, name));
  return t;
}
int32_t noArgs() { return 11; }

class ScriptBindTest : public ScriptTest {
 protected:
  ScriptThread* thread_ = nullptr;
  void SetUp() override {
    ScriptTest::SetUp();
    thread_ = newThread();
    // Each bind returns the environment, so the calls chain; order matters only for the two twice
    // bindings.
    environment()
        .bind<int32_t(int32_t)>(u"twice", &thrice)
        .bind<int32_t(int32_t)>(u"twice", &twice)  // the second binding replaces the first
        .bindPlain<float(float, float)>(u"sum", &sum)
        .bind<bool(const SQChar*)>(u"isAbc", &isAbc)
        .bind<const SQChar*()>(u"greet", &greet)
        .bind<const SQChar*(int32_t)>(u"maybeText", &maybeText)
        .bind<void*()>(u"nullHandle", &nullHandle)
        .bindPlain<void(void*)>(u"takePtr", &takePtr)
        .bind<ScriptObject(ScriptObject)>(u"echo", &echo)
        .bind<void(int32_t, int32_t, int32_t, int32_t, int32_t)>(u"five", &five)
        .bind<ScriptObject(int32_t, const SQChar*)>(u"makeHandle", &makeHandle)
        .bindPlain<int32_t()>(u"noArgs", &noArgs);
  }
};

TEST_F(ScriptBindTest, EachShapeConvertsCallsAndPushes) {
  thread_->load(u"scripts/bind_shapes", nullptr, nullptr, true);
  ScriptObject globals = thread_->vm.getRootTable();
  EXPECT_EQ(globals.getInt(u"r_twice"), 42);
  EXPECT_EQ(g_seenVM, thread_->vm.vm);
  EXPECT_EQ(globals.getInt(u"r_trunc"), 6);
  EXPECT_EQ(globals.getInt(u"r_surplus"), 6);
  EXPECT_EQ(globals.getFloat(u"r_sum", 0.0f), 3.5f);
  EXPECT_TRUE(globals.getBool(u"r_isAbc"));
  EXPECT_FALSE(globals.getBool(u"r_isNotAbc"));
  EXPECT_EQ(std::u16string(globals.getString(u"r_greet")), u"hi");
  EXPECT_EQ(globals.get(u"r_noText").getType(), OT_NULL);
  EXPECT_EQ(std::u16string(globals.getString(u"r_someText")), u"some");
  EXPECT_EQ(globals.get(u"r_ptr").getType(), OT_USERPOINTER);
  EXPECT_EQ(globals.get(u"r_ptrIsNull").getType(), OT_BOOL);
  EXPECT_FALSE(globals.getBool(u"r_ptrIsNull"));
  // takePtr was reached and received a null pointer.
  EXPECT_EQ(g_takenPointer, nullptr);
  EXPECT_EQ(globals.getInt(u"r_echo"), 5);
  // All five arguments arrived, in order.
  EXPECT_EQ(g_five, 12345);
  ScriptObject handle = globals.get(u"r_handle");
  EXPECT_EQ(handle.getInt(u"n"), 7);
  EXPECT_EQ(std::u16string(handle.getString(u"name")), u"seven");
  EXPECT_EQ(globals.getInt(u"r_noArgs"), 11);
  EXPECT_TRUE(at(VEL_LOG_ERROR).empty());
}

// Each fatal argument error unwinds out of the VM's frames through the throwing hook; the host is
// torn down afterwards (under the sanitizers, that shows nothing leaks or dangles).
TEST_F(ScriptBindTest, ArgumentErrorsEndTheRunWithTheGetterMessage) {
  struct Case {
    const char16_t* script;
    const char16_t* message;
  } cases[] = {
      {u"scripts/bad_integer",
       u"[] Script Error: get integer from stack(2) in the native twice() called from bad_integer.nut line "
       u"[1]"},
      {u"scripts/bad_pointer",
       u"[] Script Error: get user pointer from stack(2) in the native takePtr() called from bad_pointer.nut "
       u"line [1]"},
      // With no argument, index 2 holds the binding's user data.
      {u"scripts/missing_integer",
       u"[] Script Error: get integer from stack(2) in the native twice() called from missing_integer.nut "
       u"line [1]"},
  };
  // Each case gets a new thread on the shared environment; the load must throw, log one message,
  // and the thread is deleted before the next case.
  for (const Case& c : cases) {
    entries().clear();
    ScriptThread* thread = new ScriptThread(&host(), environment());
    // u8 converts the script path so gtest can print it.
    EXPECT_THROW(thread->load(c.script, nullptr, nullptr, true), ScriptFatal) << u8(c.script);
    EXPECT_EQ(at(VEL_LOG_ERROR), std::vector<std::u16string>{c.message}) << u8(c.script);
    delete thread;
  }
}

TEST_F(ScriptBindTest, MethodCalledWithoutAnInstanceIsRefused) {
  // Called with no instance, index 1 holds no instance, so the instance getter fails at stack(1).
  ScriptObject method = host().vec3Class.get(u"lengthSq");
  ASSERT_EQ(method.getType(), OT_NATIVECLOSURE);
  EXPECT_THROW(thread_->vm.prepareCall(method).run(), ScriptFatal);
  EXPECT_EQ(at(VEL_LOG_ERROR).front(), u"[] Script Error: get instance up from stack(1)");
}

// ---- Table helpers -----------------------------------------------------------------------------

// A _get metamethod that makes a new string on every lookup: nothing but the stack holds it.
SQInteger computedGet(HSQUIRRELVM vm) {
  // Index 1 is the table, index 2 the key; returning 1 hands the pushed string back as the one
  // result.
  const SQChar* key = nullptr;
  sq_getstring(vm, 2, &key);
  const std::u16string text = u"computed " + std::u16string(key != nullptr ? key : u"?");
  sq_pushstring(vm, text.c_str(), -1);
  return 1;
}

class ScriptTableTest : public ScriptTest {
 protected:
  ScriptThread* thread_ = nullptr;
  ScriptObject t_;
  ScriptObject arr_;
  void SetUp() override {
    ScriptTest::SetUp();
    thread_ = newThread();
    // Bound before the load, so the lookup test can find a native held only by the environment.
    environment().bind<int32_t(int32_t)>(u"twice", &twice);
    thread_->load(u"scripts/tables", nullptr, nullptr, true);
    t_ = thread_->vm.getRootTable().get(u"t");
    arr_ = thread_->vm.getRootTable().get(u"arr");
    // ASSERT stops the test if the script did not define t as a table.
    ASSERT_EQ(t_.getType(), OT_TABLE);
  }
  void TearDown() override {
    // Released before the base teardown, so these handles are not held past it.
    t_.release();
    arr_.release();
    ScriptTest::TearDown();
  }
  // Builds a string key in the thread's VM for the ByKey variants.
  ScriptObject key(const char16_t* text) { return ScriptObject::fromString(thread_->vm.vm, text); }
};

TEST_F(ScriptTableTest, TypedReadsConvertOrGiveTheDefault) {
  EXPECT_EQ(t_.getInt(u"x"), 2);
  // No conversion from strings: "2" read as an integer gives the default 0, while x, a float 2.75,
  // is truncated to 2.
  EXPECT_EQ(t_.getInt(u"s"), 0);
  EXPECT_EQ(t_.getInt(u"absent"), 0);
  // The given default is used only when the key is absent.
  EXPECT_EQ(t_.getIntByKey(key(u"absent"), -4), -4);
  EXPECT_EQ(t_.getIntByKey(key(u"k3"), -4), 3);
  EXPECT_EQ(t_.getFloatByKey(key(u"absent"), 1.0f), 1.0f);
  EXPECT_EQ(t_.getFloatByKey(key(u"k3"), 1.0f), 3.0f);
  EXPECT_EQ(t_.getFloat(u"x", 0.0f), 2.75f);
  EXPECT_FALSE(t_.getBool(u"flag"));
  EXPECT_TRUE(t_.getBool(u"yes"));
  EXPECT_TRUE(t_.getBoolByKey(key(u"yes")));
  EXPECT_EQ(std::u16string(t_.getString(u"s")), u"2");
  // A float read as a string gives an empty string, not its text.
  EXPECT_EQ(std::u16string(t_.getString(u"x")), u"");
  EXPECT_EQ(arr_.getIndexInt(0, -1), 5);
  // An index past the end gives the default, -1.
  EXPECT_EQ(arr_.getIndexInt(7, -1), -1);
  EXPECT_EQ(arr_.getIndexFloat(1, 0.0f), 1.5f);
  EXPECT_TRUE(arr_.getIndexBool(2));
  EXPECT_EQ(std::u16string(arr_.getIndexString(0)), u"");
  // None of these fallbacks logs an error.
  EXPECT_TRUE(at(VEL_LOG_ERROR).empty());
}

// Strings made on the fly by a delegate's _get stay readable while a native reads several of them.
TEST_F(ScriptTableTest, ComputedStringsStayValidAfterTheRead) {
  HSQUIRRELVM vm = thread_->vm.vm;
  ScriptObject delegate = ScriptObject::newTable(vm);
  const SQInteger top = sq_gettop(vm);
  delegate.push(vm);
  sq_pushstring(vm, u"_get", -1);
  sq_newclosure(vm, &computedGet, 0);
  sq_newslot(vm, -3, SQFalse);
  sq_settop(vm, top);
  ScriptObject table = ScriptObject::newTable(vm);
  // The table has no slots of its own, so every read reaches the delegate's _get.
  table.setDelegate(delegate);
  const SQChar* first = table.getString(u"first");
  // The second read comes before the first is checked, so the first pointer must survive another
  // lookup.
  const SQChar* second = table.getString(u"second");
  EXPECT_EQ(std::u16string(first), u"computed first");
  EXPECT_EQ(std::u16string(second), u"computed second");
  // The reads leave the stack as they found it.
  EXPECT_EQ(sq_gettop(vm), top);
}

TEST_F(ScriptTableTest, LookupsFollowDelegatesAndLeaveTheStack) {
  ScriptObject globals = thread_->vm.getRootTable();
  HSQUIRRELVM vm = thread_->vm.vm;
  const SQInteger top = sq_gettop(vm);
  EXPECT_EQ(globals.get(u"twice").getType(), OT_NATIVECLOSURE);    // held only by the environment
  EXPECT_EQ(globals.get(u"mathSin").getType(), OT_NATIVECLOSURE);  // the host's root table
  // A missing slot gives an object with no VM.
  EXPECT_EQ(globals.get(u"absent").getVM(), nullptr);
  // On success pushSlot leaves the value on the stack for the caller to pop; on a miss it pushes
  // nothing.
  EXPECT_TRUE(globals.pushSlot(u"t"));
  EXPECT_EQ(sq_gettop(vm), top + 1);
  sq_settop(vm, top);
  EXPECT_FALSE(globals.pushSlot(u"absent"));
  EXPECT_EQ(sq_gettop(vm), top);
  EXPECT_FALSE(t_.exists(u"k"));
  EXPECT_TRUE(t_.existsByKey(key(u"k3")));
  EXPECT_EQ(sq_gettop(vm), top);

  // find throws where get would return an empty object.
  EXPECT_THROW(t_.find(u"k"), ScriptFatal);
  EXPECT_EQ(lastError(), u"[] Script Error: can't find object(k)");
  EXPECT_THROW(arr_.findIndex(9), ScriptFatal);
  EXPECT_EQ(lastError(), u"[] Script Error: can't find object(9)");
}

TEST_F(ScriptTableTest, WritesAreRawAndFailuresAreReported) {
  HSQUIRRELVM vm = thread_->vm.vm;
  // A raw set creates a slot that did not exist.
  t_.setInt(u"fresh", 9);
  t_.setIntByKey(key(u"x"), 4);
  t_.setFloatByKey(key(u"f"), 0.25f);
  t_.setBoolByKey(key(u"b"), true);
  t_.setStringByKey(key(u"s"), u"changed");
  t_.setName(u"renamed");
  EXPECT_EQ(t_.getInt(u"fresh"), 9);
  EXPECT_EQ(t_.getInt(u"x"), 4);
  EXPECT_EQ(t_.getFloat(u"f", 0.0f), 0.25f);
  EXPECT_TRUE(t_.getBool(u"b"));
  EXPECT_EQ(std::u16string(t_.getString(u"s")), u"changed");
  EXPECT_EQ(std::u16string(t_.getString(u"name")), u"renamed");

  // A raw set on the thread's globals creates the slot there, not in the environment it delegates to.
  ScriptObject globals = thread_->vm.getRootTable();
  globals.set(u"twice", ScriptObject::fromString(vm, u"shadow"));
  EXPECT_EQ(environment().get(u"twice").getType(), OT_NATIVECLOSURE);
  EXPECT_EQ(std::u16string(globals.getString(u"twice")), u"shadow");

  arr_.setIndexFloat(0, 2.5f);
  EXPECT_EQ(arr_.getIndexFloat(0, 0.0f), 2.5f);
  arr_.append(ScriptObject::fromString(vm, u"end"));
  EXPECT_EQ(std::u16string(arr_.getIndexString(3)), u"end");

  // arr_ had 3 items, 4 after the append, so index 9 is out of range; the failure leaves the size
  // at 4.
  EXPECT_THROW(arr_.setIndex(9, t_), ScriptFatal);
  EXPECT_EQ(lastError(), u"[] Script Error: can't set value(9)");
  EXPECT_EQ(arr_.getSize(), 4);
  // append works only on arrays, so a table is refused.
  EXPECT_THROW(t_.append(t_), ScriptFatal);
  EXPECT_EQ(lastError(), u"[] Script Error: can't append array");
}

TEST_F(ScriptTableTest, UserPointerReadsAndClones) {
  HSQUIRRELVM vm = thread_->vm.vm;
  int marker = 0;
  t_.set(u"ptr", ScriptObject::fromUserPointer(vm, &marker));
  EXPECT_EQ(t_.getUserPointerByName(u"ptr"), &marker);
  EXPECT_EQ(t_.getUserPointerByKey(key(u"ptr")), &marker);
  // A missing slot and a slot of the wrong type fail with different messages.
  EXPECT_THROW(t_.getUserPointerByName(u"nope"), ScriptFatal);
  EXPECT_EQ(lastError(), u"[] Script Error: can't find slot(nope) for user pointer");
  EXPECT_THROW(t_.getUserPointerByKey(key(u"x")), ScriptFatal);
  EXPECT_EQ(lastError(), u"[] Script Error: can't get user pointer");

  // The clone is independent: writing x in the copy leaves t_'s x, a float 2.75, read as 2.
  ScriptObject copy = ScriptObject::clone(t_, vm);
  copy.setInt(u"x", 100);
  EXPECT_EQ(t_.getInt(u"x"), 2);
  EXPECT_EQ(copy.getInt(u"x"), 100);
  ScriptObject number = ScriptObject::null(vm);
  number.assignInteger(3);
  // Cloning an integer is refused as an invalid type.
  EXPECT_THROW(ScriptObject::clone(number, vm), ScriptFatal);
  EXPECT_EQ(lastError(), u"[] Script Error: can't clone because invalid type");
}

}  // namespace
