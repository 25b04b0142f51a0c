/*
 * Reads the version block once, takes the language and code page from its translation entry, and
 * builds from them the key of the FileVersion text.
 */
#include "FileVersion.h"

#include "VersionBlock.h"
#include "VersionInfo.h"

#include <cstdio>

std::string ReadFileVersion(const std::string& path)
{
    using namespace trevlo::version;
    const std::vector<std::uint8_t> block = ReadVersionBlock(path);
    if (block.empty())
        return {};
    const auto translation = QueryVersionValue(block, TranslationKey);
    if (!translation || translation->size() < 4)
        return {};
    // Only the first translation entry counts: language, then code page.
    const unsigned language = (*translation)[0] | ((*translation)[1] << 8);
    const unsigned codePage = (*translation)[2] | ((*translation)[3] << 8);
    char key[64];
    // Language 0x0409 with code page 0x04B0 gives \StringFileInfo\040904B0\FileVersion, the form
    // MakeVersionBlock writes.
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04X%04X\\FileVersion", language, codePage);
    const auto text = QueryVersionValue(block, key);
    if (!text)
        return {};
    // MakeVersionBlock stores the terminating zero with the value; it must stay out of the result.
    std::string result;
    for (const std::uint8_t c : *text) {
        if (c == 0)
            break;
        result += static_cast<char>(c);
    }
    return result;
}
