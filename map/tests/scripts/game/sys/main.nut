// The map engine test game's "main": records what it sees at load and on every frame, and exposes
// the base environment's natives to the test.
frames <- 0;
function init() {
  initBaseId <- systemGetBaseId();
  initArgs <- baseGetArgsVar(0);
  baseSetShareVar(0, "from main");
}
function work() {
  while (true) {
    frames++;
    lastNotifies <- systemGetDamageNotifies();
    suspend();
  }
}
function call(name, ...) {
  local args = [this];
  for (local i = 0; i < vargc; i++) args.append(vargv[i]);
  return ::getroottable()[name].acall(args);
}
function screenPos(x, y, z) {
  local p = cameraCalcScreenPos(Vec3(x, y, z));
  return [p.x, p.y, p.z];
}
function pos(id) {
  local p = baseGetPos(id);
  return [p.x, p.y, p.z];
}
