/*
 * Exercises the path layer's resolving, system-form conversion, virtual roots, composing,
 * directory and separator helpers, and folder creation, each through its public functions. The run
 * helper calls an operation once with no buffer to learn the full length, then again with exactly
 * that length plus one unit, and checks that both calls agree. VelPathTest gives each test a fresh
 * folder under the system temporary folder, named after the test and removed before and after it.
 * ScopedEnv points environment variables at that folder for the virtual-root test and restores
 * them when it leaves scope.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "framework/file/velPath.h"
#include "framework/log/tests/LogCapture.h"
#include "platform/CodePage.h"
#include "platform/ModuleFile.h"

namespace {

// Sets an environment variable for the object's lifetime and, on destruction, restores the earlier
// value or removes the variable if it had none.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a std::string before setenv runs, because the pointer getenv
    // returns may not survive a change to the same variable.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Held as a bare pointer, so the name passed in must outlive the object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// A null buffer with capacity 0 must return the full length and write nothing. The buffer is
// pre-filled with '#', so any unit the second call leaves unwritten shows up in the result. The
// final resize drops the terminator.
template <typename Op>
std::u16string run(Op op) {
  const uint32_t n = op(nullptr, 0);
  std::u16string out(n + 1, u'#');
  EXPECT_EQ(op(out.data(), n + 1), n);
  out.resize(n);
  return out;
}

// velPathResolve takes destination, base, capacity and path in that order. A null base means the
// program folder.
std::u16string resolve(const char16_t* base, const char16_t* path) {
  return run([&](char16_t* d, uint32_t c) { return velPathResolve(d, base, c, path); });
}
std::u16string toSystem(const char16_t* path) {
  return run([&](char16_t* d, uint32_t c) { return velPathToSystemPath(d, c, path); });
}

class VelPathTest : public VelFrameworkTest {
 protected:
  // Naming the folder after the test keeps each test's files apart, and remove_all first clears
  // anything left by an earlier run.
  void SetUp() override {
    VelFrameworkTest::SetUp();
    root_ = std::filesystem::temp_directory_path() /
            ("velpath_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    VelFrameworkTest::TearDown();
  }
  // Converts the path's narrow form to UTF-16 through the platform, so it compares against the
  // layer's char16_t paths.
  std::u16string u16(const std::filesystem::path& p) { return platform::utf8ToUtf16(p.string()); }
  std::filesystem::path root_;
};

TEST_F(VelPathTest, Resolve) {
  struct Case {
    const char16_t* base;
    const char16_t* path;
    std::u16string expected;
  };
  // Only leading "." and ".." segments fold against the base, and ".." stops at the drive, so
  // "../../../a" from //C:/Games/ gives //C:/a. A base without a trailing separator still counts
  // as a folder: //C:/Games/sub with ".." pops "sub", and //C: with "x" gets a separator added.
  // Paths starting with "/" or "//" are returned unchanged.
  const Case cases[] = {
      {u"//C:/Games/", u"data/a.png", u"//C:/Games/data/a.png"},
      {u"//C:/Games/", u"../x.txt", u"//C:/x.txt"},
      {u"//C:/Games/", u"../../../a", u"//C:/a"},
      {u"//C:/Games/", u"./.././b", u"//C:/b"},
      {u"//C:/Games/", u".hidden/a", u"//C:/Games/.hidden/a"},
      {u"//C:/Games/", u"a/../b", u"//C:/Games/a/../b"},  // only leading dot segments fold
      {u"//C:/Games/", u"/rooted/x", u"/rooted/x"},
      {u"//C:/Games/", u"//<tmp>/x", u"//<tmp>/x"},
      {u"//C:/Games/sub", u"..", u"//C:/Games/"},
      {u"//C:", u"x", u"//C:/x"},
      {u"/opt/game/", u"../lib/x", u"/opt/lib/x"},
      {u"rel/dir/", u"../f", u"rel/f"},
  };
  // Streaming the path names the failing case in the message.
  for (const Case& c : cases) EXPECT_EQ(resolve(c.base, c.path), c.expected) << utf8(c.path);
}

TEST_F(VelPathTest, NullBaseIsTheProgramFolder) {
  // On Linux, /proc/self/exe links to the running program, so its parent is the folder a null base
  // must resolve against.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(resolve(nullptr, u"data/a.png"), u16(program) + u"/data/a.png");
  EXPECT_EQ(resolve(nullptr, u"../x"), u16(program.parent_path()) + u"/x");
}

// The program's path comes from the platform, so the path a test sets for the program file is the
// one the layer builds the program folder from.
TEST_F(VelPathTest, ProgramFolderFollowsThePlatformsProgramPath) {
  // The program folder is built once at init, so the layer is terminated and initialised again
  // around the name change.
  velCoreTerm();
  platform::setModuleFileNameForTests("C:\\Games\\talverin.exe");
  velCoreInit();
  // C:\Games\talverin.exe gives the folder //C:/Games/, against which data/a.png is joined.
  EXPECT_EQ(resolve(nullptr, u"data/a.png"), u"//C:/Games/data/a.png");
  velCoreTerm();
  // The layer is left initialised for the fixture's TearDown, with the test program name replaced
  // by an empty one.
  platform::setModuleFileNameForTests("");
  velCoreInit();
}

// Folders are made through the platform; a folder that exists already counts as made.
TEST_F(VelPathTest, CreateFoldersMakesEveryLevelOnce) {
  const std::u16string deep = u16(root_) + u"/a/b/c/";
  EXPECT_EQ(velPathCreateFolders(deep.c_str()), VEL_OK);
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "a/b/c"));
  // Calling again on folders that already exist still reports VEL_OK.
  EXPECT_EQ(velPathCreateFolders(deep.c_str()), VEL_OK);
  std::ofstream(root_ / "file") << "x";
  const std::u16string underFile = u16(root_) + u"/file/sub/";
  // A path that runs through a regular file cannot be made and gives VEL_REFUSED, not VEL_OK.
  EXPECT_EQ(velPathCreateFolders(underFile.c_str()), VEL_REFUSED);
}

TEST_F(VelPathTest, ShortCapacityGivesTheFullLengthAndATerminatedPrefix) {
  char16_t buffer[6];
  // 21 is the full length: 11 units of //C:/Games/ plus 10 of data/a.png. With capacity 6, only 5
  // units and a terminator fit, giving //C:/.
  EXPECT_EQ(velPathResolve(buffer, u"//C:/Games/", 6, u"data/a.png"), 21u);
  EXPECT_EQ(std::u16string(buffer), u"//C:/");
  // "dir/name.png" is 3+1+4+1+3 = 12 units; capacity 4 keeps "dir" and a terminator.
  EXPECT_EQ(velPathCompose(4, buffer, u"dir", u"name", u"png"), 12u);
  EXPECT_EQ(std::u16string(buffer), u"dir");
  // The directory part no longer overflows a fixed buffer: it is cut like the others.
  const std::u16string longPath = std::u16string(300, u'a') + u"/file";
  char16_t dir[128];
  // The directory part is 300 'a' units plus the separator, 301 in all; 128 units of room keep 127
  // and the terminator.
  EXPECT_EQ(velPathGetDir(dir, 128, longPath.c_str()), 301u);
  EXPECT_EQ(std::u16string(dir), std::u16string(127, u'a'));
}

TEST_F(VelPathTest, SystemFormOfDriveHostAndRootedPaths) {
  // A bare drive gains a trailing backslash, a //host path becomes a UNC path, a rooted path keeps
  // its leading backslash, and a relative path only has its separators swapped.
  EXPECT_EQ(toSystem(u"//C:"), u"C:\\");
  EXPECT_EQ(toSystem(u"//C:/Games/data.dat"), u"C:\\Games\\data.dat");
  EXPECT_EQ(toSystem(u"//server/share/x"), u"\\\\server\\share\\x");
  EXPECT_EQ(toSystem(u"/opt/game/a.dat"), u"\\opt\\game\\a.dat");
  EXPECT_EQ(toSystem(u"rel/a"), u"rel\\a");
}

// XDG_DATA_HOME backs <localappdata>, XDG_CONFIG_HOME backs <userappdata> and TMPDIR backs <tmp>,
// each matched in any case. The variable's value is used as it stands, forward slashes included,
// and the rest of the path is joined with backslashes.
TEST_F(VelPathTest, VirtualRootsInAnyCaseWithTheApplicationSubFolder) {
  ScopedEnv data("XDG_DATA_HOME", (root_ / "local").string());
  ScopedEnv config("XDG_CONFIG_HOME", (root_ / "roaming").string());
  ScopedEnv tmp("TMPDIR", (root_ / "tmp").string());
  const std::u16string r = u16(root_);
  EXPECT_EQ(toSystem(u"//<tmp>/a/b"), r + u"/tmp\\a\\b");
  EXPECT_EQ(toSystem(u"//<LocalAppData>/save/game.ini"), r + u"/local\\save\\game.ini");
  EXPECT_EQ(toSystem(u"//<userappdata>/x"), r + u"/roaming\\x");
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "local"));  // created on demand
  // The application sub-folder goes between the root and the rest of the path.
  velPathSetAppDir(u"mygame");
  EXPECT_EQ(toSystem(u"//<localappdata>/save/game.ini"), r + u"/local\\mygame\\save\\game.ini");
  // Each segment of "a/b/" becomes its own backslash-separated level.
  velPathSetAppDir(u"a/b/");
  EXPECT_EQ(toSystem(u"//<TMP>/x"), r + u"/tmp\\a\\b\\x");
  // Any other bracketed root is the program folder, with the sub-folder.
  const std::u16string data1 = toSystem(u"//<data>/x");
  // The program folder varies by machine, so only the last six units, the sub-folder and name, are
  // compared.
  EXPECT_EQ(data1.substr(data1.size() - 6), u"\\a\\b\\x");
  // A null name drops the sub-folder again.
  velPathSetAppDir(nullptr);
  EXPECT_EQ(toSystem(u"//<localappdata>/x"), r + u"/local\\x");
  // A root given alone ends with a backslash.
  EXPECT_EQ(toSystem(u"//<localappdata>"), r + u"/local\\");
  // A temporary folder deeper than any buffer of the system the names come from is taken whole.
  const std::string deep = (root_ / std::string(200, 't') / std::string(200, 'u')).string();
  ScopedEnv deepTmp("TMPDIR", deep);
  EXPECT_EQ(toSystem(u"//<tmp>/x"), u16(deep) + u"\\x");
}

// UNC and drive paths become // forms, "C:x" gains the separator it lacks, and a rooted path comes
// back unchanged.
TEST_F(VelPathTest, FromSystemPath) {
  const struct {
    const char16_t* in;
    std::u16string out;
  } cases[] = {
      {u"\\\\server\\x", u"//server/x"},
      {u"C:\\x\\y", u"//C:/x/y"},
      {u"C:x", u"//C:/x"},
      {u"/opt/game/", u"/opt/game/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run([&](char16_t* d, uint32_t n) { return velPathFromSystemPath(d, n, c.in); }), c.out)
        << utf8(c.in);
  }
}

TEST_F(VelPathTest, ComposeGetDirAndChangeExtension) {
  auto compose = [](const char16_t* f, const char16_t* n, const char16_t* e) {
    return run([&](char16_t* d, uint32_t c) { return velPathCompose(c, d, f, n, e); });
  };
  // A separator is added only when the folder lacks one, and a leading dot on the extension is not
  // doubled.
  EXPECT_EQ(compose(u"dir", u"a", u"png"), u"dir/a.png");
  EXPECT_EQ(compose(u"dir/", u"a", u".png"), u"dir/a.png");
  // An empty or null folder gives the bare name, and a null or empty extension adds no dot.
  EXPECT_EQ(compose(u"", u"a", nullptr), u"a");
  EXPECT_EQ(compose(nullptr, u"a", u""), u"a");
  auto change = [](const char16_t* s, const char16_t* e) {
    return run([&](char16_t* d, uint32_t c) { return velPathChangeExtension(s, d, c, e); });
  };
  // Only the last extension is replaced, a dot inside a folder name such as a.d/ does not count as
  // one, and a null or empty extension just removes it.
  EXPECT_EQ(change(u"a/b.c.d", u"png"), u"a/b.c.png");
  EXPECT_EQ(change(u"a/b", u"png"), u"a/b.png");
  EXPECT_EQ(change(u"a/b.txt", nullptr), u"a/b");
  EXPECT_EQ(change(u"a/b.txt", u""), u"a/b");
  EXPECT_EQ(change(u"a.d/b", u".png"), u"a.d/b.png");
  auto dir = [](const char16_t* p) {
    return run([&](char16_t* d, uint32_t c) { return velPathGetDir(d, c, p); });
  };
  // The directory keeps its trailing separator; a name with no separator has an empty directory.
  EXPECT_EQ(dir(u"a/b/c.txt"), u"a/b/");
  EXPECT_EQ(dir(u"c.txt"), u"");
  const char16_t* p = u"a\\b/c";
  // Both '\\' and '/' count as separators: the first is at index 1 and the last at index 3.
  EXPECT_EQ(velPathFindSeparator(p), p + 1);
  EXPECT_EQ(velPathFindLastSeparator(p), p + 3);
  EXPECT_EQ(velPathFindSeparator(u"abc"), nullptr);
  const char16_t* url = u"udp://host:1";
  EXPECT_EQ(velPathFindSchemeSeparator(url), url + 3);
  EXPECT_EQ(velPathFindSchemeSeparator(u"host:1/x"), nullptr);
}

TEST_F(VelPathTest, CreateFoldersMakesEveryLevel) {
  const std::u16string deep = u16(root_) + u"/one/two/three/";
  EXPECT_EQ(velPathCreateFolders(deep.c_str()), VEL_OK);
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "one/two/three"));
  EXPECT_EQ(velPathCreateFolders(deep.c_str()), VEL_OK);  // existing folders are fine
  std::filesystem::create_directories(root_ / "blocked");
  { std::ofstream(root_ / "blocked/file") << "x"; }
  const std::u16string underFile = u16(root_) + u"/blocked/file/sub";
  // Refused even without a trailing separator, since "file" already exists as a regular file.
  EXPECT_EQ(velPathCreateFolders(underFile.c_str()), VEL_REFUSED);
  const std::u16string system = u16(root_) + u"\\sys\\a\\b";
  // velPathCreateSystemFolder takes a system-form path with either separator. true makes every
  // missing level; with false it makes only the last level and fails when its parent is missing.
  EXPECT_TRUE(velPathCreateSystemFolder(system.c_str(), true));
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "sys/a/b"));
  const std::u16string single = u16(root_) + u"/single/";
  EXPECT_TRUE(velPathCreateSystemFolder(single.c_str(), false));
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "single"));
  const std::u16string missingParent = u16(root_) + u"/no/parent";
  EXPECT_FALSE(velPathCreateSystemFolder(missingParent.c_str(), false));
}

}  // namespace
