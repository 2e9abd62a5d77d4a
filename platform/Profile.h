// Profile-file stand-in: the private profile calls over INI files.
//
// Files are UTF-8 (a leading EF BB BF is skipped) with CR LF or LF line ends; written files are UTF-8
// without a signature, with CR LF. Section and key names compare without regard to ASCII letter case
// and with surrounding blanks removed; values lose surrounding blanks and one pair of enclosing quotes
// (" or '). Lines starting with ';' and lines without '=' are kept on rewrite but never match a key.
// The first section of a name and the first key of a name in it win. Paths are in the program's system
// form (UTF-16, '\\' or '/' separators; see Path.h). Nothing is cached: every call reads the file
// (a ProfileSection is a snapshot that its caller holds).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace platform {

// GetPrivateProfileStringW with a section and a key: copies the value, or the default (null means
// empty; its trailing blanks are removed) when the file, the section or the key is missing, cut to
// size - 1 units and terminated. Returns the number of units copied (0 when size is 0).
uint32_t getPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                 char16_t* out, uint32_t size, const char16_t* path);

// GetPrivateProfileIntW: the default when the key is missing or its value empty; otherwise the
// value's leading decimal number (blanks and one sign allowed before it), 0 when it has none.
// The result wraps to 32 bits like the original's unsigned result.
uint32_t getPrivateProfileInt(const char16_t* section, const char16_t* key, int32_t defaultValue,
                              const char16_t* path);

// WritePrivateProfileStringW: sets the key in the section, adding the section (at the end of the file)
// or the key (after the section's last entry) when missing; a null value deletes the key; a null key
// deletes the whole section. Creates the file, but not its folder. The file is written whole through
// "<file>.tmp" and moved over the old one only after a complete write. Returns false when the file
// cannot be written (the old one stays) or the section is null.
bool writePrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* value,
                               const char16_t* path);

// Collects the writes to one profile file and writes the file once: while the batch is open, every
// write to that file changes a copy in memory that reads of that file see, and commit() writes the
// copy (when anything changed) through "<file>.tmp", moved over the file only after a complete write.
// A failed commit leaves the file as it was and returns false; a batch ended without commit discards
// its writes. One batch is open at a time: a second one while another is open collects nothing.
class ProfileBatch {
 public:
  explicit ProfileBatch(const char16_t* path);
  ~ProfileBatch();
  ProfileBatch(const ProfileBatch&) = delete;
  ProfileBatch& operator=(const ProfileBatch&) = delete;
  bool commit();

 private:
  bool open_ = false;
};

// One section read once (the use GetPrivateProfileSectionW serves): its lookups give what
// getPrivateProfileString and getPrivateProfileInt give for the file as it was when read, without
// reading the file again per key, so a caller reading a long list of keys stays linear.
class ProfileSection {
 public:
  // A missing file or section reads as an empty section.
  ProfileSection(const char16_t* section, const char16_t* path);
  uint32_t getString(const char16_t* key, const char16_t* defaultValue, char16_t* out, uint32_t size) const;
  uint32_t getInt(const char16_t* key, int32_t defaultValue) const;

 private:
  const std::u16string* find(const char16_t* key) const;
  std::unordered_map<std::u16string, std::u16string> values_;  // key name in lower case -> value
};

}  // namespace platform
