#include "CliIdentify.h"

#include "CliCapture.h"
#include "CliCommands.h"
#include "CliOptions.h"
#include "CliSender.h"
#include "EventPump.h"
#include "Exception.h"
#include "Identify.h"
#include "PortLookup.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace {

constexpr double DefaultTimeoutS = 1;

std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// One input listened to, gathering its SysEx into whole messages.
struct TListener
{
    explicit TListener(std::function<void(std::span<const std::uint8_t>)> onMessage)
        : Joiner(std::move(onMessage))
    {}
    TDeviceEntry Device;
    std::unique_ptr<TCliCapture> Capture;
    TSysExJoiner Joiner;
};

void Print(const std::vector<TIdentityAnswer>& answers, bool json)
{
    if (json) {
        std::printf("[");
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const TIdentityAnswer& a = answers[i];
            std::printf("%s{\"output\":%s,\"input\":%s,\"device\":%d,\"manufacturer\":%s,"
                        "\"maker\":%s,\"family\":%u,\"member\":%u,\"version\":%s}",
                        i == 0 ? "\n" : ",\n", JsonText(a.Output).c_str(),
                        JsonText(a.Input).c_str(), a.Reply.DeviceId,
                        JsonText(a.Reply.MakerId).c_str(), JsonText(a.Reply.Maker).c_str(),
                        a.Reply.Family, a.Reply.Member, JsonText(VersionText(a.Reply)).c_str());
        }
        std::printf(answers.empty() ? "]\n" : "\n]\n");
    } else {
        for (const TIdentityAnswer& a : answers)
            std::printf("out %s  in %s  device %s  %s (%s)  family %u  member %u  version %s\n",
                        a.Output.c_str(), a.Input.c_str(), HexByte(a.Reply.DeviceId).c_str(),
                        a.Reply.Maker.c_str(), a.Reply.MakerId.c_str(), a.Reply.Family,
                        a.Reply.Member, VersionText(a.Reply).c_str());
    }
    if (std::fflush(stdout) != 0)
        throw Exception("Error while writing to standard output");
}

} // namespace

int RunIdentify(const TCliOptions& options, TEventPump& pump)
{
    std::vector<TDeviceEntry> outputs;
    std::vector<TDeviceEntry> inputs;
    if (options.All) {
        outputs = IdentifyOutputs();
        inputs = IdentifyInputs();
    } else {
        outputs.push_back(FindOutputDevice(options.OutPort));
        inputs.push_back(FindInputDevice(options.InPort));
    }
    if (outputs.empty() || inputs.empty()) {
        ReportCliError(outputs.empty() ? "There is no MIDI output to ask."
                                       : "There is no MIDI input to listen on.");
        return 1;
    }

    std::vector<TIdentityAnswer> answers;
    const std::string* asking = nullptr;
    std::vector<std::unique_ptr<TListener>> listeners;
    // Every input listens before the first request goes out, so a quick answer is not missed.
    for (const TDeviceEntry& device : inputs) {
        auto listener = std::make_unique<TListener>(
            [&answers, &asking, name = device.Name](std::span<const std::uint8_t> message) {
                if (asking != nullptr)
                    if (const auto reply = ParseIdentityReply(message))
                        answers.push_back({*asking, name, *reply});
            });
        listener->Device = device;
        listener->Capture = std::make_unique<TCliCapture>("-", std::nullopt);
        TListener* self = listener.get();
        listener->Capture->SetRawSink([self](const std::uint8_t* bytes, std::size_t count,
                                             std::uint32_t) { self->Joiner.Feed(bytes, count); });
        listener->Capture->Open(device);
        listeners.push_back(std::move(listener));
    }
    const int timeoutMs =
        static_cast<int>(std::ceil(options.TimeoutS.value_or(DefaultTimeoutS) * 1000));
    std::vector<std::string> failures;
    for (const TDeviceEntry& output : outputs) {
        if (pump.Stopped())
            break;
        try {
            TCliSender sender(pump, 0, 0);
            sender.Open(output);
            asking = &output.Name;
            if (sender.SendLong(IdentityRequest, sizeof IdentityRequest))
                sender.Flush();
            pump.Pause(timeoutMs);
            sender.Close();
        } catch (const Exception& error) {
            // One output that cannot be asked does not keep the others from being asked.
            if (!options.All)
                throw;
            failures.push_back(error.Message());
        }
        pump.Poll(); // what arrived in time is taken while asking still names this output
    }
    for (const auto& listener : listeners)
        listener->Capture->Close();
    asking = nullptr;
    for (const std::string& failure : failures)
        ReportCliError("warning: " + failure);
    Print(answers, options.Json);
    if (!pump.DeviceLost().empty()) {
        ReportCliError(pump.DeviceLost());
        return 1;
    }
    if (pump.Interrupted())
        return pump.InterruptSignal() > 0 ? 128 + pump.InterruptSignal() : 130;
    if (answers.empty()) {
        ReportCliError("No device answered the identity request.");
        return 1;
    }
    return 0;
}
