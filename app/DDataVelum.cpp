#include "app/DDataVelum.h"

#include "app/LExceptGame.h"

#include <cstring>
#include <string>

#include "framework/file/velFile.h"
#include "framework/log/velLog.h"
#include "platform/CodePage.h"

DDataVelum::~DDataVelum() {
  if (file) velFileClose(file);
  file = nullptr;
}

int32_t DDataVelum::Write(const void* buffer, uint32_t count) {
  platform::CriticalSectionLock lock(*velFileGetLock());
  uint32_t written = 0;
  if (_velFileWrite(file, buffer, count, &written) < 0) return -1;
  return static_cast<int32_t>(written);
}

int32_t DDataVelum::Read(void* buffer, uint32_t count) {
  platform::CriticalSectionLock lock(*velFileGetLock());
  uint32_t read = 0;
  if (_velFileRead(file, buffer, count, &read) < 0) return -1;
  return static_cast<int32_t>(read);
}

bool DDataVelum::Seek(int32_t position, int32_t kind) {
  int32_t origin = kind == 1 ? 0 : kind == 4 ? 2 : 1;
  return velFileSeek(file, static_cast<int64_t>(position), origin) >= 0;
}

int32_t DDataVelum::Tell() {
  // The framework's tell already counts the bytes waiting in the write buffer.
  uint64_t position = 0;
  if (velFileTell(file, &position) < 0) return -1;
  return static_cast<int32_t>(static_cast<uint32_t>(position));
}

int32_t DDataVelum::GetSize() {
  uint64_t size = 0;
  if (velFileGetSize(file, &size) < 0) return -1;
  return static_cast<int32_t>(static_cast<uint32_t>(size));
}

bool DDataVelum::SetEnd() { return velFileTruncate(file) >= 0; }

bool DDataVelum::Flush() { return velFileCommit(file) >= 0; }

thread_local int32_t DDataVelumLog::entryLevel_ = VEL_LOG_INFORMATION;

DDataVelumLog::~DDataVelumLog() { emit(); }

void DDataVelumLog::emit() {
  if (!line_.empty()) {
    std::u16string text = platform::multiByteToUtf16(line_);
    if (text.size() > kMaxBytes) text.resize(kMaxBytes);
    // Diagnostics go into the log file as information entries (fatal reports as errors), line by line
    // with the framework's.
    velLogSinkWrite(entryLevel_, text.c_str());
  }
  line_.clear();
}

int32_t DDataVelumLog::Write(const void* buffer, uint32_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  for (uint32_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    if (c == '\n') {
      emit();
      cut_ = false;
    } else if (c == '\0') {
      break;  // a text ends at its terminator
    } else if (c != '\r' && !cut_) {
      line_ += c;
      if (line_.size() == kMaxBytes) {
        emit();
        cut_ = true;
      }
    }
  }
  return static_cast<int32_t>(count);
}

int32_t DDataVelumLog::Read(void*, uint32_t) { return 0; }
bool DDataVelumLog::Seek(int32_t, int32_t) { return true; }
int32_t DDataVelumLog::Tell() { return 0; }
int32_t DDataVelumLog::GetSize() { return 0; }
bool DDataVelumLog::SetEnd() { return true; }
bool DDataVelumLog::Flush() { return true; }

namespace {

// Names come whole: besides names inside packs, the 3D layer hands over machine paths (a frame dump's
// file below a folder of any depth), and a cut one would name another file.
std::u16string frameworkName(const char* name) {
  std::u16string text = platform::multiByteToUtf16(std::string(name ? name : ""));
  for (char16_t& u : text) {
    if (u == u'\\') u = u'/';
  }
  return text;
}

}  // namespace

bool LFmVelum::IsDataExist(const char* name) {
  return velFileIsExist(VEL_FILE_MODE_PACK, frameworkName(name).c_str()) >= 0;
}

namespace {

// The 3D layer's callers do not examine the override's result: a failure is reported at the error
// level (the application's hook ends the run) and the run ends here even if the hook returns.
[[noreturn]] void fileOverrideFailure(const char16_t* format, const char* name) {
  velLogPrintf(0, format, name);
  throw LExceptGame();
}

}  // namespace

bool LFmVelum::OpenData(kosm::DData& data, const char* name, uint32_t mode) {
  // Read when the read bit is set, else write.
  int32_t openMode = (mode & kosm::DData::kRead) ? VEL_FILE_MODE_PACK : VEL_FILE_MODE_WRITE;
  uint32_t create = 0;
  const uint32_t always = mode & kosm::DData::kAlways;
  const uint32_t createNew = mode & kosm::DData::kNew;
  if (always && createNew) {
    create = VEL_FILE_CREATE;
  } else if (always) {
    fileOverrideFailure(u"[LFmVelum::OpenData] 未サポート(ALWAYS)", name);
  } else if (createNew) {
    fileOverrideFailure(u"[LFmVelum::OpenData] 未サポート(NEW)", name);
  }
  VelFile* file = velFileOpen(openMode, frameworkName(name).c_str(), create);
  if (!file) fileOverrideFailure(u"ファイル \"%s\" を開けませんでした。", name);
  kosm::rcptr<DDataVelum> object;
  object.New();
  object->file = file;
  // The stream carries the name it was opened by (copied), so that a read failure names the file.
  return data.OpenOverride(kosm::rcptr<kosm::DDataOverride>(object), kosm::rcptr<char>(name));
}
