/*
 * Carries news from the MIDI service's callbacks to the UI thread through a message window. Heard
 * stores the text under a mutex and posts; the window's handler then has Deliver copy it out and
 * pass it to Show. HeardChange posts as well, but ChangePosted keeps a second message from being
 * queued until the first is handled.
 */
#include "DeviceLossNotice.h"

#include "DriverCore.h"
#include "MidiService.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::uint32_t NoticeDeviceLost = 1024 + 301;
constexpr std::uint32_t NoticeDevicesChanged = 1024 + 302;
} // namespace

TDeviceLossNotice::TDeviceLossNotice(TShow show, TChanged changed)
    : Show(std::move(show)), Changed(std::move(changed))
{
    Window = notice::AllocateHWnd([this](notice::TMessage& message) {
        if (message.Msg == NoticeDeviceLost) {
            Deliver();
        } else if (message.Msg == NoticeDevicesChanged) {
            // Cleared first: news that comes while the lists are read is not lost.
            ChangePosted.store(false);
            if (Changed)
                Changed();
        }
    });
    if (Window != notice::NoWindow) {
        midisvc::SetDeviceLostListener(&TDeviceLossNotice::Heard, this);
        midisvc::SetDevicesChangedListener(&TDeviceLossNotice::HeardChange, this);
    }
}

TDeviceLossNotice::~TDeviceLossNotice()
{
    // Once the listeners are gone no device thread can reach this object any more.
    midisvc::SetDeviceLostListener(nullptr, nullptr);
    midisvc::SetDevicesChangedListener(nullptr, nullptr);
    // The window goes last, since both callbacks post to it.
    notice::DeallocateHWnd(Window);
}

void TDeviceLossNotice::Heard(void* context, const char* text) noexcept
{
    auto* self = static_cast<TDeviceLossNotice*>(context);
    {
        std::lock_guard lock(self->TextMutex);
        // One byte stays free for the terminator, so at most 255 are kept.
        const std::size_t n = std::min(std::strlen(text), self->Text.size() - 1);
        std::memcpy(self->Text.data(), text, n);
        self->Text[n] = '\0';
    }
    notice::PostMessageA(self->Window, NoticeDeviceLost, 0, 0);
}

void TDeviceLossNotice::HeardChange(void* context) noexcept
{
    auto* self = static_cast<TDeviceLossNotice*>(context);
    // exchange returns the old value, so a caller that finds true leaves the posting to the
    // earlier one. A failed post clears the flag, or later changes would stay unannounced.
    if (!self->ChangePosted.exchange(true) &&
        !notice::PostMessageA(self->Window, NoticeDevicesChanged, 0, 0))
        self->ChangePosted.store(false);
}

void TDeviceLossNotice::Deliver()
{
    QString text;
    {
        std::lock_guard lock(TextMutex);
        text = QString::fromUtf8(Text.data());
    }
    if (Show && !text.isEmpty())
        Show(text);
}
