/*
 * Implements the path helpers over std::string. Every input is first cut to 263 bytes, then walked
 * one character at a time with charLength, so the trail byte of a double-byte character is never
 * taken for a separator or dot. split breaks a path into directory, name and extension, and make
 * joins them back. output writes each result cut to 263 bytes plus a NUL, and skips null buffers.
 * DpathCombine climbs the base directory on 16-bit units from DstrToUnits, then turns the result
 * back with DstrFromUnits.
 */
#include "base/Dpath.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Path.h"

namespace kosm {

namespace {

constexpr size_t kMaxChars = kPathSize - 1;

// A null handle reads as the empty string, so every helper treats missing input as "".
const char* text(const rcptr<char>& t) { return t.Get() != nullptr ? t.Get() : ""; }

bool lead(char c) { return platform::isLeadByte(static_cast<uint8_t>(c)); }

// Length of a double-byte aware character at s (1 or 2); a lead byte before the end is a pair.
size_t charLength(const std::string& s, size_t i) { return lead(s[i]) && i + 1 < s.size() ? 2 : 1; }

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// strnlen never looks past limit bytes, so an unterminated or over-long input is read only up to
// 263.
std::string firstChars(const char* s, size_t limit = kMaxChars) { return std::string(s, strnlen(s, limit)); }

void output(char* destination, const std::string& s) {
  if (destination == nullptr) return;
  size_t n = s.size() < kMaxChars ? s.size() : kMaxChars;
  std::memcpy(destination, s.data(), n);
  destination[n] = '\0';
}

// Appends, cutting the whole at 263 characters.
void appendCut(std::string& s, const std::string& tail) {
  // Example: with s at 260 characters and tail "abcdef", only "abc" is appended.
  if (s.size() < kMaxChars) s.append(tail, 0, kMaxChars - s.size());
}

struct Split {
  std::string directory;
  std::string name;
  std::string extension;
};

// Example: "C:\dir\a.b.txt" gives directory "C:/dir/", name "a.b" and extension "txt", with every
// separator rewritten as '/'. ".cfg" gives an empty name and extension "cfg".
Split split(const char* path) {
  std::string p = firstChars(path);
  Split out;
  size_t fileStart = 0;
  std::string segment;
  for (size_t i = 0; i < p.size();) {
    size_t n = charLength(p, i);
    if (n == 1 && isSeparator(p[i])) {
      out.directory += segment;
      out.directory += '/';
      segment.clear();
      fileStart = i + 1;
    } else {
      segment.append(p, i, n);
    }
    i += n;
  }
  std::string file = p.substr(fileStart);
  size_t dot = std::string::npos;
  for (size_t i = 0; i < file.size();) {
    size_t n = charLength(file, i);
    if (n == 1 && file[i] == '.') dot = i;
    i += n;
  }
  if (dot == std::string::npos) {
    out.name = file;
  } else {
    out.name = file.substr(0, dot);
    out.extension = file.substr(dot + 1);
  }
  return out;
}

// The drive prefix length (2 for "X:", else 0).
size_t driveLength(const char* s) { return s[0] != '\0' && !lead(s[0]) && s[1] == ':' ? 2 : 0; }

// Scans from the start, because the last byte alone may be the trail byte of a double-byte
// character.
bool endsWithSeparator(const std::string& s) {
  bool last = false;
  for (size_t i = 0; i < s.size();) {
    size_t n = charLength(s, i);
    last = n == 1 && isSeparator(s[i]);
    i += n;
  }
  return last;
}

std::string make(const char* directory, const char* name, const char* extension) {
  std::string s = firstChars(directory);
  // The '/' and '.' are added only while s has at most 262 characters, so a full result is not
  // extended. make("dir", "a", "txt") gives "dir/a.txt".
  if (!s.empty() && !endsWithSeparator(s) && s.size() <= kMaxChars - 1) s += '/';
  if (name[0] != '\0') appendCut(s, name);
  if (extension[0] != '\0') {
    if (s.size() <= kMaxChars - 1) s += '.';
    appendCut(s, extension);
  }
  for (size_t i = 0; i < s.size();) {
    size_t n = charLength(s, i);
    if (n == 1 && s[i] == '\\') s[i] = '/';
    i += n;
  }
  return s;
}

std::vector<uint16_t> toUnits(const std::string& s) {
  std::vector<uint16_t> units(s.size() + 1);
  units.resize(
      DstrToUnits(rcptr<char>::Borrow(const_cast<char*>(s.c_str())), units.data(), uint32_t(s.size())));
  return units;
}

std::string fromUnits(const std::vector<uint16_t>& units, size_t begin, size_t end) {
  std::vector<uint16_t> part(units.begin() + long(begin), units.begin() + long(end));
  part.push_back(0);
  std::string bytes(part.size() * 2 + 1, '\0');
  uint32_t written = DstrFromUnits(part.data(), bytes.data(), uint32_t(part.size()));
  bytes.resize(written - 1);
  return bytes;
}

}  // namespace

void DpathSplit(const rcptr<char>& path, char* directory, char* name, char* extension) {
  Split s = split(text(path));
  output(directory, s.directory);
  output(name, s.name);
  output(extension, s.extension);
}

void DpathSplitDrive(const rcptr<char>& path, char* drive, char* directory, char* name) {
  Split s = split(text(path));
  std::string d;
  // Only a leading "X:" in the directory moves. "C:foo" has no separator, so its directory is
  // empty and "C:foo" stays the name.
  if (s.directory.size() >= 2 && driveLength(s.directory.c_str()) == 2) {
    d = s.directory.substr(0, 2);
    s.directory.erase(0, 2);
  }
  output(drive, d);
  output(directory, s.directory);
  output(name, s.name);
}

void DpathMake(const rcptr<char>& directory, const rcptr<char>& name, const rcptr<char>& extension,
               char* out) {
  output(out, make(text(directory), text(name), text(extension)));
}

void DpathPrefix(const rcptr<char>& prefix, char* buffer) {
  if (prefix.Get() == nullptr || buffer == nullptr) return;
  std::string s = firstChars(prefix.Get());
  appendCut(s, firstChars(buffer));
  output(buffer, s);
}

DString DpathCombine(const rcptr<char>& pathHandle, const rcptr<char>& baseHandle) {
  const char* path = text(pathHandle);
  const char* base = text(baseHandle);
  // Either side empty yields the other unchanged, and two different drive letters yield the path
  // unchanged.
  if (path[0] == '\0') return DString(rcptr<char>(base));
  if (base[0] == '\0') return DString(rcptr<char>(path));
  size_t pathDrive = driveLength(path);
  size_t baseDrive = driveLength(base);
  if (pathDrive && baseDrive && path[0] != base[0]) return DString(rcptr<char>(path));
  std::string drive = baseDrive ? std::string(base, 2) : pathDrive ? std::string(path, 2) : std::string();
  std::string relative = path + pathDrive;
  std::string root = base + baseDrive;

  // An already rooted path, or an unrooted base, is not resolved: the drive is put in front of the
  // path's own text. For example, "\x" with base "C:/a" gives "C:\x".
  if (isSeparator(relative[0]) || !isSeparator(root[0])) {
    std::string s = drive;
    appendCut(s, relative);
    return DString(rcptr<char>(s.c_str()));
  }

  // Relative path against a rooted base. The drive-less form of the path is split, so that a
  // drive given with a relative path is not taken for a directory name.
  Split parts = split(relative.c_str());
  std::vector<uint16_t> directory = toUnits(parts.directory);
  std::vector<uint16_t> baseUnits = toUnits(root);
  for (uint16_t& u : baseUnits)
    if (u == '\\') u = '/';
  if (baseUnits.back() != '/' && baseUnits.size() <= kMaxChars - 1) baseUnits.push_back('/');

  // Leading segments of dots only climb one directory for every dot after the first.
  size_t steps = 0;
  size_t keptFrom = 0;
  // Example: "../../x/" adds one step for each ".." and stops at "x", leaving steps 2 and keptFrom
  // 6. "./" is dropped with no step.
  while (keptFrom < directory.size()) {
    size_t end = keptFrom;
    while (end < directory.size() && directory[end] == '.') ++end;
    if (end == keptFrom || end >= directory.size() || directory[end] != '/') break;
    steps += end - keptFrom - 1;
    keptFrom = end + 1;
  }

  size_t firstSlash = 0;             // the base is rooted: its first unit is '/'
  size_t at = baseUnits.size() - 1;  // the final '/' (a base cut at 263 may not end in one)
  while (baseUnits[at] != '/') --at;
  // Each step moves at back to the previous '/'. A climb past the root slash returns the drive, a
  // '/' and the path's own text instead.
  for (size_t i = 0; i < steps; ++i) {
    if (at == firstSlash) {
      std::string s = drive + "/";
      appendCut(s, relative);
      return DString(rcptr<char>(s.c_str()));
    }
    do --at;
    while (baseUnits[at] != '/');
  }

  // Example: base "C:/a/b" and path "../c/f.txt" keep "/a/" and add "c/". make then gives
  // "/a/c/f.txt", and the "C:" prefix yields "C:/a/c/f.txt".
  std::string dir = fromUnits(baseUnits, 0, at + 1) + fromUnits(directory, keptFrom, directory.size());
  char built[kPathSize];
  output(built, make(dir.c_str(), parts.name.c_str(), parts.extension.c_str()));
  DpathPrefix(rcptr<char>(drive.c_str()), built);
  return DString(rcptr<char>(built));
}

bool DpathIsFile(const rcptr<char>& path) {
  if (path.Get() == nullptr || path.Get()[0] == '\0') return false;
  return platform::pathIsRegularFile(std::string_view(path.Get()));
}

}  // namespace kosm
