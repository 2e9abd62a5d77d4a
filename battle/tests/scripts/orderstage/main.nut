// Takes its turn (parameter 1) when its main body runs.
local turn = systemGetParameterValue(0) + 1;
systemSetParameterValue(0, turn);
systemSetParameterValue(1, turn);
frames <- 0;
function work() {
  while (true) {
    frames += 1;
    suspend();
  }
}

