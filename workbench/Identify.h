#pragma once

#include "DeviceList.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Who is connected: the Universal Identity Request sent to each output in turn, and the
// Identity Replies that come back on the inputs.

// F0 7E 7F 06 01 F7: every device ID asked at once.
inline constexpr std::uint8_t IdentityRequest[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

// One Universal Identity Reply (F0 7E dev 06 02 maker family member version F7).
struct TIdentityReply
{
    std::uint8_t DeviceId = 0;
    std::string MakerId; // "41", "00 20 33"
    std::string Maker;   // the maker's name, "unknown" when the list does not hold it
    std::uint16_t Family = 0;
    std::uint16_t Member = 0;
    std::uint8_t Version[4] = {};
};

// The reply the bytes of one SysEx message hold; none when they are no Identity Reply.
[[nodiscard]] std::optional<TIdentityReply> ParseIdentityReply(std::span<const std::uint8_t> bytes);

// A byte as two upper-case hex digits.
[[nodiscard]] std::string HexByte(std::uint8_t byte);
// The four version bytes as "01 00 00 00".
[[nodiscard]] std::string VersionText(const TIdentityReply& reply);

// Who answered on which input, asked through which output.
struct TIdentityAnswer
{
    std::string Output;
    std::string Input;
    TIdentityReply Reply;
};

// The ports worth asking: every device but the mapper (another name for an output in the
// list), the Loopback (it gives the request back) and the program's own ports (what goes to
// them reaches whoever connects to us, not a device).
[[nodiscard]] bool IsIdentifyTarget(const TDeviceEntry& device);
[[nodiscard]] std::vector<TDeviceEntry> IdentifyOutputs();
[[nodiscard]] std::vector<TDeviceEntry> IdentifyInputs();

// Gathers the bytes of one input into whole SysEx messages, whatever packets they come in;
// real-time bytes inside are passed over, any other status ends the message.
class TSysExJoiner
{
public:
    explicit TSysExJoiner(std::function<void(std::span<const std::uint8_t>)> onMessage);
    void Feed(const std::uint8_t* bytes, std::size_t count);

private:
    std::function<void(std::span<const std::uint8_t>)> OnMessage_;
    std::vector<std::uint8_t> Message_;
    bool InSysEx_ = false;
};

class TMidiInput;
class TMidiOutput;

// Asks every output in turn on the UI thread without blocking it: ports of its own listen on
// every input, the request goes out, a timer ends each wait. It never touches the ports of
// the device menus.
class TIdentifyRun final : public QObject
{
    Q_OBJECT

public:
    explicit TIdentifyRun(int timeoutMs = 1000, QObject* parent = nullptr);
    ~TIdentifyRun() override;

    // Each fired on the UI thread when assigned.
    std::function<void(const std::string& output)> OnAsking;
    std::function<void(const TIdentityAnswer& answer)> OnAnswer;
    // A port that could not be opened or asked: one line; the others are asked all the same.
    std::function<void(const std::string& problem)> OnProblem;
    // Every output asked (or the run cancelled); Answers() holds who answered.
    std::function<void()> OnFinished;

    // Lists the ports now and starts asking; false, with a line through OnProblem, when there
    // is no output to ask or no input to listen on.
    bool Start();
    // Stops asking and closes its ports; OnFinished is not fired.
    void Cancel();
    [[nodiscard]] bool Running() const noexcept { return Running_; }
    [[nodiscard]] const std::vector<TIdentityAnswer>& Answers() const noexcept { return Answers_; }
    // A server that skipped our ports while asking, in one line; empty when none did. A
    // device that seems not to have answered may have been skipped.
    [[nodiscard]] std::string MissedText() const;

private:
    struct TListener;
    void AskNext();
    void EndWait();
    void Drain(TListener& listener);
    void CloseOutput();
    void CloseAll();

    int TimeoutMs_;
    bool Running_ = false;
    std::vector<TDeviceEntry> Outputs_;
    std::size_t Next_ = 0;
    std::string Asking_;
    std::vector<std::unique_ptr<TListener>> Listeners_;
    std::unique_ptr<TMidiOutput> Output_;
    std::vector<TIdentityAnswer> Answers_;
    QTimer Wait_;
    std::uint64_t MissedAtStart_ = 0;
};
