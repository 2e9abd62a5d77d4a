// Socket module: socket records and the datagram-session blocks, host-name lookups on pooled
// background threads, and a small non-blocking TCP client.
//
// velSocketInit runs once per process after velCoreInit; velSocketTerm (also registered at exit)
// stops every resolver thread, waiting for a lookup in progress. One rule for the life cycle: the
// first use of any entry point that needs the module (a record, a session block, a lookup) brings it
// up when velSocketInit has not run, and again after velSocketTerm. Resolver threads are framework
// threads (velThreadCreate), so velCoreInit must have run. Records and session blocks may be
// taken and returned from any thread (the pools have their own lock); a record and its connection
// belong to the thread that created them. No call here blocks on a lookup or a connection: both are
// polled.
//
// Results: VEL_OK, VEL_RETRY (pending), VEL_BAD_ARGUMENT, VEL_CREATE_FAILED, VEL_NOT_READY,
// VEL_IO_ERROR (framework/core/velCore.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Socket.h"

struct VelResolver;

// Socket record states. For a datagram session the same field holds the session's state.
inline constexpr int32_t VEL_SOCKET_CLOSED = 0;      // closed or failed
inline constexpr int32_t VEL_SOCKET_RESOLVING = 1;   // host-name lookup running
inline constexpr int32_t VEL_SOCKET_CONNECTING = 2;  // connecting; for a datagram peer: pending
inline constexpr int32_t VEL_SOCKET_LISTENING = 3;
inline constexpr int32_t VEL_SOCKET_CONNECTED = 4;

// A lookup's address when the name did not resolve.
inline constexpr uint32_t VEL_RESOLVE_FAILED = 0xFFFFFFFFu;

struct VelSocket {
  platform::SocketHandle handle = platform::kInvalidSocket;  // none for a datagram session's peers
  int32_t state = VEL_SOCKET_CLOSED;
  VelResolver* resolver = nullptr;  // the attached lookup, if any
  uint16_t port = 0;                // TCP only, network byte order
  uint32_t sendBufferSize = 0;      // TCP only: SO_SNDBUF after creation, 0 when unreadable
};

void velSocketInit();
// Stops the resolvers and releases both pools: every record and session must be closed by then.
void velSocketTerm();

// A cleared record from the pool; velSocketFreeRecord returns it (its socket is not touched).
VelSocket* velSocketCreateRecord();
void velSocketFreeRecord(VelSocket* record);

// Blocks of the datagram-session pool (room for one VelUdpSession each).
void* velSocketAllocateSessionBlock();
void velSocketFreeSessionBlock(void* block);

// Records and session blocks currently taken, and resolver threads started (diagnostics and tests).
uint32_t velSocketGetRecordCount();
uint32_t velSocketGetSessionCount();
uint32_t velSocketGetResolverCount();
uint32_t velSocketGetIdleResolverCount();

// Starts a lookup of the multi-byte host name on an idle resolver thread (or a new one). Null for a
// null name or when no thread could be started.
VelResolver* velResolverStart(const char* host);
// VEL_OK with the address (network byte order; VEL_RESOLVE_FAILED for a failed lookup) once the
// result is ready, which makes the resolver idle again; VEL_NOT_READY before that.
int32_t velResolverPoll(VelResolver* resolver, uint32_t* address);
// Withdraws a lookup: a waiting request or a ready result is dropped at once, a running lookup's
// result is discarded when it returns.
void velResolverCancel(VelResolver* resolver);

// Starts a TCP connection to the host (a dotted address, or a name that is looked up first) and
// port (1-65535). VEL_OK with the record in state 1 or 2; VEL_BAD_ARGUMENT for an empty host or a
// bad port (nothing is created); VEL_CREATE_FAILED when no socket, lookup or connection could start.
int32_t velTcpConnect(VelSocket** record, const char16_t* host, int32_t port);
// State 1: VEL_RETRY while the lookup runs; state 2: VEL_RETRY until writable; VEL_OK once state 4.
// A failed lookup, a refused connection or any socket error give state 0 and VEL_IO_ERROR; states 0
// and 3 give VEL_IO_ERROR.
int32_t velTcpPollConnect(VelSocket* record);
// Cancels the lookup, shuts the connection down, closes the socket and frees the record.
void velTcpClose(VelSocket* record);

// The multi-byte form of a UTF-16 host name.
std::string velSocketHostToMultiByte(const char16_t* host);

inline uint32_t velSocketHostToNet32(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  uint32_t out;
  __builtin_memcpy(&out, bytes, 4);
  return out;
}
inline uint32_t velSocketNetToHost32(uint32_t value) {
  uint8_t bytes[4];
  __builtin_memcpy(bytes, &value, 4);
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}
inline uint16_t velSocketHostToNet16(uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  uint16_t out;
  __builtin_memcpy(&out, bytes, 2);
  return out;
}
inline uint16_t velSocketNetToHost16(uint16_t value) {
  uint8_t bytes[2];
  __builtin_memcpy(bytes, &value, 2);
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}
