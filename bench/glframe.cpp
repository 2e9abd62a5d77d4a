// A headless frame at 640 x 480: a full-screen textured background, 500 alpha-blended 32 x 32
// screen-space sprites with a texture switch before each, and the readback of the frame, drawn
//   - through the Direct3D 9 stand-in with its OpenGL back end (BM_StandInFrame), and
//   - as the same scene in raw GL on an EGL context of its own (BM_RawGlFrame), the baseline.
// Goal: the stand-in's frame takes at most 1.5x the raw GL frame (see the "ratio" counter of the
// stand-in's run, the raw frame's time being measured first in the same run).
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/D3D9Device.h"
#include "platform/d3d9/GlContext.h"

namespace {

using namespace platform;

// Shared by both scenes: eight 32 x 32 sprite textures plus one 512 x 512 background at index
// kTextures.
constexpr int kWidth = 640, kHeight = 480, kSprites = 500, kTextures = 8, kSpriteSize = 32;
double rawFrameSeconds = 0;

// Sprite i: position and texture, the same in both scenes.
int spriteX(int i) { return (i * 97) % (kWidth - kSpriteSize); }
// The modulus keeps each sprite wholly on screen. For i = 10: x = 970 % 608 = 362 and y = 610 %
// 448 = 162.
int spriteY(int i) { return (i * 61) % (kHeight - kSpriteSize); }

// size x size x 4 bytes of a pattern driven by the byte index and the seed. Both benchmarks pass
// texture index t as the seed, so their textures hold the same bytes.
std::vector<uint8_t> texels(int size, uint32_t seed) {
  std::vector<uint8_t> b(size_t(size) * size * 4);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((i * 31 + seed * 57) ^ (i >> 7));
  return b;
}

// ---- The baseline: what a plain GL renderer of this scene does ----

const char* kVertex = R"(#version 450 compatibility
layout(location = 0) in vec2 aPosition;
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec2 aTex;
out vec4 vColor;
out vec2 vTex;
void main() {
  gl_Position = vec4(2.0 * aPosition.x / 640.0 - 1.0, 1.0 - 2.0 * aPosition.y / 480.0, 0.0, 1.0);
  vColor = aColor;
  vTex = aTex;
}
)";
// Multiplies the texel by the vertex colour. With the packed colour read as B, G, R, A bytes,
// 0xC0FFFFFF gives alpha 192/255, about 0.75. The vertex shader maps pixel (0, 0) to clip (-1, 1)
// and pixel (640, 480) to (1, -1).
const char* kFragment = R"(#version 450 compatibility
in vec4 vColor;
in vec2 vTex;
uniform sampler2D uTexture;
layout(location = 0) out vec4 oColor;
void main() { oColor = texture(uTexture, vTex) * vColor; }
)";

// Compiles one stage and returns its name for linking below.
GLuint compile(GLenum type, const char* text) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  return s;
}

// Baseline. It builds a 640 x 480 RGBA8 plus depth-stencil framebuffer, the nine textures, one
// program and one vertex array over an interleaved buffer. It times each frame with steady_clock
// and leaves the mean frame time in rawFrameSeconds.
void BM_RawGlFrame(benchmark::State& state) {
  // Set before the context is created, so the software renderer is chosen for it.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  std::string why;
  std::unique_ptr<GlContext> context = glCreateHeadlessContext(&why);
  if (!context) {
    state.SkipWithError(why.c_str());
    return;
  }
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  state.SetLabel(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  GLuint colour, depth, framebuffer;
  glCreateRenderbuffers(1, &colour);
  glNamedRenderbufferStorage(colour, GL_RGBA8, kWidth, kHeight);
  glCreateRenderbuffers(1, &depth);
  glNamedRenderbufferStorage(depth, GL_DEPTH24_STENCIL8, kWidth, kHeight);
  glCreateFramebuffers(1, &framebuffer);
  glNamedFramebufferRenderbuffer(framebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  glNamedFramebufferRenderbuffer(framebuffer, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
  GLuint textures[kTextures + 1];
  glCreateTextures(GL_TEXTURE_2D, kTextures + 1, textures);
  for (int t = 0; t <= kTextures; ++t) {
    const int size = t == kTextures ? 512 : kSpriteSize;
    glTextureStorage2D(textures[t], 1, GL_RGBA8, size, size);
    glTextureSubImage2D(textures[t], 0, 0, 0, size, size, GL_BGRA, GL_UNSIGNED_BYTE, texels(size, t).data());
    glTextureParameteri(textures[t], GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(textures[t], GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(textures[t], GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(textures[t], GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, compile(GL_VERTEX_SHADER, kVertex));
  glAttachShader(program, compile(GL_FRAGMENT_SHADER, kFragment));
  glLinkProgram(program);
  // All quads of the frame in one buffer, uploaded once per frame: x, y, colour, u, v.
  struct V {
    float x, y;
    uint32_t color;
    float u, v;
  };
  std::vector<V> vertices;
  // Appends four vertices in strip order: top left, top right, bottom left, bottom right. The
  // background takes vertices 0 to 3 and sprite i starts at 4 + 4i, e.g. sprite 2 at 12.
  auto quad = [&](float l, float t, float r, float b, uint32_t c) {
    vertices.insert(vertices.end(), {{l, t, c, 0, 0}, {r, t, c, 1, 0}, {l, b, c, 0, 1}, {r, b, c, 1, 1}});
  };
  quad(0, 0, kWidth, kHeight, 0xFFFFFFFF);
  for (int i = 0; i < kSprites; ++i)
    quad(float(spriteX(i)), float(spriteY(i)), float(spriteX(i) + kSpriteSize),
         float(spriteY(i) + kSpriteSize), 0xC0FFFFFF);
  GLuint buffer, vao;
  glCreateBuffers(1, &buffer);
  // Only allocates the full size. Each frame re-specifies the contents with glNamedBufferData.
  glNamedBufferData(buffer, GLsizeiptr(vertices.size() * sizeof(V)), nullptr, GL_STREAM_DRAW);
  glCreateVertexArrays(1, &vao);
  glVertexArrayVertexBuffer(vao, 0, buffer, 0, sizeof(V));
  glEnableVertexArrayAttrib(vao, 0);
  glVertexArrayAttribFormat(vao, 0, 2, GL_FLOAT, GL_FALSE, 0);
  glEnableVertexArrayAttrib(vao, 1);
  // Size GL_BGRA reads the packed uint32 colour in Direct3D byte order, normalised to 0 to 1.
  glVertexArrayAttribFormat(vao, 1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 8);
  glEnableVertexArrayAttrib(vao, 2);
  glVertexArrayAttribFormat(vao, 2, 2, GL_FLOAT, GL_FALSE, 12);
  for (GLuint a = 0; a < 3; ++a) glVertexArrayAttribBinding(vao, a, 0);
  std::vector<uint8_t> readback(size_t(kWidth) * kHeight * 4);
  // The background is drawn unblended. The 500 sprites are blended, each after rebinding texture i
  // % 8. Then the whole frame is read back: 640 x 480 x 4 = 1,228,800 bytes.
  auto frame = [&] {
    context->use();
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glNamedBufferData(buffer, GLsizeiptr(vertices.size() * sizeof(V)), vertices.data(), GL_STREAM_DRAW);
    glUseProgram(program);
    glBindVertexArray(vao);
    glDisable(GL_BLEND);
    glBindTextureUnit(0, textures[kTextures]);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (int i = 0; i < kSprites; ++i) {
      glBindTextureUnit(0, textures[i % kTextures]);
      glDrawArrays(GL_TRIANGLE_STRIP, 4 + 4 * i, 4);
    }
    // Reading into client memory waits for rendering to finish, so each timed frame includes the
    // rasterisation.
    glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, readback.data());
    benchmark::DoNotOptimize(readback.data());
  };
  // The first frames make llvmpipe compile its code for each state combination: not timed.
  frame();
  frame();
  double seconds = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    frame();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++frames;
  }
  // Mean seconds per frame; 0 when no frame ran.
  rawFrameSeconds = frames ? seconds / double(frames) : 0;
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(1, &buffer);
  glDeleteProgram(program);
  glDeleteTextures(kTextures + 1, textures);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteRenderbuffers(1, &colour);
  glDeleteRenderbuffers(1, &depth);
}
// Reports wall-clock time rather than the calling thread's CPU time.
BENCHMARK(BM_RawGlFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- The same frame through the stand-in ----

void putQuad(std::vector<uint8_t>& b, float l, float t, float r, float bottom, uint32_t colour) {
  // f writes a float's bits as four little-endian bytes, and u does the same for a uint32. Each
  // vertex becomes 28 bytes: x, y, z, rhw, colour, u, v. That matches the FVF set below and the
  // stride of 28.
  auto f = [&](float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(bits >> (8 * i)));
  };
  auto u = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  const float xs[4] = {l, r, l, r}, ys[4] = {t, t, bottom, bottom}, us[4] = {0, 1, 0, 1},
              vs[4] = {0, 0, 1, 1};
  for (int i = 0; i < 4; ++i) {
    // Moves the quad by half a pixel, Direct3D 9's pixel-centre convention; z is 0 and rhw is 1.
    f(xs[i] - 0.5f);
    f(ys[i] - 0.5f);
    f(0.0f);
    f(1.0f);
    u(colour);
    f(us[i]);
    f(vs[i]);
  }
}

void BM_StandInFrame(benchmark::State& state) {
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  // Chosen before CreateDevice; reset to the empty choice at the end for later benchmarks.
  d3d9SetBackendChoice("headless");
  D3DPRESENT_PARAMETERS p;
  p.BackBufferWidth = kWidth;
  p.BackBufferHeight = kHeight;
  p.BackBufferFormat = D3DFMT_A8R8G8B8;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.Windowed = true;
  p.EnableAutoDepthStencil = true;
  p.AutoDepthStencilFormat = D3DFMT_D24S8;
  p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  // The factory object is released on both paths; only the device is used after this.
  Direct3D9* d3d = direct3DCreate9(D3D_SDK_VERSION);
  Direct3DDevice9* device = nullptr;
  if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device) !=
      D3D_OK) {
    d3d->Release();
    state.SkipWithError("no headless device");
    return;
  }
  d3d->Release();
  Direct3DTexture9* textures[kTextures + 1];
  for (int t = 0; t <= kTextures; ++t) {
    const int size = t == kTextures ? 512 : kSpriteSize;
    // Managed textures are filled row by row through Pitch, which may be wider than size x 4
    // bytes.
    device->CreateTexture(size, size, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[t], nullptr);
    D3DLOCKED_RECT locked;
    textures[t]->LockRect(0, &locked, nullptr, 0);
    const std::vector<uint8_t> b = texels(size, t);
    for (int y = 0; y < size; ++y)
      std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, b.data() + size_t(y) * size * 4,
                  size_t(size) * 4);
    textures[t]->UnlockRect(0);
  }
  std::vector<uint8_t> background;
  putQuad(background, 0, 0, kWidth, kHeight, 0xFFFFFFFF);
  std::vector<std::vector<uint8_t>> sprites(kSprites);
  for (int i = 0; i < kSprites; ++i)
    putQuad(sprites[size_t(i)], float(spriteX(i)), float(spriteY(i)), float(spriteX(i) + kSpriteSize),
            float(spriteY(i) + kSpriteSize), 0xC0FFFFFF);
  Direct3DSurface9* back = nullptr;
  Direct3DSurface9* copy = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  // The system-memory destination of GetRenderTargetData, the Direct3D 9 form of readback.
  device->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  device->SetRenderState(D3DRS_CULLMODE, 1);
  device->SetRenderState(D3DRS_ZENABLE, 0);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, 4);  // texture x diffuse, as the baseline's shader
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | (1 << D3DFVF_TEXCOUNT_SHIFT));
  auto frame = [&] {
    device->BeginScene();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    device->SetTexture(0, textures[kTextures]);
    // Two primitives of a triangle strip are four vertices, 28 bytes apart.
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, background.data(), 28);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    device->SetRenderState(D3DRS_SRCBLEND, 5);
    device->SetRenderState(D3DRS_DESTBLEND, 6);
    for (int i = 0; i < kSprites; ++i) {
      device->SetTexture(0, textures[i % kTextures]);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, sprites[size_t(i)].data(), 28);
    }
    device->EndScene();
    // Copies the back buffer each frame, the counterpart of glReadPixels in the baseline.
    device->GetRenderTargetData(back, copy);
    benchmark::DoNotOptimize(copy);
  };
  frame();
  frame();
  for (auto _ : state) frame();
  if (rawFrameSeconds > 0) {
    state.counters["raw_gl_ms"] = rawFrameSeconds * 1000.0;
    state.counters["ratio"] = benchmark::Counter(rawFrameSeconds * double(state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
  // Unbinds the texture before the textures and the device are released.
  device->SetTexture(0, nullptr);
  copy->Release();
  back->Release();
  for (Direct3DTexture9* t : textures) t->Release();
  device->Release();
  d3d9SetBackendChoice("");
}
BENCHMARK(BM_StandInFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
