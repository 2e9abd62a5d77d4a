// A map whose script loads its own draw objects and merges its piece itself.
function init() {
  local piece = mapLoadData("shore");
  mapRegistData(piece, Vec3(0.0, 0.0, 0.0));
  mapSetupData();
  shore <- mapLoadDrawObject("shore");
  copy <- mapDuplicateDrawObject(shore);
  mapRegistDrawLists([shore, null, copy], -1, 3);
  mapSetLightColor(0.25, 0.5, 0.75);
  mapSetLightAmbient(0.5, 0.5, 0.5);
  mapSetBackColor(0.5, 1.2, -1.0);
}
function work() { while (true) suspend(); }
function call(name, ...) {
  local args = [this];
  for (local i = 0; i < vargc; i++) args.append(vargv[i]);
  return ::getroottable()[name].acall(args);
}
