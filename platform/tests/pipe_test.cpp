/*
 * Checks the platform pipe helpers on a POSIX pipe: a 276-byte record passes whole, the available
 * count matches what waits, and reads or queries fail once an end is closed.
 */
#include "platform/Pipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

TEST(Pipe, RecordsPassWholeAndTheCountSaysWhatWaits) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const uint32_t readEnd = static_cast<uint32_t>(ends[0]);
  const uint32_t writeEnd = static_cast<uint32_t>(ends[1]);
  // Starts at 99, so the empty-pipe check proves the call stored 0.
  uint32_t waiting = 99;
  ASSERT_TRUE(platform::pipeBytesAvailable(readEnd, &waiting));
  EXPECT_EQ(waiting, 0u);
  std::vector<uint8_t> record(276);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(platform::pipeWrite(writeEnd, record.data(), 276));
  ASSERT_TRUE(platform::pipeBytesAvailable(readEnd, &waiting));
  EXPECT_EQ(waiting, 276u);
  std::vector<uint8_t> back(276);
  ASSERT_TRUE(platform::pipeRead(readEnd, back.data(), 276));
  EXPECT_EQ(back, record);
  // A closed writer ends the pipe: a record that cannot be completed is a failure.
  ASSERT_TRUE(platform::pipeWrite(writeEnd, record.data(), 10));
  close(ends[1]);
  // Only 10 of the 276 bytes wait and no writer is left, so the read cannot finish.
  EXPECT_FALSE(platform::pipeRead(readEnd, back.data(), 276));
  close(ends[0]);
  EXPECT_FALSE(platform::pipeBytesAvailable(readEnd, &waiting));
}

}  // namespace
