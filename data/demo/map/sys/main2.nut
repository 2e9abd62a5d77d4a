// The map engine's "main2": steps after the world; the demo needs nothing of it.
function init() {}
function work() {
    while (true) suspend();
}
