// A view's own line: which fighter the view follows, in the bottom corner of its half of the screen;
// it turns red while the fighter is low on life.
renderer <- spriteCreateRenderer(640, 480, 1);
font <- spriteCreateFont(16);
image <- spriteCreateDynamicImage(128, 24);
target <- guideGetTarget();
view <- guideGetDrawTarget(1) == target ? 1 : 0;
rect <- spriteCreateRect(renderer, image, { drawX = (guideGetDrawType() == 2 ? view * 320 : 0) + 12, drawY = 448 });
spriteSetRectEnable(rect, true);
// The fighter's own name, the last part of its folder ("battle/players/red" shows "red").
function shortName(path) {
    local at = -1;
    for (local slash = path.find("/"); slash != null; slash = path.find("/", slash + 1)) at = slash;
    return path.slice(at + 1);
}
spriteDrawImageText(image, font, shortName(playerGetName(target)));

function work() {
    while (true) {
        if (playerGetParameterValue(target, 0) < 30) spriteSetRectColor(rect, 1.0, 0.3, 0.3);
        suspend();
    }
}
