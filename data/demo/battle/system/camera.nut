// A view's camera: behind its own fighter and above, looking at the point between both fighters.
function init() {
    cameraSetPerspective(50.0, 4.0 / 3.0, 0.1, 100.0);
    place();
}

function place() {
    local me = cameraGetPlayerId();
    local own = playerGetPos(me);
    local other = playerGetPos(1 - me);
    local rot = playerGetRot(me);
    local eye = Vec3(own.x - mathSin(rot) * 4.0, own.y + 2.5, own.z - mathCos(rot) * 4.0);
    local target = Vec3((own.x + other.x) * 0.5, 1.0, (own.z + other.z) * 0.5);
    cameraSetView(eye, target, Vec3(0.0, 1.0, 0.0));
}

function work() {
    while (true) {
        place();
        suspend();
    }
}
