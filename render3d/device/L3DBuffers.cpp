/*
 * Keeps vertex and index buffers and vertex and pixel shaders as reference-counted records that
 * the device also lists by raw pointer. A record's Direct3D object can then be released by its
 * owner's destructor or by the device, whichever comes first. Creation makes the Direct3D object,
 * wraps it in a new record, sets the record's device and appends it to the matching device list.
 * Destructors release and unlist; the device's _Release* functions instead release every listed
 * object and detach each record. _Lose* drops only dynamic buffers and keeps them listed, so a
 * later _Restore* can find them and call _Reset on each.
 */
#include "render3d/device/L3DBuffers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"
#include "render3d/device/L3DDevice.h"

using namespace platform;

namespace {

// One upload for both buffer kinds. A failed lock copies nothing: the pointer it leaves is not
// ours to write through.
template <typename Record>
void upload(Record& record, const void* data, uint32_t size, const char* who) {
  // A record with no buffer (dropped by a lost device or detached by the device) is skipped
  // without a log.
  if (!record.buffer) return;
  void* bits = nullptr;
  // Offset 0 and size 0 lock the whole buffer; only dynamic buffers ask for discard.
  const uint32_t flags = record.kind == Record::kDynamic ? D3DLOCK_DISCARD : 0;
  const HRESULT result = record.buffer->Lock(0, 0, &bits, flags);
  if (result != D3D_OK || !bits) {
    l3dLog(0, "[%s] Lock failed (0x%08X)", who, static_cast<unsigned>(result));
    return;
  }
  // Null data still locks and unlocks but copies nothing. The copy is capped at the record's size,
  // so 100 bytes given to a 64-byte buffer copies 64.
  if (data) std::memcpy(bits, data, std::min(size, record.size));
  record.buffer->Unlock();
}

template <typename T>
void release(T*& object) {
  // Nulling the pointer makes a second call harmless, so a destructor after releaseAll or a loss
  // does not release twice.
  if (object) object->Release();
  object = nullptr;
}

template <typename Record>
void unlist(std::vector<Record*>& list, Record* record) {
  // Only the first match is erased; a record already cleared from the list is a no-op.
  const auto at = std::find(list.begin(), list.end(), record);
  if (at != list.end()) list.erase(at);
}

// Detaches every record, first to last: the records stay with their owners, empty.
template <typename Record, typename Member>
void releaseAll(std::vector<Record*>& list, Member member) {
  // Clearing device stops each record's destructor from unlisting itself from this list later.
  for (Record* record : list) {
    release(record->*member);
    record->device = nullptr;
  }
  list.clear();
}

// The whole stream, read plainly; fatal when its size cannot be had or it reads short.
std::vector<uint8_t> readPlain(kosm::DData& stream) {
  const int32_t size = stream.GetSize();
  if (size < 0) l3dError(u8"ファイル \"%s\" のサイズを取得できませんでした。", stream.GetName());
  // A zero size gives an empty vector and no read is made.
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && stream.Read(bytes.data(), static_cast<uint32_t>(size)) != size)
    l3dError(u8"ファイル \"%s\" を読み込めませんでした。", stream.GetName());
  return bytes;
}

// The whole stream from its start with the position mask removed.
std::vector<uint8_t> readMasked(kosm::DData& stream) {
  // Rewinds first, so the whole stream is read wherever the caller left its position.
  if (!stream.Seek(0, kosm::DData::kSeekBegin))
    l3dError(u8"ファイル \"%s\" の位置を設定できませんでした。", stream.GetName());
  const int32_t size = stream.GetSize();
  if (size < 0) l3dError(u8"ファイル \"%s\" のサイズを取得できませんでした。", stream.GetName());
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0) lfmReadMasked(bytes.data(), static_cast<uint32_t>(size), stream);
  return bytes;
}

// The byte code of a shader file of the default pack, read whole.
std::vector<uint8_t> readPackFile(const char* name) {
  kosm::DData stream;
  lfmOpenPackData(lfmDefaultPack, stream, name);
  std::vector<uint8_t> code = readPlain(stream);
  // The stream is closed before returning; the code goes back by value.
  stream.Close();
  return code;
}

// A shader record for byte code, made by the device's creator and listed on the device (so that a
// lost device releases it); a null record when the creator refuses the code.
template <typename Record, typename Shader, typename Create>
kosm::rcptr<Record> makeShader(L3DDevice* device, std::vector<Record*>& list,
                               const std::vector<uint8_t>& code, Create create) {
  Shader* shader = nullptr;
  // On refusal nothing is allocated or listed, and an empty rcptr goes back.
  if (create(code.data(), static_cast<uint32_t>(code.size()), &shader) != D3D_OK) return {};
  kosm::rcptr<Record> record;
  record.New();
  record->device = device;
  record->shader = shader;
  // Only the raw pointer is listed; the rcptr returned to the caller holds the record.
  list.push_back(record.Get());
  return record;
}

}  // namespace

L3DVBuffer::~L3DVBuffer() {
  // The buffer is released before unlisting; a record detached by the device has a null device and
  // is only freed.
  release(buffer);
  if (device) device->_RemoveVBuffer(this);
  device = nullptr;
}

void L3DVBuffer::SetData(const void* data, uint32_t bytes) {
  upload(*this, data, bytes, "L3DVBuffer::SetData");
}

void L3DVBuffer::_Reset() {
  // Managed buffers and records no longer on a device keep what they have.
  if (kind != kDynamic || !device) return;
  // The old buffer goes first; a failed creation leaves buffer null, so upload will skip it.
  release(buffer);
  if (device->GetDevice()->CreateVertexBuffer(size, device->_BufferUsage(true), fvf, D3DPOOL_DEFAULT, &buffer,
                                              nullptr) != D3D_OK) {
    buffer = nullptr;
    l3dError(u8"[L3DVBuffer::_Reset] ビデオメモリが不足しています");
  }
  // The new buffer holds nothing, so the flag tells the owner to fill it again.
  contentsLost = true;
}

L3DIBuffer::~L3DIBuffer() {
  release(buffer);
  if (device) device->_RemoveIBuffer(this);
  device = nullptr;
}

void L3DIBuffer::SetData(const void* data, uint32_t bytes) {
  upload(*this, data, bytes, "L3DIBuffer::SetData");
}

void L3DIBuffer::_Reset() {
  // Same rule as the vertex buffer: only dynamic records with a device are re-created, here with
  // 16-bit indices.
  if (kind != kDynamic || !device) return;
  release(buffer);
  if (device->GetDevice()->CreateIndexBuffer(size, device->_BufferUsage(true), D3DFMT_INDEX16,
                                             D3DPOOL_DEFAULT, &buffer, nullptr) != D3D_OK) {
    buffer = nullptr;
    l3dError(u8"[L3DIBuffer::_Reset] ビデオメモリが不足しています");
  }
  contentsLost = true;
}

L3DVShader::~L3DVShader() {
  release(shader);
  if (device) device->_RemoveVShader(this);
  device = nullptr;
}

L3DPShader::~L3DPShader() {
  release(shader);
  if (device) device->_RemovePShader(this);
  device = nullptr;
}

uint32_t L3DDevice::_BufferUsage(bool dynamic) const {
  // Write-only always. Software processing is added without kVertexShader, and dynamic is added on
  // request, so a dynamic buffer without kVertexShader gets all three.
  uint32_t usage = D3DUSAGE_WRITEONLY;
  if (!(flags_ & kVertexShader)) usage |= D3DUSAGE_SOFTWAREPROCESSING;
  if (dynamic) usage |= D3DUSAGE_DYNAMIC;
  return usage;
}

kosm::rcptr<L3DVBuffer> L3DDevice::_CreateVBuffer(uint32_t size, uint32_t fvf) {
  Direct3DVertexBuffer9* buffer = nullptr;
  // Made in the managed pool with static usage; the record's kind stays kManaged, so loss and
  // restore leave it alone.
  if (device_->CreateVertexBuffer(size, _BufferUsage(false), fvf, D3DPOOL_MANAGED, &buffer, nullptr) !=
      D3D_OK)
    l3dError(u8"[L3DDevice::_CreateVBuffer] ビデオメモリが不足しています");
  kosm::rcptr<L3DVBuffer> record;
  record.New();
  record->device = this;
  record->buffer = buffer;
  record->size = size;
  record->fvf = fvf;
  vBuffers_.push_back(record.Get());
  return record;
}

kosm::rcptr<L3DVBuffer> L3DDevice::CreateVBuffer(const void* data, uint32_t size, uint32_t fvf) {
  kosm::rcptr<L3DVBuffer> record = _CreateVBuffer(size, fvf);
  // The whole given size is uploaded, capped by upload at the record's size.
  record->buffer->SetPriority(0);
  record->SetData(data, size);
  return record;
}

kosm::rcptr<L3DIBuffer> L3DDevice::_CreateIBuffer(uint32_t size) {
  Direct3DIndexBuffer9* buffer = nullptr;
  if (device_->CreateIndexBuffer(size, _BufferUsage(false), D3DFMT_INDEX16, D3DPOOL_MANAGED, &buffer,
                                 nullptr) != D3D_OK)
    l3dError(u8"[L3DDevice::_CreateIBuffer] ビデオメモリが不足しています");
  kosm::rcptr<L3DIBuffer> record;
  record.New();
  record->device = this;
  record->buffer = buffer;
  record->size = size;
  iBuffers_.push_back(record.Get());
  return record;
}

kosm::rcptr<L3DIBuffer> L3DDevice::CreateIBuffer(const void* data, uint32_t size) {
  kosm::rcptr<L3DIBuffer> record = _CreateIBuffer(size);
  record->buffer->SetPriority(0);
  record->SetData(data, size);
  return record;
}

kosm::rcptr<L3DVShader> L3DDevice::CreateVShader(kosm::DData& stream) {
  kosm::rcptr<L3DVShader> record = makeShader<L3DVShader, Direct3DVertexShader9>(
      this, vShaders_, readMasked(stream),
      [this](const uint8_t* code, uint32_t size, Direct3DVertexShader9** out) {
        return device_->CreateVertexShader(code, size, out);
      });
  // The stream variants report a refused shader with l3dError.
  if (!record)
    l3dError(u8"[L3DDevice::CreateVShader] 頂点シェーダを作成できませんでした(%s)", stream.GetName());
  return record;
}

kosm::rcptr<L3DPShader> L3DDevice::CreatePShader(kosm::DData& stream) {
  kosm::rcptr<L3DPShader> record = makeShader<L3DPShader, Direct3DPixelShader9>(
      this, pShaders_, readMasked(stream),
      [this](const uint8_t* code, uint32_t size, Direct3DPixelShader9** out) {
        return device_->CreatePixelShader(code, size, out);
      });
  // Unlike the vertex shader message, this one does not name the stream.
  if (!record) l3dError(u8"[L3DDevice::CreatePShader] ピクセルシェーダを作成できませんでした");
  return record;
}

// The pack-file variants report nothing on refusal: callers get an empty rcptr and must check it.
kosm::rcptr<L3DVShader> L3DDevice::CreateVShaderFile(const char* name) {
  return makeShader<L3DVShader, Direct3DVertexShader9>(
      this, vShaders_, readPackFile(name),
      [this](const uint8_t* code, uint32_t size, Direct3DVertexShader9** out) {
        return device_->CreateVertexShader(code, size, out);
      });
}

kosm::rcptr<L3DPShader> L3DDevice::CreatePShaderFile(const char* name) {
  return makeShader<L3DPShader, Direct3DPixelShader9>(
      this, pShaders_, readPackFile(name),
      [this](const uint8_t* code, uint32_t size, Direct3DPixelShader9** out) {
        return device_->CreatePixelShader(code, size, out);
      });
}

void L3DDevice::SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) {
  device_->SetVertexShaderConstantF(start, data, count);
}

void L3DDevice::_RemoveVBuffer(L3DVBuffer* record) { unlist(vBuffers_, record); }
void L3DDevice::_RemoveIBuffer(L3DIBuffer* record) { unlist(iBuffers_, record); }
void L3DDevice::_RemoveVShader(L3DVShader* record) { unlist(vShaders_, record); }
void L3DDevice::_RemovePShader(L3DPShader* record) { unlist(pShaders_, record); }
void L3DDevice::_ReleaseVBuffers() { releaseAll(vBuffers_, &L3DVBuffer::buffer); }
void L3DDevice::_ReleaseIBuffers() { releaseAll(iBuffers_, &L3DIBuffer::buffer); }
void L3DDevice::_ReleaseVShaders() { releaseAll(vShaders_, &L3DVShader::shader); }
void L3DDevice::_ReleasePShaders() { releaseAll(pShaders_, &L3DPShader::shader); }

// Dynamic records lose their Direct3D buffer but stay listed, so _RestoreVBuffers can re-create
// them.
void L3DDevice::_LoseVBuffers() {
  for (L3DVBuffer* record : vBuffers_)
    if (record->kind == L3DVBuffer::kDynamic) release(record->buffer);
}
void L3DDevice::_LoseIBuffers() {
  for (L3DIBuffer* record : iBuffers_)
    if (record->kind == L3DIBuffer::kDynamic) release(record->buffer);
}
void L3DDevice::_RestoreVBuffers() {
  // _Reset itself skips managed records, so the whole list can be passed.
  for (L3DVBuffer* record : vBuffers_) record->_Reset();
}
void L3DDevice::_RestoreIBuffers() {
  for (L3DIBuffer* record : iBuffers_) record->_Reset();
}
