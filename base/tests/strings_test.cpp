#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/DString.h"
#include "base/Dpath.h"

using kosm::DString;
using kosm::rcptr;

namespace {

// 表 in Shift-JIS: its trail byte is '\'.
const std::string kHyo = "\x95\x5C";

TEST(DString, ReplaceMovesTheTailBothWays) {
  DString s("hello world");
  s.Replace(5, "HI", 2);  // shorter: tail moves left
  EXPECT_STREQ(s.Get(), "HI world");
  s.Replace(2, "greetings", 9);  // longer: tail moves right, buffer grows
  EXPECT_STREQ(s.Get(), "greetings world");
  EXPECT_EQ(s.GetLength(), 15u);
  EXPECT_EQ(s.GetCapacity() % 32, 0u);
  s.Replace(0, "", 0);
  EXPECT_EQ(s.GetLength(), 0u);
  EXPECT_STREQ(s.Get(), "");
}

TEST(DString, AssignAppendAndCapacitySteps) {
  DString s;
  EXPECT_EQ(s.GetCapacity(), 0u);
  EXPECT_TRUE(s.IsEqual(nullptr));
  EXPECT_TRUE(s.IsEqual(""));
  EXPECT_FALSE(s.IsEqual("x"));
  EXPECT_TRUE(s.GetString().IsBorrowed());

  s.Assign("abc");
  EXPECT_EQ(s.GetCapacity(), 32u);
  s.Append(std::string(29, 'x').c_str());  // 32 characters + NUL: the next step
  EXPECT_EQ(s.GetLength(), 32u);
  EXPECT_EQ(s.GetCapacity(), 64u);
  s.Append(nullptr);
  EXPECT_EQ(s.GetLength(), 32u);

  s.Assign("");  // keeps the buffer
  EXPECT_EQ(s.GetLength(), 0u);
  EXPECT_EQ(s.GetCapacity(), 64u);
  EXPECT_TRUE(s.IsEqual(""));
  EXPECT_FALSE(s.IsEqual("a"));
}

TEST(DString, UpdateLengthAfterDirectWrites) {
  DString s("abc");
  std::strcpy(s.GetBuffer(), "longer text");
  s.UpdateLength();
  EXPECT_EQ(s.GetLength(), 11u);
  EXPECT_TRUE(s.IsEqual("longer text"));

  // A buffer filled to the last byte has no NUL: the text is cut so that it stays terminated,
  // and an edit of the same size does not write past the buffer.
  std::memset(s.GetBuffer(), 'z', s.GetCapacity());
  s.UpdateLength();
  ASSERT_EQ(s.GetLength(), s.GetCapacity() - 1);
  EXPECT_EQ(std::strlen(s.Get()), s.GetCapacity() - 1);
  s.Replace(2, "ab", 2);
  EXPECT_EQ(std::string(s.Get(), 3), "abz");

  DString none;
  none.UpdateLength();
  EXPECT_EQ(none.GetLength(), 0u);
}

TEST(DString, SelfSourcesAndCopies) {
  DString s("abcdef");
  s.Append(s.GetString());
  EXPECT_STREQ(s.Get(), "abcdefabcdef");
  s.Replace(2, s.GetString().Offset(6), 6);  // a source inside the string's own buffer
  EXPECT_STREQ(s.Get(), "abcdefcdefabcdef");
  DString copy(s);
  EXPECT_NE(copy.GetBuffer(), s.GetBuffer());
  EXPECT_TRUE(copy.IsEqual(s.GetString()));
  DString& same = copy;
  copy = same;  // assigned to itself
  EXPECT_STREQ(copy.Get(), "abcdefcdefabcdef");

  rcptr<char> shown = s.GetString();
  s.GetBuffer()[0] = 'Z';  // the handle shows the string's own bytes
  EXPECT_EQ(shown[0], 'Z');
  std::strcpy(s.GetBuffer(), "new");
  s.UpdateLength();
  EXPECT_EQ(s.GetLength(), 3u);
}

TEST(Dstr, Comparisons) {
  struct Case {
    const char* a;
    const char* b;
    uint32_t n;
    int exact;
    int noCase;
  } cases[] = {
      {"Data/SE", "data/se", 7, 1, 0},
      {"abc", "abd", 2, 0, 0},
      {"abc", "abd", 3, 1, 1},
      {"ab", "ab", 10, 0, 0},
      {"ab", "abc", 10, 1, 1},
      {"abc", "ab", 10, 1, 1},
      {"x", "y", 0, 0, 0},
      {"\xC1", "\xE1", 1, 1, 1},          // bytes 0x80 and above are never folded
      {"\x82\x60", "\x82\x81", 2, 1, 1},  // double-byte characters must match exactly
      {"\x82"
       "A",
       "\x82"
       "a",
       2, 1, 1},                  // a trail byte is not a letter
      {"\x82", "\x82", 5, 0, 0},  // a lead byte cut off by the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kosm::DstrCompareN(c.a, c.b, c.n), c.exact) << c.a << " " << c.b;
    EXPECT_EQ(DString::_CompareNoCaseN(c.a, c.b, c.n), c.noCase) << c.a << " " << c.b;
  }
  EXPECT_EQ(DString::CompareNoCase("Data/SE", "data/se"), 0);
  EXPECT_EQ(DString::CompareNoCase("data", "data2"), 1);
}

TEST(Dstr, CopiesAndUnits) {
  char out[8];
  std::memset(out, '#', sizeof out);
  kosm::DstrCopyN(out, "abcdef", 4);
  EXPECT_STREQ(out, "abc");
  kosm::DstrCopyN(out, "ab", 8);
  EXPECT_STREQ(out, "ab");
  out[0] = '#';
  kosm::DstrCopyN(out, "ab", 0);
  EXPECT_EQ(out[0], '#');
  kosm::DstrCopy(out, "xy");
  kosm::DstrAppend(out, "z");
  EXPECT_STREQ(out, "xyz");

  const std::string mixed = "a" + kHyo + "b\x82";  // a lead byte cut off by the end
  uint16_t units[16];
  EXPECT_EQ(kosm::DstrToUnits(mixed.c_str(), units, 100), 4u);
  EXPECT_EQ(units[0], 'a');
  EXPECT_EQ(units[1], 0x955C);
  EXPECT_EQ(units[2], 'b');
  EXPECT_EQ(units[3], 0x82);
  EXPECT_EQ(units[4], 0);
  EXPECT_EQ(kosm::DstrToUnits(mixed.c_str(), units, 2), 2u);  // the pair straddles the limit
  EXPECT_EQ(units[1], 0x95);

  const uint16_t back[] = {'a', 0x955C, 'b', 0};
  char bytes[16];
  EXPECT_EQ(kosm::DstrFromUnits(back, bytes, 10), 5u);
  EXPECT_EQ(std::string(bytes), "a" + kHyo + "b");
  EXPECT_EQ(kosm::DstrFromUnits(back, bytes, 2), 4u);
  EXPECT_EQ(std::string(bytes), "a" + kHyo);
}

struct SplitCase {
  std::string path, directory, name, extension;
};

TEST(Dpath, Split) {
  const SplitCase cases[] = {
      {"a\\b/c.tar.gz", "a/b/", "c.tar", "gz"},
      {".profile", "", "", "profile"},
      {"readme", "", "readme", ""},
      {"C:/game/app.exe", "C:/game/", "app", "exe"},
      {"d" + kHyo + "\\f.x", "d" + kHyo + "/", "f", "x"},  // the trail byte neither splits nor turns
      {"dir.v1/name", "dir.v1/", "name", ""},
      {"x" + kHyo + ".", "", "x" + kHyo, ""},
      {"tail\x82", "", "tail\x82", ""},  // a lead byte before the NUL stays one byte
  };
  for (const SplitCase& c : cases) {
    char d[kosm::kPathSize], n[kosm::kPathSize], e[kosm::kPathSize];
    kosm::DpathSplit(c.path.c_str(), d, n, e);
    EXPECT_EQ(d, c.directory) << c.path;
    EXPECT_EQ(n, c.name) << c.path;
    EXPECT_EQ(e, c.extension) << c.path;
  }
  char n[kosm::kPathSize];
  kosm::DpathSplit("a/b.c", nullptr, n, nullptr);
  EXPECT_STREQ(n, "b");

  char drive[kosm::kPathSize], dir[kosm::kPathSize], name[kosm::kPathSize];
  kosm::DpathSplitDrive("C:/game/app.exe", drive, dir, name);
  EXPECT_STREQ(drive, "C:");
  EXPECT_STREQ(dir, "/game/");
  EXPECT_STREQ(name, "app");
  kosm::DpathSplitDrive("game/app.exe", drive, dir, name);
  EXPECT_STREQ(drive, "");
  EXPECT_STREQ(dir, "game/");
}

TEST(Dpath, MakeAndPrefix) {
  struct Case {
    std::string directory, name, extension, result;
  } cases[] = {
      {"dir\\", "f", "", "dir/f"},
      {"", "f", "x", "f.x"},
      {"a\\b", "c", "d", "a/b/c.d"},
      {"d" + kHyo, "f", "", "d" + kHyo + "/f"},  // the trail byte is not a separator, nor rewritten
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    char out[kosm::kPathSize];
    kosm::DpathMake(c.directory.c_str(), c.name.c_str(), c.extension.c_str(), out);
    EXPECT_EQ(out, c.result);
  }
  char buffer[kosm::kPathSize] = "/x";
  kosm::DpathPrefix("C:", buffer);
  EXPECT_STREQ(buffer, "C:/x");
  kosm::DpathPrefix(nullptr, buffer);
  EXPECT_STREQ(buffer, "C:/x");
}

TEST(Dpath, EveryWriterCutsAt263) {
  const std::string longName(300, 'n');
  char out[kosm::kPathSize + 8];
  std::memset(out, '#', sizeof out);
  kosm::DpathMake("dir", longName.c_str(), "ext", out);
  EXPECT_EQ(std::strlen(out), 263u);
  EXPECT_EQ(out[264], '#');
  kosm::DpathSplit(longName.c_str(), nullptr, out, nullptr);
  EXPECT_EQ(std::strlen(out), 263u);
  char buffer[kosm::kPathSize];
  std::memset(buffer, 'b', 263);
  buffer[263] = '\0';
  kosm::DpathPrefix("pre", buffer);
  EXPECT_EQ(std::strlen(buffer), 263u);
  EXPECT_EQ(std::string(buffer, 4), "preb");
  // A double-byte base and directory can give far more bytes than units: still cut at 263.
  std::string base = "C:/";
  for (int i = 0; i < 130; ++i) base += kHyo;
  std::string path = "";
  for (int i = 0; i < 100; ++i) path += kHyo;
  path += "/f.txt";
  DString combined = kosm::DpathCombine(path.c_str(), base.c_str());
  EXPECT_LE(combined.GetLength(), 263u);
}

TEST(Dpath, Combine) {
  struct Case {
    const char* path;
    const char* base;
    const char* result;
  } cases[] = {
      {"../data/se/hit.wav", "C:/game/bin/", "C:/game/data/se/hit.wav"},
      {"save.dat", "C:/game/", "C:/game/save.dat"},
      {"/tmp/a.txt", "D:/x/", "D:/tmp/a.txt"},
      {"x/../../../y.txt", "C:/a/", "C:/a/x/../../../y.txt"},
      {"../../y.txt", "C:/a/", "C:/../../y.txt"},
      {"a.txt", "c:/x/", "c:/x/a.txt"},
      {"C:a.txt", "c:/x/", "C:a.txt"},  // drives compared exactly
      {".../f", "/a/b/c/", "/a/f"},     // three dots climb two
      {"./f", "/a/b", "/a/b/f"},
      {"..\\f.txt", "C:\\a\\b\\", "C:/a/f.txt"},
      {"f.txt", "relative/dir/", "f.txt"},  // a base that is not rooted
      {"", "C:/base/", "C:/base/"},
      {"p.txt", "", "p.txt"},
      {"C:../f.txt", "/a/b/", "C:/a/f.txt"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(kosm::DpathCombine(c.path, c.base).Get(), c.result) << c.path << " + " << c.base;

  const std::string dbcsDir = "../" + kHyo + "/f.txt";
  const std::string dbcsBase = "C:/" + kHyo + "/bin/";
  EXPECT_EQ(std::string(kosm::DpathCombine(dbcsDir.c_str(), dbcsBase.c_str()).Get()),
            "C:/" + kHyo + "/" + kHyo + "/f.txt");
}

TEST(Dpath, IsFile) {
  char tmpl[] = "/tmp/talverin-dpath-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::ofstream(dir + "/File.txt") << "x";
  EXPECT_TRUE(kosm::DpathIsFile((dir + "/File.txt").c_str()));
  EXPECT_TRUE(kosm::DpathIsFile((dir + "\\file.TXT").c_str()));  // the game's names ignore case
  EXPECT_FALSE(kosm::DpathIsFile(dir.c_str()));
  EXPECT_FALSE(kosm::DpathIsFile((dir + "/missing").c_str()));
  EXPECT_FALSE(kosm::DpathIsFile(nullptr));
  std::filesystem::remove_all(dir);
}

}  // namespace
