#pragma once

#include "Notice.h"

#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>

// An open device says nothing when it goes away (the JACK server stopped, an ALSA peer
// quit): input just ends, output goes nowhere. This tells the window, with the driver's own
// text, on the UI thread; and that devices came or went, once for a burst of such news (a
// program that starts registers many ports at once). One instance, owned by the main window
// for the whole run.
class TDeviceLossNotice
{
public:
    using TShow = std::function<void(const QString& text)>;
    using TChanged = std::function<void()>;

    explicit TDeviceLossNotice(TShow show, TChanged changed = {});
    ~TDeviceLossNotice();
    TDeviceLossNotice(const TDeviceLossNotice&) = delete;
    TDeviceLossNotice& operator=(const TDeviceLossNotice&) = delete;

private:
    static void Heard(void* context, const char* text) noexcept;
    static void HeardChange(void* context) noexcept;
    void Deliver();

    TShow Show;
    TChanged Changed;
    notice::HWND Window = notice::NoWindow;
    std::mutex TextMutex;
    std::array<char, 256> Text{}; // the latest loss, written on the device's thread
    std::atomic<bool> ChangePosted{false};
};
