// The game layer's loaders: the battle and map engines and the post effects load models, textures
// and sound-effect groups by UTF-16 name through these calls. Names are paths relative to the game
// data; their multibyte forms (the pack layer's names) are cut to 127 bytes, composed UTF-16 paths to
// 128 units. Files come from the default pack (lfmDefaultPack).
//
// `System` stands for the application of the moment: the loaders reach the current renderer (its
// device, name registry, effect manager and sound-effect manager) through the 3D service. Loading
// with no renderer, or one without a device, is fatal. Main thread only; the loaders keep no state.
#pragma once

#include <cstdint>

#include "base/rcptr.h"
#include "render3d/device/L3DTexture.h"

class L3DRenderer;
class System;

// Room for a multibyte name (127 bytes and the NUL) and for a composed UTF-16 path (128 units).
constexpr uint32_t kDv3dNameSize = 128;
constexpr uint32_t kDv3dPathSize = 128;

// The multibyte form of a UTF-16 name, cut to 127 bytes without splitting a double-byte character;
// null gives the empty name.
void dv3dToMultiByte(const char16_t* text, char (&out)[kDv3dNameSize]);

// The renderer the loaders use for this application (fatal when there is none or it has no
// device); `who` names the caller in the report.
L3DRenderer& dv3dGetRenderer(System* system, const char* who);

// The device texture of a file of the default pack, loaded once per device.
void dv3dLoadTexture(System* system, const char16_t* name, kosm::rcptr<L3DTexture>& result, bool mipmap);
// As dv3dLoadTexture with the name resolved against the folder first.
void dv3dLoadTextureFromDir(const char16_t* name, const char16_t* folder, kosm::rcptr<L3DTexture>& result,
                            System* system, bool mipmap);
