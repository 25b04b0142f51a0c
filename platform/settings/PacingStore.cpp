/*
 * Saves and loads one device's pacing as two integers in a section derived from the device name.
 * Both directions build that section through PacingSection, so a change to its escaping loses
 * sight of values already stored. Reading falls back to no pacing, whereas writing lets the
 * store's exceptions through.
 */
#include "PacingStore.h"

#include "RegIniFile.h"

namespace {

constexpr const char* PauseIdent = "PauseMs";
constexpr const char* RateIdent = "BytesPerSecond";

std::uint32_t ReadBounded(const TRegIniFile& store, const std::string& section, const char* ident,
                          std::int32_t most)
{
    const std::int32_t value = store.ReadInteger(section, ident, 0);
    // Out-of-range values become 0 rather than the nearest limit: with a most of 60000, 60001
    // reads as 0, which means no pause.
    return value < 0 || value > most ? 0 : static_cast<std::uint32_t>(value);
}

} // namespace

std::string PacingSection(const std::string& deviceName)
{
    // A '/' or '\' would split the name into nested sections.
    std::string section = "Pacing/";
    for (const char c : deviceName) {
        switch (c) {
        case '/':
            section += "%2F";
            break;
        case '\\':
            section += "%5C";
            break;
        // Escaping the escape sign keeps names distinct: "a/b" becomes "a%2Fb", while a device
        // really called "a%2Fb" becomes "a%252Fb".
        case '%':
            section += "%25";
            break;
        default:
            section += c;
        }
    }
    return section;
}

midisvc::OutputPacing ReadStoredPacing(const std::string& keyPath,
                                       const std::string& deviceName) noexcept
{
    midisvc::OutputPacing pacing;
    if (deviceName.empty())
        return pacing;
    // Opening the store and reading text can both throw, and this function is noexcept. A failure
    // on the second value also discards a pause already read.
    try {
        const TRegIniFile store(keyPath);
        const std::string section = PacingSection(deviceName);
        pacing.pauseMs = ReadBounded(store, section, PauseIdent, MaxStoredPauseMs);
        pacing.bytesPerSecond = ReadBounded(store, section, RateIdent, MaxStoredBytesPerSecond);
    } catch (...) {
        // A store that cannot be read, or a value that is not text: as if nothing were stored.
        return {};
    }
    return pacing;
}

void WriteStoredPacing(const std::string& keyPath, const std::string& deviceName,
                       const midisvc::OutputPacing& pacing)
{
    TRegIniFile store(keyPath);
    const std::string section = PacingSection(deviceName);
    store.WriteInteger(section, PauseIdent, static_cast<std::int32_t>(pacing.pauseMs));
    store.WriteInteger(section, RateIdent, static_cast<std::int32_t>(pacing.bytesPerSecond));
}
