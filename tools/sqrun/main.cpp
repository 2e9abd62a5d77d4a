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
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "squirrel/squirrel.h"

namespace {

std::string g_out;
bool g_handlerRan = false;

// UTF-16 up to the first 0 unit to UTF-8; pairs combined, a lone surrogate becomes U+FFFD.
std::string toUtf8(const SQChar* s) {
  if (!s) return std::string();
  return platform::utf16ToUtf8(std::u16string_view(s));
}

// Source text: UTF-8 with or without a byte-order mark.
std::u16string fromUtf8(std::string_view in) {
  if (in.size() >= 3 && static_cast<unsigned char>(in[0]) == 0xEF &&
      static_cast<unsigned char>(in[1]) == 0xBB && static_cast<unsigned char>(in[2]) == 0xBF)
    in.remove_prefix(3);
  return platform::utf8ToUtf16(in);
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
    case OT_NULL:
      return "null";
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
    case OT_TABLE:
      return "(table)";
    case OT_ARRAY:
      return "(array)";
    case OT_USERDATA:
    case OT_USERPOINTER:
      return "(userdata)";
    case OT_CLOSURE:
    case OT_NATIVECLOSURE:
      return "(function)";
    case OT_GENERATOR:
      return "(generator)";
    case OT_THREAD:
      return "(thread)";
    case OT_CLASS:
      return "(class)";
    case OT_INSTANCE:
      return "(instance)";
    case OT_WEAKREF:
      return "(weakref)";
    default:
      return "(unknown)";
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
      g_out +=
          name + " " + (si.source ? toUtf8(si.source) : "unknown") + ":" + std::to_string(si.line) + "\n";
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

// Compile errors of --source, reported as sqc reports them: "name:line:column: error: message".
bool g_compileErrorReported = false;
void compileErrorFunc(HSQUIRRELVM, const SQChar* message, const SQChar* source, SQInteger line,
                      SQInteger column) {
  std::fprintf(stderr, "%s:%d:%d: error: %s\n", source ? toUtf8(source).c_str() : "unknown",
               static_cast<int>(line), static_cast<int>(column), message ? toUtf8(message).c_str() : "");
  g_compileErrorReported = true;
}

// Runs the script; returns the exit status.
int run(const std::string& path, bool source) {
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, printFunc);
  sq_setcompilererrorhandler(v, compileErrorFunc);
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
    if (SQ_FAILED(
            sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), name.c_str(), SQTrue))) {
      if (!g_compileErrorReported) {
        sq_getlasterror(v);
        std::fprintf(stderr, "sqrun: %s: %s\n", path.c_str(), render(v, -1).c_str());
      }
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
  std::fprintf(stderr, "sqrun: output differs from %s at byte %zu\n--- expected\n%s\n--- got\n%s\n",
               expect.c_str(), pos, want.c_str(), g_out.c_str());
  return 3;
}
