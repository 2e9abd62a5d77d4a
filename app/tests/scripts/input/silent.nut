// A mapping script that never writes the table.
loaded <- false;

function init() {
    loaded = true;
}

function work() {
    while (true) suspend();
}
