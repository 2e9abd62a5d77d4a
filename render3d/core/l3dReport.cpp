/*
 * Turns printf-like formats into one multibyte line of at most 16383 bytes, then sends it to the
 * log, a message box or a queue. For errors it logs the line as an error entry and then throws
 * LExceptGame. The char8_t overloads convert only the format from UTF-8 to the code page, then
 * take the char paths. Every report and log entry reaches the log through l3dLogText under
 * gReportSection. Queued texts wait in gPendingMessages until l3dShowPendingMessages shows them or
 * l3dTermCommon drops them.
 */
#include "render3d/core/l3dReport.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/DDataVelum.h"
#include "app/LExceptGame.h"
#include "app/System.h"
#include "base/DData.h"
#include "base/DList.h"
#include "base/DSection.h"
#include "framework/log/velLog.h"
#include "framework/window/velMsw.h"
#include "platform/CodePage.h"
#include "platform/MessageBox.h"
#include "render3d/core/lfm.h"

// Until start-up changes it, each report shows a box at once and nothing is queued.
uint32_t l3dReportFlags = 1;
// With this value, entries of levels 0, 1 and 2 are written.
uint32_t l3dLogLevel = 2;

namespace {

kosm::DSection gReportSection;
kosm::DList<char> gPendingMessages;

// printf over multibyte text, with the platform's "%ls" (a UTF-16 string) and "%lc" (a UTF-16 unit).
// Each conversion is handed to the C library on its own, so no argument is read with a wrong type.
std::string formatV(const char* format, va_list args) {
  std::string out;
  char piece[512];
  const char* p = format ? format : "";
  while (*p) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    const char* start = p++;
    std::string spec = "%";
    while (*p && std::strchr("-+ #0", *p)) spec += *p++;
    // Reads a width or precision: "*" takes the next int argument and writes its decimal value
    // into spec. For example, "%-5.*ls" with 3 gives spec "%-5.3", then longs = 1 and conversion
    // 's'.
    auto number = [&](void) {
      if (*p == '*') {
        ++p;
        spec += std::to_string(va_arg(args, int));
        return;
      }
      while (*p >= '0' && *p <= '9') spec += *p++;
    };
    number();
    if (*p == '.') {
      spec += *p++;
      number();
    }
    // Length: h, hh, l, ll, z, I64, L.
    int longs = 0, shorts = 0;
    bool size = false, wide64 = false, longDouble = false;
    for (;;) {
      if (*p == 'l') {
        ++longs, ++p;
      } else if (*p == 'h') {
        ++shorts, ++p;
      } else if (*p == 'z' || *p == 'I') {
        if (*p == 'I' && p[1] == '6' && p[2] == '4') {
          wide64 = true;
          p += 3;
        } else {
          size = true;
          ++p;
        }
      } else if (*p == 'L') {
        longDouble = true;
        ++p;
      } else {
        break;
      }
    }
    const char conversion = *p;
    // A format ending inside a conversion, such as a trailing "%" or "%-5", is copied from its '%'
    // as it stands.
    if (!conversion) {
      out.append(start);
      break;
    }
    ++p;
    int n = 0;
    switch (conversion) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        std::string s = spec;
        // "%I64d", "%lld" and "%llx" read a long long; the C library gets them as "%lld" and so
        // on.
        if (wide64 || longs >= 2) {
          s += "ll";
          s += conversion;
          n = std::snprintf(piece, sizeof piece, s.c_str(), va_arg(args, long long));
        } else if (size) {
          s += "z";
          s += conversion;
          n = std::snprintf(piece, sizeof piece, s.c_str(), va_arg(args, size_t));
        } else {
          // 32-bit, as on the platform the texts were written for ("%ld" included).
          int value = va_arg(args, int);
          // "%hd" with 70000 prints 4464 (70000 - 65536); "%hu" with -1 prints 65535.
          if (shorts == 1)
            value = conversion == 'd' || conversion == 'i' ? int(short(value)) : int(uint16_t(value));
          if (shorts >= 2)
            value = conversion == 'd' || conversion == 'i' ? int(int8_t(value)) : int(uint8_t(value));
          s += conversion;
          n = std::snprintf(piece, sizeof piece, s.c_str(), value);
        }
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        std::string s = spec + conversion;
        // A float argument arrives promoted to double; a long double is narrowed and printed
        // without L.
        double value = longDouble ? double(va_arg(args, long double)) : va_arg(args, double);
        n = std::snprintf(piece, sizeof piece, s.c_str(), value);
        break;
      }
      case 'c':
      case 'C': {
        int value = va_arg(args, int);
        std::string text;
        // "%lc" and "%C" convert one UTF-16 unit. Every character is printed through "%s", so
        // width and '-' still apply.
        if (longs || conversion == 'C') {
          char16_t unit = char16_t(value);
          text = platform::utf16ToMultiByte(std::u16string_view(&unit, 1));
        } else {
          text.assign(1, char(value));
        }
        n = std::snprintf(piece, sizeof piece, (spec + "s").c_str(), text.c_str());
        break;
      }
      case 's':
      case 'S': {
        std::string text;
        if (longs || conversion == 'S') {
          const char16_t* value = va_arg(args, const char16_t*);
          text = value ? platform::utf16ToMultiByte(value) : "(null)";
        } else {
          const char* value = va_arg(args, const char*);
          text = value ? value : "(null)";
        }
        // Long texts bypass the piece buffer: the whole result is cut once at the end.
        std::vector<char> buffer(text.size() + 512);
        n = std::snprintf(buffer.data(), buffer.size(), (spec + "s").c_str(), text.c_str());
        if (n > 0) out.append(buffer.data(), std::min<size_t>(size_t(n), buffer.size() - 1));
        // The text is already appended, so the piece append below is skipped.
        n = 0;
        break;
      }
      case 'p':
        n = std::snprintf(piece, sizeof piece, "%p", va_arg(args, void*));
        break;
      case '%':
        out += '%';
        break;
      default:
        // Unknown conversions (and %n) are written as they stand; no argument is taken.
        out.append(start, p);
        break;
    }
    // snprintf returns the length it wanted, so the append is held to the 511 bytes the piece can
    // have written.
    if (n > 0) out.append(piece, std::min<size_t>(size_t(n), sizeof piece - 1));
    // Once the limit is reached the rest of the format and its arguments are not read.
    if (out.size() >= kL3dFormatSize) break;
  }
  if (out.size() > kL3dFormatSize - 1) out.resize(kL3dFormatSize - 1);
  return out;
}

// Without a system or window the box has no owner window.
platform::HWND mainWindow() { return gSystem && gSystem->window ? gSystem->window->hwnd : nullptr; }

void showBox(const char* text) {
  platform::messageBox(mainWindow(), platform::multiByteToUtf16(text).c_str(), u"Code:QZ",
                       platform::MB_OK | platform::MB_ICONWARNING);
}

}  // namespace

void l3dReport(const char* text) {
  if (!text) text = "";
  // The section is held through the log, the box and the queue, so texts from several threads do
  // not interleave. l3dLogText takes it again from inside this hold.
  kosm::DSectionLock hold(gReportSection);
  // Level 0 is never above the unsigned threshold, so a report always reaches the log.
  l3dLogText(text, 0);
  // The box is shown while the section is held; other threads that report wait until it is closed.
  if (l3dReportFlags & 1) showBox(text);
  if (l3dReportFlags & 2) {
    const size_t length = std::strlen(text);
    kosm::rcptr<char> copy;
    copy.Alloc(static_cast<uint32_t>(length + 1));
    // The queue keeps its own copy with the NUL, so the caller's buffer may go away after the
    // call.
    std::memcpy(copy.Get(), text, length + 1);
    gPendingMessages.AddTail(copy);
  }
}

std::string l3dCodePage(const char8_t* text) {
  if (!text) return std::string();
  // UTF-8 goes to UTF-16 first, then to the code page.
  return platform::utf16ToMultiByte(platform::utf8ToUtf16(reinterpret_cast<const char*>(text)));
}

void l3dWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatV(format, args);
  va_end(args);
  l3dReport(text.c_str());
}

void l3dWarning(const char8_t* format, ...) {
  const std::string converted = l3dCodePage(format);
  va_list args;
  va_start(args, format);
  std::string text = formatV(converted.c_str(), args);
  va_end(args);
  l3dReport(text.c_str());
}

namespace {

// The report of an error that ends the run: its log entry is an error entry, the last of the run.
[[noreturn]] void reportFatal(const std::string& text) {
  {
    // The error level covers only the log entry of this report.
    DDataVelumLog::Scope asError(VEL_LOG_ERROR);
    l3dReport(text.c_str());
  }
  throw LExceptGame();
}

}  // namespace

void l3dError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatV(format, args);
  va_end(args);
  reportFatal(text);
}

void l3dError(const char8_t* format, ...) {
  const std::string converted = l3dCodePage(format);
  va_list args;
  va_start(args, format);
  std::string text = formatV(converted.c_str(), args);
  va_end(args);
  reportFatal(text);
}

void l3dErrorPackFile(const char* format, uint32_t pack, const char* name) {
  // The pack file's full name is the format's only argument.
  l3dError(format, lfmPackFileName(pack, name).c_str());
}

void l3dErrorPackFile(const char8_t* format, uint32_t pack, const char* name) {
  l3dErrorPackFile(l3dCodePage(format).c_str(), pack, name);
}

void l3dThrowExceptGame() { throw LExceptGame(); }

void l3dLogText(const char* text, uint32_t level) {
  kosm::DSectionLock hold(gReportSection);
  // The lock is taken before the threshold is read, so a level change made under the section is
  // seen whole.
  if (level > l3dLogLevel) return;
  if (text) kosm::gDebug.Print(text);
  kosm::gDebug.Print("\n");
}

void l3dLog(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = formatV(format, args);
  va_end(args);
  l3dLogText(text.c_str(), level);
}

void l3dLog(uint32_t level, const char8_t* format, ...) {
  if (level > l3dLogLevel) return;  // nothing to convert for an entry that is not written
  const std::string converted = l3dCodePage(format);
  va_list args;
  va_start(args, format);
  std::string text = formatV(converted.c_str(), args);
  va_end(args);
  l3dLogText(text.c_str(), level);
}

void l3dLogPackFile(uint32_t level, const char* format, uint32_t pack, const char* name) {
  l3dLog(level, format, lfmPackFileName(pack, name).c_str());
}

void l3dLogPackFile(uint32_t level, const char8_t* format, uint32_t pack, const char* name) {
  l3dLogPackFile(level, l3dCodePage(format).c_str(), pack, name);
}

void l3dShowPendingMessages() {
  // The queue is taken out under the section and shown outside it: network threads may still report
  // while the boxes are up, and a box must not hold them.
  std::vector<kosm::rcptr<char>> texts;
  {
    kosm::DSectionLock hold(gReportSection);
    for (auto it = gPendingMessages.Begin(); !(it == gPendingMessages.End());
         it = gPendingMessages.Next(it)) {
      texts.push_back(gPendingMessages.GetData(it));
    }
    // Cleared under the section, so a text reported after the copy is kept for the next call.
    gPendingMessages.Clear();
  }
  // Boxes are shown in queue order, each one waiting for the user before the next.
  for (const kosm::rcptr<char>& text : texts) showBox(text.Get());
}

void l3dTermCommon() {
  {
    kosm::DSectionLock hold(gReportSection);
    // Texts still queued here are dropped without a box.
    gPendingMessages.Clear();
  }
}
