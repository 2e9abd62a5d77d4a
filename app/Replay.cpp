/*
 * Writes and reads the replay header (game version, seed) and reads one controller record into
 * ReplayData. The header comes first in the file, so replayReadHeader runs before the per-player
 * ReplayData::read calls. A record's entry count is bounded by the bytes between the current
 * position and the end before the entries vector is sized. Any short read clears what was read and
 * logs the primitive that failed.
 */
#include "app/Replay.h"

#include <bit>

#include "framework/file/velFile.h"
#include "framework/log/velLog.h"

namespace {

constexpr char16_t kFileError[] = u"Error: [%s] ファイル操作でエラーが発生しました。";
// A read past the end of a replay: the entry names the file.
constexpr char16_t kReplayEnded[] =
    u"Error: [%s] ファイル操作でエラーが発生しました。 \"%ls\": the replay file ends early.";

// Bytes of one entry in the file: repeat, mask and, for kind 2, the 16 values.
uint64_t entrySize(uint32_t kind) { return kind == ControllerHistory::kStatesAndValues ? 4 + 8 + 64 : 4 + 8; }

// The read that fails first inside an entry cut off after `offset` bytes.
const char* failingRead(uint64_t offset) {
  // Example for kind 2 (76-byte entries): with n = 2 and 80 bytes left, 80 % 76 = 4, so the cut
  // falls inside the mask and readU64 is named.
  if (offset < 4) return "File::readU32";
  if (offset < 12) return "File::readU64";
  return "File::readF32";
}

bool readF32(VelFile* file, float* value) {
  uint32_t bits = 0;
  if (velFileReadU32(file, &bits) < 0) return false;
  *value = std::bit_cast<float>(bits);
  return true;
}

}  // namespace

void ReplayData::read(VelFile* file) {
  // Reset first, so every early return leaves an empty record with count 0.
  kind = 0;
  count = 0;
  entries.clear();
  values.clear();
  current = 0;
  uint32_t n = 0;
  if (velFileReadU32(file, &kind) < 0 || velFileReadU32(file, &n) < 0) {
    velLogPrintf(VEL_LOG_ERROR, kReplayEnded, "File::readU32", velFileGetName(file));
    return;
  }
  if (kind != ControllerHistory::kStates && kind != ControllerHistory::kStatesAndValues) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] 不明なリプレイ種別です(%u)",
                 "ControllerReplay::ControllerReplay", kind);
    return;
  }
  // The count comes from the file: check it against what is really there before reserving.
  uint64_t size = 0;
  uint64_t position = 0;
  if (velFileGetSize(file, &size) < 0 || velFileTell(file, &position) < 0 || position > size) {
    velLogPrintf(VEL_LOG_ERROR, kFileError, "File::readU32");
    return;
  }
  const uint64_t remaining = size - position;
  const uint64_t unit = entrySize(kind);
  // Computed in 64 bits: n up to 2^32 - 1 times 76 cannot overflow.
  if (uint64_t{n} * unit > remaining) {
    velLogPrintf(VEL_LOG_ERROR, kReplayEnded, failingRead(remaining % unit), velFileGetName(file));
    return;
  }
  entries.resize(n);
  // Sized for all entries up front, so entry i's 16 values sit at i * 16.
  if (kind == ControllerHistory::kStatesAndValues) values.assign(static_cast<size_t>(n) * 16, 0.0f);
  for (uint32_t i = 0; i < n; ++i) {
    InputHistoryEntry& e = entries[i];
    e = InputHistoryEntry{};
    const char* failed = nullptr;
    if (velFileReadU32(file, &e.repeat) < 0) {
      failed = "File::readU32";
    } else if (velFileReadU64(file, &e.mask) < 0) {
      failed = "File::readU64";
    } else if (kind == ControllerHistory::kStatesAndValues) {
      for (uint32_t b = 0; b < 16; ++b) {
        if (!readF32(file, &values[static_cast<size_t>(i) * 16 + b])) {
          failed = "File::readF32";
          break;
        }
      }
    }
    // Both vectors are cleared, so no partly read record is left behind and count stays 0.
    if (failed) {
      entries.clear();
      values.clear();
      velLogPrintf(VEL_LOG_ERROR, kReplayEnded, failed, velFileGetName(file));
      return;
    }
  }
  // count is set only after every entry has been read.
  count = n;
}

void replayWriteHeader(VelFile* file, uint32_t gameVersion, uint32_t seed) {
  if (velFileWriteU32(file, gameVersion) < 0 || velFileWriteU32(file, seed) < 0) {
    velLogPrintf(VEL_LOG_ERROR, kFileError, "File::writeU32");
  }
}

bool replayReadHeader(VelFile* file, uint32_t gameVersion, const char* where, uint32_t* seed) {
  uint32_t version = 0;
  uint32_t stored = 0;
  if (velFileReadU32(file, &version) < 0 || velFileReadU32(file, &stored) < 0) {
    velLogPrintf(VEL_LOG_ERROR, kReplayEnded, "File::readU32", velFileGetName(file));
    return false;
  }
  // A matching version is the only case in which the stored seed is handed back.
  if (version != gameVersion) {
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] リプレイデータのバージョンが異なります", where);
    return false;
  }
  *seed = stored;
  return true;
}
