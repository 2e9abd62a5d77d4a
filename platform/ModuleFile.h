// The program's own path (GetModuleFileNameA and W): /proc/self/exe in the program's multibyte form
// (Shift-JIS) or in UTF-16. Tests may put a path of their choosing in its place.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Copies the path into the buffer, cut to size - 1 bytes and always terminated; returns the bytes
// copied without the terminator (0 on failure or for a zero size).
uint32_t moduleFileName(char* buffer, uint32_t size);
// GetModuleFileNameW: the same path in UTF-16 (names outside Shift-JIS kept), cut to size - 1 units
// and terminated; returns the units copied without the terminator (0 on failure or for a zero size).
uint32_t moduleFileNameW(char16_t* buffer, uint32_t size);
// An empty path restores the real one; both forms above report the path set here.
void setModuleFileNameForTests(const std::string& multiBytePath);

}  // namespace platform
