// The first engine: counts its runs in integer parameter 0, keeps a string parameter, shows the
// common natives (Vec3, math, strConvert), binary data and the controllers with an input-mapping
// script, then switches to the menu engine.
function init() {
    globalSetIntegerParameterCount(1);
    globalSetStringParameterCount(1);
    local runs = globalGetIntegerParameterValue(0) + 1;
    globalSetIntegerParameterValue(0, runs);
    globalSetStringParameterValue(0, "run " + runs);
    globalSetScriptParameter({ from = "start", runs = runs });
    print("start: run " + runs);

    // Vectors, angles in degrees, number formatting.
    local v = Vec3(3, 0, 4);
    local w = v * 2 + Vec3(1);
    print("start: |" + v.x + "," + v.y + "," + v.z + "| = " + v.length() + ", w = " + w.x + "," + w.y + "," + w.z);
    print("start: sin 30 = " + strConvert(".3", mathSin(30)) + ", atan2(1, 1) = " + mathAtan2(1, 1)
          + ", round 2.5 = " + mathRound(2.5) + ", 370 degrees = " + mathRoundAngle360(370.0));
    print("start: run number as [" + strConvert("04", runs) + "]");

    // Big-endian binary data next to this script: an integer and two floats.
    local bin = binaryLoad("numbers.bin");
    print("start: numbers.bin holds " + binaryReadI32(bin, 0) + ", " + binaryReadF32(bin, 4) + ", "
          + binaryReadF32(bin, 8));
    binaryDestroy(bin);

    // Player 1 reads the keyboard, player 2 the first pad, through the mapping script.
    inputCustomize("input/map");
    print("start: controllers " + ctrlIsExist(0) + ", " + ctrlIsExist(1));
}

function work() {
    local frame = 0;
    local presses = 0;
    while (true) {
        frame++;
        for (local b = 0; b < 16; b++) if (ctrlGetEvent(0, b)) presses++;
        if (frame == 30) {
            print("start: " + frame + " frames, " + presses + " presses, switching to the menu");
            globalPrepareNextSimpleEngine({ dir = "menu" });
            engineRequestExit();
        }
        suspend();
    }
}
