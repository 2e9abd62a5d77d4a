/*
 * Tests a little-endian byte reader and writer over buffers the caller owns. The reader hands out
 * fixed-width fields in order and advances a position; once any read fails, the reader stays
 * failed. The writer mirrors the reader's fields and is bounded by the length it is given, which
 * the guard-byte and tight-buffer checks confirm.
 */
#include "platform/DBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using kosm::DByteReader;
using kosm::DByteWriter;

TEST(DBytes, FieldsAreLittleEndianWhateverTheHost) {
  // Worked decode: U16 takes 0x02,0x03 giving 0x0302, I16 takes 0xFE,0xFF giving 0xFFFE (-2), F32
  // takes 00 00 80 3F (0x3F800000, 1.0f) and I32 takes four 0xFF (-1); 1+2+4+4+2+4+4 is 21 bytes,
  // the whole array, so Remaining ends at 0.
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                           0xFE, 0xFF, 0x00, 0x00, 0x80, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF};
  DByteReader in(bytes, sizeof bytes);
  EXPECT_EQ(in.U8(), 0x01);
  EXPECT_EQ(in.U16(), 0x0302);
  EXPECT_EQ(in.U32(), 0x07060504u);
  EXPECT_EQ(in.U32(), 0x0B0A0908u);
  EXPECT_EQ(in.I16(), -2);
  EXPECT_EQ(in.F32(), 1.0f);
  EXPECT_EQ(in.I32(), -1);
  EXPECT_TRUE(in.Ok());
  EXPECT_EQ(in.Remaining(), 0u);
  const uint8_t wide[] = {1, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(DByteReader(wide, 8).U64(), 0x0000000200000001ull);
  EXPECT_EQ(kosm::DLoadU32LE(bytes), 0x04030201u);
  // bytes+11 points at 0xFE,0xFF, so the free loader gives 0xFFFE without any reader state.
  EXPECT_EQ(kosm::DLoadU16LE(bytes + 11), 0xFFFE);
}

// A read that does not fit reads nothing, yields 0 and fails the reader for good, even for reads
// that would fit afterwards: a parser tests Ok() once after a run of fields.
TEST(DBytes, ReadsPastTheEndFailForGood) {
  const uint8_t bytes[] = {0xAA, 0xBB, 0xCC};
  struct Case {
    const char* what;
    void (*read)(DByteReader&);
    // The position after the failed read; it stays 0 in every case, so a failed read never
    // advances.
    size_t position;
  } cases[] = {
      {"u32", [](DByteReader& r) { EXPECT_EQ(r.U32(), 0u); }, 0},
      {"u64", [](DByteReader& r) { EXPECT_EQ(r.U64(), 0u); }, 0},
      {"bytes",
       [](DByteReader& r) {
         // Prefilled with 9 so the check below shows that a refused Bytes call leaves the
         // destination untouched.
         uint8_t out[4] = {9, 9, 9, 9};
         EXPECT_FALSE(r.Bytes(out, 4));
         EXPECT_EQ(out[0], 9);
       },
       0},
      {"skip", [](DByteReader& r) { EXPECT_FALSE(r.Skip(4)); }, 0},
      {"huge skip", [](DByteReader& r) { EXPECT_FALSE(r.Skip(SIZE_MAX)); }, 0},
      {"seek", [](DByteReader& r) { EXPECT_FALSE(r.Seek(4)); }, 0},
  };
  for (const Case& c : cases) {
    DByteReader in(bytes, sizeof bytes);
    c.read(in);
    EXPECT_FALSE(in.Ok()) << c.what;
    EXPECT_EQ(in.Position(), c.position) << c.what;
    EXPECT_EQ(in.U8(), 0) << c.what;  // fits, but the reader has failed
    EXPECT_FALSE(in.Ok()) << c.what;
  }
  DByteReader in(bytes, sizeof bytes);
  // Seeking to exactly the end (3 of 3) succeeds and a zero skip there is allowed; only Seek(4) in
  // the table fails.
  EXPECT_TRUE(in.Seek(3));
  EXPECT_TRUE(in.Skip(0));
  EXPECT_TRUE(in.Seek(1));
  // After Seek(1) the reader takes 0xBB,0xCC, giving 0xCCBB.
  EXPECT_EQ(in.U16(), 0xCCBB);
  EXPECT_TRUE(in.Ok());
  DByteReader empty(nullptr, 0);
  // A zero-length read on an empty reader succeeds, while any one-byte read fails it.
  EXPECT_TRUE(empty.Bytes(nullptr, 0));
  EXPECT_EQ(empty.U8(), 0);
  EXPECT_FALSE(empty.Ok());
}

TEST(DBytes, WriterMirrorsTheReaderAndNeverWritesPastItsBuffer) {
  // 1+2+4+4+8+4+2+2 gives the 27-byte record; index 27 holds 0xEE as a guard.
  std::vector<uint8_t> buffer(27 + 1, 0xEE);  // one guard byte after the record
  DByteWriter out(buffer.data(), 27);
  out.U8(0x12);
  out.U16(0x3456);
  out.U32(0x789ABCDE);
  out.I32(-2);
  out.U64(0x0102030405060708ull);
  out.F32(-0.5f);
  out.Zeros(2);
  out.Bytes("xy", 2);
  EXPECT_TRUE(out.Ok());
  EXPECT_EQ(out.Position(), 27u);
  out.U8(1);
  EXPECT_FALSE(out.Ok());
  EXPECT_EQ(buffer[27], 0xEE);
  DByteReader in(buffer.data(), 27);
  EXPECT_EQ(in.U8(), 0x12);
  EXPECT_EQ(in.U16(), 0x3456);
  EXPECT_EQ(in.U32(), 0x789ABCDEu);
  EXPECT_EQ(in.I32(), -2);
  EXPECT_EQ(in.U64(), 0x0102030405060708ull);
  EXPECT_EQ(in.F32(), -0.5f);
  // The two bytes from Zeros read back as a U16 of 0.
  EXPECT_EQ(in.U16(), 0);
  char text[2];
  EXPECT_TRUE(in.Bytes(text, 2));
  EXPECT_EQ(std::memcmp(text, "xy", 2), 0);
  EXPECT_TRUE(in.Ok());

  // A field that does not fit writes none of its bytes.
  uint8_t small[3] = {7, 7, 7};
  // U8 fits (position 1), then U32 needs 4 bytes with only 2 left, so it fails and small[1] and
  // small[2] keep their 7.
  DByteWriter tight(small, 3);
  tight.U8(1);
  tight.U32(0xFFFFFFFF);
  EXPECT_FALSE(tight.Ok());
  EXPECT_EQ(small[1], 7);
  EXPECT_EQ(small[2], 7);
}

}  // namespace
