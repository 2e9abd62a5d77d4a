// What a game script does with the relay natives.
function start(id, name) { relayStart(id, name); }
function exists() { return relayIsExist(); }
function recv() { return relayGetRecv(); }
function say(text) { relaySendMessage(text); }
function newData() { return relayCreateObjectData(); }
function writeData(data, value) { binaryWriteI32(data, 12, value); }
function sendRel(count, data) {
  relaySendObjectRel({ objectCount = count, objects = [ { id = 3, cmd = 4, data = data } ] });
}
function sendUnrel(count, data) {
  relaySendObjectUnrel({ objectCount = count, objects = [ { id = 5, cmd = 6, data = data } ] });
}
function sendWithoutObjects() { relaySendObjectRel({ objectCount = 1 }); }
