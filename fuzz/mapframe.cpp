// A map frame from untrusted bytes: the input is a map piece and the model of its draw object. The
// map engine, on the real renderer over the recording device, resets onto them, places eight decals
// over the merged land and runs 30 frames of update and draw. A fatal report (the reader or the model
// loader refusing a file) ends the input as it ends a run; the engine is then torn down.
//
// Input: one flag byte (bit 0: the model is also the draw object's layer 0, bit 1: its clear water,
// bit 2: the camera draws map mode's two passes, bit 3: a block of a script's floats follows the
// flag byte), the piece's length (32 bits, little-endian), the piece, and the model in what follows.
// The block gives each decal its alpha, heading, size and frames (4 bytes a decal), then the
// background, light and ambient colours and the decal offset (3 bytes each): a byte is an ordinary
// number or one of the edge floats (NaN, infinities, 1e30, -0, denormals; fuzz/FuzzMap.h), and a
// decal's frame byte picks its fade-in, fade-out start and lifetime, -1 (every frame) among them.
// The files live in a folder of this process next to the program; the renderer's shaders and the
// decal's texture come from a pack made once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "app/EngineParams.h"
#include "app/LExceptGame.h"
#include "fuzz/FuzzMap.h"
#include "map/MapCamera.h"
#include "map/MapEngine.h"
#include "map/collision/CollQuery.h"
#include "map/runtime/MapRuntime.h"
#include "render3d/device/tests/BmpFixture.h"

namespace {

constexpr size_t kMaxInput = 1u << 18;
constexpr uint32_t kDecals = 8;
constexpr int kFrames = 30;
constexpr size_t kFloatBlock = 4 * kDecals + 12;

// A decal's fade-in, fade-out start and lifetime as a script's frameStart, frameEnd and frameDead
// give them (-1 is every frame).
struct Frames {
  uint32_t fadeIn, fadeOutStart, lifetime;
};
constexpr Frames kFrameChoices[] = {{0, 10, 20}, {0, 0, UINT32_MAX}, {UINT32_MAX, UINT32_MAX, UINT32_MAX},
                                    {5, 2, 1},   {0, 0, 1},          {9, 15, 20}};

using fuzzmap::wide;
using fuzzmap::writeFile;

void removeFile(const std::string& relative) {
  std::error_code ignored;
  std::filesystem::remove(fuzzmap::world()->gameOnDisk.parent_path() / relative, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzmap::start("mapframe", {"map/f"}, {{u"sys/stain.bmp", testbmp::solidBmp(2, 2, 0xFFFFFFFFu)}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  fuzzmap::World& w = *fuzzmap::world();
  const uint8_t flags = data[0];
  const uint8_t* floats = nullptr;  // the block of a script's floats, when the flag asks for it
  if ((flags & 8) != 0) {
    if (size < 1 + kFloatBlock) return 0;
    floats = data + 1;
    data += kFloatBlock;
    size -= kFloatBlock;
  }
  if (size < 5) return 0;
  const size_t pieceSize = std::min<size_t>(size - 5, uint32_t(data[1]) | uint32_t(data[2]) << 8 |
                                                          uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24);
  const uint8_t* piece = data + 5;
  const uint8_t* model = piece + pieceSize;
  const size_t modelSize = size - 5 - pieceSize;
  const std::string folder = w.game + "map/f/";
  writeFile(folder + "f.caym", piece, pieceSize);
  writeFile(folder + "f.dgo", model, modelSize);
  if (flags & 1) {
    writeFile(folder + "f_layer0.dgo", model, modelSize);
  } else {
    removeFile(folder + "f_layer0.dgo");
  }
  if (flags & 2) {
    writeFile(folder + "f_waterC.dgo", model, modelSize);
  } else {
    removeFile(folder + "f_waterC.dgo");
  }

  qm::Engine* engine = new qm::Engine();
  try {
    AppEngineArgs args;
    const std::u16string dir = wide(w.game);
    args.directory = dir.c_str();
    engine->prepare(w.services.system, args);
    engine->setup();
    engine->taskEnabled = true;
    if (engine->camera) engine->camera->mapMode = (flags & 4) != 0;
    engine->resetRuntime(u"f", u"f");
    qm::MapRuntime& map = *engine->map;
    const int32_t stain = engine->createDecalHandle(u"stain.bmp", 1.0f);
    const qm::DecalHandle* handle = engine->findDecalHandle(stain);
    if (handle == nullptr) std::abort();  // the pack's texture
    // Eight decals spread over the merged bounds (fixed point, 1024 to a unit), turned and sized
    // by their number.
    const float lo[3] = {map.boundsMin().x / 1024.0f, map.boundsMin().y / 1024.0f,
                         map.boundsMin().z / 1024.0f};
    const float hi[3] = {map.boundsMax().x / 1024.0f, map.boundsMax().y / 1024.0f,
                         map.boundsMax().z / 1024.0f};
    for (uint32_t i = 0; i < kDecals; ++i) {
      const float t = (static_cast<float>(i) + 0.5f) / kDecals;
      const float centre[3] = {lo[0] + (hi[0] - lo[0]) * t, hi[1], lo[2] + (hi[2] - lo[2]) * (1.0f - t)};
      float scale[3] = {0.25f * static_cast<float>(i + 1), 4.0f, 0.25f * static_cast<float>(i + 1)};
      float alpha = 1.0f;
      float heading = 0.4f * static_cast<float>(i);
      Frames frames = {0, 10, 20 + 2 * i};
      if (floats != nullptr) {
        const uint8_t* d = floats + 4 * i;
        alpha = fuzzmap::scriptFloat(d[0], static_cast<float>(d[0]) / 128.0f);
        heading = fuzzmap::scriptFloat(d[1], heading + static_cast<float>(d[1]) / 20.0f);
        scale[0] = scale[2] = fuzzmap::scriptFloat(d[2], scale[0] * static_cast<float>(d[2]) / 64.0f);
        frames = kFrameChoices[d[3] % std::size(kFrameChoices)];
      }
      qm::RuntimeLandFinder land(map);
      map.decals.add(land, handle, alpha, centre, heading, scale, frames.fadeIn, frames.fadeOutStart,
                     frames.lifetime);
    }
    if (floats != nullptr) {
      // What mapSetBackColor, mapSetLightColor, mapSetLightAmbient and mapSetDecalOffset store.
      const uint8_t* d = floats + 4 * kDecals;
      auto real = [&](uint8_t b) { return fuzzmap::scriptFloat(b, static_cast<float>(b) / 128.0f); };
      map.flags |= qm::MapRuntime::kBackColor;
      for (int c = 0; c < 3; ++c) {
        map.backColor[c] = real(d[c]);
        map.lightColor[c] = real(d[3 + c]);
        map.ambientColor[c] = real(d[6 + c]);
        map.decals.offset[c] = real(d[9 + c]) / 16.0f;
      }
    }
    for (int frame = 0; frame < kFrames; ++frame) {
      engine->update();
      engine->draw();
    }
  } catch (const LExceptGame&) {
  }
  delete engine;
  return 0;
}
