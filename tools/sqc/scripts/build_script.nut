// Compiled at build time by talverin_compile_scripts; the stored source name is the bare file name.
function fail() { throw "stop"; }
print("built\n");
fail();
