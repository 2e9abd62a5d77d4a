// The system script of the set-up order and frame tests: parameter 0 counts the scripts whose main
// body ran, and each script writes its turn into its own parameter (no bounds on any of them).
systemSetParameterCount(10);
frames <- 0;
exitAt <- -1;
function work() {
  while (true) {
    frames += 1;
    if (frames == exitAt) systemRequestExit();
    suspend();
  }
}
function pause(on) { systemSetTaskEnable(!on); }
playerSetParameterCount(1);
playerSetParameterDefine(0, 10, 0, 50, 0);
function parameterOf(player, index) { return playerGetParameterValue(player, index); }
function eventOf(player, button) { return ctrlGetEvent(player, button); }
