// Blue: walks with the direction buttons while always facing the other fighter; Shot punches when the
// other is within reach and otherwise fires three shards spread at random over 30 degrees; every
// fourth shot is a curving wave that wears away the other's small bullets (they burst into score tips).
// Once a battle, when the other is down to half its life, blue takes the stage alone for 30 frames and
// then throws a ring of twelve shards.
const kUp = 0;
const kDown = 1;
const kLeft = 2;
const kRight = 3;
const kShot = 4;
const kReach = 1.8;
const kSpeed = 0.06;

me <- playerGetId();
other <- 1 - me;
body <- playerLoadGeometry("body");
anims <- {
    normal = playerGetAnimation(body, "normal"), walk = playerGetAnimation(body, "walk"),
    attack = playerGetAnimation(body, "attack"), damage = playerGetAnimation(body, "damage")
};
punch <- playerDefineAttack({ notifyPlayers = [0, -6] });
shardType <- bulletDefineType({
    geometryName = "shot", count = 60, notifyPlayers = [0, -2], victimLevel = 1, victimCost = 1,
    eraseScoretips = [0, 1]
});
waveType <- bulletDefineType({ geometryName = "shot", count = 4, notifyPlayers = [0, -5], victimLevel = 3, erosionLevel = 2, erosionCost = 6 });
shard <- bulletDefineMotion({ type = shardType, timeout = 120, events = [{ frame = 0, rot = "0 1 0 -15 0 1 0 30", move = "0.18" }] });
ring <- bulletDefineMotion({ type = shardType, timeout = 100, events = [{ frame = 0, move = "0.12" }] });
wave <- bulletDefineMotion({ type = waveType, timeout = 160, events = [{ frame = 0, move = "0.08", drot = "0 1 0 1.2" }] });
burst <- bulletDefineMotion({
    type = waveType, timeout = 4, victimLevel = 3, erosionLevel = 0,
    events = [{ frame = 1, genPat = "0 1 r5", binds = [ring, null, null, 0, null] }]
});
state <- "normal";
left <- 0;
shots <- 0;
charged <- false;

function init() {
    playerSetCurrentAnimation(anims.normal);
}

// Plays the state's animation ("charge" shows the punch) for a number of frames (0: until changed).
function show(name, frames) {
    state = name;
    left = frames;
    playerSetCurrentAnimation(anims[name == "charge" ? "attack" : name]);
}

// Turns toward the other fighter; returns the distance between them on the floor.
function face() {
    local own = playerGetPos();
    local them = otherGetDamageTarget(other);
    local dx = them.x - own.x, dz = them.z - own.z;
    local d = mathSqrt(dx * dx + dz * dz);
    if (d > 0.001) playerSetRot(mathAtan2(dx, dz));
    return d;
}

function walk() {
    local forward = (ctrlGetStatus(kUp) ? 1 : 0) - (ctrlGetStatus(kDown) ? 1 : 0);
    local side = (ctrlGetStatus(kRight) ? 1 : 0) - (ctrlGetStatus(kLeft) ? 1 : 0);
    playerMoveForward(forward * kSpeed);
    playerMoveSide(side * kSpeed);
    local moving = forward != 0 || side != 0;
    if (moving && state == "normal") show("walk", 0);
    if (!moving && state == "walk") show("normal", 0);
}

function shoot(distance) {
    if (distance < kReach) {
        show("attack", 18);
        playerShowEffect(0, { system = true, pos = Vec3(0.0, 0.9, 0.8), rots = ["0 1 0 90", "1 0 0 30"] });
        return;
    }
    shots++;
    if (shots % 4 == 0) {
        if (bulletCanAdd(wave)) bulletAdd(wave, { pos = Vec3(0.0, 0.9, 0.6) });
        return;
    }
    for (local i = 0; i < 3 && bulletCanAdd(shard); i++) bulletAdd(shard, { pos = Vec3(0.0, 0.9, 0.6) });
}

function work() {
    while (true) {
        local distance = face();
        if (playerGetParameterValue(0) == 0) {
            playerMoveStop();
            if (state != "damage") show("damage", 0);
        } else if (systemIsQuiesceneceOwner()) {
            // Charging: turning on the spot; the burst leaves once the battle moves again.
            playerMoveStop();
            if (state != "charge") show("charge", 1);
        } else {
            if (playerIsDamageExist()) {
                playerClearAttackDefine();
                show("damage", 12);
                playerShowEffect(1, { pos = Vec3(0.0, 1.1, 0.0), rot = "0 0 1 45", scale = Vec3(0.6, 0.6, 0.6) });
            }
            if (left > 0) {
                left--;
                // The fist counts between frames 5 and 11 of the punch.
                if (state == "attack" && left == 13) playerSetAttackDefine(punch);
                if (state == "attack" && left == 7) playerClearAttackDefine();
                if (left == 0) show("normal", 0);
                playerMoveStop();
            } else {
                walk();
                if (!charged && otherGetParameterValue(other, 0) <= 50) {
                    charged = true;
                    systemRequestQuiescenceMode(30);
                    bulletAdd(burst, { pos = Vec3(0.0, 1.5, 0.0) });
                } else if (ctrlGetEvent(kShot)) {
                    shoot(distance);
                }
            }
        }
        suspend();
    }
}
