// The head-up line over the whole screen: both fighters' life and score, redrawn when they change.
renderer <- spriteCreateRenderer(640, 480, 1);
font <- spriteCreateFont(20);
image <- spriteCreateDynamicImage(512, 32);
rect <- spriteCreateRect(renderer, image, { drawX = 64, drawY = 8 });
spriteSetRectEnable(rect, true);
shown <- "";

function line() {
    return "RED " + playerGetParameterValue(0, 0) + "  " + playerGetParameterValue(0, 1) + "    BLUE "
           + playerGetParameterValue(1, 0) + "  " + playerGetParameterValue(1, 1);
}

function init() {}

function work() {
    while (true) {
        local text = line();
        if (text != shown) {
            spriteDrawImageText(image, font, text);
            shown = text;
        }
        suspend();
    }
}
