// Classes: instances, method calls, inherited methods, constructors and arithmetic metamethods.
class Vec {
  x = 0.0; y = 0.0;
  constructor(ax, ay) { x = ax; y = ay; }
  function _add(o) { return Vec(x + o.x, y + o.y); }
  function _mul(k) { return Vec(x * k, y * k); }
  function dot(o) { return x * o.x + y * o.y; }
}
class Body {
  pos = null; vel = null; mass = 1;
  constructor(p, v) { pos = p; vel = v; }
  function step(dt) { pos = pos + vel * dt; return this; }
  function energy() { return vel.dot(vel) * mass * 0.5; }
}
class Heavy extends Body {
  constructor(p, v) { Body.constructor(p, v); mass = 5; }
  function energy() { return Body.energy() * 2; }
}
local bodies = [];
for (local i = 0; i < 100; i++) bodies.push(i % 3 ? Body(Vec(i, 0), Vec(1, i * 0.5)) : Heavy(Vec(0, i), Vec(-1, 1)));
local e = 0.0;
for (local t = 0; t < 1000; t++) {
  foreach (b in bodies) e += b.step(0.01).energy();
}
print(e.tointeger() + "\n");
