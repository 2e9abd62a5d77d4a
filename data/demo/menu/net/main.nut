// A network match: the lounge started this program for one of its players or a spectator, so every
// engine runs in step with the others' (the menu hands over at once, without the music). The battle
// is the demo's: red against blue in the arena, each fighter driven by its player's buttons (player
// n's controller reads the buttons the match exchanged for player n: the host's keyboard plays red,
// the guest's blue). Each process records it into a replay of its own, named after its place in the
// match: "net-player<n>.rpl" for player n, "net-spectator.rpl" for a spectator.
function init() {
    print("menu: network match of " + globalGetNetSyncCount() + " players, this one is "
          + (globalGetNetSyncId() == -2 ? "a spectator" : "player " + globalGetNetSyncId()));
}

function work() {
    local id = globalGetNetSyncId();
    local replay = id == -2 ? "net-spectator.rpl" : "net-player" + id + ".rpl";
    print("menu: recording the network battle into " + replay);
    globalPrepareNextTvEngine({
        system = "battle/system", se = "battle/se", stage = "battle/stage/arena",
        players = ["battle/players/red", "battle/players/blue"],
        controllers = [{ device = true }, { device = true }],
        drawTargets = [true, true], inputHistorySave = replay
    });
    engineRequestExit();
    while (true) suspend();
}
