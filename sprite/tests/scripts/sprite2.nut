// Helpers of the sprite native tests: tables are easier to write here than through the C++ API.
function createFrom(r, base) { return spriteCreate(r, { base = base, posX = 10 }); }
function createBaseBase(r, base) { return spriteCreate(r, { baseBase = base }); }
function createWith(r, table) { return spriteCreate(r, table); }
function formatWithout(r) { return spriteRectTextFormatCreate(r, { fontSize = 16 }); }
function formatNullGamma(r) { return spriteRectTextFormatCreate(r, { fontSize = 16, fontGamma = null }); }
function formatGamma(r, g) { return spriteRectTextFormatCreate(r, { fontSize = 16, fontGamma = g }); }
function rectNull(r, image) { return spriteRectCreate(r, image, null); }
function rectWidth(r, image) { return spriteRectCreate(r, image, { x = 4, width = 32 }); }
function transformRoundTrip(s) {
    spriteSetTransform(s, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    return spriteGetTransform(s);
}
function shortTransform(s) { spriteSetTransform(s, [1, 2]); }
function tableOf(value) { return value; }
// A table that lists, in their order, the names of the slots a caller makes in it (and keeps none).
function recorder() {
    return delegate { order = [], _newslot = function(key, value) { order.append(key); } } : {};
}
function recorded(t) { return t.order; }
// An animation body: word 0 counts the rects (slots follow), two empty event lists, then the seven
// tracks, of which only the position has a key: linear over 10 frames, x from 0 by 100, y at 5.
function slideWords(rectCount) {
    local w = [rectCount];
    for (local i = 0; i < rectCount; i++) w.append(0);
    local a = w.len();
    w.append(a + 2); w.append(-1);
    w.append(a + 4); w.append(-1);
    w.append(2); w.append(-1);
    w.append(12); w.append(-1); w.append(10); w.append(1);
    foreach (c in [0.0, 100.0, 0.0, 0.0, 5.0, 0.0, 0.0, 0.0]) w.append(c);
    for (local t = 0; t < 5; t++) { w.append(2); w.append(-1); }
    return w;
}
function withWord(w, i, v) { w[i] = v; return w; }
function createAnimation(r, length, words, rects) { return spriteRendererCreateAnimation(r, length, -1, words, rects); }
function animated(r, block) { return spriteCreate(r, { animation = block, show = true }); }
function createBase(r, base) { return spriteCreate(r, { base = base }); }
function createNulls(r, base) {
    return spriteCreate(r, { base = base, rect = null, parentSprite = null, transform = null, animation = null });
}
function listOf(x) { return [x]; }
function releaseAnimation(r, block) { spriteRendererReleaseAnimation(r, block); }
// One frame of a screen that plays a fresh block every frame: a new sprite plays it, and the script
// keeps neither the block nor the sprite of the frame before.
function freshBlock(r, previous, rect) {
    local block = spriteRendererCreateAnimation(r, 10, -1, slideWords(1), [rect]);
    local s = spriteCreate(r, { animation = block, show = true });
    spriteRendererReleaseAnimation(r, block);
    if (previous != null) spriteRelease(previous);
    return s;
}
