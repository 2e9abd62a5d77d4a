// Pipe handles (the anonymous pipes a starting program hands over): file descriptors inherited from
// the parent process, read and written whole records at a time.
#pragma once

#include <cstdint>

namespace platform {

// PeekNamedPipe's bytes-available count: true with the number of bytes waiting to be read, false
// when the handle is not a readable pipe.
bool pipeBytesAvailable(uint32_t pipe, uint32_t* available);
// Reads exactly count bytes, waiting for them; false at the end of the pipe or on an error.
bool pipeRead(uint32_t pipe, void* buffer, uint32_t count);
// Writes all count bytes; false on an error (the reader has gone, for one).
bool pipeWrite(uint32_t pipe, const void* data, uint32_t count);

}  // namespace platform
