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
