// What the VM's tests share: ASCII text to and from the VM's 16-bit characters, a print function that
// collects what scripts print, the last error as text, and scripts compiled and called for their output,
// their value or a function they return.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "squirrel/squirrel.h"
#include "squirrel/sqvm.h"

namespace sqtest {

inline std::string narrow(const SQChar* s) {
  std::string r;
  for (; s && *s; s++) r.push_back(static_cast<char>(*s));
  return r;
}

inline std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Everything scripts printed through collectPrint since the test last cleared it.
inline std::string& printed() {
  static std::string text;
  return text;
}

// A print function for sq_setprintfunc: the VM passes one string to print after the format.
inline void collectPrint(HSQUIRRELVM, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  printed() += narrow(va_arg(ap, const SQChar*));
  va_end(ap);
}

// The VM's last error as text; "<not a string>" when the script threw something else.
inline std::string lastError(HSQUIRRELVM v) {
  sq_getlasterror(v);
  const SQChar* s = nullptr;
  std::string r = SQ_SUCCEEDED(sq_getstring(v, -1, &s)) ? narrow(s) : "<not a string>";
  sq_pop(v, 1);
  return r;
}

// Compiles src under `name` and calls it with the root table as this, neither step calling the error
// handler. What it printed, then "ERR:" and the last error when the call failed; "COMPILE:" and the
// error when it did not compile.
inline std::string runForOutput(HSQUIRRELVM v, const std::string& src, const SQChar* name) {
  printed().clear();
  std::u16string s = wide(src);
  if (SQ_FAILED(sq_compilebuffer(v, s.data(), static_cast<SQInteger>(s.size()), name, SQFalse)))
    return "COMPILE:" + lastError(v);
  sq_pushroottable(v);
  SQRESULT r = sq_call(v, 1, SQFalse, SQFalse);
  sq_pop(v, 1);
  return SQ_FAILED(r) ? printed() + "ERR:" + lastError(v) : printed();
}

// The value src returns when compiled under `name` and run as a main function (this = the root table).
inline SQObjectPtr valueOf(HSQUIRRELVM v, const std::string& src, const SQChar* name) {
  std::u16string s = wide(src);
  SQObjectPtr value;
  if (SQ_FAILED(sq_compilebuffer(v, s.data(), static_cast<SQInteger>(s.size()), name, SQTrue))) {
    ADD_FAILURE() << "does not compile: " << src;
    return value;
  }
  sq_pushroottable(v);
  if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse))) {
    value = stack_get(v, -1);
    sq_pop(v, 1);
  } else {
    ADD_FAILURE() << "fails: " << lastError(v) << "\n" << src;
  }
  sq_pop(v, 1);
  return value;
}

// Calls f(x, y) with the root table as this, without the error handler; its result goes to *result.
// False when the call failed (lastError then says why).
inline bool callWith(HSQUIRRELVM v, const SQObjectPtr& f, const SQObjectPtr& x, const SQObjectPtr& y,
                     SQObjectPtr* result) {
  SQInteger top = sq_gettop(v);
  v->Push(f);
  sq_pushroottable(v);
  v->Push(x);
  v->Push(y);
  const bool ok = SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQFalse));
  if (ok) *result = stack_get(v, -1);
  sq_settop(v, top);
  return ok;
}

}  // namespace sqtest
