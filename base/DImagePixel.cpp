#include "base/DImagePixel.h"

#include <cmath>

namespace kosm {

DimgYCrCbTables DimgYCrCb;

namespace {

// Each entry is a single-precision product rounded to nearest, halves to even (the default
// rounding mode, which nearbyintf honours).
void FillScaled(int32_t* table, float factor, int offset) {
  for (int i = 0; i < 256; ++i) {
    const float product = float(i - offset) * factor;
    table[i] = int32_t(std::nearbyintf(product));
  }
}

}  // namespace

void DimgInitYCrCbTables() {
  DimgYCrCbTables& t = DimgYCrCb;
  FillScaled(t.yr, 38.272f, 0);
  FillScaled(t.yg, 75.136f, 0);
  FillScaled(t.yb, 14.592f, 0);
  FillScaled(t.crr, 64.0f, 0);
  FillScaled(t.crg, -53.59232f, 0);
  FillScaled(t.crb, -10.40768f, 0);
  FillScaled(t.cbr, -21.59872f, 0);
  FillScaled(t.cbg, -42.40128f, 0);
  FillScaled(t.cbb, 64.0f, 0);
  FillScaled(t.rcr, 1.402f, 128);
  FillScaled(t.gcr, -91.40992f, 128);
  FillScaled(t.gcb, -44.04992f, 128);
  FillScaled(t.bcb, 1.772f, 128);
}

}  // namespace kosm
