// Engine-switch calls with tables as game scripts write them, well and badly formed.
function prepareTv(save, replay) {
    globalPrepareNextTvEngine({
        system = "Sys", se = "se", stage = "stage",
        players = ["p0", "p1", "p2"],
        controllers = [{ device = true, brain = "ai", brainLevel = 3 }, { device = true }, { device = true }],
        drawTargets = [true, false, true],
        inputHistorySave = save, inputHistoryReplay = replay,
        drawSave = "shots/", drawSaveSpan = 2
    });
}
function prepareOddTv() {
    globalPrepareNextTvEngine({
        system = 5, se = null, players = null, controllers = [5, { brain = 7, brainLevel = "x" }],
        drawTargets = "x", inputHistorySave = 1, drawSaveSpan = "2"
    });
}
function prepareTvWithoutTable() { globalPrepareNextTvEngine(3); }
function prepareBasic(args) { globalPrepareNextBasicEngine({ dir = "Basic", args = args }); }
function prepareQm() { globalPrepareNextQmEngine({ dir = "map" }); }
