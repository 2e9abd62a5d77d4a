// Closures: functions created in loops with free variables and default parameters, called through
// locals, tables and call().
function adder(k) { return function(x) : (k) { return x + k; }; }
function scale(x, f = 2) { return x * f; }
local total = 0;
for (local r = 0; r < 2400; r++) {
  local fs = [];
  for (local i = 0; i < 50; i++) fs.push(adder(i));
  local t = { f = scale };
  foreach (i, f in fs) {
    total += f(i) + t.f(i) + scale(i, 3);
    total += f.call(null, r) % 7;
  }
  local compose = function(a, b) { return function(x) : (a, b) { return a(b(x)); }; };
  local h = compose(fs[3], fs[4]);
  for (local i = 0; i < 200; i++) total += h(i);
}
print(total + "\n");
