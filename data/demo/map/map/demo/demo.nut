// The demo map's script: places the lower piece at the origin and the upper one at x = 16, where
// its plateau meets the top of the ramp, merges them (the two join there), shows the draw object
// named like the map (with its layer and clear water) and sets the lights and the sky.
function init() {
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
