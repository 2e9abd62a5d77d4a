// The basic engine: a small picture of our own drawn plain, moving, turning, mirrored and added, and a
// Japanese and an ASCII line typed into a text image; then the battle the menu handed over in args.
// Nothing clears the picture between frames: the script draws its own background first, every frame.
renderer <- null;
sprites <- {};
label <- null;
battle <- null;

function init() {
    local args = engineGetArgsVar();
    battle = args.battle;
    print("basic: from " + args.from);
    renderer = spriteRendererCreate(0, 0, 1);
    // The background: an opaque 8 x 8 picture stretched over the screen, created first so drawn first.
    local screen = globalGetScreenSize();
    local back = spriteImageLoad("back.png");
    local backRect = spriteRectCreate(renderer, back, { originX = 4, originY = 4 });
    sprites.back <- spriteCreate(renderer, {
        rect = backRect, posX = screen.width / 2, posY = screen.height / 2,
        scaleX = (screen.width + 16) / 8.0, scaleY = (screen.height + 16) / 8.0, scaling = 1, blend = 2, show = true
    });
    spriteImageRelease(back);
    spriteRectRelease(backRect);
    local image = spriteImageLoad("star.png");
    local size = spriteImageGetSize(image);
    print("basic: star.png is " + size.width + " x " + size.height);
    local rect = spriteRectCreate(renderer, image, { originX = size.width / 2, originY = size.height / 2 });
    // At 1:1 with point filtering, as the picture's own texels.
    sprites.plain <- spriteCreate(renderer, { rect = rect, posX = 96, posY = 96, scaling = 1, blend = 2, show = true });
    sprites.mirrored <- spriteCreate(renderer, { base = sprites.plain, posX = 224, reverseX = true });
    sprites.turning <- spriteCreate(renderer, { base = sprites.plain, posX = 352, scaling = 2 });
    sprites.added <- spriteCreate(renderer, { base = sprites.plain, posX = 480, blend = 3, alpha = 0.75 });
    sprites.moving <- spriteCreate(renderer, { base = sprites.plain, posY = 224, scaleX = 1.5, scaleY = 1.5, scaling = 2 });
    sprites.animated <- animatedStar(renderer);
    spriteImageRelease(image);
    spriteRectRelease(rect);

    local text = spriteImageCreateText(512, 128);
    local textRect = spriteRectCreate(renderer, text, null);
    local format = spriteRectTextFormatCreate(renderer, {
        fontSize = 24, speed = 2, colorRed = 1.0, colorGreen = 0.95, colorBlue = 0.6, drawX = 8, drawY = 8, marginY = 4
    });
    label = spriteCreate(renderer, { rect = textRect, posX = 64, posY = 320, blend = 2, show = true });
    spriteRectDrawText(textRect, format, "スプライトと文字の表示です。\nSprites and typed text.");
    spriteImageRelease(text);
    spriteRectTextFormatRelease(format);
}

function work() {
    local frame = 0;
    local typedAt = -1;
    while (true) {
        frame++;
        spriteSetRotationZ(sprites.turning, frame * 3.0);
        spriteSetPosX(sprites.moving, 96 + (frame * 4) % 448);
        if (typedAt < 0 && !spriteRectIsTextExist(spriteGetRect(label))) {
            typedAt = frame;
            local drawn = spriteRectGetDrawedTextSize(spriteGetRect(label));
            print("basic: text typed in " + frame + " frames, " + drawn.width + " x " + drawn.height);
        }
        if (typedAt > 0 && frame == typedAt + 30) {
            globalPrepareNextTvEngine(battle);
            engineRequestExit();
        }
        suspend();
    }
}

// A star played by an animation block of the renderer: it bobs up and down the right edge over two
// seconds while turning once, for ever. The block's words: no rects, two empty event lists, then the
// seven tracks (origin, position, scale, rotation, threshold, colour, alpha), each its size in words,
// the key it loops from and its keys {frames, kind (1 linear), 4 coefficients a component: c0 + c1 t}.
function animatedStar(renderer) {
    local empty = [2, -1];
    local words = [0, 3, -1, 5, -1];
    words.extend(empty);
    words.extend([22, 2,
                  60, 1, 600.0, 0.0, 0.0, 0.0, 110.0, 140.0, 0.0, 0.0,
                  60, 1, 600.0, 0.0, 0.0, 0.0, 250.0, -140.0, 0.0, 0.0]);
    words.extend(empty);
    words.extend([16, 2, 120, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 6.2831853, 0.0, 0.0]);
    foreach (track in [0, 1, 2]) words.extend(empty);
    local block = spriteRendererCreateAnimation(renderer, 120, 0, words, null);
    return spriteCreate(renderer, { base = sprites.plain, posX = 600, posY = 110, animation = block });
}
