/*
 * Keeps the program's single relay client in g_relay and gives scripts access to it through bound
 * natives. Every native except relayStart does nothing, or returns null or false, when no client
 * exists. relayStart always replaces any existing client with a new one. That client connects to
 * the server passed to relaySetServer, or otherwise to the host read from the profile.
 */
#include "net/relay/RelayNatives.h"

#include "framework/window/velMsw.h"
#include "platform/Profile.h"
#include "script/BinManager.h"
#include "script/ScriptBind.h"
#include "script/ScriptHost.h"

namespace {

Relay* g_relay = nullptr;
RelayServer g_server;
bool g_serverSet = false;

// A server given to relaySetServer wins. Otherwise only the host is read, from key relayServer of
// section Config, into 256 units with an empty default; every other field keeps RelayServer's
// defaults.
RelayServer configuredServer() {
  if (g_serverSet) return g_server;
  RelayServer server;
  const std::u16string path = velMswGetProfilePath();
  char16_t host[256];
  platform::getPrivateProfileString(u"Config", u"relayServer", u"", host, 256, path.c_str());
  server.host = host;
  return server;
}

// The script's signed id is reinterpreted as unsigned: -1 arrives as 4294967295.
void relayStart(HSQUIRRELVM vm, int32_t userId, const SQChar* userName) {
  relayStartCurrent(vm, static_cast<uint32_t>(userId), userName);
}

bool relayIsExist() { return g_relay != nullptr; }

ScriptObject relayGetRecv(HSQUIRRELVM vm) {
  if (g_relay == nullptr || g_relay->receiveTable().isNull()) return ScriptObject::null(vm);
  return g_relay->receiveTable();
}

void* relayCreateObjectData() { return g_relay != nullptr ? g_relay->createObjectData() : nullptr; }

void relaySendMessage(const SQChar* text) {
  if (g_relay != nullptr) g_relay->sendMsg(text);
}

// release is called on the table whether or not a client exists.
void relaySendObjectRel(ScriptObject table) {
  if (g_relay != nullptr) g_relay->sendObjectRel(table);
  table.release();
}

void relaySendObjectUnrel(ScriptObject table) {
  if (g_relay != nullptr) g_relay->sendObjectUnrel(table);
  table.release();
}

}  // namespace

void registerRelayNatives(ScriptObject& environment) {
  environment.bind<void(int32_t, const SQChar*)>(u"relayStart", relayStart)
      .bindPlain<bool()>(u"relayIsExist", relayIsExist)
      .bind<ScriptObject()>(u"relayGetRecv", relayGetRecv)
      .bindPlain<void*()>(u"relayCreateObjectData", relayCreateObjectData)
      .bindPlain<void(const SQChar*)>(u"relaySendMessage", relaySendMessage)
      .bindPlain<void(ScriptObject)>(u"relaySendObjectRel", relaySendObjectRel)
      .bindPlain<void(ScriptObject)>(u"relaySendObjectUnrel", relaySendObjectUnrel);
}

void relaySetServer(const RelayServer& server) {
  g_server = server;
  g_serverSet = true;
}

Relay* relayCurrent() { return g_relay; }

// Destroying first keeps at most one client alive. The client runs on the VM of the ScriptHost
// found for vm, or on vm itself when none is found.
void relayStartCurrent(HSQUIRRELVM vm, uint32_t userId, const char16_t* userName) {
  relayDestroyCurrent();
  ScriptHost* host = ScriptHost::fromVM(vm);
  g_relay = new Relay(configuredServer());
  g_relay->start(host != nullptr ? host->vm.vm : vm, userId, userName);
}

void relayUpdateCurrent() {
  if (g_relay == nullptr) return;
  platform::CriticalSectionLock lock(g_relay->section);
  g_relay->update();
}

void relayClearCurrentObjects() {
  if (g_relay != nullptr) g_relay->clearObjectData();
}

void relayDestroyCurrent() {
  delete g_relay;
  g_relay = nullptr;
}
