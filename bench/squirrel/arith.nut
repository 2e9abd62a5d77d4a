// Arithmetic: nested loops of integer, bitwise and float operations on locals.
local s = 0, f = 0.0, m = 0;
for (local i = 0; i < 850; i++) {
  for (local j = 0; j < 850; j++) {
    s += i * j ^ (i + j);
    m = (m + (j << 3) - (i >> 1)) % 65521;
    f += j * 0.25 - i * 0.125;
  }
}
print(s + " " + m + " " + f.tointeger() + "\n");
