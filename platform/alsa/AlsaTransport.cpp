#include "AlsaTransport.h"

#include "AlsaSequencer.h"

#include <cstdio>

namespace trevlo::alsa {

namespace {

using midisvc::TransportPort;

constexpr const char* OwnKey = "own";

std::string KeyOf(const AlsaEndpoint& e)
{
    return e.Own ? OwnKey : std::to_string(e.Client) + ":" + std::to_string(e.Port);
}

std::vector<TransportPort> PortsOf(const std::vector<AlsaEndpoint>& endpoints)
{
    std::vector<TransportPort> ports;
    ports.reserve(endpoints.size());
    for (const auto& e : endpoints)
        ports.push_back({e.Name, KeyOf(e)});
    return ports;
}

// The endpoint a listed port still stands for: the same address under the same name (an
// address alone may have been taken over by another device since the list was made).
const AlsaEndpoint* Lookup(const std::vector<AlsaEndpoint>& endpoints, const TransportPort& port)
{
    for (const auto& e : endpoints)
        if (KeyOf(e) == port.key && e.Name == port.name)
            return &e;
    return nullptr;
}

class AlsaInput final : public midisvc::TransportInput, public AlsaInputSink
{
public:
    AlsaInput(std::shared_ptr<AlsaSequencer> seq, midisvc::InputSink& sink, std::string name)
        : seq_(std::move(seq)), sink_(sink), name_(std::move(name))
    {}
    ~AlsaInput() override
    {
        if (handle_ > 0)
            seq_->CloseInput(handle_);
    }

    // What the sequencer delivers is read as a cable's stream: a SysEx event of another
    // program may hold real-time or status bytes inside it, as a cable would.
    void ShortReceived(const std::uint8_t* message, std::size_t count,
                       TimePoint when) noexcept override
    {
        midisvc::ReceiveBytes(framer_, sink_, message, count, when);
    }
    void SysexReceived(const std::uint8_t* data, std::size_t length, bool,
                       TimePoint when) noexcept override
    {
        midisvc::ReceiveBytes(framer_, sink_, data, length, when);
    }
    // Whatever the sequencer dropped or broke is a loss of unknown size: the core ends the
    // SysEx in progress as incomplete and the running status the lost events may have
    // changed is forgotten.
    void SysexBroken(TimePoint when) noexcept override
    {
        midisvc::ReceiveLoss(framer_, sink_, 0, when);
    }
    // The F0 or status byte that cut it comes next and ends the SysEx there, as it would
    // coming over any other transport: no loss to count.
    void SysexCut(TimePoint) noexcept override {}
    void EventsLost(TimePoint when) noexcept override
    {
        midisvc::ReceiveLoss(framer_, sink_, 0, when);
    }
    // Room for the largest event the sequencer delivers, counted generously.
    bool Backlogged() const noexcept override
    {
        midisvc::MidiEvent largest;
        largest.kind = midisvc::MidiEvent::Kind::Sysex;
        largest.count = 128 * 1024;
        return !sink_.Takes(largest);
    }
    void SourceGone() noexcept override
    {
        char text[200];
        std::snprintf(text, sizeof text, "The ALSA port \"%s\" has gone.", name_.c_str());
        sink_.Fail(text);
    }

    void SetHandle(int handle) noexcept { handle_ = handle; }

private:
    std::shared_ptr<AlsaSequencer> seq_;
    midisvc::InputSink& sink_;
    std::string name_;
    int handle_ = 0;
    midisvc::MidiFramer framer_; // the reader thread's
};

class AlsaOutput final : public midisvc::TransportOutput
{
public:
    AlsaOutput(std::shared_ptr<AlsaSequencer> seq, int handle, std::string name)
        : seq_(std::move(seq)), handle_(handle), name_(std::move(name))
    {}
    ~AlsaOutput() override { seq_->CloseOutput(handle_); }

    midisvc::SendResult Send(const midisvc::MidiEvent& event) noexcept override
    {
        const AlsaSendResult r = seq_->Write(handle_, event);
        if (r.Ok())
            return {r.BytesSent, false};
        // Reported, not retried: a receiver that did get the event would get it twice.
        try {
            switch (r.Status) {
            case AlsaStatus::ReceiverFull:
                error_ = "\"" + name_ +
                         "\" could not take the data in time (its queue is full); the message "
                         "was cut short.";
                break;
            case AlsaStatus::Vanished:
                error_ = "The ALSA port \"" + name_ + "\" has gone.";
                break;
            default:
                error_ = "ALSA sequencer error on \"" + name_ +
                         "\": " + AlsaSequencer::ErrorText(r.Error) + ".";
                break;
            }
        } catch (...) {
            error_.clear();
        }
        return {r.BytesSent, true};
    }
    void WaitWritable(std::chrono::milliseconds most) noexcept override
    {
        seq_->WaitWritable(handle_, most);
    }
    std::string ErrorText() const override { return error_; }

private:
    std::shared_ptr<AlsaSequencer> seq_;
    int handle_;
    std::string name_;
    std::string error_;
};

class AlsaTransport final : public midisvc::MidiTransport
{
public:
    explicit AlsaTransport(std::shared_ptr<AlsaSequencer> seq) : seq_(std::move(seq)) {}

    std::string_view Kind() const noexcept override { return "ALSA"; }
    std::vector<TransportPort> Inputs() override { return PortsOf(seq_->Inputs()); }
    std::vector<TransportPort> Outputs() override { return PortsOf(seq_->Outputs()); }

    std::unique_ptr<midisvc::TransportInput>
    OpenInput(const TransportPort& port, midisvc::InputSink& sink, std::string& error) override
    {
        const auto endpoints = seq_->Inputs();
        const AlsaEndpoint* e = Lookup(endpoints, port);
        if (!e) {
            error = "The ALSA port \"" + port.name + "\" is no longer there.";
            return nullptr;
        }
        auto input = std::make_unique<AlsaInput>(seq_, sink, port.name);
        const int handle = seq_->OpenInput(*e, *input);
        if (handle < 0) {
            error = "The ALSA port \"" + port.name +
                    "\" could not be opened: " + AlsaSequencer::ErrorText(handle) + ".";
            return nullptr;
        }
        input->SetHandle(handle);
        return input;
    }

    std::unique_ptr<midisvc::TransportOutput> OpenOutput(const TransportPort& port,
                                                         std::string& error) override
    {
        const auto endpoints = seq_->Outputs();
        const AlsaEndpoint* e = Lookup(endpoints, port);
        if (!e) {
            error = "The ALSA port \"" + port.name + "\" is no longer there.";
            return nullptr;
        }
        const int handle = seq_->OpenOutput(*e);
        if (handle < 0) {
            error = "The ALSA port \"" + port.name +
                    "\" could not be opened: " + AlsaSequencer::ErrorText(handle) + ".";
            return nullptr;
        }
        return std::make_unique<AlsaOutput>(seq_, handle, port.name);
    }

private:
    // Shared with every open endpoint, which may outlive the transport in the service.
    std::shared_ptr<AlsaSequencer> seq_;
};

} // namespace

std::unique_ptr<midisvc::MidiTransport> CreateAlsaTransport(const std::string& clientName)
{
    std::shared_ptr<AlsaSequencer> seq = AlsaSequencer::Open(clientName);
    if (!seq)
        return nullptr;
    return std::make_unique<AlsaTransport>(std::move(seq));
}

} // namespace trevlo::alsa
