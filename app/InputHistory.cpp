/*
 * Records a controller's per-frame input as run-length entries and writes them to a replay file.
 * inputStateMask packs three 16-button arrays into one mask. record appends an entry only when the
 * mask, or with kStatesAndValues the 16 values, differ from the last entry; otherwise it raises
 * that entry's repeat. Entries and values sit in fixed-size blocks, so stored entries never move
 * while last and lastValues point at them.
 */
#include "app/InputHistory.h"

#include <cstring>

#include "framework/file/velFile.h"
#include "framework/log/velLog.h"

namespace {

constexpr char16_t kFileError[] = u"Error: [%s] ファイル操作でエラーが発生しました。";

void check(int32_t result, const char* operation) {
  if (result < 0) velLogPrintf(VEL_LOG_ERROR, kFileError, operation);
}

}  // namespace

// Bits 0-15 take event, 16-31 status and 32-47 intr: button 2 set in event and status gives bits 2
// and 18, mask 0x40004.
uint64_t inputStateMask(const uint8_t* event, const uint8_t* status, const uint8_t* intr) {
  uint64_t mask = 0;
  for (uint32_t b = 0; b < 16; ++b) {
    if (event[b]) mask |= uint64_t{1} << b;
    if (status[b]) mask |= uint64_t{1} << (16 + b);
    if (intr[b]) mask |= uint64_t{1} << (32 + b);
  }
  return mask;
}

ControllerHistory::ControllerHistory(uint32_t historyKind) : kind(historyKind) {}

void ControllerHistory::record(uint64_t mask, const float* values) {
  const bool withValues = kind == kStatesAndValues;
  if (last && last->mask == mask) {
    // Exact comparison of the values: any change is a new state.
    bool same = true;
    for (uint32_t b = 0; withValues && b < 16 && same; ++b) same = lastValues[b] == values[b];
    if (same) {
      ++last->repeat;
      return;
    }
  }
  // When the current block is full a new one is added, with a matching value block only when
  // values are recorded.
  if (used == kBlockEntries) {
    blocks.push_back(std::make_unique<InputHistoryEntry[]>(kBlockEntries));
    if (withValues) valueBlocks.push_back(std::make_unique<float[]>(kBlockEntries * 16));
    used = 0;
  }
  InputHistoryEntry& entry = blocks.back()[used];
  // repeat counts frames beyond the first: an entry held for 3 frames ends with repeat 2.
  entry.repeat = 0;
  entry.mask = mask;
  last = &entry;
  if (withValues) {
    lastValues = &valueBlocks.back()[used * 16];
    std::memcpy(lastValues, values, 16 * sizeof(float));
  }
  ++used;
}

uint32_t ControllerHistory::entryCount() const {
  if (blocks.empty()) return 0;
  // Every block but the last is full: with two blocks and used at 5, the count is kBlockEntries
  // plus 5.
  return static_cast<uint32_t>(blocks.size() - 1) * kBlockEntries + used;
}

const InputHistoryEntry& ControllerHistory::entry(uint32_t index) const {
  return blocks[index / kBlockEntries][index % kBlockEntries];
}

const float* ControllerHistory::values(uint32_t index) const {
  if (kind != kStatesAndValues) return nullptr;
  return &valueBlocks[index / kBlockEntries][(index % kBlockEntries) * 16];
}

// Layout: kind, entry count, then for each entry repeat as U32 and mask as U64, followed by 16 F32
// values only for kStatesAndValues; a failed write is logged and writing goes on.
void ControllerHistory::write(VelFile* file) const {
  const uint32_t n = entryCount();
  check(velFileWriteU32(file, kind), "File::writeU32");
  check(velFileWriteU32(file, n), "File::writeU32");
  for (uint32_t i = 0; i < n; ++i) {
    const InputHistoryEntry& e = entry(i);
    check(velFileWriteU32(file, e.repeat), "File::writeU32");
    check(velFileWriteU64(file, e.mask), "File::writeU64");
    if (const float* v = values(i)) {
      for (uint32_t b = 0; b < 16; ++b) check(velFileWriteF32(file, v[b]), "File::writeF32");
    }
  }
}
