// Adapters that route base-library streams through the framework: DDataVelum serves a stream from
// a framework file handle; DDataVelumLog is a write-only stream into the framework's log file;
// LFmVelum opens the 3D layer's files through the framework's packs and disk.
#pragma once

#include <cstdint>
#include <string>

#include "base/DData.h"

struct VelFile;

class DDataVelum : public kosm::DDataOverride {
 public:
  ~DDataVelum() override;
  int32_t Write(const void* buffer, uint32_t count) override;
  int32_t Read(void* buffer, uint32_t count) override;
  bool Seek(int32_t position, int32_t kind) override;
  int32_t Tell() override;
  int32_t GetSize() override;
  bool SetEnd() override;
  bool Flush() override;

  VelFile* file = nullptr;
};

// Texts arrive in pieces (the debug printer writes chunks, and a report may be printed in parts):
// they are joined into lines, and each non-empty line becomes one log entry, cut at kMaxBytes bytes:
// enough for a diagnostic that names two files at the system's path limit (4096 bytes) whole.
// A line still open when the stream goes away is logged then.
class DDataVelumLog : public kosm::DDataOverride {
 public:
  static constexpr uint32_t kMaxBytes = 16384;
  ~DDataVelumLog() override;
  int32_t Write(const void* buffer, uint32_t count) override;
  int32_t Read(void* buffer, uint32_t count) override;
  bool Seek(int32_t position, int32_t kind) override;
  int32_t Tell() override;
  int32_t GetSize() override;
  bool SetEnd() override;
  bool Flush() override;

  // The level of the entries this thread writes while a Scope lives: a fatal report goes into the log
  // as the error it is, so that the log's last entry says why the run ended.
  class Scope {
   public:
    explicit Scope(int32_t level) : previous_(entryLevel_) { entryLevel_ = level; }
    ~Scope() { entryLevel_ = previous_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    int32_t previous_;
  };

 private:
  static thread_local int32_t entryLevel_;
  void emit();
  std::string line_;
  bool cut_ = false;  // the open line reached kMaxBytes: the rest of it is dropped
};

class LFmVelum : public kosm::DObject {
 public:
  // Names arrive in the multibyte form of the 3D layer.
  bool IsDataExist(const char* name);
  // Mode bits as kosm::DData::Open; false for an unsupported mode or a file that cannot be opened
  // (both reported through the caller's fatal path).
  bool OpenData(kosm::DData& data, const char* name, uint32_t mode);
};
