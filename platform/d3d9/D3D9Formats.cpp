// Formats, vertex-format decoding and the render-state defaults of the Direct3D 9 stand-in.
#include <cstring>

#include "platform/d3d9/D3D9Backend.h"
#include "platform/d3d9/D3D9Device.h"

namespace platform {

// Fills a fresh record and copies it out only on success, so an unknown format returns false and
// leaves *info as it was; a null info just tests whether the format is supported. Block-compressed
// formats set blockBytes and leave bytesPerPixel at its default, and the depth formats also mark
// depth and, where present, stencil.
bool d3d9FormatInfo(uint32_t format, D3D9FormatInfo* info) {
  D3D9FormatInfo r;
  switch (format) {
    case D3DFMT_R8G8B8:
      r.bytesPerPixel = 3;
      break;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_A2R10G10B10:
      r.bytesPerPixel = 4;
      break;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
      r.bytesPerPixel = 2;
      break;
    case D3DFMT_D16:
      r.bytesPerPixel = 2;
      r.depth = true;
      break;
    case D3DFMT_D15S1:
      r.bytesPerPixel = 2;
      r.depth = r.stencil = true;
      break;
    case D3DFMT_D24X8:
    case D3DFMT_D32:
      r.bytesPerPixel = 4;
      r.depth = true;
      break;
    case D3DFMT_D24S8:
    case D3DFMT_D24X4S4:
      r.bytesPerPixel = 4;
      r.depth = r.stencil = true;
      break;
    case D3DFMT_DXT1:
      r.blockBytes = 8;
      break;
    case D3DFMT_DXT3:
    case D3DFMT_DXT5:
      r.blockBytes = 16;
      break;
    default:
      return false;
  }
  if (info) *info = r;
  return true;
}

bool d3d9SizeImage(D3D9Image& image, uint32_t format, uint32_t width, uint32_t height) {
  D3D9FormatInfo info;
  // Fails before touching the image, so a refused size leaves its old format, size and bytes in
  // place.
  if (!d3d9FormatInfo(format, &info) || width == 0 || height == 0) return false;
  image.format = format;
  image.width = width;
  image.height = height;
  if (info.blockBytes) {
    // Compressed formats are sized in 4x4 blocks, rounded up: a DXT1 image of 10 by 5 gets
    // (10+3)/4 = 3 blocks of 8 bytes, a pitch of 24, and (5+3)/4 = 2 block rows.
    image.pitch = (width + 3) / 4 * info.blockBytes;
    image.rows = (height + 3) / 4;
  } else {
    image.pitch = width * info.bytesPerPixel;
    image.rows = height;
  }
  // Every byte starts at zero, and the buffer holds exactly pitch times rows with no padding
  // between rows.
  image.bytes.assign(size_t(image.pitch) * image.rows, 0);
  return true;
}

// The color arrives as an A8R8G8B8 word and is written little-endian in the format's layout; out
// must have room for one pixel. Depth and block-compressed formats return false and write nothing.
bool d3d9EncodeColor(uint32_t format, uint32_t color, uint8_t* out) {
  const uint32_t a = color >> 24, r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
  auto put16 = [out](uint32_t v) {
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
  };
  auto put32 = [out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (8 * i));
  };
  switch (format) {
    case D3DFMT_A8R8G8B8:
      put32(color);
      return true;
    case D3DFMT_X8R8G8B8:  // the unused byte reads as opaque
      put32(color | 0xFF000000u);
      return true;
    case D3DFMT_A8B8G8R8:
      put32(a << 24 | b << 16 | g << 8 | r);
      return true;
    case D3DFMT_X8B8G8R8:
      put32(0xFF000000u | b << 16 | g << 8 | r);
      return true;
    case D3DFMT_R8G8B8:
      out[0] = uint8_t(b);
      out[1] = uint8_t(g);
      out[2] = uint8_t(r);
      return true;
    case D3DFMT_A2R10G10B10:
      // Alpha keeps its top two bits and each channel is scaled to ten bits: 255 becomes 1023 and
      // 128 becomes 128*1023/255 = 513.
      put32((a >> 6) << 30 | (r * 1023 / 255) << 20 | (g * 1023 / 255) << 10 | (b * 1023 / 255));
      return true;
    case D3DFMT_R5G6B5:
      // Channels are truncated, not rounded: red 0xFF gives 31 and green 0x80 gives 0x20.
      put16((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
      return true;
    case D3DFMT_X1R5G5B5:
      // The top bit is set so the unused bit reads as opaque, as with X8R8G8B8.
      put16(0x8000u | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
      return true;
    case D3DFMT_A1R5G5B5:
      put16((a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
      return true;
    case D3DFMT_A4R4G4B4:
      put16((a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4));
      return true;
    case D3DFMT_X4R4G4B4:
      put16(0xF000u | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4));
      return true;
    default:
      return false;
  }
}

uint32_t d3d9DisplayFormatOf(uint32_t format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
      return D3DFMT_X8R8G8B8;
    case D3DFMT_A8B8G8R8:
      return D3DFMT_X8B8G8R8;
    case D3DFMT_A1R5G5B5:
      return D3DFMT_X1R5G5B5;
    case D3DFMT_A4R4G4B4:
      return D3DFMT_X4R4G4B4;
    default:
      return format;
  }
}

// The layout is built in a fixed order (position, betas, normal, point size, diffuse, specular,
// texture sets), each field starting where the previous one ended; the running offset becomes the
// stride. For XYZ|NORMAL|DIFFUSE|TEX1 the normal lands at 12, diffuse at 24, set 0 at 28 with two
// floats, stride 36.
bool d3d9DecodeFvf(uint32_t fvf, D3D9FvfLayout* out) {
  constexpr uint32_t known = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE |
                             D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK | D3DFVF_LASTBETA_UBYTE4 |
                             D3DFVF_LASTBETA_D3DCOLOR | 0xFFFF0000u;
  // The upper sixteen bits are accepted here because they hold two-bit texture sizes checked
  // further down.
  if (fvf & ~known) return false;
  D3D9FvfLayout l;
  uint32_t offset = 0;
  const uint32_t position = fvf & D3DFVF_POSITION_MASK;
  switch (position) {
    case 0:
      break;
    case D3DFVF_XYZ:
      l.positionCount = 3;
      break;
    case D3DFVF_XYZRHW:
      l.positionCount = 4;
      l.transformed = true;
      break;
    case D3DFVF_XYZW:
      l.positionCount = 4;
      break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5:
      l.positionCount = 3;
      // The blend kinds step by two from XYZRHW: XYZB1 (6) gives one beta, XYZB5 (14) gives five.
      l.betaCount = (position - D3DFVF_XYZRHW) / 2;
      break;
    default:
      // Covers the XYZW bit alone or combined with any position kind other than XYZ.
      return false;  // XYZW bit with another position kind
  }
  const uint32_t lastBeta = fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR);
  if (lastBeta == (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) return false;
  // A last-beta flag needs at least one beta to reinterpret.
  if (lastBeta && l.betaCount == 0) return false;
  l.lastBeta = lastBeta;
  l.positionOffset = 0;
  offset = 4 * l.positionCount;
  l.betaOffset = offset;
  offset += 4 * l.betaCount;
  if (fvf & D3DFVF_NORMAL) {
    if (l.transformed) return false;  // transformed vertices carry no normal
    l.normalOffset = int32_t(offset);
    offset += 12;
  }
  if (fvf & D3DFVF_PSIZE) {
    l.pointSizeOffset = int32_t(offset);
    offset += 4;
  }
  if (fvf & D3DFVF_DIFFUSE) {
    l.diffuseOffset = int32_t(offset);
    offset += 4;
  }
  if (fvf & D3DFVF_SPECULAR) {
    l.specularOffset = int32_t(offset);
    offset += 4;
  }
  l.texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  // The count field can hold up to 15, but only eight sets exist.
  if (l.texCount > 8) return false;
  for (uint32_t i = 0; i < 8; ++i) {
    const uint32_t code = (fvf >> (16 + 2 * i)) & 3;
    if (i >= l.texCount) {
      if (code != 0) return false;  // a size for a set that does not exist
      continue;
    }
    // Size code 0 means two floats, 1 three, 2 four and 3 one.
    static constexpr uint32_t sizes[4] = {2, 3, 4, 1};
    l.texOffset[i] = offset;
    l.texSize[i] = sizes[code];
    offset += 4 * sizes[code];
  }
  l.stride = offset;
  if (out) *out = l;
  return true;
}

namespace {

// Assembles the word byte by byte, so the result does not depend on host byte order or on the
// pointer's alignment.
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Copying the bits avoids reading a float through a misaligned or differently typed pointer.
float getFloat(const uint8_t* p) {
  const uint32_t bits = get32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

// bytes must hold at least layout.stride bytes; fields the layout lacks keep the D3D9Vertex
// defaults, such as w = 1 and white diffuse.
D3D9Vertex d3d9ReadVertex(const D3D9FvfLayout& l, const uint8_t* bytes) {
  D3D9Vertex v;
  for (uint32_t i = 0; i < l.positionCount; ++i) v.position[i] = getFloat(bytes + l.positionOffset + 4 * i);
  // With a last-beta flag the final beta is a word of indices, not a weight: XYZB3 with
  // LASTBETA_UBYTE4 yields two weights and reads blendIndices from offset 12 + 8 = 20.
  const uint32_t weights = l.lastBeta ? l.betaCount - 1 : l.betaCount;
  for (uint32_t i = 0; i < weights; ++i) v.weights[i] = getFloat(bytes + l.betaOffset + 4 * i);
  v.weightCount = weights;
  if (l.lastBeta) v.blendIndices = get32(bytes + l.betaOffset + 4 * weights);
  if (l.normalOffset >= 0)
    for (int i = 0; i < 3; ++i) v.normal[i] = getFloat(bytes + l.normalOffset + 4 * i);
  if (l.pointSizeOffset >= 0) v.pointSize = getFloat(bytes + l.pointSizeOffset);
  if (l.diffuseOffset >= 0) v.diffuse = get32(bytes + l.diffuseOffset);
  if (l.specularOffset >= 0) v.specular = get32(bytes + l.specularOffset);
  for (uint32_t t = 0; t < l.texCount; ++t)
    for (uint32_t i = 0; i < l.texSize[t]; ++i) v.tex[t][i] = getFloat(bytes + l.texOffset[t] + 4 * i);
  return v;
}

namespace {

constexpr uint32_t kOne = 0x3F800000u;  // 1.0f

struct Default {
  uint32_t state, value;
};

// The platform's defaults of every render state it defines (ZENABLE as without an automatic depth
// buffer; the device puts TRUE there when it has one).
constexpr Default kRenderDefaults[] = {
    {7, 0},
    {8, 3},
    {9, 2},
    {14, 1},
    {15, 0},
    {16, 1},
    {19, 2},
    {20, 1},
    {22, 3},
    {23, 4},
    {24, 0},
    {25, 8},
    {26, 0},
    {27, 0},
    {28, 0},
    {29, 0},
    {34, 0},
    {35, 0},
    {36, 0},
    {37, kOne},
    {38, kOne},
    {48, 0},
    {52, 0},
    {53, 1},
    {54, 1},
    {55, 1},
    {56, 8},
    {57, 0},
    {58, 0xFFFFFFFF},
    {59, 0xFFFFFFFF},
    {60, 0xFFFFFFFF},
    {128, 0},
    {129, 0},
    {130, 0},
    {131, 0},
    {132, 0},
    {133, 0},
    {134, 0},
    {135, 0},
    {136, 1},
    {137, 1},
    {139, 0},
    {140, 0},
    {141, 1},
    {142, 1},
    {143, 0},
    {145, 1},
    {146, 2},
    {147, 0},
    {148, 0},
    {151, 0},
    {152, 0},
    {154, kOne},
    {155, kOne},
    {156, 0},
    {157, 0},
    {158, kOne},
    {159, 0},
    {160, 0},
    {161, 1},
    {162, 0xFFFFFFFF},
    {163, 0},
    {165, 0},
    {166, 0x42800000u},
    {167, 0},
    {168, 0xF},
    {170, 0},
    {171, 1},
    {172, 3},
    {173, 1},
    {174, 0},
    {175, 0},
    {176, 0},
    {178, kOne},
    {179, kOne},
    {180, 0},
    {181, 0},
    {182, kOne},
    {183, 0},
    {184, 0},
    {185, 0},
    {186, 1},
    {187, 1},
    {188, 1},
    {189, 8},
    {190, 0xF},
    {191, 0xF},
    {192, 0xF},
    {193, 0xFFFFFFFF},
    {194, 0},
    {195, 0},
    {198, 0},
    {199, 0},
    {200, 0},
    {201, 0},
    {202, 0},
    {203, 0},
    {204, 0},
    {205, 0},
    {206, 0},
    {207, 2},
    {208, 1},
    {209, 1},
};

// Built during constant evaluation from the list; a state not listed stays undefined with value 0,
// and a listed number at or above kD3D9RenderStateCount would stop compilation.
struct DefaultTable {
  bool defined[kD3D9RenderStateCount] = {};
  uint32_t value[kD3D9RenderStateCount] = {};
  constexpr DefaultTable() {
    for (const Default& d : kRenderDefaults) {
      defined[d.state] = true;
      value[d.state] = d.value;
    }
  }
};

constexpr DefaultTable kDefaults;

}  // namespace

// Numbers past the table and numbers the list does not define both give 0, so callers use
// d3d9IsRenderState to tell a zero default from an unknown state.
uint32_t d3d9DefaultRenderState(uint32_t state) {
  return state < kD3D9RenderStateCount ? kDefaults.value[state] : 0;
}

bool d3d9IsRenderState(uint32_t state) { return state < kD3D9RenderStateCount && kDefaults.defined[state]; }

}  // namespace platform
