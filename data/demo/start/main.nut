// The first engine: counts its runs in integer parameter 0, keeps a string parameter, runs some
// frames and switches to the menu engine.
function init() {
    globalSetIntegerParameterCount(1);
    globalSetStringParameterCount(1);
    local runs = globalGetIntegerParameterValue(0) + 1;
    globalSetIntegerParameterValue(0, runs);
    globalSetStringParameterValue(0, "run " + runs);
    globalSetScriptParameter({ from = "start", runs = runs });
    print("start: run " + runs);
}

function work() {
    local frame = 0;
    while (true) {
        frame++;
        if (frame == 30) {
            print("start: " + frame + " frames, switching to the menu");
            globalPrepareNextSimpleEngine({ dir = "menu" });
            engineRequestExit();
        }
        suspend();
    }
}
