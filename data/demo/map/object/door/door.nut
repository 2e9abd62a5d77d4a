// The door: a panel across the floor at the foot of the ramp, in the player's way. It rises out of
// the way (3.5 units) when the player comes within 2.5 units of it, or when a shot strikes it (its
// damage slot 0, attack class 1, reads the notify); it stays up while the player is near and for
// 60 frames after, and then comes down again. Its creator's args name the player ({ player = id }).
const kSpeed = 0.0625;  // 64 fixed units a frame: down again exactly where it stood
const kFrames = 56;     // 3.5 units
const kNear = 2.5;
const kStay = 60;

player <- 0;

function init() {
    player = baseGetArgsVar(0).player;
    local geometry = objectLoadGeometry("door");
    objectSetCurrentAnimation(objectGetAnimationDefault(geometry));
    objectSetCollDamage(0, { mask = 1, flag = 0 });
    objectLoadCollMap("door_coll");
    objectSetCollMapEnable(true);
}

function playerNear() {
    local dx = baseGetPos(player).x - objectGetPos().x;
    return dx < kNear && dx > -kNear;
}

// The notify of the first shot that struck the door this frame, or null.
function struck() {
    local notifies = objectGetDamageNotifies(0);
    if (notifies != null) {
        foreach (hit in notifies) return hit.notifies;
    }
    return null;
}

function move(vertical) {
    objectMoveMap(vertical, 0.0, 0.0, 0);
    for (local i = 0; i < kFrames; i++) suspend();
    objectMoveMap(0.0, 0.0, 0.0, 0);
}

function work() {
    while (true) {
        local why = null;
        while (why == null) {
            local shot = struck();
            if (shot != null) {
                why = "struck by the turret's " + shot;
            } else if (playerNear()) {
                why = "the player is near";
            } else {
                suspend();
            }
        }
        print("door: opening, " + why);
        move(kSpeed);
        suspend();
        print("door: open, its foot " + (objectGetPos().y * 100.0 + 0.5).tointeger() + " hundredths up");
        local left = kStay;
        while (left > 0) {
            suspend();
            left = playerNear() ? kStay : left - 1;
        }
        print("door: closing");
        move(-kSpeed);
        suspend();
        print("door: closed, its foot " + (objectGetPos().y * 100.0 + 0.5).tointeger() + " hundredths up");
    }
}
