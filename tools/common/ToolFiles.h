// Helpers the command-line tools share: reading and writing a whole file with a reason when it fails
// (an output is replaced only once its new contents are whole), making folders and taking back what a
// failed run made, and telling UTF-8 source text from text saved in another encoding.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tools {

// The system's message for an errno value as the tail of a line: "permission denied", "read-only file
// system" (the C locale's text, its capital lowered where the next letter is small).
inline std::string systemReason(int error) {
  std::string text = std::strerror(error);
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// The first folder named on the way to `path` ("a" and "a/b" for "a/b/c") that is a file, or "".
inline std::string fileOnTheWay(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string above = path.substr(0, slash);
    struct stat info;
    if (::stat(above.c_str(), &info) != 0) return std::string();
    if (!S_ISDIR(info.st_mode)) return above;
  }
  return std::string();
}

// Why the file at `path` could not be made or written, from the failed call's errno: the tools' own
// words where the system's would mislead ("is a folder, not a file", "a is a file, not a folder", "no
// such folder"), the system's message otherwise.
inline std::string writeReason(const std::string& path, int error) {
  if (error == EISDIR) return "is a folder, not a file";
  if (error == ENOTDIR) {
    const std::string file = fileOnTheWay(path);
    if (!file.empty()) return file + " is a file, not a folder";
  }
  if (error == ENOENT) {
    const size_t slash = path.find_last_of('/');
    struct stat info;
    if (slash != std::string::npos && slash > 0 && ::stat(path.substr(0, slash).c_str(), &info) != 0)
      return "no such folder";
  }
  return systemReason(error);
}

// The end of the chain of links `path` names (a link may lead to a file not yet made), or `path` itself.
inline std::string linkEnd(const std::string& path) {
  std::string end = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (::lstat(end.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(end.c_str(), target.data(), target.size());
    if (length <= 0) break;
    target.resize(static_cast<size_t>(length));
    const size_t slash = end.find_last_of('/');
    end = target[0] == '/' || slash == std::string::npos ? target : end.substr(0, slash + 1) + target;
  }
  return end;
}

// Writes all of `bytes` to `fd`; 0, or the errno of the write that failed.
inline int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

// An output written as a new file beside the one it replaces: the output itself changes only when the
// new file is whole and on the disk, by one rename, so that a write that fails (a full disk, a size
// limit) leaves what was there. `temp` is empty once the new file is in place or gone.
struct StagedFile {
  std::string path;    // the output as named, for messages
  std::string target;  // the file to replace: the end of the links `path` names
  std::string temp;    // the new file, beside `target`
  bool isNew = true;   // nothing was at `target`
};

// Writes `bytes` for the output `path` as a StagedFile, which replaceOutput() puts in place. A device,
// pipe or other special file is written directly (it has no contents to lose), leaving `temp` empty. On
// failure returns false with the reason, as for `path`, in `error`; nothing of the new file is left.
inline bool stageOutput(const std::string& path, std::string_view bytes, StagedFile& staged,
                        std::string& error) {
  staged = StagedFile{path, path, std::string(), true};
  if (!path.empty() && path.back() == '/') {
    error = writeReason(path, EISDIR);
    return false;
  }
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      error = writeReason(path, EISDIR);
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
      int failure = fd < 0 ? errno : writeAll(fd, bytes);
      if (fd >= 0 && ::close(fd) != 0 && failure == 0) failure = errno;
      if (failure != 0) error = writeReason(path, failure);
      return failure == 0;
    }
    // Replacing a file needs only the folder's permission; a file that may not be written stays so.
    if (::access(path.c_str(), W_OK) != 0) {
      error = writeReason(path, errno);
      return false;
    }
    staged.isNew = false;
  } else if (errno != ENOENT) {
    error = writeReason(path, errno);
    return false;
  }
  staged.target = linkEnd(path);
  const size_t slash = staged.target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : staged.target.substr(0, slash + 1);
  const std::string name = staged.target.substr(folder.size(), 200);  // room for the suffix in NAME_MAX
  int fd = -1;
  for (unsigned attempt = 0; fd < 0; ++attempt) {
    staged.temp =
        folder + "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".part";
    // A new file of its own (0666 less the umask, as a new output gets), never one that was there.
    fd = ::open(staged.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 1000)) {
      error = writeReason(path, errno);
      staged.temp.clear();
      return false;
    }
  }
  int failure = writeAll(fd, bytes);
  // A replaced file keeps its permissions.
  if (failure == 0 && !staged.isNew && ::fchmod(fd, info.st_mode & 07777) != 0) failure = errno;
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0) return true;
  ::unlink(staged.temp.c_str());
  staged.temp.clear();
  error = writeReason(path, failure);
  return false;
}

// Puts a staged output in place. On failure returns false with the reason in `error` and removes the
// new file; the output is then as it was.
inline bool replaceOutput(StagedFile& staged, std::string& error) {
  if (staged.temp.empty()) return true;
  const int failure = ::rename(staged.temp.c_str(), staged.target.c_str()) == 0 ? 0 : errno;
  if (failure != 0) {
    ::unlink(staged.temp.c_str());
    error = writeReason(staged.path, failure);
  }
  staged.temp.clear();
  return failure == 0;
}

// Writes `bytes` as the file at `path`, replacing what it held only once they are all written. On
// failure returns false with the reason in `error`; the file is then as it was (or still missing).
inline bool writeWholeFile(const std::string& path, std::string_view bytes, std::string& error) {
  StagedFile staged;
  return stageOutput(path, bytes, staged, error) && replaceOutput(staged, error);
}

// The folders and files a run makes, so that a run that fails leaves nothing new behind and every file
// that was there as it was. The files are written beside their places first and put in place together
// by putInPlace() once all are written; `undo()` removes what was made, newest first. A folder that
// something else has filled meanwhile stays.
class MadeByRun {
 public:
  MadeByRun() = default;
  MadeByRun(const MadeByRun&) = delete;
  MadeByRun& operator=(const MadeByRun&) = delete;
  ~MadeByRun() { dropStaged(); }

  // Makes the folder `folder` and those above it that are missing. On failure returns false with the
  // reason in `error` ("is a file, not a folder", "a is a file, not a folder", the system's message).
  bool makeFolders(const std::string& folder, std::string& error) {
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
      const std::string step = folder.substr(0, end);
      struct stat info;
      if (::stat(step.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
          error = end == std::string::npos || folder.find_first_not_of('/', end) == std::string::npos
                      ? "is a file, not a folder"
                      : step + " is a file, not a folder";
          return false;
        }
      } else if (::mkdir(step.c_str(), 0777) == 0) {
        made_.push_back(Made{step, true});
      } else {
        error = systemReason(errno);
        return false;
      }
      if (end == std::string::npos) return true;
    }
  }

  // Writes a whole file beside `path` (see stageOutput()), to be put in place by putInPlace(). On
  // failure returns false with the reason in `error`.
  bool writeFile(const std::string& path, std::string_view bytes, std::string& error) {
    StagedFile staged;
    if (!stageOutput(path, bytes, staged, error)) return false;
    if (!staged.temp.empty()) staged_.push_back(std::move(staged));
    return true;
  }

  // Writes a whole file as writeFile() does, making the folders above it first. On failure `error` is
  // the line's tail after the tool's name: "cannot make the folder F: REASON" or "cannot write P: REASON".
  bool placeFile(const std::string& path, std::string_view bytes, std::string& error) {
    std::string reason;
    const size_t slash = path.find_last_of('/');
    const std::string folder =
        slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
    if (!folder.empty() && !makeFolders(folder, reason)) {
      error = "cannot make the folder " + folder + ": " + reason;
      return false;
    }
    if (!writeFile(path, bytes, reason)) {
      error = "cannot write " + path + ": " + reason;
      return false;
    }
    return true;
  }

  // Puts every written file in its place, in the order written. On failure (a rename the system
  // refuses) returns false with "cannot write P: REASON" in `error`; the files not yet in place are
  // removed, and undo() removes the new ones already put there.
  bool putInPlace(std::string& error) {
    for (StagedFile& staged : staged_) {
      const bool isNew = staged.isNew;
      std::string reason;
      if (!replaceOutput(staged, reason)) {
        error = "cannot write " + staged.path + ": " + reason;
        dropStaged();
        return false;
      }
      if (isNew) made_.push_back(Made{staged.target, false});
    }
    staged_.clear();
    return true;
  }

  void undo() {
    dropStaged();
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if (it->folder)
        ::rmdir(it->path.c_str());
      else
        ::unlink(it->path.c_str());
    }
    made_.clear();
  }

 private:
  // Removes the written files not yet in place.
  void dropStaged() {
    for (const StagedFile& staged : staged_)
      if (!staged.temp.empty()) ::unlink(staged.temp.c_str());
    staged_.clear();
  }

  struct Made {
    std::string path;
    bool folder;
  };
  std::vector<Made> made_;
  std::vector<StagedFile> staged_;
};

// Reads the file at `path` into `bytes`. On failure returns false and puts the reason in `error`
// ("is a folder, not a file", "no such file", the system's message for other failures).
inline bool readWholeFile(const std::string& path, std::string& bytes, std::string& error) {
  // stat() rather than std::filesystem: the tools' start-up then maps none of the filesystem library's
  // code, which the script runner's peak memory figures would otherwise carry.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      error = "no such file";
      return false;
    }
  } else if (S_ISDIR(info.st_mode)) {
    error = "is a folder, not a file";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = systemReason(errno);
    return false;
  }
  bytes.clear();
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  const int readErrno = errno;
  std::fclose(file);
  if (failed) {
    error = systemReason(readErrno);
    return false;
  }
  return true;
}

// Length of the well-formed UTF-8 sequence at `at`, or 0 when the bytes there are not one (overlong
// forms, surrogates and values above U+10FFFF are not).
inline size_t utf8SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

// True when the whole text is Shift-JIS: ASCII, half-width katakana (A1-DF), and double-byte
// characters whose lead is 81-9F or E0-FC and whose trail is 40-7E or 80-FC.
inline bool looksShiftJis(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) continue;
    if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
      if (i + 1 >= text.size()) return false;
      const uint8_t t = static_cast<uint8_t>(text[++i]);
      if (t < 0x40 || t == 0x7F || t > 0xFC) return false;
      continue;
    }
    return false;
  }
  return true;
}

// True when the whole text is EUC-JP: ASCII, pairs of A1-FE, 8E followed by a half-width katakana
// byte, 8F followed by a pair.
inline bool looksEucJp(std::string_view text) {
  const auto high = [](uint8_t c) { return c >= 0xA1 && c <= 0xFE; };
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) continue;
    if (high(c)) {
      if (i + 1 >= text.size() || !high(static_cast<uint8_t>(text[i + 1]))) return false;
      i += 1;
    } else if (c == 0x8E) {
      if (i + 1 >= text.size() || static_cast<uint8_t>(text[i + 1]) < 0xA1 ||
          static_cast<uint8_t>(text[i + 1]) > 0xDF)
        return false;
      i += 1;
    } else if (c == 0x8F) {
      if (i + 2 >= text.size() || !high(static_cast<uint8_t>(text[i + 1])) ||
          !high(static_cast<uint8_t>(text[i + 2])))
        return false;
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// Empty when `text` is UTF-8 (a byte-order mark allowed) without NUL bytes; otherwise what the text
// looks like instead, for a message such as "x.nut is not UTF-8: it looks like <description>".
inline std::string describeNonUtf8(std::string_view text) {
  const auto startsWith = [&](std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; };
  using namespace std::string_view_literals;
  if (startsWith("\xFF\xFE\0\0"sv)) return "UTF-32 little-endian (byte-order mark FF FE 00 00)";
  if (startsWith("\0\0\xFE\xFF"sv)) return "UTF-32 big-endian (byte-order mark 00 00 FE FF)";
  if (startsWith("\xFF\xFE"sv)) return "UTF-16 little-endian (byte-order mark FF FE)";
  if (startsWith("\xFE\xFF"sv)) return "UTF-16 big-endian (byte-order mark FE FF)";

  // Text in UTF-16 without a mark: ASCII characters leave a NUL in every other byte.
  size_t evenNuls = 0, oddNuls = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\0') ++(i % 2 == 0 ? evenNuls : oddNuls);
  if (evenNuls + oddNuls > 0) {
    const size_t pairs = text.size() / 2;
    if (oddNuls * 4 >= pairs && evenNuls * 4 < oddNuls)
      return "UTF-16 little-endian (no byte-order mark, a NUL in every other byte)";
    if (evenNuls * 4 >= pairs && oddNuls * 4 < evenNuls)
      return "UTF-16 big-endian (no byte-order mark, a NUL in every other byte)";
    const size_t at = text.find('\0');
    return "binary data, not text (a NUL byte at offset " + std::to_string(at) + ")";
  }

  std::string_view body = text;
  if (startsWith("\xEF\xBB\xBF"sv)) body.remove_prefix(3);
  size_t bad = std::string_view::npos;
  for (size_t i = 0; i < body.size();) {
    const size_t length = utf8SequenceLength(body, i);
    if (length == 0) {
      bad = i;
      break;
    }
    i += length;
  }
  if (bad == std::string_view::npos) return std::string();
  char where[64];
  std::snprintf(where, sizeof where, " (byte 0x%02X at offset %zu is not UTF-8)",
                static_cast<unsigned>(static_cast<uint8_t>(body[bad])), bad + (text.size() - body.size()));
  if (looksEucJp(body)) return std::string("EUC-JP") + where;
  if (looksShiftJis(body)) return std::string("Shift-JIS") + where;
  return std::string("an 8-bit code page such as Windows-1252") + where;
}

}  // namespace tools
