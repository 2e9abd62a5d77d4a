// Golden frames for tests that draw on the GL back end: a render target (the back buffer by default)
// is read back and compared, channel by channel within a tolerance, with a PNG kept beside the test's
// sources. On a mismatch the actual image and a diff image are written under "golden-out/" of the
// working directory (ctest runs a test in its folder's build directory) and the failure names them,
// with the worst channel difference, the number of pixels beyond the tolerance and the first ones.
//
// TALVERIN_UPDATE_GOLDEN=1 (re)writes the golden file instead and records the GL version and renderer
// in "MESA_VERSION" beside the goldens. A run on another version still compares (a check that cannot
// fail checks nothing); its messages say which versions differ.
//
//   EXPECT_TRUE(goldenframe::matchesGolden(device, TALVERIN_SOURCE_DIR "/x/tests/golden", "quad", 2));
#pragma once

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/d3d9/D3D9Device.h"
#include "platform/d3d9/GlContext.h"

namespace goldenframe {

struct Image {
  uint32_t width = 0, height = 0;
  uint32_t channels = 3;        // 3: RGB, 4: RGBA
  std::vector<uint8_t> pixels;  // top row first, channels interleaved
};

// Reads a render target of format A8R8G8B8 (RGBA) or X8R8G8B8 (RGB: its fourth byte is undefined).
inline bool readSurface(platform::Direct3DDevice9* device, platform::Direct3DSurface9* target, Image* out,
                        std::string* why) {
  using namespace platform;
  D3DSURFACE_DESC desc;
  if (target->GetDesc(&desc) != D3D_OK) {
    *why = "GetDesc failed";
    return false;
  }
  if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8) {
    *why = "render-target format " + std::to_string(desc.Format) + " is not A8R8G8B8 or X8R8G8B8";
    return false;
  }
  Direct3DSurface9* copy = nullptr;
  if (device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                          nullptr) != D3D_OK) {
    *why = "CreateOffscreenPlainSurface failed";
    return false;
  }
  D3DLOCKED_RECT locked;
  bool ok = device->GetRenderTargetData(target, copy) == D3D_OK;
  if (!ok) *why = "GetRenderTargetData failed";
  if (ok && copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) != D3D_OK) {
    *why = "LockRect failed";
    ok = false;
  }
  if (ok) {
    out->width = desc.Width;
    out->height = desc.Height;
    out->channels = desc.Format == D3DFMT_A8R8G8B8 ? 4 : 3;
    out->pixels.assign(size_t(desc.Width) * desc.Height * out->channels, 0);
    uint8_t* to = out->pixels.data();
    for (uint32_t y = 0; y < desc.Height; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch;
      for (uint32_t x = 0; x < desc.Width; ++x) {
        const uint8_t* p = row + 4 * size_t(x);  // B, G, R, A in memory
        *to++ = p[2];
        *to++ = p[1];
        *to++ = p[0];
        if (out->channels == 4) *to++ = p[3];
      }
    }
    copy->UnlockRect();
  }
  copy->Release();
  return ok;
}

// Reads render target `index` of the device (0 is the back buffer unless the test set another).
inline bool readRenderTarget(platform::Direct3DDevice9* device, Image* out, std::string* why,
                             uint32_t index = 0) {
  platform::Direct3DSurface9* target = nullptr;
  if (device->GetRenderTarget(index, &target) != platform::D3D_OK || !target) {
    *why = "GetRenderTarget failed";
    return false;
  }
  const bool ok = readSurface(device, target, out, why);
  target->Release();
  return ok;
}

inline bool writePng(const std::filesystem::path& path, const Image& image, std::string* why) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = image.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr)) {
    *why = path.string() + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

// Reads a PNG as RGB, or RGBA when `channels` is 4 (whatever the file stores is converted).
inline bool readPng(const std::filesystem::path& path, uint32_t channels, Image* out, std::string* why) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    *why = path.string() + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  png.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  out->width = png.width;
  out->height = png.height;
  out->channels = channels;
  out->pixels.assign(PNG_IMAGE_SIZE(png), 0);
  if (!png_image_finish_read(&png, nullptr, out->pixels.data(), 0, nullptr)) {
    *why = path.string() + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  return true;
}

inline bool updateRequested() {
  const char* update = std::getenv("TALVERIN_UPDATE_GOLDEN");
  return update && std::string(update) == "1";
}

inline std::string readVersionFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Compares `actual` with "<goldenDir>/<name>.png": every channel within `tolerance`.
inline ::testing::AssertionResult matchesGolden(const Image& actual, const std::string& goldenDir,
                                                const std::string& name, int tolerance) {
  namespace fs = std::filesystem;
  const fs::path golden = fs::path(goldenDir) / (name + ".png");
  const fs::path versionFile = fs::path(goldenDir) / "MESA_VERSION";
  std::string running = platform::glCurrentVersion();
  if (running.empty()) running = "(no GL context)";
  std::string why;
  if (updateRequested()) {
    if (!writePng(golden, actual, &why))
      return ::testing::AssertionFailure() << "cannot write golden " << why;
    std::ofstream(versionFile) << running << "\n";
    std::cout << "[golden] rewrote " << golden.string() << " (" << running << ")\n";
    return ::testing::AssertionSuccess();
  }

  const std::string recorded = readVersionFile(versionFile);
  std::string versions;
  if (recorded != running)
    versions = "; goldens were made on \"" +
               (recorded.empty() ? std::string("(no MESA_VERSION)") : recorded) + "\", this run is on \"" +
               running + "\"";
  const fs::path outDir = fs::current_path() / "golden-out";
  const fs::path actualPath = outDir / (name + ".actual.png");
  const fs::path diffPath = outDir / (name + ".diff.png");

  Image expected;
  if (!readPng(golden, actual.channels, &expected, &why)) {
    writePng(actualPath, actual, &why);
    return ::testing::AssertionFailure()
           << "no golden frame " << golden.string() << " (" << why << "); actual image written to "
           << actualPath.string() << "; TALVERIN_UPDATE_GOLDEN=1 makes it" << versions;
  }
  if (expected.width != actual.width || expected.height != actual.height) {
    writePng(actualPath, actual, &why);
    return ::testing::AssertionFailure() << name << ": golden is " << expected.width << "x" << expected.height
                                         << ", actual " << actual.width << "x" << actual.height
                                         << " (written to " << actualPath.string() << ")" << versions;
  }

  // Diff: pixels within the tolerance dimmed to a quarter of their grey, pixels beyond it in magenta.
  Image diff{actual.width, actual.height, 3, std::vector<uint8_t>(size_t(actual.width) * actual.height * 3)};
  const uint32_t c = actual.channels;
  int worst = 0;
  size_t bad = 0;
  std::ostringstream first;
  for (uint32_t y = 0; y < actual.height; ++y)
    for (uint32_t x = 0; x < actual.width; ++x) {
      const size_t at = (size_t(y) * actual.width + x) * c;
      int most = 0;
      for (uint32_t k = 0; k < c; ++k)
        most = std::max(most, std::abs(int(actual.pixels[at + k]) - int(expected.pixels[at + k])));
      worst = std::max(worst, most);
      uint8_t* d = &diff.pixels[(size_t(y) * actual.width + x) * 3];
      if (most > tolerance) {
        if (++bad <= 8) {
          first << " (" << x << "," << y << ") actual";
          for (uint32_t k = 0; k < c; ++k) first << " " << int(actual.pixels[at + k]);
          first << " golden";
          for (uint32_t k = 0; k < c; ++k) first << " " << int(expected.pixels[at + k]);
          first << ";";
        }
        d[0] = 255, d[1] = 0, d[2] = 255;
      } else {
        const int grey = (actual.pixels[at] + actual.pixels[at + 1] + actual.pixels[at + 2]) / 12;
        d[0] = d[1] = d[2] = uint8_t(grey);
      }
    }
  if (bad == 0) {
    if (!versions.empty()) std::cout << "[golden] " << name << " matches" << versions << "\n";
    return ::testing::AssertionSuccess();
  }
  writePng(actualPath, actual, &why);
  writePng(diffPath, diff, &why);
  return ::testing::AssertionFailure()
         << name << ": " << bad << " of " << size_t(actual.width) * actual.height
         << " pixels differ by more than " << tolerance << " (worst channel difference " << worst
         << "); first:" << first.str() << " actual " << actualPath.string() << ", diff " << diffPath.string()
         << versions;
}

// The device's render target `index` (the back buffer by default) against "<goldenDir>/<name>.png".
inline ::testing::AssertionResult matchesGolden(platform::Direct3DDevice9* device,
                                                const std::string& goldenDir, const std::string& name,
                                                int tolerance, uint32_t index = 0) {
  Image actual;
  std::string why;
  if (!readRenderTarget(device, &actual, &why, index))
    return ::testing::AssertionFailure() << name << ": cannot read the render target: " << why;
  return matchesGolden(actual, goldenDir, name, tolerance);
}

}  // namespace goldenframe
