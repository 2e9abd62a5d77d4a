// "work" suspends once per frame for three frames, then finishes.
frames <- 0;
initCalls <- 0;

function init() {
  initCalls++;
  return "ready";
}

function work() {
  for (local i = 0; i < 3; i++) {
    frames++;
    suspend();
  }
  frames += 100;
  return "done";
}
