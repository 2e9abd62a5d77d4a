// A fighter's script for the player native tests: it calls any native by name with the arguments
// it is given, from the fighter's own thread, and records what its main body and "init" saw.
id <- playerGetId();
frames <- 0;
initDraw <- null;

function init() {
  initDraw = playerIsDraw();
}

// The native called name, with the elements of args as its arguments.
function invoke(name, args) {
  local call = [this];
  call.extend(args);
  return getroottable()[name].acall(call);
}

function work() {
  while (true) {
    frames = frames + 1;
    suspend();
  }
}
