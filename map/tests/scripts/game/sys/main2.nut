// The test game's "main2": steps after the world, acting as the main context.
frames <- 0;
function init() {
  main2Args <- baseGetArgsVar(0);
  baseSetShareVar(0, "from main2");
}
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
