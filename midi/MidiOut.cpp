#include "MidiOut.h"

#include <algorithm>
#include <new>

using namespace midisvc;

namespace {
constexpr const char* ChangeWhileOpen = "Change to DeviceID while device was open";
}

TMidiOutput::TMidiOutput()
{
    SetDeviceID(NoDevice);
}

TMidiOutput::~TMidiOutput()
{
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
            for (auto& [header, hdr] : FInFlight)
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
    if (id < static_cast<std::int32_t>(midiOutGetNumDevs())) {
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
                throw EmidioutputError(ErrorText(openResult));
            }
        }
        FClosed = false;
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
    FInFlight.emplace(header, std::move(hdr));
    FLastResult = midiOutLongMsg(FHandle, header, MIDIHDR_SIZE);
    if (FLastResult != MMSYSERR_NOERROR) {
        // The driver did not take it: no done notice will come for it.
        (void)midiOutUnprepareHeader(FHandle, header, MIDIHDR_SIZE);
        FInFlight.erase(header);
        if (FLastResult == MMSYSERR_INVALHANDLE || FLastResult == MIDIERR_UNPREPARED ||
            FLastResult == MIDIERR_NOTREADY)
            Fail(FLastResult);
    }
}

void TMidiOutput::Close()
{
    if (!FClosed) {
        FLastResult = midiOutReset(FHandle);
        if (FLastResult != MMSYSERR_NOERROR)
            Fail(FLastResult);
        FLastResult = midiOutClose(FHandle);
        if (FLastResult != MMSYSERR_NOERROR)
            Fail(FLastResult);
        // The reset has finished every message; their notices die with the window below.
        FInFlight.clear();
    }
    FHandle = nullptr;
    notice::DeallocateHWnd(FWindow);
    FWindow = notice::NoWindow;
    FClosed = true;
}

void TMidiOutput::NoticeWndProc(notice::TMessage& message)
{
    if (message.Msg != NoticeLongDone)
        return;
    auto* header = reinterpret_cast<MIDIHDR*>(message.LParam);
    const auto found = FInFlight.find(header);
    if (found == FInFlight.end())
        return; // not one of ours (any more)
    (void)midiOutUnprepareHeader(FHandle, header, MIDIHDR_SIZE);
    FInFlight.erase(found);
    if (OnLongDone) {
        const TMidiOutputEvent handler = OnLongDone;
        handler(this);
    }
}
