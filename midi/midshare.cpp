#include "midshare.h"

#include "Exception.h"

#include <cstdlib>
#include <new>

// malloc rather than operator new: a received buffer handed on to the incoming pane is cut
// to its bytes there with realloc, which glibc does without moving it.
void* AllocBlock(std::uint16_t size) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

void* ShrinkBlock(void* block, std::size_t size) noexcept
{
    return std::realloc(block, size == 0 ? 1 : size);
}

void ReleaseBlock(void*& block) noexcept
{
    std::free(block);
    block = nullptr;
}

TMyMidiEvent::~TMyMidiEvent()
{
    ReleaseBlock(LongData);
}

TMyMidiHdr::TMyMidiHdr(std::uint16_t size)
{
    if (size == 0)
        return;
    void* header = AllocBlock(midisvc::MIDIHDR_SIZE);
    void* buffer = AllocBlock(size);
    if (!header || !buffer) {
        ReleaseBlock(header);
        ReleaseBlock(buffer);
        throw Exception("Not enough memory for a MIDI buffer of " + std::to_string(size) +
                        " bytes.");
    }
    Header = new (header) midisvc::MIDIHDR{};
    Buffer = static_cast<std::uint8_t*>(buffer);
    Header->lpData = Buffer;
    Header->dwBufferLength = size;
    Header->dwFlags = 0;
}

TMyMidiHdr::~TMyMidiHdr()
{
    ReleaseBlock(Header);
    ReleaseBlock(Buffer);
}

void MidiDriverCallback(void* /*device*/, std::uint32_t message, std::uintptr_t instance,
                        std::uintptr_t param1, std::uintptr_t param2) noexcept
{
    auto* link = reinterpret_cast<TDriverLink*>(instance);
    switch (message) {
    case midisvc::MIM_DATA:
    case midisvc::MIM_LONGDATA:
    case midisvc::MIM_LONGERROR: {
        // Clock and active sensing would swamp the queue and nobody shows them.
        if (static_cast<std::uint32_t>(param1) == 0xFE ||
            static_cast<std::uint32_t>(param1) == 0xF8)
            return;
        if (!link || (message == midisvc::MIM_DATA && link->LongOnly) || !link->Queue)
            return;
        TRingEntry entry{};
        entry.Timestamp = static_cast<std::uint32_t>(param2);
        if (message == midisvc::MIM_DATA) {
            entry.ShortMessage = static_cast<std::uint32_t>(param1);
            entry.LongHeader = nullptr;
        } else {
            entry.ShortMessage = message == midisvc::MIM_LONGERROR ? RingLongCut : 0;
            entry.LongHeader = reinterpret_cast<midisvc::MIDIHDR*>(param1);
        }
        if (RingPut(link->Queue, entry)) {
            // One notice per burst: the UI drains everything queued when it comes.
            if (RingAnnounce(link->Queue) &&
                !notice::PostMessageA(link->Window, NoticeEventsArrived, 0, 0))
                RingRearm(link->Queue);
            return;
        }
        // The buffer first, the count after: the port takes the count before it looks for
        // buffers, so one put here after its look is counted anew and announced again.
        if (entry.LongHeader && link->Returns)
            (void)RingPut(link->Returns, entry);
        if (RingCountRefused(link->Queue))
            // Later losses are counted in the ring and taken with this one: a notice per lost
            // event would fill the window's queue in a flood, and a refused notice lost the
            // count of its event.
            notice::PostMessageA(link->Window, NoticeQueueFull, 0, 0);
        return;
    }
    case midisvc::MIM_ERROR:
        // Events the driver lost before they were whole: counted and told like those the
        // queue drops.
        if (link && link->Queue && RingCountRefused(link->Queue))
            notice::PostMessageA(link->Window, NoticeQueueFull, 0, 0);
        return;
    case midisvc::MOM_DONE:
        if (link)
            notice::PostMessageA(link->Window, NoticeLongDone, 0, param1);
        return;
    default:
        return;
    }
}
