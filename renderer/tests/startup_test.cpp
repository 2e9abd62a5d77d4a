// The 3D layer's part of start-up and teardown, as the application calls it: reports are queued from
// start-up on and shown at teardown; the file override is in place between the two.
#include <string>

#include <gtest/gtest.h>

#include "app/AppServices.h"
#include "app/LExceptGame.h"
#include "platform/CodePage.h"
#include "platform/MessageBox.h"
#include "renderer/Render3dService.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

namespace {

TEST(Render3dStartUp, ReportsWaitForTheTeardownAndTheOverrideIsInstalled) {
  AppServices services;
  render3dRegisterServices(services);
  ASSERT_NE(services.render3d, nullptr);
  platform::messageBoxSetEcho(false);
  platform::messageBoxClearRecords();
  l3dReportFlags = 1;
  l3dLogLevel = 2;
  services.render3d->init();
  EXPECT_EQ(l3dReportFlags, 2u);
  EXPECT_EQ(l3dLogLevel, 0u);
  // The unnamed pack is registered, and an override is in place: a second one is refused.
  char name[kLfmNameSize];
  EXPECT_STREQ(lfmGetPackFileName(lfmDefaultPack, name, "sys/x"), "sys/x");
  struct Other : LFmOverride {
    bool IsDataExist(const char*) override { return false; }
    bool OpenData(kosm::DData&, const char*, uint32_t) override { return false; }
  };
  kosm::rcptr<Other> other;
  other.New();
  EXPECT_THROW(lfmRegistOverride(kosm::rcptr<LFmOverride>(other)), LExceptGame);
  l3dWarning("[Test] first");
  EXPECT_TRUE(platform::messageBoxRecords().empty());
  // Teardown as the application runs it: show, files down, show, the unit down.
  services.render3d->showPendingMessages();
  services.render3d->term();
  l3dWarning("[Test] late");
  services.render3d->showPendingMessages();
  services.render3d->termCommon();
  const auto boxes = platform::messageBoxRecords();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, u"[lfmRegistOverride] すでにoverrideされている");
  EXPECT_EQ(platform::utf16ToMultiByte(boxes[1].text), "[Test] first");
  EXPECT_EQ(platform::utf16ToMultiByte(boxes[2].text), "[Test] late");
  EXPECT_EQ(boxes[2].caption, u"Code:QZ");
  EXPECT_THROW(lfmGetPackFileName(lfmDefaultPack, name, "x"), LExceptGame);  // the table is gone
  l3dTermCommon();
  platform::messageBoxSetEcho(true);
}

}  // namespace
