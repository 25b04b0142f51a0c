#include "Loopback.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

namespace midisvc {
namespace {

// What the Loopback's output and input share: the sink of the open input, if any.
struct Wire
{
    std::mutex mutex;
    InputSink* sink = nullptr;
};

class LoopbackInput final : public TransportInput
{
public:
    explicit LoopbackInput(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
    ~LoopbackInput() override
    {
        // Under the lock: once it is released no output is inside the sink any more.
        std::lock_guard lock(wire_->mutex);
        wire_->sink = nullptr;
    }

private:
    std::shared_ptr<Wire> wire_;
};

class LoopbackOutput final : public TransportOutput
{
public:
    explicit LoopbackOutput(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}

    SendResult Send(const MidiEvent& event) noexcept override
    {
        std::lock_guard lock(wire_->mutex);
        // With the input closed the events go nowhere, as on a cable with nothing at its end.
        if (!wire_->sink)
            return {event.Size(), false};
        // Never more than the input can take: the Loopback holds its sender back instead of
        // losing bytes. A long piece of SysEx goes in parts the input's ring has room for
        // once it has drained.
        MidiEvent part = event;
        if (part.kind == MidiEvent::Kind::Sysex && part.count > MaxPiece) {
            part.count = MaxPiece;
            part.last = false;
        }
        if (!wire_->sink->Takes(part))
            return {0, false};
        wire_->sink->Receive(part, std::chrono::steady_clock::now());
        return {part.Size(), false};
    }

    void WaitWritable(std::chrono::milliseconds most) noexcept override
    {
        std::this_thread::sleep_for(std::min(most, std::chrono::milliseconds(1)));
    }

    std::string ErrorText() const override { return {}; }

private:
    static constexpr std::size_t MaxPiece = 4096;
    std::shared_ptr<Wire> wire_;
};

class LoopbackTransport final : public MidiTransport
{
public:
    std::string_view Kind() const noexcept override { return "Loopback"; }
    std::vector<TransportPort> Inputs() override { return {{LoopbackName, "loopback"}}; }
    std::vector<TransportPort> Outputs() override { return {{LoopbackName, "loopback"}}; }

    std::unique_ptr<TransportInput> OpenInput(const TransportPort& /*port*/, InputSink& sink,
                                              std::string& error) override
    {
        std::lock_guard lock(wire_->mutex);
        if (wire_->sink) {
            error = "The Loopback input is already open.";
            return nullptr;
        }
        wire_->sink = &sink;
        return std::make_unique<LoopbackInput>(wire_);
    }

    std::unique_ptr<TransportOutput> OpenOutput(const TransportPort& /*port*/,
                                                std::string& /*error*/) override
    {
        return std::make_unique<LoopbackOutput>(wire_);
    }

private:
    std::shared_ptr<Wire> wire_ = std::make_shared<Wire>();
};

} // namespace

std::unique_ptr<MidiTransport> CreateLoopbackTransport()
{
    return std::make_unique<LoopbackTransport>();
}

} // namespace midisvc
