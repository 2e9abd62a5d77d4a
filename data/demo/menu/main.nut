// The second engine: reads what the first one left, then prepares a battle that records its input
// into a replay file and dumps every 30th frame; the next run plays that replay back.
function init() {
    local p = globalGetScriptParameter();
    print("menu: from " + p.from + ", " + globalGetStringParameterValue(0));
}

function work() {
    local frame = 0;
    while (true) {
        frame++;
        if (frame == 30) {
            local battle = { controllers = [{ device = true }, { device = true }], drawSave = "frame-", drawSaveSpan = 29 };
            local p = globalGetScriptParameter();
            if (p.runs % 2 == 1) {
                battle.inputHistorySave <- "demo.rpl";
                print("menu: random " + engineGetRandomRange(1, 6) + ", recording a battle into demo.rpl");
            } else {
                battle.inputHistoryReplay <- "demo.rpl";
                print("menu: random " + engineGetRandomRange(1, 6) + ", playing demo.rpl back");
            }
            globalPrepareNextTvEngine(battle);
            engineRequestExit();
        }
        suspend();
    }
}
