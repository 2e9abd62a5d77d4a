// The framework's path form: '/' separators ('\' accepted when splitting), relative paths resolved
// against a base folder (by default the program folder), rooted paths "/x", and absolute paths
// "//" + root: a drive (//C:/), a network host (//host/share/) or a virtual root "<tmp>",
// "<localappdata>", "<userappdata>" (any other bracketed name means the program folder). Virtual
// roots carry the application sub-folder. The system form of a path is made only when a file is
// opened, tested or created.
//
// Every operation with a capacity (UTF-16 units, terminator included) returns the full length of its
// result and writes what fits, terminated when the capacity is not 0.
#pragma once

#include <cstdint>
#include <string>

// Units that hold any path the system can open: its limit is 4096 bytes with the terminator, and the
// UTF-16 form of a path never has more units than its UTF-8 form has bytes. Buffers for paths built
// from the machine's folders (program, working, home and per-user folders) use it; names inside game
// data keep the sizes of their formats.
inline constexpr uint32_t VEL_PATH_UNITS = 4096;

// Replaces the application sub-folder (a trailing '/' is added); null removes it. Takes the file
// layer's lock.
void velPathSetAppDir(const char16_t* name);

// Resolves a path against base (null: the program folder). Only leading "./" and ".." segments are
// folded; ".." never climbs above the root.
uint32_t velPathResolve(char16_t* destination, const char16_t* base, uint32_t capacity, const char16_t* path);
// Framework path to system path (virtual roots to their folders, '/' to '\').
uint32_t velPathToSystemPath(char16_t* destination, uint32_t capacity, const char16_t* path);
// The path resolved against the program folder and turned into system form, whatever its length: the
// name a file operation hands the system.
std::u16string velPathSystemPathOf(const char16_t* path);
// System path to framework path: \\host\x to //host/x, C:\x and C:x to //C:/x, separators to '/'.
uint32_t velPathFromSystemPath(char16_t* destination, uint32_t capacity, const char16_t* systemPath);
// folder + '/' (unless empty or already ending with one) + name + '.' (unless the extension starts
// with one) + extension; each part may be null.
uint32_t velPathCompose(uint32_t capacity, char16_t* destination, const char16_t* folder,
                        const char16_t* name, const char16_t* extension);
// Everything up to and including the last '/', or the empty string.
uint32_t velPathGetDir(char16_t* destination, uint32_t capacity, const char16_t* path);
// Replaces the last component's extension (from its last '.'); a null or empty extension only strips.
uint32_t velPathChangeExtension(const char16_t* source, char16_t* destination, uint32_t capacity,
                                const char16_t* extension);

const char16_t* velPathFindSeparator(const char16_t* path);
const char16_t* velPathFindLastSeparator(const char16_t* path);
bool velPathIsSeparator(char16_t unit);
// The first "://", or null.
const char16_t* velPathFindSchemeSeparator(const char16_t* text);

// Creates every missing folder of a framework path. VEL_OK, or VEL_REFUSED when a folder can neither
// be found nor created.
int32_t velPathCreateFolders(const char16_t* path);
// Creates a folder given in system form; with allLevels every missing folder along the path (a
// \\host\share prefix is kept). True when the folder exists or was created.
bool velPathCreateSystemFolder(const char16_t* systemPath, bool allLevels);
