// The basic engine's test program: natives called one by one from the test.
registered <- [engineGetArgsVar, ctrlIsExist, bgmPlay, bgmStopAll, globalGetGameVersion, binaryLoad];
function init() { initArgs <- engineGetArgsVar(); }
function args() { return engineGetArgsVar(); }
function exists(slot) { return ctrlIsExist(slot); }
function status(slot, button) { return ctrlGetStatus(slot, button); }
function event(slot, button) { return ctrlGetEvent(slot, button); }
function playLoopInteger(track) { bgmPlay(track, { body = "tune", loop = 1 }); }
function playLoop(track) { bgmPlay(track, { prelude = "intro", body = "tune", loop = true, fadein = 2, autoVolume = 0.5, autoFade = 0.25 }); }
function playNull(track) { bgmPlay(track, null); }
function replay(track) { bgmReplay(track, { rewind = true }); }
function stop(track, rate) { bgmStop(track, rate); }
function stopAll(rate) { bgmStopAll(rate); }
function volume(track, v, rate) { bgmSetVolume(track, v, rate); }
function sound(type, name, flags) { bgmPlaySound(type, name, flags); }
