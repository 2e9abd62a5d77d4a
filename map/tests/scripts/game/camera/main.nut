// The test game's camera script: the camera natives on call from the test.
frames <- 0;
function init() { initDir <- systemGetDir(); }
function work() {
  while (true) {
    frames++;
    suspend();
  }
}
function perspective(f, a, n, far) { cameraSetPerspective(f, a, n, far); }
function orthographic(h, a, n, far) { cameraSetOrthographic(h, a, n, far); }
function view(e, t, u) { cameraSetView(Vec3(e[0], e[1], e[2]), Vec3(t[0], t[1], t[2]), Vec3(u[0], u[1], u[2])); }
function mapView(e, t, u) { cameraSetMapView(Vec3(e[0], e[1], e[2]), Vec3(t[0], t[1], t[2]), Vec3(u[0], u[1], u[2])); }
function mapPerspective(f, a, n, far) { cameraSetMapPerspective(f, a, n, far); }
function mapOrthographic(h, a, n, far) { cameraSetMapOrthographic(h, a, n, far); }
function mapMode(on) { cameraSetMapMode(on); }
function screenPos(x, y, z) {
  local p = cameraCalcScreenPos(Vec3(x, y, z));
  return [p.x, p.y, p.z];
}
function call(name, ...) {
  local args = [this];
  for (local i = 0; i < vargc; i++) args.append(vargv[i]);
  return ::getroottable()[name].acall(args);
}
