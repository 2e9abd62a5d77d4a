// Path helpers of the base library. Paths are NUL-terminated byte strings in the program's multibyte
// code page, held in 264-byte buffers: at most 263 characters and the NUL; every helper that writes
// such a buffer cuts its result there. '/' and '\' both separate; the results use '/'. A double-byte
// character whose trail byte is '\' is one character, never a separator. Output buffers may be null
// (that output is skipped).
#pragma once

#include <cstdint>

#include "base/DString.h"
#include "base/rcptr.h"

namespace kosm {

constexpr uint32_t kPathSize = 264;

// Directory (ending in '/', or empty when the path has no separator; a drive stays at its start),
// name and extension (after the last '.' of the file part, without the dot).
void DpathSplit(const rcptr<char>& path, char* directory, char* name, char* extension);
// As DpathSplit, with a leading drive ("C:") moved from the directory to `drive`.
void DpathSplitDrive(const rcptr<char>& path, char* drive, char* directory, char* name);
// directory + '/' + name + '.' + extension, with every separator written as '/'.
void DpathMake(const rcptr<char>& directory, const rcptr<char>& name, const rcptr<char>& extension,
               char* output);
// Puts the prefix in front of the buffer's text.
void DpathPrefix(const rcptr<char>& prefix, char* buffer);
// Resolves a path against a base directory: a relative path climbs with leading "..", "..." steps.
DString DpathCombine(const rcptr<char>& path, const rcptr<char>& base);
// True for an existing regular file (directories and missing paths give false).
bool DpathIsFile(const rcptr<char>& path);

}  // namespace kosm
