const K = -1;
enum E { a, b = 2 }
local t = delegate {x = 1} : {[K] = E.b, y = @"v""s"};
foreach (k, v in t) { t[k] += 010 | 0x1F; }
