// sqrun: runs a compiled script (or a source file with --source) the way the conformance corpus expects:
// print output as UTF-8, "ERROR:"/"CALLSTACK" blocks from the error handler, "SUSPENDED:" and "RETURN:"
// lines. With --expect FILE the output is compared with FILE instead of being written.
// Exit status: 0 success, 1 uncaught script error, 2 load/usage failure (3 = output mismatch).
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "squirrel/squirrel.h"

namespace {

std::string g_out;
bool g_handlerRan = false;

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16 up to the first 0 unit to UTF-8; pairs combined, a lone surrogate becomes U+FFFD.
std::string toUtf8(const SQChar* s) {
    std::string out;
    if (!s) return out;
    for (size_t i = 0; s[i]; i++) {
        uint32_t u = static_cast<uint16_t>(s[i]);
        if (u >= 0xD800 && u <= 0xDBFF && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            uint32_t lo = static_cast<uint16_t>(s[i + 1]);
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
            i++;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

std::u16string fromUtf8(const std::string& in) {
    std::u16string out;
    size_t i = 0;
    if (in.size() >= 3 && static_cast<unsigned char>(in[0]) == 0xEF && static_cast<unsigned char>(in[1]) == 0xBB &&
        static_cast<unsigned char>(in[2]) == 0xBF) {
        i = 3;
    }
    while (i < in.size()) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        uint32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else {
            out.push_back(0xFFFD);
            i++;
            continue;
        }
        if (i + n > in.size()) {
            out.push_back(0xFFFD);
            break;
        }
        bool bad = false;
        for (size_t k = 1; k < n; k++) {
            unsigned char cc = static_cast<unsigned char>(in[i + k]);
            if ((cc & 0xC0) != 0x80) bad = true;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (bad) {
            out.push_back(0xFFFD);
            i++;
            continue;
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

void printFunc(HSQUIRRELVM, const SQChar*, ...);

void printFunc(HSQUIRRELVM, const SQChar* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const SQChar* text = va_arg(ap, const SQChar*);
    va_end(ap);
    (void)fmt;
    g_out += toUtf8(text);
}

void startLine() {
    if (!g_out.empty() && g_out.back() != '\n') g_out.push_back('\n');
}

// A string as itself, numbers and bools as tostring() gives them, null as "null", else "(type)".
std::string render(HSQUIRRELVM v, SQInteger idx) {
    SQObjectType t = sq_gettype(v, idx);
    switch (t) {
    case OT_NULL: return "null";
    case OT_STRING:
    case OT_INTEGER:
    case OT_FLOAT:
    case OT_BOOL: {
        sq_tostring(v, idx);
        const SQChar* s = nullptr;
        sq_getstring(v, -1, &s);
        std::string r = toUtf8(s);
        sq_pop(v, 1);
        return r;
    }
    case OT_TABLE: return "(table)";
    case OT_ARRAY: return "(array)";
    case OT_USERDATA:
    case OT_USERPOINTER: return "(userdata)";
    case OT_CLOSURE:
    case OT_NATIVECLOSURE: return "(function)";
    case OT_GENERATOR: return "(generator)";
    case OT_THREAD: return "(thread)";
    case OT_CLASS: return "(class)";
    case OT_INSTANCE: return "(instance)";
    case OT_WEAKREF: return "(weakref)";
    default: return "(unknown)";
    }
}

SQInteger errorHandler(HSQUIRRELVM v) {
    g_handlerRan = true;
    startLine();
    g_out += "ERROR: " + render(v, 2) + "\nCALLSTACK\n";
    SQStackInfos si;
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++) {
        std::string name = si.funcname ? toUtf8(si.funcname) : "unknown";
        if (si.line == -1 && si.source && toUtf8(si.source) == "NATIVE") {
            g_out += name + " NATIVE\n";
        } else {
            g_out += name + " " + (si.source ? toUtf8(si.source) : "unknown") + ":" + std::to_string(si.line) + "\n";
        }
    }
    return 0;
}

SQInteger fileRead(SQUserPointer up, SQUserPointer buf, SQInteger size) {
    return static_cast<SQInteger>(std::fread(buf, 1, static_cast<size_t>(size), static_cast<FILE*>(up)));
}

std::string baseName(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

int usage() {
    std::fprintf(stderr, "usage: sqrun [--expect OUT] FILE.cnut | sqrun [--expect OUT] --source FILE.nut\n");
    return 2;
}

// Runs the script; returns the exit status.
int run(const std::string& path, bool source) {
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, printFunc);
    sq_newclosure(v, errorHandler, 0);
    sq_seterrorhandler(v);
    if (source) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "sqrun: cannot open %s\n", path.c_str());
            sq_close(v);
            return 2;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        std::u16string src = fromUtf8(ss.str());
        std::u16string name = fromUtf8(baseName(path));
        if (SQ_FAILED(sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), name.c_str(), SQTrue))) {
            sq_getlasterror(v);
            std::fprintf(stderr, "sqrun: %s: %s\n", path.c_str(), render(v, -1).c_str());
            sq_close(v);
            return 2;
        }
    } else {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) {
            std::fprintf(stderr, "sqrun: cannot open %s\n", path.c_str());
            sq_close(v);
            return 2;
        }
        SQRESULT r = sq_readclosure(v, fileRead, f);
        std::fclose(f);
        if (SQ_FAILED(r)) {
            sq_getlasterror(v);
            std::fprintf(stderr, "sqrun: %s: %s\n", path.c_str(), render(v, -1).c_str());
            sq_close(v);
            return 2;
        }
    }
    int status = 0;
    sq_pushroottable(v);
    g_handlerRan = false;
    SQRESULT r = sq_call(v, 1, SQTrue, SQTrue);
    for (;;) {
        if (SQ_FAILED(r)) {
            if (!g_handlerRan) {
                sq_getlasterror(v);
                startLine();
                g_out += "ERROR: " + render(v, -1) + "\n";
                sq_pop(v, 1);
            }
            status = 1;
            break;
        }
        if (sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED) {
            startLine();
            g_out += "SUSPENDED: " + render(v, -1) + "\n";
            sq_pop(v, 1);
            g_handlerRan = false;
            r = sq_wakeupvm(v, SQFalse, SQTrue, SQTrue, SQFalse);
            continue;
        }
        if (sq_gettype(v, -1) != OT_NULL) {
            startLine();
            g_out += "RETURN: " + render(v, -1) + "\n";
        }
        break;
    }
    sq_close(v);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string expect;
    bool source = false;
    std::string file;
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "--expect" && i + 1 < args.size()) {
            expect = args[++i];
        } else if (args[i] == "--source") {
            source = true;
        } else if (file.empty()) {
            file = args[i];
        } else {
            return usage();
        }
    }
    if (file.empty()) return usage();
    int status = run(file, source);
    if (expect.empty()) {
        std::fwrite(g_out.data(), 1, g_out.size(), stdout);
        return status;
    }
    std::ifstream in(expect, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "sqrun: cannot open %s\n", expect.c_str());
        return 2;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string want = ss.str();
    if (want == g_out) return 0;
    size_t pos = 0;
    while (pos < want.size() && pos < g_out.size() && want[pos] == g_out[pos]) pos++;
    std::fprintf(stderr, "sqrun: output differs from %s at byte %zu\n--- expected\n%s\n--- got\n%s\n", expect.c_str(),
                 pos, want.c_str(), g_out.c_str());
    return 3;
}
