// A fighter's script as far as the engine alone can run it: the main body and "init" leave a trace,
// and "work" counts the frames it was stepped, suspending once per frame.
trace <- ["main"];
frames <- 0;
function init() { trace.append("init"); }
function work() {
  while (true) {
    frames = frames + 1;
    suspend();
  }
}
