#include "Loopback.h"

#include "MidiFramer.h"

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

    SendResult Send(const std::uint8_t* bytes, std::size_t count) noexcept override
    {
        std::lock_guard lock(wire_->mutex);
        // The cable carries the events the stream holds, as every transport does; with the
        // input closed they go nowhere, as on a cable with nothing at its end.
        std::size_t taken = 0;
        while (taken < count) {
            const MidiFramer::Step step = framer_.Next(bytes + taken, count - taken);
            const MidiEvent& e = step.event;
            if (wire_->sink && e.Size() > 0) {
                // Never more than the input can take: the Loopback holds its sender back
                // instead of losing bytes.
                if (wire_->sink->Space() < e.Size())
                    break;
                wire_->sink->Receive(e.Data(), e.Size(), std::chrono::steady_clock::now());
            }
            framer_.Take(step);
            taken += step.used;
            if (e.kind == MidiEvent::Kind::None)
                break;
        }
        return {taken, false};
    }

    void WaitWritable(std::chrono::milliseconds most) noexcept override
    {
        std::this_thread::sleep_for(std::min(most, std::chrono::milliseconds(1)));
    }

    std::string ErrorText() const override { return {}; }

private:
    std::shared_ptr<Wire> wire_;
    // SysEx in pieces that the input's ring always has room for once it has drained.
    MidiFramer framer_{4096};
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
