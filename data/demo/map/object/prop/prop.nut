// The prop: a crate that takes damage in its slot 0 (attack class 1); every hit is logged, and the
// fourth breaks it (it leaves the map).
damage <- 0;

function init() {
    local geometry = objectLoadGeometry("prop");
    objectSetCurrentAnimation(objectGetAnimationDefault(geometry));
    objectSetCollDamage(0, { mask = 1, flag = 0 });
    objectSetShadow(systemCreateDecal("shadow", { alpha = 1.0 }), { scale = Vec3(1.8, 1.0, 1.8) });
}

function work() {
    while (true) {
        local notifies = objectGetDamageNotifies(0);
        if (notifies != null) {
            foreach (hit in notifies) {
                damage++;
                print("prop: took the turret's " + hit.notifies + ", damage " + damage);
            }
            if (damage >= 4) {
                print("prop: broken");
                objectRequestExit();
            }
        }
        suspend();
    }
}
