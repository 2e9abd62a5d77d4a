function make(x, y, z) { return Vec3(x, y, z); }
function comps(v) { return [v.x, v.y, v.z]; }
function ops() {
  local a = Vec3(1, 2, 3);
  local b = Vec3(2);
  local c = Vec3(a);
  local r = {};
  r.sum <- comps(a + b);
  r.diff <- comps(a - b);
  r.mul <- comps(a * 2);
  r.div <- comps(a / 2);
  r.neg <- comps(-a);
  r.copy <- comps(c);
  r.single <- comps(b);
  r.w <- a.w;
  a.w = 9;
  a.x = 5;
  r.afterSet <- comps(a);
  a.set(7, 8, 9);
  r.setThree <- comps(a);
  a.set(4);
  r.setOne <- comps(a);
  a.set(1, 2);
  r.setTwo <- comps(a);
  r.empty <- comps(Vec3());
  return r;
}
function angleXZ(v) { return v.getAngleXZ(); }
function angleY(v) { return v.getAngleY(); }
function rotX(v, a) { return v.rotateX(a); }
function rotY(v, a) { return v.rotateY(a); }
function rotZ(v, a) { return v.rotateZ(a); }
function norm(v) { return v.normalize(); }
function lengths(v) { return [v.lengthSq(), v.length(), v.lengthXZSq(), v.lengthXZ(), v.lengthYSq(), v.lengthY()]; }
function neg(v) { return -v; }
function selfSet(v) { v.set(v); return comps(v); }
// A script class derived from Vec3 gets no native memory of its own.
class Derived extends Vec3 {}
function makeDerived() { return Derived(1, 2, 3); }
function derivedLength(v) { return Vec3.length.call(v); }
