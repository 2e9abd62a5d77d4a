// Takes its turn (parameter 5) when its main body runs.
local turn = systemGetParameterValue(0) + 1;
systemSetParameterValue(0, turn);
systemSetParameterValue(5, turn);
frames <- 0;
function work() {
  while (true) {
    frames += 1;
    suspend();
  }
}

