/*
 * Carries device news from the threads of the devices to the thread that handles the window's
 * messages. The static listeners store a loss text under the mutex, or set an atomic flag for a
 * change, then post a message. The window's handler takes the stored state and runs the callbacks.
 */
#include "DeviceLossNotice.h"

#include "DriverCore.h"
#include "MidiService.h"

#include <QStringList>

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
    // Without a window a post would have no target, so no listener is registered.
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
    notice::DeallocateHWnd(Window);
}

void TDeviceLossNotice::Heard(void* context, const char* text) noexcept
{
    auto* self = static_cast<TDeviceLossNotice*>(context);
    {
        std::lock_guard lock(self->TextMutex);
        // With eight slots filled, TextCount is 8 and the index min(8, 7) overwrites slot 7; the
        // count stays 8.
        auto& slot = self->Texts[std::min(self->TextCount, self->Texts.size() - 1)];
        self->TextCount = std::min(self->TextCount + 1, self->Texts.size());
        // A text of 300 bytes is cut to 255, which leaves room for the terminator.
        const std::size_t n = std::min(std::strlen(text), slot.size() - 1);
        std::memcpy(slot.data(), text, n);
        slot[n] = '\0';
    }
    notice::PostMessageA(self->Window, NoticeDeviceLost, 0, 0);
}

void TDeviceLossNotice::HeardChange(void* context) noexcept
{
    auto* self = static_cast<TDeviceLossNotice*>(context);
    // Only the call that turns the flag from false to true posts; a refused post clears it so that
    // later news can try again.
    if (!self->ChangePosted.exchange(true) &&
        !notice::PostMessageA(self->Window, NoticeDevicesChanged, 0, 0))
        self->ChangePosted.store(false);
}

void TDeviceLossNotice::Deliver()
{
    // Every loss heard so far, each once: a second notice for them finds none left.
    QStringList texts;
    {
        std::lock_guard lock(TextMutex);
        for (std::size_t i = 0; i < TextCount; ++i)
            texts.append(QString::fromUtf8(Texts[i].data()));
        TextCount = 0;
    }
    // Show runs outside the lock, so a slow handler doesn't block a device thread in Heard.
    for (const QString& text : texts) {
        if (Show && !text.isEmpty())
            Show(text);
    }
}
