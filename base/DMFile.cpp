#include "base/DMFile.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/DBytes.h"
#include "base/DExcept.h"
#include "platform/CodePage.h"

namespace kosm {

namespace {

constexpr uint8_t kMagic[4] = {'D', 'M', 'F', ' '};
constexpr uint32_t kMaxName = 263;
constexpr uint32_t kMinEntry = 12;  // length, offset and size of an entry with an empty name

// Reads exactly n bytes or throws: the index is read with the stream's throw flag set, and a short
// read counts as a read error too.
void readExact(DData& stream, void* buffer, uint32_t n) {
  if (stream.Read(buffer, n) != int32_t(n)) throw DExceptFile();
}

}  // namespace

DMFile::DMFile() = default;

DMFile::~DMFile() { Clear(); }

uint32_t DMFile::LowerName(char* name, uint8_t* hash) {
  uint32_t sum = 0;
  uint32_t i = 0;
  while (name[i] != '\0') {
    uint8_t c = uint8_t(name[i]);
    // A lead byte directly before the terminator is a byte of its own: never step over the end.
    if (platform::isLeadByte(c) && name[i + 1] != '\0') {
      sum += c + uint8_t(name[i + 1]);
      i += 2;
      continue;
    }
    if (c >= 'A' && c <= 'Z') {
      c = uint8_t(c - 'A' + 'a');
      name[i] = char(c);
    }
    sum += c;
    ++i;
  }
  if (hash != nullptr) *hash = uint8_t(sum & 0xFF);
  return i;
}

void DMFile::Clear() {
  open = false;
  {
    DSectionLock hold(lock);
    entries.Clear();
    std::memset(chains, 0, sizeof chains);
  }
  archive.Close();
}

bool DMFile::OpenFile(const rcptr<char>& path) {
  DData stream;
  if (!stream.Open(path, DData::kRead)) return false;
  return Open(stream);
}

bool DMFile::Open(DData& stream) {
  const bool remembered = stream.GetThrow();
  if (open) {
    Clear();
    stream.SetThrow(remembered);
    return false;
  }
  open = true;
  std::memset(chains, 0, sizeof chains);
  stream.SetThrow(true);
  archiveName = stream.GetName();
  bool ok;
  try {
    ok = ReadIndex(stream, remembered);
  } catch (const DExceptFile&) {
    if (remembered) throw;  // the archive stays as far as it got; the destructor cleans it up
    ok = false;
  }
  if (!ok) Clear();
  stream.SetThrow(remembered);
  return ok;
}

bool DMFile::ReadIndex(DData& stream, bool rememberedThrow) {
  stream.Seek(0, DData::kSeekBegin);
  uint8_t header[8];
  readExact(stream, header, 8);
  if (std::memcmp(header, kMagic, 4) != 0) return false;
  if (!archive.OpenSub(stream, 0, DData::kUnbounded)) return false;

  // Every count, offset and size is checked against what the stream really holds.
  const int32_t streamSize = stream.GetSize();
  if (streamSize < 8) throw DExceptFile();
  const uint32_t size = uint32_t(streamSize);
  const uint32_t count = DLoadU32LE(header + 4);
  if (count > (size - 8) / kMinEntry) throw DExceptFile();  // the index cannot fit: a truncated archive

  for (uint32_t n = 0; n < count; ++n) {
    uint8_t word[8];
    readExact(stream, word, 4);
    const uint32_t length = DLoadU32LE(word);
    if (length > kMaxName) throw DExceptFile();
    char name[264];
    readExact(stream, name, length);
    name[length] = '\0';
    uint8_t hash = 0;
    const uint32_t nameLength = LowerName(name, &hash);
    readExact(stream, word, 8);
    DByteReader place(word, 8);
    const uint32_t offset = place.U32();
    const uint32_t dataSize = place.U32();
    // Offsets from 2^31 on would read as "the current position" in a view request.
    if (offset > size || offset >= 0x80000000u || dataSize > size - offset) return false;

    DData temporary;
    if (!temporary.OpenSub(stream, int32_t(offset), dataSize)) return false;
    const std::string viewName = archiveName + " | " + name;
    temporary.SetName(viewName.c_str());
    temporary.SetThrow(rememberedThrow);

    DSectionLock hold(lock);
    if (Find(name) != nullptr) return false;
    rcptr<DMFileINFO> record;
    record.New();
    record->nameLength = nameLength;
    std::memcpy(record->name, name, nameLength + 1);
    record->hash = hash;
    record->next = nullptr;
    if (!record->view.OpenSub(temporary, 0, DData::kUnbounded)) return false;
    entries.AddTail(record);
    DMFileINFO** link = &chains[hash];
    while (*link != nullptr) link = &(*link)->next;
    *link = record.Get();
  }
  return true;
}

DMFile::DMFileINFO* DMFile::Find(const rcptr<char>& name) {
  if (!open || name.Get() == nullptr) return nullptr;
  char key[264];
  std::snprintf(key, sizeof key, "%s", name.Get());
  uint8_t hash = 0;
  const uint32_t length = LowerName(key, &hash);
  DSectionLock hold(lock);
  for (DMFileINFO* record = chains[hash]; record != nullptr; record = record->next) {
    if (record->nameLength == length && std::memcmp(record->name, key, length) == 0) return record;
  }
  return nullptr;
}

bool DMFile::OpenEntry(DData& target, DMFileINFO* entry) {
  if (!open || entry == nullptr) return false;
  DSectionLock hold(lock);
  return target.OpenSub(entry->view, 0, DData::kUnbounded);
}

bool DMFile::OpenData(DData& target, const rcptr<char>& name) {
  DSectionLock hold(lock);
  DMFileINFO* entry = Find(name);
  if (entry == nullptr) return false;
  return OpenEntry(target, entry);
}

}  // namespace kosm
