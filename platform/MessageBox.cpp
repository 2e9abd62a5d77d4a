#include "platform/MessageBox.h"

#include <cstdio>
#include <deque>
#include <vector>
#include <mutex>

namespace platform {
namespace {

// A program that keeps running after warnings shows a box for each of them: only the newest are
// kept, so the record cannot grow for the life of the process.
constexpr size_t kMaxRecords = 1024;

struct BoxState {
    std::mutex lock;
    std::vector<MessageBoxRecord> records;
    std::deque<int> answers;
    bool echo = true;
};

BoxState& state() {
    static BoxState* s = new BoxState;
    return *s;
}

int defaultAnswer(uint32_t flags) {
    int buttons[3] = {IDOK, 0, 0};
    switch (flags & 0xF) {
        case MB_OKCANCEL: buttons[0] = IDOK; buttons[1] = IDCANCEL; break;
        case MB_YESNOCANCEL: buttons[0] = IDYES; buttons[1] = IDNO; buttons[2] = IDCANCEL; break;
        case MB_YESNO: buttons[0] = IDYES; buttons[1] = IDNO; break;
        default: break;
    }
    int which = (flags & MB_DEFBUTTON3) ? 2 : (flags & MB_DEFBUTTON2) ? 1 : 0;
    return buttons[which] != 0 ? buttons[which] : buttons[0];
}

// Plain UTF-16 to UTF-8 for the echo line; unpaired surrogates become U+FFFD.
std::string utf8(const std::u16string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        uint32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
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
        if (s.records.size() >= kMaxRecords) s.records.erase(s.records.begin());
        s.records.push_back(rec);
        echo = s.echo;
    }
    if (echo) {
        std::fprintf(stderr, "[message box] %s: %s -> %d\n", utf8(rec.caption).c_str(), utf8(rec.text).c_str(),
                     rec.answer);
    }
    return rec.answer;
}

std::vector<MessageBoxRecord> messageBoxRecords() {
    BoxState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.records;
}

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
