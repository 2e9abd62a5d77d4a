// kosm::DData: the base library's one stream class, over a file opened by path, over a
// kosm::DDataOverride object, or a view (a sub-range) of another stream that shares its file or
// object and its lock. All views of one opened file or override share one recursive section, and
// every read and write re-positions the shared file pointer under it, so several threads may read
// views of one pack file at once. Positions, offsets and sizes are 32-bit (files up to 2 GB - 1).
//
// Failures are results (-1 or false); with the throw flag set the failing operation also throws
// kosm::DExceptFile after leaving the lock. Operations on a closed stream fail harmlessly.
// kosm::DDebug is the base library's diagnostic output, written through such a stream.
#pragma once

#include <cstdint>
#include <string>

#include "base/DExcept.h"
#include "base/DObject.h"
#include "base/DSection.h"
#include "base/rcptr.h"
#include "platform/File.h"

namespace kosm {

// What an override object does for a stream. The stream calls Seek with kind 1 (absolute) or
// kind 4 (distance from the end, at most 0); it never calls SetEnd.
class DDataOverride : public DObject {
 public:
  virtual int32_t Write(const void* buffer, uint32_t count) = 0;  // bytes written, negative on error
  virtual int32_t Read(void* buffer, uint32_t count) = 0;         // bytes read, negative on error
  virtual bool Seek(int32_t position, int32_t kind) = 0;
  virtual int32_t Tell() = 0;     // absolute position, negative on error
  virtual int32_t GetSize() = 0;  // -1 on error
  virtual bool SetEnd() = 0;
  virtual bool Flush() = 0;
};

class DData {
 public:
  // Open flags.
  static constexpr uint32_t kRead = 1;
  static constexpr uint32_t kWrite = 2;
  static constexpr uint32_t kAlways = 4;  // open always; with kNew: create always (emptied)
  static constexpr uint32_t kNew = 8;     // create new (fails when the file exists)
  // Seek kinds.
  static constexpr int32_t kSeekBegin = 1;
  static constexpr int32_t kSeekCurrent = 2;
  static constexpr int32_t kSeekEnd = 4;
  static constexpr uint32_t kUnbounded = 0xFFFFFFFF;

  constexpr DData() noexcept {}
  ~DData();
  DData(const DData&) = delete;
  DData& operator=(const DData&) = delete;

  // Opens a file by path (the program's path form). False when this stream is open or the file
  // cannot be opened.
  bool Open(const rcptr<char>& path, uint32_t flags);
  // Opens a stream over an override object; a null name gives "(override)".
  bool OpenOverride(const rcptr<DDataOverride>& object, const rcptr<char>& name);
  // Makes this stream a view of the source: offset < 0 means the source's current position;
  // length kUnbounded reaches to the end of the source. False when this stream is open, the source
  // is closed, or the offset lies past the end of a bounded source.
  bool OpenSub(DData& source, int32_t offset, uint32_t length);
  // Close, then a view of the whole source.
  DData& Duplicate(DData& source);
  // False when not open. The last view of a file closes the file.
  bool Close();
  void SetName(const rcptr<char>& name);

  bool SetThrow(bool throwOnError);  // returns the previous value
  bool GetThrow();
  int32_t Read(void* buffer, uint32_t count);
  int32_t Write(const void* buffer, uint32_t count);
  bool Seek(int32_t distance, int32_t kind);
  int32_t Tell();
  int32_t GetSize();
  bool Flush();

  bool IsOpen() const { return file || overrideObject; }
  // The name messages quote: the path the stream was opened by, taken whole however deep its folder.
  const char* GetName() const { return name.c_str(); }

 private:
  template <class Transfer>
  int32_t Transfer_(uint32_t count, Transfer transfer);
  // Sets the shared pointer to viewStart + x; false when the system or the object refuses.
  bool MoveTo(int64_t x);
  bool SeekLocked(int32_t distance, int32_t kind);
  void Fail();

  int32_t position = 0;
  uint32_t viewStart = 0;
  uint32_t viewLength = kUnbounded;
  bool throwOnError = false;
  std::string name;
  rcptr<platform::FileHandle> file;
  rcptr<DDataOverride> overrideObject;
  rcptr<DSection> lock;
};

// The base library's diagnostic output: every text goes to the debugger output, and, while enabled,
// to `out` with CR dropped and LF written as CR LF, in chunks of at most 254 bytes, then a flush.
class DDebug : public DObject {
 public:
  constexpr DDebug() noexcept {}
  ~DDebug() override;

  void Print(const rcptr<char>& text);

  bool enabled = false;
  DData out;
};

// The one global debug printer (constant-initialised: usable from any static initialiser).
extern DDebug gDebug;

// Prints three texts one after the other through gDebug: a report with a name in its middle.
void DDebugPrint3(const char* first, const char* middle, const char* last);

}  // namespace kosm
