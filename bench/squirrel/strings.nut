// Strings: concatenation of texts and numbers, slicing, searching, case changes and conversions.
local total = 0;
for (local round = 0; round < 400; round++) {
  local s = "";
  for (local i = 0; i < 100; i++) s += "item" + i + ",";
  total += s.len();
  local p = 0, n = 0;
  while ((p = s.find(",", p)) != null) { p++; n++; }
  total += n;
  local words = [];
  for (local i = 0; i < 100; i++) words.push(("Word" + (i * 7)).toupper().slice(0, 5).tolower());
  foreach (w in words) total += w.len() + (w + "9").slice(4).tointeger();
  total += (round + 0.5).tostring().len();
}
print(total + "\n");
