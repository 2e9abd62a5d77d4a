// kosm::DString: the base library's shared byte string, and the C-string helpers that take texts as
// rcptr<char> handles (a null handle reads as an empty text). Texts are in the program's multibyte
// code page: a lead byte and the byte after it form one character, and no helper splits them or
// takes the trail byte for a character of its own.
#pragma once

#include <cstdint>

#include "base/DObject.h"
#include "base/rcptr.h"

namespace kosm {

class DString : public DObject {
 public:
  DString() = default;
  DString(const rcptr<char>& text);
  // Copies the characters; the buffers are not shared.
  DString(const DString& other);
  DString& operator=(const DString& other);
  ~DString() override;

  // Makes room for n bytes (rounded up to a multiple of 32), keeping the text.
  void Reserve(uint32_t n);
  // The first n characters become the first c bytes of the source; a null source or c = 0
  // empties the string.
  void Replace(uint32_t n, const rcptr<char>& source, uint32_t c);
  void Assign(const rcptr<char>& text);
  void Append(const rcptr<char>& text);
  // After writing into the buffer directly: the length becomes that of the terminated text.
  void UpdateLength();
  // A handle to the string's own bytes (a borrowing handle to "" when there is no buffer).
  rcptr<char> GetString() const;
  bool IsEqual(const rcptr<char>& text) const;

  // The terminated text ("" when there is no buffer).
  const char* Get() const { return buffer ? buffer.Get() : ""; }
  // The buffer for direct writes (null when there is none); call UpdateLength afterwards.
  char* GetBuffer() const { return buffer.Get(); }
  uint32_t GetLength() const { return length; }
  uint32_t GetCapacity() const { return capacity; }

  // 0 when the first n characters are equal without regard to ASCII case, else 1. Double-byte
  // characters must match exactly; bytes 0x80 and above are compared exactly.
  static int _CompareNoCaseN(const rcptr<char>& a, const rcptr<char>& b, uint32_t n);
  // 1 when the lengths differ, else _CompareNoCaseN over that length.
  static int CompareNoCase(const rcptr<char>& a, const rcptr<char>& b);

 private:
  rcptr<char> buffer;
  uint32_t capacity = 0;
  uint32_t length = 0;
};

// 0 when the first n positions are equal (both texts ending together counts as equal), else 1.
int DstrCompareN(const rcptr<char>& a, const rcptr<char>& b, uint32_t n);

// Copies at most n bytes including the NUL: a longer text is cut to n - 1 bytes. n = 0 writes nothing.
void DstrCopyN(char* destination, const rcptr<char>& text, uint32_t n);
// Unbounded: only where the caller has measured the room.
void DstrCopy(char* destination, const rcptr<char>& text);
void DstrAppend(char* destination, const rcptr<char>& text);

// Multibyte text to 16-bit units (a single byte is its value, a double-byte character is
// lead * 256 + trail; not UTF-16). Reads at most byteLimit bytes, stops at the NUL, writes a 0 unit
// and returns the number of units. A lead byte with no trail byte before the NUL or the limit is a
// unit of its own. `units` needs room for byteLimit + 1 units.
uint32_t DstrToUnits(const rcptr<char>& text, uint16_t* units, uint32_t byteLimit);
// The inverse: a unit above 255 becomes two bytes, high then low. Stops at a 0 unit or after
// unitLimit units, writes the NUL and returns the bytes written including it. `text` needs room for
// 2 * unitLimit + 1 bytes.
uint32_t DstrFromUnits(const uint16_t* units, char* text, uint32_t unitLimit);

}  // namespace kosm
