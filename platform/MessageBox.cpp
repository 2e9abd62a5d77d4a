/*
 * Answers message boxes without showing them: messageBox takes the next queued answer or else the
 * box's default button, appends a record and, when echo is on, prints one line. All state sits in
 * one BoxState behind one mutex, so the test controls may run on other threads.
 */
#include "platform/MessageBox.h"

#include "platform/CodePage.h"

#include <cstdio>
#include <deque>
#include <vector>
#include <mutex>

namespace platform {
namespace {

// A program that keeps running after warnings shows a box for each of them: only the newest are
// kept, so the record cannot grow for the life of the process.
constexpr size_t kMaxRecords = 1024;

// answers is consumed front first, one per box; records holds at most kMaxRecords entries.
struct BoxState {
  std::mutex lock;
  std::vector<MessageBoxRecord> records;
  std::deque<int> answers;
  bool echo = true;
};

BoxState& state() {
  // Allocated once and never freed, so boxes raised during static destruction still find it.
  static BoxState* s = new BoxState;
  return *s;
}

int defaultAnswer(uint32_t flags) {
  // Button flags not handled below mean a lone OK button.
  int buttons[3] = {IDOK, 0, 0};
  switch (flags & 0xF) {
    case MB_OKCANCEL:
      buttons[0] = IDOK;
      buttons[1] = IDCANCEL;
      break;
    case MB_YESNOCANCEL:
      buttons[0] = IDYES;
      buttons[1] = IDNO;
      buttons[2] = IDCANCEL;
      break;
    case MB_YESNO:
      buttons[0] = IDYES;
      buttons[1] = IDNO;
      break;
    default:
      break;
  }
  // MB_DEFBUTTON3 wins over MB_DEFBUTTON2, and a default past the box's buttons falls back to the
  // first, e.g. MB_YESNO | MB_DEFBUTTON3 answers IDYES.
  int which = (flags & MB_DEFBUTTON3) ? 2 : (flags & MB_DEFBUTTON2) ? 1 : 0;
  return buttons[which] != 0 ? buttons[which] : buttons[0];
}

}  // namespace

int messageBox(HWND owner, const char16_t* text, const char16_t* caption, uint32_t flags) {
  BoxState& s = state();
  MessageBoxRecord rec;
  rec.owner = owner;
  rec.text = text != nullptr ? text : u"";
  rec.caption = caption != nullptr ? caption : u"Error";
  rec.flags = flags;
  bool echo;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.answers.empty()) {
      rec.answer = s.answers.front();
      s.answers.pop_front();
    } else {
      rec.answer = defaultAnswer(flags);
    }
    // When full, the oldest record is dropped before the new one is added.
    if (s.records.size() >= kMaxRecords) s.records.erase(s.records.begin());
    s.records.push_back(rec);
    // Echo is read under the lock, but the line is printed after the lock is released.
    echo = s.echo;
  }
  if (echo) {
    std::fprintf(stderr, "[message box] %s: %s -> %d\n", utf16ToUtf8(rec.caption).c_str(),
                 utf16ToUtf8(rec.text).c_str(), rec.answer);
  }
  return rec.answer;
}

std::vector<MessageBoxRecord> messageBoxRecords() {
  BoxState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.records;
}

// Queued answers are dropped as well, so the next box gets its default answer.
void messageBoxClearRecords() {
  BoxState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.records.clear();
  s.answers.clear();
}

void messageBoxQueueAnswer(int answer) {
  BoxState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.answers.push_back(answer);
}

void messageBoxSetEcho(bool on) {
  BoxState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.echo = on;
}

}  // namespace platform
