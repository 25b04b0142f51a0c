#include "PortLinks.h"

#include "DeviceNews.h"
#include "MidiOut.h"

#include <algorithm>

bool TMidiOutputSendPort::IsClosed() const
{
    return port_ == nullptr || port_->IsClosed();
}

void TMidiOutputSendPort::SendShort(std::uint8_t status, std::uint8_t firstData,
                                    std::uint8_t secondData)
{
    if (port_)
        port_->SendShort(status, firstData, secondData);
}

void TMidiOutputSendPort::SendLong(const std::uint8_t* bytes, std::uint16_t count)
{
    if (port_)
        port_->SendLong(bytes, count);
}

TSendMark TMidiOutputSendPort::Mark() const
{
    TSendMark mark;
    if (!port_ || port_->IsClosed())
        return mark;
    mark.Session = port_->OpenSerial();
    mark.Missed = midisvc::MissedPeriodsSoFar().sending;
    if (const auto counts = port_->ByteCounts()) {
        mark.Queued = counts->Queued;
        mark.Left = counts->Left;
    }
    return mark;
}

namespace {

// The periods of ours a server skipped while this Send was on its way, told with its end.
void NoteMissed(TSendState& state, const TSendMark& since)
{
    midisvc::MissedPeriods missed = midisvc::MissedPeriodsSoFar();
    if (missed.sending <= since.Missed)
        return;
    missed.sending -= since.Missed;
    state.Note = midisvc::MissedPeriodsText(missed, true);
}

} // namespace

TSendState TMidiOutputSendPort::State(const TSendMark& since) const
{
    TSendState state;
    if (!port_)
        return state;
    std::optional<TMidiOutput::TByteCounts> counts;
    std::string lost;
    std::string name;
    if (!port_->IsClosed() && port_->OpenSerial() == since.Session) {
        lost = port_->DeviceLostText();
        name = port_->DeviceName();
        state.StillOpen = true;
        if (lost.empty()) {
            // A driver that cannot tell is taken at its word that the bytes are handed on.
            if (port_->StillSending().value_or(false))
                state.Kind = TSendState::TKind::Sending;
            else
                NoteMissed(state, since);
            return state;
        }
        counts = port_->ByteCounts();
    } else {
        // The device was closed (by the user, or because it went away) before we looked.
        const auto& closed = port_->LastClose();
        if (closed.Serial != since.Session)
            return state; // nothing known of that session: nothing to report against it
        lost = closed.LostText;
        name = closed.Name;
        counts = closed.Counts;
        if (lost.empty() && counts && counts->Left >= counts->Queued) {
            NoteMissed(state, since);
            return state; // everything had left before the close
        }
        if (lost.empty())
            lost = "The MIDI output was closed before everything had left.";
        else
            lost = name + " is gone: " + lost;
    }
    if (state.StillOpen)
        lost = name + " is gone: " + lost;
    state.Kind = TSendState::TKind::Lost;
    state.Reason = lost;
    if (counts) {
        state.Total = counts->Queued - std::min(counts->Queued, since.Queued);
        state.Left = std::min(state.Total, counts->Left - std::min(counts->Left, since.Left));
    }
    return state;
}
