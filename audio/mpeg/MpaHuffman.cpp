// Layer III Huffman decoding by multi-level table lookup. The lookup tables are built once from the
// standard's code lists: a level looks at up to 8 bits; an entry is a value with its code length
// within the level, or the start and width of the next level's table.
#include <algorithm>
#include <vector>

#include "audio/mpeg/MpaDecoder.h"
#include "audio/mpeg/MpaTables.h"

namespace kosm {
namespace {

constexpr int kLevelBits = 8;

struct Code {
  uint32_t bits;
  int length;
  uint32_t value;
};

struct Lookup {
  int rootBits = 0;
  std::vector<uint32_t> entries;
};

// Fills entries[base ..] for codes whose first `consumed` bits are already matched.
void buildLevel(std::vector<uint32_t>& entries, size_t base, int width, const std::vector<Code>& codes,
                int consumed) {
  std::vector<std::vector<Code>> longer(size_t(1) << width);
  for (const Code& c : codes) {
    const int rest = c.length - consumed;
    const uint32_t restBits = c.bits & ((1u << rest) - 1);
    if (rest <= width) {
      const uint32_t first = restBits << (width - rest);
      for (uint32_t i = 0; i < (1u << (width - rest)); ++i)
        entries[base + first + i] = uint32_t(rest) << 8 | c.value;
    } else {
      longer[restBits >> (rest - width)].push_back(c);
    }
  }
  for (size_t prefix = 0; prefix < longer.size(); ++prefix) {
    if (longer[prefix].empty()) continue;
    int deepest = 0;
    for (const Code& c : longer[prefix]) deepest = std::max(deepest, c.length - consumed - width);
    const int subWidth = std::min(deepest, kLevelBits);
    const size_t subBase = entries.size();
    entries.resize(subBase + (size_t(1) << subWidth), uint32_t(subWidth) << 8);
    entries[base + prefix] = kMpaHuffPointer | uint32_t(subWidth) << 16 | uint32_t(subBase);
    buildLevel(entries, subBase, subWidth, longer[prefix], consumed + width);
  }
}

struct Lookups {
  Lookup table[34];
  Lookups() {
    for (int t = 0; t < 34; ++t) {
      const MpaHuffCodes& h = kMpaHuffCodes[t];
      if (h.size == 0) continue;
      std::vector<Code> codes;
      const int count = t >= 32 ? 16 : h.size * h.size;
      int longest = 0;
      for (int i = 0; i < count; ++i) {
        const uint32_t value = t >= 32 ? uint32_t(i) : uint32_t(i / h.size) << 4 | uint32_t(i % h.size);
        codes.push_back({h.codes[i], h.lengths[i], value});
        longest = std::max(longest, int(h.lengths[i]));
      }
      Lookup& l = table[t];
      l.rootBits = std::min(longest, kLevelBits);
      // Unused entries (none for complete codes) decode as value 0 over the whole level.
      l.entries.assign(size_t(1) << l.rootBits, uint32_t(l.rootBits) << 8);
      buildLevel(l.entries, 0, l.rootBits, codes, 0);
    }
  }
};

const Lookups& lookups() {
  static const Lookups built;
  return built;
}

}  // namespace

void mpaHuffPrepare() { lookups(); }

MpaHuffTable mpaHuffTable(int table) {
  const Lookup& l = lookups().table[table];
  return {l.entries.data(), uint32_t(l.rootBits)};
}

uint32_t mpaHuffDecode(MpaBits& bits, int table) { return mpaHuffDecode(bits, mpaHuffTable(table)); }

}  // namespace kosm
