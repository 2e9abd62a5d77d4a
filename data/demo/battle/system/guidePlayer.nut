// A view's own line: which fighter the view follows, in the bottom corner of its half of the screen;
// it turns red while the fighter is low on life.
renderer <- spriteCreateRenderer(640, 480, 1);
font <- spriteCreateFont(16);
image <- spriteCreateDynamicImage(128, 24);
target <- guideGetTarget();
view <- guideGetDrawTarget(1) == target ? 1 : 0;
rect <- spriteCreateRect(renderer, image, { drawX = (guideGetDrawType() == 2 ? view * 320 : 0) + 12, drawY = 448 });
spriteSetRectEnable(rect, true);
spriteDrawImageText(image, font, playerGetName(target));

function work() {
    while (true) {
        if (playerGetParameterValue(target, 0) < 30) spriteSetRectColor(rect, 1.0, 0.3, 0.3);
        suspend();
    }
}
