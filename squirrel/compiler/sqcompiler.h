// Script compiler: UTF-16 source text to the bytes of a compiled closure file.
// Independent of the VM: it keeps its own function-state structures and writes the file format itself.
// The same source always gives the same bytes as the game's own compiled scripts (conformance corpus).
//
// - Compile errors stop at the first one; line and column (from 1) are the position just after the
//   token where the error was noticed. Nesting deeper than the compiler's limit, or a function that
//   needs more than 255 registers, is a compile error too.
// - Constants and enums are resolved while compiling and are not written into the file. Given a
//   ConstStore (a VM keeps one), they persist from one compile to the next, as the VM's shared const
//   table does; without one they live for one compile only.
// - A 0 unit ends the source text.
// - After a statement that ends in '}', a ';' and another statement may follow on the same line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sqc {

struct CompileError {
  std::u16string message;
  int line = 0;
  int column = 0;
};

// Compiles UTF-16 source into the bytes of a compiled closure file (the format sq_writeclosure
// writes). Returns false and fills err at the first error.
// The constants and enums that earlier compiles declared.
struct ConstStore;
std::shared_ptr<ConstStore> newConstStore();

bool compileToBytes(std::u16string_view source, std::u16string_view sourceName, bool debugInfo,
                    std::vector<uint8_t>& out, CompileError& err, struct ConstStore* consts = nullptr);

}  // namespace sqc
