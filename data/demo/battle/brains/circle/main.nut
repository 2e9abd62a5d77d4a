// A brain that keeps its distance: it circles the other fighter at about four units, turning its
// way round every few seconds, backs off when pressed, and shoots at a steady beat (quicker at higher
// levels). Like every demo brain it reads only the battle and its own counters, so its battles replay.
const kUp = 0;
const kDown = 1;
const kLeft = 2;
const kRight = 3;
const kShot = 4;

me <- brainGetPlayerId();
other <- 1 - me;
beat <- 36 - 6 * brainGetLevel();
if (beat < 10) beat = 10;
frame <- 0;

function press(button) { ctrlSetValue(button, 1.0); }

function work() {
    local box = stageGetCollMove();
    while (true) {
        frame++;
        local own = playerGetPos(me);
        local them = playerGetPos(other);
        local dx = them.x - own.x, dz = them.z - own.z;
        local distance = mathSqrt(dx * dx + dz * dz);
        if (distance < 3.5) press(kDown);
        if (distance > 4.5) press(kUp);
        // Near a wall of the stage the circle turns the other way sooner.
        local nearWall = own.x < box.minX + 0.8 || own.x > box.maxX - 0.8 || own.z < box.minZ + 0.8 || own.z > box.maxZ - 0.8;
        local way = ((frame / 150) + (nearWall ? 1 : 0)) % 2;
        press(way == 0 ? kLeft : kRight);
        if (frame % beat == 0) press(kShot);
        suspend();
    }
}
