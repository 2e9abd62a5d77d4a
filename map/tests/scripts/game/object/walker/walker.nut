// A test object: loads the walker model when the creator's args ask for it, counts its frames and
// puts the object natives on call from the test.
frames <- 0;
geometry <- null;
function init() {
  initId <- objectGetBaseId();
  local args = baseGetArgsVar(0);
  if (args != null && ("model" in args)) {
    geometry = objectLoadGeometry(args.model);
    objectSetCurrentAnimation(objectGetAnimationDefault(geometry));
  }
  if (args != null && ("exitAtInit" in args)) objectRequestExit();
}
function work() {
  while (true) {
    frames++;
    damage0 <- objectGetDamageNotifies(0);
    suspend();
  }
}
function call(name, ...) {
  local args = [this];
  for (local i = 0; i < vargc; i++) args.append(vargv[i]);
  return ::getroottable()[name].acall(args);
}
function pos() {
  local p = objectGetPos();
  return [p.x, p.y, p.z];
}
function result() {
  local r = objectGetMoveResult();
  return [r.flag, r.dir.x, r.dir.y, r.dir.z];
}
function setPos(x, y, z) { objectSetPos(Vec3(x, y, z)); }
function setPosLand(x, y, z) { objectSetPosLand(Vec3(x, y, z)); }
function animation(name) { return objectGetAnimation(geometry, name); }
