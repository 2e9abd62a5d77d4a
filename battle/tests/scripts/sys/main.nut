// The system script of the engine tests: its main body sets the tables up as a game's rules would;
// the functions let the tests call the natives with chosen arguments.
trace <- ["main"];
function init() { trace.append("init"); }

systemSetParameterCount(2);
systemSetParameterDefine(0, 0, 100, 7);
systemSetParameterValue(0, 150);
playerSetParameterCount(1);
playerSetParameterDefine(0, 10, 0, 50, 3);

function getValue(i) { return systemGetParameterValue(i); }
function setValue(i, v) { systemSetParameterValue(i, v); }
function setCount(n) { systemSetParameterCount(n); }
function define(i, lo, hi, flag) { systemSetParameterDefine(i, lo, hi, flag); }
function setPlayerCount(n) { playerSetParameterCount(n); }
function definePlayer(i, init, lo, hi, flag) { playerSetParameterDefine(i, init, lo, hi, flag); }
function range(a, b) { return commonGetRandomRange(a, b); }
function randomValue() { return commonGetRandomValue(); }
function playSe(row) { systemPlaySe(row); }
function reload() { commonReload(3); return true; }
function requestExit() { systemRequestExit(); }
function setTask(on) { systemSetTaskEnable(on); return systemIsTaskEnable(); }
function setDrawTypeNormal(on) { systemSetDrawTypeNormal(on); }
function resetFrames() { systemResetFrameController(); }
function netCount() { return globalGetNetSyncCount(); }
function setScoretipCount(n) { systemSetScoretipDefineCount(n); }
function defineScoretip(i, t) { systemDefineScoretip(i, t); }
function clearRuntime() { systemClearRuntimeResources(); }
function fade(ms) { bgmFadeout(ms); }
function stop() { bgmStop(); }
function image(name) { return spriteCreateImage(name); }
function defineSample(i) {
  systemDefineScoretip(i, {notifyPlayers = [1, 5, 2, -3, 9], step0 = {span = 4, yMin = 1, yMax = 3.0}});
}
