// Helpers of the first-generation native tests: tables are easier to write here.
function createEmpty(r, image) { return spriteCreateRect(r, image, {}); }
function createNull(r, image) { return spriteCreateRect(r, image, null); }
function createWith(r, image, table) { return spriteCreateRect(r, image, table); }
function createMapWidth(r, image) { return spriteCreateRect(r, image, { mapWidth = 32 }); }
function createMapAndDrawWidth(r, image) { return spriteCreateRect(r, image, { mapWidth = 32, drawWidth = 64 }); }
function createFromBase(r, image, base) { return spriteCreateRect(r, image, { base = base, drawX = 5 }); }
function createNullKeys(r, image) { return spriteCreateRect(r, image, { level = null, mapWidth = null, base = null }); }
function createBadBase(r, image) { return spriteCreateRect(r, image, { baseMap = 3 }); }
function createLater(r, image, base) {
    return spriteCreateRect(r, image, { baseDraw = base, drawWidth = 9, mapHeight = 12, level = 1 });
}
// A table that lists, in their order, the names of the slots a caller makes in it (and keeps none).
function recorder() {
    return delegate { order = [], _newslot = function(key, value) { order.append(key); } } : {};
}
function recorded(t) { return t.order; }
