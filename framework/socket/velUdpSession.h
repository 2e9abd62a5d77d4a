// Reliable-datagram sessions over one UDP socket: reliable messages of 1 to 256 bytes, delivered
// once each and in order, and at most one unreliable payload per packet, sent once and delivered as
// received. Every packet carries the sender's acknowledgement, the oldest unacknowledged messages
// that fit and the pending unreliable payload; each update resends everything not yet acknowledged.
//
// Roles: a client (connects to a host and port), a listener (bound to a local port, collects
// connecting peers, at most 23 pending) and peers (created by the listener, served through its
// socket and buffer). Nothing happens between two updates; a session and its peers belong to one
// thread at a time. Datagrams are untrusted: every length is checked against the bytes received.
//
// Wire format, little-endian, one packet per datagram:
//   u32 acknowledgement (last sequence received in order, 0 = none)
//   u32 first sequence (0 = no chunks)
//   [u8 chunk count - 1, then per chunk: u8 length - 1, bytes]   only when first sequence != 0
//   u16 unreliable length (0 = none), payload
// Sequences are 32-bit, start at 1 and skip 0 after 0xFFFFFFFF. The connect request is 10 zero
// bytes (an empty packet); the disconnect is the single byte 0; 1 to 3 bytes from the remote side
// close a session.
//
// Results: VEL_OK, VEL_RETRY (pending, nothing to take), VEL_BAD_ARGUMENT, VEL_CREATE_FAILED,
// VEL_IO_ERROR (wrong state or failure), VEL_NO_ROOM (buffer too small or queue full).
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/memory/velMemory.h"
#include "framework/socket/velSocket.h"
#include "platform/Socket.h"

// Given at creation; a peer takes its listener's parameters. Network play uses
// {1023, 256, 256, 600, 11776}, the relay-server client {1023, 256, 256, 21, 11776}.
struct VelUdpParams {
  uint32_t datagramSize;         // receive buffer and largest packet, 10 to 65507
  uint32_t receiveQueueUnits;    // reliable messages received, not yet taken, in units of 256 bytes
  uint32_t sendQueueUnits;       // reliable messages not yet acknowledged, in units of 256 bytes
  uint32_t timeout;              // updates without a refreshing packet before the session closes
  uint32_t unreliableQueueSize;  // unreliable payloads received, not yet taken, in bytes
};

inline constexpr uint32_t VEL_UDP_MAX_PENDING = 23;
inline constexpr uint32_t VEL_UDP_MAX_MESSAGE = 256;

struct VelUdpSession {
  VelUdpSession* owner;      // the listener for a peer, itself for a client, null for a listener
  VelUdpSession* firstPeer;  // listener: its peers in order of arrival
  VelUdpSession* lastPeer;
  VelUdpSession* prevPeer;  // peer: link in the listener's list
  VelUdpSession* nextPeer;
  uint32_t maxPending;             // 23 for a listener
  uint32_t pending;                // listener: peers not yet accepted; client: handshake stage 0, 1, 2
  VelSocket* socket;               // state and name lookup; a peer's record has no socket
  platform::SocketAddress remote;  // a listener keeps its bound local address here
  bool hasRemote;                  // false while a client's host name is still being looked up
  uint32_t datagramSize;
  uint8_t* buffer;            // none for peers; receiveSlots datagrams of datagramSize bytes
  uint32_t receiveSlots;      // datagrams taken from the socket at once
  uint32_t lastReceived;      // last sequence accepted in order, 0 = none
  uint32_t lastAcknowledged;  // highest sequence the remote side acknowledged, 0 = none
  VelRing receiveQueue;       // entries: u8 length - 1, bytes
  VelRing sendQueue;          // same form; messages lastAcknowledged + 1 onward
  uint32_t unacknowledged;    // messages in the send queue
  uint32_t timeoutLimit;
  uint32_t timeoutCounter;
  VelRing unreliableReceive;  // entries: u16 length, bytes
  VelRing unreliableSend;     // at most one entry
  VelUdpParams params;
  // Set by the owner to hold back the next send update: that update sends nothing to this session
  // (a listener: to this peer; a listener's own flag holds back all of its peers) and clears it.
  bool skipNextSend;
};

int32_t velUdpConnect(VelUdpSession** session, const char16_t* host, int32_t port,
                      const VelUdpParams* params);
int32_t velUdpConnectFrom(const VelUdpParams* params, int32_t port, VelUdpSession** session,
                          const char16_t* host, int32_t localPort);
int32_t velUdpPollConnect(VelUdpSession* session);
int32_t velUdpListen(VelUdpSession** session, int32_t localPort, const VelUdpParams* params);
int32_t velUdpAccept(VelUdpSession* listener, VelUdpSession** peer);

int32_t velUdpSend(VelUdpSession* session, const void* data, uint32_t length, const void* unreliable,
                   uint32_t unreliableLength);
int32_t velUdpRecv(VelUdpSession* session, uint32_t* size, void* buffer, uint32_t capacity);
int32_t velUdpRecvUnreliable(VelUdpSession* session, uint32_t* size, void* buffer, uint32_t capacity);
int32_t velUdpRecvUnreliableLatest(VelUdpSession* session, uint32_t* size, void* buffer, uint32_t capacity);

// The receive half of an update: true when the session is alive and the send half should run.
bool velUdpUpdateRecv(VelUdpSession* session);
// The send half: one packet to the host (client) or to every pending or connected peer (listener),
// except where a skip-next-send flag is set; each such flag is cleared.
void velUdpUpdateSend(VelUdpSession* session);
void velUdpUpdate(VelUdpSession* session);
void velUdpClose(VelUdpSession* session);

// Send the connect request (10 zero bytes) or one byte through the session's socket to an address
// (host byte order) and port: VEL_OK, VEL_RETRY when the send would block, VEL_NO_ROOM when the
// system has no buffers, VEL_IO_ERROR otherwise.
int32_t velUdpSendConnectRequest(uint32_t address, VelUdpSession* session, int32_t port);
int32_t velUdpSendByte(uint32_t address, VelUdpSession* session, int32_t port, const void* data);

// The packet codec on its own. Parsing a datagram into a session: false (and state 0) for a
// malformed packet or an acknowledgement of a message never sent. Building: the packet's size, or
// 0 when the buffer is too small (the session is then closed).
bool velUdpParsePacket(VelUdpSession* session, const uint8_t* data, size_t size);
size_t velUdpBuildPacket(VelUdpSession* session, uint8_t* buffer, size_t capacity);
