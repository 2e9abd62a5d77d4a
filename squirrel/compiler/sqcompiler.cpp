#include "squirrel/compiler/sqcompiler.h"

namespace sqc {

bool compileToBytes(std::u16string_view source, std::u16string_view sourceName, bool debugInfo,
                    std::vector<uint8_t>& out, CompileError& err) {
    (void)source;
    (void)sourceName;
    (void)debugInfo;
    out.clear();
    err.message = u"compiler not available";
    err.line = 1;
    err.column = 1;
    return false;
}

}  // namespace sqc
