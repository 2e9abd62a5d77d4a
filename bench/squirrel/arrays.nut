// Arrays: building with push, indexed reads and writes, and sorting with and without a comparator.
seed <- 12345;
function rnd() { seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF; return seed >> 8; }
local total = 0;
for (local round = 0; round < 6; round++) {
  local a = [];
  for (local i = 0; i < 6000; i++) a.push(rnd() % 100000);
  local b = [];
  for (local i = 0; i < a.len(); i++) b.append(a[i] * 2 + 1);
  b.sort();
  a.sort(function(x, y) { return y - x; });
  for (local i = 0; i < a.len(); i += 97) total += a[i] - b[i] % 1000;
  while (b.len() > 3000) b.pop();
  total += b.len() + a.top();
}
print(total + "\n");
