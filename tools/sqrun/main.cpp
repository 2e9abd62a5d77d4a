// sqrun: runs a compiled script (or a source file with --source) the way the conformance corpus expects:
// print output as UTF-8, "ERROR:"/"CALLSTACK" blocks from the error handler, "SUSPENDED:" and "RETURN:"
// lines. Written out, the error blocks go to standard error and the rest to standard output; with
// --expect FILE the whole transcript, in order, is compared with FILE instead.
// Exit status: 0 success, 1 uncaught script error, 2 load/usage failure (3 = output mismatch).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "squirrel/squirrel.h"
#include "tools/common/ToolFiles.h"

namespace {

// The transcript, in order; `g_errorAt` marks where the error blocks lie in it, for writing them to
// standard error.
std::string g_out;
std::vector<std::pair<size_t, size_t>> g_errorAt;
bool g_handlerRan = false;

// Appends an uncaught error's block to the transcript.
void addError(const std::string& block) {
  g_errorAt.emplace_back(g_out.size(), block.size());
  g_out += block;
}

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
  std::string block = "ERROR: " + render(v, 2) + "\nCALLSTACK\n";
  SQStackInfos si;
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++) {
    std::string name = si.funcname ? toUtf8(si.funcname) : "unknown";
    if (si.line == -1 && si.source && toUtf8(si.source) == "NATIVE") {
      block += name + " NATIVE\n";
    } else {
      block +=
          name + " " + (si.source ? toUtf8(si.source) : "unknown") + ":" + std::to_string(si.line) + "\n";
    }
  }
  addError(block);
  return 0;
}

// A compiled script read from memory.
struct Bytes {
  const std::string* data;
  size_t at;
};

SQInteger bytesRead(SQUserPointer up, SQUserPointer buf, SQInteger size) {
  Bytes* in = static_cast<Bytes*>(up);
  const size_t n = std::min(static_cast<size_t>(size), in->data->size() - in->at);
  std::memcpy(buf, in->data->data() + in->at, n);
  in->at += n;
  return static_cast<SQInteger>(n);
}

std::string baseName(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

constexpr const char* kUsage =
    "usage: sqrun [--expect OUT] FILE.cnut\n"
    "       sqrun [--expect OUT] --source FILE.nut\n"
    "  runs a compiled script (or compiles a UTF-8 source first) with the base library; what it prints\n"
    "  goes to standard output, an uncaught error's report to standard error\n"
    "  --expect OUT  compare what the script prints with the file OUT instead of printing it\n"
    "exit status: 0 success, 1 uncaught script error, 2 wrong arguments or a script that cannot be\n"
    "             read, loaded or compiled, 3 the output differs from OUT\n";

int usage() {
  std::fputs(kUsage, stderr);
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
  std::string bytes, error;
  if (!tools::readWholeFile(path, bytes, error)) {
    std::fprintf(stderr, "sqrun: cannot open %s: %s\n", path.c_str(), error.c_str());
    sq_close(v);
    return 2;
  }
  if (source) {
    const std::string encoding = tools::describeNonUtf8(bytes);
    if (!encoding.empty()) {
      std::fprintf(stderr, "sqrun: %s is not UTF-8: it looks like %s; save it as UTF-8\n", path.c_str(),
                   encoding.c_str());
      sq_close(v);
      return 2;
    }
    std::u16string src = fromUtf8(bytes);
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
    Bytes in{&bytes, 0};
    if (SQ_FAILED(sq_readclosure(v, bytesRead, &in))) {
      // A compiled script starts with the stream tag FA FA; UTF-8 text without it is a source.
      const bool tagged = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFA &&
                          static_cast<unsigned char>(bytes[1]) == 0xFA;
      if (!tagged && tools::describeNonUtf8(bytes).empty()) {
        std::fprintf(stderr,
                     "sqrun: %s looks like source text, not a compiled script; --source compiles it first "
                     "(sqrun --source %s)\n",
                     path.c_str(), path.c_str());
        sq_close(v);
        return 2;
      }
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
        addError("ERROR: " + render(v, -1) + "\n");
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

int runTool(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string expect;
  bool haveExpect = false;
  bool source = false;
  std::string file;
  for (size_t i = 0; i < args.size(); i++) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (args[i] == "--expect") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "sqrun: --expect needs the file of expected output\n");
        return usage();
      }
      expect = args[++i];
      haveExpect = true;
    } else if (args[i] == "--source") {
      source = true;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      std::fprintf(stderr, "sqrun: unknown option %s\n", args[i].c_str());
      return usage();
    } else if (file.empty()) {
      file = args[i];
    } else {
      std::fprintf(stderr, "sqrun: one script expected, not %s and %s\n", file.c_str(), args[i].c_str());
      return usage();
    }
  }
  if (file.empty()) {
    std::fprintf(stderr, "sqrun: no script named\n");
    return usage();
  }
  // The expected output is read before the script runs, so a wrong name is reported as such.
  std::string want, error;
  if (haveExpect && !tools::readWholeFile(expect, want, error)) {
    std::fprintf(stderr, "sqrun: cannot open the expected output %s: %s\n", expect.c_str(), error.c_str());
    return 2;
  }
  int status = run(file, source);
  if (!haveExpect) {
    // In transcript order, so that a terminal shows each error where the script met it.
    size_t at = 0;
    for (const auto& [start, length] : g_errorAt) {
      std::fwrite(g_out.data() + at, 1, start - at, stdout);
      std::fflush(stdout);
      std::fwrite(g_out.data() + start, 1, length, stderr);
      at = start + length;
    }
    std::fwrite(g_out.data() + at, 1, g_out.size() - at, stdout);
    return status;
  }
  if (want == g_out) return 0;
  size_t pos = 0;
  while (pos < want.size() && pos < g_out.size() && want[pos] == g_out[pos]) pos++;
  std::fprintf(stderr, "sqrun: output differs from %s at byte %zu\n--- expected\n%s\n--- got\n%s\n",
               expect.c_str(), pos, want.c_str(), g_out.c_str());
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return runTool(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sqrun: %s\n", e.what());
    return 2;
  }
}
