// "work" that suspends once and fails fatally when it is resumed.
function work() {
  local before = 1;
  suspend();
  sysError("after resume");
}
