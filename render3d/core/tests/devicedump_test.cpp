// The frame-dump path over the recording device: clear and fill the back buffer, read it into system
// memory, lock it and write it as a bitmap; the file's bytes are checked whole.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "base/DData.h"
#include "base/DImage.h"
#include "base/DimgFile.h"
#include "platform/d3d9/D3D9Device.h"

namespace {

using namespace platform;

// Builds the expected 24-bit file: a 14-byte file header and a 40-byte info header (54 bytes),
// then rows stored bottom-up, each padded to 4 bytes. Fields not set stay zero.
std::vector<uint8_t> expectedBitmap(uint32_t width, uint32_t height, uint32_t (*pixel)(uint32_t, uint32_t)) {
  // Width 5 gives 15 bytes per row, rounded up to a pitch of 16.
  const uint32_t pitch = (3 * width + 3) & ~3u;
  // For 5 x 3 this is 54 + 16 * 3 = 102 bytes.
  std::vector<uint8_t> b(54 + size_t(pitch) * height, 0);
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  // Total file size, then the pixel offset, the info header size, width, height, one plane and 24
  // bits per pixel.
  put(2, uint32_t(b.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, width, 4);
  put(22, height, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  for (uint32_t y = 0; y < height; ++y) {  // bottom-up, B, G, R
    // Row y of the image lands at file row height - 1 - y.
    uint8_t* row = b.data() + 54 + size_t(height - 1 - y) * pitch;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t c = pixel(x, y);
      row[3 * x] = uint8_t(c);
      row[3 * x + 1] = uint8_t(c >> 8);
      row[3 * x + 2] = uint8_t(c >> 16);
    }
  }
  return b;
}

TEST(DeviceDump, FilledBackBufferBecomesExactBitmapBytes) {
  d3d9ResetForTests();
  d3d9SetBackendChoice("none");
  Direct3D9* d3d = direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS p;
  p.BackBufferWidth = 5;  // an odd width pads every row
  p.BackBufferHeight = 3;
  p.BackBufferFormat = D3DFMT_X8R8G8B8;
  p.Windowed = true;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  Direct3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING, &p, &device),
            D3D_OK);
  d3d->Release();
  // Only the low 24 bits of the clear colour reach the file: 0x203040.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF203040u, 1.0f, 0), D3D_OK);
  Direct3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  // Right and bottom are exclusive, so the fill covers x 1..2 and y 0..1, matching the lambda
  // below.
  const RECT r{1, 0, 3, 2};
  ASSERT_EQ(device->ColorFill(back, &r, 0xFFC08000u), D3D_OK);
  D3DSURFACE_DESC desc;
  back->GetDesc(&desc);
  Direct3DSurface9* copy = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                &copy, nullptr),
            D3D_OK);
  // The back buffer is copied to a system-memory surface, and that copy is the one locked.
  ASSERT_EQ(device->GetRenderTargetData(back, copy), D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  kosm::DImageHolder image;
  ASSERT_TRUE(image.Attach(kosm::rcptr<char>::Borrow(static_cast<char*>(locked.pBits)), desc.Width,
                           desc.Height, uint32_t(locked.Pitch), 2));
  const std::filesystem::path file = std::filesystem::path(TALVERIN_BINARY_DIR) / "render3d-dump.bmp";
  kosm::DData stream;
  ASSERT_TRUE(
      stream.Open(file.string().c_str(), kosm::DData::kWrite | kosm::DData::kAlways | kosm::DData::kNew));
  ASSERT_TRUE(kosm::DimgWriteBitmap(stream, image));
  stream.Close();
  // The image borrows the locked bits, so the unlock waits until the bitmap is written.
  copy->UnlockRect();
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, expectedBitmap(5, 3, [](uint32_t x, uint32_t y) {
              return x >= 1 && x < 3 && y < 2 ? 0xC08000u : 0x203040u;
            }));
  copy->Release();
  back->Release();
  device->Release();
}

}  // namespace
