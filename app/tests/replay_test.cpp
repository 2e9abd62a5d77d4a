// Replay files: the byte layout of a short recording, and damaged files each getting their error.
#include "app/Controller.h"
#include "app/Replay.h"
#include "app/tests/inputTestSupport.h"

namespace {

class ReplayFiles : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    // One file per test: ctest may run the tests of this program in parallel.
    path = u"replay_test_";
    // Widens each byte of the test name, so the test UnknownKindIsFatal uses
    // replay_test_UnknownKindIsFatal.rpy.
    for (const char* p = ::testing::UnitTest::GetInstance()->current_test_info()->name(); *p; ++p)
      path += static_cast<char16_t>(*p);
    path += u".rpy";
    // Points into path's buffer, so it stays valid only while path is not modified after SetUp.
    kPath = path.c_str();
  }
  std::u16string path;
  const char16_t* kPath = nullptr;

  // Opens the file for reading and runs f on the handle.
  template <typename F>
  void withFile(F f) {
    VelFile* file = velFileOpen(VEL_FILE_MODE_DISK, kPath, 0);
    ASSERT_NE(file, nullptr);
    // The handle is closed before an exception leaves f is rethrown, so a fatal error caught by
    // the caller does not leave the file open.
    try {
      f(file);
    } catch (...) {
      velFileClose(file);
      throw;
    }
    velFileClose(file);
  }
  // The fatal entry a record reader gets for the bytes, or "" when it reads cleanly.
  std::u16string readError(const std::vector<uint8_t>& bytes) {
    writeBytes(kPath, bytes);
    std::u16string error;
    withFile([&](VelFile* file) {
      try {
        ControllerReplay replay(file);
      } catch (const InputFatal& fatal) {
        error = fatal.text;
      }
    });
    return error;
  }
};

// Each record is kind and N, then N entries, each a 4-byte repeat and an 8-byte mask. Repeat
// counts extra identical frames: a's two empty refreshes give repeat 1. The mask bytes 00 00 80 00
// 00 08 00 08 are bit 47 for intr[15], bit 19 for status[3] and bit 3 for event[3]. So event uses
// bits 0-15, status 16-31 and intr 32-47.
TEST_F(ReplayFiles, ShortRecordingGoldenBytes) {
  // Two players: one with two runs, one idle; then a kind-2 record with one analog value.
  ControllerNone a(1);
  ControllerNone b(1);
  a.refresh();
  a.refresh();  // first entry: repeat 1, mask 0
  a.event[3] = 1;
  a.status[3] = 1;
  a.intr[15] = 1;
  a.refresh();  // second entry: repeat 0
  b.refresh();
  ControllerNone c(2);
  c.value[0] = 0.5f;
  c.refresh();

  VelFile* file = velFileOpen(VEL_FILE_MODE_WRITE, kPath, VEL_FILE_CREATE);
  ASSERT_NE(file, nullptr);
  replayWriteHeader(file, 0x01020304u, 0xA0B0C0D0u);
  a.writeHistory(file);
  b.writeHistory(file);
  c.writeHistory(file);
  ControllerNone none(0);
  none.refresh();
  none.writeHistory(file);  // no history: writes nothing
  velFileClose(file);

  std::vector<uint8_t> expected = {
      0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0,              // version, seed
      0,    0,    0,    1,    0,    0,    0,    2,                 // kind 1, N 2
      0,    0,    0,    1,    0,    0,    0,    0,    0, 0, 0, 0,  // repeat 1, mask 0
      0,    0,    0,    0,    0,    0,    0x80, 0,    0, 8, 0, 8,  // repeat 0, mask bits 3, 19, 47
      0,    0,    0,    1,    0,    0,    0,    1,                 // kind 1, N 1
      0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0,    0, 0, 2, 0, 0, 0, 1,  // kind 2, N 1
      0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0x3F, 0, 0, 0,              // 0.5
  };
  // Kind 2 entries carry 16 floats after the mask; 0.5 fills the first, and the other 15 are zero,
  // 4 bytes each.
  expected.resize(expected.size() + 15 * 4, 0);
  EXPECT_EQ(readBytes(kPath), expected);

  withFile([&](VelFile* f) {
    uint32_t seed = 0;
    ASSERT_TRUE(replayReadHeader(f, 0x01020304u, "test", &seed));
    EXPECT_EQ(seed, 0xA0B0C0D0u);
    ControllerReplay ra(f);
    ControllerReplay rb(f);
    ControllerReplay rc(f);
    EXPECT_EQ(ra.getKind(), 1);
    EXPECT_EQ(ra.history, nullptr);
    ASSERT_EQ(ra.replay->count, 2u);
    // The three bits traced in the written bytes read back as one mask.
    EXPECT_EQ(ra.replay->entries[1].mask, (uint64_t{1} << 3) | (uint64_t{1} << 19) | (uint64_t{1} << 47));
    EXPECT_EQ(rc.replay->kind, 2u);
    // Playing the first kind 2 entry restores the analog value written for it.
    rc.refresh();
    EXPECT_EQ(rc.value[0], 0.5f);
  });
}

TEST_F(ReplayFiles, KindOneRecordsTakeNoMemoryForValues) {
  // A kind-1 entry is 12 bytes in the file; in memory it must not carry 16 unused floats.
  EXPECT_LE(sizeof(InputHistoryEntry), 16u);
  // 20 bytes: kind 1, N 1, repeat 2, mask 8.
  writeBytes(u"compact.rpl", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 8});
  VelFile* file = velFileOpen(VEL_FILE_MODE_PACK, u"compact.rpl", 0);
  ASSERT_NE(file, nullptr);
  ReplayData data;
  data.read(file);
  velFileClose(file);
  ASSERT_EQ(data.count, 1u);
  EXPECT_EQ(data.entries[0].repeat, 2u);
  EXPECT_EQ(data.entries[0].mask, 8u);
  EXPECT_TRUE(data.values.empty());
}

TEST_F(ReplayFiles, DamagedRecordsGetTheFileErrors) {
  const std::u16string fileError = u"ファイル操作でエラーが発生しました。";
  // Builds a record whose header claims n entries but holds only the given number of entries, each
  // 12 bytes, or 76 for kind 2. Extra zero bytes then cut the next field partway. For example, 7
  // extra bytes give a whole repeat and 3 of the mask's 8 bytes, so readU64 fails. For kind 2, 20
  // extra bytes give the repeat, the mask and 2 floats, so the third readF32 fails.
  auto record = [](uint32_t kind, uint32_t n, uint32_t entries, uint32_t extraBytes) {
    std::vector<uint8_t> out;
    putU32(out, kind);
    putU32(out, n);
    for (uint32_t i = 0; i < entries; ++i) {
      putU32(out, 0);
      putU64(out, 1);
      if (kind == 2) {
        for (int v = 0; v < 16; ++v) putU32(out, 0x3F800000u);
      }
    }
    for (uint32_t i = 0; i < extraBytes; ++i) out.push_back(0);
    return out;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::u16string operation;  // empty: reads cleanly
  } cases[] = {
      {"empty file", {}, u"File::readU32"},
      {"kind only", {0, 0, 0, 1}, u"File::readU32"},
      {"count matches", record(1, 3, 3, 0), u""},
      {"count lies, cut in a repeat", record(1, 3, 2, 2), u"File::readU32"},
      {"count lies, cut in a mask", record(1, 3, 2, 7), u"File::readU64"},
      {"kind 2 cut in the values", record(2, 2, 1, 20), u"File::readF32"},
      {"huge count", record(1, 0xFFFFFFFFu, 2, 0), u"File::readU32"},
      {"huge count, kind 2", record(2, 0x40000000u, 1, 0), u"File::readU32"},
  };
  for (const Case& c : cases) {
    std::u16string error = readError(c.bytes);
    if (c.operation.empty()) {
      EXPECT_EQ(error, u"") << c.what;
    } else {
      // The operation, and the file that ends early.
      const std::u16string head = u"Error: [" + c.operation + u"] " + fileError + u" \"";
      const std::u16string tail = u".rpy\": the replay file ends early.";
      EXPECT_EQ(error.substr(0, head.size()), head) << c.what << ": " << u8(error);
      // The length check comes first: with a shorter error, the subtraction would wrap around and
      // substr would throw std::out_of_range.
      EXPECT_TRUE(error.size() > tail.size() && error.substr(error.size() - tail.size()) == tail)
          << c.what << ": " << u8(error);
    }
  }
}

TEST_F(ReplayFiles, UnknownKindIsFatal) {
  for (uint32_t kind : {0u, 3u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> bytes;
    putU32(bytes, kind);
    putU32(bytes, 0);
    std::u16string expected = u"Error: [ControllerReplay::ControllerReplay] 不明なリプレイ種別です(";
    // The kind appears in decimal, so 0xFFFFFFFF shows as 4294967295.
    for (char ch : std::to_string(kind)) expected += static_cast<char16_t>(ch);
    expected += u")";
    EXPECT_EQ(readError(bytes), expected) << kind;
  }
}

TEST_F(ReplayFiles, HeaderVersionAndTruncation) {
  std::vector<uint8_t> header;
  putU32(header, 7);
  putU32(header, 99);
  writeBytes(kPath, header);
  withFile([&](VelFile* file) {
    uint32_t seed = 0;
    try {
      // The version differs, 7 against 8; the caller's name becomes the bracketed operation in the
      // message.
      replayReadHeader(file, 8, "tv::Engine::setupResources", &seed);
      ADD_FAILURE() << "a differing version must be fatal";
    } catch (const InputFatal& fatal) {
      EXPECT_EQ(fatal.text, u"Error: [tv::Engine::setupResources] リプレイデータのバージョンが異なります");
    }
  });
  // The version is complete but only 2 of the seed's 4 bytes are present.
  writeBytes(kPath, {0, 0, 0, 7, 0, 0});
  withFile([&](VelFile* file) {
    uint32_t seed = 0;
    EXPECT_THROW(replayReadHeader(file, 7, "x", &seed), InputFatal);
  });
}

TEST_F(ReplayFiles, PlaybackRunsOutFatally) {
  // N = 1 with repeat 2: three frames of that state, the fourth is fatal.
  std::vector<uint8_t> bytes;
  putU32(bytes, 1);
  putU32(bytes, 1);
  putU32(bytes, 2);
  // Bit 5 is event[5] and bit 21 is status[5] (16 + 5); repeat 2 means three frames of that state.
  putU64(bytes, (uint64_t{1} << 5) | (uint64_t{1} << 21));
  writeBytes(kPath, bytes);
  withFile([&](VelFile* file) {
    ControllerReplay replay(file);
    for (int frame = 0; frame < 3; ++frame) {
      replay.refresh();
      EXPECT_EQ(replay.event[5], 1) << frame;
      EXPECT_EQ(replay.status[5], 1) << frame;
      EXPECT_EQ(replay.event[4], 0) << frame;
    }
    try {
      replay.refresh();
      ADD_FAILURE() << "playing past the end must be fatal";
    } catch (const InputFatal& fatal) {
      EXPECT_EQ(fatal.text, u"Error: [ControllerReplay::refresh] リプレイ異常");
    }
    // Released data plays nothing either.
    replay.release();
    EXPECT_THROW(replay.refresh(), InputFatal);
  });
}

}  // namespace

namespace {

TEST_F(ReplayFiles, FailedWritesAreFatal) {
  // The file is opened read-only through withFile, so the first write, the record's kind, fails.
  writeBytes(kPath, {1, 2, 3});
  ControllerNone controller(2);
  controller.refresh();
  withFile([&](VelFile* readOnly) {
    try {
      controller.writeHistory(readOnly);
      ADD_FAILURE() << "writing through a read handle must fail";
    } catch (const InputFatal& fatal) {
      EXPECT_EQ(fatal.text, u"Error: [File::writeU32] ファイル操作でエラーが発生しました。");
    }
    EXPECT_THROW(replayWriteHeader(readOnly, 1, 2), InputFatal);
  });
}

}  // namespace
