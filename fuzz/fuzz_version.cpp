// The version block reader under arbitrary files: it answers an empty block or a well-formed
// one, never reads outside what it was given, and a query answers a value inside the block.
#include "VersionBlock.h"
#include "VersionInfo.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

const std::string& ScratchPath()
{
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/trevlo-fuzz-version-" +
               std::to_string(::getpid());
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace trevlo::version;
    const std::span<const std::uint8_t> raw(data, size);
    for (const std::string_view key :
         {TranslationKey, std::string_view("\\StringFileInfo\\041004E4\\FileVersion")}) {
        if (const auto value = QueryVersionValue(raw, key))
            Check(value->data() >= data && value->data() + value->size() <= data + size);
    }

    std::FILE* file = std::fopen(ScratchPath().c_str(), "wb");
    if (!file)
        return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    std::fclose(file);
    if (!written)
        return 0;
    const std::vector<std::uint8_t> block = ReadVersionBlock(ScratchPath());
    Check(block.empty() ||
          (block.size() >= HeaderSize && block.size() <= MaxBlockSize && block.size() <= size));
    std::remove(ScratchPath().c_str());
    return 0;
}
