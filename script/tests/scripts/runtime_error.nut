function fail(depth) {
  local flag = true;
  local off = false;
  local count = 7;
  local ratio = 1.5;
  local text = "abc";
  local table = {};
  local nothing = null;
  return count + table.missing;
}

function work() {
  local before = 3;
  local result = fail(1);  // not a tail call: this frame stays on the stack
  return result;
}
