/*
 * Converts between the framework's '/' path form and the system's '\' form, resolves relative
 * paths against a base, splits names and creates folders. Every builder writes through Writer,
 * which stores only what fits but counts every unit. A caller can therefore call once with
 * capacity 0 to learn the length, then again with a buffer of that length plus one, as
 * velPathSystemPathOf and the program-folder case of writeVirtualRoot do. Virtual roots read the
 * program folder and the application sub-folder from the file layer. velPathSetAppDir and
 * velPathToSystemPath hold the layer's lock around that state. Folder creation walks a system path
 * one level at a time and counts a folder that already exists as success.
 */
#include "framework/file/velPath.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/velCore.h"
#include "framework/file/velFileInternal.h"
#include "framework/text/velText.h"
#include "platform/Path.h"
#include "platform/ShellFolder.h"

namespace {

// Writes what fits and counts the full length.
class Writer {
 public:
  // length_ counts every unit put, including those past the capacity, and the last slot of the
  // destination is kept for the terminator.
  Writer(char16_t* destination, uint32_t capacity) : destination_(destination), capacity_(capacity) {}
  void put(char16_t unit) {
    // Only indices below capacity - 1 are written. With capacity 4 and "abcde", a, b and c land at
    // indices 0 to 2, and length_ ends at 5.
    if (length_ + 1 < capacity_) destination_[length_] = unit;
    ++length_;
  }
  void put(std::u16string_view text) {
    for (char16_t u : text) put(u);
  }
  // Copies with every '/' turned into '\'.
  void putSystem(std::u16string_view text) {
    for (char16_t u : text) put(u == u'/' ? u'\\' : u);
  }
  uint32_t finish() {
    // Terminates after the text when it fit, else in the last slot. In the example above the 0
    // goes to index 3 and 5 is returned, so the caller retries with capacity 6. Capacity 0 writes
    // nothing here or in put, which is what lets a null destination only measure.
    if (capacity_ != 0) destination_[length_ + 1 < capacity_ ? length_ : capacity_ - 1] = 0;
    return length_;
  }

 private:
  char16_t* destination_;
  uint32_t capacity_;
  uint32_t length_ = 0;
};

// Null reads as the empty string, so each operation accepts null inputs.
std::u16string_view view(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

bool isSep(char16_t u) { return u == u'/' || u == u'\\'; }
bool isLetter(char16_t u) { return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z'); }

// Case-insensitive match of the whole name: the size check comes first, so a prefix such as "<tmp"
// does not match.
bool rootIs(std::u16string_view root, const char16_t* name) {
  const std::u16string_view n(name);
  return root.size() == n.size() &&
         velTextIsEqualNoCase(std::u16string(root).c_str(), name, static_cast<uint32_t>(n.size()));
}

// Declared ahead because the program-folder case of writeVirtualRoot recurses into it.
void writeSystemPath(Writer& out, std::u16string_view path, int depth);

// The folder of a virtual root, in system form without a trailing separator.
void writeVirtualRoot(Writer& out, std::u16string_view root, int depth) {
  std::u16string folder;
  if (rootIs(root, u"<tmp>")) {
    // The machine's folder, taken whole however deep: a cut one would name another folder.
    folder = platform::tempFolderPath();
  } else if (rootIs(root, u"<localappdata>")) {
    folder = platform::shellFolderPath(platform::ShellFolder::LocalAppData, true);
  } else if (rootIs(root, u"<userappdata>")) {
    folder = platform::shellFolderPath(platform::ShellFolder::RoamingAppData, true);
  } else if (depth == 0) {
    // Any other name is the program folder; a program folder that is itself virtual is not followed.
    std::u16string_view program = view(velFileProgramFolder());
    // Measures with a null writer, then converts into a string of that length plus one and drops
    // the terminator. Passing depth + 1 means another unknown root met inside the program folder
    // writes an empty folder instead of recursing again.
    Writer measure(nullptr, 0);
    writeSystemPath(measure, program, depth + 1);
    std::u16string converted(measure.finish() + 1, u'\0');
    Writer inner(converted.data(), static_cast<uint32_t>(converted.size()));
    writeSystemPath(inner, program, depth + 1);
    converted.resize(inner.finish());
    folder = converted;
  }
  // Drops one trailing separator, so the '\' added below or by writeSystemPath is not doubled.
  if (!folder.empty() && isSep(folder.back())) folder.pop_back();
  out.put(folder);
  if (const char16_t* app = velFileAppDir(); app != nullptr) {
    std::u16string_view sub(app);
    if (!sub.empty() && sub.back() == u'/') sub.remove_suffix(1);
    out.put(u'\\');
    out.putSystem(sub);
  }
}

// A path not starting with "//" only has its separators converted. Otherwise the root becomes a
// folder, a drive or \\host, followed by one '\' and the rest: "//C:/a/b" gives C:\a\b, and
// "//h/s/a" gives \\h\s\a.
void writeSystemPath(Writer& out, std::u16string_view path, int depth) {
  if (path.size() < 2 || path[0] != u'/' || path[1] != u'/') {
    out.putSystem(path);
    return;
  }
  size_t rest;
  if (path.size() > 2 && path[2] == u'<') {
    const size_t close = path.find(u'>', 2);
    // A bracket that is never closed makes the whole rest the root name.
    rest = close == std::u16string_view::npos ? path.size() : close + 1;
    writeVirtualRoot(out, path.substr(2, rest - 2), depth);
  } else if (path.size() > 3 && isLetter(path[2]) && path[3] == u':') {
    out.put(path.substr(2, 2));
    rest = 4;
  } else {
    const size_t slash = path.find(u'/', 2);
    rest = slash == std::u16string_view::npos ? path.size() : slash;
    out.put(u"\\\\");
    out.put(path.substr(2, rest - 2));
  }
  out.put(u'\\');
  // Skips the '/' that follows the root, so the '\' written just above is not doubled.
  if (rest < path.size() && path[rest] == u'/') ++rest;
  out.putSystem(path.substr(rest));
}

}  // namespace

// Builds the copy before taking the lock, so only the swap runs under it. The copy has room for
// the name, an added '/' and the terminator. The buffer goes to velFileSetAppDirInternal as
// ownedName, and a null name passes null.
void velPathSetAppDir(const char16_t* name) {
  char16_t* copy = nullptr;
  if (name != nullptr) {
    const uint32_t n = velTextLength(name);
    const bool slash = n != 0 && name[n - 1] == u'/';
    copy = static_cast<char16_t*>(velMemoryCheck(std::malloc((n + 2) * sizeof(char16_t))));
    for (uint32_t i = 0; i < n; ++i) copy[i] = name[i];
    uint32_t end = n;
    if (!slash) copy[end++] = u'/';
    copy[end] = 0;
  }
  platform::CriticalSectionLock lock(*velFileGetLockInternal());
  velFileSetAppDirInternal(copy);
}

// A path starting with '/' is already rooted or absolute and is copied unchanged. Otherwise the
// base is split into its root ("//name/" or "/") and its components. Leading "./" and ".." of path
// act on those components, and the rest of path is appended verbatim. Example: base "//C:/g/data/"
// and path "../x.png" give "//C:/g/x.png".
uint32_t velPathResolve(char16_t* destination, const char16_t* base, uint32_t capacity,
                        const char16_t* path) {
  Writer out(destination, capacity);
  std::u16string_view p = view(path);
  if (!p.empty() && p[0] == u'/') {
    out.put(p);
    return out.finish();
  }
  // Before the file layer's init the program folder is "", so a null base returns path minus its
  // leading "./" and ".." segments.
  std::u16string_view b = base != nullptr ? view(base) : view(velFileProgramFolder());
  std::u16string_view rootName;
  enum { kNone, kSingle, kDouble } rootKind = kNone;
  if (b.size() >= 2 && b[0] == u'/' && b[1] == u'/') {
    rootKind = kDouble;
    const size_t slash = b.find(u'/', 2);
    // For "//C:" with no further '/', the whole rest is the root name and no components follow.
    rootName = b.substr(2, slash == std::u16string_view::npos ? std::u16string_view::npos : slash - 2);
    b = slash == std::u16string_view::npos ? std::u16string_view() : b.substr(slash + 1);
  } else if (!b.empty() && b[0] == u'/') {
    rootKind = kSingle;
    b.remove_prefix(1);
  }
  std::vector<std::u16string_view> components;
  // A trailing '/' in the base adds no empty component: "g/" gives only "g".
  while (!b.empty()) {
    const size_t slash = b.find(u'/');
    components.push_back(b.substr(0, slash));
    b = slash == std::u16string_view::npos ? std::u16string_view() : b.substr(slash + 1);
  }
  // Leading "./" and ".." segments only.
  for (;;) {
    if (p.size() >= 2 && p[0] == u'.' && p[1] == u'/') {
      p.remove_prefix(2);
    } else if (p.size() >= 2 && p[0] == u'.' && p[1] == u'.' && (p.size() == 2 || p[2] == u'/')) {
      // Popping only while a component is left keeps ".." from climbing above the root; a surplus
      // ".." is simply dropped.
      if (!components.empty()) components.pop_back();
      p.remove_prefix(p.size() == 2 ? 2 : 3);
    } else {
      break;
    }
  }
  if (rootKind == kDouble) {
    out.put(u"//");
    out.put(rootName);
    out.put(u'/');
  } else if (rootKind == kSingle) {
    out.put(u'/');
  }
  // Each component is written back with its '/', so a base without a trailing '/' still ends
  // separated from path.
  for (std::u16string_view c : components) {
    out.put(c);
    out.put(u'/');
  }
  out.put(p);
  return out.finish();
}

uint32_t velPathToSystemPath(char16_t* destination, uint32_t capacity, const char16_t* path) {
  // The sub-folder may be replaced by another thread; the lock is recursive for the file layer.
  platform::CriticalSectionLock lock(*velFileGetLockInternal());
  Writer out(destination, capacity);
  writeSystemPath(out, view(path), 0);
  return out.finish();
}

// Runs two measure-then-fill passes: first resolve against the program folder, then convert to
// system form. Each string is sized to the measured length plus one for the terminator and then
// shrunk to that length.
std::u16string velPathSystemPathOf(const char16_t* path) {
  std::u16string resolved(velPathResolve(nullptr, nullptr, 0, path) + 1, u'\0');
  resolved.resize(velPathResolve(resolved.data(), nullptr, static_cast<uint32_t>(resolved.size()), path));
  std::u16string system(velPathToSystemPath(nullptr, 0, resolved.c_str()) + 1, u'\0');
  system.resize(velPathToSystemPath(system.data(), static_cast<uint32_t>(system.size()), resolved.c_str()));
  return system;
}

uint32_t velPathFromSystemPath(char16_t* destination, uint32_t capacity, const char16_t* systemPath) {
  Writer out(destination, capacity);
  std::u16string_view p = view(systemPath);
  auto putFramework = [&out](std::u16string_view text) {
    for (char16_t u : text) out.put(isSep(u) ? u'/' : u);
  };
  if (p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\') {
    out.put(u"//");
    putFramework(p.substr(2));
  } else if (p.size() >= 2 && isLetter(p[0]) && p[1] == u':') {
    out.put(u"//");
    out.put(p.substr(0, 2));
    out.put(u'/');
    p.remove_prefix(2);
    if (!p.empty() && isSep(p[0])) p.remove_prefix(1);
    putFramework(p);
  } else {
    putFramework(p);
  }
  return out.finish();
}

// Capacity comes first here. "a", "b", "txt" gives "a/b.txt", and "a/", "b", ".txt" gives the
// same.
uint32_t velPathCompose(uint32_t capacity, char16_t* destination, const char16_t* folder,
                        const char16_t* name, const char16_t* extension) {
  Writer out(destination, capacity);
  const std::u16string_view f = view(folder);
  out.put(f);
  if (!f.empty() && f.back() != u'/') out.put(u'/');
  out.put(view(name));
  const std::u16string_view e = view(extension);
  if (!e.empty()) {
    if (e[0] != u'.') out.put(u'.');
    out.put(e);
  }
  return out.finish();
}

// Only '/' counts here, unlike in the finders below: "x/y/z.png" gives "x/y/", while a\b.png gives
// "".
uint32_t velPathGetDir(char16_t* destination, uint32_t capacity, const char16_t* path) {
  Writer out(destination, capacity);
  const std::u16string_view p = view(path);
  const size_t slash = p.rfind(u'/');
  if (slash != std::u16string_view::npos) out.put(p.substr(0, slash + 1));
  return out.finish();
}

uint32_t velPathChangeExtension(const char16_t* source, char16_t* destination, uint32_t capacity,
                                const char16_t* extension) {
  Writer out(destination, capacity);
  const std::u16string_view s = view(source);
  size_t nameStart = 0;
  // nameStart follows the last separator of either kind, so a dot in a folder name is ignored:
  // "v.1/file" with "png" gives "v.1/file.png".
  for (size_t i = 0; i < s.size(); ++i) {
    if (isSep(s[i])) nameStart = i + 1;
  }
  const size_t dot = s.rfind(u'.');
  const size_t end = dot != std::u16string_view::npos && dot >= nameStart ? dot : s.size();
  out.put(s.substr(0, end));
  const std::u16string_view e = view(extension);
  if (!e.empty()) {
    if (e[0] != u'.') out.put(u'.');
    out.put(e);
  }
  return out.finish();
}

const char16_t* velPathFindSeparator(const char16_t* path) {
  for (; *path != 0; ++path) {
    if (isSep(*path)) return path;
  }
  return nullptr;
}

const char16_t* velPathFindLastSeparator(const char16_t* path) {
  const char16_t* last = nullptr;
  for (; *path != 0; ++path) {
    if (isSep(*path)) last = path;
  }
  return last;
}

bool velPathIsSeparator(char16_t unit) { return isSep(unit); }

const char16_t* velPathFindSchemeSeparator(const char16_t* text) {
  for (; *text != 0; ++text) {
    // The && chain stops at the first unit that does not match, so a ':' just before the
    // terminator ends the test at the terminator.
    if (text[0] == u':' && text[1] == u'/' && text[2] == u'/') return text;
  }
  return nullptr;
}

namespace {

bool systemPathExists(const std::u16string& systemPath) {
  return platform::pathIsDirectory(std::u16string_view(systemPath)) ||
         platform::pathIsRegularFile(std::u16string_view(systemPath));
}

// An empty path means there is nothing to make. A regular file of that name also counts as
// existing.
bool createOneLevel(const std::u16string& systemPath) {
  if (systemPath.empty()) return true;
  // A drive ("C:") stands for a root that always exists.
  if (systemPath.size() == 2 && isLetter(systemPath[0]) && systemPath[1] == u':') return true;
  if (systemPathExists(systemPath)) return true;
  // Another process may make the same folder at the same moment: what counts is that it exists.
  platform::createDirectory(std::u16string_view(systemPath));
  return platform::pathIsDirectory(std::u16string_view(systemPath));
}

}  // namespace

// Without allLevels, one trailing separator is dropped and only the last folder is made. With
// allLevels the path is rebuilt in prefix, with '/' and '\' both becoming '\'. Each prefix is
// created when a separator ends a non-empty component, and once more at the end: "C:\a\b" tries C:
// (accepted as a drive), then C:\a, then C:\a\b.
bool velPathCreateSystemFolder(const char16_t* systemPath, bool allLevels) {
  std::u16string p(view(systemPath));
  if (!allLevels) {
    if (!p.empty() && isSep(p.back())) p.pop_back();
    return createOneLevel(p);
  }
  std::u16string prefix;
  size_t i = 0;
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
    // \\host\share stays as it is.
    prefix = u"\\\\";
    i = 2;
    // Copies host, one separator and share, so \\h\s itself is never created. The separator after
    // the share reaches the loop with an empty component and creates nothing.
    for (int part = 0; part < 2 && i < p.size(); ++part) {
      while (i < p.size() && !isSep(p[i])) prefix += p[i++];
      if (part == 0 && i < p.size()) {
        prefix += u'\\';
        ++i;
      }
    }
  }
  size_t componentStart = prefix.size();
  for (; i < p.size(); ++i) {
    if (isSep(p[i])) {
      // The size test skips empty components, so a leading or doubled separator creates nothing.
      if (prefix.size() > componentStart && !createOneLevel(prefix)) return false;
      prefix += u'\\';
      componentStart = prefix.size();
    } else {
      prefix += p[i];
    }
  }
  if (prefix.size() > componentStart && !createOneLevel(prefix)) return false;
  return true;
}

// A relative path is resolved against the program folder before creation, and a failure at any
// level gives VEL_REFUSED.
int32_t velPathCreateFolders(const char16_t* path) {
  return velPathCreateSystemFolder(velPathSystemPathOf(path).c_str(), true) ? VEL_OK : VEL_REFUSED;
}
