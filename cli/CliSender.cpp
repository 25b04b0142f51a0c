#include "CliSender.h"

#include "EventPump.h"
#include "Exception.h"
#include "MidiOut.h"
#include "PacingStore.h"
#include "ProgramKey.h"
#include "SendProgress.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace {

// Enough in the driver to keep a JACK period or a serial line busy, far below what the
// driver refuses and what the notice queue holds.
constexpr std::uint64_t MaxBytesInFlight = 256 * 1024;
constexpr std::size_t MaxMessagesInFlight = 256;
// A driver that reports nothing sent for this long has stopped.
constexpr int StallMs = 15000;
// After Ctrl-C, the most the bytes already with the transport are waited for.
constexpr qint64 StopSettleMs = 500;

} // namespace

TCliSender::TCliSender(TEventPump& pump, std::optional<int> delayMs, std::optional<int> rate)
    : Pump_(pump), DelayMs_(delayMs), Rate_(rate), StallMs_(StallMs)
{}

TCliSender::~TCliSender()
{
    try {
        Close();
    } catch (const Exception&) {
        // Another error is already on its way to the user.
    }
}

bool TCliSender::Interrupted() const noexcept
{
    return Pump_.Stopped();
}

void TCliSender::Open(const TDeviceEntry& device)
{
    MissedAtOpen_ = midisvc::MissedPeriodsSoFar();
    Port_ = std::make_unique<TMidiOutput>();
    Port_->SetDeviceID(device.Number);
    if (Port_->DeviceID() != device.Number)
        throw Exception("Invalid Device ID ?!");
    Port_->OnLongDone = [this](TMidiOutput*) { LongDone(); };
    midisvc::OutputPacing pacing = ReadStoredPacing(ProgramSettingsKey(), Port_->DeviceName());
    if (DelayMs_)
        pacing.pauseMs = static_cast<std::uint32_t>(*DelayMs_);
    if (Rate_)
        pacing.bytesPerSecond = static_cast<std::uint32_t>(*Rate_);
    Port_->SetPacing(pacing);
    // The longest message, at the capped rate, must not look like a stalled driver.
    long long stallMs = StallMs + static_cast<long long>(pacing.pauseMs);
    if (pacing.bytesPerSecond > 0)
        stallMs += 65536LL * 1000 / pacing.bytesPerSecond;
    StallMs_ = static_cast<int>(std::min<long long>(stallMs, std::numeric_limits<int>::max()));
    if (!Port_->Open()) {
        std::string text = Port_->DeviceName() + " could not be opened.";
        if (Port_->LastResult() != 0)
            text += " " + Port_->ErrorText(Port_->LastResult());
        throw Exception(text);
    }
}

std::uint64_t TCliSender::BytesSent() const noexcept
{
    // The driver counts bytes as the transport lets them out, also in the middle of a paced
    // message; the done reports come only per whole message.
    if (Port_) {
        if (const auto counts = Port_->ByteCounts())
            return counts->Left;
    }
    return LeftAtClose_.value_or(Done_);
}

midisvc::MissedPeriods TCliSender::Missed() const noexcept
{
    return midisvc::MissedPeriodsSince(MissedAtOpen_);
}

std::string TCliSender::DeviceLostText() const
{
    return Port_ ? Port_->DeviceLostText() : LostAtClose_;
}

void TCliSender::ShowProgress(std::uint64_t total)
{
    Progress_ = std::make_unique<TSendProgress>(total);
}

void TCliSender::LongDone()
{
    if (InFlight_.empty())
        return;
    InFlightBytes_ -= InFlight_.front();
    (Port_->LastLongLeft() ? Done_ : Dropped_) += InFlight_.front();
    InFlight_.pop_front();
    if (Progress_)
        Progress_->Update(Done_);
}

void TCliSender::WaitForRoom(std::size_t count)
{
    QElapsedTimer stalled;
    stalled.start();
    std::uint64_t doneBefore = Done_;
    while (!InFlight_.empty() && !Interrupted() &&
           (InFlightBytes_ + count > MaxBytesInFlight || InFlight_.size() >= MaxMessagesInFlight)) {
        Pump_.Until([&] { return Done_ != doneBefore; }, 1000);
        if (Done_ != doneBefore) {
            doneBefore = Done_;
            stalled.restart();
        } else if (stalled.elapsed() > StallMs_) {
            throw Exception("The MIDI output stopped sending: nothing went out for " +
                            std::to_string(StallMs_ / 1000) + " seconds.");
        }
    }
}

bool TCliSender::SendLong(const std::uint8_t* bytes, std::uint16_t count)
{
    if (count == 0)
        return !Interrupted();
    WaitForRoom(count);
    if (Interrupted())
        return false;
    Port_->SendLong(bytes, count);
    ShortSinceLong_ = false;
    InFlight_.push_back(count);
    InFlightBytes_ += count;
    return !Interrupted();
}

bool TCliSender::SendShort(std::uint8_t status, std::uint8_t firstData, std::uint8_t secondData,
                           std::size_t lineBytes)
{
    if (Interrupted())
        return false;
    Port_->SendShort(status, firstData, secondData);
    ShortSinceLong_ = true;
    // A short message goes out behind the long ones before it; it is counted as sent here,
    // which is at most three bytes early.
    Done_ += lineBytes;
    if (Progress_)
        Progress_->Update(Done_);
    return !Interrupted();
}

void TCliSender::Flush()
{
    QElapsedTimer stalled;
    stalled.start();
    std::uint64_t doneBefore = Done_;
    while (!InFlight_.empty() && !Interrupted()) {
        Pump_.Until([&] { return Done_ != doneBefore || InFlight_.empty(); }, 1000);
        if (Done_ != doneBefore) {
            doneBefore = Done_;
            stalled.restart();
        } else if (stalled.elapsed() > StallMs_) {
            throw Exception("The MIDI output stopped sending: nothing went out for " +
                            std::to_string(StallMs_ / 1000) + " seconds.");
        }
    }
    // A device gone ends the wait at its own notice, which can come before the done reports of
    // the messages it cut: those not reported as left by then never left.
    if (!Pump_.DeviceLost().empty() && !InFlight_.empty()) {
        Dropped_ += InFlightBytes_;
        InFlight_.clear();
        InFlightBytes_ = 0;
    }
    if (Dropped_ > 0) {
        const std::string why = Port_->DeviceLostText();
        throw Exception((why.empty() ? "The MIDI output stopped sending." : why) + " " +
                        std::to_string(Dropped_) +
                        (Dropped_ == 1 ? " byte was not sent; " : " bytes were not sent; ") +
                        std::to_string(Done_) + (Done_ == 1 ? " was." : " were."));
    }
    WaitForShortMessages();
}

void TCliSender::FinishProgress()
{
    if (Progress_ && InFlight_.empty())
        Progress_->Finish();
}

void TCliSender::WaitForShortMessages()
{
    // Short messages are never reported sent, and the port's own wait at close is bounded
    // for a window that must not hang: a script may wait longer. A driver that cannot tell
    // sends them before SendShort returns.
    if (ShortSinceLong_ && !Interrupted())
        (void)Pump_.Until(
            [this] { return !Port_->StillSending().value_or(false) || Interrupted(); }, StallMs, 2);
    ShortSinceLong_ = false;
}

void TCliSender::Close()
{
    Progress_.reset();
    if (!Port_)
        return;
    WaitForShortMessages();
    auto port = std::move(Port_);
    port->OnLongDone = nullptr;
    // Stopped: what is still queued (a message behind a pause too) is dropped at once, and a
    // SysEx cut short is ended, instead of being given time to leave. What the transport had
    // already taken still leaves: it is given a moment, so that the count told is what the
    // receiver got.
    if (Interrupted()) {
        port->StopSending();
        QElapsedTimer settle;
        settle.start();
        while (port->StillSending().value_or(false) && settle.elapsed() < StopSettleMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (const auto counts = port->ByteCounts())
        LeftAtClose_ = counts->Left;
    LostAtClose_ = port->DeviceLostText();
    port->Close();
}
