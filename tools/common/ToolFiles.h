// Helpers the command-line tools share: reading and writing a whole file with a reason when it fails,
// making folders and taking back what a failed run made, and telling UTF-8 source text from text saved
// in another encoding.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

// Writes `bytes` to the file at `path`, replacing what it held. On failure returns false with the reason
// in `error`; a file that was opened but not completely written is removed (a device or other special
// file is never removed).
inline bool writeWholeFile(const std::string& path, std::string_view bytes, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = writeReason(path, errno);
    return false;
  }
  int failure = 0;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) failure = errno;
  if (failure == 0 && std::fflush(file) != 0) failure = errno;
  struct stat info;
  const bool regular = ::fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  if (std::fclose(file) != 0 && failure == 0) failure = errno;
  if (failure == 0) return true;
  error = writeReason(path, failure);
  if (regular) ::unlink(path.c_str());
  return false;
}

// The folders and files a run makes, so that a run that fails leaves nothing new behind: `undo()`
// removes them newest first. A file that was there before is overwritten and stays; a folder that
// something else has filled meanwhile stays too.
class MadeByRun {
 public:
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

  // Writes a whole file as writeWholeFile() does, remembering it when it is new.
  bool writeFile(const std::string& path, std::string_view bytes, std::string& error) {
    struct stat info;
    const bool isNew = ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
    if (!writeWholeFile(path, bytes, error)) return false;
    if (isNew) made_.push_back(Made{path, false});
    return true;
  }

  // Writes a whole file, making the folders above it first. On failure `error` is the line's tail
  // after the tool's name: "cannot make the folder F: REASON" or "cannot write P: REASON".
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

  void undo() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if (it->folder)
        ::rmdir(it->path.c_str());
      else
        ::unlink(it->path.c_str());
    }
    made_.clear();
  }

 private:
  struct Made {
    std::string path;
    bool folder;
  };
  std::vector<Made> made_;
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
