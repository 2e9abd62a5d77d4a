// The device's vertex and index buffers and shaders. Each record is held by its user through a
// kosm::rcptr and listed in its device without a reference, so the device can release every Direct3D
// object when it is released and re-create dynamic (default-pool) buffers after a lost device.
// After L3DDevice::Release a record has no device and no Direct3D object; its destructor only frees it.
#pragma once

#include <cstdint>

#include "platform/d3d9/D3D9Device.h"

class L3DDevice;

class L3DVBuffer {
 public:
  static constexpr uint32_t kManaged = 0, kDynamic = 1;
  L3DVBuffer() = default;
  L3DVBuffer(const L3DVBuffer&) = delete;
  L3DVBuffer& operator=(const L3DVBuffer&) = delete;
  ~L3DVBuffer();
  // Copies the smaller of size and the buffer's size; the rest keeps its contents.
  void SetData(const void* data, uint32_t size);
  // After a successful device reset: a dynamic buffer is made again, empty.
  void _Reset();

  L3DDevice* device = nullptr;
  platform::Direct3DVertexBuffer9* buffer = nullptr;
  uint32_t kind = kManaged;
  uint32_t size = 0;
  uint32_t fvf = 0;
  bool contentsLost = false;
};

class L3DIBuffer {
 public:
  static constexpr uint32_t kManaged = 0, kDynamic = 1;
  L3DIBuffer() = default;
  L3DIBuffer(const L3DIBuffer&) = delete;
  L3DIBuffer& operator=(const L3DIBuffer&) = delete;
  ~L3DIBuffer();
  void SetData(const void* data, uint32_t size);
  void _Reset();

  L3DDevice* device = nullptr;
  platform::Direct3DIndexBuffer9* buffer = nullptr;  // 16-bit indices
  uint32_t kind = kManaged;
  uint32_t size = 0;
  bool contentsLost = false;
};

class L3DVShader {
 public:
  L3DVShader() = default;
  L3DVShader(const L3DVShader&) = delete;
  L3DVShader& operator=(const L3DVShader&) = delete;
  ~L3DVShader();

  L3DDevice* device = nullptr;
  platform::Direct3DVertexShader9* shader = nullptr;
};

class L3DPShader {
 public:
  L3DPShader() = default;
  L3DPShader(const L3DPShader&) = delete;
  L3DPShader& operator=(const L3DPShader&) = delete;
  ~L3DPShader();

  L3DDevice* device = nullptr;
  platform::Direct3DPixelShader9* shader = nullptr;
};
