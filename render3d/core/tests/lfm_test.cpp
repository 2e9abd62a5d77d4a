// The resource-file door: pack table, override routing, extension search and the masked readers.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/LExceptGame.h"
#include "base/DApplication.h"
#include "base/DData.h"
#include "base/DString.h"
#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

namespace fs = std::filesystem;

namespace {

// The program's code page, as the layer's reports are written.
std::string sjis(std::u16string_view text) { return platform::utf16ToMultiByte(text); }

void put32(std::string& s, uint32_t v) {
  // Little-endian, lowest byte first: 0x11223344 becomes 44 33 22 11.
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}

// Stores bytes as the data files do: each one XORed with its own position.
std::string masked(const std::string& plain, uint32_t start = 0) {
  std::string s = plain;
  // The mask is the position cut to 8 bits, so it repeats every 256 bytes; with start 0, byte
  // 0x1FE is XORed with 0xFE and byte 0x200 with 0x00.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(s[i] ^ static_cast<char>(start + i));
  return s;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of the statement, so the file is complete before any
  // test opens it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A "DMF " archive of the given entries.
std::string archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Layout: "DMF ", a u32 entry count, then for each entry a u32 name length, the name, a u32
  // absolute data offset and a u32 size; the data of all entries follows in order.
  std::string index = "DMF ";
  put32(index, static_cast<uint32_t>(entries.size()));
  size_t indexSize = index.size();
  // The index's full size is summed before it is built, so offsets can be absolute. For the single
  // entry "inner/a.bin": 8 + 12 + 11 = 31, so its data starts at byte 31.
  for (const auto& e : entries) indexSize += 12 + e.first.size();
  std::string data;
  for (const auto& e : entries) {
    put32(index, static_cast<uint32_t>(e.first.size()));
    index += e.first;
    put32(index, static_cast<uint32_t>(indexSize + data.size()));
    put32(index, static_cast<uint32_t>(e.second.size()));
    data += e.second;
  }
  return index + data;
}

// Records what the override is asked; names in `present` exist.
class RecordingOverride : public LFmOverride {
 public:
  bool IsDataExist(const char* name) override {
    // Every name is recorded in call order, and only exact, case-sensitive matches with `present`
    // count as existing.
    asked.push_back(name);
    for (const std::string& p : present)
      if (p == name) return true;
    return false;
  }
  // Records the name and flags and reports success without touching the stream, so opening never
  // fails through this override.
  bool OpenData(kosm::DData&, const char* name, uint32_t flags) override {
    opened.push_back(name);
    openFlags = flags;
    return true;
  }
  std::vector<std::string> present;
  std::vector<std::string> asked;
  std::vector<std::string> opened;
  uint32_t openFlags = 0;
};

class Lfm : public ::testing::Test {
 protected:
  // Each test gets a fresh folder named after itself and used as the program folder. Report flags
  // 0 and level 0 keep every log line without any box, and lfmInit runs only after gApplication
  // points at this fixture's application.
  void SetUp() override {
    dir = fs::path(TALVERIN_BINARY_DIR) / "render3d-lfm" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Names are appended straight after this path, so the trailing slash is what gives dir +
    // "/loose.bin".
    application.exeDirectory.Assign((dir.string() + "/").c_str());
    kosm::gApplication = &application;
    previousSink = platform::setDebugOutputSink([this](std::string_view text) { log += text; });
    l3dReportFlags = 0;
    l3dLogLevel = 0;
    lfmInit();
  }
  void TearDown() override {
    // lfmTerm runs while gApplication still points at the fixture's application.
    lfmTerm();
    kosm::gApplication = nullptr;
    platform::setDebugOutputSink(previousSink);
    l3dTermCommon();
  }
  // Registers through the base pointer and returns the concrete one, so tests can set `present`
  // and read the records. A second registration throws LExceptGame.
  kosm::rcptr<RecordingOverride> installOverride() {
    kosm::rcptr<RecordingOverride> o;
    o.New();
    lfmRegistOverride(kosm::rcptr<LFmOverride>(o));
    return o;
  }
  void openStream(kosm::DData& stream, const std::string& bytes) {
    writeFile(dir / "stream.bin", bytes);
    // An ASSERT inside a void helper only returns from the helper, so the calling test carries on.
    ASSERT_TRUE(stream.Open((dir / "stream.bin").string().c_str(), kosm::DData::kRead));
  }

  fs::path dir;
  kosm::DApplication application;
  platform::DebugOutputSink previousSink;
  std::string log;
};

TEST_F(Lfm, PacksAreFoundAgainInAnyCaseAndBadIndicesAreFatal) {
  // The unnamed pack is index 0 and the first named pack is 1; names are matched without regard to
  // case.
  EXPECT_EQ(lfmRegistPack(""), 0u);
  EXPECT_EQ(lfmRegistPack("Data"), 1u);
  EXPECT_EQ(lfmRegistPack("dATA"), 1u);
  EXPECT_EQ(lfmRegistPack(""), 0u);
  // Growth past one block of 32 keeps every earlier record.
  for (int i = 0; i < 40; ++i) {
    // Appended rather than "p" + to_string: g++ 12 at -O3 reports a false overlap in the latter.
    std::string name = "p";
    name += std::to_string(i);
    lfmRegistPack(name.c_str());
  }
  EXPECT_EQ(lfmRegistPack("DATA"), 1u);
  // p0 got index 2, so p39 is 2 + 39 = 41, and 42 below is one past the last valid index.
  EXPECT_EQ(lfmRegistPack("P39"), 41u);
  char buf[kLfmNameSize];
  EXPECT_THROW(lfmGetPackFileName(42, buf, "x"), LExceptGame);
  EXPECT_NE(log.find(sjis(u"[lfmGetPackFileName] パック番号が異常(42)")), std::string::npos);
  EXPECT_THROW(lfmIsPackDataExist(99, "x"), LExceptGame);
  EXPECT_NE(log.find(sjis(u"[lfmIsPackDataExist] パック番号が異常(99)")), std::string::npos);
  kosm::DData stream;
  EXPECT_THROW(lfmOpenPackData(43, stream, "x"), LExceptGame);
  EXPECT_NE(log.find(sjis(u"[lfmOpenPackData] パック番号が異常(43)")), std::string::npos);
}

TEST_F(Lfm, OverrideGetsBareNamesForExistenceAndPackPathsForOpening) {
  const uint32_t unnamed = lfmRegistPack("");
  const uint32_t named = lfmRegistPack("stage");
  kosm::rcptr<RecordingOverride> o = installOverride();
  o->present = {"model.dgo"};
  EXPECT_TRUE(lfmIsPackDataExist(named, "model.dgo"));
  EXPECT_FALSE(lfmIsPackDataExist(unnamed, "other"));
  // Existence is asked with the bare name, whatever the pack.
  EXPECT_EQ(o->asked, (std::vector<std::string>{"model.dgo", "other"}));
  kosm::DData stream;
  lfmOpenPackData(named, stream, "model.dgo");
  lfmOpenPackData(unnamed, stream, "model.dgo");
  // Opening a named pack passes "pack/name", and the unnamed pack passes the bare name.
  EXPECT_EQ(o->opened, (std::vector<std::string>{"stage/model.dgo", "model.dgo"}));
  EXPECT_EQ(o->openFlags, kosm::DData::kRead);
  char buf[kLfmNameSize];
  // Backslashes in the name come out as forward slashes.
  EXPECT_STREQ(lfmGetPackFileName(named, buf, "a\\b"), "stage/a/b");
  // A second override is refused; clearing and registering again is allowed.
  EXPECT_THROW(installOverride(), LExceptGame);
  EXPECT_NE(log.find(sjis(u"[lfmRegistOverride] すでにoverrideされている")), std::string::npos);
  // Registering null clears the override, so a new one is accepted.
  lfmRegistOverride(nullptr);
  installOverride();
}

TEST_F(Lfm, TheFourWaysAFileIsOpened) {
  writeFile(dir / "arc.dmf", archive({{"inner/a.bin", "ARCHIVED"}}));
  writeFile(dir / "loose.bin", "LOOSE");
  writeFile(dir / "folder/b.bin", "NAMED");
  const uint32_t unnamed = lfmRegistPack("");
  const uint32_t arc = lfmRegistPack("arc");
  const uint32_t folder = lfmRegistPack("folder");
  // The zero-filled buffer keeps the result terminated; at most 31 bytes are read.
  auto read = [](kosm::DData& stream) {
    char text[32] = {};
    stream.Read(text, sizeof text - 1);
    return std::string(text);
  };
  char buf[kLfmNameSize];

  // Names inside an archive are matched without regard to case, yet the pack's file name still
  // reads arc/inner/a.bin.
  EXPECT_TRUE(lfmIsPackDataExist(arc, "INNER/A.BIN"));
  EXPECT_FALSE(lfmIsPackDataExist(arc, "loose.bin"));
  EXPECT_STREQ(lfmGetPackFileName(arc, buf, "inner/a.bin"), "arc/inner/a.bin");
  kosm::DData a;
  lfmOpenPackData(arc, a, "inner/a.bin");
  EXPECT_EQ(read(a), "ARCHIVED");
  kosm::DData missing;
  // A name missing from the archive logs a message naming both the pack and the file, then throws.
  EXPECT_THROW(lfmOpenPackData(arc, missing, "nope"), LExceptGame);
  EXPECT_NE(log.find(sjis(u"[lfmOpenPackData] 指定パック\"arc\"にファイル\"nope\"は存在しません")),
            std::string::npos);

  EXPECT_TRUE(lfmIsPackDataExist(unnamed, "loose.bin"));
  EXPECT_FALSE(lfmIsPackDataExist(unnamed, "folder"));  // a folder is no file
  // The whole name, whatever the depth of the test's folder; the buffer form keeps what fits.
  const auto bufferForm = [](const std::string& whole) { return whole.substr(0, kLfmNameSize - 1); };
  EXPECT_EQ(lfmPackFileName(unnamed, "loose.bin"), dir.string() + "/loose.bin");
  EXPECT_EQ(std::string(lfmGetPackFileName(unnamed, buf, "loose.bin")),
            bufferForm(dir.string() + "/loose.bin"));
  kosm::DData b;
  lfmOpenPackData(unnamed, b, "loose.bin");
  EXPECT_EQ(read(b), "LOOSE");

  // A named pack without an archive finds files in the folder of the same name below the program
  // folder.
  EXPECT_TRUE(lfmIsPackDataExist(folder, "b.bin"));
  EXPECT_EQ(lfmPackFileName(folder, "b.bin"), dir.string() + "/folder/b.bin");
  EXPECT_EQ(std::string(lfmGetPackFileName(folder, buf, "b.bin")),
            bufferForm(dir.string() + "/folder/b.bin"));
  kosm::DData c;
  lfmOpenPackData(folder, c, "b.bin");
  EXPECT_EQ(read(c), "NAMED");

  kosm::DData d;
  EXPECT_THROW(lfmOpenPackData(folder, d, "none.bin"), LExceptGame);
  // A failed open logs the full path it tried.
  EXPECT_NE(log.find(sjis(u"ファイル \"") + dir.string() + sjis(u"/folder/none.bin\" を開けませんでした。")),
            std::string::npos);
}

TEST_F(Lfm, LooseFilesBelowAProgramFolderOfAnyDepth) {
  // The program's folder is the machine's: longer than any name buffer, it is taken whole, while the
  // names of the packs after it keep their own sizes.
  const fs::path deep = dir / std::string(150, 'p') / std::string(150, 'q') / "prog";
  writeFile(deep / "loose.bin", "LOOSE");
  writeFile(deep / "folder/b.bin", "NAMED");
  writeFile(deep.parent_path() / "up.bin", "UP");
  // Changed after SetUp's lfmInit, and the names below still follow the new folder.
  application.exeDirectory.Assign((deep.string() + "/").c_str());
  const uint32_t unnamed = lfmRegistPack("");
  const uint32_t folder = lfmRegistPack("folder");
  auto read = [](kosm::DData& stream) {
    char text[32] = {};
    stream.Read(text, sizeof text - 1);
    return std::string(text);
  };
  struct Case {
    uint32_t pack;
    const char* name;
    std::string path;      // the whole name
    const char* contents;  // what opening it reads, or null when it is missing
  } cases[] = {
      {unnamed, "loose.bin", deep.string() + "/loose.bin", "LOOSE"},
      {unnamed, "folder\\b.bin", deep.string() + "/folder/b.bin", "NAMED"},
      {unnamed, "../up.bin", deep.parent_path().string() + "/up.bin", "UP"},
      {folder, "b.bin", deep.string() + "/folder/b.bin", "NAMED"},
      {folder, "none.bin", deep.string() + "/folder/none.bin", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lfmPackFileName(c.pack, c.name), c.path);
    EXPECT_EQ(lfmIsPackDataExist(c.pack, c.name), c.contents != nullptr);
    kosm::DData stream;
    if (c.contents != nullptr) {
      lfmOpenPackData(c.pack, stream, c.name);
      EXPECT_EQ(read(stream), c.contents);
      // The opened stream carries the same whole path that lfmPackFileName returns.
      EXPECT_EQ(std::string(stream.GetName()), c.path);
    } else {
      // Cleared so the search only finds this case's message.
      log.clear();
      EXPECT_THROW(lfmOpenPackData(c.pack, stream, c.name), LExceptGame);
      EXPECT_NE(log.find(sjis(u"ファイル \"") + c.path + sjis(u"\" を開けませんでした。")), std::string::npos)
          << log;
    }
  }
  // The buffer form is cut to its size, as its callers expect.
  char buf[kLfmNameSize];
  // The buffer form keeps 263 bytes plus the NUL.
  EXPECT_EQ(std::string(lfmGetPackFileName(folder, buf, "b.bin")),
            (deep.string() + "/folder/b.bin").substr(0, 263));
}

TEST_F(Lfm, BrokenArchiveIsFatalAndTheUnnamedPackNeverOpensOne) {
  writeFile(dir / ".dmf", "garbage");
  // Registering the unnamed pack never reads ".dmf", so the garbage in it does no harm.
  EXPECT_EQ(lfmRegistPack(""), 0u);  // no archive looked for
  // The header claims 0x7FFFFFFF entries in an 8-byte file, so registration logs the full archive
  // path and throws.
  writeFile(dir / "bad.dmf", "DMF \xff\xff\xff\x7f");
  EXPECT_THROW(lfmRegistPack("bad"), LExceptGame);
  EXPECT_NE(
      log.find(sjis(u"[lfmRegistPack] パックファイル\"") + dir.string() + sjis(u"/bad.dmf\"が異常です")),
      std::string::npos);
}

TEST_F(Lfm, ExtensionSearch) {
  const uint32_t pack = lfmRegistPack("");
  kosm::rcptr<RecordingOverride> o = installOverride();
  struct Case {
    std::vector<std::string> present;
    const char* list;
    bool found;
    const char* out;
    std::vector<std::string> asked;
  };
  // The bare name is asked first, then name.ext for each colon-separated extension in order,
  // stopping at the first that exists. The out buffer gets the found name, or the bare name when
  // none is found.
  const Case cases[] = {
      {{"t.png"}, "dgt:png", true, "t.png", {"t", "t.dgt", "t.png"}},
      {{"t"}, "dgt:png", true, "t", {"t"}},
      {{}, "dgt:png", false, "t", {"t", "t.dgt", "t.png"}},
      {{}, "", false, "t", {"t"}},
      // An empty extension between colons asks for the bare name again at that place.
      {{}, "a::b", false, "t", {"t", "t.a", "t", "t.b"}},
      // The list ends at a line end.
      {{}, "a\nb", false, "t", {"t", "t.a"}},
  };
  for (const Case& c : cases) {
    o->present = c.present;
    o->asked.clear();
    char out[kLfmNameSize];
    EXPECT_EQ(lfmFindPackDataExt(out, pack, "t", c.list), c.found) << c.list;
    EXPECT_STREQ(out, c.out) << c.list;
    EXPECT_EQ(o->asked, c.asked) << c.list;
  }
}

TEST_F(Lfm, ResultsAreCutTo263Bytes) {
  const uint32_t pack = lfmRegistPack("pack");
  installOverride();
  char buf[kLfmNameSize + 8];
  // The buffer is 8 bytes longer and filled with 'x', so a write past the 264th byte would show.
  std::memset(buf, 'x', sizeof buf);
  const std::string name(300, 'n');
  // "pack/" plus 300 bytes is 305, cut to 263 plus the NUL.
  lfmGetPackFileName(pack, buf, name.c_str());
  EXPECT_EQ(std::strlen(buf), 263u);
  EXPECT_EQ(buf[264], 'x');  // nothing written past the buffer
  char out[kLfmNameSize];
  // The extension search cuts its result the same way, whether or not anything was found.
  lfmFindPackDataExt(out, pack, name.c_str(), "png");
  EXPECT_EQ(std::strlen(out), 263u);
}

TEST_F(Lfm, ReadCharKeepsDoubleByteCharactersWhole) {
  const char text[] = "a\x83\x5c:\r";
  const char* p = text;
  EXPECT_EQ(lfmReadChar(&p), uint32_t('a'));
  // A lead byte and its trail byte come back as one value, lead << 8 | trail: 0x83, 0x5C gives
  // 0x835C.
  EXPECT_EQ(lfmReadChar(&p), 0x835Cu);  // the trail byte is no separator
  EXPECT_EQ(lfmReadChar(&p), uint32_t(':'));
  // A CR ends the text just as a NUL does.
  EXPECT_EQ(lfmReadChar(&p), 0u);
  EXPECT_EQ(p, text + 4);  // the CR stays under the cursor
  const char cut[] = "\x83";
  p = cut;
  EXPECT_EQ(lfmReadChar(&p), 0x83u);  // a lead byte at the end never steps over the terminator
  EXPECT_EQ(lfmReadChar(&p), 0u);
}

TEST_F(Lfm, MaskedReadersUndoThePositionMask) {
  // The 0x1FE zero bytes place the values so that the mask wraps from FF to 00 inside the first
  // u32.
  std::string plain(0x1FE, '\0');
  put32(plain, 0x11223344);
  float f = -2.5f;
  uint32_t fbits;
  std::memcpy(&fbits, &f, 4);
  put32(plain, fbits);
  plain += '\x7E';
  put32(plain, 0);  // empty string
  put32(plain, 5);
  plain += std::string("ab\0cd", 5);  // a NUL inside shortens it
  kosm::DData stream;
  openStream(stream, masked(plain));
  ASSERT_TRUE(stream.Seek(0x1FE, kosm::DData::kSeekBegin));
  // The bytes at 0x1FE..0x201 are masked with FE, FF, 00, 01.
  EXPECT_EQ(lfmReadMaskedU32(stream), 0x11223344u);
  EXPECT_EQ(lfmReadMaskedF32(stream), -2.5f);
  EXPECT_EQ(lfmReadMaskedU8(stream), 0x7E);
  kosm::DString s;
  // Set beforehand so the test shows an empty string replacing earlier contents.
  s.Assign("old");
  lfmReadMaskedString(stream, s);
  EXPECT_STREQ(s.Get(), "");
  // u32 + f32 + u8 + the empty string's length word: 4 + 4 + 1 + 4 = 13.
  EXPECT_EQ(stream.Tell(), 0x1FE + 13);
  lfmReadMaskedString(stream, s);
  EXPECT_STREQ(s.Get(), "ab");
  // All 5 bytes are consumed, but the text stops at the NUL, giving length 2.
  EXPECT_EQ(s.GetLength(), 2u);
  EXPECT_EQ(stream.Tell(), static_cast<int32_t>(plain.size()));
}

TEST_F(Lfm, LongMaskedReadsMatchByteByByte) {
  // Runs longer than the 256-byte mask cycle, starting off the cycle, with a tail.
  std::string plain(3 + 1000, '\0');
  // The byte values vary, so a mask applied at the wrong position would show.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 31 + 7);
  kosm::DData stream;
  openStream(stream, masked(plain));
  ASSERT_TRUE(stream.Seek(3, kosm::DData::kSeekBegin));
  // One spare byte checks that nothing is written past the 1000 requested.
  std::vector<char> out(1000 + 1, 'z');
  EXPECT_EQ(lfmReadMasked(out.data(), 1000, stream), 1000u);
  EXPECT_EQ(std::string(out.data(), 1000), plain.substr(3));
  EXPECT_EQ(out[1000], 'z');
}

TEST_F(Lfm, MaskedPointersAreCheckedAgainstTheirBlock) {
  std::string plain;
  // Each record is a stored address, a base and a count. The pointer is block + (address - base),
  // e.g. 0x1010 - 0x1000 = 16 gives block + 16.
  for (uint32_t v : {0u, 0x1000u, 7u}) put32(plain, v);       // null: all three words consumed
  for (uint32_t v : {0x1010u, 0x1000u, 3u}) put32(plain, v);  // 16 bytes into the block
  for (uint32_t v : {0x1000u, 0x1040u, 1u}) put32(plain, v);  // before the block: wraps, refused
  for (uint32_t v : {0x1021u, 0x1000u, 1u}) put32(plain, v);  // past the block's end, refused
  kosm::DData stream;
  openStream(stream, masked(plain));
  uint8_t block[32] = {};
  // Starts from {block, 9}, so the null case visibly overwrites both fields, leaving count 0 even
  // though the stored count is 7.
  LFM_POINTER out{block, 9};
  lfmReadMaskedPointer(stream, out, block, sizeof block);
  EXPECT_EQ(out.pointer, nullptr);
  EXPECT_EQ(out.count, 0u);
  // Even the null record consumes all three words, 12 bytes.
  EXPECT_EQ(stream.Tell(), 12);
  lfmReadMaskedPointer(stream, out, block, sizeof block);
  EXPECT_EQ(out.pointer, block + 16);
  EXPECT_EQ(out.count, 3u);
  // 0x1000 - 0x1040 wraps to 0xFFFFFFC0, and 0x21 is 33, past the 32-byte block; both throw.
  EXPECT_THROW(lfmReadMaskedPointer(stream, out, block, sizeof block), LExceptGame);
  EXPECT_THROW(lfmReadMaskedPointer(stream, out, block, sizeof block), LExceptGame);
}

TEST_F(Lfm, ShortReadsAndImpossibleLengthsAreReadFailures) {
  struct Case {
    const char* what;
    std::string plain;
  };
  std::string wrap;
  put32(wrap, 0xFFFFFFFFu);  // L + 1 wraps to 0
  std::string huge;
  put32(huge, 0x7FFFFFF0u);
  huge += "abc";
  std::string oneShort;
  put32(oneShort, 4);
  oneShort += "abc";
  // Each case either gives a length that cannot fit in the file or stops short of a full length
  // word.
  const Case cases[] = {{"wrap", wrap}, {"huge", huge}, {"one short", oneShort}, {"short u32", "ab"}};
  for (const Case& c : cases) {
    kosm::DData stream;
    openStream(stream, masked(c.plain));
    log.clear();
    kosm::DString s;
    EXPECT_THROW(lfmReadMaskedString(stream, s), LExceptGame) << c.what;
    EXPECT_NE(log.find(sjis(u"を読み込めませんでした。")), std::string::npos) << c.what;
    // Closed before the next case rewrites stream.bin.
    stream.Close();
  }
}

}  // namespace
