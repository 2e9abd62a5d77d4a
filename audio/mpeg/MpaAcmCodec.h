// MPEG audio inside WAVE and AVI files: the codec registry's converter for format tags 0x55
// (Layer III) and 0x50 (Layers I and II), decoding with the project's own MPEG audio decoder.
#pragma once

namespace kosm {

// Registers the converter for both tags (once; later calls do nothing).
void mpaRegisterAcmCodecs();

}  // namespace kosm
