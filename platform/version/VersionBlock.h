#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The version block that the build embeds in every executable of the program, in an ELF
// section of its own, standing in for a Windows version resource. Layout, all integers
// little-endian:
//
//   magic "TRVLVERS" (8 bytes), u32 total length in bytes, u32 number of entries,
//   then per entry: u16 key length, u16 value length, key bytes, value bytes.
//
// Keys are the paths a version query names: "\VarFileInfo\Translation" (value: pairs of
// u16 language, u16 code page) and "\StringFileInfo\<lang><cp>\FileVersion" (value: text
// ending in a zero byte).

namespace trevlo::version {

inline constexpr std::string_view SectionName = ".trevlo_version";
inline constexpr std::string_view Magic = "TRVLVERS";
inline constexpr std::size_t HeaderSize = 16;
inline constexpr std::size_t EntryHeaderSize = 4;
// Larger than any block the build makes; a section claiming more is not ours.
inline constexpr std::size_t MaxBlockSize = 64 * 1024;
inline constexpr std::string_view TranslationKey = "\\VarFileInfo\\Translation";

namespace detail {

inline constexpr std::string_view StringFileInfo = "\\StringFileInfo\\";
inline constexpr std::string_view FileVersionName = "\\FileVersion";
inline constexpr std::size_t FileVersionKeySize =
    StringFileInfo.size() + 8 + FileVersionName.size();

template <std::size_t N> struct Writer
{
    std::array<std::uint8_t, N> bytes{};
    std::size_t at = 0;

    constexpr void U16(std::uint16_t v)
    {
        bytes[at++] = static_cast<std::uint8_t>(v & 0xFF);
        bytes[at++] = static_cast<std::uint8_t>(v >> 8);
    }
    constexpr void U32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at++] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
    }
    constexpr void Text(std::string_view s)
    {
        for (const char c : s)
            bytes[at++] = static_cast<std::uint8_t>(c);
    }
    constexpr void Hex4(std::uint16_t v)
    {
        constexpr std::string_view digits = "0123456789ABCDEF";
        for (int shift = 12; shift >= 0; shift -= 4)
            bytes[at++] = static_cast<std::uint8_t>(digits[(v >> shift) & 0x0F]);
    }
};

} // namespace detail

// The block for one translation and its FileVersion text (fileVersion is a string literal;
// its terminating zero is stored with it).
template <std::size_t VersionChars>
constexpr auto MakeVersionBlock(std::uint16_t language, std::uint16_t codePage,
                                const char (&fileVersion)[VersionChars])
{
    constexpr std::size_t size = HeaderSize + EntryHeaderSize + TranslationKey.size() + 4 +
                                 EntryHeaderSize + detail::FileVersionKeySize + VersionChars;
    detail::Writer<size> w;
    w.Text(Magic);
    w.U32(static_cast<std::uint32_t>(size));
    w.U32(2);
    w.U16(static_cast<std::uint16_t>(TranslationKey.size()));
    w.U16(4);
    w.Text(TranslationKey);
    w.U16(language);
    w.U16(codePage);
    w.U16(static_cast<std::uint16_t>(detail::FileVersionKeySize));
    w.U16(static_cast<std::uint16_t>(VersionChars));
    w.Text(detail::StringFileInfo);
    w.Hex4(language);
    w.Hex4(codePage);
    w.Text(detail::FileVersionName);
    w.Text(std::string_view(fileVersion, VersionChars));
    return w.bytes;
}

} // namespace trevlo::version
