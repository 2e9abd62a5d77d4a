/*
 * Exercises the file layer through its public calls: packs registered in turn and searched with
 * later packs first and case folded, pack-then-disk or disk-only opens, reads and seeks clamped to
 * an entry, malformed packs refused, big-endian and text writes, BOM detection, and teardown. Each
 * test gets its own empty folder under the system temp directory; PackWriter builds the packs
 * there, and the log capture base fixture records entries and closes what a failed test left open.
 * Several tests swap the log sink for a probe that checks, from a second thread, that the layer's
 * lock is free whenever something is logged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/file/tests/PackWriter.h"
#include "framework/file/velFile.h"
#include "framework/file/velFileInternal.h"
#include "framework/log/tests/LogCapture.h"
#include "platform/CodePage.h"

namespace {

class VelFileTest : public VelFrameworkTest {
 protected:
  void SetUp() override {
    VelFrameworkTest::SetUp();
    // The folder is named after the test, and anything a previous run left there is removed before
    // it is created again.
    root_ = std::filesystem::temp_directory_path() /
            ("velfile_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    // The base teardown runs first so that open handles are closed before their files are deleted.
    VelFrameworkTest::TearDown();  // closes whatever a failed test left open
    std::filesystem::remove_all(root_);
  }

  std::string native(const std::string& name) const { return (root_ / name).string(); }
  std::u16string path(const std::string& name) const { return platform::utf8ToUtf16(native(name)); }
  void writeDisk(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories((root_ / name).parent_path());
    std::ofstream(native(name), std::ios::binary) << bytes;
  }
  std::string readDisk(const std::string& name) const {
    std::ifstream in(native(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // One read of at most 4096 bytes; `got` shrinks the string to what was really delivered.
  static std::string readAll(VelFile* file) {
    std::string out(4096, '\0');
    uint32_t got = 0;
    EXPECT_EQ(velFileRead(file, out.data(), static_cast<uint32_t>(out.size()), &got), VEL_OK);
    out.resize(got);
    return out;
  }
  std::string openAndRead(int32_t mode, const std::u16string& p) {
    VelFile* file = velFileOpen(mode, p.c_str(), 0);
    if (file == nullptr) return "<null>";
    std::string content = readAll(file);
    velFileClose(file);
    return content;
  }
  // A pack whose file is closed again can be opened for writing.
  bool closedAgain(const std::string& name) {
    VelFile* writer = velFileOpen(VEL_FILE_MODE_WRITE, path(name).c_str(), 0);
    if (writer == nullptr) return false;
    velFileClose(writer);
    return true;
  }

  std::filesystem::path root_;
};

// base0.dat is registered second, so its entry for the same folded name wins over the first
// pack's.
TEST_F(VelFileTest, LaterPacksShadowEarlierOnesAndLookupsFoldCase) {
  PackWriter().add(u"Data/Shared.TXT", "from first").add(u"data/only1.txt", "one").write(native("base.dat"));
  PackWriter().add(u"data/shared.txt", "from second").write(native("base0.dat"));
  ASSERT_EQ(velFileRegistPack(path("base.dat").c_str()), VEL_OK);
  ASSERT_EQ(velFileRegistPack(path("base0.dat").c_str()), VEL_OK);
  EXPECT_EQ(openAndRead(VEL_FILE_MODE_PACK, u"data/shared.txt"), "from second");
  EXPECT_EQ(openAndRead(VEL_FILE_MODE_PACK, u"DATA/Only1.txt"), "one");
  EXPECT_EQ(velFileIsExist(VEL_FILE_MODE_PACK, u"Data/SHARED.txt"), VEL_OK);
  // A folder prefix is not an entry of its own.
  EXPECT_EQ(velFileIsExist(VEL_FILE_MODE_PACK, u"data/"), VEL_NOT_FOUND);
  EXPECT_EQ(velFileIsExist(VEL_FILE_MODE_PACK, u"data/missing.txt"), VEL_NOT_FOUND);
  VelFile* file = velFileOpen(VEL_FILE_MODE_PACK, u"DATA/SHARED.TXT", 0);
  ASSERT_NE(file, nullptr);
  // The name comes back as the winning pack spells it, not as the lookup spelled it.
  EXPECT_EQ(std::u16string(velFileGetName(file)), u"data/shared.txt");
  velFileClose(file);
}

// Mode 0 (VEL_FILE_MODE_PACK) looks in the registered packs before the disk; mode 1
// (VEL_FILE_MODE_DISK) goes to the disk only.
TEST_F(VelFileTest, PackEntryBeforeDiskInModeZeroDiskOnlyInModeOne) {
  writeDisk("pack/a.txt", "disk");
  const std::u16string name = path("pack/a.txt");
  PackWriter().add(name, "packed").write(native("p.dat"));
  ASSERT_EQ(velFileRegistPack(path("p.dat").c_str()), VEL_OK);
  EXPECT_EQ(openAndRead(VEL_FILE_MODE_PACK, name), "packed");
  EXPECT_EQ(openAndRead(VEL_FILE_MODE_DISK, name), "disk");
  EXPECT_EQ(velFileIsExist(VEL_FILE_MODE_DISK, path("pack/none.txt").c_str()), VEL_NOT_FOUND);
  EXPECT_EQ(velFileIsExist(VEL_FILE_MODE_DISK, path("pack").c_str()), VEL_NOT_FOUND);  // a folder
}

// "A" folds to the same name as "a"; inside one pack the earlier record is the one kept. "b" sits
// right after "a", so any read past a's ten bytes would show SENTINEL.
TEST_F(VelFileTest, ReadsStopAtTheEntryEndAndDuplicateNamesKeepTheFirst) {
  PackWriter()
      .add(u"a", "0123456789")
      .add(u"b", "SENTINEL")
      .add(u"A", "shadowed by the first")
      .write(native("p.dat"));
  ASSERT_EQ(velFileRegistPack(path("p.dat").c_str()), VEL_OK);
  VelFile* file = velFileOpen(VEL_FILE_MODE_PACK, u"a", 0);
  ASSERT_NE(file, nullptr);
  char buf[64];
  uint32_t got = 0;
  // 4 bytes, then a request for 60 that gets the remaining 6, then a request that gets 0 at the
  // entry end.
  ASSERT_EQ(velFileRead(file, buf, 4, &got), VEL_OK);
  EXPECT_EQ(std::string(buf, got), "0123");
  ASSERT_EQ(velFileRead(file, buf, 60, &got), VEL_OK);
  EXPECT_EQ(std::string(buf, got), "456789");
  ASSERT_EQ(velFileRead(file, buf, 60, &got), VEL_OK);
  EXPECT_EQ(got, 0u);
  uint32_t word = 0;
  // A fixed-size read with too few bytes left is an error, unlike the plain read above.
  EXPECT_EQ(velFileReadU32(file, &word), VEL_IO_ERROR);
  uint64_t size = 0;
  EXPECT_EQ(velFileGetSize(file, &size), VEL_OK);
  EXPECT_EQ(size, 10u);
  velFileClose(file);
}

// A name without an extension gets ".png" appended before the lookup.
TEST_F(VelFileTest, ImageLookupAppendsPng) {
  PackWriter().add(u"img/title.png", "PNG").add(u"img/dot.png", "DOT").write(native("p.dat"));
  ASSERT_EQ(velFileRegistPack(path("p.dat").c_str()), VEL_OK);
  EXPECT_EQ(velFileIsExistImage(u"img/title"), VEL_OK);
  EXPECT_EQ(velFileIsExistImage(u"img/title.png"), VEL_OK);
  // A name that already ends in '.' gets only "png" appended, giving "img/dot.png".
  EXPECT_EQ(velFileIsExistImage(u"img/dot."), VEL_OK);  // no second '.'
  EXPECT_EQ(velFileIsExistImage(u"img/none"), VEL_NOT_FOUND);
  VelFile* file = velFileOpenImage(u"IMG/Title", VEL_FILE_MODE_PACK);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(readAll(file), "PNG");
  velFileClose(file);
  // The image exists only in the pack, so disk mode finds nothing.
  EXPECT_EQ(velFileOpenImage(u"img/title", VEL_FILE_MODE_DISK), nullptr);
}

// Each case writes bad.dat afresh and checks that it is refused, that its file is closed again and
// that none of its entries became visible. `logged` says whether the refusal is reported as a
// warning; a wrong magic, a non-zero word or a header cut short are refused without an entry.
TEST_F(VelFileTest, MalformedPacksAreRefusedAndClosed) {
  struct Case {
    const char* what;
    PackWriter pack;
    size_t cutTo;
    bool logged;
  };
  auto base = [] { return PackWriter().add(u"name", "data").add(u"other", "more"); };
  std::vector<Case> cases;
  {
    PackWriter p = base();
    p.magic = 0x41414644;
    cases.push_back({"bad magic", p, SIZE_MAX, false});
  }
  {
    PackWriter p = base();
    p.zeroWord = 1;
    cases.push_back({"non-zero word", p, SIZE_MAX, false});
  }
  {
    PackWriter p = base();
    p.countOverride = 0x7FFFFFFF;
    cases.push_back({"count larger than the file", p, SIZE_MAX, true});
  }
  {
    PackWriter p = base();
    // With 3 records claimed, the third record is read from the bytes of "data" and "more", and
    // the sizes it yields do not fit the file.
    p.countOverride = 3;  // one entry more than the table holds: its read runs into the data
    cases.push_back({"count beyond the table", p, SIZE_MAX, true});
  }
  {
    PackWriter p = base();
    p.lastNameLengthOverride = 0xFFFFFFFF;
    cases.push_back({"name length overflow", p, SIZE_MAX, true});
  }
  {
    PackWriter p = base();
    p.lastSizeOverride = INT64_MAX;
    cases.push_back({"size overflow", p, SIZE_MAX, true});
  }
  {
    PackWriter p = base();
    // The real last entry holds 4 bytes ("more"), so a size of 5 ends one byte after the file.
    p.lastSizeOverride = 5;  // one byte past the end of the file
    cases.push_back({"data beyond the end", p, SIZE_MAX, true});
  }
  // The 20-byte header is followed by the first name length (offsets 20 to 23) and the 8-byte name
  // "name" (24 to 31); cutting at 30 leaves that name incomplete.
  cases.push_back({"cut name", base(), 30, true});
  // A cut at 10 falls inside the reserved bytes, before the count.
  cases.push_back({"cut header", base(), 10, false});
  for (const Case& c : cases) {
    logged().clear();
    c.pack.write(native("bad.dat"), c.cutTo);
    EXPECT_EQ(velFileRegistPack(path("bad.dat").c_str()), VEL_IO_ERROR) << c.what;
    EXPECT_TRUE(closedAgain("bad.dat")) << c.what;
    EXPECT_EQ(velFileIsExist(VEL_FILE_MODE_PACK, u"name"), VEL_NOT_FOUND) << c.what;
    EXPECT_EQ(!logged().empty(), c.logged) << c.what;
    for (const auto& [level, text] : logged()) {
      EXPECT_EQ(level, VEL_LOG_WARNING);
      EXPECT_EQ(text.rfind(u"Warning: [velFileRegistPack] ", 0), 0u) << utf8(text);
    }
  }
  // A pack file that does not exist gives a distinct code from a malformed one.
  EXPECT_EQ(velFileRegistPack(path("missing.dat").c_str()), VEL_NOT_FOUND);
  // The exact fit is accepted.
  base().write(native("good.dat"));
  // The same two entries with true sizes end exactly at the file's last byte.
  EXPECT_EQ(velFileRegistPack(path("good.dat").c_str()), VEL_OK);
  EXPECT_EQ(openAndRead(VEL_FILE_MODE_PACK, u"other"), "more");
}

// The window module's log writer writes its file through this layer while it holds the log's lock.
// A refusal logged with the layer's lock still held would take the two locks in the other order,
// and two threads doing both at once would wait on each other for ever.
bool g_fileLockFreeForOthers = false;
int g_refusalEntries = 0;
std::vector<std::u16string> g_probedEntries;
// Runs for each log entry while the entry is being written. The other thread must be a separate
// thread, because the lock admits its holder again and would report itself free. Only the last
// entry's result stays in g_fileLockFreeForOthers.
void lockProbeSink(int32_t, const char16_t* text) {
  g_probedEntries.emplace_back(text);
  if (std::u16string_view(text).find(u"velFileRegistPack") != std::u16string_view::npos) ++g_refusalEntries;
  std::thread other([] {
    g_fileLockFreeForOthers = velFileGetLock()->tryEnter();
    if (g_fileLockFreeForOthers) velFileGetLock()->leave();
  });
  other.join();
}

// The count 0x7FFFFFFF cannot fit the file, which gives a logged refusal as in the malformed
// cases.
TEST_F(VelFileTest, RefusalIsLoggedAfterTheLayerLockIsReleased) {
  PackWriter p = PackWriter().add(u"name", "data");
  p.countOverride = 0x7FFFFFFF;
  p.write(native("bad.dat"));
  g_refusalEntries = 0;
  g_probedEntries.clear();
  g_fileLockFreeForOthers = false;
  velLogSetSink(lockProbeSink);
  EXPECT_EQ(velFileRegistPack(path("bad.dat").c_str()), VEL_IO_ERROR);
  // The capture sink is put back before the checks, so a failed expectation still leaves later
  // tests logging normally.
  velLogSetSink(LogCapture::sink);
  EXPECT_EQ(g_refusalEntries, 1);
  EXPECT_TRUE(g_fileLockFreeForOthers);
}

// The same for an exhausted heap met under the lock: the fatal report comes after the release, and
// the layer is left as it was before the call.
TEST_F(VelFileTest, OutOfMemoryIsReportedAfterTheLayerLockIsReleased) {
  writeDisk("plain.bin", "abc");
  PackWriter().add(u"name", "data").write(native("good.dat"));
  const std::u16string plain = path("plain.bin");
  const std::u16string pack = path("good.dat");
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"open", [&] { velFileOpen(VEL_FILE_MODE_DISK, plain.c_str(), 0); }},
      {"register", [&] { velFileRegistPack(pack.c_str()); }},
  };
  for (const Case& c : cases) {
    g_probedEntries.clear();
    g_fileLockFreeForOthers = false;
    velLogSetSink(lockProbeSink);
    velFileFailNextAllocationForTests();
    EXPECT_THROW(c.call(), VelFatalEntry) << c.what;
    velLogSetSink(LogCapture::sink);
    EXPECT_TRUE(g_fileLockFreeForOthers) << c.what;
    ASSERT_EQ(g_probedEntries.size(), 1u) << c.what;
    EXPECT_EQ(g_probedEntries[0], u"Error: Out of memory.") << c.what;
  }
  // After both failures the same disk file and pack still open and register, so nothing was left
  // half built.
  EXPECT_EQ(openAndRead(VEL_FILE_MODE_DISK, plain), "abc");
  EXPECT_EQ(velFileRegistPack(pack.c_str()), VEL_OK);
  EXPECT_EQ(openAndRead(VEL_FILE_MODE_PACK, u"name"), "data");
}

// The same random sequence of reads and seeks runs against the plain file on disk and against the
// pack entry holding the same bytes. "entry" lies between two other entries, so a read that
// crossed its bounds would differ from `data`.
TEST_F(VelFileTest, RandomReadsAndSeeksMatchTheData) {
  std::mt19937 rng(7);
  std::string data(5000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  writeDisk("plain.bin", data);
  PackWriter()
      .add(u"lead", std::string(333, 'L'))
      .add(u"entry", data)
      .add(u"tail", "TAIL")
      .write(native("p.dat"));
  ASSERT_EQ(velFileRegistPack(path("p.dat").c_str()), VEL_OK);
  // The plain file is opened in mode 0 too; it is not in the pack, so the lookup falls through to
  // the disk.
  for (const std::u16string& name : {path("plain.bin"), std::u16string(u"entry")}) {
    VelFile* file = velFileOpen(VEL_FILE_MODE_PACK, name.c_str(), 0);
    ASSERT_NE(file, nullptr);
    uint64_t pos = 0;
    std::string buf(3000, '\0');
    for (int op = 0; op < 400; ++op) {
      if (rng() % 3 == 0) {
        // The target lies in [0, size]. Origin 0 counts from the start, 1 from the current
        // position and 2 from the end, so for target 1000 at pos 400 the offsets are 1000, 600 and
        // -4000.
        const int64_t target = static_cast<int64_t>(rng() % (data.size() + 1));
        const int origin = static_cast<int>(rng() % 3);
        const int64_t offset = origin == 0   ? target
                               : origin == 1 ? target - static_cast<int64_t>(pos)
                                             : target - static_cast<int64_t>(data.size());
        ASSERT_EQ(velFileSeek(file, offset, origin), VEL_OK);
        pos = static_cast<uint64_t>(target);
      } else {
        const uint32_t n = rng() % 2 ? rng() % 40 : rng() % 3000;
        uint32_t got = 0;
        ASSERT_EQ(velFileRead(file, buf.data(), n, &got), VEL_OK);
        // The read is clamped at the end: with pos 4990 a request for 40 yields 10.
        const uint64_t expect = std::min<uint64_t>(n, data.size() - pos);
        ASSERT_EQ(got, expect) << op;
        ASSERT_EQ(buf.substr(0, got), data.substr(pos, got)) << op;
        pos += got;
      }
      uint64_t tell = 0;
      velFileTell(file, &tell);
      ASSERT_EQ(tell, pos);
    }
    velFileClose(file);
  }
}

// Seeking to the size itself is allowed. A seek past either end, an overflowing offset or an
// unknown origin fails, and the position is then back at 0, as the tell after offset 11 and the
// read of '0' after the failed seeks show.
TEST_F(VelFileTest, SeekBoundsAndOrigins) {
  writeDisk("f.bin", "0123456789");
  VelFile* file = velFileOpen(VEL_FILE_MODE_DISK, path("f.bin").c_str(), 0);
  ASSERT_NE(file, nullptr);
  uint64_t pos = 0;
  EXPECT_EQ(velFileSeek(file, 10, 0), VEL_OK);
  EXPECT_EQ(velFileSeek(file, -3, 1), VEL_OK);
  velFileTell(file, &pos);
  EXPECT_EQ(pos, 7u);
  EXPECT_EQ(velFileSeek(file, 11, 0), VEL_IO_ERROR);
  velFileTell(file, &pos);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(velFileSeek(file, 5, 0), VEL_OK);
  EXPECT_EQ(velFileSeek(file, -1, 0), VEL_IO_ERROR);
  EXPECT_EQ(velFileSeek(file, INT64_MAX, 2), VEL_IO_ERROR);
  EXPECT_EQ(velFileSeek(file, 0, 3), VEL_IO_ERROR);
  char c = 0;
  uint32_t got = 0;
  velFileRead(file, &c, 1, &got);
  EXPECT_EQ(c, '0');
  // A file opened for reading refuses a flush.
  EXPECT_EQ(velFileFlush(file), VEL_REFUSED);
  velFileClose(file);
}

TEST_F(VelFileTest, SharingRules) {
  writeDisk("s.txt", "x");
  const std::u16string p = path("s.txt");
  VelFile* reader = velFileOpen(VEL_FILE_MODE_DISK, p.c_str(), 0);
  ASSERT_NE(reader, nullptr);
  VelFile* second = velFileOpen(VEL_FILE_MODE_PACK, p.c_str(), 0);
  // A second reader of the same file, even through the pack mode, is accepted.
  EXPECT_NE(second, nullptr);  // readers share one descriptor
  EXPECT_EQ(velFileOpen(VEL_FILE_MODE_WRITE, p.c_str(), VEL_FILE_CREATE), nullptr);
  velFileClose(reader);
  velFileClose(second);
  // Mode 3 opens a writer without VEL_FILE_CREATE, and while it is open every mode, including a
  // second writer, is refused.
  VelFile* writer = velFileOpen(3, p.c_str(), 0);
  ASSERT_NE(writer, nullptr);
  for (int32_t mode : {0, 1, 2, 3}) EXPECT_EQ(velFileOpen(mode, p.c_str(), 0), nullptr) << mode;
  velFileClose(writer);
  // Without VEL_FILE_CREATE a write open does not create a missing file.
  EXPECT_EQ(velFileOpen(VEL_FILE_MODE_WRITE, path("absent.txt").c_str(), 0), nullptr);  // no create flag
  EXPECT_EQ(velFileOpen(7, p.c_str(), 0), nullptr);
}

TEST_F(VelFileTest, RelativePathsResolveAgainstTheProgramFolder) {
  // Resolves the folder holding the test binary through /proc/self/exe, the folder a relative name
  // is resolved against.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const std::filesystem::path file = program / "velfile_relative_test.txt";
  std::ofstream(file, std::ios::binary) << "beside the program";
  // Both "./name" and the bare name resolve to the same file beside the program.
  const std::string content = openAndRead(VEL_FILE_MODE_DISK, u"./velfile_relative_test.txt");
  EXPECT_EQ(velFileIsExist(VEL_FILE_MODE_DISK, u"velfile_relative_test.txt"), VEL_OK);
  // The file is removed before the checks so a failing check does not leave it beside the binary.
  std::filesystem::remove(file);
  EXPECT_EQ(content, "beside the program");
}

// VEL_FILE_SCRAMBLE applies the pack's offset XOR to a plain disk file: reading plain bytes yields
// scrambled ones, and writing those back with the flag restores the plain bytes.
TEST_F(VelFileTest, ScrambleFlagRoundTrip) {
  std::string plain;
  for (int i = 0; i < 700; ++i) plain += static_cast<char>(i * 7);
  writeDisk("s.bin", plain);
  VelFile* file = velFileOpen(VEL_FILE_MODE_DISK, path("s.bin").c_str(), VEL_FILE_SCRAMBLE);
  ASSERT_NE(file, nullptr);
  const std::string read = readAll(file);
  velFileClose(file);
  ASSERT_EQ(read.size(), plain.size());
  for (size_t k = 0; k < plain.size(); ++k)
    ASSERT_EQ(static_cast<uint8_t>(read[k]), static_cast<uint8_t>(plain[k] ^ (k & 0xFF)));
  VelFile* writer =
      velFileOpen(VEL_FILE_MODE_WRITE, path("s.bin").c_str(), VEL_FILE_CREATE | VEL_FILE_SCRAMBLE);
  ASSERT_NE(writer, nullptr);
  uint32_t put = 0;
  // In pieces that straddle the buffer: the offsets must follow the file, not the buffer.
  EXPECT_EQ(velFileWrite(writer, read.data(), 100, &put), VEL_OK);
  EXPECT_EQ(velFileWrite(writer, read.data() + 100, 600, &put), VEL_OK);
  velFileClose(writer);
  EXPECT_EQ(readDisk("s.bin"), plain);
}

// Values are written big-endian: 4 + 8 + 4 bytes, then two UTF-16 units of 2 bytes each, 20 bytes
// in all.
TEST_F(VelFileTest, WritingBigEndianHelpersTellSizeAndTruncate) {
  VelFile* writer = velFileOpen(VEL_FILE_MODE_WRITE, path("w.bin").c_str(), VEL_FILE_CREATE);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(velFileWriteU32(writer, 0x01020304), VEL_OK);
  EXPECT_EQ(velFileWriteU64(writer, 0x05060708090A0B0Cull), VEL_OK);
  EXPECT_EQ(velFileWriteF32(writer, 1.0f), VEL_OK);
  EXPECT_EQ(velFileWriteChars(writer, u"\u3042A", 2), VEL_OK);
  uint64_t pos = 0;
  uint64_t size = 99;
  velFileTell(writer, &pos);
  EXPECT_EQ(pos, 20u);  // pending bytes count
  velFileGetSize(writer, &size);
  EXPECT_EQ(size, 0u);  // nothing flushed yet
  EXPECT_EQ(velFileFlush(writer), VEL_OK);
  velFileGetSize(writer, &size);
  EXPECT_EQ(size, 20u);
  // Truncating at 8 keeps the u32 and the first half of the u64: 01 to 08.
  EXPECT_EQ(velFileSeek(writer, 8, 0), VEL_OK);
  EXPECT_EQ(velFileTruncate(writer), VEL_OK);
  EXPECT_EQ(velFileCommit(writer), VEL_OK);
  velFileClose(writer);
  EXPECT_EQ(readDisk("w.bin"), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));

  // The bytes decode as 0x00000102 (258), then 0xFF00000000000001, then the units 0x3042 and
  // 0x0041, which leaves a single 0x00 byte at the end.
  writeDisk("r.bin", std::string("\x00\x00\x01\x02\xFF\x00\x00\x00\x00\x00\x00\x01\x30\x42\x00\x41\x00", 17));
  VelFile* reader = velFileOpen(VEL_FILE_MODE_DISK, path("r.bin").c_str(), 0);
  ASSERT_NE(reader, nullptr);
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  char16_t chars[3] = {};
  EXPECT_EQ(velFileReadU32(reader, &u32), VEL_OK);
  EXPECT_EQ(u32, 258u);
  EXPECT_EQ(velFileReadU64(reader, &u64), VEL_OK);
  EXPECT_EQ(u64, 0xFF00000000000001ull);
  EXPECT_EQ(velFileReadChars(reader, chars, 2), VEL_OK);
  EXPECT_EQ(std::u16string(chars), u"\u3042A");
  EXPECT_EQ(velFileReadChars(reader, chars, 1), VEL_IO_ERROR);  // one byte left
  uint32_t put = 0;
  // A file opened for reading refuses writes.
  EXPECT_EQ(velFileWrite(reader, "x", 1, &put), VEL_IO_ERROR);
  velFileClose(reader);
}

// /dev/full accepts the open and refuses every write with no space left. Writes that fit the
// buffer succeed until a flush reaches the device, so the errors surface at the flush, the larger
// write, the text write and the commit.
TEST_F(VelFileTest, FailedWritesReportTheirCodes) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  VelFile* full = velFileOpen(VEL_FILE_MODE_WRITE, u"/dev/full", 0);
  ASSERT_NE(full, nullptr);
  const std::string block(1500, 'x');
  uint32_t put = 0;
  EXPECT_EQ(velFileWrite(full, block.data(), 100, &put), VEL_OK);  // still buffered
  EXPECT_NE(velFileFlush(full), VEL_OK);
  EXPECT_EQ(velFileWrite(full, block.data(), 1500, &put), VEL_IO_ERROR);  // the buffer flush fails
  uint32_t units = 0;
  const std::u16string text(1100, u'a');
  EXPECT_EQ(velFileWriteText(full, &units, text.c_str(), static_cast<uint32_t>(text.size())), VEL_IO_ERROR);
  // `units` reports how much of the text was taken before the failure, fewer than all 1100.
  EXPECT_LT(units, text.size());
  EXPECT_EQ(velFileWriteU32(full, 1), VEL_OK);
  EXPECT_EQ(velFileCommit(full), VEL_NO_ROOM);
  velFileClose(full);
}

// CRLF, LF, CR and LF CR each become one CRLF; two LFs become two line breaks. The count treats
// each break as one unit, so "a\nb" counts 3 and "a\n\nb" counts 4. Text is written as UTF-8 after
// a BOM that only the first write of a file adds.
TEST_F(VelFileTest, WriteTextBomOnceAndLineEnds) {
  const struct {
    std::u16string text;
    std::string bytes;
    uint32_t count;
  } cases[] = {
      {u"a\r\nb", "a\r\nb", 3}, {u"a\nb", "a\r\nb", 3},       {u"a\rb", "a\r\nb", 3},
      {u"a\n\rb", "a\r\nb", 3}, {u"a\n\nb", "a\r\n\r\nb", 4}, {u"\u00e9\u3042", "\xC3\xA9\xE3\x81\x82", 2},
  };
  for (const auto& c : cases) {
    VelFile* file = velFileOpen(VEL_FILE_MODE_WRITE, path("t.txt").c_str(), VEL_FILE_CREATE);
    ASSERT_NE(file, nullptr);
    uint32_t count = 0;
    EXPECT_EQ(velFileWriteText(file, &count, c.text.c_str(), static_cast<uint32_t>(c.text.size())), VEL_OK);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(velFileWriteText(file, &count, u"!", 1), VEL_OK);  // no second BOM
    velFileClose(file);
    EXPECT_EQ(readDisk("t.txt"), "\xEF\xBB\xBF" + c.bytes + "!") << utf8(c.text);
  }
  VelFile* reader = velFileOpen(VEL_FILE_MODE_DISK, path("t.txt").c_str(), VEL_FILE_TEXT);
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(velFileHasBom(reader));
  char first = 0;
  uint32_t got = 0;
  velFileRead(reader, &first, 1, &got);
  // The BOM is reported by velFileHasBom but still sits at position 0 for the reader.
  EXPECT_EQ(static_cast<uint8_t>(first), 0xEF);  // the position is not moved past the BOM
  velFileClose(reader);
}

// "skip" shifts the start of text.txt's data to an offset past the pack's start, so the BOM can
// only be seen once the bytes are unscrambled with their offsets in the pack.
TEST_F(VelFileTest, BomIsSeenThroughThePackScramble) {
  PackWriter()
      .add(u"skip", "xy")
      .add(u"text.txt", "\xEF\xBB\xBFhello")
      .add(u"bin", "abc")
      .write(native("p.dat"));
  ASSERT_EQ(velFileRegistPack(path("p.dat").c_str()), VEL_OK);
  VelFile* text = velFileOpen(VEL_FILE_MODE_PACK, u"text.txt", VEL_FILE_TEXT);
  VelFile* bin = velFileOpen(VEL_FILE_MODE_PACK, u"bin", VEL_FILE_TEXT);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(bin, nullptr);
  EXPECT_TRUE(velFileHasBom(text));
  EXPECT_FALSE(velFileHasBom(bin));
  velFileClose(text);
  velFileClose(bin);
}

// velCoreTerm closes the open disk file, the open pack entry and the registered pack. After the
// next init the pack is gone, and closedAgain shows both files free for a writer.
TEST_F(VelFileTest, TeardownClosesEverything) {
  writeDisk("open.txt", "x");
  PackWriter().add(u"a", "b").write(native("p.dat"));
  ASSERT_EQ(velFileRegistPack(path("p.dat").c_str()), VEL_OK);
  ASSERT_NE(velFileOpen(VEL_FILE_MODE_DISK, path("open.txt").c_str(), 0), nullptr);
  ASSERT_NE(velFileOpen(VEL_FILE_MODE_PACK, u"a", 0), nullptr);
  velCoreTerm();
  velCoreInit();
  EXPECT_EQ(velFileIsExist(VEL_FILE_MODE_PACK, u"a"), VEL_NOT_FOUND);
  EXPECT_TRUE(closedAgain("open.txt"));
  EXPECT_TRUE(closedAgain("p.dat"));
}

}  // namespace
