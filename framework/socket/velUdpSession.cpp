/*
 * Runs a datagram session protocol over UDP: a client session owns a socket and talks to one
 * remote address, while a listener's socket carries every peer session, one per remote address,
 * each opened by a connect request. Each packet holds an acknowledgement, a run of reliable chunks
 * and at most one unreliable payload. Reliable messages stay in the send queue in wire form and go
 * out again every update until acknowledged. velUdpUpdateRecv must run before velUdpUpdateSend in
 * each update, as velUdpUpdate does. The pending field is a client's handshake step but a
 * listener's count of peers not yet accepted.
 */
#include "framework/socket/velUdpSession.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/DBytes.h"
#include "framework/core/velCore.h"

namespace {

// The shortest packet: a 4-byte acknowledgement, a 4-byte sequence of 0 and a 2-byte unreliable
// length of 0. The connect request is those 10 bytes all zero, the same bytes a session that has
// received nothing and queued nothing builds.
constexpr uint32_t kConnectRequestSize = 10;
// A flood of datagrams must not keep one update reading for ever; what is left waits for the next.
constexpr uint32_t kMaxDatagramsPerUpdate = 65536;
// An update takes the waiting datagrams in batches of up to this many (and this many bytes): on a
// busy link one system call brings what one datagram at a time took two for (the datagram and the
// empty queue's answer).
constexpr uint32_t kMaxReceiveSlots = 16;
// Example for createSession: a datagram size of 1200 gives 16384 / 1200 = 13 receive slots; sizes
// above 16384 give 0, raised to 1.
constexpr uint32_t kReceiveBatchBytes = 16384;

// Sequences skip 0, which means "none".
inline uint32_t nextSequence(uint32_t sequence) { return sequence + 1 == 0 ? 1 : sequence + 1; }

// Bytes that can still be written into a fixed ring.
inline uint32_t ringFree(const VelRing* ring) { return velRingGetSpace(ring) - 1; }
// The largest entry an empty ring could take by the same reckoning as ringFree; an entry above
// this can never be queued, so it is dropped rather than waited for.
inline uint32_t ringRoom(const VelRing* ring) { return ring->capacity - 1; }

// A session's state lives in its socket record, so every session, peers included, gets a record.
inline int32_t& stateOf(VelUdpSession* session) { return session->socket->state; }
inline bool isListener(const VelUdpSession* session) { return session->owner == nullptr; }
// A client owns itself, a listener has no owner, and a peer's owner is the listener whose socket
// and buffer carry its datagrams.
inline bool isClient(const VelUdpSession* session) { return session->owner == session; }

bool validParams(const VelUdpParams* params) {
  if (params == nullptr) return false;
  // The empty packet (10 bytes) must fit; a UDP datagram cannot exceed 65507 bytes of payload.
  if (params->datagramSize < kConnectRequestSize || params->datagramSize > 65507) return false;
  // Keeps units times VEL_UDP_MAX_MESSAGE, the ring capacities made in createSession, within 32
  // bits.
  constexpr uint32_t kMaxUnits = (0xFFFFFFFEu) / VEL_UDP_MAX_MESSAGE;
  return params->receiveQueueUnits <= kMaxUnits && params->sendQueueUnits <= kMaxUnits &&
         params->unreliableQueueSize < 0xFFFFFFFFu;
}

bool validPort(int32_t port) { return port > 0 && port <= 0xFFFF; }

// Builds a session in a pool block with placement new. Only sessions that own a socket get a
// receive buffer, since a peer's packets are read and built in its listener's buffer; the buffer
// holds receiveSlots datagrams of datagramSize bytes side by side for velUdpUpdateRecv's batches.
VelUdpSession* createSession(const VelUdpParams& params, bool withBuffer) {
  void* block = velSocketAllocateSessionBlock();
  auto* session = new (block) VelUdpSession{};
  session->params = params;
  session->socket = velSocketCreateRecord();
  session->datagramSize = params.datagramSize;
  if (withBuffer) {
    const uint32_t fit = kReceiveBatchBytes / params.datagramSize;
    session->receiveSlots = fit < 1 ? 1 : fit > kMaxReceiveSlots ? kMaxReceiveSlots : fit;
    session->buffer = velMemoryCheckT(
        static_cast<uint8_t*>(std::malloc(size_t{params.datagramSize} * session->receiveSlots)));
  }
  velRingInit(&session->receiveQueue, params.receiveQueueUnits * VEL_UDP_MAX_MESSAGE);
  velRingInit(&session->sendQueue, params.sendQueueUnits * VEL_UDP_MAX_MESSAGE);
  velRingInit(&session->unreliableReceive, params.unreliableQueueSize);
  // The unreliable send slot is one datagram long: it only ever holds the latest payload with its
  // 2-byte header.
  velRingInit(&session->unreliableSend, params.datagramSize);
  session->timeoutLimit = params.timeout;
  return session;
}

// Tears down in reverse of createSession; the record is freed without touching its socket, so
// closeSession closes the handle first.
void destroySession(VelUdpSession* session) {
  velRingTerm(&session->unreliableSend);
  velRingTerm(&session->unreliableReceive);
  velRingTerm(&session->sendQueue);
  velRingTerm(&session->receiveQueue);
  std::free(session->buffer);
  velSocketFreeRecord(session->socket);
  session->~VelUdpSession();
  velSocketFreeSessionBlock(session);
}

platform::DatagramTransport& transport() { return platform::datagramTransport(); }

int32_t resultOf(platform::SocketStatus status) {
  switch (status) {
    case platform::SocketStatus::ok:
      return VEL_OK;
    case platform::SocketStatus::wouldBlock:
      return VEL_RETRY;
    case platform::SocketStatus::noBuffers:
      return VEL_NO_ROOM;
    default:
      return VEL_IO_ERROR;
  }
}

// Reads and discards every datagram queued on the socket.
void drain(VelUdpSession* session) {
  for (uint32_t i = 0; i < kMaxDatagramsPerUpdate; ++i) {
    size_t size = 0;
    platform::SocketAddress from;
    const platform::SocketStatus status =
        transport().receiveFrom(session->socket->handle, session->buffer, session->datagramSize, size, from);
    // Datagrams too long for the buffer are discarded too; an empty queue or any other status ends
    // the drain. It reads into session->buffer, so only sessions that own a socket may be drained.
    if (status != platform::SocketStatus::ok && status != platform::SocketStatus::tooLong) return;
  }
}

// Peers are kept in arrival order, so velUdpAccept hands out the oldest pending peer first.
void appendPeer(VelUdpSession* listener, VelUdpSession* peer) {
  peer->prevPeer = listener->lastPeer;
  peer->nextPeer = nullptr;
  if (listener->lastPeer != nullptr) {
    listener->lastPeer->nextPeer = peer;
  } else {
    listener->firstPeer = peer;
  }
  listener->lastPeer = peer;
}

// Each side updates either a neighbour's link or the listener's end pointer, so unlinking the only
// peer leaves both ends null.
void unlinkPeer(VelUdpSession* listener, VelUdpSession* peer) {
  (peer->prevPeer != nullptr ? peer->prevPeer->nextPeer : listener->firstPeer) = peer->nextPeer;
  (peer->nextPeer != nullptr ? peer->nextPeer->prevPeer : listener->lastPeer) = peer->prevPeer;
  peer->prevPeer = peer->nextPeer = nullptr;
}

// Closes a session. countAsPending says whether a peer still held a pending slot: a peer that
// failed while pending is already in state 0 when it is closed, yet its slot must be given back.
void closeSession(VelUdpSession* session, bool countAsPending) {
  if (isListener(session)) {
    while (session->firstPeer != nullptr) {
      VelUdpSession* peer = session->firstPeer;
      // Each call unlinks the peer it closes, so the loop ends; a peer still pending gives back
      // its slot. Peers go before the listener's socket is closed below, so their disconnects can
      // still be sent.
      closeSession(peer, stateOf(peer) == VEL_SOCKET_CONNECTING);
    }
  } else {
    // The disconnect is one zero byte, too short for the 4-byte acknowledgement, so
    // velUdpParsePacket fails the receiving session. It goes through the carrier (the listener for
    // a peer, the session itself for a client) and only once the remote address is known.
    static const uint8_t disconnect = 0;
    const VelUdpSession* carrier = session->owner;
    if (session->hasRemote && carrier->socket->handle != platform::kInvalidSocket) {
      transport().sendTo(carrier->socket->handle, &disconnect, 1, session->remote);
    }
  }
  if (session->socket->resolver != nullptr) {
    velResolverCancel(session->socket->resolver);
    session->socket->resolver = nullptr;
  }
  // Peers have no handle of their own, so only clients and listeners close a socket here.
  if (session->socket->handle != platform::kInvalidSocket) {
    transport().close(session->socket->handle);
    session->socket->handle = platform::kInvalidSocket;
  }
  if (!isListener(session) && !isClient(session)) {
    VelUdpSession* listener = session->owner;
    unlinkPeer(listener, session);
    if (countAsPending && listener->pending > 0) --listener->pending;
  }
  destroySession(session);
}

bool fail(VelUdpSession* session) {
  // Returns false so callers can end with return fail(session).
  stateOf(session) = VEL_SOCKET_CLOSED;
  return false;
}

bool isConnectRequest(const uint8_t* data, size_t size) {
  if (size != kConnectRequestSize) return false;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

VelUdpSession* findPeer(VelUdpSession* listener, const platform::SocketAddress& from) {
  for (VelUdpSession* peer = listener->firstPeer; peer != nullptr; peer = peer->nextPeer) {
    // Peers are told apart only by comparing the whole remote SocketAddress; the scan is linear in
    // the number of peers.
    if (peer->remote == from) return peer;
  }
  return nullptr;
}

void listenerDatagram(VelUdpSession* listener, const uint8_t* data, size_t size,
                      const platform::SocketAddress& from) {
  VelUdpSession* peer = findPeer(listener, from);
  if (peer != nullptr) {
    const int32_t state = stateOf(peer);
    if (state == VEL_SOCKET_CONNECTING) {
      // A bad packet from a peer not yet accepted closes it at once and frees its slot; a
      // connected peer's bad packet only leaves it in state 0 for the application to close, and a
      // closed peer's datagrams are ignored.
      if (!velUdpParsePacket(peer, data, size)) closeSession(peer, true);
    } else if (state == VEL_SOCKET_CONNECTED) {
      velUdpParsePacket(peer, data, size);
    }
    return;
  }
  // An unknown sender opens a peer only with a connect request and while fewer than maxPending
  // peers wait for velUdpAccept; anything else is dropped.
  if (listener->pending >= listener->maxPending || !isConnectRequest(data, size)) return;
  peer = createSession(listener->params, false);
  peer->owner = listener;
  peer->remote = from;
  peer->hasRemote = true;
  stateOf(peer) = VEL_SOCKET_CONNECTING;
  appendPeer(listener, peer);
  // The peer counts as pending until velUdpAccept takes it or it is closed while still connecting.
  ++listener->pending;
}

// Builds into the carrier's buffer and sends from its socket, since a peer has neither. Size 0
// only comes from a capacity under 10, which velUdpBuildPacket has already marked failed.
bool sendPacket(VelUdpSession* session, VelUdpSession* carrier) {
  const size_t size = velUdpBuildPacket(session, carrier->buffer, carrier->datagramSize);
  if (size == 0) return false;
  const platform::SocketStatus status =
      transport().sendTo(carrier->socket->handle, carrier->buffer, size, session->remote);
  if (status == platform::SocketStatus::ok || status == platform::SocketStatus::wouldBlock ||
      status == platform::SocketStatus::noBuffers) {
    return true;  // a packet the system could not take is lost; the next update sends again
  }
  return fail(session);
}

// A closed session still hands out the messages it received; VEL_IO_ERROR comes once the queue is
// empty. An entry is a length byte holding length minus 1, then the message: a byte 4 means 5
// bytes, and 6 leave the queue. On VEL_NO_ROOM, *size tells the needed room and the message stays
// queued.
int32_t takeReliable(VelRing* queue, int32_t state, uint32_t* size, void* buffer, uint32_t capacity) {
  if (state != VEL_SOCKET_CLOSED && state != VEL_SOCKET_CONNECTED) return VEL_IO_ERROR;
  if (velRingGetCount(queue) == 0) {
    *size = 0;
    return state == VEL_SOCKET_CONNECTED ? VEL_OK : VEL_IO_ERROR;
  }
  const uint32_t length = uint32_t{velRingByteAt(queue, 0)} + 1;
  *size = length;
  if (length > capacity) return VEL_NO_ROOM;
  velRingPeek(queue, buffer, length, 1);
  velRingSkip(queue, 1 + length);
  return VEL_OK;
}

// Length of the oldest unreliable entry, or -1 when the queue holds none.
int64_t oldestUnreliable(const VelRing* queue) {
  uint8_t header[2];
  if (velRingPeek(queue, header, 2, 0) != 2) return -1;
  // The header is little-endian, as on the wire, so entries are copied between packets and rings
  // unchanged.
  return kosm::DLoadU16LE(header);
}

int32_t takeUnreliable(VelUdpSession* session, uint32_t* size, void* buffer, uint32_t capacity) {
  const int32_t state = stateOf(session);
  if (state != VEL_SOCKET_CLOSED && state != VEL_SOCKET_CONNECTED) return VEL_IO_ERROR;
  const int64_t length = oldestUnreliable(&session->unreliableReceive);
  if (length < 0) {
    *size = 0;
    return state == VEL_SOCKET_CONNECTED ? VEL_OK : VEL_IO_ERROR;
  }
  *size = static_cast<uint32_t>(length);
  if (length > capacity) return VEL_NO_ROOM;
  velRingSkip(&session->unreliableReceive, 2);
  velRingRead(&session->unreliableReceive, buffer, static_cast<uint32_t>(length));
  return VEL_OK;
}

// A dotted host gives the address at once and state 2; otherwise a lookup starts and the session
// waits in state 1 for velUdpPollConnect. hasRemote stays false until an address is known, so a
// session closed before then sends no disconnect.
int32_t createClient(VelUdpSession** out, const char16_t* host, int32_t port, const VelUdpParams* params) {
  *out = nullptr;
  if (host == nullptr || host[0] == 0 || !validParams(params) || !validPort(port)) return VEL_BAD_ARGUMENT;
  const platform::SocketHandle handle = transport().open();
  if (handle == platform::kInvalidSocket) return VEL_CREATE_FAILED;
  VelUdpSession* session = createSession(*params, true);
  session->socket->handle = handle;
  session->owner = session;
  session->pending = 0;
  session->remote.port = static_cast<uint16_t>(port);
  const std::string name = velSocketHostToMultiByte(host);
  uint32_t address = 0;
  if (platform::parseDottedAddress(name.c_str(), &address)) {
    session->remote.address = address;
    session->hasRemote = true;
    stateOf(session) = VEL_SOCKET_CONNECTING;
  } else {
    session->socket->resolver = velResolverStart(name.c_str());
    if (session->socket->resolver == nullptr) {
      closeSession(session, false);
      return VEL_CREATE_FAILED;
    }
    stateOf(session) = VEL_SOCKET_RESOLVING;
  }
  *out = session;
  return VEL_OK;
}

}  // namespace

// Reads the fields in the order velUdpBuildPacket writes them. Returns false and sets state 0 on a
// truncated packet or an acknowledgement of a message never sent; otherwise true.
bool velUdpParsePacket(VelUdpSession* session, const uint8_t* data, size_t size) {
  kosm::DByteReader packet(data, size);
  const uint32_t ack = packet.U32();
  if (!packet.Ok()) return fail(session);  // the disconnect datagram ends here
  // A repeat of the last acknowledgement restarts the timeout just as an advancing one does.
  if (ack == session->lastAcknowledged) session->timeoutCounter = 0;
  if (ack != 0) {
    // Serial comparison: an acknowledgement ahead of the last one (within half the sequence space)
    // advances it, one message at a time, across the wrap from 0xFFFFFFFF to 1. The covered messages
    // leave the send queue together.
    uint32_t covered = 0;
    // Example: lastAcknowledged 5 and ack 7: 7-6 and 7-7 are not negative, so 6 and 7 are
    // acknowledged and their two entries leave; an old ack 4 gives 4-6 < 0 and stops at once.
    for (;;) {
      const uint32_t next = nextSequence(session->lastAcknowledged);
      if (static_cast<int32_t>(ack - next) < 0) break;
      if (session->unacknowledged == 0) {  // acknowledges a message never sent
        velRingSkip(&session->sendQueue, covered);
        return fail(session);
      }
      session->lastAcknowledged = next;
      session->timeoutCounter = 0;
      // An entry is a length byte b and b+1 message bytes, so it covers b+2 bytes.
      covered += 2 + uint32_t{velRingByteAt(&session->sendQueue, covered)};
      --session->unacknowledged;
    }
    velRingSkip(&session->sendQueue, covered);
  }
  uint32_t sequence = packet.U32();
  if (!packet.Ok()) return fail(session);
  if (sequence != 0) {
    // The byte holds the count minus 1, so a packet carries 1 to 256 chunks.
    const uint32_t count = uint32_t{packet.U8()} + 1;
    // The accepted chunks follow one another in the packet and are queued as one run: once a chunk
    // is accepted, the next is the next in sequence, so a chunk dropped then (no room) stops the rest.
    size_t run = 0;
    uint32_t accepted = 0;
    uint32_t room = ringFree(&session->receiveQueue);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t entry = packet.Position();  // the chunk's length byte, then the chunk
      const uint32_t length = uint32_t{packet.U8()} + 1;
      if (!packet.Skip(length)) {
        // Chunks accepted before the truncation have already advanced lastReceived, so they are
        // queued before failing to keep the queue and lastReceived in step.
        velRingWrite(&session->receiveQueue, data + run, accepted);
        return fail(session);
      }
      // Duplicates, chunks after a gap and chunks that do not fit are dropped; they come again.
      if (sequence == nextSequence(session->lastReceived) && room >= 1 + length) {
        if (accepted == 0) run = entry;
        session->lastReceived = sequence;
        accepted += 1 + length;
        room -= 1 + length;
      }
      sequence = nextSequence(sequence);
    }
    velRingWrite(&session->receiveQueue, data + run, accepted);
  }
  const size_t entry = packet.Position();  // the unreliable payload's length, then the payload
  const uint32_t unreliable = packet.U16();
  if (!packet.Skip(unreliable)) return fail(session);
  if (unreliable == 0) return true;
  VelRing* queue = &session->unreliableReceive;
  if (2 + unreliable > ringRoom(queue)) return true;  // could never fit: dropped
  // When the queue is full, the oldest entries are dropped until the new one fits; fewer than 2
  // bytes left hold no whole entry and are cleared.
  while (ringFree(queue) < 2 + unreliable) {
    const int64_t oldest = oldestUnreliable(queue);
    if (oldest < 0) {
      velRingSkip(queue, velRingGetCount(queue));
      break;
    }
    velRingSkip(queue, 2 + static_cast<uint32_t>(oldest));
  }
  velRingWrite(queue, data + entry, 2 + unreliable);
  return true;
}

// Returns the packet size, 10 up to capacity, or 0 with state 0 below 10 bytes. Example with empty
// queues and capacity 10: reserve 0, rest 6, budget 0, giving the acknowledgement, sequence 0 and
// a zero length.
size_t velUdpBuildPacket(VelUdpSession* session, uint8_t* buffer, size_t capacity) {
  if (capacity < kConnectRequestSize) {
    fail(session);
    return 0;
  }
  kosm::DStoreU32LE(buffer, session->lastReceived);
  // Room kept for the unreliable entry, unless it could not fit beside the header at all.
  size_t reserve = velRingGetCount(&session->unreliableSend);
  // When the unreliable entry and the 4-byte sequence cannot fit beside the acknowledgement,
  // nothing is reserved and the payload is dropped below.
  if (reserve + 4 > capacity - 4) reserve = 0;
  const size_t rest = capacity - 4 - reserve;
  // The 7 bytes are the sequence, the count byte and the unreliable length; with capacity 1200 and
  // nothing reserved, budget is 1196 - 7 = 1189.
  size_t budget = rest <= 7 ? 0 : rest - 7;
  size_t pos = 8;
  uint32_t first = 0;
  if (budget > 0) {
    const uint32_t queued = velRingGetCount(&session->sendQueue);
    uint32_t offset = 0;
    uint32_t chunks = 0;
    pos = 9;
    // At most 256 chunks, as the count byte holds chunks minus 1; the first chunk that does not
    // fit ends the run, so chunks go out oldest first and without gaps.
    while (chunks < 256 && offset < queued) {
      const uint32_t entry = 2 + uint32_t{velRingByteAt(&session->sendQueue, offset)};
      if (offset + entry > queued || entry > budget || pos + entry > capacity) break;
      pos += entry;
      budget -= entry;
      offset += entry;
      ++chunks;
    }
    // The queue holds the chunks in their wire form: the oldest ones go out as they stand.
    velRingPeek(&session->sendQueue, buffer + 9, offset, 0);
    if (chunks > 0) {
      // The send queue starts at the oldest unacknowledged message, so the first chunk's sequence
      // is lastAcknowledged + 1.
      first = nextSequence(session->lastAcknowledged);
      buffer[8] = static_cast<uint8_t>(chunks - 1);
    } else {
      // With no chunks the count byte is left out, which the sequence 0 signals to
      // velUdpParsePacket.
      pos = 8;
    }
  }
  kosm::DStoreU32LE(buffer + 4, first);
  // The unreliable payload goes out at most once: the slot is emptied whether it fitted or not.
  VelRing* slot = &session->unreliableSend;
  const int64_t length = oldestUnreliable(slot);
  if (length > 0 && velRingGetCount(slot) >= 2 + length && pos + 2 + length <= capacity) {
    velRingPeek(slot, buffer + pos, 2 + static_cast<uint32_t>(length), 0);
    pos += 2 + static_cast<size_t>(length);
  } else {
    kosm::DStoreU16LE(buffer + pos, 0);
    pos += 2;
  }
  velRingSkip(slot, velRingGetCount(slot));
  return pos;
}

int32_t velUdpConnect(VelUdpSession** session, const char16_t* host, int32_t port,
                      const VelUdpParams* params) {
  return createClient(session, host, port, params);
}

// As velUdpConnect, then binds the client's socket to localPort (0 to 65535); a bind result of 0
// is taken as failure and closes the new session.
int32_t velUdpConnectFrom(const VelUdpParams* params, int32_t port, VelUdpSession** session,
                          const char16_t* host, int32_t localPort) {
  if (localPort < 0 || localPort > 0xFFFF) {
    *session = nullptr;
    return VEL_BAD_ARGUMENT;
  }
  const int32_t result = createClient(session, host, port, params);
  if (result != VEL_OK) return result;
  if (transport().bind((*session)->socket->handle, static_cast<uint16_t>(localPort)) == 0) {
    (*session)->hasRemote = false;  // nothing was ever sent: no disconnect to announce
    closeSession(*session, false);
    *session = nullptr;
    return VEL_CREATE_FAILED;
  }
  return VEL_OK;
}

// State 2 becomes 4 only once velUdpUpdateRecv has parsed a packet from the remote and set pending
// to 2, so updates must run between polls.
int32_t velUdpPollConnect(VelUdpSession* session) {
  switch (stateOf(session)) {
    case VEL_SOCKET_RESOLVING: {
      uint32_t address = 0;
      // A VEL_OK poll makes the resolver idle again, so the record must stop pointing to it.
      if (velResolverPoll(session->socket->resolver, &address) != VEL_OK) return VEL_RETRY;
      session->socket->resolver = nullptr;
      if (address == VEL_RESOLVE_FAILED) {
        stateOf(session) = VEL_SOCKET_CLOSED;
        return VEL_IO_ERROR;
      }
      // The lookup gives network byte order; remote keeps the address converted to host order.
      session->remote.address = velSocketNetToHost32(address);
      session->hasRemote = true;
      stateOf(session) = VEL_SOCKET_CONNECTING;
      // The next update sends the connect request, so this step still answers VEL_RETRY.
      return VEL_RETRY;
    }
    case VEL_SOCKET_CONNECTING:
      if (session->pending != 2) return VEL_RETRY;
      stateOf(session) = VEL_SOCKET_CONNECTED;
      return VEL_OK;
    case VEL_SOCKET_CONNECTED:
      return VEL_OK;
    default:
      return VEL_IO_ERROR;
  }
}

// Binds to localPort (0 to 65535) and keeps the port bind returns in remote.port; drain then drops
// whatever is already queued on the socket.
int32_t velUdpListen(VelUdpSession** out, int32_t localPort, const VelUdpParams* params) {
  *out = nullptr;
  if (!validParams(params) || localPort < 0 || localPort > 0xFFFF) return VEL_BAD_ARGUMENT;
  const platform::SocketHandle handle = transport().open();
  if (handle == platform::kInvalidSocket) return VEL_CREATE_FAILED;
  const uint16_t bound = transport().bind(handle, static_cast<uint16_t>(localPort));
  if (bound == 0) {
    transport().close(handle);
    return VEL_CREATE_FAILED;
  }
  VelUdpSession* session = createSession(*params, true);
  session->socket->handle = handle;
  session->owner = nullptr;
  session->maxPending = VEL_UDP_MAX_PENDING;
  session->remote = {0, bound};
  stateOf(session) = VEL_SOCKET_LISTENING;
  drain(session);
  *out = session;
  return VEL_OK;
}

// Hands out the oldest peer still in state 2 and marks it connected; pending 0 answers VEL_RETRY
// without scanning.
int32_t velUdpAccept(VelUdpSession* listener, VelUdpSession** peer) {
  *peer = nullptr;
  if (listener->pending == 0) return VEL_RETRY;
  for (VelUdpSession* candidate = listener->firstPeer; candidate != nullptr;
       candidate = candidate->nextPeer) {
    if (stateOf(candidate) == VEL_SOCKET_CONNECTING) {
      stateOf(candidate) = VEL_SOCKET_CONNECTED;
      --listener->pending;
      *peer = candidate;
      return VEL_OK;
    }
  }
  return VEL_RETRY;
}

// A reliable message of 1 to VEL_UDP_MAX_MESSAGE bytes is queued behind a length byte of length
// minus 1 and counted in unacknowledged; VEL_NO_ROOM leaves both it and the unreliable payload
// unqueued. The unreliable payload replaces any unsent one; one too long for the slot is dropped
// while the call still answers VEL_OK.
int32_t velUdpSend(VelUdpSession* session, const void* data, uint32_t length, const void* unreliable,
                   uint32_t unreliableLength) {
  if (stateOf(session) != VEL_SOCKET_CONNECTED) return VEL_IO_ERROR;
  if (length != 0) {
    // A longer message has no length byte on the wire.
    if (length > VEL_UDP_MAX_MESSAGE) return VEL_BAD_ARGUMENT;
    if (ringFree(&session->sendQueue) < 1 + length) return VEL_NO_ROOM;
    const uint8_t lengthByte = static_cast<uint8_t>(length - 1);
    velRingWrite(&session->sendQueue, &lengthByte, 1);
    velRingWrite(&session->sendQueue, data, length);
    ++session->unacknowledged;
  }
  if (unreliableLength != 0 && unreliableLength <= 0xFFFF &&
      2 + unreliableLength <= ringRoom(&session->unreliableSend)) {
    VelRing* slot = &session->unreliableSend;
    velRingSkip(slot, velRingGetCount(slot));
    uint8_t header[2];
    kosm::DStoreU16LE(header, static_cast<uint16_t>(unreliableLength));
    velRingWrite(slot, header, 2);
    velRingWrite(slot, unreliable, unreliableLength);
  }
  return VEL_OK;
}

int32_t velUdpRecv(VelUdpSession* session, uint32_t* size, void* buffer, uint32_t capacity) {
  return takeReliable(&session->receiveQueue, stateOf(session), size, buffer, capacity);
}

int32_t velUdpRecvUnreliable(VelUdpSession* session, uint32_t* size, void* buffer, uint32_t capacity) {
  return takeUnreliable(session, size, buffer, capacity);
}

// Drops every entry but the newest, then takes that one; the loop stops when the oldest entry
// fills the queue alone.
int32_t velUdpRecvUnreliableLatest(VelUdpSession* session, uint32_t* size, void* buffer, uint32_t capacity) {
  VelRing* queue = &session->unreliableReceive;
  for (;;) {
    const int64_t oldest = oldestUnreliable(queue);
    if (oldest < 0 || velRingGetCount(queue) <= 2 + oldest) break;  // none, or the newest
    velRingSkip(queue, 2 + static_cast<uint32_t>(oldest));
  }
  return takeUnreliable(session, size, buffer, capacity);
}

// Returns true only when the socket was read until empty or the per-update limit, so velUdpUpdate
// sends only then.
bool velUdpUpdateRecv(VelUdpSession* session) {
  const bool client = isClient(session);
  if (client) {
    const int32_t state = stateOf(session);
    if (state == VEL_SOCKET_RESOLVING) return false;
    // A client's first update with a known address sends the connect request and returns false, so
    // no packet follows in that update; pending 1 marks the request as sent.
    if (state == VEL_SOCKET_CONNECTING && session->pending == 0) {
      session->pending = 1;
      velUdpSendConnectRequest(session->remote.address, session, session->remote.port);
      drain(session);
      return false;
    }
    if (state != VEL_SOCKET_CONNECTING && state != VEL_SOCKET_CONNECTED) return false;
    // timeoutCounter counts updates since an acknowledgement; with timeoutLimit 300 the session
    // fails on the 301st update without one.
    if (session->timeoutCounter >= session->timeoutLimit) return fail(session);
    ++session->timeoutCounter;
  } else if (isListener(session)) {
    if (stateOf(session) != VEL_SOCKET_LISTENING) return false;
    VelUdpSession* peer = session->firstPeer;
    while (peer != nullptr) {
      VelUdpSession* next = peer->nextPeer;
      if (peer->timeoutCounter < peer->timeoutLimit) {
        ++peer->timeoutCounter;
      } else if (stateOf(peer) == VEL_SOCKET_CONNECTING) {
        closeSession(peer, true);
      } else {
        stateOf(peer) = VEL_SOCKET_CLOSED;
      }
      peer = next;
    }
  } else {
    return false;  // peers are updated through their listener
  }

  platform::ReceivedDatagram batch[kMaxReceiveSlots];
  for (uint32_t taken = 0; taken < kMaxDatagramsPerUpdate;) {
    // want is the smaller of the slots and what is left of kMaxDatagramsPerUpdate; datagram k lies
    // at k * datagramSize in the buffer.
    const uint32_t want = session->receiveSlots < kMaxDatagramsPerUpdate - taken
                              ? session->receiveSlots
                              : kMaxDatagramsPerUpdate - taken;
    platform::SocketStatus end = platform::SocketStatus::ok;
    const size_t got = transport().receiveMany(session->socket->handle, session->buffer,
                                               session->datagramSize, batch, want, end);
    for (size_t k = 0; k < got; ++k) {
      const platform::ReceivedDatagram& d = batch[k];
      const uint8_t* data = session->buffer + k * session->datagramSize;
      // An empty or oversized datagram can come from anyone: it is dropped, never taken as an error.
      if (d.status != platform::SocketStatus::ok || d.size == 0) continue;
      if (client) {
        // A client takes datagrams only from its remote; its first valid packet sets pending to 2,
        // which lets velUdpPollConnect finish.
        if (d.from != session->remote) continue;
        if (!velUdpParsePacket(session, data, d.size)) return false;
        session->pending = 2;
      } else {
        listenerDatagram(session, data, d.size, d.from);
      }
    }
    taken += static_cast<uint32_t>(got);
    // A short batch means receiving stopped: an empty queue is normal, any other status closes a
    // client and only ends this update for a listener.
    if (got < want) {
      if (end == platform::SocketStatus::ok || end == platform::SocketStatus::wouldBlock) return true;
      if (client) stateOf(session) = VEL_SOCKET_CLOSED;
      return false;
    }
  }
  return true;
}

// Sends one packet per client or listed peer; a flagged session or peer skips one send and the
// flag is cleared.
void velUdpUpdateSend(VelUdpSession* session) {
  if (session == nullptr) return;
  if (session->skipNextSend) {
    session->skipNextSend = false;
    return;
  }
  if (isClient(session)) {
    const int32_t state = stateOf(session);
    if (state == VEL_SOCKET_CONNECTING || state == VEL_SOCKET_CONNECTED) sendPacket(session, session);
    return;
  }
  if (!isListener(session) || stateOf(session) != VEL_SOCKET_LISTENING) return;
  VelUdpSession* peer = session->firstPeer;
  while (peer != nullptr) {
    VelUdpSession* next = peer->nextPeer;
    const int32_t state = stateOf(peer);
    if (peer->skipNextSend) {
      peer->skipNextSend = false;
    } else if ((state == VEL_SOCKET_CONNECTING || state == VEL_SOCKET_CONNECTED) &&
               !sendPacket(peer, session) && state == VEL_SOCKET_CONNECTING) {
      closeSession(peer, true);
    }
    peer = next;
  }
}

void velUdpUpdate(VelUdpSession* session) {
  if (velUdpUpdateRecv(session)) velUdpUpdateSend(session);
}

void velUdpClose(VelUdpSession* session) {
  if (session == nullptr) return;
  // A peer still pending gives back its slot; a listener closes all its peers first.
  closeSession(session, stateOf(session) == VEL_SOCKET_CONNECTING);
}

namespace {

// The port is checked first, so a bad port answers VEL_BAD_ARGUMENT even with no session; a peer,
// having no socket, answers VEL_IO_ERROR.
int32_t sendRaw(uint32_t address, VelUdpSession* session, int32_t port, const uint8_t* data, size_t size) {
  if (!validPort(port)) return VEL_BAD_ARGUMENT;
  if (session == nullptr || session->socket->handle == platform::kInvalidSocket) return VEL_IO_ERROR;
  return resultOf(
      transport().sendTo(session->socket->handle, data, size, {address, static_cast<uint16_t>(port)}));
}

}  // namespace

int32_t velUdpSendConnectRequest(uint32_t address, VelUdpSession* session, int32_t port) {
  static const uint8_t request[kConnectRequestSize] = {};
  return sendRaw(address, session, port, request, sizeof request);
}

// A single zero byte is the form closeSession sends as a disconnect.
int32_t velUdpSendByte(uint32_t address, VelUdpSession* session, int32_t port, const void* data) {
  return sendRaw(address, session, port, static_cast<const uint8_t*>(data), 1);
}
