// A Vec3 method called on an instance of another native class.
function lengthOfOther() { return Vec3.length.call(Other()); }
function lengthOfVec3() { return Vec3.length.call(Vec3(3, 4, 0)); }
