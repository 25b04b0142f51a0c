#pragma once

#include "MidiService.h"
#include "MidiTransport.h"

#include <memory>
#include <string>

// The MIDI service over real drivers: each driver is the driver core over one transport.
// Devices are numbered across the drivers in a fixed order (all inputs of the Loopback, then
// ALSA's, then JACK's; outputs the same way); an absent driver contributes no device. A name
// that two drivers offer gets the driver's kind appended, e.g. "Midi Through (ALSA)".
namespace midisvc {

enum class DriverSlot
{
    Loopback = 0,
    Alsa = 1,
    Jack = 2,
    // Windows' own MIDI devices; the Windows build has no ALSA or JACK slot filled.
    Winmm = 3,
};

class DriverService final : public MidiService
{
public:
    // Starts with the Loopback in its slot.
    DriverService();
    ~DriverService() override;

    // Puts a transport into its slot (replacing one there); nullptr empties the slot.
    // Devices still open on a replaced transport keep working until closed.
    void Register(DriverSlot slot, std::unique_ptr<MidiTransport> transport);

    [[nodiscard]] std::uint32_t InGetNumDevs() override;
    [[nodiscard]] MMRESULT InGetDevCaps(std::int32_t id, MIDIINCAPS& caps) override;
    [[nodiscard]] MMRESULT InOpen(HMIDIIN& handle, std::int32_t id, MidiCallback callback,
                                  std::uintptr_t instance, std::uint32_t flags) override;
    [[nodiscard]] MMRESULT InGetID(HMIDIIN handle, std::uint32_t& id) override;
    [[nodiscard]] MMRESULT InPrepareHeader(HMIDIIN handle, MIDIHDR* header,
                                           std::uint32_t size) override;
    [[nodiscard]] MMRESULT InAddBuffer(HMIDIIN handle, MIDIHDR* header,
                                       std::uint32_t size) override;
    [[nodiscard]] MMRESULT InUnprepareHeader(HMIDIIN handle, MIDIHDR* header,
                                             std::uint32_t size) override;
    [[nodiscard]] MMRESULT InStart(HMIDIIN handle) override;
    [[nodiscard]] MMRESULT InStop(HMIDIIN handle) override;
    [[nodiscard]] MMRESULT InReset(HMIDIIN handle) override;
    [[nodiscard]] MMRESULT InClose(HMIDIIN handle) override;
    [[nodiscard]] MMRESULT InGetErrorText(MMRESULT code, std::string& text) override;

    [[nodiscard]] std::uint32_t OutGetNumDevs() override;
    [[nodiscard]] MMRESULT OutGetDevCaps(std::int32_t id, MIDIOUTCAPS& caps) override;
    [[nodiscard]] MMRESULT OutOpen(HMIDIOUT& handle, std::int32_t id, MidiCallback callback,
                                   std::uintptr_t instance, std::uint32_t flags) override;
    [[nodiscard]] MMRESULT OutShortMsg(HMIDIOUT handle, std::uint32_t message) override;
    [[nodiscard]] MMRESULT OutPrepareHeader(HMIDIOUT handle, MIDIHDR* header,
                                            std::uint32_t size) override;
    [[nodiscard]] MMRESULT OutLongMsg(HMIDIOUT handle, MIDIHDR* header,
                                      std::uint32_t size) override;
    [[nodiscard]] MMRESULT OutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header,
                                              std::uint32_t size) override;
    [[nodiscard]] MMRESULT OutReset(HMIDIOUT handle) override;
    [[nodiscard]] MMRESULT OutClose(HMIDIOUT handle) override;
    [[nodiscard]] MMRESULT OutGetErrorText(MMRESULT code, std::string& text) override;
    [[nodiscard]] MMRESULT OutGetSending(HMIDIOUT handle, bool& sending) override;
    [[nodiscard]] MMRESULT OutSetPacing(HMIDIOUT handle, const OutputPacing& pacing) override;
    [[nodiscard]] MMRESULT OutGetByteCounts(HMIDIOUT handle, std::uint64_t& queued,
                                            std::uint64_t& left) override;
    [[nodiscard]] MMRESULT InGetDeviceError(HMIDIIN handle, std::string& text) override;
    [[nodiscard]] MMRESULT OutGetDeviceError(HMIDIOUT handle, std::string& text) override;
    [[nodiscard]] MMRESULT GetOpenErrorText(std::string& text) override;

    // The transport's failure text of an open device ("The JACK server has stopped."), or
    // empty; for a message that says more than a result code.
    [[nodiscard]] std::string InDeviceError(HMIDIIN handle);
    [[nodiscard]] std::string OutDeviceError(HMIDIOUT handle);
    // The transport's text for the latest open that it refused (MMSYSERR_ALLOCATED), e.g.
    // "The Loopback input is already open."; empty after an open that worked.
    [[nodiscard]] std::string LastOpenError();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The built-in service that CurrentMidiService() answers when no other is set. The program
// registers the ALSA and JACK transports into it at start-up.
[[nodiscard]] DriverService& BuiltInDriverService();

// The text of a result code, shared by both directions; empty when the code has none.
[[nodiscard]] std::string ResultText(MMRESULT code);

} // namespace midisvc
