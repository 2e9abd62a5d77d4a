/*
 * Keeps per-user string values in one process-wide map under a mutex. Keys are the lower-cased key
 * path and value name, so reads, sets and the test reset all see the same table regardless of
 * letter case.
 */
#include "platform/Registry.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace platform {

namespace {

std::u16string fold(const char16_t* text) {
  // A null pointer reads as an empty string, so a null name addresses the empty-named (default)
  // value.
  std::u16string out = text != nullptr ? text : u"";
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

struct Store {
  std::mutex mutex;
  // (key, value name), both compared without case as the registry does.
  std::map<std::pair<std::u16string, std::u16string>, std::u16string> values;
};

Store& store() {
  // Heap-allocated and never deleted, so the store stays usable during static destruction.
  static Store* s = new Store();
  return *s;
}

}  // namespace

bool registryReadUserString(const char16_t* key, const char16_t* name, char16_t* out,
                            uint32_t capacityBytes) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto found = s.values.find({fold(key), fold(name)});
  if (found == s.values.end()) return false;
  // Bytes are halved, rounding down: 7 bytes give 3 units.
  const uint32_t capacity = capacityBytes / sizeof(char16_t);
  // With no usable buffer, success still reports that the value exists; nothing is copied.
  if (out == nullptr || capacity == 0) return true;
  const std::u16string& value = found->second;
  // For example, "proxy:80" (8 units) with capacity 5 copies "prox" and a terminator.
  const size_t n = value.size() < capacity - 1 ? value.size() : capacity - 1;
  value.copy(out, n);
  out[n] = 0;
  return true;
}

void registrySetUserString(const char16_t* key, const char16_t* name, const char16_t* value) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (value == nullptr) {
    s.values.erase({fold(key), fold(name)});
  } else {
    s.values[{fold(key), fold(name)}] = value;
  }
}

void registryResetForTests() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.values.clear();
}

}  // namespace platform
