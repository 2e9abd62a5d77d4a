// Buffers and shaders of the device over the recording stand-in: uploads, usage, what survives a
// reset and a release, and shader loading from masked streams and from plain pack files.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/LExceptGame.h"
#include "base/DData.h"
#include "platform/CodePage.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"
#include "render3d/device/L3DDevice.h"

namespace fs = std::filesystem;

namespace {

using namespace platform;

// Serves the default pack from a folder of the build tree.
class FolderOverride : public LFmOverride {
 public:
  // Both the existence check and the open join the name to the folder, so once SetUp points it at
  // kFolder every default-pack lookup reads the files writeFile puts there.
  explicit FolderOverride(fs::path folder = {}) : folder(std::move(folder)) {}
  bool IsDataExist(const char* name) override { return fs::exists(folder / name); }
  bool OpenData(kosm::DData& stream, const char* name, uint32_t flags) override {
    return stream.Open((folder / name).string().c_str(), flags);
  }
  fs::path folder;
};

// Shared by all tests of this file; only the shader test removes it at its end.
const fs::path kFolder = fs::path(TALVERIN_BINARY_DIR) / "l3dbuffers-test";

// Each word goes out little-endian: 0xFFFE0101 becomes the bytes 01 01 FE FF.
std::string bytesOf(std::initializer_list<uint32_t> words) {
  std::string s;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) s += static_cast<char>(w >> (8 * i));
  return s;
}
// Each byte is XORed with the low byte of its index, so byte 0 is kept and a 0x01 at index 1
// becomes 0x00; masking twice gives the input back.
std::string masked(std::string s) {
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(s[i] ^ static_cast<char>(i));
  return s;
}
void writeFile(const std::string& name, const std::string& bytes) {
  fs::create_directories(kFolder);
  std::ofstream(kFolder / name, std::ios::binary) << bytes;
}

class L3dBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d9ResetForTests();
    d3d9SetBackendChoice("none");
    d3d9SetLogLevel(D3D9LogLevel::kCalls);
    messageBoxSetEcho(false);
    messageBoxClearRecords();
    l3dReportFlags = 1;
    l3dLogLevel = 0;
    lfmInit();
    lfmDefaultPack = lfmRegistPack("");
    kosm::rcptr<FolderOverride> files;
    files.New();
    files->folder = kFolder;
    lfmRegistOverride(kosm::rcptr<LFmOverride>(files));
    registerClass(u"L3dBuffers", defWindowProc);
    window = createWindow(0, u"L3dBuffers", u"test", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr);
  }
  // The device sees exactly one adapter, the one given; the usage test passes a qualifying adapter
  // with other vertex shader caps.
  void create(const AdapterDesc& adapter = d3d9QualifyingAdapter()) {
    d3d9SetAdapters({adapter});
    l3dInit(nullptr);
    device.Create(0, window, 32, 640, 480, 0, 7);
  }
  // The device is released before l3dTerm and before the window it was created on is destroyed.
  void TearDown() override {
    device.Release();
    l3dTerm();
    lfmTerm();
    destroyWindow(window);
    unregisterClass(u"L3dBuffers");
    d3d9ResetForTests();
    l3dTermCommon();
    messageBoxSetEcho(true);
  }
  template <typename Buffer>
  std::vector<uint8_t> contents(Buffer* buffer, uint32_t size) {
    void* bits = nullptr;
    EXPECT_EQ(buffer->Lock(0, 0, &bits, D3DLOCK_READONLY), D3D_OK);
    std::vector<uint8_t> out(static_cast<uint8_t*>(bits), static_cast<uint8_t*>(bits) + size);
    buffer->Unlock();
    return out;
  }
  // Gives the text of the one recorded message box, or the record count in parentheses when there
  // are none or several, and clears the records either way.
  std::string fatal() {
    const auto records = messageBoxRecords();
    messageBoxClearRecords();
    return records.size() == 1 ? utf16ToMultiByte(records[0].text)
                               : "(" + std::to_string(records.size()) + ")";
  }

  L3DDevice device;
  HWND window = nullptr;
};

TEST_F(L3dBuffers, SetDataCopiesAtMostTheBufferAndKeepsTheRest) {
  create();
  const uint8_t first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  kosm::rcptr<L3DVBuffer> vb = device.CreateVBuffer(first, 8, 0);
  ASSERT_EQ(vb->size, 8u);
  uint8_t longer[32];
  for (int i = 0; i < 32; ++i) longer[i] = uint8_t(100 + i);
  // Only the buffer's 8 bytes are copied: 100 to 107.
  vb->SetData(longer, 32);  // only the buffer's 8 bytes
  EXPECT_EQ(contents(vb->buffer, 8), std::vector<uint8_t>(longer, longer + 8));
  const uint8_t shorter[3] = {9, 9, 9};
  // A shorter upload writes 3 bytes and keeps bytes 3 to 7 from before, 103 to 107.
  vb->SetData(shorter, 3);
  EXPECT_EQ(contents(vb->buffer, 8), (std::vector<uint8_t>{9, 9, 9, 103, 104, 105, 106, 107}));

  const uint16_t indices[3] = {0, 1, 2};
  kosm::rcptr<L3DIBuffer> ib = device.CreateIBuffer(indices, sizeof indices);
  // Three 16-bit indices, stored little-endian.
  EXPECT_EQ(contents(ib->buffer, 6), (std::vector<uint8_t>{0, 0, 1, 0, 2, 0}));

  // A lock that fails copies nothing and says so.
  d3d9SetFaultHook([](const D3D9FaultQuery& q) { return q.call == "Lock" ? D3DERR_INVALIDCALL : D3D_OK; });
  const uint16_t other[3] = {7, 7, 7};
  ib->SetData(other, sizeof other);
  // Cleared before reading back, since contents() locks too and would fail under the hook.
  d3d9SetFaultHook({});
  EXPECT_EQ(contents(ib->buffer, 6), (std::vector<uint8_t>{0, 0, 1, 0, 2, 0}));
}

TEST_F(L3dBuffers, UsageCarriesSoftwareProcessingWithoutHardwareVertexShaders) {
  // Vertex shader versions 2.0 and 0.0 in the Direct3D version-token form.
  for (uint32_t version : {0xFFFE0200u, 0xFFFE0000u}) {
    SCOPED_TRACE(version);
    AdapterDesc a = d3d9QualifyingAdapter();
    a.caps.VertexShaderVersion = version;
    create(a);
    D3D9Recorder* rec = d3d9Recorder(device.GetDevice());
    rec->clear();
    kosm::rcptr<L3DVBuffer> vb = device.CreateVBuffer(nullptr, 56 * 3, 0x815E);
    kosm::rcptr<L3DIBuffer> ib = device.CreateIBuffer(nullptr, 6);
    std::vector<uint32_t> usages;
    for (const D3D9Call& c : rec->calls)
      if (std::strcmp(c.name, "CreateVertexBuffer") == 0 || std::strcmp(c.name, "CreateIndexBuffer") == 0)
        usages.push_back(c.args[2]);
    // From version 1.1 up the expected usage is D3DUSAGE_WRITEONLY (0x8) alone; below it
    // D3DUSAGE_SOFTWAREPROCESSING (0x10) is added, giving 0x18.
    const uint32_t expected = version >= 0xFFFE0101u ? 0x8u : 0x18u;
    EXPECT_EQ(usages, (std::vector<uint32_t>{expected, expected}));
    // Released and terminated each round so the next create starts afresh with the other adapter.
    device.Release();
    l3dTerm();
  }
}

TEST_F(L3dBuffers, ResetKeepsManagedBuffersAndRemakesDynamicOnesEmpty) {
  create();
  const uint8_t data[4] = {1, 2, 3, 4};
  kosm::rcptr<L3DVBuffer> managed = device.CreateVBuffer(data, 4, 0);
  // No operation makes a dynamic buffer yet; one is made here as the reset path expects it.
  kosm::rcptr<L3DVBuffer> dynamic = device._CreateVBuffer(4, 0);
  dynamic->kind = L3DVBuffer::kDynamic;
  // The managed buffer keeps its data across the reset; the dynamic one is made again and marked
  // lost.
  ASSERT_TRUE(device.Reset(false));
  EXPECT_FALSE(managed->contentsLost);
  EXPECT_EQ(contents(managed->buffer, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(dynamic->contentsLost);
  ASSERT_NE(dynamic->buffer, nullptr);
  // The dynamic buffer now lives in the default pool: the next reset must let it go first, or the
  // device refuses.
  EXPECT_TRUE(device.Reset(true));
  // The second reset, with true, leaves the device windowed.
  EXPECT_TRUE(device.IsWindowed());
  dynamic->SetData(data, 4);
}

TEST_F(L3dBuffers, ReleaseDetachesRecordsAndDroppedRecordsLeaveTheirList) {
  create();
  kosm::rcptr<L3DVBuffer> kept = device.CreateVBuffer(nullptr, 16, 0);
  {
    // Dropping the only reference takes the record out of the device's list, so the count goes
    // from 2 to 1.
    kosm::rcptr<L3DVBuffer> dropped = device.CreateVBuffer(nullptr, 16, 0);
    EXPECT_EQ(device.GetVBufferCount(), 2u);
  }
  EXPECT_EQ(device.GetVBufferCount(), 1u);
  // The smallest pixel shader: the ps 1.1 version token and the end token.
  const std::string code = bytesOf({0xFFFF0101u, 0x0000FFFFu});
  writeFile("ok.pso", code);
  kosm::rcptr<L3DPShader> shader = device.CreatePShaderFile("ok.pso");
  ASSERT_TRUE(shader.Get());
  // Release clears the device pointer and the Direct3D object of every record still held here.
  device.Release();
  EXPECT_EQ(kept->device, nullptr);
  EXPECT_EQ(kept->buffer, nullptr);
  EXPECT_EQ(shader->device, nullptr);
  EXPECT_EQ(shader->shader, nullptr);
  kept->SetData("x", 1);  // an empty record takes no upload
}

TEST_F(L3dBuffers, ShadersFromMaskedStreamsAndFromPlainFiles) {
  create();
  // The vs 1.1 version token and the end token; shader.vso holds it masked, vs-plain.vso below
  // holds it plain.
  const std::string vs = bytesOf({0xFFFE0101u, 0x0000FFFFu});
  writeFile("shader.vso", masked(vs));
  kosm::DData stream;
  lfmOpenPackData(lfmDefaultPack, stream, "shader.vso");
  stream.Seek(3, kosm::DData::kSeekBegin);  // read from the start whatever the position
  kosm::rcptr<L3DVShader> fromStream = device.CreateVShader(stream);
  stream.Close();
  ASSERT_TRUE(fromStream.Get());
  EXPECT_NE(fromStream->shader, nullptr);

  // Pixel byte code the device refuses (a version above what it offers): the file loader gives
  // nothing, the stream loader ends the run.
  const std::string refused = bytesOf({0xFFFF0300u, 0x0000FFFFu});
  writeFile("refused.pso", refused);
  // The file loader gives an empty pointer and shows no message box.
  EXPECT_FALSE(device.CreatePShaderFile("refused.pso").Get());
  EXPECT_TRUE(messageBoxRecords().empty());
  writeFile("refused-masked.pso", masked(refused));
  lfmOpenPackData(lfmDefaultPack, stream, "refused-masked.pso");
  // The stream loader unmasks the same bytes, the device refuses them, and the run ends with one
  // recorded message box and LExceptGame.
  EXPECT_THROW(device.CreatePShader(stream), LExceptGame);
  stream.Close();
  EXPECT_EQ(fatal(), l3dCodePage(u8"[L3DDevice::CreatePShader] ピクセルシェーダを作成できませんでした"));
  writeFile("vs-plain.vso", vs);
  EXPECT_TRUE(device.CreateVShaderFile("vs-plain.vso").Get());
  lfmOpenPackData(lfmDefaultPack, stream, "vs-plain.vso");  // unmasked: garbage to the device
  EXPECT_THROW(device.CreateVShader(stream), LExceptGame);
  stream.Close();
  // For a vertex shader the message ends with the stream's name in parentheses.
  EXPECT_EQ(fatal(), l3dCodePage(u8"[L3DDevice::CreateVShader] 頂点シェーダを作成できませんでした(") +
                         stream.GetName() + ")");
  // The files written by the tests of this file are removed here.
  fs::remove_all(kFolder);
}

}  // namespace
