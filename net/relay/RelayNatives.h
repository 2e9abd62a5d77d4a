// The one relay client of the program (created by the script native relayStart, deleted with
// System) and the seven relay natives through which game scripts use it. Main thread only.
#pragma once

#include "net/relay/Relay.h"
#include "script/ScriptObject.h"

// Registers relayStart, relayIsExist, relayGetRecv, relayCreateObjectData, relaySendMessage,
// relaySendObjectRel and relaySendObjectUnrel, in that order.
void registerRelayNatives(ScriptObject& environment);

// The relay server the next relayStart connects to. Until a caller sets one, the host is the value
// "relayServer" of the profile's section "Config" (none: the connection fails with status 129).
void relaySetServer(const RelayServer& server);

// The current client, or null before the first relayStart.
Relay* relayCurrent();
// relayStart's work: a client already there is stopped and deleted first (a stopped client is never
// restarted, so a script that starts again gets a new one).
void relayStartCurrent(HSQUIRRELVM vm, uint32_t userId, const char16_t* userName);
// Relay::update under the client's lock (System::update).
void relayUpdateCurrent();
// Frees the objects relayCreateObjectData gave out (System::resetRenderer).
void relayClearCurrentObjects();
// Stops and deletes the client (System's destructor).
void relayDestroyCurrent();
