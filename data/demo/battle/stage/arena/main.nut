// The arena: the fighters start three units either side of the middle facing each other, walk inside
// an 11 x 11 square and shoot inside a larger box; a warm light, a blue-grey fog and a soft round shadow.
stageSetPlayerStartPos(0, 0.0, 0.0, -3.0);
stageSetPlayerStartPos(1, 0.0, 0.0, 3.0);
stageSetPlayerStartRot(0, 0.0);
stageSetPlayerStartRot(1, 180.0);
stageSetCollMove(Vec3(-5.0, 0.0, -5.0), Vec3(5.0, 4.0, 5.0));
stageSetCollBullet(Vec3(-8.0, -1.0, -8.0), Vec3(8.0, 8.0, 8.0));
stageSetLightPos(-0.4, 1.0, -0.6);
stageSetLightColor(0.75, 0.7, 0.6);
stageSetLightAmbient(0.35, 0.35, 0.4);
stageSetFogLinear(6.0, 28.0);
stageSetFogColor(0.45, 0.5, 0.6);

function init() {
    stageSetShadow({ texName = "shadow", colAlpha = 0.8, offset = 0.01, scaleBase = 1.4, scaleRate = 0.3, scaleCut = 0.5 });
    // tune.ogg beside this script, looping.
    bgmPlay("", "tune", true);
}

function work() {
    while (true) suspend();
}
