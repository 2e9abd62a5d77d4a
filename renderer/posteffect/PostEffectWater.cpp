// Water surfaces: the water state, the meshes built from model files, and their drawing over a copy
// of the picture drawn so far.
#include <bit>
#include <cstring>
#include <string>

#include "framework/file/velPath.h"
#include "framework/log/velLog.h"
#include "model3d/L3DObjectData.h"
#include "platform/CodePage.h"
#include "platform/d3d9/D3D9Device.h"
#include "render3d/core/LMat.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"
#include "render3d/device/L3DDevice.h"
#include "renderer/posteffect/PostEffect.h"
#include "renderer/L3DRenderer.h"

using namespace platform;

namespace {

// Stores the float's bit pattern low byte first, whatever the host's byte order, so the drawn
// bytes keep the 80-byte little-endian vertex layout.
void putF32(uint8_t* p, float v) {
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(bits);
  p[1] = static_cast<uint8_t>(bits >> 8);
  p[2] = static_cast<uint8_t>(bits >> 16);
  p[3] = static_cast<uint8_t>(bits >> 24);
}

}  // namespace

// Both noise textures are loaded before anything is written, and an existing state object is
// reused, so the returned pointer stays the same across calls until clearWater or release.
PostEffectWater* PostEffect::setWater(const PostEffectWaterDesc& desc) {
  if (!created_) return nullptr;
  kosm::rcptr<L3DTexture> noise0 = loadNoise(desc.noiseName0);
  kosm::rcptr<L3DTexture> noise1 = loadNoise(desc.noiseName1);
  if (!noise0 || !noise1) return nullptr;
  if (!water) water = std::make_unique<PostEffectWater>();
  PostEffectWater& w = *water;
  w.powerRedX = desc.powerRedX;
  w.powerRedY = desc.powerRedY;
  w.powerGreenX = desc.powerGreenX;
  w.powerGreenY = desc.powerGreenY;
  w.powerBlueX = desc.powerBlueX;
  w.powerBlueY = desc.powerBlueY;
  w.brightMin = desc.brightMin;
  // A range that is empty or reversed gives a scale of 0 instead of a division by zero or a
  // negative scale; for example min 0.2 and max 0.7 give 2.
  w.brightScale = desc.brightMax > desc.brightMin ? 1.0f / (desc.brightMax - desc.brightMin) : 0.0f;
  w.noise0 = noise0;
  // The scale is the reciprocal of the size: sizeX0 = 4 gives 0.25, so the noise repeats once
  // every 4 units of the source texture coordinate.
  w.scale0X = 1.0f / desc.sizeX0;
  w.scale0Y = 1.0f / desc.sizeY0;
  w.speed0X = desc.speedX0;
  w.speed0Y = desc.speedY0;
  w.offset0X = -w.speed0X;
  w.offset0Y = -w.speed0Y;
  w.noise1 = noise1;
  w.scale1X = 1.0f / desc.sizeX1;
  w.scale1Y = 1.0f / desc.sizeY1;
  w.speed1X = desc.speedX1;
  w.speed1Y = desc.speedY1;
  w.offset1X = -w.speed1X;
  w.offset1Y = -w.speed1Y;
  return water.get();
}

void PostEffect::clearWater() { water.reset(); }

std::unique_ptr<PostEffectWaterMesh> PostEffect::loadWaterMesh(const char16_t* folder, const char16_t* name) {
  char16_t resolved[128];
  // Both the resolved name and the composed path must fit 128 UTF-16 units.
  velPathResolve(resolved, folder, 128, name);
  char16_t path[128];
  velPathCompose(128, path, nullptr, resolved, u"dgo");
  // The pack is searched by the multibyte form of the composed path.
  const std::string file = utf16ToMultiByte(path);
  if (!lfmIsPackDataExist(lfmDefaultPack, file.c_str())) {
    // As the loader does: the framework's error entry, and the run ends even if the log's hook returns.
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s]  Object Data \"%ls\" isn't exist.", "dv3dLoadObjectData", path);
    l3dThrowExceptGame();
  }
  kosm::DData stream;
  lfmOpenPackData(lfmDefaultPack, stream, file.c_str());
  kosm::rcptr<L3DObjectData> data;
  data.New();
  // The stream is closed once loading is done; the loaded data lives on in the counted pointer
  // until buildWaterMesh returns.
  data->Load(stream);
  stream.Close();
  return buildWaterMesh(*data);
}

std::unique_ptr<PostEffectWaterMesh> PostEffect::buildWaterMesh(L3DObjectData& data) {
  // Totals first, wide enough that no count of the data can wrap them.
  uint64_t vertexTotal = 0, indexTotal = 0;
  for (auto it = data.parts.Begin(); it != data.parts.End(); it = data.parts.Next(it)) {
    kosm::rcptr<L3DPartData> part = data.parts.GetData(it);
    for (uint32_t m = 0; m < part->materialCount; ++m) {
      vertexTotal += part->materials[m].vrefCount;
      indexTotal += part->materials[m].indexCount;
    }
  }
  // The 16-bit indices cannot address more; drawing such a mesh would join unrelated vertices.
  if (vertexTotal > PostEffectWaterMesh::kMaxVertices) {
    l3dLog(0, u8"[PostEffect::loadWaterMesh] 頂点数が多すぎます(%llu)",
           static_cast<unsigned long long>(vertexTotal));
    return nullptr;
  }
  auto mesh = std::make_unique<PostEffectWaterMesh>();
  mesh->vertexCount = static_cast<uint32_t>(vertexTotal);
  mesh->source.resize(mesh->vertexCount);
  mesh->indexCount = 0;
  mesh->indices.reserve(indexTotal);

  // The offset of the current material's first vertex in the joined mesh: materials of 3 and 5
  // vertices start at 0 and 3.
  uint32_t base = 0;
  for (auto it = data.parts.Begin(); it != data.parts.End(); it = data.parts.Next(it)) {
    kosm::rcptr<L3DPartData> part = data.parts.GetData(it);
    for (uint32_t m = 0; m < part->materialCount; ++m) {
      const L3D_PARTDATA_MAT& mat = part->materials[m];
      for (uint32_t i = 0; i < mat.vrefCount; ++i) {
        const L3D_PARTDATA_VREF& ref = mat.vrefs[i];
        // The model loader checks these as well; a mesh never reads past the part's arrays.
        if (ref.position >= mat.positionCount || ref.color >= part->colorCount || ref.uv >= part->uvCount) {
          l3dLog(0, u8"[PostEffect::loadWaterMesh] 頂点の参照が範囲外です(%u)", i);
          // Returning here drops the partly filled mesh; the caller gets null and nothing else.
          return nullptr;
        }
        PostEffectWaterVertex& v = mesh->source[base + i];
        const L3D_VEC3& p = mat.positions[ref.position];
        v.position[0] = p.x;
        v.position[1] = p.y;
        v.position[2] = p.z;
        v.diffuse = part->colors[ref.color];
        const L3D_UV& uv = part->uvs[ref.uv];
        // Every set gets the model's single uv; only sets 0 and 1 are later rewritten, and the
        // rest keep it.
        for (auto& set : v.tex) {
          set[0] = uv.u;
          set[1] = uv.v;
        }
      }
      for (uint32_t i = 0; i < mat.indexCount; ++i) {
        // An index must stay inside its own material's vertices, so after adding base it never
        // points into another material.
        if (mat.indices[i] >= mat.vrefCount) {
          l3dLog(0, u8"[PostEffect::loadWaterMesh] インデックスが範囲外です(%u)", mat.indices[i]);
          return nullptr;
        }
        // Index 2 of the second material in the example above becomes 5; since every sum is below
        // vertexTotal, which is at most 65536, the mask leaves the value unchanged.
        mesh->indices.push_back(static_cast<uint16_t>((mat.indices[i] + base) & 0xFFFFu));
      }
      // Strips and other primitive types are joined as triangle lists, as the surfaces are drawn.
      base += mat.vrefCount;
    }
  }
  mesh->indexCount = static_cast<uint32_t>(mesh->indices.size());
  // The size_t product keeps 65536 * 80 from being computed in 32 bits.
  mesh->drawn.resize(size_t(mesh->vertexCount) * kPostEffectVertexSize);
  postEffectStoreVertices(mesh->drawn.data(), mesh->source.data(), mesh->vertexCount);
  return mesh;
}

// Reads always come from the untouched source, so repeated calls never compound the scroll: source
// u 0.5, scale 0.25 and offset -0.01 always give 0.115.
void PostEffect::_rewriteWaterVertices(PostEffectWaterMesh& mesh, const PostEffectWater& w) {
  for (uint32_t i = 0; i < mesh.vertexCount; ++i) {
    const PostEffectWaterVertex& s = mesh.source[i];
    uint8_t* d = mesh.drawn.data() + size_t(i) * kPostEffectVertexSize;
    // Bytes 16 to 23 hold set 0 and bytes 24 to 31 hold set 1, following the position and diffuse
    // fields.
    putF32(d + 16, s.tex[0][0] * w.scale0X + w.offset0X);
    putF32(d + 20, s.tex[0][1] * w.scale0Y + w.offset0Y);
    putF32(d + 24, s.tex[1][0] * w.scale1X + w.offset1X);
    putF32(d + 28, s.tex[1][1] * w.scale1Y + w.offset1Y);
  }
}

void PostEffect::drawWater(PostEffectWaterMesh& mesh) {
  if (!created_ || !water || !renderer || !device->GetDevice()) return;
  // Counts that disagree with the vectors' sizes would make the draw or the rewrite read past
  // them, so such a mesh is skipped.
  if (mesh.drawn.size() < size_t(mesh.vertexCount) * kPostEffectVertexSize ||
      mesh.source.size() < mesh.vertexCount || mesh.indices.size() < mesh.indexCount)
    return;
  const PostEffectWater& w = *water;
  // The picture drawn so far is copied to the work target and sampled at stage 0, because the back
  // buffer being drawn to cannot also be read.
  work->CopyBackBuffer();

  _rewriteWaterVertices(mesh, w);

  // Clip space to the screen copy's texture coordinates: ((x + w) / 2, (w - y) / 2, z, w).
  LMat translate = LMat::Identity();
  translate(3, 0) = 1.0f;
  translate(3, 1) = -1.0f;
  LMat scale;
  LMat::Scaling(scale, 0.5f, -0.5f, 1.0f);
  LMat screen;
  // With the row-vector matrices, a clip x of -w maps to 0 and w to w, so after the divide the
  // screen spans 0 to 1; a clip y of w, the top, maps to 0.
  LMat::Multiply(screen, renderer->viewProjection, translate);
  LMat::Multiply(screen, screen, scale);
  LMat screenT;
  LMat::Transpose(screenT, screen);

  // These are the Direct3D 9 address modes: the screen copy is clamped so refraction at an edge
  // does not read the opposite side, and the noise wraps so that it tiles as it scrolls.
  constexpr uint32_t kWrap = 1, kClamp = 3;
  device->ResetStates();
  device->wantedFVF = kPostEffectVertexFvf;
  // The surface leaves the depth buffer as it was.
  device->SetStateRender(D3DRS_ZWRITEENABLE, 0);
  device->SetStateTexture(0, work->texture);
  device->SetStateTexture(1, w.noise0->texture);
  device->SetStateTexture(2, w.noise1->texture);
  device->SetStateSampler(0, D3DSAMP_ADDRESSU, kClamp);
  device->SetStateSampler(0, D3DSAMP_ADDRESSV, kClamp);
  for (uint32_t stage = 1; stage <= 2; ++stage) {
    device->SetStateSampler(stage, D3DSAMP_ADDRESSU, kWrap);
    device->SetStateSampler(stage, D3DSAMP_ADDRESSV, kWrap);
  }
  // The vertex shader gets the view-projection matrix in registers 0 to 3 and the screen-copy
  // mapping in registers 4 to 7, both transposed.
  device->SetVertexShaderConstantF(0, &renderer->viewProjectionT.m[0][0], 4);
  device->SetVertexShaderConstantF(4, &screenT.m[0][0], 4);
  device->SetVertexShader(false, shaders.vertex[PostEffectShaders::kWaterVs]->shader);
  const float c0[4] = {w.powerRedX, w.powerRedY, w.powerGreenX, w.powerGreenY};
  const float c1[4] = {w.powerBlueX, w.powerBlueY, w.brightMin, w.brightScale};
  device->GetDevice()->SetPixelShaderConstantF(0, c0, 1);
  device->GetDevice()->SetPixelShaderConstantF(1, c1, 1);
  device->SetPixelShader(shaders.pixel[PostEffectShaders::kWater]->shader);
  device->FlushStates();
  // Only whole triangles are drawn: an indexCount of 7 draws 2 and ignores the last index.
  if (mesh.vertexCount != 0 && mesh.indexCount / 3 != 0)
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, mesh.vertexCount, mesh.indexCount / 3,
                                   mesh.indices.data(), mesh.drawn.data(), kPostEffectVertexSize);
  // The shaders are unbound so that drawing after the water does not run with them.
  device->SetVertexShader(false, nullptr);
  device->SetPixelShader(nullptr);
}
