// The script host and threads (loading, init, work with suspension, handlers) and the common
// natives with the Vec3 class.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/CodePage.h"
#include "script/tests/ScriptTestSupport.h"

namespace {

// No members beyond the base fixture; each test takes its own thread from newThread.
class ScriptHostTest : public ScriptTest {};

TEST_F(ScriptHostTest, InternedDirectoriesAreLowerCaseWithOneSlash) {
  // Directories are interned lower case with exactly one trailing slash, so "MENU" and "menu/"
  // share one pointer and "" becomes "/".
  const SQChar* upper = host().internDir(u"MENU");
  const SQChar* lower = host().internDir(u"menu/");
  EXPECT_EQ(upper, lower);
  EXPECT_EQ(std::u16string(upper), u"menu/");
  EXPECT_EQ(std::u16string(host().internDir(u"")), u"/");
  // internString lowers the full-width letter too but adds no slash, so "menu" is an entry apart
  // from the directory "menu/".
  EXPECT_EQ(std::u16string(host().internString(u"Ｔitle")), u"ｔitle");
  EXPECT_NE(host().internString(u"menu"), upper);
  // A text that fills the buffer is cut to 127 units and gets no slash.
  const std::u16string longName(200, u'a');
  EXPECT_EQ(std::u16string(host().internDir(longName.c_str())), std::u16string(127, u'a'));
}

TEST_F(ScriptHostTest, MissingScriptLoadsNothingSilently) {
  ScriptThread* thread = newThread();
  // A missing script yields null from load and from every later work call, and logs nothing at any
  // level.
  EXPECT_TRUE(thread->load(u"scripts/absent", nullptr, nullptr, true).isNull());
  for (int frame = 0; frame < 3; ++frame) EXPECT_TRUE(thread->work().isNull());
  EXPECT_TRUE(entries().empty());
}

TEST_F(ScriptHostTest, WorkSuspendsOncePerFrameUntilItReturns) {
  ScriptThread* thread = newThread();
  ScriptOwner owner;
  ScriptOwner extra;
  // Loading runs the script body and its "init" once and returns what "init" returned; the context
  // keeps the owner, the extra pointer and the directory taken from the path.
  ScriptObject ready = thread->load(u"scripts/work_suspend", &owner, &extra, true);
  EXPECT_EQ(asString(ready), u"ready");
  EXPECT_EQ(thread->context.owner, &owner);
  EXPECT_EQ(thread->context.extra, &extra);
  EXPECT_EQ(std::u16string(thread->context.dir), u"scripts/");
  ScriptObject globals = thread->vm.getRootTable();
  EXPECT_EQ(globals.getInt(u"initCalls"), 1);
  EXPECT_EQ(globals.getInt(u"frames"), 0);
  // The script's globals live in the thread's own table, not in the environment.
  EXPECT_FALSE(environment().exists(u"frames"));

  HSQUIRRELVM vm = thread->vm.vm;
  // The stack top before any work call, to show that suspending and finishing leave no slots
  // behind.
  const SQInteger top = sq_gettop(vm);
  // Each of the first three work calls advances "frames" by one and suspends, recording the top
  // seen before the call as suspendedTop.
  for (int frame = 1; frame <= 3; ++frame) {
    thread->work();
    EXPECT_EQ(globals.getInt(u"frames"), frame);
    EXPECT_TRUE(thread->vm.isSuspended());
    EXPECT_EQ(thread->vm.suspendedTop, top);
  }
  // The fourth call runs to the end: the script takes "frames" to 103 and returns "done", and the
  // suspension is cleared with suspendedTop back at -1.
  EXPECT_EQ(asString(thread->work()), u"done");
  EXPECT_EQ(globals.getInt(u"frames"), 103);
  EXPECT_FALSE(thread->vm.isSuspended());
  EXPECT_EQ(thread->vm.suspendedTop, -1);
  EXPECT_EQ(sq_gettop(vm), top);
  // Once work has returned, later calls give null without running it, so "frames" stays at 103.
  EXPECT_TRUE(thread->work().isNull());
  EXPECT_EQ(globals.getInt(u"frames"), 103);
  EXPECT_TRUE(at(VEL_LOG_ERROR).empty());
}

TEST_F(ScriptHostTest, WorkThatReturnsIsNeverCalledAgain) {
  ScriptThread* thread = newThread();
  // Without "init" the load gives null, though the body still runs once, as "bodyRuns" shows.
  EXPECT_TRUE(thread->load(u"scripts/work_once", nullptr, nullptr, true).isNull());  // no "init"
  ScriptObject globals = thread->vm.getRootTable();
  EXPECT_EQ(globals.getInt(u"bodyRuns"), 1);
  // A work that returns without suspending runs once; the calls after it give null and "workCalls"
  // stays at 1.
  EXPECT_EQ(asInt(thread->work()), 1);
  EXPECT_TRUE(thread->work().isNull());
  EXPECT_TRUE(thread->work().isNull());
  EXPECT_EQ(globals.getInt(u"workCalls"), 1);
}

TEST_F(ScriptHostTest, LoadInResolvesTheNameAgainstTheDirectory) {
  ScriptThread* thread = newThread();
  // The directory and the bare name together name the same script as "scripts/work_suspend", so
  // the result is again "ready".
  EXPECT_EQ(asString(thread->loadIn(u"scripts/", u"work_suspend", nullptr, nullptr)), u"ready");
}

TEST_F(ScriptHostTest, RuntimeErrorDumpsCallStackAndLocalsThenEndsTheRun) {
  ScriptThread* thread = newThread();
  thread->load(u"scripts/runtime_error", nullptr, nullptr, true);
  // The runtime error reaches the error hook, which throws out of work.
  EXPECT_THROW(thread->work(), ScriptFatal);
  const std::vector<std::u16string> debug = at(VEL_LOG_DEBUG);
  // At least the header and the first dump lines must be there before entries are indexed.
  ASSERT_GE(debug.size(), 6u);
  EXPECT_EQ(debug[0].rfind(u"[] Script Runtime Error: ", 0), 0u) << u8(debug[0]);
  EXPECT_NE(debug[0].find(u"missing"), std::u16string::npos) << u8(debug[0]);
  // Locals print by type: null as NULL, a table as TABLE, strings quoted, numbers plain, and
  // booleans as quoted "true" or "false".
  const std::vector<std::u16string> expected = {
      u"[CALLSTACK]",
      u"*FUNCTION [fail()] runtime_error.nut line [9]\n",
      u"*FUNCTION [work()] runtime_error.nut line [14]\n",
      u"",
      u"[LOCAL VAR]",
      // Level 1, the failing function, in the VM's order of its locals.
      u"[nothing] NULL",
      u"[table] TABLE",
      u"[text] \"abc\"",
      u"[ratio] 1.5",
      u"[count] 7",
      u"[off] \"false\"",
      u"[flag] \"true\"",
      u"[depth] 1",
      u"[this] TABLE",
      // Level 2, its caller (the result local is not live yet).
      u"[before] 3",
      u"[this] TABLE",
  };
  // The dump starts after the header entry.
  const std::vector<std::u16string> dump(debug.begin() + 1, debug.end());
  EXPECT_EQ(dump.size(), expected.size());
  // Compared up to the shorter length, so a size mismatch still reports which entries differ.
  for (size_t i = 0; i < std::min(dump.size(), expected.size()); ++i) EXPECT_EQ(dump[i], expected[i]) << i;
  // The error entry names the error and the script line that raised it.
  EXPECT_EQ(at(VEL_LOG_ERROR), std::vector<std::u16string>{
                                   u"[] Script Error: can't run script: the index 'missing' does not exist "
                                   u"(runtime_error.nut line [9])"});
}

TEST_F(ScriptHostTest, PrintGoesToTheDebugLevelAsText) {
  ScriptThread* thread = newThread();
  thread->load(u"scripts/print", nullptr, nullptr, true);
  // The "%s" and the trailing "%" the script prints arrive in the entry as written, after the "[]
  // " prefix.
  EXPECT_EQ(at(VEL_LOG_DEBUG), std::vector<std::u16string>{u"[] hello %s 100%"});
}

TEST_F(ScriptHostTest, HandlersFormatTheirEntries) {
  scriptCompileErrorHandler(host().vm.vm, u"expected ';'", u"a.nut", 3, 7);
  // The compile handler puts file, line and column in brackets ahead of the message.
  EXPECT_EQ(at(VEL_LOG_DEBUG).back(), u"[] Script Compile Error[a.nut:3:7] expected ';'");
  // Only a "%s" conversion is widened; "%%s" stays a literal.
  scriptPrintHandler(host().vm.vm, u"%s|%%s|%d", u"wide", 5);
  EXPECT_EQ(at(VEL_LOG_DEBUG).back(), u"[] wide|%s|5");
  // A long text is cut to 1024 units, prefix included.
  const std::u16string longText(20000, u'a');
  scriptPrintHandler(host().vm.vm, u"%s", longText.c_str());
  // The "[] " prefix takes 3 units, so 1021 of the 20000 characters fit in 1024.
  EXPECT_EQ(at(VEL_LOG_DEBUG).back(), u"[] " + std::u16string(1021, u'a'));
}

// Damaged compiled files: the error names the file and why (the VM's reason, or that it ends early).
TEST_F(ScriptHostTest, DamagedCompiledFilesAreFatal) {
  // Damaged copies are written to a directory of their own under the system temp path.
  const auto dir = std::filesystem::temp_directory_path() / "script_host_damaged";
  std::filesystem::create_directories(dir);
  // A good compiled file from the build tree is the base of both damaged copies.
  std::ifstream in(TALVERIN_BINARY_DIR "/script/scripts/work_once.cnut", std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file must be long enough that half of it is still a file and byte 3 exists to flip.
  ASSERT_GT(good.size(), 40u);
  // The first half only, so the reader runs out of bytes.
  std::ofstream(dir / "truncated.cnut", std::ios::binary) << good.substr(0, good.size() / 2);
  std::string corrupt = good;
  corrupt[3] ^= 0x55;  // the closure-stream head tag
  std::ofstream(dir / "corrupt.cnut", std::ios::binary) << corrupt;

  // The load path is given without extension, so the message gets ".cnut" after the UTF-8 path
  // converted to UTF-16.
  auto message = [&](const char* name, const char16_t* reason) {
    return u"[] Script Error: can't read a closure from \"" + platform::utf8ToUtf16((dir / name).string()) +
           u".cnut\" (" + reason + u")";
  };
  struct Case {
    const char* name;
    const char16_t* reason;
  } cases[] = {
      {"truncated", u"the file ends early"},
      {"corrupt", u"invalid or corrupted closure stream"},
  };
  // Each case loads on a new thread, which is deleted after the check.
  for (const Case& c : cases) {
    entries().clear();
    ScriptThread* thread = newThread();
    const std::u16string path = platform::utf8ToUtf16((dir / c.name).string());
    EXPECT_THROW(thread->load(path.c_str(), nullptr, nullptr, true), ScriptFatal) << c.name;
    EXPECT_EQ(lastError(), message(c.name, c.reason)) << c.name;
    delete thread;
  }
  // With a hook that returns, the truncated file ends as a refused stream and nothing runs.
  throwing() = false;
  entries().clear();
  ScriptThread* thread = newThread();
  const std::u16string path = platform::utf8ToUtf16((dir / "truncated").string());
  // With the hook returning, the load carries on to a null result after the same error.
  EXPECT_TRUE(thread->load(path.c_str(), nullptr, nullptr, true).isNull());
  EXPECT_EQ(lastError(), message("truncated", u"the file ends early"));
  // Removes the damaged files and their directory.
  std::filesystem::remove_all(dir);
}

TEST_F(ScriptHostTest, RootDirAndNestedRunFollowTheScriptsDirectory) {
  ScriptThread* thread = newThread();
  // The script lives in "scripts/sub/", two levels down, so rootDir climbs "../../"; a nested run
  // one level deeper sees "../../../", and after it returns the outer value is back.
  thread->load(u"scripts/sub/rootdir", nullptr, nullptr, true);
  ScriptObject globals = thread->vm.getRootTable();
  EXPECT_EQ(std::u16string(globals.getString(u"rootDir")), u"../../");
  EXPECT_EQ(std::u16string(globals.getString(u"childRootDir")), u"../../../");
  EXPECT_EQ(std::u16string(globals.getString(u"rootDirAfter")), u"../../");
  EXPECT_EQ(globals.getInt(u"ranChild"), 42);
  // After the nested run the VM's foreign pointer again names this thread's context.
  EXPECT_EQ(sq_getforeignptr(thread->vm.vm), &thread->context);
  // A missing script gives null and changes nothing.
  EXPECT_TRUE(call(thread, u"sysRun", u"nowhere").isNull());
  EXPECT_TRUE(at(VEL_LOG_ERROR).empty());
}

// A fatal error thrown from inside a call or a resumed "work" leaves the thread as a failed call
// would: the stack back where it was, no pending suspended call, the thread's own context in place.
TEST_F(ScriptHostTest, FatalErrorsInsideCallsLeaveTheThreadConsistent) {
  ScriptThread* thread = newThread();
  thread->load(u"scripts/resume_fatal", nullptr, nullptr, true);
  HSQUIRRELVM vm = thread->vm.vm;
  const SQInteger top = sq_gettop(vm);

  // The fatal error comes from inside a nested run, yet the stack top and the foreign pointer end
  // as they were.
  EXPECT_THROW(call(thread, u"sysRun", u"sys_error"), ScriptFatal);
  EXPECT_EQ(lastError(), u"Error: [`anonymous-namespace'::sysError] [] boom");
  EXPECT_EQ(sq_gettop(vm), top);
  EXPECT_EQ(sq_getforeignptr(vm), &thread->context);

  // The first work call suspends; the second resumes and reaches sysError, which must also clear
  // the pending suspension.
  thread->work();
  ASSERT_TRUE(thread->vm.isSuspended());
  EXPECT_THROW(thread->work(), ScriptFatal);
  EXPECT_EQ(lastError(), u"Error: [`anonymous-namespace'::sysError] [] after resume");
  EXPECT_FALSE(thread->vm.isSuspended());
  EXPECT_EQ(thread->vm.suspendedTop, -1);
  EXPECT_EQ(sq_gettop(vm), top);
  // The thread can still be called.
  EXPECT_EQ(asFloat(call(thread, u"mathSqrt", 4)), 2.0f);
}

TEST_F(ScriptHostTest, SysErrorIsFatalWithTheScriptsMessage) {
  ScriptThread* thread = newThread();
  // The fatal error comes while the script body runs during load; the first error entry carries
  // the script's message after the native's name.
  EXPECT_THROW(thread->load(u"scripts/sys_error", nullptr, nullptr, true), ScriptFatal);
  EXPECT_EQ(at(VEL_LOG_ERROR).front(), u"Error: [`anonymous-namespace'::sysError] [] boom");
}

// ---- Common natives ----------------------------------------------------------------------------

class CommonNativesTest : public ScriptTest {
 protected:
  // Loaded with the "vec3" script, whose globals wrap the natives and Vec3 for these tests.
  ScriptThread* thread_ = nullptr;
  void SetUp() override {
    ScriptTest::SetUp();
    thread_ = newThread();
    thread_->load(u"scripts/vec3", nullptr, nullptr, true);
  }
  // Reads each element as a float, with NaN passed as the fallback value.
  std::vector<float> floats(const ScriptObject& array) {
    std::vector<float> out;
    for (int32_t i = 0; i < array.getSize(); ++i) out.push_back(array.getIndexFloat(i, NAN));
    return out;
  }
  // The script's "comps" returns a vector's components as an array.
  std::vector<float> comps(const ScriptObject& v) { return floats(call(thread_, u"comps", v)); }
  // Builds a Vec3 through the script's "make", so the instance is made by script code.
  ScriptObject vec(float x, float y, float z) { return call(thread_, u"make", x, y, z); }
};

TEST_F(CommonNativesTest, RoundingAndAbsoluteKeepTheirTypes) {
  // Halves round away from zero (2.5 to 3, -2.5 to -3); 1e20 is past int32 and gives INT32_MIN; a
  // string comes back unchanged and an integer stays an integer.
  EXPECT_EQ(asInt(call(thread_, u"mathRound", 2.5)), 3);
  EXPECT_EQ(asInt(call(thread_, u"mathRound", -2.5)), -3);
  EXPECT_EQ(asInt(call(thread_, u"mathRound", 1e20)), INT32_MIN);
  EXPECT_EQ(asString(call(thread_, u"mathRound", u"s")), u"s");
  EXPECT_EQ(asInt(call(thread_, u"mathRound", 4)), 4);
  EXPECT_EQ(asInt(call(thread_, u"mathGetAbsolute", -3)), 3);
  // The negation of INT32_MIN does not fit in int32, so it comes back as it was; a float stays a
  // float and null gives integer 0.
  EXPECT_EQ(asInt(call(thread_, u"mathGetAbsolute", INT32_MIN)), INT32_MIN);
  EXPECT_EQ(asFloat(call(thread_, u"mathGetAbsolute", -1.5)), 1.5f);
  EXPECT_EQ(asInt(call(thread_, u"mathGetAbsolute", ScriptObject::null(thread_->vm.vm))), 0);
}

TEST_F(CommonNativesTest, AnglesWrapAndTerminate) {
  struct Case {
    const char16_t* native;
    float in;
    float out;
  } cases[] = {
      {u"mathRoundAngle360", 720.0f, 360.0f},  {u"mathRoundAngle360", -30.0f, 330.0f},
      {u"mathRoundAngle360", 360.0f, 360.0f},  {u"mathRoundAngle360", 0.0f, 0.0f},
      {u"mathRoundAngle360", 1000.5f, 280.5f}, {u"mathRoundAngle180", 190.0f, -170.0f},
      {u"mathRoundAngle180", 180.0f, 180.0f},  {u"mathRoundAngle180", -180.0f, -180.0f},
      {u"mathRoundAngle180", -190.0f, 170.0f},
  };
  // Worked numbers: 1000.5 less 2 × 360 is 280.5; 720 gives 360, not 0, while 0 stays 0; in the
  // ±180 form both 180 and -180 are kept as they are.
  for (const Case& c : cases)
    EXPECT_EQ(asFloat(call(thread_, c.native, c.in)), c.out) << u8(c.native) << " " << c.in;
  // Values where stepping by 360 would never end.
  for (const char16_t* native : {u"mathRoundAngle360", u"mathRoundAngle180"}) {
    // Infinities give NaN instead of stepping forever, and 1e30 still lands within the wrapped
    // range.
    EXPECT_TRUE(std::isnan(asFloat(call(thread_, native, INFINITY))));
    EXPECT_TRUE(std::isnan(asFloat(call(thread_, native, -INFINITY))));
    const float huge = asFloat(call(thread_, native, 1e30f));
    EXPECT_TRUE(huge >= -180.0f && huge <= 360.0f) << huge;
  }
}

TEST_F(CommonNativesTest, MathInDegrees) {
  // Angles are in degrees on both sides; atan2(1, 0) is 90, so the first argument plays the y
  // role.
  EXPECT_NEAR(asFloat(call(thread_, u"mathAtan2", 1, 0)), 90.0f, 1e-4f);
  EXPECT_NEAR(asFloat(call(thread_, u"mathSin", 30)), 0.5f, 1e-6f);
  EXPECT_NEAR(asFloat(call(thread_, u"mathCos", 60)), 0.5f, 1e-6f);
  EXPECT_NEAR(asFloat(call(thread_, u"mathTan", 45)), 1.0f, 1e-6f);
  EXPECT_NEAR(asFloat(call(thread_, u"mathAsin", 1)), 90.0f, 1e-4f);
  EXPECT_NEAR(asFloat(call(thread_, u"mathAcos", 0)), 90.0f, 1e-4f);
  EXPECT_NEAR(asFloat(call(thread_, u"mathAtan", 1)), 45.0f, 1e-4f);
  // Power and square root give floats even for integer arguments.
  EXPECT_EQ(asFloat(call(thread_, u"mathPow", 2, 10)), 1024.0f);
  EXPECT_EQ(asFloat(call(thread_, u"mathSqrt", 16)), 4.0f);
  EXPECT_EQ(asFloat(call(thread_, u"mathRcp", 4)), 0.25f);
  // Only the debug time is fixed at 0 here; the system time is only known to be non-negative.
  EXPECT_EQ(asInt(call(thread_, u"sysGetDebugTime")), 0);
  EXPECT_GE(asInt(call(thread_, u"sysGetTime")), 0);
}

TEST_F(CommonNativesTest, StrConvertFormatsNumbersOnly) {
  struct Case {
    const char16_t* format;
    ScriptObject value;
    const char16_t* out;
  };
  HSQUIRRELVM vm = thread_->vm.vm;
  // The values are built as ScriptObjects so that numbers and a string share one case list.
  auto integer = [&](int32_t v) {
    ScriptObject o = ScriptObject::null(vm);
    o.assignInteger(v);
    return o;
  };
  auto real = [&](float v) {
    ScriptObject o = ScriptObject::null(vm);
    o.assignFloat(v);
    return o;
  };
  // Worked numbers: "20" with 1 pads to 19 spaces and "1", and the cut to 15 characters leaves
  // only spaces; ".20" with 1/3 is cut the same way.
  const Case cases[] = {
      {u"03", integer(5), u"005"},
      {u".2", real(3.14159f), u"3.14"},
      {u"5", integer(42), u"   42"},
      {u"-4", integer(7), u"7   "},
      {u"+", integer(7), u"+7"},
      {u"", real(2.5f), u"2.500000"},
      {u".20", real(1.0f / 3.0f), u"0.3333333432674"},  // cut to 15 characters
      {u"20", integer(1), u"               "},
      {u"03", ScriptObject::fromString(vm, u"9"), u"000"},  // not a number: 0
      // Anything beyond flags, width and precision formats plainly.
      {u"s", integer(5), u"5"},
      {u"ls", real(1.5f), u"1.500000"},
      {u"n", integer(5), u"5"},
      {u"*", integer(5), u"5"},
      {u"%d%", integer(5), u"5"},
      {u"1x", integer(5), u"5"},
      {u"99999", integer(5), u"5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asString(call(thread_, u"strConvert", c.format, c.value)), c.out) << u8(c.format);
  }
  EXPECT_TRUE(at(VEL_LOG_ERROR).empty());
}

TEST_F(CommonNativesTest, Vec3Arithmetic) {
  // The script computes each result and returns them in one table.
  ScriptObject r = call(thread_, u"ops");
  ASSERT_EQ(r.getType(), OT_TABLE);
  using V = std::vector<float>;
  EXPECT_EQ(floats(r.get(u"sum")), (V{3, 4, 5}));
  EXPECT_EQ(floats(r.get(u"diff")), (V{-1, 0, 1}));
  EXPECT_EQ(floats(r.get(u"mul")), (V{2, 4, 6}));
  EXPECT_EQ(floats(r.get(u"div")), (V{0.5f, 1, 1.5f}));
  EXPECT_EQ(floats(r.get(u"neg")), (V{-1, -2, -3}));
  EXPECT_EQ(floats(r.get(u"copy")), (V{1, 2, 3}));
  EXPECT_EQ(floats(r.get(u"single")), (V{2, 2, 2}));
  // Reading a member "w" gives 0 instead of failing.
  EXPECT_EQ(r.getFloat(u"w", NAN), 0.0f);
  EXPECT_EQ(floats(r.get(u"afterSet")), (V{5, 2, 3}));
  EXPECT_EQ(floats(r.get(u"setThree")), (V{7, 8, 9}));
  EXPECT_EQ(floats(r.get(u"setOne")), (V{4, 4, 4}));
  // Setting with two values leaves the vector as the one-value set made it, 4, 4, 4.
  EXPECT_EQ(floats(r.get(u"setTwo")), (V{4, 4, 4}));  // any other count sets nothing
  EXPECT_EQ(floats(r.get(u"empty")), (V{0, 0, 0}));
  // Setting a vector from itself leaves it as it was.
  EXPECT_EQ(floats(call(thread_, u"selfSet", vec(1, 2, 3))), (V{1, 2, 3}));
}

TEST_F(CommonNativesTest, Vec3WorkedExamples) {
  // The XZ angle runs from +z (0) toward +x (90), so -x gives 270; the Y angle of +y is 270.
  EXPECT_NEAR(asFloat(call(thread_, u"angleXZ", vec(1, 0, 0))), 90.0f, 1e-4f);
  EXPECT_NEAR(asFloat(call(thread_, u"angleXZ", vec(0, 0, 1))), 0.0f, 1e-4f);
  EXPECT_NEAR(asFloat(call(thread_, u"angleXZ", vec(-1, 0, 0))), 270.0f, 1e-4f);
  EXPECT_NEAR(asFloat(call(thread_, u"angleY", vec(0, 1, 0))), 270.0f, 1e-3f);
  // Rotating 90 degrees takes y to z about X, x to -z about Y and x to y about Z.
  const std::vector<float> rx = comps(call(thread_, u"rotX", vec(0, 1, 0), 90));
  EXPECT_NEAR(rx[0], 0.0f, 1e-6f);
  EXPECT_NEAR(rx[1], 0.0f, 1e-6f);
  EXPECT_NEAR(rx[2], 1.0f, 1e-6f);
  const std::vector<float> ry = comps(call(thread_, u"rotY", vec(1, 0, 0), 90));
  EXPECT_NEAR(ry[2], -1.0f, 1e-6f);
  const std::vector<float> rz = comps(call(thread_, u"rotZ", vec(1, 0, 0), 90));
  EXPECT_NEAR(rz[1], 1.0f, 1e-6f);
  // (0, 3, 4) has length 5, giving 0.6 and 0.8; the zero vector has no length, and its components
  // come out non-finite.
  EXPECT_EQ(comps(call(thread_, u"norm", vec(0, 3, 4))), (std::vector<float>{0.0f, 0.6f, 0.8f}));
  for (float c : comps(call(thread_, u"norm", vec(0, 0, 0)))) EXPECT_FALSE(std::isfinite(c));
  // Three pairs of squared and plain length: 25 and 5 for the whole vector, then 9 and 3 and 16
  // and 4 for parts of it.
  EXPECT_EQ(floats(call(thread_, u"lengths", vec(3, -4, 0))), (std::vector<float>{25, 5, 9, 3, 16, 4}));
  // Negation flips the sign bits: zero becomes negative zero.
  for (float c : comps(call(thread_, u"neg", vec(0, 0, 0)))) EXPECT_TRUE(std::signbit(c));
}

// A method called on an instance without native memory (a script class derived from Vec3) is
// refused like one called on a value that is no instance.
TEST_F(CommonNativesTest, Vec3MethodsNeedTheNativeMemory) {
  // The error names the native and the script line that called it.
  const std::u16string inConstructor =
      u"[] Script Error: get instance up from stack(1) in the native constructor() called from vec3.nut line "
      u"[39]";
  // The derived class's constructor reaches the native constructor, which finds no native memory,
  // and the error names that native and the script line.
  EXPECT_THROW(call(thread_, u"makeDerived"), ScriptFatal);
  EXPECT_EQ(at(VEL_LOG_ERROR), std::vector<std::u16string>{inConstructor});
  throwing() = false;
  entries().clear();
  // With the hook returning, the instance is still made, and a method on it gives null after
  // logging a second error.
  ScriptObject derived = call(thread_, u"makeDerived");
  EXPECT_EQ(derived.getType(), OT_INSTANCE);
  EXPECT_TRUE(call(thread_, u"derivedLength", derived).isNull());
  EXPECT_EQ(at(VEL_LOG_ERROR),
            (std::vector<std::u16string>{inConstructor,
                                         u"[] Script Error: get instance up from stack(1) in the native "
                                         u"length() called from vec3.nut line [40]"}));
}

TEST_F(CommonNativesTest, Vec3ArgumentsMustBeVec3) {
  ScriptObject table = ScriptObject::newTable(thread_->vm.vm);
  // A table is no Vec3 instance, so scriptVec3Of goes to the error hook.
  EXPECT_THROW(scriptVec3Of(table), ScriptFatal);
  EXPECT_EQ(lastError(), u"[] Script Error: can't get instance up");
  ScriptCall c = host().prepareVec3();
  c.pushFloat(1.0f);
  c.pushFloat(2.0f);
  c.pushFloat(3.0f);
  // An instance made by the host's Vec3 call exposes its three floats in x, y, z order.
  ScriptObject made = c.run();
  const float* xyz = scriptVec3Of(made);
  ASSERT_NE(xyz, nullptr);
  EXPECT_EQ(xyz[0], 1.0f);
  EXPECT_EQ(xyz[2], 3.0f);
}

// Owned natives run on their thread's owner only when it is of the kind they were bound for.
struct Counter : ScriptOwner {
  // The sum bump keeps adding to.
  int32_t total = 0;
};
struct OtherOwner : ScriptOwner {};

// Adds n to the owner's total and returns the new total.
int32_t bump(HSQUIRRELVM, Counter& counter, int32_t n) { return counter.total += n; }

TEST_F(ScriptHostTest, OwnedNativesRunOnlyOnAnOwnerOfTheirKind) {
  struct Case {
    const char* name;
    ScriptOwner* owner;
    bool fatal;
  };
  // Both owners live on the stack for all cases; total is reset to 10 before each.
  Counter counter;
  OtherOwner other;
  const Case cases[] = {
      {"its own kind", &counter, false}, {"no owner", nullptr, false}, {"another kind", &other, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    entries().clear();
    counter.total = 10;
    ScriptThread* thread = newThread();
    // Bound after newThread, since the environment is the fresh one made for this thread, and
    // before the script loads.
    environment().bindOwned<Counter, int32_t(int32_t)>(u"bump", bump);
    thread->load(u"scripts/owned", c.owner, nullptr, true);
    if (c.fatal) {
      EXPECT_THROW(call(thread, u"count", 3), ScriptFatal);
      EXPECT_EQ(at(VEL_LOG_ERROR),
                std::vector<std::u16string>{u"[] Script Error: get owner of native(1) in the native bump() "
                                            u"called from owned.nut line [2]"});
    } else if (c.owner == nullptr) {
      // With no owner the call gives null, and the total stays at 10.
      EXPECT_EQ(call(thread, u"count", 3).getType(), OT_NULL) << "without an owner the native gives null";
    } else {
      // On a Counter owner, 10 plus 3 gives 13, returned and kept in the total.
      EXPECT_EQ(asInt(call(thread, u"count", 3)), 13);
      // A thread the script made itself has no owner: the native does nothing there.
      EXPECT_EQ(call(thread, u"fromOwnThread").getType(), OT_NULL);
    }
    // Only the case whose owner is the counter moves the total.
    EXPECT_EQ(counter.total, c.owner == &counter ? 13 : 10);
    // newThread allocates with new, so each round's thread is deleted here.
    delete thread;
  }
}

TEST_F(ScriptHostTest, Vec3MethodsRefuseInstancesOfOtherNativeClasses) {
  ScriptThread* thread = newThread();
  // A native class of its own with 12 bytes of memory, as another layer's class would be.
  static const char otherTag = 0;
  HSQUIRRELVM vm = host().vm.vm;
  const SQInteger top = sq_gettop(vm);
  // The class is made in the environment so the script loaded after it can name "Other".
  environment().push(vm);
  sq_pushstring(vm, u"Other", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_newclass(vm, SQFalse)));
  // 12 bytes, the size of three floats, so only the type tag sets it apart from Vec3.
  sq_setclassudsize(vm, -1, 12);
  sq_settypetag(vm, -1, const_cast<char*>(&otherTag));
  sq_newslot(vm, -3, SQFalse);
  // Drops what the class creation left on the stack.
  sq_settop(vm, top);
  thread->load(u"scripts/foreign_this", nullptr, nullptr, true);
  EXPECT_EQ(asFloat(call(thread, u"lengthOfVec3")), 5.0f);
  // length on an instance of Other is refused like one on a value that is no instance.
  EXPECT_THROW(call(thread, u"lengthOfOther"), ScriptFatal);
  EXPECT_EQ(at(VEL_LOG_ERROR),
            std::vector<std::u16string>{u"[] Script Error: get instance up from stack(1) in the "
                                        u"native length() called from foreign_this.nut line [2]"});
  delete thread;
}

}  // namespace
