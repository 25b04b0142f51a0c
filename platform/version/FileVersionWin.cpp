/*
 * Reads the FileVersion string from an executable's version resource. The resource is loaded whole
 * into a buffer, its first translation entry supplies the language and code page, and these form
 * the key under which the text is looked up. Any step that fails ends in an empty string.
 */
#include "FileVersion.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <vector>

// On Windows the version block is the executable's real VERSIONINFO resource, read with the
// system's own version API.
std::string ReadFileVersion(const std::string& path)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (length <= 0)
        return {};
    // The length includes the terminating zero, because -1 was passed as the input length.
    std::vector<wchar_t> wide(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(wide.data(), &ignored);
    if (size == 0)
        return {};
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(wide.data(), 0, size, block.data()))
        return {};
    // VerQueryValueW hands out pointers into block, so block has to live until the text has been
    // converted.
    void* value = nullptr;
    UINT valueSize = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &valueSize) ||
        valueSize < 4)
        return {};
    // Only the first translation entry counts: language, then code page.
    const auto* translation = static_cast<const WORD*>(value);
    // Language 0x0409 with code page 0x04B0 gives "\StringFileInfo\040904B0\FileVersion", 36
    // characters and the zero, well within the 64.
    wchar_t key[64];
    std::swprintf(key, sizeof key / sizeof key[0], L"\\StringFileInfo\\%04X%04X\\FileVersion",
                  unsigned(translation[0]), unsigned(translation[1]));
    if (!VerQueryValueW(block.data(), key, &value, &valueSize) || valueSize == 0)
        return {};
    const auto* text = static_cast<const wchar_t*>(value);
    std::size_t chars = 0;
    // Stops at the first zero, so the terminator counted in valueSize does not end up in the
    // result.
    while (chars < valueSize && text[chars] != 0)
        ++chars;
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text, int(chars), nullptr, 0, nullptr, nullptr);
    std::string result(std::size_t(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, int(chars), result.data(), bytes, nullptr, nullptr);
    return result;
}
