// kosm::DMFile: a read-only "DMF " archive. Only the index is read; every entry is a bounded view of
// the archive's stream, so entry data is never copied and entry streams stay valid after the archive
// object is gone (they share the file and lock of the stream the archive was opened from).
//
// Layout (little-endian, offsets from the start of that stream): "DMF ", u32 count, then per entry
// u32 name length (at most 263), the name bytes (no terminator), u32 data offset, u32 data size.
// Names are matched without regard to ASCII case; double-byte characters are kept as they are.
#pragma once

#include <cstdint>
#include <string>

#include "base/DData.h"
#include "base/DList.h"
#include "base/DObject.h"
#include "base/DSection.h"
#include "base/rcptr.h"

namespace kosm {

class DMFile : public DObject {
 public:
  struct DMFileINFO {
    uint32_t nameLength = 0;
    char name[264] = {};  // lower-cased, terminated
    uint8_t hash = 0;     // byte sum of `name` modulo 256
    DData view;           // the entry's data, named "<archive> | <entry>"
    DMFileINFO* next = nullptr;
  };

  DMFile();
  ~DMFile() override;
  DMFile(const DMFile&) = delete;
  DMFile& operator=(const DMFile&) = delete;

  // Opens the path for reading and reads its index; the archive keeps the file open through views.
  bool OpenFile(const rcptr<char>& path);
  // Reads the index of an open stream. False for a bad magic, a bad or duplicate entry, or an index
  // that does not fit the stream; a read error is thrown on instead when the stream's throw flag
  // was set. Opening an archive that is already open closes it and fails.
  bool Open(DData& stream);
  // The entry record, or null when the archive is closed or has no such name.
  DMFileINFO* Find(const rcptr<char>& name);
  // Makes the closed target stream a view of the entry's data.
  bool OpenEntry(DData& target, DMFileINFO* entry);
  bool OpenData(DData& target, const rcptr<char>& name);

  bool IsOpen() const { return open; }
  uint32_t GetCount() const { return entries.GetCount(); }

  // Lower-cases A-Z in place up to the terminator, keeping double-byte characters whole, and
  // returns the length and the byte sum modulo 256.
  static uint32_t LowerName(char* name, uint8_t* hash);

 private:
  void Clear();
  bool ReadIndex(DData& stream, bool rememberedThrow);

  bool open = false;
  DData archive;
  DSection lock;
  DList<DMFileINFO> entries;
  DMFileINFO* chains[256] = {};
  std::string archiveName;  // the stream's name, whole: the folder in front of it is the machine's
};

}  // namespace kosm
