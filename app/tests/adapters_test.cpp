// The stream adapters of start-up (log stream, 3D-layer file override) and the lounge pipe records.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Config.h"
#include "app/DDataVelum.h"
#include "platform/CodePage.h"
#include "app/Guid.h"
#include "app/LExceptGame.h"
#include "framework/core/velCore.h"
#include "framework/log/velLog.h"
#include "framework/text/velText.h"

namespace {

std::vector<std::u16string> gEntries;

void captureSink(int32_t, const char16_t* text) { gEntries.emplace_back(text); }

class Adapters : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { velCoreInit(); }
  void SetUp() override {
    gEntries.clear();
    velLogSetSink(captureSink);
  }
  void TearDown() override { velLogSetSink(nullptr); }
};

TEST_F(Adapters, LogStreamCutsLongTextsAndReportsTheFullLength) {
  DDataVelumLog log;
  std::string text(DDataVelumLog::kMaxBytes + 232, 'a');
  text[DDataVelumLog::kMaxBytes - 1] = 'z';
  EXPECT_EQ(log.Write(text.data(), static_cast<uint32_t>(text.size())), int32_t(text.size()));
  ASSERT_EQ(gEntries.size(), 1u);
  EXPECT_EQ(gEntries[0].size(), DDataVelumLog::kMaxBytes);
  EXPECT_EQ(gEntries[0].back(), u'z');
  EXPECT_EQ(log.Read(nullptr, 4), 0);
  EXPECT_TRUE(log.Seek(5, 1));
  EXPECT_EQ(log.Tell(), 0);
}

TEST_F(Adapters, LogStreamJoinsPiecesIntoOneEntryPerLine) {
  {
    DDataVelumLog log;
    // A report printed in chunks and parts, an empty line, and a line still open at the end.
    for (const char* piece : {"Multisamp", "le: 0\r\n", "\r\n", "[L3D] ", "device ", "lost\n", "tail"}) {
      log.Write(piece, static_cast<uint32_t>(std::strlen(piece)));
    }
    EXPECT_EQ(gEntries, (std::vector<std::u16string>{u"Multisample: 0", u"[L3D] device lost"}));
  }
  EXPECT_EQ(gEntries.back(), u"tail") << "the open line is logged when the stream goes";
  // The rest of a cut line is dropped up to its end; the next line is whole again.
  gEntries.clear();
  DDataVelumLog log;
  const std::string longLine = std::string(DDataVelumLog::kMaxBytes + 32, 'b') + "\nnext\n";
  log.Write(longLine.data(), static_cast<uint32_t>(longLine.size()));
  ASSERT_EQ(gEntries.size(), 2u);
  EXPECT_EQ(gEntries[0].size(), DDataVelumLog::kMaxBytes);
  EXPECT_EQ(gEntries[1], u"next");
  // A diagnostic naming a file at the system's path limit arrives whole.
  gEntries.clear();
  const std::string deepPath = "/" + std::string(4095, 'd');
  const std::string report = "Error: [File::open] \"" + deepPath + "\" cannot be opened\n";
  log.Write(report.data(), static_cast<uint32_t>(report.size()));
  ASSERT_EQ(gEntries.size(), 1u);
  EXPECT_EQ(gEntries[0], platform::multiByteToUtf16(report.substr(0, report.size() - 1)));
}

TEST_F(Adapters, FileOverrideModes) {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(TALVERIN_BINARY_DIR) / "app-adapters";
  fs::remove_all(base);
  // Names may be machine paths (a frame dump below a folder of any depth): they are taken whole.
  const fs::path dir = base / std::string(200, 'd') / std::string(200, 'e');
  fs::create_directories(dir);
  std::string path = (dir / "out.bin").string();
  LFmVelum files;
  kosm::DData data;
  // Open-always or create-new alone are not supported, and a file that cannot be opened ends the run:
  // the 3D layer never looks at the result.
  velLogSetHook([](int32_t) {});
  EXPECT_THROW(files.OpenData(data, path.c_str(), kosm::DData::kWrite | kosm::DData::kAlways), LExceptGame);
  EXPECT_THROW(files.OpenData(data, path.c_str(), kosm::DData::kWrite | kosm::DData::kNew), LExceptGame);
  EXPECT_THROW(files.OpenData(data, (dir / "missing").string().c_str(), kosm::DData::kRead), LExceptGame);
  velLogSetHook(nullptr);
  ASSERT_EQ(gEntries.size(), 3u);
  EXPECT_EQ(gEntries[0], u"[LFmVelum::OpenData] 未サポート(ALWAYS)");
  EXPECT_EQ(gEntries[1], u"[LFmVelum::OpenData] 未サポート(NEW)");
  // The Part's text, the name as it was passed in, and nothing before it.
  const std::string missing = (dir / "missing").string();
  EXPECT_EQ(gEntries[2],
            u"ファイル \"" + std::u16string(missing.begin(), missing.end()) + u"\" を開けませんでした。");
  // Create-always writes a new file; a plain read (bit 0) reads it back.
  ASSERT_TRUE(
      files.OpenData(data, path.c_str(), kosm::DData::kWrite | kosm::DData::kAlways | kosm::DData::kNew));
  EXPECT_EQ(data.Write("abc", 3), 3);
  EXPECT_EQ(std::string(data.GetName()), path);
  data.Close();
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_TRUE(files.IsDataExist(path.c_str()));
  ASSERT_TRUE(files.OpenData(data, path.c_str(), kosm::DData::kRead));
  char buffer[8] = {};
  EXPECT_EQ(data.GetSize(), 3);
  EXPECT_EQ(data.Read(buffer, 8), 3);
  EXPECT_STREQ(buffer, "abc");
  data.Close();
  fs::remove_all(base);
}

TEST_F(Adapters, LoungeRecordsAreWholeAndLeastSignificantByteFirst) {
  int toGame[2];
  int fromGame[2];
  ASSERT_EQ(pipe(toGame), 0);
  ASSERT_EQ(pipe(fromGame), 0);
  Config config;
  uint8_t record[Config::kLoungeRecordSize];
  EXPECT_FALSE(config.writeLoungeData(7)) << "no lounge";
  EXPECT_FALSE(config.readLoungeData(record));
  config.lounge = true;
  config.loungeReadPipe = static_cast<uint32_t>(toGame[0]);
  config.loungeWritePipe = static_cast<uint32_t>(fromGame[1]);

  ASSERT_TRUE(config.writeLoungeData(0x01020307));
  uint8_t written[Config::kLoungeRecordSize + 1];
  ASSERT_EQ(read(fromGame[0], written, sizeof written), static_cast<ssize_t>(Config::kLoungeRecordSize));
  EXPECT_EQ(written[0], 0x07);
  EXPECT_EQ(written[1], 0x03);
  EXPECT_EQ(written[2], 0x02);
  EXPECT_EQ(written[3], 0x01);
  for (uint32_t i = 4; i < Config::kLoungeRecordSize; ++i) ASSERT_EQ(written[i], 0) << i;

  // 275 bytes waiting: nothing is read; one more byte completes the record.
  std::vector<uint8_t> incoming(Config::kLoungeRecordSize);
  for (size_t i = 0; i < incoming.size(); ++i) incoming[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(write(toGame[1], incoming.data(), incoming.size() - 1),
            static_cast<ssize_t>(incoming.size() - 1));
  EXPECT_FALSE(config.readLoungeData(record));
  ASSERT_EQ(write(toGame[1], &incoming.back(), 1), 1);
  ASSERT_TRUE(config.readLoungeData(record));
  EXPECT_EQ(std::memcmp(record, incoming.data(), incoming.size()), 0);

  for (int fd : {toGame[0], toGame[1], fromGame[0], fromGame[1]}) close(fd);
}

TEST(Guids, EqualOnlyWhenAllFourWordsAre) {
  const platform::GUID base{{1, 2, 3, 4}};
  EXPECT_EQ(IsEqualGUID(&base, &base), 1);
  const platform::GUID same{{1, 2, 3, 4}};
  EXPECT_EQ(IsEqualGUID(&base, &same), 1);
  for (int word = 0; word < 4; ++word) {
    platform::GUID other = base;
    other.words[word] ^= 0x80000000u;
    EXPECT_EQ(IsEqualGUID(&base, &other), 0) << "word " << word;
  }
}

}  // namespace
