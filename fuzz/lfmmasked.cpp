// The 3D layer's masked readers over untrusted bytes. The input's first byte is the number of reads
// (at most 32), the next bytes choose them; the rest is the masked stream. A bad stream must end in
// the layer's fatal report (LExceptGame), never read or write outside what is there.
#include <cstdint>
#include <cstring>

#include "fuzz/FuzzBase.h"
#include "app/LExceptGame.h"
#include "base/DData.h"
#include "base/DString.h"
#include "render3d/core/l3dReport.h"
#include "render3d/core/lfm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t reads = data[0] % 33;
  if (size < 1 + reads) return 0;
  const uint8_t* ops = data + 1;
  l3dReportFlags = 0;  // reports only reach the log
  l3dLogLevel = 0;
  kosm::DData stream;
  fuzzbase::open(stream, data + 1 + reads, size - 1 - reads);
  uint8_t block[64] = {};
  uint32_t sink = 0;
  try {
    for (size_t i = 0; i < reads; ++i) {
      const uint8_t op = ops[i];
      switch (op & 7) {
        case 0:
          sink += lfmReadMaskedU32(stream);
          break;
        case 1: {
          const float f = lfmReadMaskedF32(stream);
          uint32_t bits;
          std::memcpy(&bits, &f, 4);
          sink += bits;
          break;
        }
        case 2:
          sink += lfmReadMaskedU8(stream);
          break;
        case 3: {
          kosm::DString s;
          lfmReadMaskedString(stream, s);
          sink += uint32_t(std::strlen(s.Get())) + s.GetLength();
          break;
        }
        case 4: {
          LFM_POINTER p;
          lfmReadMaskedPointer(stream, p, block, sizeof block);
          const auto* at = static_cast<const uint8_t*>(p.pointer);
          if (at && at < block + sizeof block) sink += *at;  // inside the block whenever not at its end
          break;
        }
        case 5: {
          // Up to 1,147 bytes, so runs past the 256-byte mask cycle are read as well.
          uint8_t buffer[31 * 37];
          const uint32_t count = uint32_t(op >> 3) * 37;
          sink += lfmReadMasked(buffer, count, stream);
          for (uint32_t k = 0; k < count; ++k) sink += buffer[k];
          break;
        }
        default:
          stream.Seek(op >> 3, kosm::DData::kSeekBegin);
          break;
      }
    }
  } catch (const LExceptGame&) {
  }
  l3dTermCommon();
  return sink == 0xFFFFFFFFu ? 1 : 0;
}
