#include "Notice.h"

#include <QCoreApplication>
#include <QPointer>
#ifndef _WIN32
#include <QSocketNotifier>
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#ifdef _WIN32
// On Windows the wake-up is what the system itself offers: a message posted to a hidden
// message-only window of the UI thread, which Qt's event loop dispatches like any other. Posting
// it does not wait and allocates nothing of ours, and no thread stands between the poster and
// the UI thread.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace notice {
namespace {

static_assert((NoticeQueueCapacity & (NoticeQueueCapacity - 1)) == 0, "the queue indexes by mask");

// A bounded multi-producer queue with one consumer: each cell carries a sequence number
// that tells producers and the consumer whose turn it is, so nothing is locked and nothing
// is allocated after construction.
class NoticeQueue
{
public:
    NoticeQueue() : cells_(std::make_unique<Cell[]>(NoticeQueueCapacity))
    {
        for (std::uint32_t i = 0; i < NoticeQueueCapacity; ++i)
            cells_[i].sequence.store(i, std::memory_order_relaxed);
    }

    bool Push(const TMessage& message) noexcept
    {
        std::uint64_t pos = tail_.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells_[pos & (NoticeQueueCapacity - 1)];
            const std::uint64_t seq = cell.sequence.load(std::memory_order_acquire);
            const auto diff = static_cast<std::int64_t>(seq) - static_cast<std::int64_t>(pos);
            if (diff == 0) {
                if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.message = message;
                    cell.sequence.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false; // full
            } else {
                pos = tail_.load(std::memory_order_relaxed);
            }
        }
    }

    // Notices claimed by posters and not yet popped; consumer only. May count a notice that
    // is still being written, which Pop then does not return yet.
    [[nodiscard]] std::uint64_t Queued() const noexcept
    {
        return tail_.load(std::memory_order_acquire) - head_;
    }

    [[nodiscard]] bool HasMore() const noexcept
    {
        const Cell& cell = cells_[head_ & (NoticeQueueCapacity - 1)];
        return cell.sequence.load(std::memory_order_acquire) == head_ + 1;
    }

    bool Pop(TMessage& message) noexcept
    {
        Cell& cell = cells_[head_ & (NoticeQueueCapacity - 1)];
        const std::uint64_t seq = cell.sequence.load(std::memory_order_acquire);
        if (seq != head_ + 1)
            return false;
        message = cell.message;
        cell.sequence.store(head_ + NoticeQueueCapacity, std::memory_order_release);
        ++head_;
        return true;
    }

private:
    struct Cell
    {
        std::atomic<std::uint64_t> sequence{0};
        TMessage message;
    };
    std::unique_ptr<Cell[]> cells_;
    alignas(64) std::atomic<std::uint64_t> tail_{0};
    alignas(64) std::uint64_t head_ = 0; // consumer only
};

struct Window
{
    WindowProc proc;
    NoticeQueue queue;
#ifndef _WIN32
    int wakeFd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
#endif
    std::atomic<bool> wakePending{false};
    int delivering = 0;       // UI thread: nesting depth of deliveries (a handler may pump events)
    bool dead = false;        // UI thread: deallocated while delivering; freed when the last ends
    bool rescheduled = false; // UI thread: a delivery is queued for the notices left

    ~Window()
    {
#ifndef _WIN32
        notifier.reset();
        if (wakeFd >= 0)
            ::close(wakeFd);
#endif
    }
};

struct Slot
{
    std::atomic<std::uint32_t> generation{0}; // odd while a window lives in the slot
    std::atomic<std::uint32_t> posters{0};    // posts under way on any thread
    std::atomic<Window*> window{nullptr};
};

constexpr std::size_t SlotCount = 1024;
std::array<Slot, SlotCount> windowSlots;
std::atomic<std::uint64_t> refused{0};

HWND MakeHandle(std::size_t index, std::uint32_t generation) noexcept
{
    return (static_cast<HWND>(generation) << 32) | static_cast<HWND>(index + 1);
}

bool SplitHandle(HWND handle, std::size_t& index, std::uint32_t& generation) noexcept
{
    const auto low = static_cast<std::uint32_t>(handle & 0xFFFFFFFFu);
    if (low == 0 || low > SlotCount)
        return false;
    index = low - 1;
    generation = static_cast<std::uint32_t>(handle >> 32);
    return (generation & 1u) == 1u;
}

// The object the deliveries are queued on. Deliveries are queued calls rather than work
// done in the socket notifier's own slot because a handler may pump the event loop while it
// waits for more notices, and the event loop does not re-enter a notifier that is firing.
QObject* DeliveryContext()
{
    static QPointer<QObject> context;
    if (!context) {
        context = new QObject;
        if (QCoreApplication* app = QCoreApplication::instance())
            context->setParent(app);
    }
    return context.data();
}

void Deliver(std::size_t index, std::uint32_t generation);

void ScheduleDelivery(std::size_t index, std::uint32_t generation)
{
    QMetaObject::invokeMethod(
        DeliveryContext(), [index, generation] { Deliver(index, generation); },
        Qt::QueuedConnection);
}

// One delivery hands out at most what was queued when it began, and stops early once it has
// held the UI thread for this long, so a flood of notices cannot starve input and painting.
// The rest goes to a follow-up delivery behind whatever else the event loop has waiting.
constexpr auto DeliveryBudget = std::chrono::milliseconds(8);

void Deliver(std::size_t index, std::uint32_t generation)
{
    Slot& slot = windowSlots[index];
    if (slot.generation.load(std::memory_order_seq_cst) != generation)
        return;
    Window* window = slot.window.load(std::memory_order_seq_cst);
    if (!window)
        return;
    ++window->delivering;
    window->rescheduled = false;
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t left = window->queue.Queued();
    TMessage message;
    while (!window->dead && left > 0 && window->queue.Pop(message)) {
        --left;
        // A handler that pumps the event loop gets the notices after this one there.
        if (!window->rescheduled && window->queue.HasMore()) {
            window->rescheduled = true;
            ScheduleDelivery(index, generation);
        }
        WindowProc proc = window->proc; // the handler may deallocate its own window
        proc(message);
        if (std::chrono::steady_clock::now() - started >= DeliveryBudget)
            break;
    }
    if (!window->dead && !window->rescheduled && window->queue.HasMore()) {
        window->rescheduled = true;
        ScheduleDelivery(index, generation);
    }
    --window->delivering;
    if (window->dead && window->delivering == 0)
        delete window;
}

// The wake-up is consumed before the pending flag is cleared. The other order loses notices:
// a poster that sets the flag and writes the eventfd between the clear and the read has its
// write swallowed by that read, and the flag then stays set with no wake-up on its way, so
// every later poster skips the write too. Clearing with an exchange also makes the notices of
// a poster that found the flag still set visible to the delivery scheduled here.
void Wakened(std::size_t index, std::uint32_t generation, Window* window)
{
#ifndef _WIN32
    std::uint64_t counter = 0;
    [[maybe_unused]] const auto got = ::read(window->wakeFd, &counter, sizeof counter);
#endif
    window->wakePending.exchange(false, std::memory_order_acq_rel);
    ScheduleDelivery(index, generation);
}

#ifdef _WIN32
constexpr UINT WakeMessage = WM_APP + 1;
std::atomic<::HWND> wakeWindow{nullptr};

// The posted message names the window by slot and generation; one that has gone meanwhile
// takes nothing.
LRESULT CALLBACK WakeProc(::HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg != WakeMessage)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    const auto index = static_cast<std::size_t>(wParam);
    const auto generation = static_cast<std::uint32_t>(lParam);
    if (index < SlotCount) {
        Slot& slot = windowSlots[index];
        if (slot.generation.load(std::memory_order_seq_cst) == generation) {
            if (Window* window = slot.window.load(std::memory_order_seq_cst))
                Wakened(index, generation, window);
        }
    }
    return 0;
}

// Made on the UI thread with its first notification window; it lives as long as the thread.
::HWND WakeWindow()
{
    if (::HWND existing = wakeWindow.load(std::memory_order_acquire))
        return existing;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WakeProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TrevloNoticeWake";
    RegisterClassW(&windowClass); // fails harmlessly once the class exists
    // HWND_MESSAGE spelled out: inside this namespace the name HWND is ours.
    const auto messageOnly = reinterpret_cast<::HWND>(static_cast<std::intptr_t>(-3));
    ::HWND created = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, messageOnly,
                                     nullptr, windowClass.hInstance, nullptr);
    wakeWindow.store(created, std::memory_order_release);
    return created;
}
#endif

} // namespace

HWND AllocateHWnd(WindowProc proc)
{
    for (std::size_t i = 0; i < SlotCount; ++i) {
        Slot& slot = windowSlots[i];
        const std::uint32_t gen = slot.generation.load(std::memory_order_seq_cst);
        if ((gen & 1u) != 0)
            continue;
        auto window = std::make_unique<Window>();
        window->proc = std::move(proc);
#ifdef _WIN32
        if (!WakeWindow())
            return NoWindow;
        const std::uint32_t live = gen + 1;
#else
        window->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (window->wakeFd < 0)
            return NoWindow;
        window->notifier = std::make_unique<QSocketNotifier>(window->wakeFd, QSocketNotifier::Read);
        Window* raw = window.get();
        const std::uint32_t live = gen + 1;
        QObject::connect(window->notifier.get(), &QSocketNotifier::activated,
                         [i, live, raw] { Wakened(i, live, raw); });
#endif
        slot.window.store(window.release(), std::memory_order_seq_cst);
        slot.generation.store(live, std::memory_order_seq_cst);
        return MakeHandle(i, live);
    }
    return NoWindow;
}

void DeallocateHWnd(HWND handle) noexcept
{
    std::size_t index = 0;
    std::uint32_t generation = 0;
    if (!SplitHandle(handle, index, generation))
        return;
    Slot& slot = windowSlots[index];
    std::uint32_t expected = generation;
    if (!slot.generation.compare_exchange_strong(expected, generation + 1,
                                                 std::memory_order_seq_cst))
        return; // not this window any more
    // A post that got past the generation check is still using the window: wait it out.
    // Posts are short and never wait for this thread.
    while (slot.posters.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
    Window* window = slot.window.exchange(nullptr, std::memory_order_seq_cst);
    if (!window)
        return;
    if (window->delivering > 0) {
        window->dead = true;
#ifndef _WIN32
        window->notifier->setEnabled(false);
#endif
    } else {
        delete window;
    }
}

bool PostMessageA(HWND handle, std::uint32_t msg, std::uintptr_t wParam,
                  std::uintptr_t lParam) noexcept
{
    std::size_t index = 0;
    std::uint32_t generation = 0;
    if (!SplitHandle(handle, index, generation))
        return false;
    Slot& slot = windowSlots[index];
    slot.posters.fetch_add(1, std::memory_order_seq_cst);
    bool posted = false;
    if (slot.generation.load(std::memory_order_seq_cst) == generation) {
        Window* window = slot.window.load(std::memory_order_seq_cst);
        if (window && window->queue.Push(TMessage{msg, wParam, lParam})) {
            posted = true;
            if (!window->wakePending.exchange(true, std::memory_order_seq_cst)) {
#ifdef _WIN32
                // A full message queue loses the wake-up: the next post tries again.
                if (!::PostMessageW(wakeWindow.load(std::memory_order_acquire), WakeMessage,
                                    static_cast<WPARAM>(index), static_cast<LPARAM>(generation)))
                    window->wakePending.store(false, std::memory_order_seq_cst);
#else
                const std::uint64_t one = 1;
                [[maybe_unused]] const auto put = ::write(window->wakeFd, &one, sizeof one);
#endif
            }
        } else if (window) {
            refused.fetch_add(1, std::memory_order_relaxed);
        }
    }
    slot.posters.fetch_sub(1, std::memory_order_seq_cst);
    return posted;
}

std::uint64_t RefusedNotices() noexcept
{
    return refused.load(std::memory_order_relaxed);
}

} // namespace notice
