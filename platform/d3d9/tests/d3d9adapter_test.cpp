#include "platform/d3d9/D3D9Adapter.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace platform;

TEST(D3D9AdapterStandIn, DefaultAdapterAnswersTheChecks) {
  // Starts from the default adapters whatever an earlier test left configured.
  d3d9ResetForTests();
  Direct3D9* d3d = direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  EXPECT_EQ(d3d->GetAdapterCount(), 1u);
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
  EXPECT_STREQ(id.Description, "Stand-in Graphics Adapter");
  EXPECT_EQ(d3d->GetAdapterIdentifier(1, 0, &id), D3DERR_INVALIDCALL);
  // Four R5G6B5 modes, indices 0 to 3: index 3 is 1280 wide and index 4 fails.
  EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), 4u);
  D3DDISPLAYMODE m;
  ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_R5G6B5, 3, &m), D3D_OK);
  EXPECT_EQ(m.Width, 1280u);
  EXPECT_EQ(m.Format, D3DFMT_R5G6B5);
  EXPECT_LT(d3d->EnumAdapterModes(0, D3DFMT_R5G6B5, 4, &m), 0);
  // Windowed X8R8G8B8 passes; windowed R5G6B5 fails, as does full screen with an R5G6B5 back
  // buffer on an X8R8G8B8 display.
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, true), D3D_OK);
  EXPECT_LT(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, true), 0);
  EXPECT_LT(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, false), 0);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL,
                                   D3DRTYPE_SURFACE, D3DFMT_D16),
            D3D_OK);
  EXPECT_LT(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL,
                                   D3DRTYPE_SURFACE, D3DFMT_D32),
            0);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_DXT5),
            D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, false, 4, nullptr), D3D_OK);
  EXPECT_LT(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, false, 8, nullptr), 0);
  D3DCAPS9 caps;
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  // 0xFFFF0200 is the pixel-shader version token for model 2.0.
  EXPECT_EQ(caps.PixelShaderVersion, 0xFFFF0200u);
  d3d->Release();
}

TEST(D3D9AdapterStandIn, ConfigurableAndMissing) {
  AdapterDesc a = d3d9QualifyingAdapter();
  // One description, with capsFail set, serves for all three adapters.
  a.capsFail = true;
  d3d9SetAdapters({a, a, a});
  Direct3D9* d3d = direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  EXPECT_EQ(d3d->GetAdapterCount(), 3u);
  D3DCAPS9 caps;
  EXPECT_LT(d3d->GetDeviceCaps(2, D3DDEVTYPE_HAL, &caps), 0);
  d3d9ResetForTests();
  EXPECT_EQ(d3d->GetAdapterCount(), 3u);  // an existing object keeps its adapters
  d3d->Release();
  EXPECT_EQ(direct3DCreate9(31), nullptr);
  d3d9SetAvailable(false);
  EXPECT_EQ(direct3DCreate9(D3D_SDK_VERSION), nullptr);
  // Puts the default adapters and availability back for later tests.
  d3d9ResetForTests();
}

}  // namespace
