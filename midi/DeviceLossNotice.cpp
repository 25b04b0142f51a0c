/*
 * Carries device news from the MIDI service's listener calls to the owner's callbacks by way of a
 * hidden window. A loss or missed-period text is stored under a mutex and a message posted; the
 * window's handler then drains the stored texts and shows them. A change in the device list
 * carries no text, so an atomic flag is enough to fold a burst into one message.
 */
#include "DeviceLossNotice.h"

#include "DeviceNews.h"
#include "MidiService.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {
constexpr std::uint32_t NoticeDeviceLost = 1024 + 301;
constexpr std::uint32_t NoticeDevicesChanged = 1024 + 302;
} // namespace

TDeviceLossNotice::TDeviceLossNotice(TShow show, TChanged changed, TShow missed)
    : Show(std::move(show)), Changed(std::move(changed)), Missed(std::move(missed))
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
    // Without a window nothing could be delivered, so the listeners stay unset and the object is
    // silent.
    if (Window != notice::NoWindow) {
        midisvc::SetDeviceLostListener(&TDeviceLossNotice::Heard, this);
        midisvc::SetMissedPeriodsListener(&TDeviceLossNotice::HeardMissed, this);
        midisvc::SetDevicesChangedListener(&TDeviceLossNotice::HeardChange, this);
    }
}

TDeviceLossNotice::~TDeviceLossNotice()
{
    // Once the listeners are gone no device thread can reach this object any more.
    midisvc::SetDeviceLostListener(nullptr, nullptr);
    midisvc::SetMissedPeriodsListener(nullptr, nullptr);
    midisvc::SetDevicesChangedListener(nullptr, nullptr);
    notice::DeallocateHWnd(Window);
}

void TDeviceLossNotice::Heard(void* context, const char* text) noexcept
{
    static_cast<TDeviceLossNotice*>(context)->Keep(text, false);
}

void TDeviceLossNotice::HeardMissed(void* context, const char* text) noexcept
{
    static_cast<TDeviceLossNotice*>(context)->Keep(text, true);
}

void TDeviceLossNotice::Keep(const char* text, bool missed) noexcept
{
    {
        std::lock_guard lock(TextMutex);
        // With 8 slots, a ninth text finds TextCount at 8, so min(8, 7) overwrites slot 7 and the
        // count stays 8.
        auto& slot = Texts[std::min(TextCount, Texts.size() - 1)];
        TextCount = std::min(TextCount + 1, Texts.size());
        slot.Missed = missed;
        // Leaves room for the terminator: a 300-byte text is cut to 255 bytes.
        const std::size_t n = std::min(std::strlen(text), slot.Chars.size() - 1);
        std::memcpy(slot.Chars.data(), text, n);
        slot.Chars[n] = '\0';
    }
    notice::PostMessageA(Window, NoticeDeviceLost, 0, 0);
}

void TDeviceLossNotice::HeardChange(void* context) noexcept
{
    auto* self = static_cast<TDeviceLossNotice*>(context);
    // Only the caller that turns the flag from false to true posts. A refused post clears it
    // again, or later changes would never be announced.
    if (!self->ChangePosted.exchange(true) &&
        !notice::PostMessageA(self->Window, NoticeDevicesChanged, 0, 0))
        self->ChangePosted.store(false);
}

void TDeviceLossNotice::Deliver()
{
    // Every loss heard so far, each once: a second notice for them finds none left.
    std::vector<std::pair<bool, QString>> texts;
    {
        // The lock covers just the copying: callbacks run after it is released, so a slow one does
        // not hold up a device thread in Keep.
        std::lock_guard lock(TextMutex);
        for (std::size_t i = 0; i < TextCount; ++i)
            texts.emplace_back(Texts[i].Missed, QString::fromUtf8(Texts[i].Chars.data()));
        TextCount = 0;
    }
    for (const auto& [missed, text] : texts) {
        const TShow& show = missed && Missed ? Missed : Show;
        if (show && !text.isEmpty())
            show(text);
    }
}
