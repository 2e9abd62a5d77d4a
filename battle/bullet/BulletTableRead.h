// Reading the definition tables of bullets (both engines'): list sizes, strings copied out of the VM,
// and the budget that bounds what one table can make. A table may share one value any number of
// times (one binds array or one long string in every event of a long array), so the work and memory
// of compiling it are bounded by what it yields, not by what the script had to build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "script/ScriptObject.h"

namespace tv {

// What one motion table may make: commands, binds read, binds copied into commands (each
// generating command holds its own copy) and units of command text read.
inline constexpr size_t kBulletMaxCommands = 65536;
inline constexpr size_t kBulletMaxBinds = 65536;
inline constexpr size_t kBulletMaxTextUnits = size_t{1} << 22;

class BulletTableBudget {
 public:
  bool spendCommands(size_t n) { return spend(commands_, n, kBulletMaxCommands); }
  bool spendBindsRead(size_t n) { return spend(bindsRead_, n, kBulletMaxBinds); }
  bool spendBindCopies(size_t n) { return spend(bindCopies_, n, kBulletMaxBinds); }
  bool spendText(size_t units) { return spend(text_, units, kBulletMaxTextUnits); }
  // Nothing was over its limit so far.
  bool ok() const { return ok_; }

 private:
  bool spend(size_t& used, size_t n, size_t limit) {
    used += n;
    if (used > limit) ok_ = false;
    return ok_;
  }

  size_t commands_ = 0;
  size_t bindsRead_ = 0;
  size_t bindCopies_ = 0;
  size_t text_ = 0;
  bool ok_ = true;
};

// The number of elements of a list value. Only arrays and tables hold elements: a string or user
// data reports a size but none, and anything else has none.
int32_t bulletElementCount(const ScriptObject& value);

// A string value as our own copy (the VM's characters may go with later reads); "" for every other
// type, and "" without copying once the budget's text is spent.
std::u16string bulletStringOf(const ScriptObject& value, BulletTableBudget& budget);

}  // namespace tv
