// The device's state cache over the recording stand-in: what reaches the device, when, and how often;
// the layer's defaults after creation and after a reset; refused state numbers.
#include <bit>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/LExceptGame.h"
#include "platform/CodePage.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "render3d/device/L3DDevice.h"

namespace {

using namespace platform;

class L3dStateCache : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d9ResetForTests();
    d3d9SetBackendChoice("none");
    d3d9SetLogLevel(D3D9LogLevel::kCalls);
    messageBoxSetEcho(false);
    messageBoxClearRecords();
    l3dReportFlags = 1;
    l3dLogLevel = 0;
    registerClass(u"L3dStateCache", defWindowProc);
    window = createWindow(0, u"L3dStateCache", u"test", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
    l3dInit(nullptr);
    device.Create(0, window, 32, 640, 480, 0, 7);
    dev = device.GetDevice();
    rec = d3d9Recorder(dev);
    rec->clear();
  }
  void TearDown() override {
    device.Release();
    l3dTerm();
    destroyWindow(window);
    unregisterClass(u"L3dStateCache");
    d3d9ResetForTests();
    l3dTermCommon();
    messageBoxSetEcho(true);
  }
  // The calls recorded since the last look, as "Name a b".
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const D3D9Call& c : rec->calls) {
      std::string name = c.name;
      // Appended one by one: g++ 12 at -O3 reports a false overlap for " " + to_string(...).
      int shown = 0;
      if (name == "SetRenderState")
        shown = 2;
      else if (name == "SetSamplerState" || name == "SetTextureStageState")
        shown = 3;
      else if (name == "SetFVF")
        shown = 1;
      for (int i = 0; i < shown; ++i) {
        name += ' ';
        name += std::to_string(c.args[i]);
      }
      out.push_back(name);
    }
    rec->clear();
    return out;
  }
  uint32_t renderState(uint32_t state) {
    uint32_t value = 0;
    dev->GetRenderState(state, &value);
    return value;
  }
  Direct3DTexture9* makeTexture() {
    Direct3DTexture9* t = nullptr;
    EXPECT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    return t;
  }

  L3DDevice device;
  HWND window = nullptr;
  Direct3DDevice9* dev = nullptr;
  D3D9Recorder* rec = nullptr;
};

using Calls = std::vector<std::string>;

TEST_F(L3dStateCache, OnlyValuesThatDifferFromTheDeviceAreSent) {
  device.SetStateRender(D3DRS_ZENABLE, 0);
  device.SetStateRender(D3DRS_ZENABLE, 1);  // back to what the device holds
  device.SetStateSampler(2, D3DSAMP_MAGFILTER, 1);
  device.SetStateSampler(2, D3DSAMP_MAGFILTER, 2);
  device.FlushStates();
  EXPECT_EQ(calls(), Calls{});

  device.SetStateRender(D3DRS_CULLMODE, 1);
  device.SetStateRender(D3DRS_FOGENABLE, 1);
  device.SetStateTexStage(1, D3DTSS_COLOROP, 4);
  device.SetStateSampler(0, D3DSAMP_MIPMAPLODBIAS, 0);
  device.SetFVF(0x1C4);
  EXPECT_EQ(calls(), Calls{});  // nothing before the flush
  device.FlushStates();
  // Each list from its head: the last change first.
  EXPECT_EQ(calls(), (Calls{"SetRenderState 28 1", "SetRenderState 22 1", "SetSamplerState 0 8 0",
                            "SetTextureStageState 1 1 4", "SetFVF 452"}));
  device.FlushStates();
  EXPECT_EQ(calls(), Calls{});
  EXPECT_EQ(renderState(D3DRS_CULLMODE), 1u);

  // Back to the default while the device holds another value: dirty, not changed from the default.
  device.SetStateRender(D3DRS_CULLMODE, 2);
  device.ResetStates();  // walks only the non-default entries: fog, stage 1, LOD bias
  device.FlushStates();
  EXPECT_EQ(calls(), (Calls{"SetRenderState 28 0", "SetRenderState 22 2", "SetSamplerState 0 8 3217031168",
                            "SetTextureStageState 1 1 1", "SetFVF 33118"}));
  device.ResetStates();  // nothing changed: nothing to send
  device.FlushStates();
  EXPECT_EQ(calls(), Calls{});
}

TEST_F(L3dStateCache, TexturesBoundAreUnboundByResetStates) {
  Direct3DTexture9* a = makeTexture();
  Direct3DTexture9* b = makeTexture();
  rec->clear();
  device.SetStateTexture(1, nullptr);  // wants none already
  device.FlushStates();
  EXPECT_EQ(calls(), Calls{});
  device.SetStateTexture(1, a);
  device.SetStateTexture(3, b);
  device.SetStateTexture(3, a);
  device.FlushStates();
  EXPECT_EQ(calls(), (Calls{"SetTexture", "SetTexture"}));
  Direct3DTexture9* bound = nullptr;
  ASSERT_EQ(dev->GetTexture(3, &bound), D3D_OK);
  EXPECT_EQ(bound, a);
  if (bound) bound->Release();
  device.ResetStates();
  device.FlushStates();
  EXPECT_EQ(calls(), (Calls{"SetTexture", "SetTexture"}));
  ASSERT_EQ(dev->GetTexture(1, &bound), D3D_OK);
  EXPECT_EQ(bound, nullptr);
  a->Release();
  b->Release();
}

TEST_F(L3dStateCache, DeviceHoldsTheLayerDefaultsAfterCreationAndAfterAReset) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(renderState(D3DRS_CULLMODE), 2u);  // clockwise, not Direct3D's default
    EXPECT_EQ(renderState(D3DRS_LIGHTING), 0u);
    EXPECT_EQ(renderState(D3DRS_ZENABLE), 1u);
    EXPECT_EQ(renderState(166), std::bit_cast<uint32_t>(64.0f));  // the largest point size
    uint32_t value = 0;
    dev->GetSamplerState(3, D3DSAMP_MIPMAPLODBIAS, &value);
    EXPECT_EQ(value, 0xBFC00000u);
    dev->GetSamplerState(1, D3DSAMP_ADDRESSU, &value);
    EXPECT_EQ(value, 3u);
    dev->GetTextureStageState(0, D3DTSS_ALPHAOP, &value);
    EXPECT_EQ(value, 4u);
    dev->GetTextureStageState(2, D3DTSS_COLOROP, &value);
    EXPECT_EQ(value, 1u);
    dev->GetTextureStageState(2, D3DTSS_TEXCOORDINDEX, &value);
    EXPECT_EQ(value, 2u);
    dev->GetFVF(&value);
    EXPECT_EQ(value, 0x815Eu);
    // Changes reach the device, then a mode switch resets it: the cache sends everything again and
    // stays in step with what the device holds.
    device.SetStateRender(D3DRS_CULLMODE, 3);
    device.SetStateSampler(3, D3DSAMP_MIPMAPLODBIAS, 0);
    device.FlushStates();
    ASSERT_TRUE(device.Reset(round != 0));  // to full screen, then back to the window
    dev = device.GetDevice();
  }
  rec->clear();
  device.SetStateRender(D3DRS_CULLMODE, 2);
  device.FlushStates();
  EXPECT_EQ(calls(), Calls{});
}

TEST_F(L3dStateCache, StateNumbersOutsideTheCacheAreFatal) {
  struct Case {
    void (*set)(L3DDevice&);
    const char8_t* message;
  };
  const Case cases[] = {
      {[](L3DDevice& d) { d.SetStateRender(210, 0); },
       u8"[L3DDevice::SetStateRender] サポート外のレンダーステート"},
      {[](L3DDevice& d) { d.SetStateRender(0, 0); },
       u8"[L3DDevice::SetStateRender] サポート外のレンダーステート2"},
      {[](L3DDevice& d) { d.SetStateRender(D3DRS_POINTSIZE, 0); },
       u8"[L3DDevice::SetStateRender] サポート外のレンダーステート2"},
      {[](L3DDevice& d) { d.SetStateRender(165, 0); },
       u8"[L3DDevice::SetStateRender] サポート外のレンダーステート2"},
      {[](L3DDevice& d) { d.SetStateRender(10, 0); },
       u8"[L3DDevice::SetStateRender] サポート外のレンダーステート2"},
      {[](L3DDevice& d) { d.SetStateSampler(4, 1, 0); },
       u8"[L3DDevice::SetStateSampler] サポート外のテクスチャ番号"},
      {[](L3DDevice& d) { d.SetStateSampler(0, 14, 0); },
       u8"[L3DDevice::SetStateSampler] サポート外のサンプラーステート"},
      {[](L3DDevice& d) { d.SetStateSampler(0, 0, 0); },
       u8"[L3DDevice::SetStateSampler] サポート外のサンプラーステート2"},
      {[](L3DDevice& d) { d.SetStateTexStage(4, 1, 0); },
       u8"[L3DDevice::SetStateTexStage] サポート外のテクスチャ番号"},
      {[](L3DDevice& d) { d.SetStateTexStage(0, 33, 0); },
       u8"[L3DDevice::SetStateTexStage] サポート外のテクスチャステージステート"},
      {[](L3DDevice& d) { d.SetStateTexStage(1, 12, 0); },
       u8"[L3DDevice::SetStateTexStage] サポート外のテクスチャステージステート2"},
      {[](L3DDevice& d) { d.SetStateTexture(4, nullptr); },
       u8"[L3DDevice::SetStateTexture] 不正なテクスチャ番号"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(l3dCodePage(c.message));
    messageBoxClearRecords();
    EXPECT_THROW(c.set(device), LExceptGame);
    const auto boxes = messageBoxRecords();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(utf16ToMultiByte(boxes[0].text), l3dCodePage(c.message));
  }
  device.FlushStates();
  EXPECT_EQ(calls(), Calls{});
}

TEST_F(L3dStateCache, PipelineBindingsAreSentWhenTheyChange) {
  const uint32_t code[] = {0xFFFE0101u, 0x0000FFFFu};
  Direct3DVertexShader9* shader = nullptr;
  ASSERT_EQ(dev->CreateVertexShader(code, sizeof code, &shader), D3D_OK);
  Direct3DVertexBuffer9* buffer = nullptr;
  ASSERT_EQ(dev->CreateVertexBuffer(56 * 6, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &buffer, nullptr),
            D3D_OK);
  rec->clear();

  device.SetVertexShader(false, shader);
  device.SetVertexShader(false, shader);
  device.FlushStates();
  // Between fixed function and a shader, either way, the format goes again at the next flush
  // though it did not change.
  EXPECT_EQ(calls(), (Calls{"SetVertexShader", "SetFVF 33118"}));
  device.SetVertexShader(false, shader);
  device.FlushStates();
  EXPECT_EQ(calls(), Calls{});
  device.SetVertexShader(false, nullptr);
  device.FlushStates();
  EXPECT_EQ(calls(), (Calls{"SetVertexShader", "SetFVF 33118"}));

  device.SetStreamSource(buffer, 56);
  device.SetStreamSource(buffer, 56);
  device.SetStreamSource(buffer, 28);  // another stride: the device must hear of it
  EXPECT_EQ(calls(), (Calls{"SetStreamSource", "SetStreamSource"}));
  // A draw from memory unbinds the stream source on the device; the cache forgets it too.
  uint8_t vertices[56 * 3] = {};
  device.DrawTriangleListUP(vertices, 1);
  device.SetStreamSource(buffer, 28);
  const Calls drawn = calls();
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[1], "SetStreamSource");
  shader->Release();
  buffer->Release();
}

}  // namespace
