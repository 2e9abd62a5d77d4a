// L3D_TRANSFORM: a world placement with the values of the frame before (23 floats): position,
// previous position, movement, rotation quaternion (x, y, z, w), previous rotation, scale, previous
// scale. Object instances and their pose nodes keep one each; effects follow one as their owner.
#pragma once

struct L3D_TRANSFORM {
  float position[3] = {0, 0, 0};
  float prevPosition[3] = {0, 0, 0};
  float movement[3] = {0, 0, 0};
  float rotation[4] = {0, 0, 0, 1};
  float prevRotation[4] = {0, 0, 0, 1};
  float scale[3] = {1, 1, 1};
  float prevScale[3] = {1, 1, 1};
};
