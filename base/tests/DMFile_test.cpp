/*
 * Checks the archive reader against archives built in memory by makeArchive and written to a fresh
 * temporary folder for each test. The format is "DMF ", a 32-bit little-endian entry count, and
 * then for each entry a name length, the name, a data offset and a size, with the data following
 * the whole index. The tests cover lookup that ignores letter case, entry streams that outlive
 * their archive, names and throw flags passed on to entries, and rejection of bad magic, duplicate
 * names, overlong names, truncated indexes and offsets outside the stream. They also cover
 * archives opened from a view, and LowerName's lower-casing and hashing on its own.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/DExcept.h"
#include "base/DMFile.h"

using kosm::DData;
using kosm::DMFile;

namespace {

// offset and size let a test write values that disagree with the data, to build archives the
// reader must refuse.
struct Entry {
  std::string name;
  std::string data;
  int64_t offset = -1;  // -1: placed after the index; otherwise written as given
  int64_t size = -1;    // -1: the data's size
};

// Little-endian order: for example, 5 becomes the bytes 05 00 00 00.
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

// A tiny archive writer: the index, then the data of each entry back to back.
std::string makeArchive(const std::vector<Entry>& entries, int64_t count = -1) {
  std::string index = "DMF ";
  // A given count lets a test claim more entries than the index actually holds.
  put32(index, count < 0 ? uint32_t(entries.size()) : uint32_t(count));
  // Each entry adds 12 bytes for its three 32-bit fields, plus its name, to the 8-byte header. So
  // {"ab", "first"} alone gives an index of 8 + 12 + 2 = 22 bytes, and its data starts at offset
  // 22.
  size_t indexSize = index.size();
  for (const Entry& e : entries) indexSize += 12 + e.name.size();
  std::string data;
  for (const Entry& e : entries) {
    put32(index, uint32_t(e.name.size()));
    index += e.name;
    // By default an entry's offset is the end of the index plus the data already appended for
    // earlier entries.
    put32(index, e.offset >= 0 ? uint32_t(e.offset) : uint32_t(indexSize + data.size()));
    put32(index, e.size >= 0 ? uint32_t(e.size) : uint32_t(e.data.size()));
    data += e.data;
  }
  return index + data;
}

class DMFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/talverin-dmf-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string& bytes, const std::string& name = "a.dmf") {
    std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Reads in 64-byte chunks until Read returns zero or -1, so it stops at the end of both
  // unbounded and bounded streams.
  static std::string readAll(DData& d) {
    std::string out;
    char buf[64];
    for (;;) {
      int32_t n = d.Read(buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }

  std::string dir_;
};

// Only letters outside double-byte pairs are folded. The key that differs from the stored name
// only in the byte after the lead byte is therefore not found, while the letters after the pair
// still match in any case. An empty key and a null key find nothing.
TEST_F(DMFileTest, FindsNamesWithoutRegardToCase) {
  // "ab" and "ba" share a hash chain; the double-byte name has a letter after the pair.
  const std::string dbcs = "\x83\x41Z.txt";
  DMFile archive;
  ASSERT_TRUE(archive.OpenFile(
      file(makeArchive({{"Tex/Body.PNG", "body"}, {"ab", "first"}, {"ba", "second"}, {dbcs, "kana"}}))
          .c_str()));
  EXPECT_EQ(archive.GetCount(), 4u);
  struct Case {
    const char* key;
    const char* data;
  } cases[] = {
      {"Tex/Body.PNG", "body"},   {"tex/body.png", "body"},
      {"TEX/BODY.PNG", "body"},   {"ab", "first"},
      {"BA", "second"},           {"\x83\x41z.TXT", "kana"},
      {"\x83\x61z.txt", nullptr},  // trail byte kept
      {"tex/body.pn", nullptr},   {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    DMFile::DMFileINFO* entry = archive.Find(c.key);
    if (c.data == nullptr) {
      EXPECT_EQ(entry, nullptr);
      continue;
    }
    ASSERT_NE(entry, nullptr);
    DData d;
    ASSERT_TRUE(archive.OpenEntry(d, entry));
    EXPECT_EQ(readAll(d), c.data);
  }
  EXPECT_EQ(archive.Find(nullptr), nullptr);
  DData d;
  EXPECT_FALSE(archive.OpenData(d, "missing"));
  EXPECT_FALSE(d.IsOpen());
}

// The entry stream stays readable after the archive object is destroyed. Its name is the archive
// path, " | " and the entry name in lower case, whatever case the key used. OpenData fails on a
// target stream that is already open.
TEST_F(DMFileTest, EntryViewsAreBoundedNamedAndOutliveTheArchive) {
  const std::string path = file(makeArchive({{"One", "11111"}, {"two", "22"}}));
  DData entry;
  {
    DMFile archive;
    ASSERT_TRUE(archive.OpenFile(path.c_str()));
    ASSERT_TRUE(archive.OpenData(entry, "ONE"));
    DData again;
    ASSERT_TRUE(archive.OpenData(again, "two"));
    EXPECT_FALSE(archive.OpenData(again, "one"));  // the target is already open
    EXPECT_EQ(readAll(again), "22");
  }
  EXPECT_EQ(entry.GetSize(), 5);
  EXPECT_EQ(std::string(entry.GetName()), path + " | one");
  EXPECT_EQ(readAll(entry), "11111");  // stops before the next entry's data
  EXPECT_EQ(entry.Read(nullptr, 1), -1);
}

// The folder alone is 401 characters. The test expects names made from it to be kept whole both in
// an entry and in a view of that entry.
TEST_F(DMFileTest, NamesBelowADeepFolderAreKeptWhole) {
  // The folder is the machine's: names that messages quote carry it whole, past any buffer size.
  const std::string folder = std::string(200, 'd') + "/" + std::string(200, 'e');
  std::filesystem::create_directories(dir_ + "/" + folder);
  const std::string path = file(makeArchive({{"Sub/Entry.bin", "x"}}), folder + "/a.dmf");
  DData stream;
  ASSERT_TRUE(stream.Open(path.c_str(), DData::kRead));
  EXPECT_EQ(std::string(stream.GetName()), path);
  DMFile archive;
  ASSERT_TRUE(archive.Open(stream));
  DData entry;
  ASSERT_TRUE(archive.OpenData(entry, "sub/entry.bin"));
  EXPECT_EQ(std::string(entry.GetName()), path + " | sub/entry.bin");
  DData view;
  ASSERT_TRUE(view.OpenSub(entry, 0, DData::kUnbounded));
  EXPECT_EQ(std::string(view.GetName()), path + " | sub/entry.bin");
}

// Opening the archive leaves the stream's throw flag as it was, and each entry stream gets that
// same flag.
TEST_F(DMFileTest, EntriesTakeTheThrowFlagTheStreamHadBeforeTheOpen) {
  const std::string path = file(makeArchive({{"a", "1"}}));
  for (bool flag : {false, true}) {
    SCOPED_TRACE(flag);
    DData stream;
    ASSERT_TRUE(stream.Open(path.c_str(), DData::kRead));
    stream.SetThrow(flag);
    DMFile archive;
    ASSERT_TRUE(archive.Open(stream));
    EXPECT_EQ(stream.GetThrow(), flag);
    DData entry;
    ASSERT_TRUE(archive.OpenData(entry, "A"));
    EXPECT_EQ(entry.GetThrow(), flag);
  }
}

// bad[3] replaces the space that ends the magic, which is enough to refuse the file and leave the
// archive closed.
TEST_F(DMFileTest, EmptyArchiveAndBadMagic) {
  DMFile empty;
  ASSERT_TRUE(empty.OpenFile(file(makeArchive({})).c_str()));
  EXPECT_TRUE(empty.IsOpen());
  EXPECT_EQ(empty.Find("anything"), nullptr);

  std::string bad = makeArchive({{"a", "x"}});
  bad[3] = 'X';
  DMFile archive;
  EXPECT_FALSE(archive.OpenFile(file(bad, "bad.dmf").c_str()));
  EXPECT_FALSE(archive.IsOpen());
  EXPECT_FALSE(archive.OpenFile((dir_ + "/missing.dmf").c_str()));
}

// Names that differ only in case count as duplicates: the open fails and leaves no entries behind.
// A second OpenFile on an open archive also fails, and it leaves the archive closed.
TEST_F(DMFileTest, DuplicateNamesAndASecondOpenCloseTheArchive) {
  DMFile archive;
  EXPECT_FALSE(archive.OpenFile(file(makeArchive({{"Same", "1"}, {"other", "2"}, {"SAME", "3"}})).c_str()));
  EXPECT_FALSE(archive.IsOpen());
  EXPECT_EQ(archive.GetCount(), 0u);
  EXPECT_EQ(archive.Find("other"), nullptr);

  const std::string good = file(makeArchive({{"a", "1"}}), "good.dmf");
  ASSERT_TRUE(archive.OpenFile(good.c_str()));
  EXPECT_FALSE(archive.OpenFile(good.c_str()));
  EXPECT_FALSE(archive.IsOpen());
}

// 263 bytes is the longest name accepted; 264 makes the whole open fail.
TEST_F(DMFileTest, NameLengthLimit) {
  const std::string longest(263, 'N');
  DMFile archive;
  ASSERT_TRUE(archive.OpenFile(file(makeArchive({{longest, "ok"}})).c_str()));
  DData d;
  ASSERT_TRUE(archive.OpenData(d, std::string(263, 'n').c_str()));
  EXPECT_EQ(readAll(d), "ok");

  DMFile tooLong;
  EXPECT_FALSE(tooLong.OpenFile(file(makeArchive({{std::string(264, 'N'), "no"}}), "long.dmf").c_str()));
}

// For the first entry, the header fills bytes 0 to 7, the name length 8 to 11, "first" 12 to 16
// and the offset 17 to 20. Prefixes of 6, 10, 14 and 20 bytes therefore each end inside one of
// these fields. A quiet stream makes Open return false, and a throwing stream makes it throw
// DExceptFile; neither stream's flag is changed.
TEST_F(DMFileTest, TruncatedIndexThrowsOnlyWhenTheStreamThrows) {
  const std::string whole = makeArchive({{"first", "1111"}, {"second", "2222"}});
  // Cut inside the header, a name length, a name and an offset; and a count larger than the index.
  std::vector<std::string> broken = {whole.substr(0, 6), whole.substr(0, 10), whole.substr(0, 14),
                                     whole.substr(0, 20), makeArchive({{"a", "1"}}, 1000000)};
  for (size_t i = 0; i < broken.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string path = file(broken[i], "t" + std::to_string(i) + ".dmf");
    DData quiet;
    ASSERT_TRUE(quiet.Open(path.c_str(), DData::kRead));
    DMFile a;
    EXPECT_FALSE(a.Open(quiet));
    EXPECT_FALSE(a.IsOpen());
    EXPECT_FALSE(quiet.GetThrow());

    DData loud;
    ASSERT_TRUE(loud.Open(path.c_str(), DData::kRead));
    loud.SetThrow(true);
    DMFile b;
    EXPECT_THROW(b.Open(loud), kosm::DExceptFile);
    EXPECT_TRUE(loud.GetThrow());
  }
}

// end is the stream size, so offset plus size may reach end but not pass it, and a zero-size entry
// at end is allowed. The last three cases use values whose 32-bit sum would wrap; for example,
// 0xFFFFFFFF + 1 is 0x100000000. All of them must be refused.
TEST_F(DMFileTest, OffsetsAndSizesMustLieInTheStream) {
  const std::string base = makeArchive({{"a", "1234"}});
  const int64_t end = int64_t(base.size());
  struct Case {
    int64_t offset, size;
    bool ok;
  } cases[] = {
      {end - 4, 4, true},
      {end, 0, true},
      {end - 4, 5, false},
      {end + 1, 0, false},
      {0x80000000LL, 0, false},
      {0xFFFFFFFFLL, 1, false},
      {end - 4, 0xFFFFFFFFLL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    DMFile archive;
    const std::string bytes = makeArchive({{"a", "1234", c.offset, c.size}});
    DData stream;
    ASSERT_TRUE(stream.Open(file(bytes).c_str(), DData::kRead));
    stream.SetThrow(true);  // a bad offset is not a read error: false, never an exception
    EXPECT_EQ(archive.Open(stream), c.ok);
  }
}

// The inner archive starts 6 bytes into the file, after "PREFIX", and its offsets are relative to
// its own start. The entry is only found correctly if offsets are measured from the view.
TEST_F(DMFileTest, ArchiveInsideAView) {
  // Offsets count from the start of the stream the archive is opened from.
  const std::string inner = makeArchive({{"x", "inner"}});
  const std::string path = file("PREFIX" + inner);
  DData whole;
  ASSERT_TRUE(whole.Open(path.c_str(), DData::kRead));
  DData view;
  ASSERT_TRUE(view.OpenSub(whole, 6, uint32_t(inner.size())));
  DMFile archive;
  ASSERT_TRUE(archive.Open(view));
  DData d;
  ASSERT_TRUE(archive.OpenData(d, "X"));
  EXPECT_EQ(readAll(d), "inner");
}

// LowerName returns the name's length and its byte sum as the hash. Here a lead byte sits right
// before the terminator, the length is 2, the hash is 0x61 + 0x81 = 0xE2, and the bytes after the
// terminator are left as they were.
TEST(DMFileName, LowerCasingStopsAtTheTerminator) {
  // A lead byte as the last byte must not take the terminator as its trail byte.
  char name[8] = {'A', '\x81', '\0', 'B', 'C', '\0', 0, 0};
  uint8_t hash = 0;
  EXPECT_EQ(DMFile::LowerName(name, &hash), 2u);
  EXPECT_EQ(hash, uint8_t('a' + 0x81));
  EXPECT_EQ(std::string(name + 3), "BC");

  // Each 'Z' follows a lead byte, so it stays upper case; 'q' is already lower case. The sum 260 +
  // 180 + 113 = 553 is cut to 8 bits in the hash.
  char pair[] = "\x82Z\x82Zq";  // 'Z' as a trail byte stays; hash is the byte sum
  EXPECT_EQ(DMFile::LowerName(pair, &hash), 5u);
  EXPECT_STREQ(pair, "\x82Z\x82Zq");
  EXPECT_EQ(hash, uint8_t(0x82 * 2 + 'Z' * 2 + 'q'));
}

}  // namespace
