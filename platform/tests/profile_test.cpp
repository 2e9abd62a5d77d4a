/*
 * Tests the INI-style profile helpers against real temporary files. The ProfileFile fixture gives
 * each test an empty file from mkstemp, writes or reads its raw bytes, and wraps
 * getPrivateProfileString so each lookup also checks that the returned count equals the text's
 * length. The tests move from parsing and integer rules to the ProfileSection snapshot, which must
 * match the single-key calls. They then cover writing: rewrites, ProfileBatch holding writes until
 * commit, and failures that must leave the old file whole.
 */
#include "platform/Profile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Copies each byte to one char16_t, which is only right for ASCII, as the temporary paths here
// are.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct ProfileFile : ::testing::Test {
  std::string path;
  std::u16string wpath;
  void SetUp() override {
    char name[] = "/tmp/talverin-profile-XXXXXX";
    // mkstemp fills in the XXXXXX and creates the file, so each test starts with an existing empty
    // file that TearDown removes.
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path = name;
    wpath = widen(path);
  }
  void TearDown() override { std::remove(path.c_str()); }
  void write(const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::string read() {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream b;
    b << in.rdbuf();
    return b.str();
  }
  // size must stay within the 64-unit buffer; callers pass smaller sizes to test truncation.
  std::u16string get(const char16_t* section, const char16_t* key, const char16_t* def = u"<none>",
                     uint32_t size = 64) {
    char16_t buf[64] = {};
    uint32_t n = platform::getPrivateProfileString(section, key, def, buf, size, wpath.c_str());
    EXPECT_EQ(n, std::u16string(buf).size());
    return buf;
  }
};

TEST_F(ProfileFile, ReadsSectionsAndKeysLikeThePlatform) {
  // Mixes a UTF-8 byte order mark, CRLF and LF endings, padded names and values, a quoted value,
  // and a second [debug] section that differs only in case.
  write(
      "\xEF\xBB\xBF; comment=1\r\n[Debug]\r\n  Level = Warning  \r\nfile=0\nquoted=\"a b \"\n"
      "text=\xE3\x81\x82\xF0\x9F\x98\x80\r\n"
      "[Config]\r\nlevel=other\r\n[debug]\r\nlevel=second\r\nonly=here\r\n");
  EXPECT_EQ(get(u"debug", u"level"), u"Warning");
  // Section and key names match regardless of case and surrounding spaces, and the value's padding
  // is trimmed.
  EXPECT_EQ(get(u" DEBUG ", u"LEVEL"), u"Warning");
  // Surrounding quotes are removed, and the spaces inside them are kept.
  EXPECT_EQ(get(u"debug", u"quoted"), u"a b ");
  EXPECT_EQ(get(u"Config", u"level"), u"other");
  EXPECT_EQ(get(u"debug", u"missing"), u"<none>");
  // A default loses its trailing spaces too, and a null default gives an empty string.
  EXPECT_EQ(get(u"debug", u"missing", u"def  "), u"def");
  EXPECT_EQ(get(u"debug", u"missing", nullptr), u"");
  EXPECT_EQ(get(u"nosection", u"level"), u"<none>");
  EXPECT_EQ(get(u"debug", u"; comment"), u"<none>");
  // Size 4 holds three characters plus the terminator, so the call returns "War" and a count of 3.
  EXPECT_EQ(get(u"debug", u"level", nullptr, 4), u"War");
  // The UTF-8 is decoded to UTF-16, and the character outside the basic plane becomes a surrogate
  // pair.
  EXPECT_EQ(get(u"debug", u"text"), u"\u3042\U0001F600");
  EXPECT_EQ(get(u"debug", u"only"), u"<none>");  // a repeated section is never searched
}

TEST_F(ProfileFile, IntegersTakeTheLeadingDecimal) {
  // The values include a negative that wraps in uint32, digits followed by letters, and
  // 4294967297, which is 2^32+1 and wraps to 1. A value with no digits gives 0, while an empty
  // value gives the default.
  write("[s]\nplain=42\nsigned= -7\nlead=12abc\nword=abc\nempty=\nbig=4294967297\n");
  struct Case {
    const char16_t* key;
    uint32_t expected;
  } cases[] = {
      {u"plain", 42}, {u"signed", static_cast<uint32_t>(-7)},
      {u"lead", 12},  {u"word", 0},
      {u"empty", 99}, {u"missing", 99},
      {u"big", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::getPrivateProfileInt(u"s", c.key, 99, wpath.c_str()), c.expected)
        << std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key));
  }
  // A file that cannot be opened yields the default.
  EXPECT_EQ(platform::getPrivateProfileInt(u"s", u"plain", 5, u"/nonexistent/dir/x.ini"), 5u);
}

TEST_F(ProfileFile, SectionSnapshotAnswersAsTheSingleKeyCalls) {
  // [Map] repeats a key and the first one wins; the later [map] section and the commented key must
  // stay invisible.
  write(
      "[other]\nkey=no\n[Map]\r\n Key = first \r\nkey=second\nquoted='x y'\nnum= -12z\nempty=\n"
      "; key2=comment\n[map]\nlate=never\n");
  const platform::ProfileSection section(u"map", wpath.c_str());
  for (const char16_t* key :
       {u"key", u"KEY", u" key ", u"quoted", u"num", u"empty", u"late", u"key2", u"missing"}) {
    for (const char16_t* def : {u"<none>", u"d  ", static_cast<const char16_t*>(nullptr)}) {
      for (uint32_t size : {64u, 3u, 1u}) {
        // The leading '#' shows whether a call writes anything at sizes 3 and 1; both buffers
        // start alike, so only the calls can make them differ.
        char16_t fromSection[64] = {u'#'};
        const uint32_t n = section.getString(key, def, fromSection, size);
        char16_t single[64] = {u'#'};
        EXPECT_EQ(n, platform::getPrivateProfileString(u"map", key, def, single, size, wpath.c_str()));
        EXPECT_EQ(std::u16string(fromSection), std::u16string(single));
      }
    }
    EXPECT_EQ(section.getInt(key, 99), platform::getPrivateProfileInt(u"map", key, 99, wpath.c_str()));
  }
  // " -12z" reads as -12 wrapped to uint32.
  EXPECT_EQ(section.getInt(u"num", 0), static_cast<uint32_t>(-12));
  char16_t none[8];
  // With no file, the default "d" is returned with a count of 1.
  EXPECT_EQ(platform::ProfileSection(u"map", u"/nonexistent/x.ini").getString(u"key", u"d", none, 8), 1u);
  EXPECT_EQ(platform::ProfileSection(u"absent", wpath.c_str()).getInt(u"key", 7), 7u);
}

TEST_F(ProfileFile, WriteRoundTripKeepsOtherLines) {
  write("; keep me\n[a]\nx=1\n\n[b]\ny=2\n");
  ASSERT_TRUE(platform::writePrivateProfileString(u"A", u"X", u"10", wpath.c_str()));
  ASSERT_TRUE(platform::writePrivateProfileString(u"a", u"z", u"\u65E5\u672C", wpath.c_str()));
  ASSERT_TRUE(platform::writePrivateProfileString(u"c", u"w", u"3", wpath.c_str()));
  // The whole file is rewritten with CRLF endings. A key matched regardless of case takes the
  // caller's spelling, and a new key goes at the end of its section, before the blank line. A new
  // section is appended after a blank line.
  EXPECT_EQ(read(),
            "; keep me\r\n[a]\r\nX=10\r\nz=\xE6\x97\xA5\xE6\x9C\xAC\r\n\r\n[b]\r\ny=2\r\n\r\n[c]\r\nw=3\r\n");
  EXPECT_EQ(get(u"a", u"x"), u"10");
  EXPECT_EQ(get(u"a", u"z"), u"\u65E5\u672C");
  // A null value deletes one key; the null key below deletes the whole section.
  ASSERT_TRUE(platform::writePrivateProfileString(u"a", u"x", nullptr, wpath.c_str()));
  EXPECT_EQ(get(u"a", u"x"), u"<none>");
  ASSERT_TRUE(platform::writePrivateProfileString(u"b", nullptr, nullptr, wpath.c_str()));
  EXPECT_EQ(get(u"b", u"y"), u"<none>");
  EXPECT_EQ(get(u"c", u"w"), u"3");
}

TEST_F(ProfileFile, BatchWritesTheFileOnceAtCommit) {
  write("[a]\nx=1\n");
  {
    // While this batch lives, writes to its path stay in memory and reads of that path are
    // answered from them.
    platform::ProfileBatch batch(wpath.c_str());
    ASSERT_TRUE(platform::writePrivateProfileString(u"a", u"x", u"2", wpath.c_str()));
    ASSERT_TRUE(platform::writePrivateProfileString(u"b", u"y", u"3", wpath.c_str()));
    // Reads see the batch; the file is untouched until the commit.
    EXPECT_EQ(get(u"a", u"x"), u"2");
    EXPECT_EQ(platform::ProfileSection(u"b", wpath.c_str()).getInt(u"y", 0), 3u);
    EXPECT_EQ(read(), "[a]\nx=1\n");
    // Another file is written at once.
    const std::string other = path + ".other";
    ASSERT_TRUE(platform::writePrivateProfileString(u"o", u"k", u"v", widen(other).c_str()));
    std::ifstream in(other, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[o]\r\nk=v\r\n");
    std::remove(other.c_str());
    EXPECT_TRUE(batch.commit());
  }
  // The commit writes every held change in one rewrite, with CRLF endings.
  EXPECT_EQ(read(), "[a]\r\nx=2\r\n\r\n[b]\r\ny=3\r\n");
  {
    // Leaving the scope without commit drops the held write.
    platform::ProfileBatch discarded(wpath.c_str());
    ASSERT_TRUE(platform::writePrivateProfileString(u"a", u"x", u"4", wpath.c_str()));
  }
  EXPECT_EQ(get(u"a", u"x"), u"2") << "a batch ended without commit writes nothing";
}

TEST_F(ProfileFile, AFailedWriteKeepsTheOldFile) {
  const std::string original = "[Config]\nwidth=1024\nheight=768\n";
  const std::string temporary = path + ".tmp";
  for (bool batched : {false, true}) {
    write(original);
    // The temporary file leads to a full disk: every write to it fails.
    ASSERT_EQ(symlink("/dev/full", temporary.c_str()), 0);
    bool written;
    if (batched) {
      platform::ProfileBatch batch(wpath.c_str());
      platform::writePrivateProfileString(u"Config", u"width", u"800", wpath.c_str());
      written = batch.commit();
    } else {
      written = platform::writePrivateProfileString(u"Config", u"width", u"800", wpath.c_str());
    }
    EXPECT_FALSE(written) << batched;
    EXPECT_EQ(read(), original) << batched;
    // access follows the link to /dev/full, so it fails only if the failed write removed the
    // temporary name.
    EXPECT_NE(access(temporary.c_str(), F_OK), 0) << "the temporary file is left behind";
    std::remove(temporary.c_str());
  }
}

TEST_F(ProfileFile, WriteCreatesTheFileButNotItsFolder) {
  // With the file gone, the write must create it.
  std::remove(path.c_str());
  ASSERT_TRUE(platform::writePrivateProfileString(u"debug", u"file", u"0", wpath.c_str()));
  EXPECT_EQ(read(), "[debug]\r\nfile=0\r\n");
  // A missing folder is not created, so this write fails.
  EXPECT_FALSE(platform::writePrivateProfileString(u"debug", u"file", u"0", u"/nonexistent/dir/x.ini"));
}

}  // namespace
