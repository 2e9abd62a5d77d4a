// The Direct3D 9 stand-in's OpenGL back end. It needs only a current GL 4.5 compatibility context
// (platform/GlContext.h). Every colour image becomes a texture (all its levels); one that is drawn
// into, cleared or filled also gets a framebuffer object, multisampled through a renderbuffer when
// the image asks for it and resolved into the texture when read. Depth images are D24S8
// renderbuffers. Drawing uses glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE), so memory row 0 of every
// framebuffer object is Direct3D's top row: uploads, readback, viewports and scissors need no flip;
// only present flips, into framebuffer 0.
//
// The core's bytes and GL's pixels are kept in step lazily: an unlock marks the upload pending (done
// at the next use), GL operations mark the readback pending (done when the core asks).
//
// Shaders are translated when they are created (platform/D3D9GlShader.h) and their GLSL compiled
// then, so byte code this back end cannot run fails the creation. A draw links the vertex shader (or
// the fixed vertex program) with the pixel shader (fog injected after it, as Direct3D fogs after a
// pixel shader) or with a fixed-function fragment fed by the vertex shader's outputs. Attribute i of
// a vertex shader is fed from the FVF element of its usage and index; constants go up through the
// translation's register -> slot map.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <malloc.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "platform/d3d9/D3D9Backend.h"
#include "platform/d3d9/D3D9GlPrograms.h"
#include "platform/d3d9/D3D9GlShader.h"
#include "platform/DebugOutput.h"
#include "platform/d3d9/GlContext.h"

namespace platform {

namespace {

// Vertex bytes and 16-bit texels go to GL as the core stores them: little-endian.
static_assert(std::endian::native == std::endian::little, "the GL back end needs a little-endian host");

// Render, sampler and stage state numbers beyond the ones D3D9Device.h names.
enum : uint32_t {
  kRsShadeMode = 9,
  kRsSpecularEnable = 29,
  kRsFogTableMode = 35,
  kRsFogStart = 36,
  kRsFogEnd = 37,
  kRsFogDensity = 38,
  kRsStencilEnable = 52,
  kRsStencilFail = 53,
  kRsStencilZFail = 54,
  kRsStencilPass = 55,
  kRsStencilFunc = 56,
  kRsStencilRef = 57,
  kRsStencilMask = 58,
  kRsStencilWriteMask = 59,
  kRsTextureFactor = 60,
  kRsBlendFactor = 193,
};
enum : uint32_t { kSampBorderColor = 4, kSampMaxMipLevel = 9, kSampMaxAnisotropy = 10 };
enum : uint32_t { kTssColorArg0 = 26, kTssAlphaArg0 = 27, kTssResultArg = 28, kTssConstant = 32 };
enum : uint32_t { kTssBumpEnvMat00 = 7, kTssBumpEnvLScale = 22, kTssBumpEnvLOffset = 23 };
// D3DDECLUSAGE numbers of the vertex-shader inputs an FVF can feed.
enum : uint32_t {
  kUsagePosition = 0,
  kUsageBlendWeight = 1,
  kUsageBlendIndices = 2,
  kUsageNormal = 3,
  kUsagePointSize = 4,
  kUsageTexCoord = 5,
  kUsageColor = 10,
};
// Vertex attribute locations GL guarantees; a vertex shader with more inputs is refused.
constexpr uint32_t kGlAttributes = 16;

struct PixelFormat {
  GLenum internal = 0, format = 0, type = 0;
  bool compressed = false;
  bool opaque = false;  // an X format: alpha reads as one
  uint32_t bytes = 0;   // per pixel; 0 for blocks
};

bool pixelFormatOf(uint32_t d3d, PixelFormat* f) {
  switch (d3d) {
    case D3DFMT_A8R8G8B8:
      *f = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, false, false, 4};
      return true;
    case D3DFMT_X8R8G8B8:
      *f = {GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE, false, true, 4};
      return true;
    case D3DFMT_A8B8G8R8:
      *f = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false, false, 4};
      return true;
    case D3DFMT_X8B8G8R8:
      *f = {GL_RGB8, GL_RGBA, GL_UNSIGNED_BYTE, false, true, 4};
      return true;
    case D3DFMT_R8G8B8:
      *f = {GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, false, true, 3};
      return true;
    case D3DFMT_A2R10G10B10:
      *f = {GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, false, false, 4};
      return true;
    case D3DFMT_R5G6B5:
      *f = {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, false, true, 2};
      return true;
    case D3DFMT_X1R5G5B5:
      *f = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, false, true, 2};
      return true;
    case D3DFMT_A1R5G5B5:
      *f = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, false, false, 2};
      return true;
    case D3DFMT_X4R4G4B4:
      *f = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, false, true, 2};
      return true;
    case D3DFMT_A4R4G4B4:
      *f = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, false, false, 2};
      return true;
    // DXT1 keeps its transparent black: the RGBA form of S3TC.
    case D3DFMT_DXT1:
      *f = {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, true, false, 0};
      return true;
    case D3DFMT_DXT3:
      *f = {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, true, false, 0};
      return true;
    case D3DFMT_DXT5:
      *f = {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, true, false, 0};
      return true;
    default:
      return false;
  }
}

void colorOf(uint32_t argb, float out[4]) {
  out[0] = float((argb >> 16) & 0xFF) / 255.0f;
  out[1] = float((argb >> 8) & 0xFF) / 255.0f;
  out[2] = float(argb & 0xFF) / 255.0f;
  out[3] = float(argb >> 24) / 255.0f;
}

// A clear or fill colour as GL must be given it to store what the core's encoding of the format
// stores (the memory back end cuts each channel to the format's bits; GL rounds).
void clearColourOf(uint32_t format, uint32_t argb, float out[4]) {
  const uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  auto set = [out](uint32_t rv, uint32_t rmax, uint32_t gv, uint32_t gmax, uint32_t bv, uint32_t bmax,
                   uint32_t av, uint32_t amax) {
    out[0] = float(rv) / float(rmax);
    out[1] = float(gv) / float(gmax);
    out[2] = float(bv) / float(bmax);
    out[3] = float(av) / float(amax);
  };
  switch (format) {
    case D3DFMT_R5G6B5:
      return set(r >> 3, 31, g >> 2, 63, b >> 3, 31, 1, 1);
    case D3DFMT_X1R5G5B5:
      return set(r >> 3, 31, g >> 3, 31, b >> 3, 31, 1, 1);
    case D3DFMT_A1R5G5B5:
      return set(r >> 3, 31, g >> 3, 31, b >> 3, 31, a >> 7, 1);
    case D3DFMT_X4R4G4B4:
      return set(r >> 4, 15, g >> 4, 15, b >> 4, 15, 1, 1);
    case D3DFMT_A4R4G4B4:
      return set(r >> 4, 15, g >> 4, 15, b >> 4, 15, a >> 4, 15);
    case D3DFMT_A2R10G10B10:
      return set(r * 1023 / 255, 1023, g * 1023 / 255, 1023, b * 1023 / 255, 1023, a >> 6, 3);
    default:
      return colorOf(argb, out);
  }
}

float floatOf(uint32_t bits) { return std::bit_cast<float>(bits); }

GLenum compareOf(uint32_t d3d) {  // D3DCMP_NEVER 1 ... ALWAYS 8
  return d3d >= 1 && d3d <= 8 ? GLenum(GL_NEVER + (d3d - 1)) : GL_ALWAYS;
}

GLenum blendFactorOf(uint32_t d3d) {
  switch (d3d) {
    case 1:
      return GL_ZERO;
    case 3:
      return GL_SRC_COLOR;
    case 4:
      return GL_ONE_MINUS_SRC_COLOR;
    case 5:
      return GL_SRC_ALPHA;
    case 6:
      return GL_ONE_MINUS_SRC_ALPHA;
    case 7:
      return GL_DST_ALPHA;
    case 8:
      return GL_ONE_MINUS_DST_ALPHA;
    case 9:
      return GL_DST_COLOR;
    case 10:
      return GL_ONE_MINUS_DST_COLOR;
    case 11:
      return GL_SRC_ALPHA_SATURATE;
    case 14:
      return GL_CONSTANT_COLOR;
    case 15:
      return GL_ONE_MINUS_CONSTANT_COLOR;
    default:  // 2, ONE
      return GL_ONE;
  }
}

// BOTHSRCALPHA (12) and BOTHINVSRCALPHA (13) set both factors from the source one.
void blendPair(uint32_t src, uint32_t dst, GLenum* s, GLenum* d) {
  if (src == 12) {
    *s = GL_SRC_ALPHA;
    *d = GL_ONE_MINUS_SRC_ALPHA;
  } else if (src == 13) {
    *s = GL_ONE_MINUS_SRC_ALPHA;
    *d = GL_SRC_ALPHA;
  } else {
    *s = blendFactorOf(src);
    *d = blendFactorOf(dst);
  }
}

GLenum blendOpOf(uint32_t d3d) {
  switch (d3d) {
    case 2:
      return GL_FUNC_SUBTRACT;
    case 3:
      return GL_FUNC_REVERSE_SUBTRACT;
    case 4:
      return GL_MIN;
    case 5:
      return GL_MAX;
    default:
      return GL_FUNC_ADD;
  }
}

GLenum stencilOpOf(uint32_t d3d) {
  static constexpr GLenum ops[] = {GL_KEEP, GL_KEEP,   GL_ZERO,      GL_REPLACE,  GL_INCR,
                                   GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
  return d3d < 9 ? ops[d3d] : GL_KEEP;
}

GLenum addressOf(uint32_t d3d) {
  switch (d3d) {
    case 2:
      return GL_MIRRORED_REPEAT;
    case 3:
      return GL_CLAMP_TO_EDGE;
    case 4:
      return GL_CLAMP_TO_BORDER;
    case 5:
      return GL_MIRROR_CLAMP_TO_EDGE;
    default:
      return GL_REPEAT;
  }
}

GLenum primitiveOf(uint32_t d3d) {
  switch (d3d) {
    case D3DPT_POINTLIST:
      return GL_POINTS;
    case D3DPT_LINELIST:
      return GL_LINES;
    case D3DPT_LINESTRIP:
      return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP:
      return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN:
      return GL_TRIANGLE_FAN;
    default:
      return GL_TRIANGLES;
  }
}

uint32_t readIndex(const uint8_t* p, uint32_t size) {
  return size == 2 ? uint32_t(p[0]) | uint32_t(p[1]) << 8
                   : uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// GL's copy of one core image (a texture's level 0 stands for all its levels).
struct GlImage {
  uint64_t serial = 0;
  uint32_t format = 0, width = 0, height = 0, samples = 0;
  bool depth = false;
  PixelFormat pixels;
  std::vector<D3D9Image*> levels;  // the core's images, level 0 first
  GLuint texture = 0;              // colour: every level; the resolved pixels when multisampled
  GLuint renderbuffer = 0;         // depth, or the multisampled colour
  GLuint framebuffer = 0;          // where draws go
  GLuint resolveFramebuffer = 0;   // multisampled colour: the texture
  uint64_t attachedDepth = 0;      // serial of the depth image attached to `framebuffer`
  bool complete = false;
  bool uploadPending = true;    // the core's bytes are newer than GL's pixels
  bool readPending = false;     // GL's pixels are newer than the core's bytes
  bool resolvePending = false;  // the multisampled pixels are newer than the texture
};

struct SamplerKey {
  uint32_t u, v, border, mag, min, mip, bias, maxMip, anisotropy;
  bool operator<(const SamplerKey& o) const {
    return std::tie(u, v, border, mag, min, mip, bias, maxMip, anisotropy) <
           std::tie(o.u, o.v, o.border, o.mag, o.min, o.mip, o.bias, o.maxMip, o.anisotropy);
  }
};

class GlBackend final : public D3D9Backend {
 public:
  explicit GlBackend(std::unique_ptr<GlContext> c) : context(std::move(c)) {
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glEnable(GL_PROGRAM_POINT_SIZE);
  }

  ~GlBackend() override {
    if (!context->use()) return;
    programs.reset();
    for (auto& [key, sampler] : samplers) glDeleteSamplers(1, &sampler);
    for (auto& [key, image] : records) destroy(*image);
    for (auto& [key, depth] : sizedDepths) destroy(*depth);
  }

  const char* name() const override { return context->name(); }

  void clear(D3D9Image* target, D3D9Image* depthImage, const std::vector<RECT>& rects, uint32_t flags,
             uint32_t color, float z, uint32_t stencil) override {
    if (!target || !context->use()) return;
    GlImage& colour = record(*target);
    GlImage* depth = depthImage ? &record(*depthImage) : nullptr;
    if (!bindDrawFramebuffer(colour, depth)) return;
    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET) {
      float c[4];
      clearColourOf(colour.format, color, c);
      glClearColor(c[0], c[1], c[2], c[3]);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      mask |= GL_COLOR_BUFFER_BIT;
    }
    if (depth && (flags & D3DCLEAR_ZBUFFER)) {
      glClearDepth(z);
      glDepthMask(GL_TRUE);
      mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (depth && (flags & D3DCLEAR_STENCIL)) {
      glClearStencil(GLint(stencil & 0xFF));
      glStencilMask(0xFF);
      mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (mask == 0) return;
    glEnable(GL_SCISSOR_TEST);
    for (const RECT& r : rects) {
      glScissor(r.left, r.top, r.right - r.left, r.bottom - r.top);
      glClear(mask);
    }
    glDisable(GL_SCISSOR_TEST);
    if (mask & GL_COLOR_BUFFER_BIT) drawnInto(colour);
  }

  void colorFill(D3D9Image& image, const RECT& rect, uint32_t color) override {
    if (!context->use()) return;
    GlImage& target = record(image);
    if (target.depth || target.pixels.compressed || !bindColourFramebuffer(target)) return;
    float c[4];
    clearColourOf(target.format, color, c);
    glClearColor(c[0], c[1], c[2], c[3]);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_SCISSOR_TEST);
    glScissor(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    drawnInto(target);
  }

  void stretchRect(const D3D9Image& sourceImage, const RECT& s, D3D9Image& destinationImage, const RECT& d,
                   uint32_t filter) override {
    if (!context->use()) return;
    GlImage& source = record(const_cast<D3D9Image&>(sourceImage));
    GlImage& destination = record(destinationImage);
    if (source.depth || destination.depth || source.pixels.compressed) return;
    if (!bindColourFramebuffer(source)) return;
    // A multisampled source resolves in the copy itself (same size, which the core checks).
    const GLuint read = source.framebuffer;
    if (!bindColourFramebuffer(destination)) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    const bool sameSize = s.right - s.left == d.right - d.left && s.bottom - s.top == d.bottom - d.top;
    glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom, GL_COLOR_BUFFER_BIT,
                      filter == D3DTEXF_LINEAR && !sameSize ? GL_LINEAR : GL_NEAREST);
    drawnInto(destination);
  }

  void readBack(D3D9Image& image) override {
    auto found = byImage.find(&image);
    if (found == byImage.end() || found->second.second != 0) return;
    GlImage& r = *found->second.first;
    if (!r.readPending || r.depth || !context->use()) return;
    const GLuint framebuffer = resolvedFramebuffer(r);
    if (!framebuffer) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(image.pitch / r.pixels.bytes));
    glReadPixels(0, 0, GLsizei(image.width), GLsizei(image.height), r.pixels.format, r.pixels.type,
                 image.bytes.data());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    if (r.pixels.opaque) fillUnusedBits(image);
    r.readPending = false;
  }

  void present(D3D9Image& backBuffer) override {
    if (!context->use()) return;
    GlImage& r = record(backBuffer);
    if (!bindColourFramebuffer(r)) return;
    const GLuint framebuffer = resolvedFramebuffer(r);
    if (!framebuffer) return;
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    context->present(framebuffer, r.width, r.height);
  }

  void imageChanged(D3D9Image& image) override {
    auto found = byImage.find(&image);
    if (found != byImage.end()) found->second.first->uploadPending = true;
  }

  void imageReleased(D3D9Image& image) override {
    auto found = byImage.find(&image);
    if (found == byImage.end()) return;
    GlImage* r = found->second.first;
    if (found->second.second != 0) {
      byImage.erase(found);
      return;
    }
    if (context->use()) destroy(*r);
    for (D3D9Image* level : r->levels) byImage.erase(level);
    records.erase(&image);
  }

  void swapChainChanged(const D3DPRESENT_PARAMETERS& p, HWND window) override {
    if (context->use())
      for (auto& [key, depth] : sizedDepths) destroy(*depth);
    sizedDepths.clear();
    context->swapChainChanged(window, p.BackBufferWidth, p.BackBufferHeight,
                              p.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE);
  }

  bool shaderCreated(uint32_t id, const std::vector<uint32_t>& tokens, bool pixel,
                     std::string* why) override {
    D3D9GlShader shader;
    std::string refusal;
    if (!d3d9GlTranslate(tokens, D3D9GlOptions{}, &shader, &refusal)) {
      *why = refusal;
      return false;
    }
    if (shader.pixel != pixel) {
      *why = shader.model + ": not a shader of this kind";
      return false;
    }
    if (shader.attributes.size() > kGlAttributes) {
      *why = shader.model + ": more vertex inputs than the GL back end binds";
      return false;
    }
    std::string error;
    if (context->use() && !programs->addShader(id, shader, &error)) {
      *why = shader.model + ": GL refuses the translation (" + error + ")";
      return false;
    }
    shaders[id] = std::move(shader);
    return true;
  }

  void shaderReleased(uint32_t id) override {
    if (shaders.erase(id) && context->use()) programs->forgetShader(id);
  }

  void draw(const D3D9DrawContext& c) override;

 private:
  GlImage& record(D3D9Image& image) {
    auto found = byImage.find(&image);
    if (found != byImage.end()) return *found->second.first;
    auto r = std::make_unique<GlImage>();
    r->serial = ++lastSerial;
    r->format = image.format;
    r->width = image.width;
    r->height = image.height;
    r->samples = image.multiSample;
    D3D9FormatInfo info;
    r->depth = d3d9FormatInfo(image.format, &info) && info.depth;
    if (!r->depth && !pixelFormatOf(image.format, &r->pixels)) r->pixels = {};
    r->levels.push_back(&image);
    GlImage& result = *r;
    byImage[&image] = {r.get(), 0};
    records[&image] = std::move(r);
    return result;
  }

  // A bound texture's record, knowing all its levels.
  GlImage& textureRecord(const std::vector<std::unique_ptr<D3D9Image>>& levels) {
    GlImage& r = record(*levels[0]);
    if (r.levels.size() != levels.size()) {
      if (r.texture) {  // made for fewer levels (drawn into first): make it again with all of them
        glDeleteTextures(1, &r.texture);
        r.texture = 0;
        r.uploadPending = true;
        if (r.framebuffer) glDeleteFramebuffers(1, &r.framebuffer);
        r.framebuffer = 0;
        r.attachedDepth = 0;
      }
      for (size_t i = r.levels.size(); i < levels.size(); ++i) {
        r.levels.push_back(levels[i].get());
        byImage[levels[i].get()] = {&r, uint32_t(i)};
      }
    }
    return r;
  }

  void destroy(GlImage& r) {
    if (r.texture) glDeleteTextures(1, &r.texture);
    if (r.renderbuffer) glDeleteRenderbuffers(1, &r.renderbuffer);
    if (r.framebuffer) glDeleteFramebuffers(1, &r.framebuffer);
    if (r.resolveFramebuffer) glDeleteFramebuffers(1, &r.resolveFramebuffer);
    r.texture = r.renderbuffer = r.framebuffer = r.resolveFramebuffer = 0;
  }

  GLsizei sampleCount(uint32_t samples) {
    if (samples < 2) return 0;
    GLint most = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &most);
    return std::min<GLsizei>(GLsizei(samples), most);
  }

  // Makes GL's storage of the image and brings it up to the core's bytes when those are newer.
  bool prepare(GlImage& r) {
    if (r.depth) {
      if (!r.renderbuffer) {
        glCreateRenderbuffers(1, &r.renderbuffer);
        glNamedRenderbufferStorageMultisample(r.renderbuffer, sampleCount(r.samples), GL_DEPTH24_STENCIL8,
                                              GLsizei(r.width), GLsizei(r.height));
      }
      return true;
    }
    if (r.pixels.internal == 0) return false;
    if (!r.texture) {
      glCreateTextures(GL_TEXTURE_2D, 1, &r.texture);
      glTextureStorage2D(r.texture, GLsizei(r.levels.size()), r.pixels.internal, GLsizei(r.width),
                         GLsizei(r.height));
      glTextureParameteri(r.texture, GL_TEXTURE_MAX_LEVEL, GLint(r.levels.size() - 1));
      if (r.pixels.opaque) glTextureParameteri(r.texture, GL_TEXTURE_SWIZZLE_A, GL_ONE);
      r.uploadPending = true;
    }
    if (r.samples >= 2 && !r.renderbuffer) {
      glCreateRenderbuffers(1, &r.renderbuffer);
      glNamedRenderbufferStorageMultisample(r.renderbuffer, sampleCount(r.samples), r.pixels.internal,
                                            GLsizei(r.width), GLsizei(r.height));
      glCreateFramebuffers(1, &r.resolveFramebuffer);
      glNamedFramebufferTexture(r.resolveFramebuffer, GL_COLOR_ATTACHMENT0, r.texture, 0);
    }
    if (r.uploadPending) upload(r);
    return true;
  }

  void upload(GlImage& r) {
    r.uploadPending = false;
    for (size_t level = 0; level < r.levels.size(); ++level) {
      const D3D9Image& image = *r.levels[level];
      if (r.pixels.compressed) {
        glCompressedTextureSubImage2D(r.texture, GLint(level), 0, 0, GLsizei(image.width),
                                      GLsizei(image.height), r.pixels.internal, GLsizei(image.bytes.size()),
                                      image.bytes.data());
      } else {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(image.pitch / r.pixels.bytes));
        glTextureSubImage2D(r.texture, GLint(level), 0, 0, GLsizei(image.width), GLsizei(image.height),
                            r.pixels.format, r.pixels.type, image.bytes.data());
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      }
    }
    if (r.samples >= 2) {
      // A multisampled image is never locked, so its bytes are the zeros it was made with; a blit
      // cannot write a multisampled framebuffer, a clear can.
      ensureFramebuffer(r);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, r.framebuffer);
      glDisable(GL_SCISSOR_TEST);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    r.readPending = false;
    r.resolvePending = false;
  }

  void ensureFramebuffer(GlImage& r) {
    if (r.framebuffer) return;
    glCreateFramebuffers(1, &r.framebuffer);
    if (r.samples >= 2)
      glNamedFramebufferRenderbuffer(r.framebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, r.renderbuffer);
    else
      glNamedFramebufferTexture(r.framebuffer, GL_COLOR_ATTACHMENT0, r.texture, 0);
    r.attachedDepth = 0;
    r.complete = false;
  }

  // Binds the framebuffer that draws into `colour` (with `depth` attached, or none); false when GL
  // cannot draw there (a format it cannot render, sample counts that differ).
  bool bindDrawFramebuffer(GlImage& colour, GlImage* depth) {
    if (colour.depth || colour.pixels.compressed || !prepare(colour)) return false;
    if (depth && !prepare(*depth)) depth = nullptr;
    // GL cannot draw through a depth surface of another sample count, or one smaller than the
    // target: render-target textures under a multisampled swap chain's depth surface would draw
    // nothing. They get this back end's own depth renderbuffer, one per size.
    if (depth && (sampleCount(depth->samples) != sampleCount(colour.samples) || depth->width < colour.width ||
                  depth->height < colour.height))
      depth = &sizedDepth(colour.width, colour.height, colour.samples);
    ensureFramebuffer(colour);
    const uint64_t wanted = depth ? depth->serial : 0;
    if (colour.attachedDepth != wanted || !colour.complete) {
      glNamedFramebufferRenderbuffer(colour.framebuffer, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                     depth ? depth->renderbuffer : 0);
      colour.attachedDepth = wanted;
      const GLenum status = glCheckNamedFramebufferStatus(colour.framebuffer, GL_DRAW_FRAMEBUFFER);
      colour.complete = status == GL_FRAMEBUFFER_COMPLETE;
      if (!colour.complete)
        debugOutput("[D3D9] GL: image " + std::to_string(colour.levels[0]->id) +
                    " cannot be drawn into with that depth surface (status 0x" + std::to_string(status) +
                    ")\n");
    }
    if (!colour.complete) return false;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, colour.framebuffer);
    return true;
  }

  // The same for operations on colour alone (fills, copies, present): whatever depth surface the
  // last draw attached stays, so the next draw need not attach it again.
  bool bindColourFramebuffer(GlImage& colour) {
    if (colour.framebuffer && colour.complete && !colour.uploadPending) {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, colour.framebuffer);
      return true;
    }
    return bindDrawFramebuffer(colour, nullptr);
  }

  GlImage& sizedDepth(uint32_t width, uint32_t height, uint32_t samples) {
    auto key = std::make_tuple(width, height, uint32_t(sampleCount(samples)));
    auto found = sizedDepths.find(key);
    if (found != sizedDepths.end()) return *found->second;
    auto r = std::make_unique<GlImage>();
    r->serial = ++lastSerial;
    r->width = width;
    r->height = height;
    r->samples = samples;
    r->depth = true;
    prepare(*r);
    // Cleared once, as far as Direct3D's z clears reach: z 1, stencil 0.
    GLuint framebuffer = 0;
    glCreateFramebuffers(1, &framebuffer);
    glNamedFramebufferRenderbuffer(framebuffer, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                   r->renderbuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return *sizedDepths.emplace(key, std::move(r)).first->second;
  }

  void drawnInto(GlImage& r) {
    r.readPending = true;
    if (r.samples >= 2) r.resolvePending = true;
  }

  // The framebuffer holding the image's single-sampled pixels, resolving first when needed.
  GLuint resolvedFramebuffer(GlImage& r) {
    if (!r.framebuffer) return 0;
    if (r.samples < 2) return r.framebuffer;
    if (r.resolvePending) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, r.framebuffer);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, r.resolveFramebuffer);
      glDisable(GL_SCISSOR_TEST);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glBlitFramebuffer(0, 0, GLint(r.width), GLint(r.height), 0, 0, GLint(r.width), GLint(r.height),
                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
      r.resolvePending = false;
    }
    return r.resolveFramebuffer;
  }

  // The unused bits of an X format read as set, as the core stores them.
  static void fillUnusedBits(D3D9Image& image) {
    uint32_t bytesPerPixel = 0, word = 0;
    switch (image.format) {
      case D3DFMT_X8R8G8B8:
      case D3DFMT_X8B8G8R8:
        bytesPerPixel = 4;
        word = 0xFF000000u;
        break;
      case D3DFMT_X1R5G5B5:
        bytesPerPixel = 2;
        word = 0x8000u;
        break;
      case D3DFMT_X4R4G4B4:
        bytesPerPixel = 2;
        word = 0xF000u;
        break;
      default:
        return;
    }
    for (uint32_t y = 0; y < image.height; ++y) {
      uint8_t* p = image.bytes.data() + size_t(y) * image.pitch;
      for (uint32_t x = 0; x < image.width; ++x, p += bytesPerPixel)
        for (uint32_t i = 0; i < bytesPerPixel; ++i) p[i] |= uint8_t(word >> (8 * i));
    }
  }

  GLuint sampler(const uint32_t* states) {
    const SamplerKey key{
        states[D3DSAMP_ADDRESSU],      states[D3DSAMP_ADDRESSV],  states[kSampBorderColor],
        states[D3DSAMP_MAGFILTER],     states[D3DSAMP_MINFILTER], states[D3DSAMP_MIPFILTER],
        states[D3DSAMP_MIPMAPLODBIAS], states[kSampMaxMipLevel],  states[kSampMaxAnisotropy]};
    auto found = samplers.find(key);
    if (found != samplers.end()) return found->second;
    GLuint s = 0;
    glCreateSamplers(1, &s);
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GLint(addressOf(key.u)));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GLint(addressOf(key.v)));
    float border[4];
    colorOf(key.border, border);
    glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, border);
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, key.mag == 1 || key.mag == 0 ? GL_NEAREST : GL_LINEAR);
    const bool linear = key.min >= 2;  // LINEAR, ANISOTROPIC and the rest filter
    GLenum min = linear ? GL_LINEAR : GL_NEAREST;
    if (key.mip == 1) min = linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (key.mip >= 2) min = linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, GLint(min));
    glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, floatOf(key.bias));
    glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, float(key.maxMip));
    if (key.min == 3 || key.mag == 3)
      glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY_EXT, float(std::clamp(key.anisotropy, 1u, 16u)));
    samplers.emplace(key, s);
    return s;
  }

  std::unique_ptr<GlContext> context;
  std::unique_ptr<GlProgramCache> programs = std::make_unique<GlProgramCache>();
  std::map<SamplerKey, GLuint> samplers;
  std::unordered_map<const D3D9Image*, std::unique_ptr<GlImage>> records;       // by level-0 image
  std::unordered_map<const D3D9Image*, std::pair<GlImage*, uint32_t>> byImage;  // every level image
  std::unordered_map<uint32_t, D3D9GlShader> shaders;  // translations by the core's shader id
  // Depth renderbuffers of this back end by (width, height, samples); gone with the swap chain.
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::unique_ptr<GlImage>> sizedDepths;
  uint64_t lastSerial = 0;
  bool toldProgram = false;
};

// A vertex array from the draw's bytes, or the constant value when the vertex has no such element.
void vertexArray(GLuint location, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                 const uint8_t* pointer) {
  glEnableVertexAttribArray(location);
  glVertexAttribPointer(location, size, type, normalized, stride, pointer);
}
void vertexConstant(GLuint location, float x, float y, float z, float w) {
  glDisableVertexAttribArray(location);
  glVertexAttrib4f(location, x, y, z, w);
}

// Feeds a vertex-shader input from the FVF element of its usage and index, as Direct3D builds the
// declaration of an FVF: blend indices in the last beta as a D3DCOLOR (B, G, R, A bytes: x = red)
// or four bytes, colours as D3DCOLOR. An input the vertex does not carry reads (0, 0, 0, 1).
void feedShaderInput(GLuint location, const D3D9GlAttribute& a, const D3D9FvfLayout& l, const uint8_t* base,
                     GLsizei stride) {
  const uint32_t weights = l.lastBeta ? l.betaCount - 1 : l.betaCount;
  switch (a.index == 0 ? a.usage : (a.usage == kUsageTexCoord || a.usage == kUsageColor ? a.usage : ~0u)) {
    case kUsagePosition:
      return vertexArray(location, GLint(l.positionCount), GL_FLOAT, GL_FALSE, stride,
                         base + l.positionOffset);
    case kUsageBlendWeight:
      if (weights == 0) break;
      return vertexArray(location, GLint(weights), GL_FLOAT, GL_FALSE, stride, base + l.betaOffset);
    case kUsageBlendIndices:
      if (l.lastBeta == D3DFVF_LASTBETA_D3DCOLOR)
        return vertexArray(location, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                           base + l.betaOffset + 4 * weights);
      if (l.lastBeta == D3DFVF_LASTBETA_UBYTE4)
        return vertexArray(location, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride,
                           base + l.betaOffset + 4 * weights);
      break;
    case kUsageNormal:
      if (l.normalOffset < 0) break;
      return vertexArray(location, 3, GL_FLOAT, GL_FALSE, stride, base + l.normalOffset);
    case kUsagePointSize:
      if (l.pointSizeOffset < 0) break;
      return vertexArray(location, 1, GL_FLOAT, GL_FALSE, stride, base + l.pointSizeOffset);
    case kUsageTexCoord:
      if (a.index >= l.texCount || a.index >= 8 || l.texSize[a.index] == 0) break;
      return vertexArray(location, GLint(l.texSize[a.index]), GL_FLOAT, GL_FALSE, stride,
                         base + l.texOffset[a.index]);
    case kUsageColor: {
      const int32_t offset = a.index == 0 ? l.diffuseOffset : a.index == 1 ? l.specularOffset : -1;
      if (offset < 0) break;
      return vertexArray(location, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, base + offset);
    }
    default:
      break;
  }
  vertexConstant(location, 0, 0, 0, 1);
}

void GlBackend::draw(const D3D9DrawContext& c) {
  const D3D9FvfLayout& layout = *c.layout;
  if (!c.renderTarget || layout.positionCount == 0 || !context->use()) return;
  const D3D9GlShader* vs = nullptr;
  const D3D9GlShader* ps = nullptr;
  if (c.vertexShader) {
    auto found = shaders.find(c.vertexShaderId);
    if (found == shaders.end()) return;  // made before this back end could translate it
    vs = &found->second;
  }
  if (c.pixelShader) {
    auto found = shaders.find(c.pixelShaderId);
    if (found == shaders.end()) return;
    ps = &found->second;
  }
  GlImage& target = record(*c.renderTarget);
  GlImage* depth = c.depthStencil ? &record(*c.depthStencil) : nullptr;
  const uint32_t* rs = c.renderStates;

  // Textures first: preparing them may bind framebuffers. A pixel shader samples texture N on unit
  // N; fixed-function stages sample their own.
  GlFixedKey key;
  key.fromVertexShader = vs != nullptr;
  GLuint textures[kD3D9TextureSlots] = {};
  auto prepareTexture = [&](uint32_t slot) {
    if (!c.textures[slot] || !c.textureLevels[slot] || c.textureLevels[slot]->empty()) return false;
    GlImage& t = textureRecord(*c.textureLevels[slot]);
    if (t.depth || !prepare(t)) return false;
    resolvedFramebuffer(t);
    textures[slot] = t.texture;
    return true;
  };
  if (ps) {
    for (const D3D9GlSampler& s : ps->samplers)
      if (s.unit < kD3D9SamplerCount && s.type == D3D9GlSamplerType::k2D) prepareTexture(s.unit);
  } else {
    for (uint32_t s = 0; s < kGlStages; ++s) {
      const uint32_t* st = c.stageStates[s];
      if (st[D3DTSS_COLOROP] == 1 || st[D3DTSS_COLOROP] == 0) break;
      GlStageKey k;
      k.colorOp = st[D3DTSS_COLOROP];
      k.colorArg0 = st[kTssColorArg0];
      k.colorArg1 = st[D3DTSS_COLORARG1];
      k.colorArg2 = st[D3DTSS_COLORARG2];
      k.alphaOp = st[D3DTSS_ALPHAOP];
      k.alphaArg0 = st[kTssAlphaArg0];
      k.alphaArg1 = st[D3DTSS_ALPHAARG1];
      k.alphaArg2 = st[D3DTSS_ALPHAARG2];
      k.resultArg = st[kTssResultArg];
      k.texCoordSet = (st[D3DTSS_TEXCOORDINDEX] & 0xFFFF) % kGlStages;
      k.texture = prepareTexture(s);
      key.stages.push_back(k);
    }
  }
  if (rs[D3DRS_FOGENABLE]) {
    switch (rs[kRsFogTableMode]) {
      case 1:
        key.fog = GlFog::kExp;
        break;
      case 2:
        key.fog = GlFog::kExp2;
        break;
      case 3:
        key.fog = GlFog::kLinear;
        break;
      default:
        key.fog = GlFog::kVertex;
        break;
    }
  }
  key.specular = rs[kRsSpecularEnable] != 0;
  if (vs && key.fog == GlFog::kVertex) key.fogVarying = vs->fogVarying;
  // After a pixel shader, the vertex fog: the vertex shader's, or the specular alpha that the fixed
  // vertex program passes on.
  std::string pixelFog;
  if (ps && key.fog == GlFog::kVertex) pixelFog = vs ? vs->fogVarying : kGlFixedFogVarying;

  std::string error;
  const GlProgram* program =
      vs || ps ? programs->getTranslated({c.vertexShaderId, c.pixelShaderId}, vs, ps, pixelFog, key, &error)
               : programs->get(key, &error);
  if (!program) {
    if (!error.empty() && !toldProgram) debugOutput("[D3D9] GL: " + error + "\n");
    toldProgram = true;
    return;
  }
  if (!bindDrawFramebuffer(target, depth)) return;

  // Render states.
  const D3DVIEWPORT9& v = c.viewport;
  glViewport(GLint(v.X), GLint(v.Y), GLsizei(v.Width), GLsizei(v.Height));
  if (layout.transformed && !vs)
    glDepthRange(0.0, 1.0);  // screen-space depth is used as it is
  else
    glDepthRange(v.MinZ, v.MaxZ);
  glDisable(GL_SCISSOR_TEST);
  if (depth && rs[D3DRS_ZENABLE]) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(compareOf(rs[D3DRS_ZFUNC]));
    glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  if (depth && rs[kRsStencilEnable]) {
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(compareOf(rs[kRsStencilFunc]), GLint(rs[kRsStencilRef] & 0xFF), rs[kRsStencilMask]);
    glStencilOp(stencilOpOf(rs[kRsStencilFail]), stencilOpOf(rs[kRsStencilZFail]),
                stencilOpOf(rs[kRsStencilPass]));
    glStencilMask(rs[kRsStencilWriteMask]);
  } else {
    glDisable(GL_STENCIL_TEST);
  }
  // Direct3D's CCW culls counter-clockwise faces; with the upper-left origin that is GL's clockwise front.
  switch (rs[D3DRS_CULLMODE]) {
    case 2:
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
      glFrontFace(GL_CCW);
      break;
    case 3:
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
      glFrontFace(GL_CW);
      break;
    default:
      glDisable(GL_CULL_FACE);
      break;
  }
  glPolygonMode(GL_FRONT_AND_BACK, rs[D3DRS_FILLMODE] == 1   ? GL_POINT
                                   : rs[D3DRS_FILLMODE] == 2 ? GL_LINE
                                                             : GL_FILL);
  if (rs[D3DRS_ALPHATESTENABLE]) {
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(compareOf(rs[D3DRS_ALPHAFUNC]), float(rs[D3DRS_ALPHAREF] & 0xFF) / 255.0f);
  } else {
    glDisable(GL_ALPHA_TEST);
  }
  if (rs[D3DRS_ALPHABLENDENABLE]) {
    glEnable(GL_BLEND);
    GLenum src, dst, srcAlpha, dstAlpha;
    blendPair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], &src, &dst);
    GLenum op = blendOpOf(rs[D3DRS_BLENDOP]), opAlpha = op;
    if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
      blendPair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], &srcAlpha, &dstAlpha);
      opAlpha = blendOpOf(rs[D3DRS_BLENDOPALPHA]);
    } else {
      srcAlpha = src;
      dstAlpha = dst;
    }
    glBlendFuncSeparate(src, dst, srcAlpha, dstAlpha);
    glBlendEquationSeparate(op, opAlpha);
    float factor[4];
    colorOf(rs[kRsBlendFactor], factor);
    glBlendColor(factor[0], factor[1], factor[2], factor[3]);
  } else {
    glDisable(GL_BLEND);
  }
  const uint32_t write = rs[D3DRS_COLORWRITEENABLE];
  glColorMask(write & 1, write & 2, write & 4, write & 8);
  if (rs[D3DRS_MULTISAMPLEANTIALIAS])
    glEnable(GL_MULTISAMPLE);
  else
    glDisable(GL_MULTISAMPLE);

  // Program and its constants.
  glUseProgram(program->program);
  if (program->viewport >= 0)
    glUniform4f(program->viewport, float(v.X), float(v.Y), float(v.Width), float(v.Height));
  if (program->transformed >= 0) glUniform1i(program->transformed, layout.transformed ? 1 : 0);
  if (program->shaderViewport >= 0) glUniform2f(program->shaderViewport, float(v.Width), float(v.Height));
  float colour[4];
  if (program->textureFactor >= 0) {
    colorOf(rs[kRsTextureFactor], colour);
    glUniform4fv(program->textureFactor, 1, colour);
  }
  if (program->constants >= 0) {
    float constants[kGlStages * 4];
    for (uint32_t s = 0; s < kGlStages; ++s) colorOf(c.stageStates[s][kTssConstant], constants + 4 * s);
    glUniform4fv(program->constants, kGlStages, constants);
  }
  colorOf(rs[D3DRS_FOGCOLOR], colour);
  if (program->fogColor >= 0) glUniform4fv(program->fogColor, 1, colour);
  if (program->shaderFogColor >= 0) glUniform3fv(program->shaderFogColor, 1, colour);
  if (program->fogParams >= 0)
    glUniform3f(program->fogParams, floatOf(rs[kRsFogStart]), floatOf(rs[kRsFogEnd]),
                floatOf(rs[kRsFogDensity]));
  if (vs && program->vertexFloats >= 0) {
    const std::vector<float> slots = d3d9GlPackFloatConstants(*vs, c.vertexConstants, c.vertexConstantCount);
    glUniform4fv(program->vertexFloats, GLsizei(slots.size() / 4), slots.data());
  }
  if (ps && program->pixelFloats >= 0) {
    std::vector<float> slots = d3d9GlPackFloatConstants(*ps, c.pixelConstants, c.pixelConstantCount);
    // texbem and bem read the stage's bump matrix (and luminance scale and offset) from their slots.
    for (const D3D9GlBumpEnv& b : ps->bumpEnv) {
      if (b.stage >= kD3D9StageCount) continue;
      const uint32_t* st = c.stageStates[b.stage];
      if ((size_t(b.matrixSlot) + 1) * 4 <= slots.size())
        for (uint32_t k = 0; k < 4; ++k)
          slots[size_t(b.matrixSlot) * 4 + k] = floatOf(st[kTssBumpEnvMat00 + k]);
      if (b.luminanceSlot >= 0 && (size_t(b.luminanceSlot) + 1) * 4 <= slots.size()) {
        slots[size_t(b.luminanceSlot) * 4] = floatOf(st[kTssBumpEnvLScale]);
        slots[size_t(b.luminanceSlot) * 4 + 1] = floatOf(st[kTssBumpEnvLOffset]);
      }
    }
    glUniform4fv(program->pixelFloats, GLsizei(slots.size() / 4), slots.data());
  }
  // A sampler without a texture reads (0, 0, 0, 1), as GL's incomplete default texture does.
  if (ps)
    for (const D3D9GlSampler& s : ps->samplers)
      if (s.unit < kD3D9TextureSlots && !textures[s.unit]) glBindTextureUnit(s.unit, 0);
  for (uint32_t unit = 0; unit < kD3D9TextureSlots; ++unit) {
    if (!textures[unit]) continue;
    glBindTextureUnit(unit, textures[unit]);
    glBindSampler(unit, sampler(c.samplerStates[unit]));
  }

  // Vertices straight from the core's checked bytes, as client arrays: only the range the draw
  // reads is handed over.
  uint32_t first = 0, last = c.vertexCount ? c.vertexCount - 1 : 0;
  if (c.indexBytes) {
    first = 0xFFFFFFFFu;
    last = 0;
    for (uint32_t i = 0; i < c.indexCount; ++i) {
      const uint32_t index = readIndex(c.indexBytes + size_t(i) * c.indexSize, c.indexSize);
      first = std::min(first, index);
      last = std::max(last, index);
    }
    if (c.indexCount == 0) return;
  }
  const uint8_t* base =
      c.vertexBytes + (int64_t(first) + (c.indexBytes ? c.baseVertex : 0)) * int64_t(c.stride);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  const GLsizei stride = GLsizei(c.stride);
  uint32_t used = 0;  // locations at and past this one are switched off
  if (vs) {
    for (size_t i = 0; i < vs->attributes.size(); ++i)
      feedShaderInput(GLuint(i), vs->attributes[i], layout, base, stride);
    used = uint32_t(vs->attributes.size());
  } else {
    vertexArray(kGlAttribPosition, GLint(layout.positionCount), GL_FLOAT, GL_FALSE, stride,
                base + layout.positionOffset);
    if (layout.diffuseOffset >= 0)
      vertexArray(kGlAttribDiffuse, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, base + layout.diffuseOffset);
    else
      vertexConstant(kGlAttribDiffuse, 1, 1, 1, 1);  // no diffuse colour: white
    if (layout.specularOffset >= 0)
      vertexArray(kGlAttribSpecular, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                  base + layout.specularOffset);
    else
      vertexConstant(kGlAttribSpecular, 0, 0, 0, 1);  // nothing to add, no fog
    for (uint32_t t = 0; t < kGlStages; ++t) {
      if (t < layout.texCount && layout.texSize[t] > 0)
        vertexArray(kGlAttribTex0 + t, GLint(layout.texSize[t]), GL_FLOAT, GL_FALSE, stride,
                    base + layout.texOffset[t]);
      else
        vertexConstant(kGlAttribTex0 + t, 0, 0, 0, 1);
    }
    used = kGlAttribTex0 + kGlStages;
  }
  for (uint32_t location = used; location < kGlAttributes; ++location) glDisableVertexAttribArray(location);
  const GLenum mode = primitiveOf(c.primitiveType);
  if (c.indexBytes) {
    glDrawRangeElementsBaseVertex(mode, first, last, GLsizei(c.indexCount),
                                  c.indexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, c.indexBytes,
                                  -GLint(first));
  } else {
    glDrawArrays(mode, 0, GLsizei(c.vertexCount));
  }
  drawnInto(target);
}

}  // namespace

std::unique_ptr<D3D9Backend> d3d9CreateGlBackend(bool window, const D3D9BackendSetup& setup,
                                                 std::string* why) {
  // Every user-pointer draw (all the layers above draw that way) is uploaded by the GL driver into a
  // streaming buffer it allocates on the heap and frees once drawn; with the C library's default
  // thresholds the heap top is handed back to the system and faulted in again every frame, which
  // cost more than the drawing itself (a post-effect frame at 1280 x 720 on llvmpipe: 50-80 ms
  // instead of 30). Keep such blocks on the heap and its top in place.
  static const bool tuned = [] {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    return true;
  }();
  (void)tuned;
  std::unique_ptr<GlContext> context =
      window ? glCreateWindowContext(setup.window, setup.width, setup.height, why)
             : glCreateHeadlessContext(why);
  if (!context) return nullptr;
  return std::make_unique<GlBackend>(std::move(context));
}

}  // namespace platform
