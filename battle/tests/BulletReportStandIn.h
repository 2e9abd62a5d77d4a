// The bullet report for the tests of the brains: the bullet manager has no live bullets yet, so
// these tests give the report of battle/PlayerView.h entries of their own. Include in one source per
// test program; drop it once the manager reports its bullets.
#pragma once

#include <cstdint>
#include <vector>

#include "battle/PlayerView.h"

namespace tv {

// The entries reported for player ids 0 and 1, and how often a report was asked for.
inline std::vector<BulletReportView> gTestBulletReports[2];
inline uint32_t gTestBulletReportCalls = 0;

uint32_t bulletReport(BulletManager&, int32_t playerId, BulletReportView out[kBulletReportSize]) {
  ++gTestBulletReportCalls;
  const std::vector<BulletReportView>& list = gTestBulletReports[playerId];
  uint32_t n = 0;
  for (; n < list.size() && n < kBulletReportSize; ++n) out[n] = list[n];
  return n;
}

}  // namespace tv
