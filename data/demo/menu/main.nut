// The second engine: reads what the first one left and plays its music for ten seconds, a jingle on
// the last one, then prepares a battle that records its input into a replay file and dumps every
// 30th frame (the next run plays that replay back) and hands it to the basic engine, which starts it.
function init() {
    local p = globalGetScriptParameter();
    print("menu: from " + p.from + ", " + globalGetStringParameterValue(0));
    // tune.ogg beside this script, no intro, looping.
    bgmPlay("", "tune", true);
    // A line at the foot of the screen naming the keys that do something while the music plays.
    renderer <- spriteCreateRenderer(640, 480, 1);
    font <- spriteCreateFont(16);
    keys <- spriteCreateDynamicImage(512, 24);
    keysRect <- spriteCreateRect(renderer, keys, { drawX = 16, drawY = 440 });
    spriteSetRectEnable(keysRect, true);
    spriteDrawImageText(keys, font, "Z: play red yourself    Arrow keys: open the demo map");
}

function work() {
    // A match the lounge started goes to its battle at once (net/main.nut).
    if (globalIsNetSync()) {
        globalPrepareNextSimpleEngine({ dir = "menu/net" });
        engineRequestExit();
        while (true) suspend();
    }
    local frame = 0;
    local person = false;
    local askedForMap = false;
    while (true) {
        frame++;
        // During the music, Shot (Z) of player 1: a person plays the battle; any other button of
        // player 1 asks for the demo map (below).
        for (local b = 0; b < 16; b++) {
            if (ctrlGetEvent(0, b)) {
                if (b == 4) person = true; else askedForMap = true;
            }
        }
        // jingle.ogg at the music volume (type 0), over the music.
        if (frame == 540) bgmPlaySound(0, "jingle");
        // Asked for, and on every third run, the camera flies over the demo map (map/) instead of the
        // battle, every 60th frame dumped as "map-<n>.bmp": for four seconds, or twelve when player 1
        // asked for it, long enough to walk the player up the ramp and ride the lift.
        if (frame == 600 && !person && (askedForMap || globalGetScriptParameter().runs % 3 == 0)) {
            print("menu: opening the demo map");
            local frames = askedForMap ? 720 : 240;
            globalPrepareNextQmEngine({ dir = "map", args = { from = "menu", frames = frames }, drawSave = "map-", drawSaveSpan = 59 });
            engineRequestExit();
        } else if (frame == 600) {
            local battle = demoBattle(person);
            battle.drawSave <- "frames";  // a folder beside the program: "frames/<n>.bmp"
            battle.drawSaveSpan <- 29;
            local p = globalGetScriptParameter();
            if (p.runs % 2 == 1) {
                battle.inputHistorySave <- "demo.rpl";
                print("menu: random " + engineGetRandomRange(1, 6) + ", recording a battle into demo.rpl");
            } else {
                battle.inputHistoryReplay <- "demo.rpl";
                print("menu: random " + engineGetRandomRange(1, 6) + ", playing demo.rpl back");
            }
            // The basic engine shows its sprites first and then starts the battle handed over here.
            globalPrepareNextBasicEngine({ dir = "basic", args = { from = "menu", battle = battle } });
            engineRequestExit();
        }
        suspend();
    }
}

// The demo battle: red against blue in the arena. Two brains, each followed by a view of its own, or,
// when a person pressed Shot, the keyboard (player 1's row) as red against the circling brain in one view.
function demoBattle(person) {
    local red = person ? { device = true } : { brain = "battle/brains/chase", brainLevel = 2 };
    return {
        system = "battle/system", se = "battle/se", stage = "battle/stage/arena",
        players = ["battle/players/red", "battle/players/blue"],
        controllers = [red, { brain = "battle/brains/circle", brainLevel = 1 }], drawTargets = [true, !person]
    };
}
