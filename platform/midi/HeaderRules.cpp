/*
 * Keeps a header's state in its dwFlags: prepared, then queued, then given back and unprepared.
 * Prepare and unprepare lock the mutex they are given; the other functions take no lock.
 */
#include "HeaderRules.h"

namespace midisvc {

bool IsValidHeader(const MIDIHDR* header, std::uint32_t size) noexcept
{
    return header && size >= sizeof(MIDIHDR) && header->lpData && header->dwBufferLength > 0;
}

MMRESULT PrepareValidHeader(MIDIHDR* header, std::uint32_t size, std::mutex& mutex)
{
    if (!IsValidHeader(header, size))
        return MMSYSERR_INVALPARAM;
    std::lock_guard lock(mutex);
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT UnprepareIdleHeader(MIDIHDR* header, std::uint32_t size, std::mutex& mutex)
{
    // Looser than IsValidHeader: a header whose data pointer was already cleared can still be
    // unprepared.
    if (!header || size < sizeof(MIDIHDR))
        return MMSYSERR_INVALPARAM;
    std::lock_guard lock(mutex);
    if ((header->dwFlags & MHDR_INQUEUE) != 0)
        return MIDIERR_STILLPLAYING;
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT QueueableHeader(const MIDIHDR* header) noexcept
{
    if ((header->dwFlags & MHDR_PREPARED) == 0)
        return MIDIERR_UNPREPARED;
    if ((header->dwFlags & MHDR_INQUEUE) != 0)
        return MIDIERR_STILLPLAYING;
    return MMSYSERR_NOERROR;
}

void MarkHeaderQueued(MIDIHDR* header) noexcept
{
    // MHDR_DONE may remain from the last round and must not make a waiting buffer look finished.
    header->dwFlags = (header->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
}

} // namespace midisvc
