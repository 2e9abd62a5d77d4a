// Binary data natives driven by untrusted offsets and values: an object of a chosen size gets a
// sequence of reads, writes and destroys through the VM. Accesses outside its bytes, and any use of
// its handle once destroyed, are refused (the log hook returns here, so the natives continue with
// their defaults); nothing is ever touched outside.
//
// Input: u16 size (big-endian, up to 1023), then records of 6 bytes: operation, offset (i32
// big-endian), value.
#include <cstdint>
#include <cstring>

#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "script/BinManager.h"
#include "script/ScriptHost.h"

namespace {

void quietSink(int32_t, const char16_t*) {}
void returningHook(int32_t) {}

const char16_t* const kNatives[] = {
    u"binaryReadU8",  u"binaryReadI32", u"binaryReadF32",  u"binaryReadV2",
    u"binaryReadV3",  u"binaryWriteU8", u"binaryWriteI32", u"binaryWriteF32",
    u"binaryWriteV2", u"binaryWriteV3", u"binaryDestroy",
};

struct World {
  VelMempool pool;
  ScriptHost* host;
  ScriptThread* thread;
  ScriptObject environment;
  ScriptObject vector;

  World() {
    velCoreInit();
    velLogSetSink(&quietSink);
    velLogSetHook(&returningHook);
    velMempoolInit(&pool, 128, kBinObjectBlockSize, VEL_MEMPOOL_GROWABLE);
    host = new ScriptHost();
    environment = host->createEnvironment(nullptr);
    registerBinaryNatives(environment);
    thread = new ScriptThread(host, environment);
    ScriptCall make = host->prepareVec3();
    make.pushFloat(1.0f);
    make.pushFloat(-2.0f);
    make.pushFloat(0.5f);
    vector = make.run();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();  // one host for the whole run
  if (size < 2) return 0;
  const uint32_t objectSize = ((static_cast<uint32_t>(data[0]) << 8) | data[1]) & 0x3FF;
  BinManager manager(&world->pool);
  BinObject* bin = manager.create();
  bin->data = new uint8_t[objectSize]();
  bin->size = objectSize;
  ScriptObject globals = world->thread->vm.getRootTable();
  for (size_t at = 2; at + 6 <= size; at += 6) {
    const uint8_t op = data[at] % 11;  // 10 destroys the object: later uses of its handle are refused
    const int32_t offset = static_cast<int32_t>((static_cast<uint32_t>(data[at + 1]) << 24) |
                                                (static_cast<uint32_t>(data[at + 2]) << 16) |
                                                (static_cast<uint32_t>(data[at + 3]) << 8) | data[at + 4]);
    ScriptCall call = world->thread->vm.prepareCall(globals.get(kNatives[op]));
    call.pushUserPointer(bin);
    if (op != 10) call.pushInteger(offset);
    if (op == 5 || op == 6) call.pushInteger(static_cast<int8_t>(data[at + 5]) * 3);
    if (op == 7) call.pushFloat(static_cast<float>(data[at + 5]) / 8.0f);
    if (op == 8 || op == 9) call.pushObject(world->vector);
    call.run();
  }
  return 0;
}
