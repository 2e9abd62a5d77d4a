// Tables: slot creation, reads, writes and deletion with string and integer keys, and foreach.
local names = [];
for (local i = 0; i < 200; i++) names.push("key" + i);
local total = 0;
for (local round = 0; round < 360; round++) {
  local t = {};
  foreach (i, n in names) t[n] <- i;
  for (local i = 0; i < 500; i++) t[i] <- i * 3;
  foreach (n in names) t[n] = t[n] + 1;
  for (local i = 0; i < 500; i += 2) delete t[i];
  foreach (k, v in t) total += v;
  total += t.len() + ("key7" in t ? 1 : 0);
  local cfg = { speed = 3, hp = 10, name = "x" };
  for (local i = 0; i < 1000; i++) { cfg.speed += cfg.hp; cfg.hp = cfg.speed % 7; }
  total += cfg.speed;
}
print(total + "\n");
