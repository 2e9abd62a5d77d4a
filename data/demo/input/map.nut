// Input mapping: the keyboard's buttons go to player 1's row, the first pad's to player 2's; the
// script runs once per frame before the controllers read the table.
function work() {
    while (true) {
        local keyboard = inputGetDeviceKeyboard();
        local pad = inputGetDevicePad(0);
        for (local b = 0; b < 16; b++) {
            inputSetButtonState(0, b, keyboard < 0 ? 0.0 : inputGetDeviceButtonState(keyboard, b));
            inputSetButtonState(1, b, pad < 0 ? 0.0 : inputGetDeviceButtonState(pad, b));
        }
        suspend();
    }
}
