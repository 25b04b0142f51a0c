#pragma once

#include "Notice.h"

#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>

// An open device says nothing when it goes away (the JACK server stopped, an ALSA peer
// quit): input just ends, output goes nowhere. This tells the window or trevlo-cli, with the
// driver's own text, on the UI thread; and that devices came or went, once for a burst of such
// news (a program that starts registers many ports at once). One instance at a time, as the
// driver core has one listener: the main window's for its whole run, or trevlo-cli's while it
// runs a command.
class TDeviceLossNotice
{
public:
    using TShow = std::function<void(const QString& text)>;
    using TChanged = std::function<void()>;

    // missed: the news that a server skipped periods of ours (no device is lost by it); when
    // not given, it is shown like a loss.
    explicit TDeviceLossNotice(TShow show, TChanged changed = {}, TShow missed = {});
    ~TDeviceLossNotice();
    TDeviceLossNotice(const TDeviceLossNotice&) = delete;
    TDeviceLossNotice& operator=(const TDeviceLossNotice&) = delete;

private:
    static void Heard(void* context, const char* text) noexcept;
    static void HeardMissed(void* context, const char* text) noexcept;
    void Keep(const char* text, bool missed) noexcept;
    static void HeardChange(void* context) noexcept;
    void Deliver();

    TShow Show;
    TChanged Changed;
    TShow Missed;
    notice::HWND Window = notice::NoWindow;
    std::mutex TextMutex;
    // The losses not yet shown, in order, written on the devices' threads. Should more come
    // before the UI thread runs, the last slot keeps the latest.
    struct TText
    {
        bool Missed = false;
        std::array<char, 256> Chars{};
    };
    std::array<TText, 8> Texts{};
    std::size_t TextCount = 0;
    std::atomic<bool> ChangePosted{false};
};
