/*
 * Checks application startup: the sine and square-root tables, how the executable directory is
 * taken from the module file name, and how WinMain prepares global state, runs AppMain and tears
 * it down. AppMain is defined here as the entry point that WinMain and DMain call. It copies what
 * it can see of that prepared state into the global seen and returns exitCode, so a test can set
 * the exit code and check the snapshot after teardown has already cleared the live globals. Tests
 * that set a module file name through the test hook set it back afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "base/DApplication.h"
#include "base/DData.h"
#include "base/DImagePixel.h"
#include "base/DMathTable.h"
#include "base/DimgFile.h"
#include "base/WinMain.h"
#include "platform/ModuleFile.h"
#include "platform/Susie.h"
#include "platform/Window.h"

namespace {

// What the application's main function saw.
struct Seen {
  // WinMain calls AppMain once and DMain once more, so the WinMain test expects this count to be 1
  // and then 2.
  int calls = 0;
  bool hadApplication = false;
  std::string exeDirectory;
  float sine1024 = 0;
  float sqrt4 = 0;
  uint8_t yOfWhite = 0;
  uint32_t plugins = 0;
  bool classesRegistered = false;
} seen;
int exitCode = 0;

// Stub plug-in info callback that ignores the buffer size, writes four characters and returns 4,
// their length.
int32_t info00in(int32_t, char* buffer, int32_t) {
  std::strcpy(buffer, "00IN");
  return 4;
}
int32_t never(const char*, const void*) { return 0; }
int32_t pictureInfo(const char*, int32_t, uint32_t, void*) { return 0; }
int32_t picture(const char*, int32_t, uint32_t, platform::HLOCAL*, platform::HLOCAL*,
                platform::SusieProgressProc, int32_t) {
  return 1;
}

}  // namespace

// Runs inside WinMain or DMain, after preparation and before teardown, which is the only time
// these globals hold the values it records.
int AppMain() {
  ++seen.calls;
  seen.hadApplication = kosm::gApplication != nullptr;
  if (seen.hadApplication) seen.exeDirectory = kosm::gApplication->exeDirectory.Get();
  // The WinMain test zeroes DSinTable first, so reading 1.0 here shows that WinMain rebuilt the
  // table before calling AppMain.
  seen.sine1024 = kosm::DSinTable[1024];
  seen.sqrt4 = kosm::DSqrtFast(4.0f);
  seen.yOfWhite = kosm::DimgRGBToY(255, 255, 255);
  seen.plugins = kosm::DSusieCount();
  seen.classesRegistered = platform::isClassRegistered(u"KXC Basic Window Class") &&
                           platform::isClassRegistered(u"KXC Splitter Window Class");
  return exitCode;
}

namespace {

// The table spans a full turn in 4096 steps, so 1024 is a quarter turn (1), 2048 is a half (0) and
// 3072 is three quarters (-1). It runs on past 4096 at least to 5119, repeating its start, so a
// cosine index shifted by 1024 never wraps. The angle checked at entry 1 is 2π/4096.
TEST(MathTables, SineTable) {
  kosm::DInitSinTable();
  EXPECT_FLOAT_EQ(kosm::DSinTable[1024], 1.0f);
  EXPECT_NEAR(kosm::DSinTable[2048], 0.0f, 1e-6f);
  EXPECT_NEAR(kosm::DSinTable[3072], -1.0f, 1e-7f);
  EXPECT_NEAR(kosm::DSinTable[4096], kosm::DSinTable[0], 1e-6f);
  EXPECT_EQ(kosm::DSinTable[5119], kosm::DSinTable[1023]);
  EXPECT_EQ(kosm::DCos(0), 1.0f);
  EXPECT_EQ(kosm::DSin(4096 + 512), kosm::DSinTable[512]);
  // Each entry is the extended-precision sine rounded once to float.
  EXPECT_EQ(kosm::DSinTable[1], static_cast<float>(sinl(0.0015339807878856412L)));
}

// The first loop checks exact results for simple squares and for zero. The table loop then
// rebuilds a float for each entry from its index.
TEST(MathTables, FastSquareRoot) {
  kosm::DInitSqrtTable();
  struct Case {
    float x, root;
  } cases[] = {
      {4.0f, 2.0f}, {2.0f, std::sqrt(2.0f)}, {0.25f, 0.5f}, {9.0f, 3.0f}, {100.0f, 10.0f}, {1.0f, 1.0f},
      {0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(kosm::DSqrtFast(c.x), c.root);
  }
  // Every entry: a float whose mantissa has only the 15 bits the table keys on gets the correctly
  // rounded root, in both halves of the table and at other exponents of either parity.
  for (uint32_t i = 0; i < kosm::kSqrtTableSize; ++i) {
    for (uint32_t exponent : {127u, 128u, 100u, 157u}) {
      // Indices from 32768 up lower the exponent by one, which flips its parity, and the low 15
      // bits fill mantissa bits 8 to 22. For example, i = 32768 with exponent 127 gives 126 << 23,
      // which is 0.5, so the expected root is the root of 0.5.
      const uint32_t bits = (exponent - (i < 32768 ? 0u : 1u)) << 23 | (i & 0x7FFF) << 8;
      float x;
      std::memcpy(&x, &bits, sizeof x);
      ASSERT_EQ(kosm::DSqrtFast(x), std::sqrt(x)) << "entry " << i << " exponent " << exponent;
    }
  }
  // Within the table's 15 input bits everywhere else.
  for (float x : {3.0f, 7.5f, 1e-3f, 12345.678f, 1e20f})
    EXPECT_NEAR(kosm::DSqrtFast(x), std::sqrt(x), std::sqrt(x) * 1e-4f);
}

// Backslashes come out as '/', the file name is dropped and the trailing separator is kept. A
// second Initialize on the same process must also succeed.
TEST(DApplication, ExecutableDirectoryAndRepeatedInitialize) {
  struct Case {
    const char* module;
    const char* directory;
  } cases[] = {
      {"C:\\game\\app.exe", "C:/game/"},
      {"D:/x/y/talverin", "D:/x/y/"},
      {"/opt/talverin/bin/talverin", "/opt/talverin/bin/"},
      // A Shift-JIS name whose trail byte is '\\' stays one character.
      {"C:\\\x83\x5c\\app.exe", "C:/\x83\x5c/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    platform::setModuleFileNameForTests(c.module);
    kosm::DApplication application;
    EXPECT_TRUE(application.Initialize(nullptr));
    EXPECT_STREQ(application.exeDirectory.Get(), c.directory);
    EXPECT_TRUE(application.Initialize(nullptr));  // the classes exist already
  }
  platform::setModuleFileNameForTests("");
}

TEST(DApplication, TheExecutableDirectoryIsKeptWholeHoweverLong) {
  std::string folder = "/home";
  while (folder.size() < 3000) folder += "/a-folder-of-a-machine-with-deep-folders";
  platform::setModuleFileNameForTests(folder + "/talverin");
  kosm::DApplication application;
  EXPECT_TRUE(application.Initialize(nullptr));
  platform::setModuleFileNameForTests("");
  EXPECT_EQ(std::string(application.exeDirectory.Get()), folder + "/");
}

TEST(DApplication, RealModulePathEndsInASeparator) {
  kosm::DApplication application;
  ASSERT_TRUE(application.Initialize(nullptr));
  const std::string directory = application.exeDirectory.Get();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.back(), '/');
}

// Every global that WinMain should prepare is cleared or disabled first, so AppMain's snapshot can
// only pass if WinMain set it up itself.
TEST(WinMain, RunsTheApplicationBetweenPreparationAndTeardown) {
  platform::setModuleFileNameForTests("C:/game/talverin.exe");
  platform::susieResetForTests();
  // Registers exactly one plug-in, which AppMain should count as 1. After teardown, both the count
  // and the loaded modules must be back to zero.
  platform::susieRegister("test.spi", {info00in, never, pictureInfo, picture});
  kosm::DimgYCrCb = {};
  std::memset(kosm::DSinTable, 0, sizeof kosm::DSinTable);
  kosm::gDebug.enabled = true;
  seen = {};
  exitCode = 42;

  EXPECT_EQ(WinMain(nullptr, nullptr, nullptr, 10), 42);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_TRUE(seen.hadApplication);
  EXPECT_EQ(seen.exeDirectory, "C:/game/");
  EXPECT_EQ(seen.sine1024, 1.0f);
  EXPECT_EQ(seen.sqrt4, 2.0f);
  EXPECT_EQ(seen.yOfWhite, 255);
  EXPECT_EQ(seen.plugins, 1u);
  EXPECT_TRUE(seen.classesRegistered);
  // Teardown: no application pointer left, debug output off, plug-ins released.
  EXPECT_EQ(kosm::gApplication, nullptr);
  EXPECT_FALSE(kosm::gDebug.enabled);
  EXPECT_EQ(kosm::DSusieCount(), 0u);
  EXPECT_EQ(platform::susieLoadedModules(), 0u);

  // main's forwarding passes the exit code on.
  exitCode = 3;
  char program[] = "talverin";
  char argument[] = "-x";
  char* argv[] = {program, argument, nullptr};
  EXPECT_EQ(kosm::DMain(2, argv), 3);
  EXPECT_EQ(seen.calls, 2);
  platform::susieResetForTests();
  platform::setModuleFileNameForTests("");
}

// The new handler that WinMain installs stays in place after it returns. Calling the handler must
// throw bad_alloc rather than return, and the test then removes it.
TEST(WinMain, OutOfMemoryThrowsTheStandardException) {
  seen = {};
  exitCode = 0;
  WinMain(nullptr, nullptr, nullptr, 10);
  std::new_handler handler = std::get_new_handler();
  ASSERT_NE(handler, nullptr);
  try {
    handler();
    FAIL() << "the handler returned";
  } catch (const std::bad_alloc& e) {
    EXPECT_STREQ(e.what(), "bad allocation");
  }
  std::set_new_handler(nullptr);
}

}  // namespace
