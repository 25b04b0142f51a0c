// Manufacturer IDs from the public MIDI manufacturer ID list: the one-byte IDs and some of the
// three-byte 00 xx yy IDs that users meet most.
#include "DumpScan.h"

#include <algorithm>

namespace {

// One table row. One-byte and three-byte IDs share a single integer key, so one sorted table and
// one search serve both.
struct TMaker
{
    std::uint32_t Id; // one-byte IDs as themselves, three-byte IDs as 0x00xxyy | 0x1000000
    const char* Name;
};

// Packs the two bytes that follow the leading 00 of a three-byte ID: Long(0x20, 0x29) gives
// 0x1002029.
constexpr std::uint32_t Long(std::uint8_t x, std::uint8_t y)
{
    // Bit 24 keeps the two kinds of ID apart: without it Long(0x00, 0x0E) would be 0x0E, the key
    // of a one-byte ID, instead of 0x100000E. It also puts every three-byte key above 0x7F, so
    // those rows come last in the table.
    return 0x1000000u | (std::uint32_t{x} << 8) | y;
}

// Sorted by Id for the binary search.
constexpr TMaker Makers[] = {
    {0x01, "Sequential Circuits"},
    {0x02, "IDP"},
    {0x03, "Voyetra Turtle Beach"},
    {0x04, "Moog Music"},
    {0x05, "Passport Designs"},
    {0x06, "Lexicon"},
    {0x07, "Kurzweil / Young Chang"},
    {0x08, "Fender"},
    {0x09, "MIDI9"},
    {0x0A, "AKG Acoustics"},
    {0x0B, "Voyce Music"},
    {0x0C, "WaveFrame"},
    {0x0D, "ADA Signal Processors"},
    {0x0E, "Garfield Electronics"},
    {0x0F, "Ensoniq"},
    {0x10, "Oberheim"},
    {0x11, "Apple"},
    {0x12, "Grey Matter Response"},
    {0x13, "Digidesign"},
    {0x14, "Palmtree Instruments"},
    {0x15, "JLCooper Electronics"},
    {0x16, "Lowrey Organ"},
    {0x17, "Adams-Smith"},
    {0x18, "E-mu"},
    {0x19, "Harmony Systems"},
    {0x1A, "ART"},
    {0x1B, "Baldwin"},
    {0x1C, "Eventide"},
    {0x1D, "Inventronics"},
    {0x1E, "Key Concepts"},
    {0x1F, "Clarity"},
    {0x20, "Passac"},
    {0x21, "Proel Labs (SIEL)"},
    {0x22, "Synthaxe (UK)"},
    {0x23, "Stepp"},
    {0x24, "Hohner"},
    {0x25, "Twister"},
    {0x26, "Ketron"},
    {0x27, "Jellinghaus MS"},
    {0x28, "Southworth Music Systems"},
    {0x29, "PPG (Germany)"},
    {0x2A, "JEN"},
    {0x2B, "Solid State Logic Organ Systems"},
    {0x2C, "Audio Veritrieb-P. Struven"},
    {0x2D, "Neve"},
    {0x2E, "Soundtracs"},
    {0x2F, "Elka"},
    {0x30, "Dynacord"},
    {0x31, "Viscount International"},
    {0x32, "Drawmer"},
    {0x33, "Clavia Digital Instruments"},
    {0x34, "Audio Architecture"},
    {0x35, "Generalmusic"},
    {0x36, "Cheetah Marketing"},
    {0x37, "C.T.M."},
    {0x38, "Simmons UK"},
    {0x39, "Soundcraft Electronics"},
    {0x3A, "Steinberg Media Technologies"},
    {0x3B, "Wersi"},
    {0x3C, "AVAB Niethammer"},
    {0x3D, "Digigram"},
    {0x3E, "Waldorf Electronics"},
    {0x3F, "Quasimidi"},
    {0x40, "Kawai"},
    {0x41, "Roland"},
    {0x42, "Korg"},
    {0x43, "Yamaha"},
    {0x44, "Casio"},
    {0x46, "Kamiya Studio"},
    {0x47, "Akai"},
    {0x48, "Victor (JVC)"},
    {0x4B, "Fujitsu"},
    {0x4C, "Sony"},
    {0x4E, "Teac"},
    {0x50, "Matsushita Electric"},
    {0x51, "Fostex"},
    {0x52, "Zoom"},
    {0x54, "Matsushita Communication"},
    {0x55, "Suzuki"},
    {0x56, "Fuji Sound"},
    {0x57, "Acoustic Technical Laboratory"},
    {0x7D, "Non-Commercial"},
    {0x7E, "Universal Non-Real-Time"},
    {0x7F, "Universal Real-Time"},
    {Long(0x00, 0x0E), "Alesis"},
    {Long(0x00, 0x1B), "Peavey Electronics"},
    {Long(0x00, 0x3B), "Mark Of The Unicorn (MOTU)"},
    {Long(0x00, 0x41), "Microsoft"},
    {Long(0x00, 0x66), "Mackie Designs"},
    {Long(0x01, 0x05), "M-Audio"},
    {Long(0x20, 0x13), "Kenton Electronics"},
    {Long(0x20, 0x1F), "TC Electronics"},
    {Long(0x20, 0x29), "Focusrite/Novation"},
    {Long(0x20, 0x32), "Behringer"},
    {Long(0x20, 0x33), "Access Music Electronics"},
    {Long(0x20, 0x3C), "Elektron"},
    {Long(0x20, 0x6B), "Arturia"},
    {Long(0x20, 0x76), "Teenage Engineering"},
    {Long(0x21, 0x02), "Mutable Instruments"},
    {Long(0x21, 0x09), "Native Instruments"},
};

// A row added out of order stops the build here; otherwise the binary search could miss rows that
// are in the table.
static_assert(std::is_sorted(std::begin(Makers), std::end(Makers),
                             [](const TMaker& a, const TMaker& b) { return a.Id < b.Id; }));

} // namespace

// The result is never null and points to a string literal, so it stays valid for the whole run and
// the caller must not free it.
const char* MakerName(std::span<const std::uint8_t> id) noexcept
{
    std::uint32_t key = 0;
    // An empty id fails both size tests before id[0] is read. A lone 00 only introduces a
    // three-byte ID, so it names nobody. The length must fit the ID: 41 alone finds Roland, but 41
    // with two more bytes gives "unknown".
    if (id.size() == 1 && id[0] != 0x00)
        key = id[0];
    else if (id.size() == 3 && id[0] == 0x00)
        key = Long(id[1], id[2]);
    else
        return "unknown";
    // Finds the first row whose Id is not below key, which need not be a match: 0x45 has no row
    // and lands on 0x46.
    const auto* found = std::lower_bound(std::begin(Makers), std::end(Makers), key,
                                         [](const TMaker& m, std::uint32_t k) { return m.Id < k; });
    // The end test must come first: a key above the last row, such as 0x1007F7F, leaves found one
    // past the table, where there is no Id to read.
    return found != std::end(Makers) && found->Id == key ? found->Name : "unknown";
}
