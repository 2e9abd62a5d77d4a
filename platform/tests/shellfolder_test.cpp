/*
 * Tests how platform::shellFolderPath and tempFolderPath pick folders from environment variables,
 * using ScopedEnv to change one variable for one scope and converting each UTF-16 result to UTF-8
 * for comparison. Each test gets its own empty directory under the system temp folder from the
 * fixture, so folders pointed at it can be created and removed without touching real user folders.
 * The cases cover which variable wins, fallback for relative or empty values, a dropped trailing
 * slash, whether the create flag makes the folder, and non-ASCII names.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/CodePage.h"
#include "platform/ShellFolder.h"

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is saved before the change so the destructor can restore it, and a null value
  // unsets the variable; when the variable was unset beforehand, old_ stays empty and destruction
  // unsets it again rather than setting it to "".
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every use here passes a string
  // literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Results come back as UTF-16, so they are turned into UTF-8 to compare with std::string paths.
std::string utf8(const std::u16string& s) { return platform::utf16ToUtf8(s); }

class ShellFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name joins the run's random seed and the test's name so tests and runs sharing the temp
    // folder do not collide, and leftovers with the same name are removed first.
    root_ = std::filesystem::temp_directory_path() /
            ("shellfolder_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST_F(ShellFolderTest, XdgVariablesWinOverTheHomeFolder) {
  const std::string data = (root_ / "data").string();
  const std::string config = (root_ / "config/").string();
  ScopedEnv d("XDG_DATA_HOME", data.c_str());
  ScopedEnv c("XDG_CONFIG_HOME", config.c_str());
  EXPECT_EQ(utf8(platform::shellFolderPath(platform::ShellFolder::LocalAppData, false)), data);
  // With the create flag false the path is only computed; the next call, with true, makes the
  // directory.
  EXPECT_FALSE(std::filesystem::exists(data));
  EXPECT_EQ(utf8(platform::shellFolderPath(platform::ShellFolder::LocalAppData, true)), data);
  EXPECT_TRUE(std::filesystem::is_directory(data));
  // The trailing '/' is dropped.
  EXPECT_EQ(utf8(platform::shellFolderPath(platform::ShellFolder::RoamingAppData, false)),
            (root_ / "config").string());
}

TEST_F(ShellFolderTest, HomeFallbackAndIgnoredRelativeOrEmptyValues) {
  const std::string home = (root_ / "home").string();
  ScopedEnv h("HOME", home.c_str());
  // A relative value is ignored with one line per variable, however often the folder is asked for; an
  // empty one is as unset, silently.
  ::testing::internal::CaptureStderr();
  // nullptr unsets the variables, "" sets them empty, and the second "relative/dir" is a repeated
  // lookup that must print nothing new.
  for (const char* bad : {static_cast<const char*>(nullptr), "", "relative/dir", "relative/dir"}) {
    ScopedEnv d("XDG_DATA_HOME", bad);
    ScopedEnv c("XDG_CONFIG_HOME", bad);
    EXPECT_EQ(utf8(platform::shellFolderPath(platform::ShellFolder::LocalAppData, false)),
              home + "/.local/share");
    EXPECT_EQ(utf8(platform::shellFolderPath(platform::ShellFolder::RoamingAppData, true)),
              home + "/.config");
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "talverin: XDG_DATA_HOME=relative/dir is ignored: XDG folders must be absolute paths (write "
            "$PWD/relative/dir to mean one below the current folder)\n"
            "talverin: XDG_CONFIG_HOME=relative/dir is ignored: XDG folders must be absolute paths (write "
            "$PWD/relative/dir to mean one below the current folder)\n");
  // The RoamingAppData lookup with the create flag true made the HOME-based config folder.
  EXPECT_TRUE(std::filesystem::is_directory(home + "/.config"));
}

TEST_F(ShellFolderTest, WithoutHomeTheUserDatabaseGivesTheHomeFolder) {
  ScopedEnv h("HOME", nullptr);
  ScopedEnv d("XDG_DATA_HOME", nullptr);
  // The home folder now comes from the account running the tests, so only its shape is checked:
  // absolute, ending in the 13-character "/.local/share".
  const std::string path = utf8(platform::shellFolderPath(platform::ShellFolder::LocalAppData, false));
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_EQ(path.substr(path.size() - 13), "/.local/share");
}

TEST_F(ShellFolderTest, TempFolderFollowsTmpdir) {
  {
    // TMPDIR is given with a trailing '/', which is removed, so the result equals root_ exactly.
    ScopedEnv t("TMPDIR", (root_.string() + "/").c_str());
    EXPECT_EQ(utf8(platform::tempFolderPath()), root_.string());
  }
  // Unset, empty and relative values all fall back to /tmp.
  for (const char* bad : {static_cast<const char*>(nullptr), "", "tmp"}) {
    ScopedEnv t("TMPDIR", bad);
    EXPECT_EQ(utf8(platform::tempFolderPath()), "/tmp");
  }
}

TEST_F(ShellFolderTest, NonAsciiFolderNamesComeBackAsUtf16) {
  const std::string data = (root_ / "データ").string();
  ScopedEnv d("XDG_DATA_HOME", data.c_str());
  // The variable holds UTF-8 bytes; the result must decode them to the same characters in UTF-16,
  // and the create flag makes the directory under the original bytes.
  const std::u16string path = platform::shellFolderPath(platform::ShellFolder::LocalAppData, true);
  EXPECT_NE(path.find(u"データ"), std::u16string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(data));
}

}  // namespace
