// The map engine's "main": reads the args the menu handed over, resets the demo map on its first
// frame, lays a decal on the ramp, places the player, a prop, a turret, a door and a lift, and ends
// the engine after the number of frames the args ask for.
function init() {
    local args = baseGetArgsVar(0);
    frames <- args.frames;
    print("map: from " + args.from + ", " + frames + " frames");
    // The stain beside this script (stain.bmp, its alpha in stain_a.bmp), fully opaque.
    stain <- systemCreateDecal("stain", { alpha = 1.0 });
}

// The player on the floor (walked by controller 0, the keyboard), a crate beside it and a turret by
// the wall facing them; all three stand on the land and are held for the whole visit. The door
// stands across the floor at the foot of the ramp, the lift in the plateau's shaft (its floor level
// with the plateau); both are placed where they are, on no face, and are land and walls themselves.
function placeObjects() {
    systemSetControllerInputDevice(0, 0);
    local player = objectCreate("player", "player", { flag = 3, pos = Vec3(4.5, 0.0, 2.0), rot = 0.0 });
    local prop = objectCreate("prop", "prop", { flag = 3, pos = Vec3(2.0, 0.0, 3.5), rot = 20.0 });
    local door = objectCreate("door", "door", { flag = 1, pos = Vec3(7.0, 0.0, 4.0), rot = 0.0,
                                                args = { player = player } });
    local lift = objectCreate("lift", "lift", { flag = 1, pos = Vec3(20.0, 3.0, 3.0), rot = 0.0 });
    local turret = objectCreate("turret", "turret", { flag = 3, pos = Vec3(4.0, 0.0, 6.8), rot = 180.0,
                                                      args = { player = player, prop = prop, door = door } });
    print("map: player " + (player != 0 ? "placed" : "missing") + ", prop " + (prop != 0 ? "placed" : "missing") +
          ", turret " + (turret != 0 ? "placed" : "missing"));
    print("map: door " + (door != 0 ? "placed" : "missing") + ", lift " + (lift != 0 ? "placed" : "missing"));
}

function work() {
    local frame = 0;
    while (true) {
        frame++;
        if (frame == 1) {
            local map = systemResetMap("demo", "demo");
            print("map: demo map reset, base id " + (map != 0 ? "given" : "missing"));
            // On the ramp, turned a little; it stays for the whole visit.
            mapRegistDecal(stain, { pos = Vec3(11.0, 1.5, 4.0), scale = Vec3(4.0, 4.0, 4.0), rot = 30.0,
                                    frameStart = 0, frameEnd = 100000, frameDead = 100000 });
            basePlaySe(0, 0, 0);
            placeObjects();
        }
        if (frame == frames) {
            print("map: " + frame + " frames flown, leaving");
            systemRequestExit();
        }
        suspend();
    }
}
