// The camera script of a system folder: "init" aims the camera; each frame's "work" moves the eye
// one unit up and reports the player it belongs to.
frames <- 0;
seenPlayer <- -1;

function init() {
  cameraSetView(Vec3(1.0, 2.0, 5.0), Vec3(0.0, 0.0, 0.0), Vec3(0.0, 3.0, 0.0));
}

function work() {
  while (true) {
    frames += 1;
    seenPlayer = cameraGetPlayerId();
    cameraSetView(Vec3(0.0, frames.tofloat(), 4.0), Vec3(0.0, frames.tofloat(), 0.0), Vec3(0.0, 1.0, 0.0));
    suspend();
  }
}

function perspective(degrees, aspect, zn, zf) { cameraSetPerspective(degrees, aspect, zn, zf); }
function badView() { cameraSetView(Vec3(0.0, 0.0, 1.0), "target", Vec3(0.0, 1.0, 0.0)); }
function collMove(player) { return playerGetCollMove(player); }
function pos(player) { return playerGetPos(player); }
function rot(player) { return playerGetRot(player); }
function parameter(player, index) { return playerGetParameterValue(player, index); }
function setParameter(player, index, value) { playerSetParameterValue(player, index, value); }
