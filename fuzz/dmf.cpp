// DMF archives from untrusted bytes: the index, lookups and reads of the entries found.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/DData.h"
#include "base/DMFile.h"

namespace {

// The input as a read-only stream.
class InputFile : public kosm::DDataOverride {
public:
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
    int32_t Write(const void*, uint32_t) override { return -1; }
    int32_t Read(void* buffer, uint32_t count) override {
        size_t n = position < size ? (count < size - position ? count : size - position) : 0;
        if (n != 0)
            std::memcpy(buffer, data + position, n);
        position += n;
        return int32_t(n);
    }
    bool Seek(int32_t p, int32_t kind) override {
        int64_t target = kind == kosm::DData::kSeekEnd ? int64_t(size) + p : p;
        if (target < 0)
            return false;
        position = size_t(target);
        return true;
    }
    int32_t Tell() override { return int32_t(position); }
    int32_t GetSize() override { return int32_t(size); }
    bool SetEnd() override { return false; }
    bool Flush() override { return true; }
};

void open(kosm::DData& stream, const uint8_t* data, size_t size) {
    kosm::rcptr<InputFile> file;
    file.New();
    file->data = data;
    file->size = size;
    stream.OpenOverride(kosm::rcptr<kosm::DDataOverride>(file), "fuzz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFF)
        return 0;
    kosm::DData stream;
    open(stream, data, size);
    kosm::DMFile archive;
    if (archive.Open(stream)) {
        // Names the seeds use, and the first bytes of the input as a name.
        static const char* const names[] = {"a", "tex/body.png", "sys/renderer.csa", "\x83\x41"};
        char own[9] = {};
        if (size != 0)
            std::memcpy(own, data, size < 8 ? size : 8);
        for (const char* name : {names[0], names[1], names[2], names[3], (const char*)own}) {
            kosm::DData entry;
            if (!archive.OpenData(entry, name))
                continue;
            uint8_t buffer[512];
            while (entry.Read(buffer, sizeof buffer) > 0) {
            }
        }
    }
    return 0;
}
