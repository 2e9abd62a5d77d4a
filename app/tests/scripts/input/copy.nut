// Moves pad 0 button 0 to slot 1 button 5 and keyboard button 3 to slot 2 button 0, and sets the
// button named by the argument table in slot 0. The writes outside the table must be ignored.
args <- null;
loaded <- false;

function init() {
    args = inputGetArgsVar();
    loaded = true;
}

function work() {
    while (true) {
        inputSetButtonState(1, 5, inputGetDeviceButtonState(inputGetDevicePad(0), 0));
        inputSetButtonState(2, 0, inputGetDeviceButtonState(inputGetDeviceKeyboard(), 3));
        inputSetButtonState(0, args.button, 0.75);
        inputSetButtonState(4, 0, 1.0);
        inputSetButtonState(0, 16, 1.0);
        inputSetButtonState(-1, 0, 1.0);
        inputSetButtonState(3, -1, 1.0);
        suspend();
    }
}
