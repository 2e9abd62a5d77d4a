// The lift: a slab whose floor fills the plateau's shaft at height 4, joined edge for edge with the
// land round it. On its own, over and over, it waits, rises 3 units, waits at the top and comes down
// again, carrying whoever stands on its floor. Each leg is logged with the height of its floor.
const kSpeed = 0.0625;  // 64 fixed units a frame: each leg ends exactly where the other began
const kLegFrames = 48;  // 3 units
const kWaitFrames = 40;

function init() {
    local geometry = objectLoadGeometry("lift");
    objectSetCurrentAnimation(objectGetAnimationDefault(geometry));
    objectLoadCollMap("lift_coll");
    objectSetCollMapEnable(true);
}

// The height of the floor (one unit above the slab's base) in hundredths, as "4.00".
function floorHeight() {
    local h = ((objectGetPos().y + 1.0) * 100.0 + 0.5).tointeger();
    return (h / 100) + "." + (h % 100 < 10 ? "0" : "") + (h % 100);
}

function wait(frames) {
    for (local i = 0; i < frames; i++) suspend();
}

// One leg: flag 1 takes the floor off the land round it while it moves and joins it where it stops
// (at the top nothing meets it, so its riders stay on).
function leg(vertical) {
    objectMoveMap(vertical, 0.0, 0.0, 1);
    wait(kLegFrames);
    objectMoveMap(0.0, 0.0, 0.0, 1);
}

function work() {
    while (true) {
        wait(kWaitFrames);
        print("lift: rising from " + floorHeight());
        leg(kSpeed);
        wait(kWaitFrames);
        print("lift: coming down from " + floorHeight());
        leg(-kSpeed);
        suspend();
        print("lift: down at " + floorHeight());
    }
}
