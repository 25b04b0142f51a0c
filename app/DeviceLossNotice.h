#pragma once

#include "Notice.h"

#include <QString>

#include <array>
#include <functional>
#include <mutex>

// An open input says nothing when its device goes away (the JACK server stopped, an ALSA
// peer quit): the data just ends. This tells the user, with the driver's own text, on the UI
// thread. One instance, owned by the main window for the whole run.
class TDeviceLossNotice
{
public:
    using TShow = std::function<void(const QString& text)>;

    explicit TDeviceLossNotice(TShow show);
    ~TDeviceLossNotice();
    TDeviceLossNotice(const TDeviceLossNotice&) = delete;
    TDeviceLossNotice& operator=(const TDeviceLossNotice&) = delete;

private:
    static void Heard(void* context, const char* text) noexcept;
    void Deliver();

    TShow Show;
    notice::HWND Window = notice::NoWindow;
    std::mutex TextMutex;
    std::array<char, 256> Text{}; // the latest loss, written on the device's thread
};
