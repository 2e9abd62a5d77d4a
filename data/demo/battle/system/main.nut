// The demo battle's rules. Each fighter has a life (parameter 0, 100 at the start) and a score
// (parameter 1); the system keeps the frame count (system parameter 0). Bullets eroded by the other
// fighter's big bullets burst into gold score tips that fly to that fighter and add 10 to its score.
// The battle ends a second after a fighter's life reaches 0, or after 15 seconds.
playerSetParameterCount(2);
playerSetParameterDefine(0, 100, 0, 100, 0);
playerSetParameterDefine(1, 0, 0, 9999, 0);
systemSetParameterCount(1);
systemSetParameterDefine(0, 0, 2147483647, 0);

systemSetScoretipDefineCount(1);
systemDefineScoretip(0, {
    geometryName = "tips/coin", count = 24, notifyPlayers = [1, 10],
    step0 = { span = 12, speed = 0.06, yMin = 0.02, yMax = 0.08 }, step1 = { span = 10 }, step2 = { speed = 0.2 }
});

const kFrames = 900;

// The main body and "init" run before the fighters exist; "work" runs from the first frame on.
function init() {}

function work() {
    local frame = 0;
    local over = -1;
    local life = [playerGetParameterValue(0, 0), playerGetParameterValue(1, 0)];
    print("battle: red " + life[0] + " against blue " + life[1]);
    while (true) {
        frame++;
        systemSetParameterValue(0, frame);
        for (local p = 0; p < 2; p++) {
            local now = playerGetParameterValue(p, 0);
            // A hit sounds (row 0 of "systemCommon").
            if (now < life[p]) systemPlaySe(0);
            life[p] = now;
        }
        if (over < 0 && (life[0] == 0 || life[1] == 0 || frame >= kFrames)) over = frame;
        if (over >= 0 && frame == over + 60) {
            print("battle: over after " + frame + " frames, life " + life[0] + " - " + life[1] + ", score "
                  + playerGetParameterValue(0, 1) + " - " + playerGetParameterValue(1, 1));
            systemRequestExit();
        }
        suspend();
    }
}
