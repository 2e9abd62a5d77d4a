// No "init"; "work" returns at once.
workCalls <- 0;
bodyRuns <- 0;
bodyRuns++;

function work() {
  workCalls++;
  return workCalls;
}
