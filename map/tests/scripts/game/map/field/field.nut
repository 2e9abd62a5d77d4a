// The test map's script: loads nothing itself, so a reset places the piece and the draw object
// named like the map. Its functions put the map natives on call from the test.
frames <- 0;
function init() { initId <- mapGetBaseId(); }
function work() {
  while (true) {
    frames++;
    suspend();
  }
}
function call(name, ...) {
  local args = [this];
  for (local i = 0; i < vargc; i++) args.append(vargv[i]);
  return ::getroottable()[name].acall(args);
}
function pos(object, x, y, z) { mapSetDrawObjectPos(object, Vec3(x, y, z)); }
function decal(handle, x, z) { mapRegistDecal(handle, { pos = Vec3(x, 0.0, z), scale = Vec3(0.5, 1.0, 0.5) }); }
