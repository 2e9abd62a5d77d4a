// Binary data objects and the binary natives.
#include "script/BinManager.h"

#include <cstring>
#include <unordered_set>

#include "framework/core/velCore.h"
#include "framework/file/velFile.h"
#include "framework/file/velFileCloser.h"
#include "framework/file/velPath.h"
#include "framework/log/velLog.h"
#include "script/ScriptHost.h"

namespace {

// The lookup installed by binarySetManagerLookup; while it is null, binaryLoad refuses every call
// with a script error.
BinManagerLookup g_lookup = nullptr;

// Every object of every manager that is not yet released. A script hands its handle back as a bare
// user pointer: a destroyed object or a pointer of another kind must never be taken for one.
// Allocated once and never freed, so that a manager destroyed during exit still finds it.
std::unordered_set<const BinObject*>& liveObjects() {
  static auto* live = new std::unordered_set<const BinObject*>();
  return *live;
}

// Null is never live, and membership is checked before any field is read, so a handle that names
// no listed object is turned away without being dereferenced.
bool isLive(const BinObject* object) { return object != nullptr && liveObjects().count(object) != 0; }

// The bytes [offset, offset + width) of the object, or null after a script error when they do not
// all lie inside it.
uint8_t* bytesAt(void* handle, int32_t offset, uint32_t width) {
  auto* bin = static_cast<BinObject*>(handle);
  if (!isLive(bin)) {
    scriptError(u"[%ls] Script Error: invalid binary object");
    return nullptr;
  }
  // The sum is widened to 64 bits before the compare. Example: with size 8 and width 4, offset 4
  // gives 8 and is accepted, while offset 5 gives 9 and is refused. An object with no data refuses
  // every access.
  if (offset < 0 || bin->data == nullptr ||
      static_cast<uint64_t>(static_cast<uint32_t>(offset)) + width > bin->size) {
    scriptError(u"[%ls] Script Error: binary offset out of range(%d)", offset);
    return nullptr;
  }
  return bin->data + offset;
}

// Big-endian: the byte at the lowest address is the most significant, so bytes 12 34 56 78 read as
// 0x12345678.
uint32_t readU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

void writeU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// memcpy reinterprets the 32 bits as a float without aliasing the integer, so the float travels in
// the same big-endian byte order as an integer.
float readF32(const uint8_t* p) {
  const uint32_t bits = readU32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void writeF32(uint8_t* p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  writeU32(p, bits);
}

// Resolves the path against the calling script's directory, creates an object in the owner's
// manager and fills it with the whole file. A file that cannot be opened or sized still yields a
// listed object without data, which every read and write refuses and binaryDestroy frees. Null
// comes back only when no manager is found or create fails.
void* binaryLoad(HSQUIRRELVM vm, const SQChar* path) {
  ScriptContext* context = ScriptHost::contextOf(vm);
  BinManager* manager = context != nullptr && g_lookup != nullptr ? g_lookup(context->owner) : nullptr;
  if (manager == nullptr) {
    scriptError(u"[%ls] Script Error: no binary manager for this script");
    return nullptr;
  }
  SQChar name[128];
  velPathResolve(name, context->dir, 128, path != nullptr ? path : u"");
  BinObject* bin = manager->create();
  if (bin == nullptr) return nullptr;
  bin->borrowed = 0;
  VelFile* file = velFileOpen(VEL_FILE_MODE_PACK, name, 0);
  if (file == nullptr) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] \"%ls\"を開けません。", "File::create", name);
    return bin;
  }
  // The closer closes the file on each return below.
  VelFileCloser closer(file);
  uint64_t size = 0;
  if (velFileGetSize(file, &size) != VEL_OK) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] ファイルサイズを取得できません。", "File::getSize");
    return bin;
  }
  // A zeroed buffer of the file's size, owned by the object because borrowed is 0, so destroying
  // the object deletes it.
  bin->data = new uint8_t[static_cast<uint32_t>(size)]();
  bin->size = static_cast<uint32_t>(size);
  File::read(bin->data, file, bin->size);
  return bin;
}

void binaryDestroy(void* handle) {
  // A null handle is ignored without an error, unlike a handle that names no live object.
  if (handle == nullptr) return;
  auto* bin = static_cast<BinObject*>(handle);
  if (!isLive(bin)) {
    scriptError(u"[%ls] Script Error: invalid binary object");
    return;
  }
  binaryDestroyObject(bin);
}

int32_t binaryReadU8(void* bin, int32_t offset) {
  const uint8_t* p = bytesAt(bin, offset, 1);
  // A refused read answers 0, the same as a stored zero byte.
  return p != nullptr ? *p : 0;
}

int32_t binaryReadI32(void* bin, int32_t offset) {
  const uint8_t* p = bytesAt(bin, offset, 4);
  return p != nullptr ? static_cast<int32_t>(readU32(p)) : 0;
}

float binaryReadF32(void* bin, int32_t offset) {
  const uint8_t* p = bytesAt(bin, offset, 4);
  return p != nullptr ? readF32(p) : 0.0f;
}

// The two floats become x and y of a new Vec3 whose z is zero.
ScriptObject binaryReadV2(HSQUIRRELVM vm, void* bin, int32_t offset) {
  const uint8_t* p = bytesAt(bin, offset, 8);
  if (p == nullptr) return ScriptObject::null(vm);
  return scriptNewVec3(vm, readF32(p), readF32(p + 4), 0.0f);
}

ScriptObject binaryReadV3(HSQUIRRELVM vm, void* bin, int32_t offset) {
  const uint8_t* p = bytesAt(bin, offset, 12);
  if (p == nullptr) return ScriptObject::null(vm);
  return scriptNewVec3(vm, readF32(p), readF32(p + 4), readF32(p + 8));
}

int32_t binaryWriteU8(void* bin, int32_t offset, int32_t value) {
  uint8_t* p = bytesAt(bin, offset, 1);
  if (p == nullptr) return 0;
  // Returns the byte's previous value. The new value is clamped to 0..255, so -5 stores 0 and 300
  // stores 255.
  const int32_t previous = *p;
  *p = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
  return previous;
}

int32_t binaryWriteI32(void* bin, int32_t offset, int32_t value) {
  uint8_t* p = bytesAt(bin, offset, 4);
  if (p == nullptr) return 0;
  const int32_t previous = static_cast<int32_t>(readU32(p));
  // Stored as two's-complement bits, so -1 writes FF FF FF FF.
  writeU32(p, static_cast<uint32_t>(value));
  return previous;
}

float binaryWriteF32(void* bin, int32_t offset, float value) {
  uint8_t* p = bytesAt(bin, offset, 4);
  if (p == nullptr) return 0.0f;
  const float previous = readF32(p);
  writeF32(p, value);
  return previous;
}

// The range is checked before the vector, so a bad offset errors even when the value is no Vec3. A
// non-Vec3 value writes nothing. The components are taken from x, y and z in that order, and V2
// writes only x and y.
void writeVector(void* bin, int32_t offset, const ScriptObject& vector, uint32_t components) {
  uint8_t* p = bytesAt(bin, offset, 4 * components);
  if (p == nullptr) return;
  const float* v = scriptVec3Of(vector);
  if (v == nullptr) return;
  for (uint32_t i = 0; i < components; ++i) writeF32(p + 4 * i, v[i]);
}

void binaryWriteV2(void* bin, int32_t offset, ScriptObject vector) { writeVector(bin, offset, vector, 2); }
void binaryWriteV3(void* bin, int32_t offset, ScriptObject vector) { writeVector(bin, offset, vector, 3); }

}  // namespace

// ---- BinManager ------------------------------------------------------------------------------

BinManager::BinManager(VelMempool* pool) : pool_(pool) {
  // The list threads its objects through their link member.
  velListInit(&list_, offsetof(BinObject, link), nullptr, nullptr);
}

BinManager::~BinManager() {
  // destroy frees every remaining object before the list itself is cleared.
  destroy();
  velListClear(&list_);
}

BinObject* BinManager::create() {
  // A manager without a pool creates nothing and logs the same error as an exhausted pool.
  void* block = pool_ != nullptr ? velMempoolAllocateBlock(pool_) : nullptr;
  if (block == nullptr) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] メモリプールの空きが無くなった", "velMempoolAllocateBlock");
    return nullptr;
  }
  auto* object = static_cast<BinObject*>(block);
  // Listed objects always know their manager, so that destroying them always unlinks them.
  object->manager = this;
  object->link = {nullptr, nullptr};
  object->size = 0;
  object->data = nullptr;
  object->borrowed = 0;
  velListAppend(&list_, object);
  // Entering the live set is what makes the handle acceptable to the natives.
  liveObjects().insert(object);
  return object;
}

void BinManager::release(BinObject* object, BinManager* manager) {
  // When called from binaryDestroyObject, the data has already been freed and nulled, so this
  // delete sees null.
  if (object->borrowed == 0) delete[] object->data;
  object->data = nullptr;
  velListUnlink(&manager->list_, object);
  liveObjects().erase(object);
  // The block goes back to the pool last, after it is unlinked and removed from the live set.
  velMempoolFreeBlock(object, manager->pool_);
}

void BinManager::destroy() {
  // Each pass takes the current head. binaryDestroyObject unlinks it, so the loop ends when the
  // list is empty.
  while (auto* object = static_cast<BinObject*>(velListGetFirst(&list_))) {
    velLogPrintf(VEL_LOG_DEBUG, u"Debug: [%s] force destroy", "BinManager::destroy");
    object->manager = this;  // listed here, so released here whatever its field says
    binaryDestroyObject(object);
  }
}

void binaryDestroyObject(BinObject* object) {
  if (object->borrowed == 0) delete[] object->data;
  object->data = nullptr;
  object->size = 0;
  // The field is cleared before release, so a second destroy of the same listing finds no manager
  // and does not unlink or return the block again.
  if (BinManager* manager = object->manager) {
    object->manager = nullptr;
    BinManager::release(object, manager);
  }
}

void binarySetManagerLookup(BinManagerLookup lookup) { g_lookup = lookup; }

void registerBinaryNatives(ScriptObject& environment) {
  environment.bind<void*(const SQChar*)>(u"binaryLoad", &binaryLoad)
      .bindPlain<void(void*)>(u"binaryDestroy", &binaryDestroy)
      .bindPlain<int32_t(void*, int32_t)>(u"binaryReadU8", &binaryReadU8)
      .bindPlain<int32_t(void*, int32_t)>(u"binaryReadI32", &binaryReadI32)
      .bindPlain<float(void*, int32_t)>(u"binaryReadF32", &binaryReadF32)
      .bind<ScriptObject(void*, int32_t)>(u"binaryReadV2", &binaryReadV2)
      .bind<ScriptObject(void*, int32_t)>(u"binaryReadV3", &binaryReadV3)
      .bindPlain<int32_t(void*, int32_t, int32_t)>(u"binaryWriteU8", &binaryWriteU8)
      .bindPlain<int32_t(void*, int32_t, int32_t)>(u"binaryWriteI32", &binaryWriteI32)
      .bindPlain<float(void*, int32_t, float)>(u"binaryWriteF32", &binaryWriteF32)
      .bindPlain<void(void*, int32_t, ScriptObject)>(u"binaryWriteV2", &binaryWriteV2)
      .bindPlain<void(void*, int32_t, ScriptObject)>(u"binaryWriteV3", &binaryWriteV3);
}
