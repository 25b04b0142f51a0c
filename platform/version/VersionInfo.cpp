/*
 * Finds the version section of an ELF file and answers key lookups in the block it holds.
 * ReadVersionBlock opens the file through ElfFile, lets FindSection go through the section
 * headers, and keeps the bytes only if ForEachEntry can walk them to the end. QueryVersionValue
 * walks the entries again for each lookup and stops at the first matching key. ELF fields are read
 * through Layout in the file's own byte order and word size, while the block is little-endian in
 * every file and is read with Le.
 */
#include "VersionInfo.h"

#include "VersionBlock.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace trevlo::version {

namespace {

// ELF files with more section headers than this are not ones we made.
constexpr std::uint64_t MaxSections = 1u << 20;
// Sections of this type occupy no bytes in the file, so their offset and size must not be used for
// reading.
constexpr std::uint32_t SectionTypeNoBits = 8;

// The size is taken once at opening and bounds every later Read. It stays 0 when the file cannot
// be opened or is empty, which ReadVersionBlock takes as having no block.
class ElfFile
{
public:
    explicit ElfFile(const std::string& path) : stream_(path, std::ios::binary)
    {
        if (!stream_)
            return;
        stream_.seekg(0, std::ios::end);
        const std::streamoff end = stream_.tellg();
        if (end > 0)
            size_ = static_cast<std::uint64_t>(end);
    }

    [[nodiscard]] std::uint64_t Size() const noexcept { return size_; }

    // Reads length bytes at offset, only when they lie wholly inside the file.
    [[nodiscard]] bool Read(std::uint64_t offset, std::uint64_t length, std::uint8_t* out)
    {
        // Subtracting only after the first test keeps the check from wrapping: in a 100-byte file,
        // offset 90 with length 20 fails because 20 is more than the 10 bytes left.
        if (offset > size_ || length > size_ - offset)
            return false;
        stream_.clear();
        stream_.seekg(static_cast<std::streamoff>(offset));
        stream_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(length));
        return stream_.gcount() == static_cast<std::streamsize>(length);
    }

private:
    std::ifstream stream_;
    std::uint64_t size_ = 0;
};

struct Layout
{
    bool is64 = false;
    bool bigEndian = false;

    // Folds the bytes in from the most significant down: 34 12 gives 0x1234 in a little-endian
    // file and 0x3412 in a big-endian one.
    [[nodiscard]] std::uint64_t Get(const std::uint8_t* p, int bytes) const noexcept
    {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            const int at = bigEndian ? i : bytes - 1 - i;
            v = (v << 8) | p[at];
        }
        return v;
    }
    [[nodiscard]] std::uint64_t Word(const std::uint8_t* p) const noexcept
    {
        return Get(p, is64 ? 8 : 4);
    }
};

struct Section
{
    std::uint32_t name = 0;
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t link = 0;
};

// Touches the first 44 bytes of a 64-bit section header or 28 of a 32-bit one; FindSection's
// minimum entry size ensures that p holds them.
Section ParseSection(const Layout& l, const std::uint8_t* p)
{
    Section s;
    s.name = static_cast<std::uint32_t>(l.Get(p, 4));
    s.type = static_cast<std::uint32_t>(l.Get(p + 4, 4));
    if (l.is64) {
        s.offset = l.Get(p + 24, 8);
        s.size = l.Get(p + 32, 8);
        s.link = static_cast<std::uint32_t>(l.Get(p + 40, 4));
    } else {
        s.offset = l.Get(p + 16, 4);
        s.size = l.Get(p + 20, 4);
        s.link = static_cast<std::uint32_t>(l.Get(p + 24, 4));
    }
    return s;
}

std::vector<std::uint8_t> FindSection(ElfFile& file, std::string_view wanted)
{
    std::uint8_t header[64] = {};
    // A 32-bit ELF header is 52 bytes long, enough to tell the class; a 64-bit one is read again
    // below at its full 64. The magic is two literals because the E would otherwise be read as
    // another hex digit of \x7F.
    if (!file.Read(0, 52, header) || std::memcmp(header,
                                                 "\x7F"
                                                 "ELF",
                                                 4) != 0)
        return {};
    Layout l;
    if (header[4] != 1 && header[4] != 2)
        return {};
    if (header[5] != 1 && header[5] != 2)
        return {};
    l.is64 = header[4] == 2;
    l.bigEndian = header[5] == 2;
    if (l.is64 && !file.Read(0, 64, header))
        return {};

    const std::uint64_t shoff = l.Word(header + (l.is64 ? 0x28 : 0x20));
    const std::uint64_t entSize = l.Get(header + (l.is64 ? 0x3A : 0x2E), 2);
    std::uint64_t count = l.Get(header + (l.is64 ? 0x3C : 0x30), 2);
    std::uint64_t nameIndex = l.Get(header + (l.is64 ? 0x3E : 0x32), 2);
    const std::uint64_t minEntSize = l.is64 ? 64 : 40;
    if (shoff == 0 || entSize < minEntSize || entSize > 4096)
        return {};

    std::vector<std::uint8_t> entry(static_cast<std::size_t>(entSize));
    // Counts that do not fit the header are kept in the first section header.
    if (count == 0 || nameIndex == 0xFFFF) {
        if (!file.Read(shoff, entSize, entry.data()))
            return {};
        const Section first = ParseSection(l, entry.data());
        if (count == 0)
            count = first.size;
        if (nameIndex == 0xFFFF)
            nameIndex = first.link;
    }
    if (count == 0 || count > MaxSections || nameIndex >= count)
        return {};
    // With count at most 2^20 and entSize at most 4096, the product stays within 2^32 and cannot
    // overflow.
    if (shoff > file.Size() || count * entSize > file.Size() - shoff)
        return {};

    std::vector<Section> sections;
    sections.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!file.Read(shoff + i * entSize, entSize, entry.data()))
            return {};
        sections.push_back(ParseSection(l, entry.data()));
    }

    const Section& names = sections[static_cast<std::size_t>(nameIndex)];
    // The size is checked before the table is allocated, so a damaged header cannot ask for more
    // memory than the file has bytes.
    if (names.type == SectionTypeNoBits || names.size > file.Size())
        return {};
    std::vector<std::uint8_t> nameTable(static_cast<std::size_t>(names.size));
    if (!file.Read(names.offset, names.size, nameTable.data()))
        return {};

    const std::uint8_t* tableEnd = nameTable.data() + nameTable.size();
    for (const Section& s : sections) {
        if (s.name >= nameTable.size() || s.type == SectionTypeNoBits)
            continue;
        const std::uint8_t* begin = nameTable.data() + s.name;
        const std::uint8_t* end = std::find(begin, tableEnd, std::uint8_t{0});
        // Without a zero before the end of the table the name is cut off; only this section is
        // skipped, not the whole file.
        if (end == tableEnd)
            continue;
        const std::string_view name(reinterpret_cast<const char*>(begin),
                                    static_cast<std::size_t>(end - begin));
        if (name != wanted)
            continue;
        // The first section of the wanted name decides: a bad size ends the search even if another
        // of that name follows.
        if (s.size < HeaderSize || s.size > MaxBlockSize)
            return {};
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(s.size));
        if (!file.Read(s.offset, s.size, bytes.data()))
            return {};
        return bytes;
    }
    return {};
}

std::uint32_t Le(const std::uint8_t* p, int bytes) noexcept
{
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Folds only A to Z, so the result does not depend on the locale, and the hex digits in a key
// match in either case.
bool SameKey(std::string_view a, std::string_view b) noexcept
{
    auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// Walks the entries of a block; visit answers whether to go on. False when the block is
// malformed anywhere before visit stops.
template <typename Visit> bool ForEachEntry(std::span<const std::uint8_t> block, Visit&& visit)
{
    if (block.size() < HeaderSize || std::memcmp(block.data(), Magic.data(), Magic.size()) != 0)
        return false;
    const std::uint32_t length = Le(block.data() + 8, 4);
    if (length < HeaderSize || length > block.size())
        return false;
    const std::uint32_t entries = Le(block.data() + 12, 4);
    std::size_t at = HeaderSize;
    for (std::uint32_t i = 0; i < entries; ++i) {
        // at starts at HeaderSize and moves only past entries that fit, so it never exceeds length
        // and the subtraction cannot wrap.
        if (length - at < EntryHeaderSize)
            return false;
        // For the translation entry at 16, the key of 24 bytes starts at 20, the value of 4 at 44,
        // and the next entry at 48.
        const std::size_t keyLength = Le(block.data() + at, 2);
        const std::size_t valueLength = Le(block.data() + at + 2, 2);
        at += EntryHeaderSize;
        if (length - at < keyLength + valueLength)
            return false;
        const std::string_view key(reinterpret_cast<const char*>(block.data() + at), keyLength);
        if (!visit(key, block.subspan(at + keyLength, valueLength)))
            return true;
        at += keyLength + valueLength;
    }
    return true;
}

} // namespace

std::vector<std::uint8_t> ReadVersionBlock(const std::string& path)
{
    try {
        ElfFile file(path);
        if (file.Size() == 0)
            return {};
        std::vector<std::uint8_t> block = FindSection(file, SectionName);
        // The visitor never stops, so every entry gets checked. An empty vector from FindSection
        // fails the header test here as well.
        if (!ForEachEntry(block,
                          [](std::string_view, std::span<const std::uint8_t>) { return true; }))
            return {};
        return block;
    } catch (const std::exception&) {
        // A version text is never worth failing for; a file we cannot read has none.
        return {};
    }
}

// The returned span points into block, so the caller must keep the block alive while using it. An
// empty value is still a found one, distinct from nullopt.
std::optional<std::span<const std::uint8_t>> QueryVersionValue(std::span<const std::uint8_t> block,
                                                               std::string_view key)
{
    std::optional<std::span<const std::uint8_t>> found;
    const bool wellFormed =
        ForEachEntry(block, [&](std::string_view entryKey, std::span<const std::uint8_t> value) {
            if (!SameKey(entryKey, key))
                return true;
            found = value;
            return false;
        });
    if (!wellFormed)
        return std::nullopt;
    return found;
}

} // namespace trevlo::version
