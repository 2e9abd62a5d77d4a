#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/DData.h"
#include "platform/DebugOutput.h"

using kosm::DData;
using kosm::rcptr;

namespace {

int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class DataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/talverin-ddata-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string& name, const std::string& bytes) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string read(DData& d, uint32_t n) {
    std::string s(n, '\0');
    int32_t got = d.Read(s.data(), n);
    s.resize(got > 0 ? size_t(got) : 0);
    return s;
  }

  std::string dir_;
};

TEST_F(DataTest, OpenFlags) {
  const std::string p = file("a.bin", "abcdef");
  DData d;
  EXPECT_FALSE(d.Open((dir_ + "/missing").c_str(), DData::kRead));
  EXPECT_FALSE(d.IsOpen());
  EXPECT_FALSE(d.Open(p.c_str(), DData::kRead | DData::kNew));                    // create new: exists
  ASSERT_TRUE(d.Open(p.c_str(), DData::kRead | DData::kWrite | DData::kAlways));  // keeps
  EXPECT_FALSE(d.Open(p.c_str(), DData::kRead));                                  // already open
  EXPECT_EQ(d.GetSize(), 6);
  EXPECT_STREQ(d.GetName(), p.c_str());
  d.Close();
  ASSERT_TRUE(d.Open(p.c_str(), DData::kWrite | DData::kAlways | DData::kNew));  // emptied
  EXPECT_EQ(d.GetSize(), 0);
  EXPECT_EQ(d.Write("xyz", 3), 3);
  EXPECT_TRUE(d.Flush());
  EXPECT_TRUE(d.Close());
  EXPECT_FALSE(d.Close());
  EXPECT_EQ(contents(p), "xyz");
  ASSERT_TRUE(d.Open((dir_ + "/new.bin").c_str(), DData::kWrite | DData::kNew));
}

TEST_F(DataTest, ViewsKeepTheirOwnPositionsAndTheFileOpen) {
  const std::string p = file("v.bin", "0123456789");
  const int before = openDescriptors();
  DData source;
  ASSERT_TRUE(source.Open(p.c_str(), DData::kRead));
  DData a, b;
  ASSERT_TRUE(a.OpenSub(source, 0, DData::kUnbounded));
  ASSERT_TRUE(b.OpenSub(source, 4, 3));
  EXPECT_EQ(read(a, 2), "01");
  EXPECT_EQ(read(b, 2), "45");
  EXPECT_EQ(read(a, 2), "23");
  EXPECT_EQ(read(b, 2), "6");  // cut at the view's end
  EXPECT_EQ(openDescriptors(), before + 1);
  source.Close();
  EXPECT_EQ(read(a, 3), "456");  // the file stays open for the views
  a.Close();
  EXPECT_EQ(openDescriptors(), before + 1);
  b.Close();  // the last one closes it
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(DataTest, OpenSubLengths) {
  const std::string p = file("s.bin", "0123456789");
  DData source;
  ASSERT_TRUE(source.Open(p.c_str(), DData::kRead | DData::kWrite));
  DData bounded;
  ASSERT_TRUE(bounded.OpenSub(source, 2, 6));  // "234567"
  struct Case {
    int32_t offset;
    uint32_t length;
    const char* expected;  // the whole view, read at once
  } cases[] = {
      {0, DData::kUnbounded, "234567"},
      {1, 3, "345"},
      {4, 10, "67"},  // the smaller of requested and remaining
      {6, DData::kUnbounded, ""},
  };
  for (const Case& c : cases) {
    DData view;
    ASSERT_TRUE(view.OpenSub(bounded, c.offset, c.length)) << c.offset;
    EXPECT_EQ(view.GetSize(), int32_t(std::strlen(c.expected)));
    EXPECT_EQ(read(view, 20), c.expected) << c.offset;
  }
  // Offset -1: the source's current position.
  read(bounded, 3);
  DData fromHere;
  ASSERT_TRUE(fromHere.OpenSub(bounded, -1, DData::kUnbounded));
  EXPECT_EQ(read(fromHere, 20), "567");
  // An offset past the end of a bounded source is refused: the view would leave its source.
  DData outside;
  EXPECT_FALSE(outside.OpenSub(bounded, 7, DData::kUnbounded));
  EXPECT_FALSE(outside.IsOpen());
  // A negative current position (an unbounded view seeked from the end to before its start)
  // is no start for a view: it would begin before its source.
  DData late;
  ASSERT_TRUE(late.OpenSub(source, 6, DData::kUnbounded));
  EXPECT_TRUE(late.Seek(-8, DData::kSeekEnd));
  EXPECT_EQ(late.Tell(), -1);
  char two[2];
  EXPECT_EQ(late.Read(two, 2), -1);  // nothing before the view is read or written
  EXPECT_EQ(late.Write("!!", 2), -1);
  EXPECT_EQ(contents(p), "0123456789");
  DData before;
  EXPECT_FALSE(before.OpenSub(late, -1, 2));
  EXPECT_FALSE(before.IsOpen());
  // Views of an unbounded source take the requested length as it is.
  DData tail;
  ASSERT_TRUE(tail.OpenSub(source, 7, DData::kUnbounded));
  EXPECT_EQ(tail.GetSize(), 3);
  EXPECT_EQ(read(tail, 20), "789");
  // A view of length 0 fails every read.
  DData empty;
  ASSERT_TRUE(empty.OpenSub(source, 3, 0));
  char c;
  EXPECT_EQ(empty.Read(&c, 1), -1);
}

// A write through a bounded view is cut at the view's end and never reaches the bytes after it;
// each view writes at its own position even when another view moved the shared pointer.
TEST_F(DataTest, WritesStayInsideTheirView) {
  const std::string p = file("w.bin", "0123456789");
  DData whole;
  ASSERT_TRUE(whole.Open(p.c_str(), DData::kRead | DData::kWrite));
  DData mid, tail;
  ASSERT_TRUE(mid.OpenSub(whole, 2, 3));
  ASSERT_TRUE(tail.OpenSub(whole, 7, DData::kUnbounded));
  EXPECT_EQ(mid.Write("AB", 2), 2);
  EXPECT_EQ(tail.Write("x", 1), 1);
  EXPECT_EQ(mid.Write("CDEFG", 5), 1);  // one byte of room left
  EXPECT_EQ(mid.Write("H", 1), -1);
  EXPECT_EQ(mid.Tell(), 3);
  EXPECT_EQ(tail.Write("yz!", 3), 3);  // an unbounded view may grow the file
  EXPECT_TRUE(whole.Flush());
  EXPECT_EQ(contents(p), "01ABC56xyz!");
}

TEST_F(DataTest, ReadsAtTheEnd) {
  const std::string p = file("e.bin", "abc");
  DData whole;
  ASSERT_TRUE(whole.Open(p.c_str(), DData::kRead));
  EXPECT_EQ(read(whole, 10), "abc");
  char buf[4];
  EXPECT_EQ(whole.Read(buf, 4), 0);  // unbounded: end of file is not an error
  DData view;
  ASSERT_TRUE(view.OpenSub(whole, 0, 3));
  EXPECT_EQ(read(view, 3), "abc");
  EXPECT_EQ(view.Read(buf, 1), -1);  // bounded: past the end fails
  EXPECT_FALSE(view.SetThrow(true));
  EXPECT_TRUE(view.GetThrow());
  EXPECT_THROW(view.Read(buf, 1), kosm::DExceptFile);
  EXPECT_EQ(view.Tell(), 3);  // the lock was left: the stream still works
  DData child;
  ASSERT_TRUE(child.OpenSub(view, 0, DData::kUnbounded));
  EXPECT_TRUE(child.GetThrow());  // copied from the source
  view.Close();
  EXPECT_TRUE(view.SetThrow(false) == false);  // closed: nothing to set
}

TEST_F(DataTest, SeekOnABoundedView) {
  const std::string p = file("k.bin", "0123456789");
  DData source;
  ASSERT_TRUE(source.Open(p.c_str(), DData::kRead));
  DData v;
  ASSERT_TRUE(v.OpenSub(source, 3, 5));  // "34567"
  struct Case {
    int32_t start;
    int32_t distance;
    int32_t kind;
    bool ok;
    int32_t position;
  } cases[] = {
      {2, 10, DData::kSeekBegin, false, 5},
      {2, -1, DData::kSeekBegin, false, 0},
      {2, 5, DData::kSeekBegin, true, 5},
      {2, 0, DData::kSeekEnd, true, 5},
      {2, -6, DData::kSeekEnd, false, 0},
      {2, -5, DData::kSeekEnd, true, 0},
      {2, 1, DData::kSeekEnd, false, 5},
      {2, 2, DData::kSeekCurrent, true, 4},
      {2, 4, DData::kSeekCurrent, false, 5},
      {2, -3, DData::kSeekCurrent, false, 0},
      {2, -2, DData::kSeekCurrent, true, 0},
      {2, 1, 3, false, 2},  // an unknown kind moves nothing
      {2, 1, 0, false, 2},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(v.Seek(c.start, DData::kSeekBegin));
    EXPECT_EQ(v.Seek(c.distance, c.kind), c.ok) << c.distance << " kind " << c.kind;
    EXPECT_EQ(v.Tell(), c.position) << c.distance << " kind " << c.kind;
  }
  ASSERT_TRUE(v.Seek(-2, DData::kSeekEnd));
  EXPECT_EQ(read(v, 5), "67");
  v.SetThrow(true);
  EXPECT_THROW(v.Seek(1, 3), kosm::DExceptFile);
}

TEST_F(DataTest, SeekFromTheEndOfAnUnboundedView) {
  const std::string p = file("u.bin", "0123456789");
  DData source;
  ASSERT_TRUE(source.Open(p.c_str(), DData::kRead));
  DData v;
  ASSERT_TRUE(v.OpenSub(source, 2, DData::kUnbounded));
  EXPECT_EQ(v.GetSize(), 8);
  EXPECT_TRUE(v.Seek(-3, DData::kSeekEnd));
  EXPECT_EQ(v.Tell(), 5);  // read back from the file pointer, relative to the view
  EXPECT_EQ(read(v, 10), "789");
  EXPECT_FALSE(v.Seek(1, DData::kSeekEnd));
  EXPECT_EQ(v.Tell(), 8);
  EXPECT_FALSE(v.Seek(-20, DData::kSeekEnd));  // before the file's start: refused
  EXPECT_EQ(v.Tell(), 8);
  EXPECT_TRUE(v.Seek(20, DData::kSeekBegin));  // past the end of an unbounded view is allowed
  char c;
  EXPECT_EQ(v.Read(&c, 1), 0);
}

TEST_F(DataTest, ViewsOfViewsAndDuplicate) {
  const std::string p = file("w.bin", "abcdefghijklmnop");
  DData source;
  ASSERT_TRUE(source.Open(p.c_str(), DData::kRead));
  DData outer, inner, copy;
  ASSERT_TRUE(outer.OpenSub(source, 4, 8));  // efghijkl
  ASSERT_TRUE(inner.OpenSub(outer, 2, 4));   // ghij
  EXPECT_STREQ(inner.GetName(), p.c_str());
  inner.SetName("inner");
  EXPECT_STREQ(inner.GetName(), "inner");
  EXPECT_EQ(read(inner, 10), "ghij");
  inner.Seek(1, DData::kSeekBegin);
  copy.Duplicate(inner);
  EXPECT_EQ(read(copy, 10), "ghij");  // a duplicate starts at the view's start
  copy.Duplicate(copy);               // of itself: closes and stays closed, harmlessly
  EXPECT_FALSE(copy.IsOpen());
  char c;
  EXPECT_EQ(copy.Read(&c, 1), -1);
  EXPECT_EQ(copy.Tell(), -1);
  EXPECT_EQ(copy.GetSize(), -1);
  EXPECT_FALSE(copy.Seek(0, DData::kSeekBegin));
  EXPECT_FALSE(copy.Flush());
  DData fromClosed;
  EXPECT_FALSE(fromClosed.OpenSub(copy, 0, DData::kUnbounded));
}

TEST_F(DataTest, TwoThreadsReadViewsOfOneFileWithoutTornReads) {
  // Each 4-byte record holds its own index, so a read from a wrong position shows at once.
  std::string bytes;
  const uint32_t records = 4096;
  for (uint32_t i = 0; i < records; ++i) bytes.append(reinterpret_cast<const char*>(&i), 4);
  const std::string p = file("t.bin", bytes);
  DData source;
  ASSERT_TRUE(source.Open(p.c_str(), DData::kRead));
  std::atomic<int> bad{0};
  auto reader = [&](DData* view, uint32_t first) {
    for (int pass = 0; pass < 4; ++pass) {
      view->Seek(0, DData::kSeekBegin);
      for (uint32_t i = 0; i < records / 2; ++i) {
        uint32_t value = 0;
        if (view->Read(&value, 4) != 4 || value != first + i) ++bad;
      }
    }
  };
  DData low, high;
  ASSERT_TRUE(low.OpenSub(source, 0, records / 2 * 4));
  ASSERT_TRUE(high.OpenSub(source, int32_t(records / 2 * 4), DData::kUnbounded));
  std::thread t1(reader, &low, 0);
  std::thread t2(reader, &high, records / 2);
  t1.join();
  t2.join();
  EXPECT_EQ(bad, 0);
}

// A memory-backed override object, as the application core supplies over its own files.
class MemoryOverride : public kosm::DDataOverride {
 public:
  static int destroyed;
  ~MemoryOverride() override { ++destroyed; }
  int32_t Write(const void* buffer, uint32_t count) override {
    if (at + count > data.size()) data.resize(at + count);
    std::memcpy(data.data() + at, buffer, count);
    at += count;
    writes.push_back(count);
    return int32_t(count);
  }
  int32_t Read(void* buffer, uint32_t count) override {
    uint32_t n = at >= data.size() ? 0 : std::min<uint32_t>(count, uint32_t(data.size() - at));
    std::memcpy(buffer, data.data() + at, n);
    at += n;
    return int32_t(n);
  }
  bool Seek(int32_t position, int32_t kind) override {
    int64_t target = kind == 1 ? position : kind == 4 ? int64_t(data.size()) + position : -1;
    if (target < 0 || kind == 2) return false;
    at = uint32_t(target);
    return true;
  }
  int32_t Tell() override { return int32_t(at); }
  int32_t GetSize() override { return sizeAnswer != 0 ? sizeAnswer : int32_t(data.size()); }
  bool SetEnd() override { return true; }
  bool Flush() override {
    ++flushes;
    return true;
  }

  std::string data;
  uint32_t at = 0;
  std::vector<uint32_t> writes;
  int flushes = 0;
  int32_t sizeAnswer = 0;  // non-zero: what GetSize says instead of the data's size
};
int MemoryOverride::destroyed = 0;

// Any negative size from the object is a failure, and a view never reports a negative size but -1:
// callers test for -1 alone before they use a size.
TEST(DataOverride, SizesThatCannotBeHadAreMinusOne) {
  MemoryOverride object;
  object.data = "0123456789";
  DData d;
  ASSERT_TRUE(d.OpenOverride(rcptr<kosm::DDataOverride>::Borrow(&object), "x"));
  DData view;
  ASSERT_TRUE(view.OpenSub(d, 4, DData::kUnbounded));
  struct Case {
    int32_t answer;
    int32_t whole;
    int32_t fromFour;
  } cases[] = {
      {0, 10, 6}, {-1, -1, -1}, {-2, -1, -1}, {INT32_MIN, -1, -1}, {3, 3, 0},
  };
  for (const Case& c : cases) {
    object.sizeAnswer = c.answer;
    EXPECT_EQ(d.GetSize(), c.whole) << c.answer;
    EXPECT_EQ(view.GetSize(), c.fromFour) << c.answer;
  }
  object.sizeAnswer = -2;
  view.SetThrow(true);
  EXPECT_THROW(view.GetSize(), kosm::DExceptFile);
  view.SetThrow(false);
  // A bounded view longer than a signed size can say has no size either.
  DData huge;
  ASSERT_TRUE(huge.OpenSub(d, 0, 0x80000000u));
  EXPECT_EQ(huge.GetSize(), -1);
}

TEST(DataOverride, OpenReadSeekAndLifetime) {
  MemoryOverride::destroyed = 0;
  {
    DData d;
    EXPECT_FALSE(d.OpenOverride(rcptr<kosm::DDataOverride>(), "x"));
    rcptr<MemoryOverride> object;
    object.New();
    object->data = "hello world";
    ASSERT_TRUE(d.OpenOverride(object, nullptr));
    EXPECT_STREQ(d.GetName(), "(override)");
    object.Reset();  // the stream now holds the only reference
    DData view;
    ASSERT_TRUE(view.OpenSub(d, 6, DData::kUnbounded));
    char buf[16] = {};
    EXPECT_EQ(view.Read(buf, 16), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(view.GetSize(), 5);
    EXPECT_TRUE(view.Seek(-2, DData::kSeekEnd));
    EXPECT_EQ(view.Tell(), 3);
    d.Close();
    EXPECT_EQ(MemoryOverride::destroyed, 0);
  }
  EXPECT_EQ(MemoryOverride::destroyed, 1);  // through the virtual destructor, once

  MemoryOverride still;  // borrowed: never destroyed by the stream
  {
    DData d;
    ASSERT_TRUE(d.OpenOverride(rcptr<kosm::DDataOverride>::Borrow(&still), "log"));
    EXPECT_STREQ(d.GetName(), "log");
    d.Write("abc", 3);
  }
  EXPECT_EQ(MemoryOverride::destroyed, 1);
  EXPECT_EQ(still.data, "abc");
}

TEST(DDebug, PrintChunksLineEndsAndFlush) {
  MemoryOverride sink;
  DData log;
  ASSERT_TRUE(log.OpenOverride(rcptr<kosm::DDataOverride>::Borrow(&sink), nullptr));
  kosm::DDebug debug;
  ASSERT_TRUE(debug.out.OpenSub(log, 0, DData::kUnbounded));

  std::string captured;
  auto previous = platform::setDebugOutputSink([&](std::string_view t) { captured.append(t); });
  debug.Print("before");  // not enabled: the debugger output only
  EXPECT_TRUE(sink.data.empty());
  EXPECT_EQ(sink.flushes, 0);

  debug.enabled = true;
  debug.Print(std::string(600, 'x').c_str());
  EXPECT_EQ(sink.writes, (std::vector<uint32_t>{254, 254, 92}));
  EXPECT_EQ(sink.flushes, 1);

  struct Case {
    std::string in, out;
  } cases[] = {
      {"A\r\nB", "A\r\nB"},
      {"A\nB", "A\r\nB"},
      {"A\rB", "AB"},
      {"\x95\n", "\x95\n"},  // no Shift-JIS trail byte is a line feed, but the pair stays whole
  };
  for (const Case& c : cases) {
    const size_t before = sink.data.size();  // the view writes on from its own position
    debug.Print(c.in.c_str());
    EXPECT_EQ(sink.data.substr(before), c.out);
  }
  const int flushes = sink.flushes;
  debug.Print("");
  EXPECT_EQ(sink.flushes, flushes + 1);  // an empty text still flushes

  // 253 bytes then a line feed: the chunk is written before it grows past 254.
  sink.writes.clear();
  debug.Print((std::string(253, 'y') + "\n").c_str());
  EXPECT_EQ(sink.writes, (std::vector<uint32_t>{255}));
  sink.writes.clear();
  debug.Print((std::string(254, 'y') + "\n").c_str());
  EXPECT_EQ(sink.writes, (std::vector<uint32_t>{254, 2}));

  platform::setDebugOutputSink(previous);
  EXPECT_EQ(captured.substr(0, 6), "before");
  EXPECT_EQ(captured.size(), 6 + 600 + 4 + 3 + 3 + 2 + 0 + 254 + 255);

  // A throwing stream never throws at the printer's caller.
  debug.out.SetThrow(true);
  debug.out.Close();
  debug.Print("after close");
}

TEST(DDebug, GlobalPrinterStartsDisabled) {
  EXPECT_FALSE(kosm::gDebug.enabled);
  EXPECT_FALSE(kosm::gDebug.out.IsOpen());
  kosm::gDebug.Print("nothing happens\n");
}

}  // namespace
