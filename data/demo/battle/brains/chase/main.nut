// A brain that closes in: it walks into the other fighter (the battle pushes the two apart), weaving
// from side to side, punches when within reach and shoots from afar (more often at higher levels), and steps
// aside from the nearest bullet coming at it. It reads only the battle and its own counters, never the
// engine's random numbers nor the system parameters, so a battle it played replays exactly.
const kUp = 0;
const kDown = 1;
const kLeft = 2;
const kRight = 3;
const kShot = 4;

me <- brainGetPlayerId();
other <- 1 - me;
period <- 40 - 8 * brainGetLevel();
if (period < 12) period = 12;
frame <- 0;

function press(button) { ctrlSetValue(button, 1.0); }

// Steps aside when an incoming bullet will pass within a unit and a half; returns whether it did.
function dodge() {
    local report = bulletGetReport(me);
    if (report.count == 0) return false;
    local distance = report.data[3];
    if (distance > 2.5) return false;
    // The bullet's heading against the line to it: step to the side it is not turning to.
    local at = report.data[0];
    local own = playerGetPos(me);
    local heading = report.data[1];
    local cross = heading.x * (own.z - at.z) - heading.z * (own.x - at.x);
    press(cross > 0 ? kLeft : kRight);
    return true;
}

function work() {
    while (true) {
        frame++;
        local own = playerGetPos(me);
        local them = playerGetPos(other);
        local dx = them.x - own.x, dz = them.z - own.z;
        local distance = mathSqrt(dx * dx + dz * dz);
        if (!dodge()) {
            if (distance > 0.5) press(kUp);
            if ((frame / 30) % 3 == 1) press(kLeft);
            if ((frame / 30) % 3 == 2) press(kRight);
        }
        // Shot as a press: held for one frame in every period (or every eighth when in reach).
        if (frame % (distance < 1.8 ? 8 : period) == 0) press(kShot);
        suspend();
    }
}
