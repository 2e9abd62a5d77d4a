#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "framework/log/tests/LogCapture.h"
#include "framework/log/velRandom.h"

namespace {

std::vector<uint32_t> draw(uint32_t seed, size_t n) {
  VelRandom* random = velRandomCreate(seed);
  std::vector<uint32_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(velRandomGet(random));
  std::free(random);
  return out;
}

// From random_golden.py beside this test (an independent model of the generator).
TEST(VelRandom, GoldenSequences) {
  EXPECT_EQ(draw(1, 16),
            (std::vector<uint32_t>{0x8F0EC1F4, 0x36C947F3, 0xA3B2E435, 0xA0B3B1E4, 0x10B325BB, 0xD3AB25AC,
                                   0x97E0D9AC, 0x97ECAD2E, 0x0AECB5FF, 0x469DB5F7, 0x45CB0E37, 0x85C851A1,
                                   0x06885155, 0xF6D68155, 0xF6E4EE31, 0xB0E4DEC9}));
  EXPECT_EQ(draw(20240601, 16),
            (std::vector<uint32_t>{0xFD9425F9, 0x096AEBA6, 0x139554C4, 0x11DB725B, 0xD1DBE91C, 0x5E83E9AB,
                                   0x409139AB, 0x4098E8A3, 0x9E98E81D, 0x23296813, 0x25E80A93, 0x45E8D427,
                                   0xFDB8D481, 0x3022EC81, 0x30424CB5, 0x18427579}));
}

TEST(VelRandom, SameSeedSameSequenceAndTheLaggedRecurrenceHolds) {
  EXPECT_EQ(draw(777, 50), draw(777, 50));
  EXPECT_NE(draw(777, 50), draw(778, 50));
  // Counting the draw made at creation, value n is x(n-521) XOR x(n-32) from n = 521 on.
  VelRandom* random = velRandomCreate(99);
  std::vector<uint32_t> x;
  x.push_back(0);  // the discarded draw is not observable; indices start at 1
  for (int i = 0; i < 2000; ++i) x.push_back(velRandomGet(random));
  for (size_t n = 522; n < x.size(); ++n) ASSERT_EQ(x[n], x[n - 521] ^ x[n - 32]) << n;
  std::free(random);
}

}  // namespace
