/*
 * Reads the parameter file into a ParameterFileData, checking each count against the bytes still
 * left before it resizes anything, so a damaged file cannot make it allocate more than the file
 * holds. Any failure clears the data, logs the name of the read that failed, and returns false.
 */
#include "app/ParameterFile.h"

#include "framework/file/velFile.h"
#include "framework/log/velLog.h"

bool parameterFileRead(VelFile* file, const char16_t* shownPath, ParameterFileData* data) {
  *data = ParameterFileData{};
  uint64_t size = 0;
  uint64_t used = 0;
  // An unknown size counts as 0.
  if (velFileGetSize(file, &size) < 0) size = 0;
  auto fail = [&](const char* what) {
    *data = ParameterFileData{};
    velLogPrintf(VEL_LOG_ERROR, u"Error: [%s] ファイル操作でエラーが発生しました。(%ls)", what, shownPath);
    return false;
  };
  auto readU32 = [&](uint32_t* value) {
    if (velFileReadU32(file, value) < 0) return false;
    used += 4;
    return true;
  };
  // A count of items of at least unitSize bytes each that fits in what is left.
  auto readCount = [&](uint32_t unitSize, uint32_t* count) {
    // Worked example: with 20 bytes left, a count of 5 at unit 4 passes (20 <= 20) and a count of
    // 6 fails. The product is taken in 64 bits, so a count near 2^32 cannot wrap.
    return readU32(count) && static_cast<uint64_t>(*count) * unitSize <= size - used;
  };
  uint32_t n = 0;
  if (!readCount(4, &n)) return fail("File::readU32");
  data->integers.resize(n);
  for (int32_t& value : data->integers) {
    uint32_t bits = 0;
    if (!readU32(&bits)) return fail("File::readI32");
    value = static_cast<int32_t>(bits);
  }
  uint32_t m = 0;
  // Each string takes at least its 4-byte length.
  if (!readCount(4, &m)) return fail("File::readU32");
  data->strings.resize(m);
  for (std::u16string& text : data->strings) {
    uint32_t length = 0;
    if (!readCount(2, &length)) return fail("File::readU32");
    text.resize(length);
    // A length of 0 skips the read and leaves an empty string.
    if (length != 0 && velFileReadChars(file, text.data(), length) < 0) return fail("File::readString");
    // used advances only by bytes actually read, so each later bound sees the true remainder.
    used += static_cast<uint64_t>(length) * 2;
  }
  return true;
}
