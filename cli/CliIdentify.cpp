/*
 * Asks MIDI devices who they are: sends the identity request to one output at a time and gathers
 * the replies from the inputs that listen meanwhile. Each input's raw bytes pass through a sink
 * that rebuilds SysEx messages, has them parsed and files each valid reply under the output being
 * asked at that moment. The sinks share the answer list and the pointer to that output with the
 * loop that sends. So the inputs must be open before the first request, and the pump must run
 * before the next output is asked.
 */
#include "CliIdentify.h"

#include "CliCapture.h"
#include "CliCommands.h"
#include "CliDrivers.h"
#include "CliOptions.h"
#include "CliSender.h"
#include "DeviceName.h"
#include "DumpScan.h"
#include "EventPump.h"
#include "Exception.h"
#include "PortLookup.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr std::uint8_t IdentityRequest[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
constexpr double DefaultTimeoutS = 1;

// Ports that are no device to ask: what is sent to them comes back as it went (the
// Loopback) or goes to whoever connects to us (our own ports), and the mapper is another
// name for an output in the list.
bool IsOwnPort(const TDeviceEntry& device)
{
    return device.Number < 0 || SameDeviceName(device.Name, "Loopback") ||
           SameDeviceName(device.Name, OwnInputName(CliClientName)) ||
           SameDeviceName(device.Name, OwnOutputName(CliClientName));
}

// High half first: 0x4A gives digits 4 and 10, so "4A".
std::string Hex2(std::uint8_t byte)
{
    static const char* digits = "0123456789ABCDEF";
    return {digits[byte >> 4], digits[byte & 15]};
}

std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        // Without the cast, bytes from 0x80 up would count as negative where char is signed and be
        // escaped as control characters.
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
    TDeviceEntry Device;
    std::unique_ptr<TCliCapture> Capture;
    // The bytes since the last F0; kept between calls of the sink, as a message may arrive in
    // several pieces.
    std::vector<std::uint8_t> Message;
    bool InSysEx = false;
};

// One reply with the output that was asked and the input it came in on. Several devices may answer
// one request, so an output can appear more than once.
struct TAnswer
{
    std::string Output;
    std::string Input;
    TIdentityReply Reply;
};

std::string VersionText(const TIdentityReply& reply)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            text += ' ';
        text += Hex2(reply.Version[i]);
    }
    return text;
}

void Print(const std::vector<TAnswer>& answers, bool json)
{
    if (json) {
        std::printf("[");
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const TAnswer& a = answers[i];
            std::printf("%s{\"output\":%s,\"input\":%s,\"device\":%d,\"manufacturer\":%s,"
                        "\"maker\":%s,\"family\":%u,\"member\":%u,\"version\":%s}",
                        i == 0 ? "\n" : ",\n", JsonText(a.Output).c_str(),
                        JsonText(a.Input).c_str(), a.Reply.DeviceId,
                        JsonText(a.Reply.MakerId).c_str(), JsonText(a.Reply.Maker).c_str(),
                        a.Reply.Family, a.Reply.Member, JsonText(VersionText(a.Reply)).c_str());
        }
        std::printf(answers.empty() ? "]\n" : "\n]\n");
    } else {
        for (const TAnswer& a : answers)
            std::printf("out %s  in %s  device %s  %s (%s)  family %u  member %u  version %s\n",
                        a.Output.c_str(), a.Input.c_str(), Hex2(a.Reply.DeviceId).c_str(),
                        a.Reply.Maker.c_str(), a.Reply.MakerId.c_str(), a.Reply.Family,
                        a.Reply.Member, VersionText(a.Reply).c_str());
    }
    // Output may sit in the stdio buffer until here, so a full disk or a closed pipe can show only
    // at this flush.
    if (std::fflush(stdout) != 0)
        throw Exception("Error while writing to standard output");
}

} // namespace

// Accepts a message only when its frame, its exact length and its data bytes all fit; anything
// else an input delivers gives nullopt. The size test comes first because it guards the fixed
// indexes after it.
std::optional<TIdentityReply> ParseIdentityReply(std::span<const std::uint8_t> bytes)
{
    // F0 7E dev 06 02, a maker of one byte or 00 xx yy, family and member of two bytes each
    // (low byte first), four version bytes, F7.
    if (bytes.size() < 15 || bytes[0] != 0xF0 || bytes[1] != 0x7E || bytes[3] != 0x06 ||
        bytes[4] != 0x02 || bytes.back() != 0xF7)
        return std::nullopt;
    // A leading 00 announces a three-byte maker, so a whole reply is 15 or 17 bytes long and no
    // other length passes.
    const std::size_t makerLength = bytes[5] == 0x00 ? 3 : 1;
    if (bytes.size() != 5 + makerLength + 4 + 4 + 1)
        return std::nullopt;
    // Between F0 and F7 only 7-bit data bytes may stand; the loop leaves out the first and last
    // byte.
    for (std::size_t i = 1; i + 1 < bytes.size(); ++i)
        if (bytes[i] > 0x7F)
            return std::nullopt;
    TIdentityReply reply;
    reply.DeviceId = bytes[2];
    const std::span<const std::uint8_t> maker = bytes.subspan(5, makerLength);
    for (std::size_t i = 0; i < maker.size(); ++i) {
        if (i > 0)
            reply.MakerId += ' ';
        reply.MakerId += Hex2(maker[i]);
    }
    reply.Maker = MakerName(maker);
    const std::size_t at = 5 + makerLength;
    // Seven bits per byte: low 0x21 and high 0x02 give 33 + 2 * 128 = 289. Two such bytes reach
    // 16383 at most, which fits 16 bits.
    reply.Family = static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 7));
    reply.Member = static_cast<std::uint16_t>(bytes[at + 2] | (bytes[at + 3] << 7));
    for (int i = 0; i < 4; ++i)
        reply.Version[i] = bytes[at + 4 + static_cast<std::size_t>(i)];
    return reply;
}

int RunIdentify(const TCliOptions& options, TEventPump& pump)
{
    std::vector<TDeviceEntry> outputs;
    std::vector<TDeviceEntry> inputs;
    if (options.All) {
        for (const TDeviceEntry& device : ListOutputDevices())
            if (!IsOwnPort(device))
                outputs.push_back(device);
        for (const TDeviceEntry& device : ListInputDevices())
            if (!IsOwnPort(device))
                inputs.push_back(device);
    } else {
        outputs.push_back(FindOutputDevice(options.OutPort));
        inputs.push_back(FindInputDevice(options.InPort));
    }
    if (outputs.empty() || inputs.empty()) {
        ReportCliError(outputs.empty() ? "There is no MIDI output to ask."
                                       : "There is no MIDI input to listen on.");
        return 1;
    }

    std::vector<TAnswer> answers;
    // The output being asked, read by the sinks below; while it is null, replies are dropped. It
    // points into outputs, which must not change while it is in use.
    const std::string* asking = nullptr;
    // Declared after answers and asking, so the listeners, whose sinks refer to both, are
    // destroyed first.
    std::vector<std::unique_ptr<TListener>> listeners;
    // Every input listens before the first request goes out, so a quick answer is not missed.
    for (const TDeviceEntry& device : inputs) {
        auto listener = std::make_unique<TListener>();
        listener->Device = device;
        listener->Capture = std::make_unique<TCliCapture>("-", std::nullopt);
        // Stays valid when the vector grows, since that moves the owning pointers and not the
        // listeners.
        TListener* self = listener.get();
        listener->Capture->SetRawSink(
            [self, &answers, &asking](const std::uint8_t* bytes, std::size_t count, std::uint32_t) {
                for (std::size_t i = 0; i < count; ++i) {
                    const std::uint8_t byte = bytes[i];
                    // An F0 starts afresh, even when the message before it never ended.
                    if (byte == 0xF0) {
                        self->Message.assign(1, byte);
                        self->InSysEx = true;
                    } else if (self->InSysEx && byte < 0xF8) {
                        self->Message.push_back(byte);
                        if (byte >= 0x80) {
                            self->InSysEx = false;
                            if (asking != nullptr)
                                if (const auto reply = ParseIdentityReply(self->Message))
                                    answers.push_back({*asking, self->Device.Name, *reply});
                        }
                    }
                }
            });
        listener->Capture->Open(device);
        listeners.push_back(std::move(listener));
    }
    // Rounded up, so a timeout of 0.0004 s becomes 1 ms and not 0.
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
            // A reply does not end the wait, because further devices behind the same output may
            // still answer.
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
    // The inputs are closed before the answers are printed, and the warnings go to standard error
    // ahead of them.
    for (const auto& listener : listeners)
        listener->Capture->Close();
    asking = nullptr;
    for (const std::string& failure : failures)
        ReportCliError("warning: " + failure);
    Print(answers, options.Json);
    // Checked after printing, so the replies gathered before a device was lost or Ctrl-C came are
    // still shown.
    if (!pump.DeviceLost().empty()) {
        ReportCliError(pump.DeviceLost());
        return 1;
    }
    // The shell's convention for an end by signal: SIGINT is 2 and gives 130, which also stands in
    // when no signal number is known.
    if (pump.Interrupted())
        return pump.InterruptSignal() > 0 ? 128 + pump.InterruptSignal() : 130;
    if (answers.empty()) {
        ReportCliError("No device answered the identity request.");
        return 1;
    }
    return 0;
}
