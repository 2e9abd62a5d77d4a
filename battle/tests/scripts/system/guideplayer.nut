// A player guide: its natives are called from the test through these functions.
function target() { return guideGetTarget(); }
function drawType() { return guideGetDrawType(); }
function drawTarget(view) { return guideGetDrawTarget(view); }
function screenPos(player, p) { return guideGetScreenPos(player, p); }
function fps() { return systemGetCurrentFps(); }
function netSync() { return [systemIsNetSync(), systemGetNetSyncConnect(), systemGetNetSyncDelay()]; }
function rate(player, index) { return playerGetParameterRate(player, index); }
function range(index) { return playerGetParameterRange(index); }
function isDevice(player) { return ctrlIsDevice(player); }
function event(player, button) { return ctrlGetEvent(player, button); }
function font(size) { return spriteCreateFont(size); }
function dynamicImage(w, h) { return spriteCreateDynamicImage(w, h); }
