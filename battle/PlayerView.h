// What the camera, brain, guide and stage scripts read of a fighter, and of the bullets coming at
// it. The engine hands out its players (Engine::player: null for an id that names none); the
// player unit fills in these reads of a player, the bullet manager its bullet report. The natives
// shared by several environments (playerGetName, playerGetPos, ...) are defined once here and each
// environment registers the ones it offers.
//
// Script ids and indices are untrusted: every native answers a neutral value (0, 0.0, "", a zero
// vector or a table of zeros) for an id that names no player or an index outside a table.
#pragma once

#include <cstdint>

#include "render3d/core/TvMath.h"
#include "script/ScriptObject.h"

class Controller;

namespace tv {

class Engine;
class Player;
class BulletManager;
struct Parameter;

// The body bounds of a fighter, fixed point: the radius and the top and bottom offsets from its
// position's y.
struct PlayerBody {
  int32_t radius = 0;
  int32_t top = 0;
  int32_t bottom = 0;
};

// Provided by the player unit, for a player the engine gave out.
const char16_t* playerDirectory(const Player& player);  // the player's directory name
FixedVec3 playerPosition(const Player& player);
int32_t playerRotation(const Player& player);  // facing, in angle units
PlayerBody playerBody(const Player& player);
FixedVec3 playerBodyCentre(const Player& player);
// The player's parameter at a script's index; null outside its table.
Parameter* playerParameter(const Player& player, int32_t index);
Controller* playerController(const Player& player);

// One entry of a player's bullet report: an opposing bullet near it, in world units.
struct BulletReportView {
  float position[3] = {};
  float forward[3] = {};  // the bullet's forward axis
  float speed = 0.0f;     // its forward speed
  float distance = 0.0f;  // from the player's body centre
};
inline constexpr uint32_t kBulletReportSize = 4;  // entries of a bullet report

// Provided by the bullet manager: the report of player id (the opponent's bullets nearest to it,
// nearest first, computed at most once a frame) copied into out; its entry count (0 ... 4).
uint32_t bulletReport(BulletManager& manager, int32_t playerId, BulletReportView out[kBulletReportSize]);

// Degrees as scripts see an angle: units x 0.05595291 in single precision.
float angleToDegrees(int32_t units);

// The shared natives (their owner is the battle engine):
//   playerGetName (int player) -> string, the player's directory name
//   playerGetParameterValue (int player, int index) -> int
//   playerGetCollMove (int player) -> {"radius", "top", "bottom"} in world units
//   playerGetPos (int player) -> Vec3, world units
//   playerGetRot (int player) -> float, degrees
//   playerGetDamageTarget (int player) -> Vec3, the body centre in world units
void bindPlayerGetName(ScriptObject& environment);
void bindPlayerGetParameterValue(ScriptObject& environment);
void bindPlayerGetCollMove(ScriptObject& environment);
void bindPlayerGetPos(ScriptObject& environment);
void bindPlayerGetRot(ScriptObject& environment);
void bindPlayerGetDamageTarget(ScriptObject& environment);
//   ctrlIsDevice (int player) -> bool, its controller reads an input device (kind 2)
//   ctrlGetEvent (int player, int button) -> bool, the button's event flag this frame
void bindCtrlIsDevice(ScriptObject& environment);
void bindCtrlGetEvent(ScriptObject& environment);

}  // namespace tv
