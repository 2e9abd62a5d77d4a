/*
 * Implements the pipe calls directly on inherited file descriptors. FIONREAD gives the waiting
 * byte count, and read and write loops run until the whole record has moved or the descriptor
 * fails.
 */
#include "platform/Pipe.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool pipeBytesAvailable(uint32_t pipe, uint32_t* available) {
  int waiting = 0;
  // A failing ioctl or a negative count leaves *available untouched and returns false.
  if (::ioctl(static_cast<int>(pipe), FIONREAD, &waiting) != 0 || waiting < 0) return false;
  *available = static_cast<uint32_t>(waiting);
  return true;
}

bool pipeRead(uint32_t pipe, void* buffer, uint32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(static_cast<int>(pipe), out + done, count - done);
    // A call interrupted by a signal is retried. A read that returns 0 means the writer closed, so
    // a record cut short makes the read fail.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint32_t>(n);
  }
  return true;
}

bool pipeWrite(uint32_t pipe, const void* data, uint32_t count) {
  const auto* in = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(static_cast<int>(pipe), in + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint32_t>(n);
  }
  return true;
}

}  // namespace platform
