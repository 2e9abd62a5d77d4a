/*
 * Opens an http or https address in the browser by spawning xdg-open, or only records it while
 * tests have switched recording on. The recording flag and the list of recorded addresses live in
 * one shared state behind a mutex. The flag is read under that lock, and the lock is released
 * before anything is spawned.
 */
#include "platform/Shell.h"

#include <spawn.h>
#include <sys/types.h>

#include <mutex>

#include "platform/CodePage.h"

extern char** environ;

namespace platform {

namespace {

struct ShellState {
  std::mutex mutex;
  bool recording = false;
  std::vector<std::u16string> opened;
};

ShellState& state() {
  // Allocated once and never deleted, so the state is still there for calls made while other
  // statics are being destroyed at exit.
  static ShellState* s = new ShellState();
  return *s;
}

bool isWebAddress(const std::u16string& url) {
  const auto startsWith = [&url](const char16_t* prefix) {
    return url.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
  };
  if (!startsWith(u"http://") && !startsWith(u"https://")) return false;
  for (char16_t c : url) {
    // Any control character, such as a newline or a tab inside the address, refuses the whole
    // address even when its prefix matched.
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

bool shellOpenUrl(const char16_t* url) {
  const std::u16string address = url != nullptr ? url : u"";
  if (!isWebAddress(address)) return false;
  ShellState& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.recording) {
      s.opened.push_back(address);
      return true;
    }
  }
  // Reached only when not recording; the mutex is already released, so a slow spawn holds up no
  // other caller.
  std::string argument = utf16ToUtf8(address);
  char program[] = "xdg-open";
  char* argv[] = {program, argument.data(), nullptr};
  pid_t child = 0;
  // The child is not waited for: the browser outlives the program, which ends right after.
  return posix_spawnp(&child, program, nullptr, nullptr, argv, environ) == 0;
}

void shellSetRecording(bool recording) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().recording = recording;
}

std::vector<std::u16string> shellOpenedUrls() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().opened;
}

void shellResetForTests() {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().recording = false;
  state().opened.clear();
}

}  // namespace platform
