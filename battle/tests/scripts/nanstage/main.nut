// A stage that gives every value it sets as NaN, an infinity or far beyond any range: the battle on
// it still runs, with defined results.
local nan = 0.0 / 0.0;
local inf = 1.0 / 0.0;
stageSetPlayerStartPos(0, nan, inf, -inf);
stageSetPlayerStartPos(1, 1e30, -1e30, nan);
stageSetPlayerStartRot(0, nan);
stageSetPlayerStartRot(1, -inf);
stageSetCollMove(Vec3(nan, -inf, -1e30), Vec3(inf, nan, 1e30));
stageSetCollBullet(Vec3(-inf, nan, -1e30), Vec3(nan, inf, 1e30));
stageSetLightPos(nan, inf, -inf);
stageSetLightColor(nan, inf, -inf);
stageSetLightAmbient(inf, nan, -inf);
stageSetFogLinear(nan, inf);
stageSetFogColor(nan, inf, -inf);
stageSetShadow({texName = "shadow", texLeft = nan, texTop = inf, texRight = -inf, texBottom = 1e30,
                colRed = nan, colGreen = inf, colBlue = -inf, colAlpha = 0.5, offset = inf,
                scaleBase = nan, scaleRate = inf, scaleCut = -inf});
frames <- 0;
function work() {
  while (true) {
    frames += 1;
    suspend();
  }
}
