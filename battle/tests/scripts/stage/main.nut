// A stage folder's script: its main body sets the start values and the boxes before any player
// exists; "init" sets the shadow. Indices 2, 5 and -1 name no player and must change nothing.
stageSetPlayerStartPos(0, 1.5, 0.25, -2.0);
stageSetPlayerStartPos(5, 9.0, 9.0, 9.0);
stageSetPlayerStartPos(-1, 9.0, 9.0, 9.0);
stageSetPlayerStartRot(0, 360.0);
stageSetPlayerStartRot(1, -90);
stageSetPlayerStartRot(2, 45.0);
stageSetCollMove(Vec3(-3.0, 0.0, -4.0), Vec3(3.0, 5.5, 4.0));
stageSetCollBullet(Vec3(-6.0, -1.0, -6.0), Vec3(6.0, 8.0, 6.0));
stageSetLightPos(1.0, 2.0, 3.0);
stageSetLightColor(0.5, 0.25, 1.0);
stageSetLightAmbient(0.1, 0.2, 0.3);
stageSetFogLinear(10.0, 50.0);
stageSetFogColor(0.2, 0.3, 0.4);

function init() {
  // No "texName": the colour, offset and scales apply, the texture rectangle stays.
  stageSetShadow({colRed = 1.5, colGreen = 0.5, colBlue = -1.0, colAlpha = 0.25, offset = 0.05,
                  scaleBase = 2.0, scaleRate = 0.5, scaleCut = 0.75, texLeft = 0.5, texRight = 0.25});
}

function shadowDefaults() { stageSetShadow({}); }
function disableFog() { stageSetFogDisable(); }
function badBox() { stageSetCollMove(1.0, Vec3(0.0, 0.0, 0.0)); }
function nameOf(player) { return playerGetName(player); }
function texturedShadow() {
  stageSetShadow({texName = "shadow", texLeft = 0.25, texTop = 0.5, texRight = 0.75, texBottom = 1.0,
                  offset = 0.5});
}
function shadowColour(r, g, b, a) { stageSetShadow({colRed = r, colGreen = g, colBlue = b, colAlpha = a}); }
