// The camera flies over the demo map: once round the joined pieces in a widening arc, looking at
// the ramp, and rising as it goes.
function init() {
    cameraSetPerspective(50.0, 4.0 / 3.0, 0.5, 200.0);
    place(0);
}

function place(frame) {
    local t = frame / 240.0;
    local angle = 200.0 + 300.0 * t;
    local radius = 24.0 - 6.0 * t;
    local eye = Vec3(12.0 + radius * mathCos(angle), 9.0 + 5.0 * t, 4.0 + radius * mathSin(angle));
    cameraSetView(eye, Vec3(11.0, 2.0, 4.0), Vec3(0.0, 1.0, 0.0));
}

function work() {
    local frame = 0;
    while (true) {
        frame++;
        place(frame);
        suspend();
    }
}
