#pragma once

#include "MidiService.h"
#include "MidiTransport.h"
#include "OutputPacer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace midisvc {

// Bytes queued on an output before OutLongMsg / OutShortMsg answer MIDIERR_NOTREADY.
inline constexpr std::size_t CoreOutputQueueBytes = 64u * 1024 * 1024;

// An open output device: the ports' messages, queued in order, framed once into the events
// the transport carries, on a sender thread of the device's own.
class MidiOutDevice
{
public:
    MidiOutDevice(MidiCallback callback, std::uintptr_t instance,
                  std::unique_ptr<TransportOutput> endpoint);
    ~MidiOutDevice();
    MidiOutDevice(const MidiOutDevice&) = delete;
    MidiOutDevice& operator=(const MidiOutDevice&) = delete;

    [[nodiscard]] MMRESULT ShortMsg(std::uint32_t message);
    [[nodiscard]] MMRESULT PrepareHeader(MIDIHDR* header, std::uint32_t size);
    [[nodiscard]] MMRESULT LongMsg(MIDIHDR* header, std::uint32_t size);
    [[nodiscard]] MMRESULT UnprepareHeader(MIDIHDR* header, std::uint32_t size);
    [[nodiscard]] MMRESULT Reset();
    // MIDIERR_STILLPLAYING while long messages are queued; Reset first.
    [[nodiscard]] MMRESULT Close();
    // True until every byte queued, short messages included, has left the transport (or the
    // transport failed or has not drained for 2 s); the pause after a SysEx with nothing
    // queued behind it does not count.
    [[nodiscard]] bool Sending() const;
    // Holds the output back for a slow receiver from the next byte on.
    void SetPacing(const OutputPacing& pacing);

    // The transport's failure text once the device is gone, or empty.
    [[nodiscard]] std::string LastError() const;
    // Bytes queued since the open, and how many of them have left for certain.
    void ByteCounts(std::uint64_t& queued, std::uint64_t& left) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace midisvc
