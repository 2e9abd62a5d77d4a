/*
 * Translates paths in the program's form into Linux paths in two stages. literal() changes
 * separators to '/', drops a drive letter and converts the path to UTF-8. resolveCase() then walks
 * the result one component at a time and, where the exact name is missing, takes a directory entry
 * that differs only in ASCII case. The status checks and createDirectory all use the
 * case-resolving form, so they reach the same entry that a later open of the translated path would
 * reach.
 */
#include "platform/Path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "platform/CodePage.h"

namespace platform {

namespace {

std::string literal(std::u16string_view path) {
  std::u16string p(path);
  // The separators are swapped in UTF-16, after multibyte decoding. A '\' byte that trails a
  // double-byte character is by then inside that character's code unit and is left alone.
  for (char16_t& c : p)
    if (c == u'\\') c = u'/';
  // A drive prefix is dropped: "C:/x" is "/x", and "C:x" is relative.
  if (p.size() >= 2 && p[1] == u':' && ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z')))
    p.erase(0, 2);
  return utf16ToUtf8(p);
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow the link, so a dangling symbolic link counts as existing and is kept as
  // written rather than being replaced by a case match.
  return lstat(path.c_str(), &st) == 0;
}

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // Only ASCII A-Z fold. UTF-8 bytes of non-ASCII names are 0x80 or above and must match
    // exactly, so "Data" equals "DATA" but accented letters never fold.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Resolves each missing component to an existing entry that differs only in ASCII case.
// The first component with no match ends the lookup; the rest is kept as written.
std::string resolveCase(const std::string& path) {
  // Empty or already existing paths are returned unchanged without reading any directory, which is
  // the common case.
  if (path.empty() || exists(path)) return path;
  std::string out;
  size_t pos = 0;
  if (path[0] == '/') {
    out = "/";
    pos = 1;
  }
  // Using <= lets a trailing '/' yield a final empty component. Trace "a/B" where only "a/b"
  // exists: "a" exists, so out is "a/" and pos is 2; "B" is missing, so the directory "a" is
  // scanned, "b" matches, out becomes "a/b", and the loop stops because slash equals the size.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string component = path.substr(pos, slash - pos);
    std::string candidate = out + component;
    // Empty components (from "//" or a trailing '/'), "." and ".." are copied as written and never
    // looked up case-insensitively.
    if (component.empty() || component == "." || component == ".." || exists(candidate)) {
      out = candidate;
    } else {
      // A relative path with nothing resolved yet is searched in the working directory.
      std::string dir = out.empty() ? "." : out;
      std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
      std::string match;
      if (d) {
        while (dirent* entry = readdir(d.get())) {
          // When several entries differ only in case, readdir's order decides the winner: the
          // first one returned is taken.
          if (equalNoCase(entry->d_name, component)) {
            match = entry->d_name;
            break;
          }
        }
      }
      // With no match, this component and everything after it are appended verbatim. For example,
      // "/data/Missing/x" with no "missing" entry stays as written after "/data/".
      if (match.empty()) return out + path.substr(pos);
      out += match;
    }
    if (slash == path.size()) break;
    out += '/';
    pos = slash + 1;
  }
  return out;
}

bool statMode(const std::string& linuxPath, mode_t type) {
  struct stat st;
  // Unlike exists(), stat follows symbolic links, so a link to a directory reports as a directory.
  return stat(linuxPath.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

}  // namespace

std::string toLinuxPathLiteral(std::string_view programPath) {
  // Decoding comes first, so the separator rewrite in literal() works on whole characters, never
  // on raw Shift-JIS bytes.
  return literal(multiByteToUtf16(programPath));
}

std::string toLinuxPathLiteral(std::u16string_view programPath) { return literal(programPath); }

std::string toLinuxPath(std::string_view programPath) { return resolveCase(toLinuxPathLiteral(programPath)); }

std::string toLinuxPath(std::u16string_view programPath) {
  return resolveCase(toLinuxPathLiteral(programPath));
}

bool pathIsRegularFile(std::string_view programPath) { return statMode(toLinuxPath(programPath), S_IFREG); }

bool pathIsDirectory(std::string_view programPath) { return statMode(toLinuxPath(programPath), S_IFDIR); }

bool pathIsRegularFile(std::u16string_view programPath) {
  return statMode(toLinuxPath(programPath), S_IFREG);
}

bool pathIsDirectory(std::u16string_view programPath) { return statMode(toLinuxPath(programPath), S_IFDIR); }

bool createDirectory(std::u16string_view programPath) {
  // The 0777 mode is reduced by the process umask. The parent is case-resolved first, so an
  // existing parent spelled in a different case is used.
  return mkdir(toLinuxPath(programPath).c_str(), 0777) == 0;
}

}  // namespace platform
