/*
 * Implements the INI profile calls over a list of lines that keeps each line's raw text, so a
 * rewrite reproduces comments, blank lines and untouched entries as they were read. Every read
 * goes through readLines, which uses the open batch's in-memory lines instead of the file when the
 * translated path matches. Writes parse, edit the list, and then either hand it to the batch or
 * write the file whole with writeLines. gBatchLock guards gBatch and its contents. ProfileSection
 * copies one section into a map once at construction.
 */
#include "platform/Profile.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Path.h"

namespace platform {
namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string trim(const std::u16string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Folds only ASCII A-Z by adding 32 (for example 'A' 0x41 becomes 'a' 0x61). All other characters
// compare exactly.
char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool equalNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

enum class Kind { Section, Key, Other };

// Lookups use kind, name and value, but writeLines emits only raw. Any edited line must therefore
// set raw as well, or the change is lost on disk.
struct Line {
  Kind kind = Kind::Other;
  std::u16string name;   // section or key name, trimmed
  std::u16string value;  // key value, trimmed (quotes kept)
  std::u16string raw;    // the line as read, without its line end
};

// Profile paths come in the program's system form ('\' separators); Linux gets its own form.
std::string pathOf(const char16_t* path) { return toLinuxPath(std::u16string_view(path)); }

// The open batch: writes to its file change these lines, and reads of its file see them.
struct Batch {
  // Compared as a string with each call's translated path, so two program spellings that resolve
  // to the same Linux path share the batch.
  std::string path;  // Linux form
  std::vector<Line> lines;
  // Returned by readLines while the batch is open, so lookups in a file that was missing keep
  // failing until a write sets it.
  bool exists = false;
  // Set by writePrivateProfileString. Without it, commit writes nothing, so a batch with no writes
  // leaves a missing file missing.
  bool changed = false;
};
std::mutex gBatchLock;
// Owned by the ProfileBatch that installed it; freed by that object's destructor or taken over by
// its commit.
Batch* gBatch = nullptr;

// Declared ahead because readLines below calls it and its definition follows.
bool readFileLines(const std::string& path, std::vector<Line>& lines);

bool readLines(const char16_t* path, std::vector<Line>& lines) {
  const std::string file = pathOf(path);
  {
    std::lock_guard lock(gBatchLock);
    if (gBatch != nullptr && gBatch->path == file) {
      // Copied under the lock, so the caller edits its own snapshot and the batch changes only
      // when the edited list is stored back.
      lines = gBatch->lines;
      return gBatch->exists;
    }
  }
  // The file is read outside the lock, so a slow read does not block other profile calls.
  return readFileLines(file, lines);
}

bool readFileLines(const std::string& path, std::vector<Line>& lines) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file returns false with lines left untouched.
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string bytes = buf.str();
  // A leading UTF-8 signature is dropped so it does not become part of the first section or key
  // name.
  if (bytes.size() >= 3 && static_cast<uint8_t>(bytes[0]) == 0xEF && static_cast<uint8_t>(bytes[1]) == 0xBB &&
      static_cast<uint8_t>(bytes[2]) == 0xBF) {
    bytes.erase(0, 3);
  }
  std::u16string text = utf8ToUtf16(bytes);
  size_t pos = 0;
  while (pos < text.size()) {
    // A line ends at CR or LF, and the check below treats CR LF as one end. So "a\r\nb" gives two
    // lines and "a\n\nb" gives three, with an empty middle line. A final line end adds no empty
    // line, because the loop stops at the end of the text.
    size_t end = text.find_first_of(u"\r\n", pos);
    if (end == std::u16string::npos) end = text.size();
    Line line;
    line.raw = text.substr(pos, end - pos);
    std::u16string t = trim(line.raw);
    if (!t.empty() && t[0] == u'[') {
      // The last ']' closes the name: "[Main]" gives "Main". Without a ']', the rest of the line
      // is taken, so "[Main" also gives "Main".
      size_t close = t.rfind(u']');
      line.kind = Kind::Section;
      line.name = trim(close == std::u16string::npos || close == 0 ? t.substr(1) : t.substr(1, close - 1));
    } else if (!t.empty() && t[0] != u';') {
      // Only the first '=' splits, so "a=b=c" is key "a" with value "b=c". Lines starting with ';'
      // or without '=' stay Other.
      size_t eq = t.find(u'=');
      if (eq != std::u16string::npos) {
        line.kind = Kind::Key;
        line.name = trim(t.substr(0, eq));
        line.value = trim(t.substr(eq + 1));
      }
    }
    lines.push_back(std::move(line));
    if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ++end;
    pos = end + 1;
  }
  return true;
}

// Index of the first section line of that name, or npos.
size_t findSection(const std::vector<Line>& lines, const std::u16string& section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == Kind::Section && equalNoCase(lines[i].name, section)) return i;
  }
  // npos is the largest size_t, so callers compare against the same constant.
  return std::u16string::npos;
}

// One past the last line of the section starting at index s.
size_t sectionEnd(const std::vector<Line>& lines, size_t s) {
  // A section runs up to the next header. Lines before the first header belong to no section and
  // are never found.
  size_t i = s + 1;
  while (i < lines.size() && lines[i].kind != Kind::Section) ++i;
  return i;
}

size_t findKey(const std::vector<Line>& lines, size_t s, size_t e, const std::u16string& key) {
  // Starts after the header line; the first key of the name within the section wins.
  for (size_t i = s + 1; i < e; ++i) {
    if (lines[i].kind == Kind::Key && equalNoCase(lines[i].name, key)) return i;
  }
  return std::u16string::npos;
}

// The value as the profile calls return it: one pair of enclosing quotes removed.
std::u16string unquote(const std::u16string& value) {
  // Both ends must carry the same quote character: "'x\"" is returned unchanged, and a lone quote
  // (size 1) is kept.
  if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0]) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

bool lookUp(const char16_t* section, const char16_t* key, const char16_t* path, std::u16string& value) {
  if (section == nullptr || key == nullptr || path == nullptr) return false;
  std::vector<Line> lines;
  if (!readLines(path, lines)) return false;
  // The caller's names are trimmed the same way the file's names were trimmed when parsed, so "
  // Main " finds [Main].
  size_t s = findSection(lines, trim(section));
  if (s == std::u16string::npos) return false;
  size_t k = findKey(lines, s, sectionEnd(lines, s), trim(key));
  if (k == std::u16string::npos) return false;
  value = unquote(lines[k].value);
  return true;
}

std::u16string foldedKey(const char16_t* key) {
  // Same trimming and folding as the keys stored in ProfileSection's map, so lookups match.
  std::u16string folded = trim(key);
  for (char16_t& c : folded) c = fold(c);
  return folded;
}

uint32_t copyString(const std::u16string* found, const char16_t* defaultValue, char16_t* out, uint32_t size) {
  if (out == nullptr || size == 0) return 0;
  std::u16string value;
  if (found != nullptr) {
    value = *found;
  } else {
    // Only the default loses trailing spaces, and only spaces (not tabs). A found value was
    // already trimmed at parse.
    value = defaultValue != nullptr ? std::u16string(defaultValue) : std::u16string();
    while (!value.empty() && value.back() == u' ') value.pop_back();
  }
  // Truncated to leave room for the terminator. For example, value "abcdef" with size 4 copies
  // "abc" and returns 3.
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  value.copy(out, n);
  out[n] = u'\0';
  return static_cast<uint32_t>(n);
}

uint32_t parseInt(const std::u16string* found, int32_t defaultValue) {
  // An empty value returns the default even though the key exists.
  if (found == nullptr || found->empty()) return static_cast<uint32_t>(defaultValue);
  const std::u16string& value = *found;
  size_t i = 0;
  while (i < value.size() && isBlank(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == u'-' || value[i] == u'+')) {
    negative = value[i] == u'-';
    ++i;
  }
  uint32_t n = 0;
  // Digits are read until the first non-digit, with wraparound modulo 2^32: "12ab" gives 12, "x"
  // gives 0.
  for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9'; ++i) {
    n = n * 10u + static_cast<uint32_t>(value[i] - u'0');
  }
  // Negation is done in unsigned arithmetic, so "-1" returns 0xFFFFFFFF, which is -1 as a 32-bit
  // signed value.
  return negative ? 0u - n : n;
}

// Writes the file whole through "<file>.tmp", moved over it only after every byte reached the disk; on
// any failure the old file stays as it was and the temporary file is removed.
bool writeLines(const std::string& target, const std::vector<Line>& lines) {
  std::u16string text;
  for (const Line& line : lines) {
    // Every line gets CR LF, including the last, so a rewritten file always ends with a line end.
    text += line.raw;
    text += u"\r\n";
  }
  const std::string bytes = utf16ToUtf8(text);
  // The temporary file sits in the target's own directory, so the rename below stays on one file
  // system.
  const std::string temp = target + ".tmp";
  bool written = false;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // Buffered bytes go out on close: only a close without failure is a complete write.
      out.close();
      written = !out.fail();
    }
  }
  // On POSIX, std::rename replaces an existing target in one step, so readers see either the old
  // file or the new one.
  if (!written || std::rename(temp.c_str(), target.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

uint32_t getPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                 char16_t* out, uint32_t size, const char16_t* path) {
  // A null or empty buffer returns before the file is read.
  if (out == nullptr || size == 0) return 0;
  std::u16string value;
  return copyString(lookUp(section, key, path, value) ? &value : nullptr, defaultValue, out, size);
}

uint32_t getPrivateProfileInt(const char16_t* section, const char16_t* key, int32_t defaultValue,
                              const char16_t* path) {
  std::u16string value;
  // A missing key returns the default reinterpreted as unsigned, so a default of -1 comes back as
  // 0xFFFFFFFF.
  return parseInt(lookUp(section, key, path, value) ? &value : nullptr, defaultValue);
}

ProfileSection::ProfileSection(const char16_t* section, const char16_t* path) {
  // Any null argument, a missing file or a missing section leaves values_ empty, and every lookup
  // then falls back to its default.
  if (section == nullptr || path == nullptr) return;
  std::vector<Line> lines;
  if (!readLines(path, lines)) return;
  const size_t s = findSection(lines, trim(section));
  if (s == std::u16string::npos) return;
  const size_t e = sectionEnd(lines, s);
  for (size_t i = s + 1; i < e; ++i) {
    if (lines[i].kind != Kind::Key) continue;
    std::u16string name = lines[i].name;
    for (char16_t& c : name) c = fold(c);
    // emplace never overwrites, so a later duplicate key is ignored, matching findKey.
    values_.emplace(std::move(name), unquote(lines[i].value));  // the first key of a name wins
  }
}

const std::u16string* ProfileSection::find(const char16_t* key) const {
  if (key == nullptr) return nullptr;
  // A null key, or a key not in the section, yields nullptr, which sends the getters to their
  // defaults.
  auto it = values_.find(foldedKey(key));
  return it == values_.end() ? nullptr : &it->second;
}

uint32_t ProfileSection::getString(const char16_t* key, const char16_t* defaultValue, char16_t* out,
                                   uint32_t size) const {
  return copyString(find(key), defaultValue, out, size);
}

uint32_t ProfileSection::getInt(const char16_t* key, int32_t defaultValue) const {
  return parseInt(find(key), defaultValue);
}

bool writePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                               const char16_t* path) {
  if (section == nullptr || path == nullptr) return false;
  std::vector<Line> lines;
  // The result is ignored on purpose: a missing file starts from an empty list, which is how the
  // write creates the file.
  readLines(path, lines);
  std::u16string sec = trim(section);
  size_t s = findSection(lines, sec);
  // A null key removes the first section of that name, from its header up to the next header. A
  // missing section is a no-op that still rewrites the file.
  if (key == nullptr) {
    if (s != std::u16string::npos)
      lines.erase(lines.begin() + static_cast<ptrdiff_t>(s),
                  lines.begin() + static_cast<ptrdiff_t>(sectionEnd(lines, s)));
  } else {
    std::u16string k = trim(key);
    if (s == std::u16string::npos) {
      // Deleting a key from a missing section succeeds without touching the file.
      if (value == nullptr) return true;
      // Adds a blank separator line before the new section unless the file is empty or already
      // ends with a blank line.
      if (!lines.empty() && !trim(lines.back().raw).empty()) lines.push_back(Line{});
      Line head;
      head.kind = Kind::Section;
      head.name = sec;
      head.raw = u"[" + sec + u"]";
      lines.push_back(head);
      s = lines.size() - 1;
    }
    size_t e = sectionEnd(lines, s);
    size_t found = findKey(lines, s, e, k);
    if (value == nullptr) {
      if (found != std::u16string::npos) lines.erase(lines.begin() + static_cast<ptrdiff_t>(found));
    } else {
      Line entry;
      entry.kind = Kind::Key;
      entry.name = k;
      entry.value = trim(value);
      // The lookup value is trimmed, but raw keeps the value as given. Rereading the file trims it
      // again, so both paths yield the same value.
      entry.raw = k + u"=" + std::u16string(value);
      if (found != std::u16string::npos) {
        lines[found] = entry;
      } else {
        size_t at = e;
        while (at > s + 1 && trim(lines[at - 1].raw).empty()) --at;
        lines.insert(lines.begin() + static_cast<ptrdiff_t>(at), entry);
      }
    }
  }
  const std::string target = pathOf(path);
  {
    std::lock_guard lock(gBatchLock);
    // While a batch is open on this file, the edit stays in memory until commit, and the call
    // reports success.
    if (gBatch != nullptr && gBatch->path == target) {
      gBatch->lines = std::move(lines);
      gBatch->exists = true;
      gBatch->changed = true;
      return true;
    }
  }
  return writeLines(target, lines);
}

ProfileBatch::ProfileBatch(const char16_t* path) {
  auto batch = std::make_unique<Batch>();
  batch->path = pathOf(path);
  // The file is read before checking whether another batch is open. If one is, this batch is freed
  // on return and open_ stays false.
  batch->exists = readFileLines(batch->path, batch->lines);
  std::lock_guard lock(gBatchLock);
  if (gBatch == nullptr) {
    gBatch = batch.release();
    // Only the object that installed gBatch acts on it in its destructor or commit, so a second
    // batch never frees the first one's lines.
    open_ = true;
  }
}

ProfileBatch::~ProfileBatch() {
  if (!open_) return;
  std::lock_guard lock(gBatchLock);
  // Ending a batch without commit drops its edits; nothing is written.
  delete gBatch;
  gBatch = nullptr;
}

bool ProfileBatch::commit() {
  if (!open_) return true;
  std::unique_ptr<Batch> batch;
  {
    std::lock_guard lock(gBatchLock);
    // Ownership is taken under the lock. The disk write then runs unlocked, and later writes to
    // the file go straight to disk.
    batch.reset(gBatch);
    gBatch = nullptr;
    open_ = false;
  }
  // An unchanged batch returns true without writing.
  return !batch->changed || writeLines(batch->path, batch->lines);
}

}  // namespace platform
