#include "MidiOut.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

using namespace midisvc;

namespace {
constexpr const char* ChangeWhileOpen = "Change to DeviceID while device was open";
// About 2,000 notes down a MIDI cable; the most a close holds the window up for.
constexpr std::chrono::seconds ShortMessageCloseWait{2};
} // namespace

TMidiOutput::TMidiOutput()
{
    SetDeviceID(NoDevice);
}

TMidiOutput::~TMidiOutput()
{
    // Whoever set the handler may be half destroyed already: nothing is reported from here.
    OnLongDone = nullptr;
    if (!FClosed) {
        try {
            Close();
        } catch (...) {
            // A destructor cannot report; what is left is closed below as far as it goes.
        }
    }
    if (FHandle) {
        (void)midiOutReset(FHandle);
        if (midiOutClose(FHandle) != MMSYSERR_NOERROR) {
            // The driver keeps the device and may still call back or read the copies.
            for (auto& hdr : FInFlight)
                (void)hdr.release();
            notice::DeallocateHWnd(FWindow);
            return;
        }
        FHandle = nullptr;
    }
    FInFlight.clear();
    ReleaseBlock(FLink);
    notice::DeallocateHWnd(FWindow);
}

std::string TMidiOutput::ErrorText(MMRESULT code) const
{
    std::string text;
    if (midiOutGetErrorText(code, text) != MMSYSERR_NOERROR)
        return "Specified error number is out of range";
    return text.substr(0, 127);
}

void TMidiOutput::Fail(MMRESULT code) const
{
    throw EmidioutputError(ErrorText(code));
}

void TMidiOutput::SetDeviceID(std::int32_t id)
{
    if (!FClosed)
        throw EmidioutputError(ChangeWhileOpen);
    // NoDevice needs no count from the drivers (see TMidiInput::SetDeviceID).
    if (id != NoDevice && id < static_cast<std::int32_t>(midiOutGetNumDevs())) {
        FDeviceID = id;
        MIDIOUTCAPS caps;
        FLastResult = midiOutGetDevCaps(id, caps);
        if (FLastResult != MMSYSERR_NOERROR)
            throw EmidioutputError(ErrorText(FLastResult) + "\n\rDeviceID: " + std::to_string(id));
        FDeviceName = caps.szPname;
        FDriverVersion = caps.vDriverVersion;
        FTechnology = caps.wTechnology;
        FVoices = caps.wVoices;
        FNotes = caps.wNotes;
        FChannelMask = caps.wChannelMask;
        FSupport = caps.dwSupport;
    } else {
        FDeviceID = NoDevice;
        FDeviceName.clear();
    }
}

bool TMidiOutput::Open() noexcept
{
    if (FDeviceID == NoDevice || FHandle || !FClosed)
        return !FClosed;
    FOpenFailure.clear();
    try {
        if (!FLink) {
            FLink = static_cast<TDriverLink*>(AllocBlock(sizeof(TDriverLink)));
            if (!FLink)
                throw EmidioutputError(ErrorText(MMSYSERR_NOMEM));
            new (FLink) TDriverLink{};
        }
        if (FWindow == notice::NoWindow) {
            FWindow = notice::AllocateHWnd([this](notice::TMessage& m) { NoticeWndProc(m); });
            if (FWindow == notice::NoWindow)
                throw EmidioutputError(ErrorText(MMSYSERR_NOMEM));
        }
        FLink->Queue = nullptr;
        FLink->Window = FWindow;
        FLink->LongOnly = false;
        FLastResult = midiOutOpen(FHandle, FDeviceID, &MidiDriverCallback,
                                  reinterpret_cast<std::uintptr_t>(FLink), CALLBACK_FUNCTION);
        if (FLastResult != MMSYSERR_NOERROR) {
            const MMRESULT openResult = FLastResult;
            if (midiOutShortMsg(FHandle, 0) == MMSYSERR_INVALHANDLE) {
                FHandle = nullptr;
                std::string reason;
                if (midiGetOpenErrorText(reason) == MMSYSERR_NOERROR && !reason.empty())
                    FOpenFailure = reason;
                throw EmidioutputError(ErrorText(openResult));
            }
        }
        FClosed = false;
        ++FOpenSerial;
        (void)midisvc::midiOutSetPacing(FHandle, FPacing);
    } catch (...) {
        ReleaseBlock(FLink);
        notice::DeallocateHWnd(FWindow);
        FWindow = notice::NoWindow;
    }
    return !FClosed;
}

void TMidiOutput::SendShort(std::uint8_t status, std::uint8_t firstData, std::uint8_t secondData)
{
    if (!FHandle)
        return;
    const std::uint32_t packed = status | (static_cast<std::uint32_t>(firstData) << 8) |
                                 (static_cast<std::uint32_t>(secondData) << 16);
    FLastResult = midiOutShortMsg(FHandle, packed);
    if (FLastResult == MMSYSERR_INVALHANDLE || FLastResult == MIDIERR_NOTREADY)
        Fail(FLastResult);
}

void TMidiOutput::SendLong(const std::uint8_t* bytes, std::uint16_t count)
{
    if (!FHandle)
        return;
    // A sender that keeps the UI thread busy handles no notices: without this its copies
    // would pile up until the port closes.
    ReclaimDone();
    if (!FHandle || count == 0)
        return;
    auto hdr = std::make_unique<TMyMidiHdr>(count);
    std::copy_n(bytes, count, hdr->Buffer);
    MIDIHDR* header = hdr->Header;
    header->dwUser = reinterpret_cast<std::uintptr_t>(hdr.get());
    FLastResult = midiOutPrepareHeader(FHandle, header, MIDIHDR_SIZE);
    if (FLastResult != MMSYSERR_NOERROR)
        Fail(FLastResult);
    // Owned here from now on: the done notice, or Close, releases it.
    FInFlight.push_back(std::move(hdr));
    FLastResult = midiOutLongMsg(FHandle, header, MIDIHDR_SIZE);
    if (FLastResult != MMSYSERR_NOERROR) {
        // The driver did not take it: no done notice will come for it.
        (void)midiOutUnprepareHeader(FHandle, header, MIDIHDR_SIZE);
        FInFlight.pop_back();
        if (FLastResult == MMSYSERR_INVALHANDLE || FLastResult == MIDIERR_UNPREPARED ||
            FLastResult == MIDIERR_NOTREADY)
            Fail(FLastResult);
    }
}

std::optional<bool> TMidiOutput::StillSending() const noexcept
{
    if (FClosed)
        return false;
    bool sending = false;
    if (midisvc::midiOutGetSending(FHandle, sending) != midisvc::MMSYSERR_NOERROR)
        return std::nullopt;
    return sending;
}

void TMidiOutput::SetPacing(const midisvc::OutputPacing& pacing) noexcept
{
    FPacing = pacing;
    if (!FClosed)
        (void)midisvc::midiOutSetPacing(FHandle, FPacing);
}

void TMidiOutput::StopSending()
{
    if (FClosed)
        return;
    FLastResult = midiOutReset(FHandle);
    if (FLastResult != MMSYSERR_NOERROR)
        Fail(FLastResult);
    ReclaimDone();
}

void TMidiOutput::Close()
{
    if (!FClosed) {
        // A short message is sent, for the caller, once SendShort returns, but a driver may
        // still queue it, and the reset below drops what is queued. With no long message
        // left to cut, the close waits for the short ones to leave, within bounds.
        const bool longsDone = std::all_of(FInFlight.begin(), FInFlight.end(), [](const auto& hdr) {
            return IsHeaderDone(hdr->Header);
        });
        if (longsDone) {
            const auto until = std::chrono::steady_clock::now() + ShortMessageCloseWait;
            while (StillSending().value_or(false) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FLastClose.Serial = FOpenSerial;
        FLastClose.Name = FDeviceName;
        FLastClose.LostText = DeviceLostText();
        FLastClose.Counts = ByteCounts();
        FLastResult = midiOutReset(FHandle);
        if (FLastResult != MMSYSERR_NOERROR)
            Fail(FLastResult);
        FLastResult = midiOutClose(FHandle);
        if (FLastResult != MMSYSERR_NOERROR)
            Fail(FLastResult);
    }
    // The device is closed: the driver holds none of the copies any more, and the notices
    // still queued for them die with the window below.
    std::deque<std::unique_ptr<TMyMidiHdr>> finished;
    finished.swap(FInFlight);
    FHandle = nullptr;
    notice::DeallocateHWnd(FWindow);
    FWindow = notice::NoWindow;
    FClosed = true;
    // Reported once the port is closed, so a handler that sends again finds it closed.
    while (!finished.empty()) {
        const bool left =
            IsHeaderDone(finished.front()->Header) && HasHeaderLeft(finished.front()->Header);
        finished.pop_front();
        ReportLongDone(left);
    }
}

void TMidiOutput::ReclaimDone()
{
    // The driver finishes messages in the order it was given them, so the oldest copy not yet
    // marked ends the scan; a notice for a copy reclaimed earlier finds nothing to do. The
    // handler may send or close: each round looks at the list afresh.
    while (FHandle && !FInFlight.empty() && IsHeaderDone(FInFlight.front()->Header)) {
        const bool left = HasHeaderLeft(FInFlight.front()->Header);
        (void)midiOutUnprepareHeader(FHandle, FInFlight.front()->Header, MIDIHDR_SIZE);
        FInFlight.pop_front();
        ReportLongDone(left);
    }
}

void TMidiOutput::ReportLongDone(bool left)
{
    FLastLongLeft = left;
    if (OnLongDone) {
        const TMidiOutputEvent handler = OnLongDone;
        handler(this);
    }
}

void TMidiOutput::NoticeWndProc(notice::TMessage& message)
{
    // The notice only says that the driver has finished something: its header may already
    // have been reclaimed (and its memory reused), so the marks on our own copies decide.
    if (message.Msg == NoticeLongDone)
        ReclaimDone();
}

std::string TMidiOutput::DeviceLostText() const
{
    std::string text;
    if (!FHandle || midiOutGetDeviceError(FHandle, text) != MMSYSERR_NOERROR)
        return {};
    return text;
}

std::optional<TMidiOutput::TByteCounts> TMidiOutput::ByteCounts() const noexcept
{
    if (FClosed)
        return std::nullopt;
    TByteCounts counts;
    if (midiOutGetByteCounts(FHandle, counts.Queued, counts.Left) != MMSYSERR_NOERROR)
        return std::nullopt;
    return counts;
}
