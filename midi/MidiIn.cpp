#include "MidiIn.h"

#include <algorithm>
#include <new>

using namespace midisvc;

namespace {
constexpr const char* ChangeWhileOpen = "Change to DeviceID while device was open";
}

TMidiInput::TMidiInput()
{
    SetDeviceID(NoDevice);
}

TMidiInput::~TMidiInput()
{
    if (FHandle) {
        try {
            Close();
        } catch (...) {
            // A destructor cannot report; what is left is closed below as far as it goes.
        }
    }
    if (FHandle && !ForceClose()) {
        // The driver keeps the device and may still call back: leave it the link, the
        // queue and the buffers rather than memory that is gone.
        for (auto& hdr : FBufferList)
            (void)hdr.release();
        notice::DeallocateHWnd(FWindow);
        return;
    }
    FreeOpenResources();
}

bool TMidiInput::ForceClose() noexcept
{
    if (!FHandle)
        return true;
    (void)midiInReset(FHandle);
    for (const auto& hdr : FBufferList)
        (void)midiInUnprepareHeader(FHandle, hdr->Header, MIDIHDR_SIZE);
    if (midiInClose(FHandle) != MMSYSERR_NOERROR)
        return false;
    FHandle = nullptr;
    FBufferList.clear();
    return true;
}

std::string TMidiInput::ErrorText(MMRESULT code) const
{
    std::string text;
    if (midiInGetErrorText(code, text) != MMSYSERR_NOERROR)
        return "Specified error number is out of range";
    return text.substr(0, 127);
}

void TMidiInput::Fail(MMRESULT code) const
{
    throw EMidiInputError(ErrorText(code));
}

void TMidiInput::SetDeviceID(std::int32_t id)
{
    if (!FClosed)
        throw EMidiInputError(ChangeWhileOpen);
    FDeviceName.clear();
    FDeviceID = NoDevice;
    // NoDevice needs no count from the drivers, which would cost the window's start a JACK
    // client and the ALSA sequencer before any device is wanted.
    if (id == NoDevice || id >= static_cast<std::int32_t>(midiInGetNumDevs()))
        return;
    MIDIINCAPS caps;
    FLastResult = midiInGetDevCaps(id, caps);
    if (FLastResult != MMSYSERR_NOERROR)
        Fail(FLastResult);
    FDeviceID = id;
    FDeviceName = caps.szPname;
    FDriverVersion = caps.vDriverVersion;
    FMid = caps.wMid;
    FPid = caps.wPid;
}

void TMidiInput::PrepareLongBuffers()
{
    if (LongBufferCount == 0 || LongBufferSize == 0 || !FHandle)
        return;
    FBufferList.clear();
    for (std::uint16_t i = 0; i < LongBufferCount; ++i) {
        auto hdr = std::make_unique<TMyMidiHdr>(LongBufferSize);
        hdr->Header->dwUser = reinterpret_cast<std::uintptr_t>(hdr.get());
        FLastResult = midiInPrepareHeader(FHandle, hdr->Header, MIDIHDR_SIZE);
        FBufferList.push_back(std::move(hdr));
        if (FLastResult == MMSYSERR_INVALHANDLE || FLastResult == MMSYSERR_NOMEM)
            Fail(FLastResult);
    }
}

void TMidiInput::QueueLongBuffers()
{
    for (const auto& hdr : FBufferList) {
        FLastResult = midiInAddBuffer(FHandle, hdr->Header, MIDIHDR_SIZE);
        if (FLastResult == MMSYSERR_INVALHANDLE || FLastResult == MIDIERR_UNPREPARED)
            Fail(FLastResult);
    }
}

void TMidiInput::ReleaseLongBuffers()
{
    while (!FBufferList.empty()) {
        FLastResult = midiInUnprepareHeader(FHandle, FBufferList.front()->Header, MIDIHDR_SIZE);
        if (FLastResult == MMSYSERR_INVALHANDLE || FLastResult == MIDIERR_STILLPLAYING)
            Fail(FLastResult);
        FBufferList.erase(FBufferList.begin());
    }
}

void TMidiInput::FreeOpenResources() noexcept
{
    RingFree(FQueue);
    FQueue = nullptr;
    RingFree(FReturns);
    FReturns = nullptr;
    ReleaseBlock(FLink);
    notice::DeallocateHWnd(FWindow);
    FWindow = notice::NoWindow;
}

bool TMidiInput::Open() noexcept
{
    if (FDeviceID == NoDevice || !FClosed)
        return !FClosed;
    FOpenFailure.clear();
    // A device that a failed Close left behind is finished first, never leaked.
    if (FHandle) {
        if (!ForceClose())
            return false;
        FreeOpenResources();
    }
    try {
        if (!FQueue) {
            FQueue = RingCreate(QueueCapacity);
            if (!FQueue)
                throw EMidiInputError(ErrorText(MMSYSERR_NOMEM));
        }
        if (!FReturns) {
            FReturns = RingCreate(std::max<std::uint16_t>(LongBufferCount, 1));
            if (!FReturns)
                throw EMidiInputError(ErrorText(MMSYSERR_NOMEM));
        }
        if (FWindow == notice::NoWindow) {
            FWindow = notice::AllocateHWnd([this](notice::TMessage& m) { NoticeWndProc(m); });
            if (FWindow == notice::NoWindow)
                throw EMidiInputError(ErrorText(MMSYSERR_NOMEM));
        }
        if (!FLink) {
            FLink = static_cast<TDriverLink*>(AllocBlock(sizeof(TDriverLink)));
            if (!FLink)
                throw EMidiInputError(ErrorText(MMSYSERR_NOMEM));
            new (FLink) TDriverLink{};
        }
        (void)RingTakeRefused(FQueue);
        FLostEvents = 0;
        FLink->Queue = FQueue;
        FLink->Returns = FReturns;
        FLink->Window = FWindow;
        FLink->LongOnly = LongOnly;
        FLastResult = midiInOpen(FHandle, FDeviceID, &MidiDriverCallback,
                                 reinterpret_cast<std::uintptr_t>(FLink), CALLBACK_FUNCTION);
        if (FLastResult != MMSYSERR_NOERROR) {
            std::uint32_t id = 0;
            const MMRESULT openResult = FLastResult;
            if (midiInGetID(FHandle, id) == MMSYSERR_INVALHANDLE) {
                FHandle = nullptr;
                std::string reason;
                if (midiGetOpenErrorText(reason) == MMSYSERR_NOERROR && !reason.empty())
                    FOpenFailure = reason;
                throw EMidiInputError(ErrorText(openResult));
            }
        }
        PrepareLongBuffers();
        QueueLongBuffers();
        FClosed = false;
    } catch (...) {
        if (!ForceClose()) {
            // The driver may still call back with the link and its queue: keep both.
            for (auto& hdr : FBufferList)
                (void)hdr.release();
            FBufferList.clear();
            return false;
        }
        FreeOpenResources();
    }
    return !FClosed;
}

void TMidiInput::Start()
{
    if (FClosed)
        return;
    FLastResult = midiInStart(FHandle);
    if (FLastResult == MMSYSERR_INVALHANDLE)
        Fail(FLastResult);
}

void TMidiInput::Stop()
{
    if (FClosed)
        return;
    FLastResult = midiInStop(FHandle);
    if (FLastResult != MMSYSERR_NOERROR)
        Fail(FLastResult);
}

void TMidiInput::Close()
{
    if (FClosed)
        return;
    FClosed = true;
    // What the driver lost up to the close still counts for this capture; the buffers that the
    // reset hands back are no events.
    (void)CollectLosses();
    FLastResult = midiInReset(FHandle);
    if (FLastResult != MMSYSERR_NOERROR)
        Fail(FLastResult);
    ReleaseLongBuffers();
    FLastResult = midiInClose(FHandle);
    if (FLastResult != MMSYSERR_NOERROR)
        Fail(FLastResult);
    FHandle = nullptr;
    RingFree(FQueue);
    FQueue = nullptr;
    RingFree(FReturns);
    FReturns = nullptr;
    notice::DeallocateHWnd(FWindow);
    FWindow = notice::NoWindow;
}

std::uint16_t TMidiInput::PendingCount() const noexcept
{
    return FClosed ? 0 : RingCount(FQueue);
}

std::unique_ptr<TMyMidiEvent> TMidiInput::TakeEvent()
{
    TRingEntry entry{};
    if (FClosed || !RingPeek(FQueue, entry))
        return nullptr;
    auto event = std::make_unique<TMyMidiEvent>();
    event->Timestamp = entry.Timestamp;
    if (!entry.LongHeader) {
        event->Status = static_cast<std::uint8_t>(entry.ShortMessage & 0xFF);
        event->FirstData = static_cast<std::uint8_t>((entry.ShortMessage >> 8) & 0xFF);
        event->SecondData = static_cast<std::uint8_t>((entry.ShortMessage >> 16) & 0xFF);
    } else {
        MIDIHDR* header = entry.LongHeader;
        event->Status = 0xF0;
        event->Incomplete = entry.ShortMessage == RingLongCut;
        event->LongLength = static_cast<std::uint16_t>(header->dwBytesRecorded & 0xFFFF);
        if (event->LongLength > 0)
            HandOverBuffer(*header, *event);
        FLastResult = midiInPrepareHeader(FHandle, header, MIDIHDR_SIZE);
        if (FLastResult == MMSYSERR_INVALHANDLE || FLastResult == MMSYSERR_NOMEM)
            Fail(FLastResult);
        FLastResult = midiInAddBuffer(FHandle, header, MIDIHDR_SIZE);
        if (FLastResult == MMSYSERR_INVALHANDLE || FLastResult == MIDIERR_UNPREPARED)
            Fail(FLastResult);
    }
    (void)RingDrop(FQueue);
    return event;
}

void TMidiInput::HandOverBuffer(MIDIHDR& header, TMyMidiEvent& event)
{
    // The filled buffer goes with the event and the driver gets a fresh one of the same size:
    // the bytes are not copied here, and the incoming pane keeps that very block.
    auto* owner = reinterpret_cast<TMyMidiHdr*>(header.dwUser);
    void* fresh = owner && owner->Header == &header
                      ? AllocBlock(owner->Header->dwBufferLength & 0xFFFF)
                      : nullptr;
    if (fresh && midiInUnprepareHeader(FHandle, &header, MIDIHDR_SIZE) == MMSYSERR_NOERROR) {
        event.LongData = owner->Buffer;
        owner->Buffer = static_cast<std::uint8_t*>(fresh);
        header.lpData = owner->Buffer;
        return;
    }
    ReleaseBlock(fresh);
    event.LongData = static_cast<std::uint8_t*>(AllocBlock(event.LongLength));
    if (!event.LongData)
        Fail(MMSYSERR_NOMEM);
    std::copy_n(header.lpData, event.LongLength, event.LongData);
}

void TMidiInput::ReturnDroppedBuffers() noexcept
{
    TRingEntry entry{};
    while (!FClosed && RingPeek(FReturns, entry)) {
        (void)RingDrop(FReturns);
        if (midiInPrepareHeader(FHandle, entry.LongHeader, MIDIHDR_SIZE) == MMSYSERR_NOERROR)
            (void)midiInAddBuffer(FHandle, entry.LongHeader, MIDIHDR_SIZE);
    }
}

bool TMidiInput::CollectLosses() noexcept
{
    const std::uint32_t lost = RingTakeRefused(FQueue);
    FLostEvents += lost;
    return lost > 0;
}

void TMidiInput::NoticeWndProc(notice::TMessage& message)
{
    if (message.Msg != NoticeEventsArrived && message.Msg != NoticeQueueFull)
        return;
    // Before anything looks at the ring: an event queued from here on announces a new burst,
    // one queued before is seen by the drain below or by the continuation it schedules.
    if (!FClosed)
        RingRearm(FQueue);
    // Losses are taken at every notice: the one that announced them may have been refused
    // while the window's queue was full of others. The buffers of the events lost go back
    // after the count is taken: one dropped later is counted anew and announced again.
    const bool lost = !FClosed && CollectLosses();
    ReturnDroppedBuffers();
    if (lost && OnQueueFull) {
        const TMidiInputEvent handler = OnQueueFull;
        handler(this);
    }
    // Either notice makes the events waiting in the ring reach their handler: the announcement
    // of a queued event can be refused while the queue holds nothing but reports of dropped
    // ones.
    if (OnEventsArrived && !FClosed && PendingCount() > 0) {
        const TMidiInputEvent handler = OnEventsArrived;
        handler(this);
    }
}

std::string TMidiInput::DeviceLostText() const
{
    std::string text;
    if (!FHandle || midiInGetDeviceError(FHandle, text) != MMSYSERR_NOERROR)
        return {};
    return text;
}
