// The script host, script threads, compiled-script loading and the VM's handlers.
#include "script/ScriptHost.h"

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/file/velFileCloser.h"
#include "framework/file/velPath.h"
#include "framework/log/velLog.h"
#include "framework/text/velText.h"

namespace {

constexpr uint32_t kPathCapacity = 128;

void freeInterned(void*, void* item) { std::free(item); }

// Puts the VM's foreign pointer back when a nested run ends.
class ForeignPointerRestore {
 public:
  ForeignPointerRestore(HSQUIRRELVM vm, void* previous) : vm_(vm), previous_(previous) {}
  ~ForeignPointerRestore() { sq_setforeignptr(vm_, previous_); }
  ForeignPointerRestore(const ForeignPointerRestore&) = delete;
  ForeignPointerRestore& operator=(const ForeignPointerRestore&) = delete;

 private:
  HSQUIRRELVM vm_;
  void* previous_;
};

const SQChar* orUnknown(const SQChar* text) { return text != nullptr ? text : u"unknown"; }

}  // namespace

// ---- ScriptHost ------------------------------------------------------------------------------

ScriptHost::ScriptHost() {
  // The 8 is the initial stack size. adopt() marks this VM as owned, so close() will call sq_close
  // on it.
  vm.adopt(sq_open(8));
  // Threads are linked through ScriptThread::link, and the offset lets the list get back from a
  // link to its thread.
  velListInit(&threads, offsetof(ScriptThread, link), nullptr, nullptr);
  // dirs maps each interned text to itself. freeInterned is handed over as the per-item callback
  // and frees the item it receives.
  velHashInit(&dirs, 256, &freeInterned);

  // On the main VM the foreign pointer is the host itself. fromVM and contextOf recognise this
  // because the host's first word is this same VM handle.
  sq_setforeignptr(vm.vm, this);
  rootTable = vm.getRootTable();

  sq_setprintfunc(vm.vm, &scriptPrintHandler);
  sq_setcompilererrorhandler(vm.vm, &scriptCompileErrorHandler);
  // sq_seterrorhandler pops the closure just pushed. Restoring the saved top leaves the stack
  // exactly as before.
  const SQInteger top = sq_gettop(vm.vm);
  sq_newclosure(vm.vm, &scriptRuntimeErrorHandler, 0);
  sq_seterrorhandler(vm.vm);
  sq_settop(vm.vm, top);

  scriptRegisterCommonNatives(rootTable);
  scriptCreateVec3Class(rootTable);
  // The class is looked up only after scriptCreateVec3Class has stored it in the root table.
  // prepareVec3 pushes this reference.
  vec3Class = rootTable.find(u"Vec3");
}

// Threads go first: each destructor unlinks itself and releases its thread handle while the main
// VM is still open. The held references are released next, and the VM is closed last because
// releasing needs a live VM.
ScriptHost::~ScriptHost() {
  while (auto* thread = static_cast<ScriptThread*>(velListGetFirst(&threads))) delete thread;
  vec3Class.release();
  rootTable.release();
  velHashTerm(&dirs);
  velListClear(&threads);
  vm.close();
}

// fromVM tells the host from a context by their first words.
static_assert(std::is_standard_layout_v<ScriptHost> && offsetof(ScriptHost, vm) == 0 &&
              offsetof(ScriptVM, vm) == 0 && offsetof(ScriptContext, self) == 0);

// The host's first word equals the main VM handle, while a context's first word is a ScriptThread
// pointer and so can never equal that handle. For the main VM, first == vm and the host is
// returned. For a thread VM, first is context.self, so the host is taken through that thread.
ScriptHost* ScriptHost::fromVM(HSQUIRRELVM vm) {
  void* foreign = sq_getforeignptr(vm);
  if (foreign == nullptr) return nullptr;
  // The host's first word is its main VM; a context's first word is its thread.
  HSQUIRRELVM first;
  // Copied rather than dereferenced because the pointee's real type is not known yet.
  std::memcpy(&first, foreign, sizeof first);
  if (first == vm) return static_cast<ScriptHost*>(foreign);
  auto* context = static_cast<ScriptContext*>(foreign);
  return context->self != nullptr ? context->self->host : nullptr;
}

// Uses the same first-word test as fromVM. It gives null for the main VM and for any VM without a
// foreign pointer.
ScriptContext* ScriptHost::contextOf(HSQUIRRELVM vm) {
  void* foreign = sq_getforeignptr(vm);
  if (foreign == nullptr) return nullptr;
  HSQUIRRELVM first;
  std::memcpy(&first, foreign, sizeof first);
  if (first == vm) return nullptr;  // the main VM has no context
  return static_cast<ScriptContext*>(foreign);
}

// Both wrappers share one hash, so internString("a/") and internDir("a") return the same pointer.
// Example: internDir("Data/Map") lowercases to "data/map" and appends "/". A later
// internDir("data/map/") already ends in "/", finds the same entry and returns the same pointer. A
// 127-unit text fills the buffer, so no "/" is added.
const SQChar* ScriptHost::intern(const SQChar* text, bool asDir) {
  SQChar buffer[kPathCapacity];
  velTextCopy(text != nullptr ? text : u"", buffer, kPathCapacity);
  velTextToLower(buffer);
  if (asDir) {
    const uint32_t length = velTextLength(buffer);
    if ((length == 0 || buffer[length - 1] != u'/') && length + 1 < kPathCapacity) {
      buffer[length] = u'/';
      buffer[length + 1] = 0;
    }
  }
  // The stored key is the copy itself, so a found entry is already the pointer to return.
  if (auto* found = static_cast<const SQChar*>(velHashFind(&dirs, buffer))) return found;
  SQChar* copy = velTextDuplicate(buffer);
  velHashInsert(&dirs, copy, copy);
  return copy;
}

const SQChar* ScriptHost::internDir(const SQChar* text) { return intern(text, true); }
const SQChar* ScriptHost::internString(const SQChar* text) { return intern(text, false); }

// The table lives on the main VM. Reads it misses fall through to parent, or to the root table
// when parent is null.
ScriptObject ScriptHost::createEnvironment(const ScriptObject* parent) {
  ScriptObject table = ScriptObject::newTable(vm.vm);
  table.setDelegate(parent != nullptr ? *parent : rootTable);
  return table;
}

// The class is the callee and the root table its "this", so running the call constructs an
// instance. The ScriptCall restores top afterwards and shares the main VM's suspendedTop.
ScriptCall ScriptHost::prepareVec3() {
  const SQInteger top = sq_gettop(vm.vm);
  vec3Class.push(vm.vm);
  sq_pushroottable(vm.vm);
  return ScriptCall(vm.vm, top, &vm.suspendedTop);
}

// ---- ScriptThread ----------------------------------------------------------------------------

ScriptThread::ScriptThread(ScriptHost* owner, const ScriptObject& delegate)
    : host(owner), context{this, nullptr, nullptr, nullptr}, workPending(false), link{nullptr, nullptr} {
  // The thread is appended even when creation fails, so the destructor's unlink always has a link
  // to remove.
  vm.newThread(host->vm.vm);
  velListAppend(&host->threads, this);
  if (vm.vm == nullptr) return;
  // The pointer refers to this object's own member. Copying is deleted, and the object must stay
  // at this address while the VM runs.
  sq_setforeignptr(vm.vm, &context);
  // The globals table is created on the thread VM and installed as its root table. Script globals
  // land in it, and reads it misses fall through to the delegate. sq_setroottable pops the table
  // and settop restores the rest.
  ScriptObject globals = ScriptObject::newTable(vm.vm);
  globals.setDelegate(delegate);
  const SQInteger top = sq_gettop(vm.vm);
  globals.push(vm.vm);
  sq_setroottable(vm.vm);
  sq_settop(vm.vm, top);
}

// Unlinking first lets the host destructor's loop move on to the next thread. close() releases
// only the thread handle, because this VM is not owned.
ScriptThread::~ScriptThread() {
  velListUnlink(&host->threads, this);
  vm.close();
}

ScriptThread::Compiled ScriptThread::loadCompiled(const SQChar* path) {
  Compiled result;
  SQChar name[kPathCapacity];
  SQChar dir[kPathCapacity];
  // The "cnut" extension is composed onto path, and dir is taken from that composed name.
  velPathCompose(kPathCapacity, name, nullptr, path, u"cnut");
  velPathGetDir(dir, kPathCapacity, name);
  // A missing file is silent and leaves dir null; callers treat that as "no script". A non-null
  // dir means the file was found and opened, even if reading it then failed and closure stayed
  // empty.
  if (velFileIsExist(VEL_FILE_MODE_PACK, name) != VEL_OK) return result;
  VelFile* file = velFileOpen(VEL_FILE_MODE_PACK, name, 0);
  if (file == nullptr) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create", name);
    return result;
  }
  {
    // The closer closes the file at the end of this block, before the directory is interned.
    VelFileCloser closer(file);
    // A file that ends early is named with its reason rather than as a failed read.
    struct Source {
      VelFile* file;
      bool ended;
    } source{file, false};
    // The lambda is captureless so it converts to SQREADFUNC. Each read takes the framework file
    // lock. Example: asked for 4 bytes with 2 left, it sets ended and returns 2, so readClosure
    // reports "the file ends early".
    auto reader = [](SQUserPointer user, SQUserPointer buffer, SQInteger size) -> SQInteger {
      auto* from = static_cast<Source*>(user);
      if (size <= 0) return 0;
      uint32_t count = 0;
      int32_t read;
      {
        platform::CriticalSectionLock lock(*velFileGetLock());
        read = _velFileRead(from->file, buffer, static_cast<uint32_t>(size), &count);
      }
      if (read != VEL_OK || count < static_cast<uint32_t>(size)) from->ended = true;
      return read == VEL_OK ? static_cast<SQInteger>(count) : 0;
    };
    if (vm.vm != nullptr)
      result.closure = ScriptObject::readClosure(vm.vm, reader, &source, name, &source.ended);
  }
  result.dir = host->internDir(dir);
  return result;
}

// context is filled in before the body runs, so natives called during load see this owner, extra
// and dir. context.dir is set even when null so that existed() reports the miss. Setting
// workPending makes the next work() call start "work". A closure that could not be read skips the
// body, but "init" is still tried.
ScriptObject ScriptThread::load(const SQChar* path, ScriptOwner* owner, ScriptOwner* extra, bool initFlag) {
  if (vm.vm == nullptr) return ScriptObject();  // the thread could not be created (already reported)
  Compiled compiled = loadCompiled(path);
  context.dir = compiled.dir;
  if (compiled.dir == nullptr) return ScriptObject();
  context.owner = owner;
  context.extra = extra;
  workPending = true;
  if (compiled.closure.getVM() != nullptr) vm.prepareCall(compiled.closure).run();
  if (!initFlag) return ScriptObject();
  ScriptObject globals = vm.getRootTable();
  if (!globals.exists(u"init")) return ScriptObject();
  return vm.prepareCall(globals.get(u"init")).run();
}

ScriptObject ScriptThread::loadWithInit(const SQChar* path, ScriptOwner* owner, ScriptOwner* extra) {
  return load(path, owner, extra, true);
}

ScriptObject ScriptThread::loadIn(const SQChar* dir, const SQChar* name, ScriptOwner* owner,
                                  ScriptOwner* extra) {
  SQChar path[kPathCapacity];
  velPathResolve(path, dir, kPathCapacity, name);
  return load(path, owner, extra, true);
}

// The first call after a load starts "work". If "work" suspends, run() records the top so later
// calls resume it through wakeup. Otherwise null is returned.
ScriptObject ScriptThread::work() {
  if (vm.vm == nullptr) return ScriptObject();
  if (workPending) {
    workPending = false;
    ScriptObject globals = vm.getRootTable();
    if (!globals.exists(u"work")) return ScriptObject();
    return vm.prepareCall(globals.get(u"work")).run();
  }
  if (vm.isSuspended()) return vm.wakeup();
  return ScriptObject();
}

// ---- Files -----------------------------------------------------------------------------------

uint32_t File::read(void* buffer, VelFile* file, uint32_t size) {
  // On VEL_OK the real count is returned even when it is short; any other status gives 0.
  uint32_t count = 0;
  int32_t result;
  {
    platform::CriticalSectionLock lock(*velFileGetLock());
    result = _velFileRead(file, buffer, size, &count);
  }
  // A failed or short read is logged here, but the caller still gets the bytes that did arrive.
  if (result != VEL_OK || count < size) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] ファイル操作でエラーが発生しました。", "File::read");
  }
  return result == VEL_OK ? count : 0;
}

SQInteger scriptFileReader(SQUserPointer file, SQUserPointer buffer, SQInteger size) {
  if (size <= 0) return 0;
  // The true count: a short read must look like one to the deserialiser.
  return static_cast<SQInteger>(File::read(buffer, static_cast<VelFile*>(file), static_cast<uint32_t>(size)));
}

// ---- Handlers --------------------------------------------------------------------------------

void scriptPrintHandler(HSQUIRRELVM, const SQChar* format, ...) {
  // 1025 holds 1024 units plus a terminator. The prefix "[] " takes the first 3 units.
  constexpr uint32_t kCapacity = 1025;
  SQChar converted[kCapacity];
  uint32_t out = 0;
  for (const SQChar* prefix = u"[] "; *prefix != 0; ++prefix) converted[out++] = *prefix;
  // "%s" becomes "%ls": the VM hands its 16-bit texts to a byte-string conversion.
  bool percent = false;
  // percent toggles, so in "%%s" the second "%" cancels the first and the "s" stays plain, while
  // "%s" becomes "%ls". The bound out < 1022 leaves room for an extra "l", the copied unit and the
  // terminator.
  for (const SQChar* p = format; p != nullptr && *p != 0 && out < kCapacity - 3; ++p) {
    if (*p == u's' && percent) converted[out++] = u'l';
    percent = *p == u'%' ? !percent : false;
    converted[out++] = *p;
  }
  converted[out] = 0;

  // Formatted whole, then cut to 1024 units. The formatter gives an empty text when the result does
  // not fit, and the "[] " prefix makes every real result non-empty, so the buffer grows until it fits.
  constexpr uint32_t kLargest = 1u << 24;
  std::vector<SQChar> text;
  // The buffer starts at 8192 units and doubles, giving up at 16M units.
  for (uint32_t size = 8192;; size *= 2) {
    text.assign(size, 0);
    va_list args;
    // Each attempt needs its own va_start because formatting consumes the list.
    va_start(args, format);
    velTextFormatV(text.data(), size, converted, args);
    va_end(args);
    if (text[0] != 0 || size >= kLargest) break;
  }
  // The buffer is always at least 8192 units, so index 1024 exists and the text is cut to 1024
  // units.
  text[kCapacity - 1] = 0;
  velLogPuts(VEL_LOG_DEBUG, text.data());
}

void scriptCompileErrorHandler(HSQUIRRELVM, const SQChar* message, const SQChar* source, SQInteger line,
                               SQInteger column) {
  velLogPrintf(VEL_LOG_DEBUG, u"[%ls] Script Compile Error[%ls:%d:%d] %ls", u"", orUnknown(source),
               static_cast<int32_t>(line), static_cast<int32_t>(column), orUnknown(message));
}

void scriptLogCallStack(HSQUIRRELVM vm, SQInteger firstLevel) {
  velLogPuts(VEL_LOG_DEBUG, u"[CALLSTACK]");
  SQStackInfos info;
  // The walk goes up from firstLevel until sq_stackinfos fails, i.e. past the outermost frame.
  for (SQInteger level = firstLevel; SQ_SUCCEEDED(sq_stackinfos(vm, level, &info)); ++level) {
    velLogPrintf(VEL_LOG_DEBUG, u"*FUNCTION [%ls()] %ls line [%d]\n", orUnknown(info.funcname),
                 orUnknown(info.source), static_cast<int32_t>(info.line));
  }
}

// format receives an empty text for its %ls and index for its %d. Without stack information only
// that text is logged.
void scriptNativeError(HSQUIRRELVM vm, const char16_t* format, int32_t index) {
  char16_t what[256];
  velTextFormat(what, 256, format, u"", index);
  SQStackInfos native{};
  SQStackInfos caller{};
  if (vm == nullptr || SQ_FAILED(sq_stackinfos(vm, 0, &native))) {
    velLogPuts(VEL_LOG_ERROR, what);
    return;
  }
  scriptLogCallStack(vm, 0);
  // The script line that led here: natives calling natives (a metamethod, a constructor) are skipped.
  bool found = false;
  // Level 0 is the native itself. Example: a script line calls a constructor native, which calls
  // an argument getter. The walk skips every frame whose source is "NATIVE" and stops at the
  // script frame.
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(vm, level, &caller)); ++level) {
    if (caller.source != nullptr && std::u16string_view(caller.source) != u"NATIVE") {
      found = true;
      break;
    }
  }
  if (!found) {
    velLogPuts(VEL_LOG_ERROR, what);  // not called from a script: nothing more to name
    return;
  }
  velLogPrintf(VEL_LOG_ERROR, u"%ls in the native %ls() called from %ls line [%d]", what,
               orUnknown(native.funcname), orUnknown(caller.source), static_cast<int32_t>(caller.line));
}

SQInteger scriptRuntimeErrorHandler(HSQUIRRELVM vm) {
  const SQChar* error = nullptr;
  // Index 2 holds the raised value; anything other than a string is logged as unknown.
  if (sq_gettop(vm) >= 2 && sq_gettype(vm, 2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, 2, &error))) {
    velLogPrintf(VEL_LOG_DEBUG, u"[%ls] Script Runtime Error: %ls", u"", error);
  } else {
    velLogPrintf(VEL_LOG_DEBUG, u"[%ls] Script Runtime Error: unknown", u"");
  }
  // The script line that raised it (a native's error is the script's that called the native), for
  // the error entry of the call that fails.
  {
    SQStackInfos where{};
    bool found = false;
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(vm, level, &where)); ++level) {
      if (where.source != nullptr && std::u16string_view(where.source) != u"NATIVE") {
        found = true;
        break;
      }
    }
    // The note is read back by the failing run() or wakeup() and appended to its error message.
    scriptNoteRuntimeError(error, found ? where.source : nullptr,
                           found ? static_cast<int32_t>(where.line) : 0);
  }

  scriptLogCallStack(vm, 1);

  velLogPuts(VEL_LOG_DEBUG, u"");
  velLogPuts(VEL_LOG_DEBUG, u"[LOCAL VAR]");
  // Locals are dumped for at most 10 levels. sq_getlocal pushes each value, and restoring top pops
  // it again.
  for (SQUnsignedInteger level = 0; level < 10; ++level) {
    for (SQUnsignedInteger index = 0;; ++index) {
      const SQInteger top = sq_gettop(vm);
      const SQChar* name = sq_getlocal(vm, level, index);
      if (name == nullptr) {
        sq_settop(vm, top);
        break;
      }
      HSQOBJECT value;
      sq_getstackobj(vm, -1, &value);
      switch (value._type) {
        case OT_NULL:
          velLogPrintf(VEL_LOG_DEBUG, u"[%ls] NULL", name);
          break;
        case OT_INTEGER:
          velLogPrintf(VEL_LOG_DEBUG, u"[%ls] %d", name, value._unVal.nInteger);
          break;
        case OT_FLOAT:
          velLogPrintf(VEL_LOG_DEBUG, u"[%ls] %.14g", name, static_cast<double>(value._unVal.fFloat));
          break;
        case OT_BOOL:
          velLogPrintf(VEL_LOG_DEBUG, u"[%ls] \"%ls\"", name,
                       value._unVal.nInteger != 0 ? u"true" : u"false");
          break;
        case OT_STRING:
          velLogPrintf(VEL_LOG_DEBUG, u"[%ls] \"%ls\"", name, sq_objtostring(&value));
          break;
        case OT_TABLE:
          velLogPrintf(VEL_LOG_DEBUG, u"[%ls] TABLE", name);
          break;
        case OT_ARRAY:
          velLogPrintf(VEL_LOG_DEBUG, u"[%ls] ARRAY", name);
          break;
        case OT_CLOSURE:
          velLogPrintf(VEL_LOG_DEBUG, u"[%ls] CLOSURE", name);
          break;
        case OT_NATIVECLOSURE:
          velLogPrintf(VEL_LOG_DEBUG, u"[%ls] NATIVECLOSURE", name);
          break;
        case OT_GENERATOR:
          velLogPrintf(VEL_LOG_DEBUG, u"[%ls] GENERATOR", name);
          break;
        case OT_USERDATA:
          velLogPrintf(VEL_LOG_DEBUG, u"[%ls] USERDATA", name);
          break;
        case OT_USERPOINTER:
          velLogPrintf(VEL_LOG_DEBUG, u"[%ls] USERPOINTER", name);
          break;
        case OT_THREAD:
          velLogPrintf(VEL_LOG_DEBUG, u"[%ls] THREAD", name);
          break;
        case OT_CLASS:
          velLogPrintf(VEL_LOG_DEBUG, u"[%ls] CLASS", name);
          break;
        case OT_INSTANCE:
          velLogPrintf(VEL_LOG_DEBUG, u"[%ls] INSTANCE", name);
          break;
        case OT_WEAKREF:
          velLogPrintf(VEL_LOG_DEBUG, u"[%ls] WEAKREF", name);
          break;
        default:
          velLogPrintf(VEL_LOG_DEBUG, u"[%ls] UNKNOWN", name);
          break;
      }
      sq_settop(vm, top);
    }
  }
  return 0;
}

// ---- sysRun ----------------------------------------------------------------------------------

// Runs another compiled script on the calling thread: its globals land in the thread's table and
// natives it calls resolve paths against its own directory.
ScriptObject scriptSysRun(HSQUIRRELVM vm, const SQChar* path) {
  // A context is required, so the main VM and VMs without one return null.
  ScriptContext* current = ScriptHost::contextOf(vm);
  if (current == nullptr || current->self == nullptr || path == nullptr) return ScriptObject::null(vm);
  // The copy keeps self, owner and extra and only changes dir. It lives on this frame for the
  // whole nested run, and fromVM still finds the host through its self.
  ScriptContext local = *current;
  SQChar resolved[kPathCapacity];
  // Relative paths resolve against the calling script's directory.
  velPathResolve(resolved, local.dir, kPathCapacity, path);
  ScriptThread* thread = local.self;
  ScriptThread::Compiled compiled = thread->loadCompiled(resolved);
  if (compiled.dir == nullptr) return ScriptObject::null(vm);
  local.dir = compiled.dir;
  // The restore object is created before the swap, so the caller's pointer comes back on every
  // exit, including when run() rethrows.
  ForeignPointerRestore restore(vm, sq_getforeignptr(vm));
  sq_setforeignptr(vm, &local);
  if (compiled.closure.getVM() == nullptr) return ScriptObject::null(vm);
  return thread->vm.prepareCall(compiled.closure).run();
}
