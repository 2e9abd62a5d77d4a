// Fighters and a bullet report for the tests of the stage, cameras, brains and guides: the player
// class and the bullet manager are not in the battle library yet, so these tests give the reads of
// battle/PlayerView.h small records of their own. Include in one source per test program; drop it
// once the library has players and bullets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/Controller.h"
#include "battle/Parameter.h"
#include "battle/PlayerView.h"

namespace tv {

class Player {
 public:
  std::u16string directory;
  FixedVec3 position;
  int32_t rotation = 0;
  PlayerBody body;
  FixedVec3 centre;
  std::vector<Parameter> parameters;
  Controller* controller = nullptr;
};

class BulletManager {
 public:
  std::vector<BulletReportView> reports[2];
  uint32_t calls = 0;
};

const char16_t* playerDirectory(const Player& player) { return player.directory.c_str(); }
FixedVec3 playerPosition(const Player& player) { return player.position; }
int32_t playerRotation(const Player& player) { return player.rotation; }
PlayerBody playerBody(const Player& player) { return player.body; }
FixedVec3 playerBodyCentre(const Player& player) { return player.centre; }
Parameter* playerParameter(const Player& player, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= player.parameters.size()) return nullptr;
  return const_cast<Parameter*>(&player.parameters[static_cast<size_t>(index)]);
}
Controller* playerController(const Player& player) { return player.controller; }

uint32_t bulletReport(BulletManager& manager, int32_t playerId, BulletReportView out[kBulletReportSize]) {
  ++manager.calls;
  const std::vector<BulletReportView>& list = manager.reports[playerId];
  uint32_t n = 0;
  for (; n < list.size() && n < kBulletReportSize; ++n) out[n] = list[n];
  return n;
}

}  // namespace tv
