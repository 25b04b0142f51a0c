#include "CliCapture.h"

#include "CliFiles.h"
#include "Exception.h"
#include "HexText.h"
#include "MidiFramer.h"
#include "MidiIn.h"
#include "SmfFile.h"

#include <algorithm>

TCliCapture::TCliCapture(const std::string& outputFile, std::optional<int> messageLimit)
    : Output_(std::make_unique<TOutputFile>(outputFile.empty() ? std::string("-") : outputFile)),
      DumpLines_(outputFile.empty()), Limit_(messageLimit)
{
    if (IsSmfFileName(outputFile))
        Midi_ = std::make_unique<TSmfRecorder>();
    LastEvent_.start();
}

TCliCapture::~TCliCapture()
{
    try {
        Close();
    } catch (const Exception&) {
        // The process is ending on another error already; that one is the one to show.
    }
}

void TCliCapture::Open(const TDeviceEntry& device)
{
    MissedAtOpen_ = midisvc::MissedPeriodsSoFar();
    Port_ = std::make_unique<TMidiInput>();
    Port_->SetDeviceID(device.Number);
    if (Port_->DeviceID() != device.Number)
        throw Exception("Invalid Device ID ?!");
    Port_->OnEventsArrived = [this](TMidiInput*) { Drain(); };
    Port_->OnQueueFull = [this](TMidiInput*) { Overflowed_ = true; };
    if (!Port_->Open()) {
        std::string text = Port_->DeviceName() + " could not be opened.";
        if (Port_->LastResult() != 0)
            text += " " + Port_->ErrorText(Port_->LastResult());
        throw Exception(text);
    }
    Port_->Start();
}

void TCliCapture::Close()
{
    if (!Port_)
        return;
    // Take what is still queued before the close gives the buffers back empty.
    Drain();
    Port_->OnEventsArrived = nullptr;
    auto port = std::move(Port_);
    port->Stop();
    port->Close();
}

void TCliCapture::Finish()
{
    Close();
    if (Failed())
        throw Exception(Error_);
    if (Events_ == 0) {
        Output_->Discard();
    } else {
        if (Midi_) {
            const std::vector<std::uint8_t> file = Midi_->Finish();
            Output_->Write(file.data(), file.size());
        }
        Output_->Commit();
    }
}

midisvc::MissedPeriods TCliCapture::Missed() const noexcept
{
    return midisvc::MissedPeriodsSince(MissedAtOpen_);
}

bool TCliCapture::LimitReached() const noexcept
{
    return Limit_ && MessagesEnded_ >= *Limit_;
}

void TCliCapture::Drain()
{
    if (!Port_)
        return;
    try {
        while (Port_->PendingCount() > 0) {
            const std::unique_ptr<TMyMidiEvent> event = Port_->TakeEvent();
            if (!event)
                break;
            if (!Failed() && !LimitReached())
                Take(*event);
        }
        // Whoever reads standard output or a FIFO gets what arrived as it arrives.
        Output_->Flush();
    } catch (const Exception& error) {
        if (!Failed())
            Error_ = error.Message();
    }
}

void TCliCapture::Take(const TMyMidiEvent& event)
{
    CutShort_ = CutShort_ || event.Incomplete; // bytes of it were lost: told at the end
    if (event.LongLength > 0) {
        std::size_t count = event.LongLength;
        // --count ends with the F7 of the last message asked for, also inside one buffer.
        if (Limit_) {
            const std::uint8_t* data = event.LongData;
            for (std::size_t i = 0; i < event.LongLength; ++i) {
                if (data[i] == 0xF7 && ++MessagesEnded_ >= *Limit_) {
                    count = i + 1;
                    break;
                }
            }
        }
        Arrived(count);
        if (!DumpLines_) {
            WriteRaw(event.LongData, count, event.Timestamp);
            return;
        }
        BytesToHexLines(event.LongData, count, [this](const std::string& line) {
            Output_->Write(line);
            Output_->Write("\n", 1);
        });
        return;
    }
    // A long buffer that comes back empty carries no byte that arrived: nothing to show.
    if (event.Status == 0xF0 && event.FirstData == 0 && event.SecondData == 0 &&
        event.LongData == nullptr)
        return;
    if (DumpLines_) {
        Arrived(3);
        Output_->Write(ShortMessageLine(event.Status, event.FirstData, event.SecondData) + "\n");
        return;
    }
    // Raw bytes: as many as the message has on the cable.
    const std::uint8_t message[3] = {event.Status, event.FirstData, event.SecondData};
    const midisvc::MidiEvent cable = midisvc::MidiFramer().Next(message, 3).event;
    Arrived(cable.Size());
    WriteRaw(cable.Data(), cable.Size(), event.Timestamp);
}

void TCliCapture::WriteRaw(const std::uint8_t* bytes, std::size_t count, std::uint32_t timestamp)
{
    if (Sink_)
        Sink_(bytes, count, timestamp);
    else if (Midi_)
        Midi_->Take(bytes, count, timestamp);
    else
        Output_->Write(bytes, count);
}

void TCliCapture::Arrived(std::size_t bytes) noexcept
{
    ++Events_;
    Bytes_ += bytes;
    LastEvent_.restart();
}
