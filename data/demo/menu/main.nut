// The second engine: reads what the first one left and ends the program after some frames.
function init() {
    local p = globalGetScriptParameter();
    print("menu: from " + p.from + ", " + globalGetStringParameterValue(0));
}

function work() {
    local frame = 0;
    while (true) {
        frame++;
        if (frame == 30) {
            print("menu: " + frame + " frames, random " + engineGetRandomRange(1, 6) + ", done");
            engineRequestExit();
        }
        suspend();
    }
}
