// Runs a script that suspends from inside a resumed "work".
function work() {
  suspend();
  sysRun("suspender");
  return 1;
}
