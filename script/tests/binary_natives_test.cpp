// Binary data objects and the binary natives, over a 12-byte fixture:
// 00 00 01 02 | 3F 80 00 00 | 40 00 00 00
#include <cmath>
#include <memory>

#include "script/BinManager.h"
#include "script/tests/ScriptTestSupport.h"

namespace {

// Widens by copying each char into one char16_t, so it only suits ASCII text such as the decimal
// digits and minus sign that std::to_string gives for an offset like -1.
std::u16string widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The engine's part as the binary natives see it: an owner that keeps a manager.
struct BinaryOwner : ScriptOwner {
  // The pointer the lookup installed in SetUp hands back for this owner; while it stays null, the
  // lookup yields null for the owner too.
  BinManager* manager = nullptr;
};

// Each test gets a fresh growable pool, a manager over it and a thread running "scripts/binary"
// with owner_ as its owner, so the binary natives reach manager_ through the lookup.
class BinaryNativesTest : public ScriptTest {
 protected:
  VelMempool pool_;
  std::unique_ptr<BinManager> manager_;
  BinaryOwner owner_;
  ScriptThread* thread_ = nullptr;

  void SetUp() override {
    ScriptTest::SetUp();
    // The pool starts with 128 blocks of kBinObjectBlockSize and may grow, so tests that load
    // several objects don't run dry; the exhausted-pool case builds its own pool without the
    // growable flag.
    velMempoolInit(&pool_, 128, kBinObjectBlockSize, VEL_MEMPOOL_GROWABLE);
    manager_ = std::make_unique<BinManager>(&pool_);
    owner_.manager = manager_.get();
    // dynamic_cast gives null for an owner of any other kind, including a plain ScriptOwner, so
    // only a BinaryOwner resolves to a manager.
    binarySetManagerLookup([](ScriptOwner* owner) {
      auto* binaryOwner = dynamic_cast<BinaryOwner*>(owner);
      return binaryOwner != nullptr ? binaryOwner->manager : nullptr;
    });
    // The thread comes first because newThread makes the environment that registerBinaryNatives
    // binds into; the script is loaded only after the natives are bound.
    thread_ = newThread();
    registerBinaryNatives(environment());
    thread_->load(u"scripts/binary", &owner_, nullptr, true);
  }
  void TearDown() override {
    // The manager is reset before the pool it was built over is ended, and the lookup is cleared
    // before the base TearDown ends the core.
    manager_.reset();
    velMempoolTerm(&pool_);
    binarySetManagerLookup(nullptr);
    ScriptTest::TearDown();
  }

  // Calls the script's global "load", which hands the object back as a user pointer; the pointer
  // is read from the handle's union even when the type expectation fails.
  BinObject* load(const char16_t* name) {
    ScriptObject handle = call(thread_, u"load", name);
    EXPECT_EQ(handle.getType(), OT_USERPOINTER);
    return static_cast<BinObject*>(handle.getHandle()._unVal.pUserPointer);
  }
  // Yields the three floats of a Vec3 instance, or an empty vector when scriptVec3Of gives null,
  // so a comparison with three values then fails instead of reading through a null pointer.
  std::vector<float> vector(const ScriptObject& v) {
    const float* xyz = scriptVec3Of(v);
    return xyz != nullptr ? std::vector<float>(xyz, xyz + 3) : std::vector<float>{};
  }
  ScriptObject vec(float x, float y, float z) {
    ScriptCall c = host().prepareVec3();
    c.pushFloat(x);
    c.pushFloat(y);
    c.pushFloat(z);
    return c.run();
  }
};

// Worked numbers: bytes 0..3 (00 00 01 02) read big-endian are 0x0102 = 258; byte 4 is 0x3F; 3F 80
// 00 00 is the float 1.0 and 40 00 00 00 is 2.0, so V2 at offset 4 gives (1, 2) with z set to 0.
TEST_F(BinaryNativesTest, ReadsAreBigEndian) {
  BinObject* bin = load(u"fixture.bin");  // beside the script
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(bin->size, 12u);
  EXPECT_EQ(bin->manager, manager_.get());
  EXPECT_EQ(manager_->count(), 1u);
  EXPECT_EQ(asInt(call(thread_, u"binaryReadI32", bin, 0)), 258);
  EXPECT_EQ(asInt(call(thread_, u"binaryReadU8", bin, 3)), 2);
  EXPECT_EQ(asInt(call(thread_, u"binaryReadU8", bin, 4)), 0x3F);
  EXPECT_EQ(asFloat(call(thread_, u"binaryReadF32", bin, 4)), 1.0f);
  EXPECT_EQ(vector(call(thread_, u"binaryReadV2", bin, 4)), (std::vector<float>{1, 2, 0}));
  EXPECT_EQ(vector(call(thread_, u"binaryReadV3", bin, 0)),
            (std::vector<float>{std::ldexp(258.0f, -149), 1, 2}));  // 00000102 is a denormal
  // Destroying hands the object back to its manager, whose count drops from 1 to 0.
  call(thread_, u"binaryDestroy", bin);
  EXPECT_EQ(manager_->count(), 0u);
  EXPECT_TRUE(at(VEL_LOG_ERROR).empty());
}

TEST_F(BinaryNativesTest, WritesReturnThePreviousValue) {
  BinObject* bin = load(u"fixture.bin");
  // U8 writes clamp into 0..255 (300 stores 255, -5 stores 0) and return the byte that was there
  // before: first 1, then 255.
  EXPECT_EQ(asInt(call(thread_, u"binaryWriteU8", bin, 2, 300)), 1);
  EXPECT_EQ(bin->data[2], 255);
  EXPECT_EQ(asInt(call(thread_, u"binaryWriteU8", bin, 2, -5)), 255);
  EXPECT_EQ(bin->data[2], 0);
  // After the U8 writes the first word is 00 00 00 02, so 2 comes back; -1 stores FF in all four
  // bytes, which ReadU8 at 0 shows as 255.
  EXPECT_EQ(asInt(call(thread_, u"binaryWriteI32", bin, 0, -1)), 2);
  EXPECT_EQ(asInt(call(thread_, u"binaryReadU8", bin, 0)), 255);
  // Offset 8 held 2.0; -0.5 is 0xBF000000, stored big-endian as BF 00 00 00.
  EXPECT_EQ(asFloat(call(thread_, u"binaryWriteF32", bin, 8, -0.5f)), 2.0f);
  EXPECT_EQ(bin->data[8], 0xBF);
  EXPECT_EQ(bin->data[9], 0x00);
  call(thread_, u"binaryWriteV3", bin, 0, vec(1.5f, -2.0f, 3.25f));
  EXPECT_EQ(vector(call(thread_, u"binaryReadV3", bin, 0)), (std::vector<float>{1.5f, -2.0f, 3.25f}));
  // V2 at offset 4 stores only x and y over bytes 4..11, so the V3 read at 0 keeps x = 1.5, sees 7
  // and 8 in y and z, and the 9 is never written.
  call(thread_, u"binaryWriteV2", bin, 4, vec(7.0f, 8.0f, 9.0f));
  EXPECT_EQ(vector(call(thread_, u"binaryReadV3", bin, 0)), (std::vector<float>{1.5f, 7.0f, 8.0f}));
  EXPECT_TRUE(at(VEL_LOG_ERROR).empty());
}

TEST_F(BinaryNativesTest, AccessesOutsideTheBytesAreRefused) {
  BinObject* bin = load(u"fixture.bin");
  // A copy of the bytes, to show afterwards that the refused calls changed none of them.
  const std::vector<uint8_t> before(bin->data, bin->data + bin->size);
  struct Case {
    const char16_t* native;
    int32_t offset;
    bool write;
  } cases[] = {
      {u"binaryReadU8", 12, false},         {u"binaryReadU8", -1, false},
      {u"binaryReadI32", 9, false},         {u"binaryReadF32", INT32_MAX, false},
      {u"binaryReadI32", INT32_MIN, false}, {u"binaryReadV2", 5, false},
      {u"binaryReadV3", 1, false},          {u"binaryWriteU8", 12, true},
      {u"binaryWriteI32", 10, true},        {u"binaryWriteF32", -4, true},
  };
  // Each case reaches past byte 11 or before byte 0 for its width: I32 at 9 needs bytes 9..12, V2
  // at 5 needs 5..12, V3 at 1 needs 1..12; the int32 extremes are refused with the same message.
  for (const Case& c : cases) {
    // Cleared per case so that lastError sees only the entry of this call.
    entries().clear();
    if (c.write) {
      EXPECT_THROW(call(thread_, c.native, bin, c.offset, 1), ScriptFatal) << u8(c.native);
    } else {
      EXPECT_THROW(call(thread_, c.native, bin, c.offset), ScriptFatal) << u8(c.native);
    }
    EXPECT_EQ(lastError(),
              u"[] Script Error: binary offset out of range(" + widen(std::to_string(c.offset)) + u")")
        << u8(c.native);
  }
  // V3 at offset 4 needs 12 bytes, 4..15, past the 12 the object holds.
  EXPECT_THROW(call(thread_, u"binaryWriteV3", bin, 4, vec(1, 2, 3)), ScriptFatal);
  // With a hook that returns, the refused natives give 0 and touch nothing.
  throwing() = false;
  // With the hook returning, a refused native goes on to give integer 0 as its result.
  EXPECT_EQ(asInt(call(thread_, u"binaryWriteI32", bin, 10, -1)), 0);
  EXPECT_EQ(asInt(call(thread_, u"binaryReadI32", bin, -2)), 0);
  EXPECT_EQ(std::vector<uint8_t>(bin->data, bin->data + bin->size), before);
  // A null handle is refused too.
  entries().clear();
  // A null handle gets 0 and the invalid-object message rather than an offset message.
  EXPECT_EQ(asInt(call(thread_, u"binaryReadU8", static_cast<void*>(nullptr), 0)), 0);
  EXPECT_EQ(lastError(), u"[] Script Error: invalid binary object");
}

// A handle that names no live object: one destroyed already, or a user pointer of another kind that
// happens to look like an object.
TEST_F(BinaryNativesTest, HandlesOfNoLiveObjectAreRefused) {
  BinObject* bin = load(u"fixture.bin");
  // After destroy the same pointer is refused for reads and for a second destroy alike.
  call(thread_, u"binaryDestroy", bin);
  EXPECT_THROW(call(thread_, u"binaryReadU8", bin, 0), ScriptFatal);
  EXPECT_EQ(lastError(), u"[] Script Error: invalid binary object");
  EXPECT_THROW(call(thread_, u"binaryDestroy", bin), ScriptFatal);
  EXPECT_EQ(lastError(), u"[] Script Error: invalid binary object");

  uint8_t bytes[8] = {};
  // Filled in as a live object looks (manager pointer, a two-pointer member left null, size, data,
  // borrowed set) but never made by create, so the natives refuse all three calls, the bytes stay
  // 0 and the manager field is untouched.
  BinObject lookalike{manager_.get(), {nullptr, nullptr}, sizeof bytes, bytes, 1};
  throwing() = false;
  entries().clear();
  EXPECT_EQ(asInt(call(thread_, u"binaryWriteU8", static_cast<void*>(&lookalike), 0, 7)), 0);
  EXPECT_EQ(asInt(call(thread_, u"binaryReadI32", static_cast<void*>(&lookalike), 0)), 0);
  call(thread_, u"binaryDestroy", static_cast<void*>(&lookalike));
  EXPECT_EQ(at(VEL_LOG_ERROR), std::vector<std::u16string>(3, u"[] Script Error: invalid binary object"));
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(lookalike.manager, manager_.get());
  EXPECT_EQ(manager_->count(), 0u);
}

TEST_F(BinaryNativesTest, VectorWritesNeedAVec3) {
  BinObject* bin = load(u"fixture.bin");
  EXPECT_THROW(call(thread_, u"binaryWriteV2", bin, 0, ScriptObject::newTable(thread_->vm.vm)), ScriptFatal);
  EXPECT_EQ(lastError(), u"[] Script Error: can't get instance up");
}

TEST_F(BinaryNativesTest, ManagerFreesWhatScriptsLeft) {
  // Two objects are loaded and never destroyed, so only the manager can free them.
  load(u"fixture.bin");
  load(u"fixture.bin");
  EXPECT_EQ(manager_->count(), 2u);
  // destroy frees each object still held and logs one debug entry per object.
  manager_->destroy();
  EXPECT_EQ(manager_->count(), 0u);
  EXPECT_EQ(at(VEL_LOG_DEBUG), (std::vector<std::u16string>{u"Debug: [BinManager::destroy] force destroy",
                                                            u"Debug: [BinManager::destroy] force destroy"}));
}

TEST_F(BinaryNativesTest, BorrowedBytesAreLeftAlone) {
  uint8_t bytes[4] = {1, 2, 3, 4};
  // Made straight through the manager and pointed at a stack array with borrowed set, so the
  // natives work on bytes the manager does not own.
  BinObject* bin = manager_->create();
  ASSERT_NE(bin, nullptr);
  bin->data = bytes;
  bin->size = sizeof bytes;
  bin->borrowed = 1;
  // The returned previous word is bytes 1, 2, 3, 4 read big-endian; the new word is stored
  // big-endian, 0x0A first.
  EXPECT_EQ(asInt(call(thread_, u"binaryWriteI32", bin, 0, 0x0A0B0C0D)), 0x01020304);
  call(thread_, u"binaryDestroy", bin);
  EXPECT_EQ(manager_->count(), 0u);
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(bytes[3], 0x0D);
  // A borrowed object left behind is also released without touching its bytes.
  BinObject* left = manager_->create();
  left->data = bytes;
  left->size = sizeof bytes;
  left->borrowed = 1;
  // Resetting the manager releases the object left behind; the array still holds 0x0D afterwards.
  manager_.reset();
  EXPECT_EQ(bytes[3], 0x0D);
}

TEST_F(BinaryNativesTest, MissingFileAndExhaustedPoolAreFatal) {
  EXPECT_THROW(load(u"absent.bin"), ScriptFatal);
  // The file is looked up in the script's directory, so the logged path is "scripts/absent.bin".
  EXPECT_EQ(lastError(), u"Error: [File::create] \"scripts/absent.bin\"を開けません。");

  VelMempool small;
  // One block and no growable flag: the first create takes the only block and the second fails in
  // the pool's allocation.
  velMempoolInit(&small, 1, kBinObjectBlockSize, 0);
  {
    // Scoped so that the manager is gone before its pool is ended.
    BinManager manager(&small);
    ASSERT_NE(manager.create(), nullptr);
    EXPECT_THROW(manager.create(), ScriptFatal);
    EXPECT_EQ(lastError(), u"Error: [velMempoolAllocateBlock] メモリプールの空きが無くなった");
  }
  velMempoolTerm(&small);
}

}  // namespace
