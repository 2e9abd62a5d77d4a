// Generators and threads: a generator pipeline consumed by foreach, and two threads passing values
// through suspend and wakeup.
function count(n) { for (local i = 0; i < n; i++) yield i; }
function squares(g) { foreach (v in g) yield v * v; }
local total = 0;
for (local r = 0; r < 200; r++) foreach (v in squares(count(1000))) total += v % 1000;
function worker(n) {
  local acc = 0;
  for (local i = 0; i < n; i++) acc += suspend(acc);
  return acc;
}
for (local r = 0; r < 100; r++) {
  local th = newthread(worker);
  local got = th.call(1000);
  for (local i = 1; i <= 1000; i++) got = th.wakeup(i);
  total += got;
}
print(total + "\n");
