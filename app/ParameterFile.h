// Reading the parameter file: u32 n, n x i32, u32 m, m x (u32 length, length x u16), every number most
// significant byte first. The file is untrusted: each count and length is checked against the bytes
// really left before anything is allocated. A failed read logs "Error: [%s] ファイル操作でエラーが発生しました。"
// with the name of the read ("File::readU32", "File::readI32", "File::readString") and the file's
// place, which is fatal; should the log hook return, the result is false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VelFile;

struct ParameterFileData {
  std::vector<int32_t> integers;
  std::vector<std::u16string> strings;
};

// shownPath: the file's place as the message names it.
bool parameterFileRead(VelFile* file, const char16_t* shownPath, ParameterFileData* data);
