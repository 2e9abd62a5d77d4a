// lfm: the 3D layer's door to the game's files. A file is named by a pack index and a name; a pack is
// a "DMF " archive beside the program, a folder of loose files, or, once an override is registered,
// whatever the override decides (the running program hands every lookup to the framework's packs).
//
// The masked readers undo the mask of the 3D layer's data files (models, effects, shaders): every
// stored byte is XORed with the low 8 bits of its position in the opened file or archive entry.
//
// Every failure is fatal through l3dError (logged, queued, LExceptGame thrown); nothing returns an
// error. Callers that must tolerate a missing file ask lfmIsPackDataExist or lfmFindPackDataExt first.
// The table and the override are written only during start-up and shutdown on the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/DData.h"
#include "base/DObject.h"
#include "base/DString.h"
#include "base/rcptr.h"

// Decides where the files of every pack come from once registered.
class LFmOverride : public kosm::DObject {
 public:
  virtual bool IsDataExist(const char* name) = 0;
  // Opens the name into the stream with the open flags of kosm::DData::Open.
  virtual bool OpenData(kosm::DData& stream, const char* name, uint32_t flags) = 0;
};

// A pointer that a data file stored as an address into one of its own blocks, made relative to the
// caller's copy of that block; `count` is in the caller's unit (elements or bytes).
struct LFM_POINTER {
  void* pointer = nullptr;
  uint32_t count = 0;
};

constexpr uint32_t kLfmNameSize = 264;  // 263 bytes and the NUL

// The pack index start-up registers for the unnamed pack; every loader of game data passes it.
extern uint32_t lfmDefaultPack;

void lfmInit();
void lfmTerm();
// Index of the pack with this name (compared without ASCII case), registering it when new.
uint32_t lfmRegistPack(const char* name);
// Registering a second override over an existing one is fatal; a null handle releases it.
void lfmRegistOverride(const kosm::rcptr<LFmOverride>& handle);

// Full name of a file of a pack into buf (kLfmNameSize bytes, cut after 263); returns buf.
char* lfmGetPackFileName(uint32_t pack, char* buf, const char* name);
// The same name whole: a loose file's name starts with the program's folder, of any depth.
std::string lfmPackFileName(uint32_t pack, const char* name);
bool lfmIsPackDataExist(uint32_t pack, const char* name);
// Opens a file of a pack for reading; returns only on success.
void lfmOpenPackData(uint32_t pack, kosm::DData& stream, const char* name);
// Opens a path relative to the application folder; with an override registered the override decides.
void lfmOpenFile(const char* path, kosm::DData& stream, uint32_t flags);
// Tries the name, then the name with each extension of a ':'-separated list in order; out
// (kLfmNameSize bytes) receives the name found, or the bare name and false when none exists.
bool lfmFindPackDataExt(char* out, uint32_t pack, const char* name, const char* extensions);
// Next character of a multibyte text (a double-byte character as lead * 256 + trail), advancing the
// cursor; 0 at a NUL, CR or LF, which stays under the cursor.
uint32_t lfmReadChar(const char** cursor);

// Masked readers. A short read or a position that cannot be read is fatal.
uint32_t lfmReadMasked(void* destination, uint32_t count, kosm::DData& stream);
uint32_t lfmReadMaskedU32(kosm::DData& stream);
float lfmReadMaskedF32(kosm::DData& stream);
uint8_t lfmReadMaskedU8(kosm::DData& stream);
// A masked u32 length, then that many bytes; the text ends at its first NUL. A length beyond the
// bytes left in the stream is a read failure.
void lfmReadMaskedString(kosm::DData& stream, kosm::DString& string);
// Three masked u32: stored address A, stored start B of the block A pointed into, count C. A = 0 gives
// {null, 0}; otherwise {blockBase + (A - B), C}, where A - B (32 bits) must lie within blockSize.
void lfmReadMaskedPointer(kosm::DData& stream, LFM_POINTER& out, void* blockBase, uint32_t blockSize);
