/*
 * Sends an identity request to one MIDI output at a time and collects the replies heard on the
 * inputs. Start opens the listeners and calls AskNext, which sends one request and starts a timer;
 * its timeout runs EndWait, which calls AskNext again until the outputs are used up. Incoming
 * events go through Drain into a listener's joiner, which rebuilds whole messages for
 * ParseIdentityReply. Asking_ ties the two sides together: it names the output a reply is credited
 * to, and while it is empty replies are dropped.
 */
#include "Identify.h"

#include "DeviceName.h"
#include "DeviceNews.h"
#include "DumpScan.h"
#include "Exception.h"
#include "MidiIn.h"
#include "MidiOut.h"

#include <utility>

std::optional<TIdentityReply> ParseIdentityReply(std::span<const std::uint8_t> bytes)
{
    // F0 7E dev 06 02, a maker of one byte or 00 xx yy, family and member of two bytes each
    // (low byte first), four version bytes, F7.
    if (bytes.size() < 15 || bytes[0] != 0xF0 || bytes[1] != 0x7E || bytes[3] != 0x06 ||
        bytes[4] != 0x02 || bytes.back() != 0xF7)
        return std::nullopt;
    // A leading 00 marks a three-byte maker, so a reply is exactly 5+1+4+4+1 = 15 or 5+3+4+4+1 =
    // 17 bytes. The exact match keeps the indexes below in range.
    const std::size_t makerLength = bytes[5] == 0x00 ? 3 : 1;
    if (bytes.size() != 5 + makerLength + 4 + 4 + 1)
        return std::nullopt;
    // Everything between F0 and F7 must be a 7-bit value; the shifts below rely on it.
    for (std::size_t i = 1; i + 1 < bytes.size(); ++i)
        if (bytes[i] > 0x7F)
            return std::nullopt;
    TIdentityReply reply;
    reply.DeviceId = bytes[2];
    const std::span<const std::uint8_t> maker = bytes.subspan(5, makerLength);
    for (std::size_t i = 0; i < maker.size(); ++i) {
        if (i > 0)
            reply.MakerId += ' ';
        reply.MakerId += HexByte(maker[i]);
    }
    reply.Maker = MakerName(maker);
    const std::size_t at = 5 + makerLength;
    // Seven bits per byte, low part first: 02 01 gives 2 | (1 << 7) = 130. The largest value, 7F
    // 7F, is 16383 and fits 16 bits.
    reply.Family = static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 7));
    reply.Member = static_cast<std::uint16_t>(bytes[at + 2] | (bytes[at + 3] << 7));
    for (int i = 0; i < 4; ++i)
        reply.Version[i] = bytes[at + 4 + static_cast<std::size_t>(i)];
    return reply;
}

std::string HexByte(std::uint8_t byte)
{
    static const char* digits = "0123456789ABCDEF";
    return {digits[byte >> 4], digits[byte & 15]};
}

std::string VersionText(const TIdentityReply& reply)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            text += ' ';
        text += HexByte(reply.Version[i]);
    }
    return text;
}

// Both own names are tested whatever the device's direction, because the same filter serves the
// input and the output list.
bool IsIdentifyTarget(const TDeviceEntry& device)
{
    if (device.Number < 0 || SameDeviceName(device.Name, "Loopback"))
        return false;
    // The window's ports and the command line's, whichever of the two asks.
    for (const char* program : {"Trevlo", "trevlo-cli"})
        if (SameDeviceName(device.Name, OwnInputName(program)) ||
            SameDeviceName(device.Name, OwnOutputName(program)))
            return false;
    return true;
}

namespace {

std::vector<TDeviceEntry> Targets(std::vector<TDeviceEntry> devices)
{
    std::erase_if(devices, [](const TDeviceEntry& device) { return !IsIdentifyTarget(device); });
    return devices;
}

} // namespace

std::vector<TDeviceEntry> IdentifyOutputs()
{
    return Targets(ListOutputDevices());
}

std::vector<TDeviceEntry> IdentifyInputs()
{
    return Targets(ListInputDevices());
}

TSysExJoiner::TSysExJoiner(std::function<void(std::span<const std::uint8_t>)> onMessage)
    : OnMessage_(std::move(onMessage))
{}

// State is kept between calls, so a message may arrive split over several. A new F0 discards an
// unfinished message, and bytes outside a message are ignored. The span passed on views Message_,
// which the next F0 overwrites, so a receiver that keeps the bytes must copy them.
void TSysExJoiner::Feed(const std::uint8_t* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        if (byte == 0xF0) {
            Message_.assign(1, byte);
            // Bytes from F8 up are real-time messages that may fall inside a SysEx, so they are
            // skipped without ending it.
            InSysEx_ = true;
        } else if (InSysEx_ && byte < 0xF8) {
            Message_.push_back(byte);
            // Any other status byte ends the message, not just F7: F0 7E 90 is handed over as it
            // is, and ParseIdentityReply rejects it for its last byte.
            if (byte >= 0x80) {
                InSysEx_ = false;
                OnMessage_(Message_);
            }
        }
    }
}

// Lives on the heap because the callbacks set in Start hold its plain address, which must not
// change when the list of listeners grows.
struct TIdentifyRun::TListener
{
    explicit TListener(std::function<void(std::span<const std::uint8_t>)> onMessage)
        : Joiner(std::move(onMessage))
    {}
    std::string Name;
    std::unique_ptr<TMidiInput> Port;
    TSysExJoiner Joiner;
};

TIdentifyRun::TIdentifyRun(int timeoutMs, QObject* parent) : QObject(parent), TimeoutMs_(timeoutMs)
{
    Wait_.setSingleShot(true);
    connect(&Wait_, &QTimer::timeout, this, [this] { EndWait(); });
}

TIdentifyRun::~TIdentifyRun()
{
    CloseAll();
}

// Abandons a run in progress. Returns false only when there is no output or no input; a single
// input that fails is reported and left out. When no output can be asked, OnFinished is called
// before this returns true.
bool TIdentifyRun::Start()
{
    Cancel();
    Answers_.clear();
    const midisvc::MissedPeriods missed = midisvc::MissedPeriodsSoFar();
    MissedAtStart_ = missed.receiving + missed.sending;
    Outputs_ = IdentifyOutputs();
    const std::vector<TDeviceEntry> inputs = IdentifyInputs();
    if (Outputs_.empty() || inputs.empty()) {
        if (OnProblem)
            OnProblem(Outputs_.empty() ? "There is no MIDI output to ask."
                                       : "There is no MIDI input to listen on.");
        return false;
    }
    // Every input listens before the first request goes out, so a quick answer is not missed.
    for (const TDeviceEntry& device : inputs) {
        // Built in two steps: the joiner's callback needs the listener's address, which exists
        // only after construction.
        auto listener = std::make_unique<TListener>(nullptr);
        TListener* self = listener.get();
        listener->Joiner = TSysExJoiner([this, self](std::span<const std::uint8_t> message) {
            if (Asking_.empty())
                return;
            if (const auto reply = ParseIdentityReply(message)) {
                Answers_.push_back({Asking_, self->Name, *reply});
                if (OnAnswer)
                    OnAnswer(Answers_.back());
            }
        });
        listener->Name = device.Name;
        listener->Port = std::make_unique<TMidiInput>();
        listener->Port->LongOnly = true;
        listener->Port->SetDeviceID(device.Number);
        listener->Port->OnEventsArrived = [this, self](TMidiInput*) { Drain(*self); };
        // The number is read back to detect a port that did not take it.
        if (listener->Port->DeviceID() != device.Number || !listener->Port->Open()) {
            if (OnProblem)
                OnProblem(device.Name + " could not be opened.");
            continue;
        }
        try {
            listener->Port->Start();
        } catch (const Exception& error) {
            if (OnProblem)
                OnProblem(error.Message());
            continue;
        }
        Listeners_.push_back(std::move(listener));
    }
    // Set before AskNext, which may finish the run at once and clear it again.
    Running_ = true;
    Next_ = 0;
    AskNext();
    return true;
}

std::string TIdentifyRun::MissedText() const
{
    midisvc::MissedPeriods missed = midisvc::MissedPeriodsSoFar();
    const std::uint64_t periods = missed.receiving + missed.sending;
    // The count at the start is the baseline: 5 then and 8 now tells 3. This test also keeps the
    // unsigned subtraction from wrapping.
    if (periods <= MissedAtStart_)
        return {};
    // Asking sends and receives: the periods count for the whole run, told as received.
    missed.receiving = periods - MissedAtStart_;
    return midisvc::MissedPeriodsText(missed, false);
}

// Ends the run without calling OnFinished; the answers so far stay until the next Start.
void TIdentifyRun::Cancel()
{
    Wait_.stop();
    CloseAll();
    Running_ = false;
}

void TIdentifyRun::AskNext()
{
    // Next_ moves on before the attempt, so a failing output is reported and passed over, not
    // retried. With three outputs and the second unopenable, the second call reports it and asks
    // the third, and the third call finishes.
    while (Next_ < Outputs_.size()) {
        const TDeviceEntry wanted = Outputs_[Next_++];
        // The numbers shift when our own listening ports join the list; the name stays.
        std::int32_t number = -1;
        for (const TDeviceEntry& device : ListOutputDevices())
            if (device.Name == wanted.Name && device.Number >= 0) {
                number = device.Number;
                break;
            }
        if (number < 0) {
            if (OnProblem)
                OnProblem(wanted.Name + " is no longer listed.");
            continue;
        }
        if (OnAsking)
            OnAsking(wanted.Name);
        auto port = std::make_unique<TMidiOutput>();
        port->SetDeviceID(number);
        if (port->DeviceID() != number || !port->Open()) {
            if (OnProblem)
                OnProblem(wanted.Name + " could not be opened.");
            continue;
        }
        try {
            // Set before sending, since a reply delivered during the send would otherwise be
            // dropped.
            Asking_ = wanted.Name;
            port->SendLong(IdentityRequest, sizeof IdentityRequest);
        } catch (const Exception& error) {
            Asking_.clear();
            if (OnProblem)
                OnProblem(error.Message());
            continue;
        }
        Output_ = std::move(port);
        Wait_.start(TimeoutMs_);
        return;
    }
    // All is closed and Running_ cleared before OnFinished, so its handler finds the run over.
    CloseAll();
    Running_ = false;
    if (OnFinished)
        OnFinished();
}

void TIdentifyRun::EndWait()
{
    // What arrived in time is taken while the answer still names this output.
    for (const auto& listener : Listeners_)
        Drain(*listener);
    CloseOutput();
    Asking_.clear();
    AskNext();
}

// Empties the port's queue; events without long data are discarded. A message still incomplete
// stays in the joiner for the next call.
void TIdentifyRun::Drain(TListener& listener)
{
    while (const std::unique_ptr<TMyMidiEvent> event = listener.Port->TakeEvent())
        if (event->LongData && event->LongLength > 0)
            listener.Joiner.Feed(event->LongData, event->LongLength);
}

void TIdentifyRun::CloseOutput()
{
    if (!Output_)
        return;
    try {
        Output_->Close();
    } catch (const Exception&) {
        // The request has had its time: nothing is left to tell about this port.
    }
    // Reached even when Close throws, so the port is let go either way.
    Output_.reset();
}

void TIdentifyRun::CloseAll()
{
    Asking_.clear();
    CloseOutput();
    for (const auto& listener : Listeners_) {
        // Detached before the port stops, so no arrival calls back into a listener about to be
        // destroyed. Each port has its own try, so one failure does not keep the others open.
        listener->Port->OnEventsArrived = nullptr;
        try {
            listener->Port->Stop();
            listener->Port->Close();
        } catch (const Exception&) {
            // The run is over: nothing is left to tell about this port.
        }
    }
    Listeners_.clear();
}
