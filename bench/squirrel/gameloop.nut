// A game-like frame loop: entity tables and class instances updated every frame, with lookups of
// shared settings, simple collision checks, events queued in arrays and state strings compared.
class Enemy {
  x = 0; y = 0; hp = 10; state = "idle";
  constructor(ax, ay) { x = ax; y = ay; }
  function update(player) {
    local dx = player.x - x, dy = player.y - y;
    if (dx * dx + dy * dy < 400) state = "chase"; else state = "idle";
    if (state == "chase") { x += dx > 0 ? 1 : -1; y += dy > 0 ? 1 : -1; }
    return state;
  }
}
local settings = { gravity = 1, friction = 2, width = 320, height = 240 };
local entities = [];
for (local i = 0; i < 60; i++) entities.push({ x = i * 5, y = i * 3, vx = i % 5 - 2, vy = 0, alive = true, kind = i % 3 });
local enemies = [];
for (local i = 0; i < 40; i++) enemies.push(Enemy(i * 8, 120));
local player = { x = 160, y = 120, score = 0 };
local events = [];
for (local frame = 0; frame < 1800; frame++) {
  foreach (e in entities) {
    if (!e.alive) continue;
    e.vy += settings.gravity;
    e.x += e.vx; e.y += e.vy;
    if (e.y > settings.height) { e.y = settings.height; e.vy = -e.vy / settings.friction; }
    if (e.x < 0 || e.x > settings.width) e.vx = -e.vx;
    if (e.kind == 2 && e.x == player.x) events.push({ type = "hit", who = e });
  }
  local chasing = 0;
  foreach (en in enemies) if (en.update(player) == "chase") chasing++;
  player.x = (player.x + 3) % settings.width;
  player.score += chasing;
  foreach (ev in events) if (ev.type == "hit") player.score++;
  events.clear();
}
print(player.score + " " + entities[7].y + "\n");
