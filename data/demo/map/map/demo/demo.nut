// The demo map's script: lifts decals a little off the land, places the lower piece at the origin
// and the upper one at x = 16, where its plateau meets the top of the ramp, merges them (the two
// join there), shows the draw object named like the map (with its layer and clear water) and the
// pond with its refracting water, sets the lights and the sky, and lets the brightest parts glow.
function init() {
    // Decals and shadows lie 0.02 above the land, before any is laid: in the land's own plane its
    // faces, split and rounded their own way, show through them in stripes; and above the floor's
    // tiles (0.01 up), so a shadow shows on a tile, yet low enough not to cover an object's foot.
    mapSetDecalOffset(0.0, 0.02, 0.0);
    mapRegistData(mapLoadData("lower"), Vec3(0.0, 0.0, 0.0));
    mapRegistData(mapLoadData("upper"), Vec3(16.0, 0.0, 0.0));
    mapSetupData();
    local ground = mapLoadDrawObject("demo");
    mapRegistDrawList(ground, 3);
    // The way the light travels: down, from above the near left.
    mapSetLightPos(0.4, -1.0, -0.6);
    mapSetLightColor(0.9, 0.85, 0.8);
    mapSetLightAmbient(0.35, 0.35, 0.45);
    mapSetBackColor(0.45, 0.65, 0.9);
    // The pond beside the ramp, its water refracting the bed through two scrolling noises.
    mapRegistDrawList(mapLoadDrawObject("pond"), 3);
    local water = systemRegistPostEffect(8, {
        powerRedX = 0.012, powerRedY = 0.012, powerGreenX = 0.014, powerGreenY = 0.014,
        powerBlueX = 0.016, powerBlueY = 0.016, brightMin = 0.6, brightMax = 1.0,
        noiseName0 = "wave0", sizeX0 = 2.0, sizeY0 = 2.0, speedX0 = 0.004, speedY0 = 0.002,
        noiseName1 = "wave1", sizeX1 = 3.0, sizeY1 = 3.0, speedX1 = -0.002, speedY1 = 0.003 });
    // A glow round the brightest parts of the picture.
    local glow = systemRegistPostEffect(1, { bright = 0.75, gaussLevel0 = 1, alpha0 = 0.6, gaussLevel1 = 2, alpha1 = 0.4,
        gaussLevel2 = 3, alpha2 = 0.3, gaussLevel3 = 0, alpha3 = 0.0 });
    // A handle of 0: the engine runs without post effects, or a noise picture is missing.
    print("map: water " + (water != 0 ? "set" : "missing") + ", glow " + (glow != 0 ? "set" : "missing"));
}

function work() {
    local frame = 0;
    while (true) {
        frame++;
        // The map's own sound group: a step as the camera passes over the ramp.
        if (frame == 120) basePlaySe(0, 0, 0);
        suspend();
    }
}
