#pragma once

#include "MidiService.h"
#include "MidiTransport.h"

#include <cstdint>
#include <memory>
#include <string>

namespace midisvc {

// Bytes the core keeps for an input while every buffer waits with the port. Beyond it the
// SysEx in progress is cut, reported as MIM_LONGERROR, and the loss is counted.
inline constexpr std::size_t CoreInputBacklogBytes = 32u * 1024 * 1024;

// An open input device: the transport's events become the service's callbacks, the bytes of
// SysEx go into the buffers the port hands over. Created by the DriverService; every method
// is called on the UI thread, the callback runs on the device's own thread.
class MidiInDevice
{
public:
    MidiInDevice(MidiCallback callback, std::uintptr_t instance);
    ~MidiInDevice();
    MidiInDevice(const MidiInDevice&) = delete;
    MidiInDevice& operator=(const MidiInDevice&) = delete;

    // The sink to open the transport endpoint with.
    [[nodiscard]] InputSink& Sink() noexcept;
    // Takes the transport endpoint that feeds Sink(); called once, right after opening it.
    void Attach(std::unique_ptr<TransportInput> endpoint);

    [[nodiscard]] MMRESULT PrepareHeader(MIDIHDR* header, std::uint32_t size);
    [[nodiscard]] MMRESULT AddBuffer(MIDIHDR* header, std::uint32_t size);
    [[nodiscard]] MMRESULT UnprepareHeader(MIDIHDR* header, std::uint32_t size);
    [[nodiscard]] MMRESULT Start();
    [[nodiscard]] MMRESULT Stop();
    [[nodiscard]] MMRESULT Reset();
    // Closes the endpoint and ends the thread; no callback after it. MIDIERR_STILLPLAYING
    // while buffers are still with the device.
    [[nodiscard]] MMRESULT Close();

    // Bytes lost to an overflow since the device was opened (0 when nothing was lost).
    [[nodiscard]] std::uint64_t LostBytes() const noexcept;
    // How often bytes were lost, also where the transport could not tell how many.
    [[nodiscard]] std::uint64_t Losses() const noexcept;
    // The transport's last failure text, or empty.
    [[nodiscard]] std::string LastError() const;

private:
    // Ends the endpoint and then the thread: what Close and the destructor share.
    void EndThread() noexcept;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace midisvc
