#include "DeviceLossNotice.h"

#include "DriverCore.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::uint32_t NoticeDeviceLost = 1024 + 301;
}

TDeviceLossNotice::TDeviceLossNotice(TShow show) : Show(std::move(show))
{
    Window = notice::AllocateHWnd([this](notice::TMessage& message) {
        if (message.Msg == NoticeDeviceLost)
            Deliver();
    });
    if (Window != notice::NoWindow)
        midisvc::SetDeviceLostListener(&TDeviceLossNotice::Heard, this);
}

TDeviceLossNotice::~TDeviceLossNotice()
{
    // Once the listener is gone no device thread can reach this object any more.
    midisvc::SetDeviceLostListener(nullptr, nullptr);
    notice::DeallocateHWnd(Window);
}

void TDeviceLossNotice::Heard(void* context, const char* text) noexcept
{
    auto* self = static_cast<TDeviceLossNotice*>(context);
    {
        std::lock_guard lock(self->TextMutex);
        const std::size_t n = std::min(std::strlen(text), self->Text.size() - 1);
        std::memcpy(self->Text.data(), text, n);
        self->Text[n] = '\0';
    }
    notice::PostMessageA(self->Window, NoticeDeviceLost, 0, 0);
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
