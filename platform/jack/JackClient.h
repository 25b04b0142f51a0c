#pragma once

#include "JackEndpoints.h"
#include "JackPeriodWatch.h"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace trevlo::jack {

inline constexpr std::size_t MaxEndpoints = 16;
// The peer of an open port went with its program (it quit, or was killed).
inline constexpr const char* PeerGoneText = "The program that owned this JACK port has closed it.";

// Waits, within a bound, until pred() holds; for the short hand-overs with the JACK threads.
template <typename Pred> void WaitUntil(Pred pred, std::chrono::milliseconds most)
{
    const auto deadline = Clock::now() + most;
    while (!pred() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Our client of the JACK server, shared by the transport and every endpoint opened on it:
// it lives until the last of them is gone, also after the server has stopped. Its process
// callback runs the open endpoints; a thread of its own tells the user of missed periods
// and looks for the peers of our ports.
class JackClient
{
public:
    // nullptr without a server.
    [[nodiscard]] static std::shared_ptr<JackClient> Open(const std::string& wanted);
    ~JackClient();
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    [[nodiscard]] bool Dead() const noexcept { return dead_.load(std::memory_order_acquire); }
    [[nodiscard]] std::uint64_t Periods() const noexcept { return periods_.load(); }
    // The server has stopped calling us although we wait to send: treated as its end.
    void GiveUpOnSilentServer() noexcept
    {
        if (!Dead())
            Shutdown();
    }
    [[nodiscard]] jack_client_t* Handle() const noexcept { return client_; }
    [[nodiscard]] const std::string& Name() const noexcept { return name_; }

    // A port name of ours not taken yet: base, else "base 2", "base 3", ...
    [[nodiscard]] std::string FreePortName(const std::string& base) const;

    [[nodiscard]] bool Add(InEndpoint* endpoint);
    [[nodiscard]] bool Add(OutEndpoint* endpoint);
    // Once they return, neither JACK thread touches the endpoint any more.
    void Remove(InEndpoint* endpoint);
    void Remove(OutEndpoint* endpoint);

private:
    template <typename T> using Slots = std::array<std::atomic<T*>, MaxEndpoints>;

    explicit JackClient(jack_client_t* client);
    // Hands libjack the callbacks of this client: its periods, and changes of the graph.
    void Listen();
    void ListenToGraph();

    template <typename T> bool Claim(Slots<T>& slots, T* endpoint);
    template <typename T> void Release(Slots<T>& slots, T* endpoint);

    // On libjack's notification thread: the graph of the server changed.
    void GraphChanged() noexcept;
    // The real-time thread: no lock, no allocation, no waiting.
    void Process(jack_nframes_t frames) noexcept;
    // The events each open port has for the period; answers whether any output had some.
    bool ProcessOutputs(jack_nframes_t frames) noexcept;
    void ReportMisses() noexcept;
    void CheckPeers() noexcept;
    [[nodiscard]] bool PeerGone(const std::string& peer) const noexcept;
    void Shutdown() noexcept;

    jack_client_t* client_;
    std::string name_;
    jack_nframes_t rate_;
    std::size_t budget_ = SIZE_MAX; // bytes one output port carries in a period
    std::size_t overhead_ = 0;
    bool active_ = false;
    JackPeriodWatch watch_;
    std::atomic<std::uint64_t> misses_{0};
    Wakeup missed_;
    std::thread reporter_;
    std::atomic<bool> stopReporter_{false};
    std::mutex mutex_; // slot claims among the threads that open and close
    Slots<InEndpoint> ins_{};
    Slots<OutEndpoint> outs_{};
    std::atomic<bool> dead_{false};
    std::atomic<bool> inProcess_{false};
    std::atomic<int> inShutdown_{0}; // Shutdown calls running
    std::atomic<std::uint64_t> periods_{0};
};

} // namespace trevlo::jack
