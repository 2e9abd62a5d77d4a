// Message-box stand-in: nothing is shown and nothing blocks. Every box is recorded (owner, text,
// caption, flags; the newest 1024 are kept), written to standard error as one line, and answered with
// the next queued answer, or else with its default button.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct HWND__;
using HWND = HWND__*;

// Flags and answers, with the platform's values.
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_DEFBUTTON2 = 0x100;
constexpr uint32_t MB_DEFBUTTON3 = 0x200;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// MessageBoxW.
int messageBox(HWND owner, const char16_t* text, const char16_t* caption, uint32_t flags);

struct MessageBoxRecord {
  HWND owner = nullptr;
  std::u16string text;
  std::u16string caption;
  uint32_t flags = 0;
  int answer = 0;
};

// ---- Test controls ----
std::vector<MessageBoxRecord> messageBoxRecords();
void messageBoxClearRecords();
// Queues an answer for the next box (first in, first out).
void messageBoxQueueAnswer(int answer);
// Turns the line on standard error off or on (on by default).
void messageBoxSetEcho(bool on);

}  // namespace platform
