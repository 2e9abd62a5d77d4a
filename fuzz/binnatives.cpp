// Binary data natives driven by untrusted offsets, values and files: objects made by the harness and
// by binaryLoad from a resource pack get a sequence of reads, writes, loads and destroys through the
// VM. Accesses outside an object's bytes, and any use of a handle once destroyed, are refused (the log
// hook returns here, so the natives continue with their defaults); nothing is ever touched outside.
//
// Input: u16 size of the first object (big-endian, up to 1023), then records of 6 bytes: operation,
// offset (i32 big-endian), value. Operations 0-9 read and write the current object, 10 destroys it,
// 11 loads the file named by the offset's low bits (a pack entry, a path around one, or a missing
// file) as the new current object, 12 makes an earlier handle (perhaps destroyed) current again.
// An operation byte from 208 up passes the offset as a float of the shared table, as a script may;
// a float value byte from 224 up is one of the table too.
// The pack holds entries made from the input itself: empty, the whole input, its tail and its head.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/core/velCoreInternal.h"
#include "framework/file/velFile.h"
#include "framework/log/velLog.h"
#include "fuzz/FuzzFloats.h"
#include "platform/CodePage.h"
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

// Names binaryLoad resolves against the script's folder "bin/".
const char16_t* const kLoadNames[] = {u"d0", u"d1", u"D2", u"d3", u"../bin/d1", u"./d3", u"missing", u""};

// What the natives' owner lookup finds: the manager of the objects this run makes.
struct BinaryOwner : ScriptOwner {
  BinManager* manager = nullptr;
};

struct World {
  VelMempool pool;
  ScriptHost* host;
  ScriptThread* thread;
  ScriptObject environment;
  ScriptObject vector;
  std::string packPath = "/tmp/fuzz_binnatives_" + std::to_string(getpid()) + ".dat";

  World() {
    velCoreInit();
    velLogSetSink(&quietSink);
    velLogSetHook(&returningHook);
    velMempoolInit(&pool, 128, kBinObjectBlockSize, VEL_MEMPOOL_GROWABLE);
    binarySetManagerLookup([](ScriptOwner* owner) {
      auto* binaryOwner = dynamic_cast<BinaryOwner*>(owner);
      return binaryOwner != nullptr ? binaryOwner->manager : nullptr;
    });
    host = new ScriptHost();
    environment = host->createEnvironment(nullptr);
    registerBinaryNatives(environment);
    thread = new ScriptThread(host, environment);
    thread->context.dir = host->internDir(u"bin");
    ScriptCall make = host->prepareVec3();
    make.pushFloat(1.0f);
    make.pushFloat(-2.0f);
    make.pushFloat(0.5f);
    vector = make.run();
  }
  ~World() { unlink(packPath.c_str()); }
};

// Writes a pack of the given entries: big-endian table, every byte XORed with its offset's low bits.
void writePack(const std::string& path,
               const std::vector<std::pair<std::u16string, std::vector<uint8_t>>>& entries) {
  std::vector<uint8_t> b = {'A', 'A', 'F', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto u32 = [&b](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
  };
  u32(uint32_t(entries.size()));
  for (const auto& [name, bytes] : entries) {
    u32(uint32_t(name.size()));
    for (char16_t c : name) {
      b.push_back(uint8_t(c >> 8));
      b.push_back(uint8_t(c));
    }
    u32(0);
    u32(uint32_t(bytes.size()));
  }
  for (const auto& entry : entries) b.insert(b.end(), entry.second.begin(), entry.second.end());
  for (size_t i = 0; i < b.size(); ++i) b[i] ^= uint8_t(i);
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  std::fwrite(b.data(), 1, b.size(), out);
  std::fclose(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();  // one host for the whole run
  if (size < 2) return 0;

  // A fresh file layer with this input's pack, so that packs of earlier inputs do not pile up.
  const std::vector<uint8_t> input(data, data + size);
  writePack(world->packPath,
            {{u"bin/d0", {}},
             {u"bin/d1", input},
             {u"bin/d2", std::vector<uint8_t>(input.end() - long(size % 61), input.end())},
             {u"bin/d3", std::vector<uint8_t>(input.begin(), input.begin() + long(size % 1031))}});
  velFileTerm();
  velFileInit();
  if (velFileRegistPack(platform::utf8ToUtf16(world->packPath).c_str()) != VEL_OK) __builtin_trap();

  BinManager manager(&world->pool);
  BinaryOwner owner;
  owner.manager = &manager;
  world->thread->context.owner = &owner;
  const uint32_t objectSize = ((static_cast<uint32_t>(data[0]) << 8) | data[1]) & 0x3FF;
  BinObject* bin = manager.create();
  bin->data = new uint8_t[objectSize]();
  bin->size = objectSize;
  std::vector<BinObject*> handles{bin};
  ScriptObject globals = world->thread->vm.getRootTable();
  for (size_t at = 2; at + 6 <= size; at += 6) {
    const uint8_t op = data[at] % 13;
    const int32_t offset = static_cast<int32_t>((static_cast<uint32_t>(data[at + 1]) << 24) |
                                                (static_cast<uint32_t>(data[at + 2]) << 16) |
                                                (static_cast<uint32_t>(data[at + 3]) << 8) | data[at + 4]);
    if (op == 12) {
      bin = handles[static_cast<uint32_t>(offset) % handles.size()];
      continue;
    }
    if (op == 11) {
      ScriptCall call = world->thread->vm.prepareCall(globals.get(u"binaryLoad"));
      call.pushString(kLoadNames[offset & 7]);
      ScriptObject loaded = call.run();
      if (loaded.getType() == OT_USERPOINTER) {
        bin = static_cast<BinObject*>(loaded.getHandle()._unVal.pUserPointer);
        if (bin == nullptr || bin->manager != &manager) __builtin_trap();
        handles.push_back(bin);
      }
      continue;
    }
    ScriptCall call = world->thread->vm.prepareCall(globals.get(kNatives[op]));
    call.pushUserPointer(bin);
    // An operation byte from 208 up passes the offset as a float of the table, as a script may.
    if (op != 10) {
      if (data[at] >= 208)
        call.pushFloat(fuzzfloats::special(static_cast<uint8_t>(offset)));
      else
        call.pushInteger(offset);
    }
    if (op == 5 || op == 6) call.pushInteger(static_cast<int8_t>(data[at + 5]) * 3);
    // From 224 up a float of the table, below it eighths.
    if (op == 7)
      call.pushFloat(data[at + 5] >= 224 ? fuzzfloats::special(data[at + 5])
                                         : static_cast<float>(data[at + 5]) / 8.0f);
    if (op == 8 || op == 9) call.pushObject(world->vector);
    call.run();
  }
  world->thread->context.owner = nullptr;
  return 0;
}
