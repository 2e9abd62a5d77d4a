// Replay files: the game version and the random seed (u32 each, most significant byte first), then one
// controller record per player in player order (see InputHistory.h). ReplayData is one record read
// back for playback. Replay files are untrusted: a record's entry count is bounded by the bytes the
// file really holds before anything is allocated, and damage is a fatal, logged file error.
#pragma once

#include <cstdint>
#include <vector>

#include "app/InputHistory.h"

struct VelFile;

struct ReplayData {
  uint32_t kind = 0;
  uint32_t count = 0;
  std::vector<InputHistoryEntry> entries;
  std::vector<float> values;  // kind 2 only: 16 per entry
  uint32_t current = 0;

  // Reads the next controller record of the file. Failed reads log "File::readU32", "File::readU64"
  // or "File::readF32"; a kind other than 1 or 2 logs the unknown-kind error. All are fatal; should
  // the log hook return, the data is left empty (the first playback frame then fails).
  void read(VelFile* file);
};

// Writes the file header; a failed write is a fatal file error.
void replayWriteHeader(VelFile* file, uint32_t gameVersion, uint32_t seed);
// Reads the file header and checks its version against gameVersion: a failed read and a differing
// version are fatal (the latter names `where`). True with the stored seed when both pass.
bool replayReadHeader(VelFile* file, uint32_t gameVersion, const char* where, uint32_t* seed);
