#pragma once

#include <cstdint>
#include <functional>

// Notification windows: a target for notices posted from any thread and handled on the UI
// thread, one at a time, in posting order. Posting never waits for the UI thread and does
// not allocate: each window has a preallocated lock-free queue and a wake-up that is a
// write to an event counter watched by the Qt event loop. A window is named by a handle
// with a generation number, so a notice posted after the window was deallocated is dropped.
namespace notice {

// 0 is no window.
using HWND = std::uint64_t;
inline constexpr HWND NoWindow = 0;

struct TMessage
{
    std::uint32_t Msg = 0;
    std::uintptr_t WParam = 0;
    std::uintptr_t LParam = 0;
};

// The window procedure: called on the UI thread for each notice.
using WindowProc = std::function<void(TMessage&)>;

// Notices one window can hold before further posts are refused.
inline constexpr std::uint32_t NoticeQueueCapacity = 8192;

// Creates a window on the calling (UI) thread, which needs a running Qt application for
// delivery. NoWindow when no window can be made.
[[nodiscard]] HWND AllocateHWnd(WindowProc proc);
// Destroys the window; notices still queued are dropped, later posts to it are refused.
// Returns after any post running on another thread has finished with the window.
// NoWindow is allowed and does nothing.
void DeallocateHWnd(HWND window) noexcept;
// Queues a notice for the window from any thread. False (and nothing queued) for a window
// that does not exist (any more) or whose queue is full.
bool PostMessageA(HWND window, std::uint32_t msg, std::uintptr_t wParam,
                  std::uintptr_t lParam) noexcept;

// Notices refused because a window's queue was full, over all windows since start.
[[nodiscard]] std::uint64_t RefusedNotices() noexcept;

} // namespace notice
