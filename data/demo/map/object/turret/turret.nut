// The turret: stands still and fires its shots (attack class 1) in turn: one homing in on the player,
// one homing in on the prop (turned towards it as it leaves), and one straight to the side that runs
// out of time and fades out; once, early on, one homing in on the door, which opens when it is struck.
// Its creator's args name the player, the prop and the door ({ player = id, prop = id, door = id }).
shotType <- 0;
homing <- 0;
straight <- 0;
player <- 0;
prop <- 0;
door <- 0;

function init() {
    local args = baseGetArgsVar(0);
    player = args.player;
    prop = args.prop;
    door = args.door;
    local geometry = objectLoadGeometry("turret");
    objectSetCurrentAnimation(objectGetAnimationDefault(geometry));
    shotType = bulletDefineType({ geometryName = "shot", count = 8 });
    // Flag 1: the shots stop at the map's walls and floors.
    homing = bulletDefineMotion({ type = shotType, flag = 1, timeout = 150, notifies = "shot",
                                  events = [{ move = "0.12", lockon = "0.1 continue" }] });
    straight = bulletDefineMotion({ type = shotType, flag = 1, timeout = 30, notifies = "shot",
                                    events = [{ move = "0.1" }] });
}

function fire(motion, target, angle) {
    local table = { owner = objectGetBaseId(), pos = Vec3(0.0, 1.05, 0.3), collAttackMask = 1,
                    rotAxis = Vec3(0.0, 1.0, 0.0), rotAngle = angle };
    if (target != 0) table.target <- target;
    print("turret: fires " + (target == player ? "at the player" : target == prop ? "at the prop" :
                               target == door ? "at the door" : "ahead"));
    bulletAdd(motion, table);
}

function work() {
    local frame = 0;
    while (true) {
        frame++;
        if (frame % 60 == 10) fire(homing, player, 0.0);
        if (frame % 60 == 30) fire(homing, prop, 31.0);
        if (frame % 60 == 50) fire(straight, 0, 90.0);
        // Once, at the door by the ramp: its hit opens it.
        if (frame == 20) fire(homing, door, -90.0);
        suspend();
    }
}
