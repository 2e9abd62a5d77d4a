// Path translation from the program's path form to Linux paths. The program writes paths with '\'
// or '/' separators, an optional drive prefix ("C:") and names in the multibyte code page (Shift-JIS)
// or in UTF-16. Linux gets '/' separators, UTF-8 names, the drive dropped (a drive-rooted path is
// rooted at '/'), and, when the exact name does not exist, the entry that matches it without regard
// to ASCII case, component by component (game data is written for a case-insensitive file system).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A '\' that is the trail byte of a double-byte character stays part of that character.
std::string toLinuxPath(std::string_view programPath);
std::string toLinuxPath(std::u16string_view programPath);

// The path without the case-insensitive lookup: separators, drive and encoding only.
std::string toLinuxPathLiteral(std::string_view programPath);
std::string toLinuxPathLiteral(std::u16string_view programPath);

// File status through the same translation; missing paths give false.
bool pathIsRegularFile(std::string_view programPath);
bool pathIsDirectory(std::string_view programPath);
bool pathIsRegularFile(std::u16string_view programPath);
bool pathIsDirectory(std::u16string_view programPath);

// CreateDirectoryW: makes one folder (its parent must exist); false when it cannot be made or
// exists already.
bool createDirectory(std::u16string_view programPath);

}  // namespace platform
