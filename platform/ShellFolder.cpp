#include "platform/ShellFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/CodePage.h"

namespace platform {

namespace {

// A variable counts only when set to an absolute path.
std::string absoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

// The XDG base-directory rules make a relative XDG folder invalid, so it is ignored like an unset one;
// a person who set it is told once per variable (on standard error: the log lives in that folder).
std::string xdgVariable(const char* name, std::atomic<bool>& warned) {
  const char* value = std::getenv(name);
  if (value != nullptr && value[0] != '\0' && value[0] != '/' && !warned.exchange(true)) {
    std::fprintf(stderr,
                 "talverin: %s=%s is ignored: XDG folders must be absolute paths (write $PWD/%s to mean one "
                 "below the current folder)\n",
                 name, value, value);
  }
  return absoluteVariable(name);
}

std::atomic<bool> gDataHomeWarned{false};
std::atomic<bool> gConfigHomeWarned{false};

std::string homeFolder() {
  std::string home = absoluteVariable("HOME");
  if (!home.empty()) return home;
  if (const passwd* entry = getpwuid(getuid());
      entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    return entry->pw_dir;
  }
  return {};
}

std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::u16string shellFolderPath(ShellFolder folder, bool create) {
  const bool local = folder == ShellFolder::LocalAppData;
  std::string path = local ? xdgVariable("XDG_DATA_HOME", gDataHomeWarned)
                           : xdgVariable("XDG_CONFIG_HOME", gConfigHomeWarned);
  if (path.empty()) {
    const std::string home = homeFolder();
    if (home.empty()) return {};
    path = withoutTrailingSlash(home) + (local ? "/.local/share" : "/.config");
  }
  path = withoutTrailingSlash(path);
  if (create) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (!std::filesystem::is_directory(path, error)) return {};
  }
  return utf8ToUtf16(path);
}

std::u16string tempFolderPath() {
  std::string path = absoluteVariable("TMPDIR");
  if (path.empty()) path = "/tmp";
  return utf8ToUtf16(withoutTrailingSlash(path));
}

}  // namespace platform
