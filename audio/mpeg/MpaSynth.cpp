// The 32-band polyphase synthesis. Each time slot's 32 subband samples go through a fast DCT
// (y[r] = sum of s[k] cos(r (2k + 1) pi / 64)); the standard's 64-value vector V is a signed,
// mirrored arrangement of those 32 values. A ring slot keeps them as four rows of 16, so that the
// window sums of both output halves run over contiguous values, in output order, for slots of
// either age parity: outputs 0..15 read y[16..31] (even ages) or y[16], y[15] .. y[1] (odd ages);
// outputs 16..31 read y[16], y[31] .. y[17] (even ages) or y[0..15] (odd ages).
#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/mpeg/MpaDecoder.h"
#include "audio/mpeg/MpaTables.h"

namespace kosm {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Window coefficients by slot age (0 newest) and output.
struct SynthTables {
  alignas(32) float window[16][32];  // window[a][j] feeds output j
  float dct32[16], dct16[8], dct8[4], dct4[2], dct2[1];

  SynthTables() {
    double d[512];
    for (int i = 0; i <= 256; ++i) d[i] = kMpaWindow[i] / 65536.0;
    for (int i = 257; i < 512; ++i) d[i] = (512 - i) % 64 == 0 ? d[512 - i] : -d[512 - i];
    // Output in 16-bit units.
    for (double& v : d) v *= 32768.0;
    for (int a = 0; a < 16; ++a) {
      const int i = a >> 1;
      for (int j = 0; j < 16; ++j) {
        const int m = (16 - j) & 15;  // output 16 + j is output 32 - m
        if ((a & 1) == 0) {
          window[a][j] = float(d[64 * i + j]);
          window[a][16 + j] = m == 0 ? 0.0f : float(-d[64 * i + 32 - m]);
        } else {
          window[a][j] = float(-d[64 * i + 32 + j]);
          window[a][16 + j] = m == 0 ? float(-d[64 * i + 48]) : float(-d[64 * i + 64 - m]);
        }
      }
    }
    auto fill = [](float* t, int n) {
      for (int k = 0; k < n; ++k) t[k] = float(1.0 / (2.0 * std::cos((2 * k + 1) * kPi / (4.0 * n))));
    };
    fill(dct32, 16);
    fill(dct16, 8);
    fill(dct8, 4);
    fill(dct4, 2);
    fill(dct2, 1);
  }
};

const SynthTables& tables() {
  static const SynthTables built;
  return built;
}

// Fast DCT of size N by even/odd decomposition: out[r] = sum of in[k] cos(pi r (2k + 1) / (2N)).
// V holds several time slots side by side, one per lane: each lane runs exactly the scalar
// operations.
template <int N, class V>
struct Dct {
  __attribute__((always_inline)) static void Run(const V* in, V* out, const SynthTables& t) {
    constexpr int H = N / 2;
    const float* c = N == 32 ? t.dct32 : N == 16 ? t.dct16 : N == 8 ? t.dct8 : N == 4 ? t.dct4 : t.dct2;
    V g[H], h[H], gg[H], hh[H];
    for (int k = 0; k < H; ++k) {
      g[k] = in[k] + in[N - 1 - k];
      h[k] = (in[k] - in[N - 1 - k]) * c[k];
    }
    Dct<H, V>::Run(g, gg, t);
    Dct<H, V>::Run(h, hh, t);
    for (int r = 0; r < H; ++r) {
      out[2 * r] = gg[r];
      out[2 * r + 1] = r + 1 < H ? hh[r] + hh[r + 1] : hh[r];
    }
  }
};
template <class V>
struct Dct<1, V> {
  __attribute__((always_inline)) static void Run(const V* in, V* out, const SynthTables&) { out[0] = in[0]; }
};

// Truncation toward zero after clipping (the sums are always finite).
__attribute__((always_inline)) inline void toPcm(const float* sums, int16_t* pcm) {
#if defined(__SSE2__)
  const __m128 top = _mm_set1_ps(32767.0f), bottom = _mm_set1_ps(-32768.0f);
  for (int j = 0; j < 32; j += 8) {
    const __m128 a = _mm_min_ps(top, _mm_max_ps(bottom, _mm_loadu_ps(sums + j)));
    const __m128 b = _mm_min_ps(top, _mm_max_ps(bottom, _mm_loadu_ps(sums + j + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + j),
                     _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b)));
  }
#else
  for (int j = 0; j < 32; ++j) pcm[j] = int16_t(int32_t(std::min(32767.0f, std::max(-32768.0f, sums[j]))));
#endif
}

// The synthesis with W time slots per DCT and W outputs per window-sum vector.
template <int W>
struct VectorOf;
template <>
struct VectorOf<4> {
  typedef float Type __attribute__((vector_size(16)));
};
template <>
struct VectorOf<8> {
  typedef float Type __attribute__((vector_size(32)));
};

template <int W>
struct Synth {
  typedef typename VectorOf<W>::Type V;

  __attribute__((always_inline)) static void Load(V& v, const float* p) { std::memcpy(&v, p, sizeof v); }

  // in[k] lane l = slot l's subband k; lanes past `lanes` are zero.
  __attribute__((always_inline)) static void Transpose(const float* slots, int lanes, V* in) {
    alignas(32) static const float kSilent[32] = {};
    const float* rows[W];
    for (int l = 0; l < W; ++l) rows[l] = l < lanes ? slots + 32 * l : kSilent;
    float* flat = reinterpret_cast<float*>(in);  // [32][W]
#if defined(__SSE2__)
    for (int l = 0; l < W; l += 4)
      for (int k = 0; k < 32; k += 4) {
        __m128 r0 = _mm_loadu_ps(rows[l] + k), r1 = _mm_loadu_ps(rows[l + 1] + k);
        __m128 r2 = _mm_loadu_ps(rows[l + 2] + k), r3 = _mm_loadu_ps(rows[l + 3] + k);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(flat + k * W + l, r0);
        _mm_storeu_ps(flat + (k + 1) * W + l, r1);
        _mm_storeu_ps(flat + (k + 2) * W + l, r2);
        _mm_storeu_ps(flat + (k + 3) * W + l, r3);
      }
#else
    for (int k = 0; k < 32; ++k)
      for (int l = 0; l < W; ++l) flat[k * W + l] = rows[l][k];
#endif
  }

  // out[l][r] = y[r] lane l, for every lane: each slot's DCT values side by side. Value 32 repeats
  // y[16], so that both mirrored quarters of a ring slot read one reversed run.
  __attribute__((always_inline)) static void Untranspose(const V* y, float (*out)[36]) {
    const float* flat = reinterpret_cast<const float*>(y);  // [32][W]
#if defined(__SSE2__)
    for (int l = 0; l < W; l += 4)
      for (int r = 0; r < 32; r += 4) {
        __m128 r0 = _mm_loadu_ps(flat + r * W + l), r1 = _mm_loadu_ps(flat + (r + 1) * W + l);
        __m128 r2 = _mm_loadu_ps(flat + (r + 2) * W + l), r3 = _mm_loadu_ps(flat + (r + 3) * W + l);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(&out[l][r], r0);
        _mm_storeu_ps(&out[l + 1][r], r1);
        _mm_storeu_ps(&out[l + 2][r], r2);
        _mm_storeu_ps(&out[l + 3][r], r3);
      }
#else
    for (int r = 0; r < 32; ++r)
      for (int l = 0; l < W; ++l) out[l][r] = flat[r * W + l];
#endif
    for (int l = 0; l < W; ++l) out[l][32] = out[l][16];
  }

  __attribute__((always_inline)) static void Run(MpaState& state, int channel, const float* subbands,
                                                 int count, int16_t* output) {
    const SynthTables& t = tables();
    for (int first = 0; first < count; first += W) {
      const int lanes = count - first < W ? count - first : W;
      V in[32], y[32];
      Transpose(subbands + first * 32, lanes, in);
      Dct<32, V>::Run(in, y, t);
      alignas(32) float ys[W][36];
      Untranspose(y, ys);
      for (int l = 0; l < lanes; ++l) {
        const int pos = (state.ringPos[channel] - 1) & 15;
        state.ringPos[channel] = pos;
        float* z = state.ring[channel][pos];
        const float* s = ys[l];
        for (int j = 0; j < 16; ++j) {
          z[j] = s[16 + j];
          z[16 + j] = s[16 - j];
          z[32 + j] = s[32 - j];
          z[48 + j] = s[j];
        }

        // sums[j] for outputs j, each a sum over the slot ages in order (the same in every lane).
        V sums[32 / W] = {};
        for (int a = 0; a < 16; ++a) {
          const float* slot = state.ring[channel][(pos + a) & 15] + (a & 1) * 16;
          const float* c = t.window[a];
          for (int v = 0; v < 16 / W; ++v) {
            V cl, vl, ch, vh;
            Load(cl, c + W * v);
            Load(vl, slot + W * v);
            Load(ch, c + 16 + W * v);
            Load(vh, slot + 32 + W * v);
            sums[v] += cl * vl;
            sums[16 / W + v] += ch * vh;
          }
        }
        float flat[32];
        std::memcpy(flat, sums, sizeof flat);
        toPcm(flat, output + (first + l) * 32);
      }
    }
  }
};

void synthesizeBase(MpaState& state, int channel, const float* subbands, int count, int16_t* output) {
  Synth<4>::Run(state, channel, subbands, count, output);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void synthesizeAvx(MpaState& state, int channel, const float* subbands,
                                                  int count, int16_t* output) {
  // A last group of four slots or fewer takes the four-lane DCT rather than half an empty one.
  const int wide = count % 8 <= 4 ? count / 8 * 8 : count;
  Synth<8>::Run(state, channel, subbands, wide, output);
  if (wide < count) Synth<4>::Run(state, channel, subbands + wide * 32, count - wide, output + wide * 32);
}
#endif

void synthesizeChannel(MpaState& state, int channel, const float* subbands, int count, int16_t* output) {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx = __builtin_cpu_supports("avx");
  if (avx) return synthesizeAvx(state, channel, subbands, count, output);
#endif
  synthesizeBase(state, channel, subbands, count, output);
}

}  // namespace

void mpaInterleave(const int16_t* left, const int16_t* right, int count, int16_t* output) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= count; i += 8) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left + i));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 2 * i), _mm_unpacklo_epi16(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 2 * i + 8), _mm_unpackhi_epi16(l, r));
  }
#endif
  mpaInterleaveScalar(left + i, right + i, count - i, output + 2 * i);
}

void mpaInterleaveScalar(const int16_t* left, const int16_t* right, int count, int16_t* output) {
  for (int i = 0; i < count; ++i) {
    output[2 * i] = left[i];
    output[2 * i + 1] = right[i];
  }
}

void mpaSynthesize(MpaState& state, const float* const* subbands, int channels, int count, int16_t* output) {
  if (channels == 1) return synthesizeChannel(state, 0, subbands[0], count, output);
  constexpr int kChunk = 36;  // slots synthesised per channel before they are interleaved
  alignas(16) int16_t pcm[2][kChunk * 32];
  for (int first = 0; first < count; first += kChunk) {
    const int slots = count - first < kChunk ? count - first : kChunk;
    for (int ch = 0; ch < 2; ++ch) synthesizeChannel(state, ch, subbands[ch] + first * 32, slots, pcm[ch]);
    mpaInterleave(pcm[0], pcm[1], slots * 32, output + first * 64);
  }
}

}  // namespace kosm
