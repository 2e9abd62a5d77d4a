/*
 * Exercises path translation, file handles and debug output against a real temporary directory.
 * The fixture makes a fresh directory before each test and removes it after; its write and read
 * helpers go through standard streams, so the results on disk are checked without relying on the
 * API under test. Path tests cover separators, drive letters, Shift-JIS names and case-insensitive
 * lookup. File tests cover creation dispositions, share flags between handles, exclusive locks
 * across handles and processes, seeking, reading and truncation, and the debug output tests cover
 * sink capture.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/File.h"
#include "platform/Path.h"

namespace fs = std::filesystem;

namespace {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; the ASSERT
    // stops the test if it fails.
    char tmpl[] = "/tmp/talverin-platform-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const std::string& relative, const std::string& bytes) {
    // Creates the parent directories first, so a nested name such as Data/SE/Hit.WAV takes one
    // call.
    fs::create_directories(fs::path(dir_ + "/" + relative).parent_path());
    std::ofstream(dir_ + "/" + relative, std::ios::binary) << bytes;
  }
  std::string read(const std::string& relative) {
    std::ifstream in(dir_ + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
};

using Path = TempDir;

TEST_F(Path, SeparatorsDriveAndEncoding) {
  EXPECT_EQ(platform::toLinuxPathLiteral("a\\b/c.txt"), "a/b/c.txt");
  // The drive prefix is dropped, so C:\game\x becomes the absolute /game/x.
  EXPECT_EQ(platform::toLinuxPathLiteral("C:\\game\\x"), "/game/x");
  // 表 (0x95 0x5C): its trail byte is not a separator; the name reaches Linux as UTF-8.
  EXPECT_EQ(platform::toLinuxPathLiteral("d\\\x95\x5C\\f"), "d/\xE8\xA1\xA8/f");
  EXPECT_EQ(platform::toLinuxPathLiteral(u"C:\\d\\\u8868"), "/d/\xE8\xA1\xA8");
}

TEST_F(Path, CaseInsensitiveFallback) {
  write("Data/SE/Hit.WAV", "x");
  write("data2/exact.txt", "y");
  // Each existing component is matched without regard to case, so data\se\hit.wav resolves to the
  // names actually on disk.
  EXPECT_EQ(platform::toLinuxPath(dir_ + "\\data\\se\\hit.wav"), dir_ + "/Data/SE/Hit.WAV");
  EXPECT_EQ(platform::toLinuxPath(dir_ + "/data2/exact.txt"), dir_ + "/data2/exact.txt");
  // A missing name keeps what follows as written (a file about to be created).
  EXPECT_EQ(platform::toLinuxPath(dir_ + "/DATA/se/New.wav"), dir_ + "/Data/SE/New.wav");
  // nope does not exist, so every component from it on stays as written.
  EXPECT_EQ(platform::toLinuxPath(dir_ + "/nope/Sub/x"), dir_ + "/nope/Sub/x");
  EXPECT_TRUE(platform::pathIsRegularFile(dir_ + "/DATA/se/hit.wav"));
  EXPECT_FALSE(platform::pathIsRegularFile(dir_ + "/data"));
  EXPECT_TRUE(platform::pathIsDirectory(dir_ + "/data"));
  EXPECT_FALSE(platform::pathIsDirectory(dir_ + "/missing"));
}

TEST_F(Path, ShiftJisNameFindsItsUtf8File) {
  write("\xE8\xA1\xA8.txt", "z");
  // The Shift-JIS bytes 0x95 0x5C become the UTF-8 name on disk, and .TXT is matched to .txt
  // without regard to case.
  EXPECT_TRUE(platform::pathIsRegularFile(dir_ + "\\\x95\x5C.TXT"));
  EXPECT_TRUE(platform::pathIsRegularFile(fs::path(dir_).u16string() + u"/\u8868.txt"));
}

using File = TempDir;

TEST_F(File, CreationDispositions) {
  const std::string p = dir_ + "/f.bin";
  const uint32_t rw = platform::kGenericRead | platform::kGenericWrite;
  const uint32_t share = platform::kShareRead | platform::kShareWrite;
  // OpenExisting on a missing file fails and records file-not-found for fileLastError.
  EXPECT_EQ(platform::fileOpen(p, rw, share, platform::kOpenExisting), platform::kInvalidFile);
  EXPECT_EQ(platform::fileLastError(), platform::kErrorFileNotFound);

  platform::FileHandle f = platform::fileOpen(p, rw, share, platform::kCreateNew);
  ASSERT_NE(f, platform::kInvalidFile);
  uint32_t done = 0;
  EXPECT_TRUE(platform::fileWrite(f, "hello", 5, &done));
  EXPECT_EQ(done, 5u);
  EXPECT_TRUE(platform::fileClose(f));

  // CreateNew refuses a file that already exists and records file-exists.
  EXPECT_EQ(platform::fileOpen(p, rw, share, platform::kCreateNew), platform::kInvalidFile);
  EXPECT_EQ(platform::fileLastError(), platform::kErrorFileExists);

  f = platform::fileOpen(p, rw, share, platform::kOpenAlways);
  ASSERT_NE(f, platform::kInvalidFile);
  // OpenAlways keeps the existing contents: the five bytes of hello.
  EXPECT_EQ(platform::fileSize(f), 5u);
  platform::fileClose(f);

  f = platform::fileOpen(p, platform::kGenericWrite, share, platform::kCreateAlways);
  ASSERT_NE(f, platform::kInvalidFile);
  // CreateAlways empties the file even though it existed.
  EXPECT_EQ(platform::fileSize(f), 0u);
  platform::fileWrite(f, "abc", 3, nullptr);
  platform::fileClose(f);

  // TruncateExisting needs write access; a read-only open is refused.
  EXPECT_EQ(platform::fileOpen(p, platform::kGenericRead, share, platform::kTruncateExisting),
            platform::kInvalidFile);
  f = platform::fileOpen(p, platform::kGenericWrite, share, platform::kTruncateExisting);
  ASSERT_NE(f, platform::kInvalidFile);
  EXPECT_EQ(platform::fileSize(f), 0u);
  platform::fileClose(f);
  // A directory cannot be opened as a file.
  EXPECT_EQ(platform::fileOpen(dir_, platform::kGenericRead, share, platform::kOpenExisting),
            platform::kInvalidFile);
}

TEST_F(File, ShareFlagsBetweenHandles) {
  write("s.bin", "0123456789");
  const std::string p = dir_ + "/s.bin";
  platform::FileHandle reader =
      platform::fileOpen(p, platform::kGenericRead, platform::kShareRead, platform::kOpenExisting);
  ASSERT_NE(reader, platform::kInvalidFile);
  // The reader shares reading only: a second reader may open, a writer may not, and emptying the
  // file is refused before anything changes on disk.
  platform::FileHandle second = platform::fileOpen(
      p, platform::kGenericRead, platform::kShareRead | platform::kShareWrite, platform::kOpenExisting);
  EXPECT_NE(second, platform::kInvalidFile);
  // The writer is refused because the open reader did not share writing, and the read below shows
  // that CreateAlways did not empty the file first.
  EXPECT_EQ(platform::fileOpen(p, platform::kGenericWrite, platform::kShareRead | platform::kShareWrite,
                               platform::kCreateAlways),
            platform::kInvalidFile);
  EXPECT_EQ(platform::fileLastError(), platform::kErrorSharingViolation);
  EXPECT_EQ(read("s.bin"), "0123456789");
  // A new handle that shares nothing conflicts with the open readers.
  EXPECT_EQ(platform::fileOpen(p, platform::kGenericRead, 0, platform::kOpenExisting),
            platform::kInvalidFile);
  platform::fileClose(second);
  platform::fileClose(reader);
  // Once both readers are closed, a writer that shares nothing opens.
  platform::FileHandle writer = platform::fileOpen(p, platform::kGenericWrite, 0, platform::kOpenExisting);
  EXPECT_NE(writer, platform::kInvalidFile);
  platform::fileClose(writer);
}

TEST_F(File, ExclusiveLockIsHeldUntilCloseOrTheHoldersEnd) {
  const std::string p = dir_ + "/instance.lock";
  auto open = [&] {
    return platform::fileOpen(p, platform::kGenericRead | platform::kGenericWrite,
                              platform::kShareRead | platform::kShareWrite, platform::kOpenAlways);
  };
  platform::FileHandle first = open();
  platform::FileHandle second = open();
  ASSERT_NE(first, platform::kInvalidFile);
  ASSERT_NE(second, platform::kInvalidFile);
  // The lock does not wait: it either succeeds at once or fails with a sharing violation.
  EXPECT_TRUE(platform::fileLockExclusive(first));
  // Another handle of the same process is refused, without waiting.
  EXPECT_FALSE(platform::fileLockExclusive(second));
  EXPECT_EQ(platform::fileLastError(), platform::kErrorSharingViolation);
  platform::fileClose(first);
  EXPECT_TRUE(platform::fileLockExclusive(second));
  platform::fileClose(second);

  // A process that holds the lock and is killed leaves it free.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The child takes the lock, reports the result over the pipe, then pauses until killed, so the
  // lock is held by another live process.
  pid_t child = fork();
  if (child == 0) {
    platform::FileHandle held = open();
    char ok = platform::fileLockExclusive(held) ? 'y' : 'n';
    // _exit skips atexit handlers, so the forked child does not run the parent's test teardown.
    if (::write(ready[1], &ok, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  // Closing the parent's copy of the write end lets read return 0 instead of hanging if the child
  // dies before writing.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  close(ready[0]);
  EXPECT_EQ(ok, 'y');
  platform::FileHandle waiting = open();
  EXPECT_FALSE(platform::fileLockExclusive(waiting));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // Once the child is killed and reaped, its lock is gone and this handle gets it.
  EXPECT_TRUE(platform::fileLockExclusive(waiting));
  platform::fileClose(waiting);
  EXPECT_FALSE(platform::fileLockExclusive(-1));
}

TEST_F(File, SeekFromEachOriginReadAndSetEnd) {
  write("k.bin", "0123456789");
  platform::FileHandle f =
      platform::fileOpen(dir_ + "/k.bin", platform::kGenericRead | platform::kGenericWrite,
                         platform::kShareRead, platform::kOpenExisting);
  ASSERT_NE(f, platform::kInvalidFile);
  // Cases run in order, each starting where the last one left the pointer: 3, then 3+2=5, then 4,
  // then 10-2=8, then 10, then 20.
  struct Case {
    int32_t distance;
    uint32_t origin;
    uint32_t expected;
  } cases[] = {
      {3, platform::kFileBegin, 3},
      {2, platform::kFileCurrent, 5},
      {-1, platform::kFileCurrent, 4},
      {-2, platform::kFileEnd, 8},
      {0, platform::kFileEnd, 10},
      {20, platform::kFileBegin, 20},  // past the end is allowed
      {-1, platform::kFileBegin, platform::kInvalidFileValue},
      {-30, platform::kFileCurrent, platform::kInvalidFileValue},
      {0, 7, platform::kInvalidFileValue},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::fileSeek(f, c.distance, c.origin), c.expected) << c.distance << " " << c.origin;
  // A failed seek does not move the pointer.
  EXPECT_EQ(platform::fileSeek(f, 0, platform::kFileCurrent), 20u);

  char buf[8] = {};
  uint32_t done = 99;
  EXPECT_TRUE(platform::fileRead(f, buf, 8, &done));
  // done starts at 99 to show that the read sets it to 0.
  EXPECT_EQ(done, 0u);  // at the end: success with nothing read
  platform::fileSeek(f, 7, platform::kFileBegin);
  EXPECT_TRUE(platform::fileRead(f, buf, 8, &done));
  // From position 7, 8 bytes are asked for and only 3 remain.
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(std::string(buf, 3), "789");

  platform::fileSeek(f, 4, platform::kFileBegin);
  // fileSetEnd cuts the file at the pointer, 4, leaving 0123.
  EXPECT_TRUE(platform::fileSetEnd(f));
  EXPECT_EQ(platform::fileSize(f), 4u);
  EXPECT_TRUE(platform::fileFlush(f));
  EXPECT_TRUE(platform::fileClose(f));
  EXPECT_EQ(read("k.bin"), "0123");
  // A second close of the same handle fails.
  EXPECT_FALSE(platform::fileClose(f));
  EXPECT_EQ(platform::fileSize(-1), platform::kInvalidFileValue);
}

TEST(DebugOutput, SinkCapturesBothForms) {
  std::string got;
  auto previous = platform::setDebugOutputSink([&](std::string_view t) { got.append(t); });
  // Narrow text reaches the sink as bytes; the wide text is converted, so U+8868 arrives as 0x95
  // 0x5C.
  platform::debugOutput("a\x95\x5C|");
  platform::debugOutput(u"\u8868!");
  platform::setDebugOutputSink(previous);
  EXPECT_EQ(got, "a\x95\x5C|\x95\x5C!");
  // After the previous sink is restored, this line no longer reaches got.
  platform::debugOutput("dropped");
  EXPECT_EQ(got, "a\x95\x5C|\x95\x5C!");
}

TEST(DebugOutput, ListenedWhileASinkIsSet) {
  // Records whether output is listened to with no sink set, so the check after the sink is cleared
  // can compare against it.
  const bool byEnvironment = platform::debugOutputListened();  // standard error by the variable
  auto previous = platform::setDebugOutputSink([](std::string_view) {});
  EXPECT_TRUE(platform::debugOutputListened());
  platform::setDebugOutputSink({});
  EXPECT_EQ(platform::debugOutputListened(), byEnvironment);
  platform::setDebugOutputSink(previous);
}

}  // namespace
