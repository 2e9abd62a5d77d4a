// The player: walks over the land by controller 0 (up, down, left and right are its buttons 0 to 3),
// turned the way it walks; its damage slot 0 takes the turret's shots (attack class 1), and each
// hit it reads is logged with the shot's notify and marker. Each whole unit of height it reaches or
// leaves (up the ramp, on the lift) is logged too.
const kUp = 0;
const kDown = 1;
const kLeft = 2;
const kRight = 3;
const kSpeed = 0.08;

hits <- 0;
height <- 0;

function init() {
    local geometry = objectLoadGeometry("player");
    objectSetCurrentAnimation(objectGetAnimationDefault(geometry));
    objectSetCollDamage(0, { mask = 1, flag = 0 });
    // A round shadow on the land below, a little wider than the walker.
    objectSetShadow(systemCreateDecal("shadow", { alpha = 1.0 }), { scale = Vec3(1.4, 1.0, 1.4) });
}

// The heading in degrees of the buttons held, or null when none moves the player.
function heading() {
    local forward = (ctrlGetStatus(0, kUp) ? 1 : 0) - (ctrlGetStatus(0, kDown) ? 1 : 0);
    local side = (ctrlGetStatus(0, kRight) ? 1 : 0) - (ctrlGetStatus(0, kLeft) ? 1 : 0);
    if (forward == 0 && side == 0) return null;
    // Up walks +z (0 degrees), right walks +x (90).
    local angles = [[225.0, 180.0, 135.0], [270.0, null, 90.0], [315.0, 0.0, 45.0]];
    return angles[forward + 1][side + 1];
}

function work() {
    while (true) {
        local h = heading();
        // The move's direction is taken from the heading: turned first, it walks straight ahead.
        if (h != null) {
            objectSetRot(h);
            objectMoveLand(kSpeed, 0.0);
        } else {
            objectMoveLand(0.0, 0.0);
        }
        local level = (objectGetPos().y + 0.5).tointeger();
        if (level != height) {
            height = level;
            print("player: standing " + height + " high");
        }
        local notifies = objectGetDamageNotifies(0);
        if (notifies != null) {
            foreach (hit in notifies) {
                hits++;
                print("player: hit by the turret's " + hit.notifies + " (marker " + hit.marker + "), " + hits +
                      " so far");
            }
        }
        suspend();
    }
}
