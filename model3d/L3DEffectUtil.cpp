#include "model3d/L3DEffectUtil.h"

#include <cmath>
#include <cstring>

#include "platform/CodePage.h"

namespace {

// The next character: one byte, or a lead byte with its trail. A lead byte right before the
// terminating NUL stands alone, so the NUL is never stepped over.
uint32_t nextChar(const uint8_t*& p, uint32_t& width) {
  const uint8_t c = p[0];
  if (platform::isLeadByte(c) && p[1] != 0) {
    width = 2;
    return uint32_t(c) << 8 | p[1];
  }
  width = 1;
  return c;
}

bool endsToken(uint32_t c, uint32_t width) { return width == 1 && (c == 0 || c == '\n' || c == '\r'); }

}  // namespace

uint32_t l3dUnquoteString(char* buffer, uint32_t size, const char* source) {
  const auto* p = reinterpret_cast<const uint8_t*>(source);
  uint32_t i = 0;
  bool escape = false;
  auto copy = [&](const uint8_t* from, uint32_t width) {
    if (i + width < size) {
      std::memcpy(buffer + i, from, width);
      i += width;
    }
  };
  auto finish = [&](uint32_t c) {
    if (size != 0) buffer[i < size ? i : size - 1] = '\0';
    return c;
  };
  for (;;) {
    uint32_t width = 0;
    const uint32_t c = nextChar(p, width);
    if (endsToken(c, width)) return finish(c);
    const uint8_t* at = p;
    p += width;
    if (escape) {
      escape = false;
      copy(at, width);
      continue;
    }
    if (width == 1 && c == '\\') {
      escape = true;
      continue;
    }
    if (width == 1 && c == '"') {
      for (;;) {
        uint32_t w = 0;
        const uint32_t q = nextChar(p, w);
        if (endsToken(q, w)) return finish(q);
        const uint8_t* qa = p;
        p += w;
        if (escape) {
          escape = false;
          copy(qa, w);
        } else if (w == 1 && q == '"') {
          break;
        } else if (w == 1 && q == '\\') {
          escape = true;
        } else {
          copy(qa, w);
        }
      }
      continue;
    }
    copy(at, width);
  }
}

uint32_t l3dUnquoteDString(char* buffer, const kosm::DString& string) {
  const uint32_t n = string.GetLength() + 1 < 264 ? string.GetLength() + 1 : 264;
  const char* text = string.Get();
  uint32_t k = 0;
  bool terminated = false;
  while (k < n) {
    buffer[k] = text[k];
    if (text[k++] == '\0') {
      terminated = true;
      break;
    }
  }
  if (!terminated) buffer[n - 1] = '\0';
  return l3dUnquoteString(buffer, 264, buffer);
}

namespace {

uint32_t step(L3D_RANDOM& r) {
  const uint32_t t = r.x ^ (r.x << 11);
  r.x = r.y;
  r.y = r.z;
  r.z = r.w;
  r.w = r.w ^ (r.w >> 19) ^ t ^ (t >> 8);
  return r.w;
}

float fromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

uint32_t l3dRandNext(L3D_RANDOM& random) { return step(random); }

float l3dRandFloat(L3D_RANDOM& random) { return fromBits((step(random) >> 9) | 0x3F800000u) - 1.0f; }

int32_t l3dRandRange(int32_t a, int32_t b, L3D_RANDOM& random) {
  const int32_t lo = a < b ? a : b;
  const int32_t hi = a < b ? b : a;
  const float r = fromBits(((step(random) >> 9) & 0x7FFFFEu) | 0x3F800000u) - 1.0f;
  // The span in 64 bits: hi - lo + 1 overflows 32 bits for the widest ranges.
  const float span = float(int64_t(hi) - int64_t(lo) + 1);
  return int32_t(int64_t(lo) + int64_t(span * r));
}

void l3dMatRotationAxis(LMat& out, const float axis[3], float angle) {
  const float x = axis[0], y = axis[1], z = axis[2];
  const float c = std::cos(angle), s = std::sin(angle), k = 1.0f - c;
  const float rows[4][4] = {{x * x * k + c, x * y * k + z * s, x * z * k - y * s, 0},
                            {x * y * k - z * s, y * y * k + c, y * z * k + x * s, 0},
                            {x * z * k + y * s, y * z * k - x * s, z * z * k + c, 0},
                            {0, 0, 0, 1}};
  std::memcpy(out.m, rows, sizeof rows);
}

void l3dMatTranslation(LMat& out, const float point[3]) {
  out = LMat::Identity();
  out.m[3][0] = point[0];
  out.m[3][1] = point[1];
  out.m[3][2] = point[2];
}
