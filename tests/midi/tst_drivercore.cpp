/*
 * Tests the driver core by putting a hand-driven transport beneath a DriverService and recording
 * the callbacks above it. Output tests queue messages through the service and compare them with
 * the bytes the fake output gathered; input tests push bytes through a framer into the sink that
 * the service handed over on open. One shared state object links the test with the transport's
 * objects, and its switches make the line slow, full, undrained or broken. Callbacks may come from
 * another thread, so tests wait for a number of them before taking and checking them. Each test
 * starts with a new service and a new state.
 */
#include "ChunkRing.h"
#include "DriverService.h"
#include "MidiIn.h"
#include "MidiInDevice.h"
#include "MidiOut.h"
#include "MidiTransport.h"
#include "MsClock.h"
#include "Wait.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace midisvc;

// Lets QFETCH and addColumn carry a byte vector; inputStream_data uses it under its alias Bytes,
// which is the same type. The macro specialises a Qt template, so it has to stand outside the
// unnamed namespace below.
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)

namespace {

using Bytes = std::vector<std::uint8_t>;

// A transport the test drives by hand: its input sink is fed from a thread of the test, its
// output records the wire and can be made slow or made to fail.
struct ScriptState
{
    // ScriptOutput takes this in each method that reads the switches below, so a test that flips
    // one while messages are on their way takes it too. Two switches changed under one lock are
    // seen together.
    std::mutex mutex;
    // Not owned. OpenInput sets it and the destructor of ScriptInput clears it, so Feed and Lose,
    // which dereference it unchecked, need an open input.
    InputSink* sink = nullptr;
    // Lives across calls of Feed, so a SysEx or a running status begun in one call goes on in the
    // next until Lose is called.
    MidiFramer framer{4096}; // the input's: JACK's events at most
    // The bytes Send accepted, in order. They are here as soon as they are taken, also while
    // undrained is set.
    Bytes wire;
    // Short messages ignore this limit, as they are not split.
    std::size_t perSend = SIZE_MAX; // the most bytes of SysEx one Send takes
    bool refuseEveryOther = false;
    bool fail = false;
    // Send looks at this before fail, so while both are set it refuses without reporting a
    // failure.
    bool hold = false;      // takes nothing, as a transport that is full
    bool undrained = false; // has not yet let out what it took
    // Advances only when refuseEveryOther is set and neither hold nor fail has answered first.
    // From 0 on, the even calls are refused and the odd ones go through: the first is turned away,
    // the second taken.
    int sends = 0;
};

// Stands for the open input: the service owns it, and its end tells the state that the sink may no
// longer be fed.
class ScriptInput final : public TransportInput
{
public:
    explicit ScriptInput(std::shared_ptr<ScriptState> s) : state(std::move(s)) {}
    ~ScriptInput() override
    {
        // The sink belongs to the service's side and may go once the input is closed, so the
        // shared state must not keep pointing at it.
        std::lock_guard lock(state->mutex);
        state->sink = nullptr;
    }
    std::shared_ptr<ScriptState> state;
};

// Shares the state with the test, which can therefore still read the wire after the service has
// closed the output.
class ScriptOutput final : public TransportOutput
{
public:
    explicit ScriptOutput(std::shared_ptr<ScriptState> s) : state(std::move(s)) {}
    // Answers by the first switch that applies: hold, then fail, then the alternating refusal;
    // after these it takes bytes. With perSend 7 a SysEx event of 10 bytes puts 7 on the wire and
    // returns 7, which leaves 3 for the caller to offer again.
    SendResult Send(const MidiEvent& event) noexcept override
    {
        std::lock_guard lock(state->mutex);
        if (state->hold)
            return {0, false};
        if (state->fail)
            return {0, true};
        if (state->refuseEveryOther && (state->sends++ % 2) == 0)
            return {0, false};
        const std::size_t n = event.kind == MidiEvent::Kind::Short
                                  ? event.Size()
                                  : std::min(event.Size(), state->perSend);
        state->wire.insert(state->wire.end(), event.Data(), event.Data() + n);
        return {n, false};
    }
    // Ignores the limit it is given and naps for 100 µs. Nothing signals a changed switch, so the
    // short nap is what lets a retrying sender notice one soon.
    void WaitWritable(std::chrono::milliseconds) noexcept override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // True unless a test sets undrained: by default the bytes have left the transport as soon as
    // Send has taken them.
    bool Drained() noexcept override
    {
        std::lock_guard lock(state->mutex);
        return !state->undrained;
    }
    // Makes the failure visible without another Send. The "fail" row of
    // outputUndrainedIsNeverReportedSent needs this, because there the transport has already taken
    // every byte when it breaks.
    bool Failed() const noexcept override
    {
        std::lock_guard lock(state->mutex);
        return state->fail;
    }
    std::string ErrorText() const override { return "The test server has stopped."; }
    std::shared_ptr<ScriptState> state;
};

// Offers the same port names as inputs and as outputs, all backed by one state. Its kind is "ALSA"
// in whichever slot it is registered, which shows in the device names when two ports share a name.
class ScriptTransport final : public MidiTransport
{
public:
    explicit ScriptTransport(std::shared_ptr<ScriptState> s, std::vector<std::string> names)
        : state(std::move(s)), names_(std::move(names))
    {}
    std::string_view Kind() const noexcept override { return "ALSA"; }
    std::vector<TransportPort> Inputs() override { return Ports(); }
    std::vector<TransportPort> Outputs() override { return Ports(); }
    // Whichever port is asked for, the sink lands in the one state, so if two inputs were open
    // Feed would reach the one opened last.
    std::unique_ptr<TransportInput> OpenInput(const TransportPort&, InputSink& sink,
                                              std::string&) override
    {
        std::lock_guard lock(state->mutex);
        state->sink = &sink;
        return std::make_unique<ScriptInput>(state);
    }
    std::unique_ptr<TransportOutput> OpenOutput(const TransportPort&, std::string&) override
    {
        return std::make_unique<ScriptOutput>(state);
    }
    std::shared_ptr<ScriptState> state;

private:
    // Uses each name for both fields of the port, so a name also identifies its port.
    std::vector<TransportPort> Ports()
    {
        std::vector<TransportPort> ports;
        for (const auto& n : names_)
            ports.push_back({n, n});
        return ports;
    }
    std::vector<std::string> names_;
};

// Ports whose list the test changes behind the service's back; counts its enumerations and
// names the port each open was asked for.
class ListedTransport final : public MidiTransport
{
public:
    // Guards the list and both records, since an open or an enumeration may run while the test
    // changes the names.
    std::mutex mutex;
    std::vector<std::string> names;
    int enumerations = 0;
    std::vector<std::string> opened;

    std::string_view Kind() const noexcept override { return "JACK"; }
    std::vector<TransportPort> Inputs() override { return Ports(); }
    std::vector<TransportPort> Outputs() override { return Ports(); }
    // Notes the port's name, then refuses. The test needs to know which port a device number led
    // to, not a working input; the service turns the refusal into MMSYSERR_ALLOCATED.
    std::unique_ptr<TransportInput> OpenInput(const TransportPort& port, InputSink&,
                                              std::string& error) override
    {
        std::lock_guard lock(mutex);
        opened.push_back(port.name);
        error = "refused by the test";
        return nullptr;
    }
    std::unique_ptr<TransportOutput> OpenOutput(const TransportPort& port,
                                                std::string& error) override
    {
        std::lock_guard lock(mutex);
        opened.push_back(port.name);
        error = "refused by the test";
        return nullptr;
    }

private:
    std::vector<TransportPort> Ports()
    {
        std::lock_guard lock(mutex);
        // One call of Inputs or of Outputs counts as one enumeration, so a test can tell an answer
        // from a kept list from one that asked the transport again.
        ++enumerations;
        std::vector<TransportPort> ports;
        for (const auto& n : names)
            ports.push_back({n, n});
        return ports;
    }
};

// What the callback saw, collected on the driver's thread.
struct Seen
{
    // One callback, copied into values of its own. The header is null for MIM_DATA and MIM_ERROR,
    // whose packed bytes are in shortMessage; for long messages it is the address the test queued,
    // to be compared with its buffer. ms is the callback's second parameter cut to 32 bits.
    struct Call
    {
        std::uint32_t message;
        std::uint32_t shortMessage;
        Bytes bytes;
        MIDIHDR* header;
        std::uint32_t ms;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;

    // Static, to fit the driver's function pointer; the object comes back through the instance
    // value given at open. For MIM_DATA and MIM_ERROR p1 is the packed message, while for the long
    // messages it is the address of a MIDIHDR.
    static void Callback(void*, std::uint32_t message, std::uintptr_t instance, std::uintptr_t p1,
                         std::uintptr_t p2) noexcept
    {
        auto* seen = reinterpret_cast<Seen*>(instance);
        Call call{message, 0, {}, nullptr, static_cast<std::uint32_t>(p2)};
        if (message == MIM_DATA || message == MIM_ERROR) {
            call.shortMessage = static_cast<std::uint32_t>(p1);
        } else {
            call.header = reinterpret_cast<MIDIHDR*>(p1);
            // dwBytesRecorded tells how much an input buffer received. A finished output buffer
            // has received nothing, so MOM_DONE leaves the bytes empty. The copy is made here so
            // that later checks do not depend on what happens to the buffer afterwards.
            if (message != MOM_DONE)
                call.bytes.assign(call.header->lpData,
                                  call.header->lpData + call.header->dwBytesRecorded);
        }
        std::lock_guard lock(seen->mutex);
        seen->calls.push_back(std::move(call));
        seen->changed.notify_all();
    }

    // Counts the calls since the last Take, not since the open: a test that has taken 5 calls
    // waits for 1 to see the next. Gives up after 30 s and returns false.
    bool WaitCount(std::size_t n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls.size() >= n; });
    }
    // Hands over the calls and leaves an empty list in one step under the lock, so a callback
    // arriving meanwhile is either in this result or kept for the next.
    std::vector<Call> Take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

// Feeds bytes the way a transport thread does (read as a cable's stream, in events no
// bigger than JACK's), never more than the core can take, and returns once the core's
// thread has taken all of them in.
void Feed(ScriptState& state, const Bytes& bytes)
{
    InputSink& sink = *state.sink;
    // The bytes are delivered from a thread of their own, but it is joined before the wait below,
    // so two calls of Feed in a row keep their order.
    std::thread([&] {
        std::size_t at = 0;
        while (at < bytes.size()) {
            // Next proposes a step and Take, further down, commits it. While the sink has no room
            // neither Take nor the advance of at happens, so the next round works out the same
            // step from the same bytes and none is skipped.
            const MidiFramer::Step step = state.framer.Next(bytes.data() + at, bytes.size() - at);
            if (!sink.Takes(step.event)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            // A step may use up bytes without yielding an event, such as a stray data byte. There
            // is nothing to deliver then, but the step must still be committed or the loop would
            // stay on that byte.
            if (step.event.kind != MidiEvent::Kind::None)
                sink.Receive(step.event, std::chrono::steady_clock::now());
            state.framer.Take(step);
            at += step.used;
        }
    }).join();
    // An event as large as the whole chunk ring fits only when the ring is empty, so asking
    // whether the sink takes it tells whether the core has read everything. It is only asked about
    // and never delivered, so it needs no data.
    MidiEvent everything;
    everything.kind = MidiEvent::Kind::Sysex;
    everything.count = ChunkRing::Chunks * ChunkRing::ChunkBytes;
    // On expiry Feed simply returns; the test then fails at its own check for the missing
    // callbacks.
    QDeadlineTimer deadline(60000);
    while (!sink.Takes(everything) && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// The transport lost events: bytes known to be gone, 0 when it cannot tell.
void Lose(ScriptState& state, std::uint64_t bytes)
{
    // Passes the framer along with the sink, because a loss also ends what the framer had in
    // progress: an open SysEx and the running status. It runs on the caller's thread, which is in
    // order since Feed has joined its own.
    ReceiveLoss(state.framer, *state.sink, bytes, std::chrono::steady_clock::now());
}

// A message buffer with its header. The header points into data and the driver keeps the header's
// address, so neither may move while queued: lists hold these by unique_ptr, and data is never
// given more bytes than it was built with.
struct Buffer
{
    explicit Buffer(std::size_t size) : data(size)
    {
        header.lpData = data.data();
        header.dwBufferLength = static_cast<std::uint32_t>(size);
    }
    Bytes data;
    MIDIHDR header{};
};

} // namespace

// The driver core between a transport and the service's callbacks: the bytes a cable would
// carry for the ports' calls, and the callbacks an incoming stream turns into.
class TestDriverCore : public QObject
{
    Q_OBJECT

    std::shared_ptr<ScriptState> state;
    std::unique_ptr<DriverService> service;
    Seen seen;
    static constexpr std::int32_t ScriptDevice = 1; // after the Loopback

private slots:
    // After this, device 0 is the Loopback and device 1 the scripted "Synth". The list of
    // callbacks is a member shared by all tests, so what an earlier one left, such as buffers
    // returned by a reset, is thrown away.
    void init()
    {
        state = std::make_shared<ScriptState>();
        service = std::make_unique<DriverService>();
        service->Register(DriverSlot::Alsa, std::make_unique<ScriptTransport>(
                                                state, std::vector<std::string>{"Synth"}));
        seen.Take();
    }
    // Ends the service while seen still exists, so a callback made during its shutdown has
    // somewhere to go, also when a test stopped early with a device open.
    void cleanup() { service.reset(); }

    // The millisecond clock is 32 bits wide and runs over. From 0xFFFFFFF0 it is 16 ms to the wrap
    // and 16 more to 0x10, so 0x20 ms have passed although the later number is smaller.
    void clockArithmeticSurvivesTheWrap_data()
    {
        QTest::addColumn<uint>("earlier");
        QTest::addColumn<uint>("later");
        QTest::addColumn<uint>("elapsed");
        QTest::addRow("plain") << 1000u << 1500u << 500u;
        QTest::addRow("across the wrap") << 0xFFFFFFF0u << 0x10u << 0x20u;
        QTest::addRow("at the wrap") << 0xFFFFFFFFu << 0u << 1u;
    }
    void clockArithmeticSurvivesTheWrap()
    {
        QFETCH(uint, earlier);
        QFETCH(uint, later);
        QFETCH(uint, elapsed);
        QCOMPARE(MsElapsed(earlier, later), elapsed);
        QVERIFY(MsBefore(earlier, later));
        QVERIFY(!MsBefore(later, earlier));
        const std::uint32_t a = MsNow();
        const std::uint32_t b = MsNow();
        // Had the clock stepped back by even 1 ms, the unsigned difference would be close to 2^32
        // and fail this limit.
        QVERIFY(MsElapsed(a, b) < 60000); // steady: never backwards
    }

    // Sends a SysEx in two parts, as a long message without its F7 and a short message that
    // carries the end, followed by two ordinary short messages. The wire must show them as one
    // unbroken stream even though the transport refuses half of the calls.
    void outputWireCarriesDumpLinesAsOneSysex()
    {
        HMIDIOUT out = nullptr;
        QCOMPARE(service->OutOpen(out, ScriptDevice, &Seen::Callback,
                                  reinterpret_cast<std::uintptr_t>(&seen), CALLBACK_FUNCTION),
                 MMSYSERR_NOERROR);
        state->perSend = 7; // a slow transport: many small sends
        state->refuseEveryOther = true;
        // F0 followed by 1 to 83: all data bytes, with no F7, so the SysEx is still open when this
        // buffer ends.
        Buffer line(84);
        line.data[0] = 0xF0;
        for (std::size_t i = 1; i < 84; ++i)
            line.data[i] = static_cast<std::uint8_t>(i);
        QCOMPARE(service->OutPrepareHeader(out, &line.header, MIDIHDR_SIZE), MMSYSERR_NOERROR);
        QCOMPARE(service->OutLongMsg(out, &line.header, MIDIHDR_SIZE), MMSYSERR_NOERROR);
        // Short messages are packed with the first byte lowest, so this is 12 34 F7. Its first
        // byte is no status byte, yet all three must go out, for they end the SysEx.
        QCOMPARE(service->OutShortMsg(out, 0xF73412), MMSYSERR_NOERROR);
        // A program change has one data byte: C3 05 goes out and the zero above it does not.
        QCOMPARE(service->OutShortMsg(out, 0x0005C3), MMSYSERR_NOERROR);
        QCOMPARE(service->OutShortMsg(out, 0xF8), MMSYSERR_NOERROR);
        QVERIFY(seen.WaitCount(1));
        QVERIFY(QTest::qWaitFor(
            [&] {
                std::lock_guard lock(state->mutex);
                // 84 bytes of the buffer, then 3, 2 and 1 for the short messages.
                return state->wire.size() == 90;
            },
            30000));
        Bytes expected = line.data;
        expected.insert(expected.end(), {0x12, 0x34, 0xF7, 0xC3, 0x05, 0xF8});
        {
            std::lock_guard lock(state->mutex);
            QCOMPARE(state->wire, expected);
        }
        const auto calls = seen.Take();
        // The three short messages report nothing; the one call is for the buffer.
        QCOMPARE(calls.size(), std::size_t{1});
        QCOMPARE(calls[0].message, MOM_DONE);
        QCOMPARE(calls[0].header, &line.header);
        QVERIFY(line.header.dwFlags & MHDR_DONE);
        QVERIFY(HasHeaderLeft(&line.header));
        QCOMPARE(service->OutUnprepareHeader(out, &line.header, MIDIHDR_SIZE), MMSYSERR_NOERROR);
        QCOMPARE(service->OutReset(out), MMSYSERR_NOERROR);
        QCOMPARE(service->OutClose(out), MMSYSERR_NOERROR);
        // Closing ends the handle, so a second close is answered with an error instead of success.
        QCOMPARE(service->OutClose(out), MMSYSERR_INVALHANDLE);
    }

    // Each wrong call is refused with its own code and queues nothing, which is why the close at
    // the end succeeds without a reset.
    void outputHeaderRules()
    {
        HMIDIOUT out = nullptr;
        QCOMPARE(service->OutOpen(out, ScriptDevice, &Seen::Callback,
                                  reinterpret_cast<std::uintptr_t>(&seen), CALLBACK_FUNCTION),
                 MMSYSERR_NOERROR);
        Buffer b(4);
        QCOMPARE(service->OutLongMsg(out, &b.header, MIDIHDR_SIZE), MIDIERR_UNPREPARED);
        QCOMPARE(service->OutLongMsg(out, nullptr, MIDIHDR_SIZE), MMSYSERR_INVALPARAM);
        // The size passed must cover the header structure; 4 does not.
        QCOMPARE(service->OutPrepareHeader(out, &b.header, 4), MMSYSERR_INVALPARAM);
        QCOMPARE(service->OutShortMsg(nullptr, 0x90), MMSYSERR_INVALHANDLE);
        QCOMPARE(service->OutClose(out), MMSYSERR_NOERROR);
    }

    // Fills the queue faster than the wire empties, then resets. The reset must return all five
    // buffers through the callback before it comes back, leave the wire at the end of a message
    // and keep the device usable.
    void outputResetFinishesEveryQueuedMessage()
    {
        HMIDIOUT out = nullptr;
        QCOMPARE(service->OutOpen(out, ScriptDevice, &Seen::Callback,
                                  reinterpret_cast<std::uintptr_t>(&seen), CALLBACK_FUNCTION),
                 MMSYSERR_NOERROR);
        // One byte for every two calls of Send: the 10,000 bytes queued below cannot be gone by
        // the time of the reset.
        state->perSend = 1;
        state->refuseEveryOther = true; // slow enough that messages wait in the queue
        std::vector<std::unique_ptr<Buffer>> buffers;
        for (int i = 0; i < 5; ++i) {
            buffers.push_back(std::make_unique<Buffer>(2000));
            buffers.back()->data[0] = 0xF0;
            QCOMPARE(service->OutPrepareHeader(out, &buffers.back()->header, MIDIHDR_SIZE), 0u);
            QCOMPARE(service->OutLongMsg(out, &buffers.back()->header, MIDIHDR_SIZE), 0u);
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                std::lock_guard lock(state->mutex);
                return state->wire.size() > 10; // the first SysEx is on its way
            },
            30000));
        // A close is refused while buffers are queued, so the caller must reset first to get them
        // back.
        QCOMPARE(service->OutClose(out), MIDIERR_STILLPLAYING);
        QCOMPARE(service->OutReset(out), MMSYSERR_NOERROR);
        const auto calls = seen.Take(); // all of them before the reset returned
        QCOMPARE(calls.size(), std::size_t{5});
        for (const auto& b : buffers) {
            QCOMPARE(b->header.dwFlags & MHDR_INQUEUE, 0u);
            // This holds for the first buffer too, although part of it reached the wire: a message
            // counts as sent only if it left whole.
            QVERIFY(!HasHeaderLeft(&b->header)); // dropped, not sent
        }
        {
            // The SysEx cut short by the reset was ended on the wire.
            std::lock_guard lock(state->mutex);
            QVERIFY(state->wire.size() > 10);
            QCOMPARE(state->wire.front(), std::uint8_t{0xF0});
            // The buffers hold F0 and then zeros, so this F7 can only come from the reset.
            QCOMPARE(state->wire.back(), std::uint8_t{0xF7});
            state->refuseEveryOther = false;
            state->perSend = SIZE_MAX;
            state->wire.clear();
        }
        // The device takes new messages after the reset.
        QCOMPARE(service->OutLongMsg(out, &buffers[0]->header, MIDIHDR_SIZE), MMSYSERR_NOERROR);
        QVERIFY(seen.WaitCount(1));
        QCOMPARE(service->OutShortMsg(out, 0x643C90), MMSYSERR_NOERROR);
        QVERIFY(QTest::qWaitFor(
            [&] {
                std::lock_guard lock(state->mutex);
                // The 2,000 bytes of the first buffer, queued again without being prepared anew,
                // and the 3 of the note.
                return state->wire.size() == 2003;
            },
            30000));
        QCOMPARE(service->OutClose(out), MMSYSERR_NOERROR);
    }

    // Short messages have no done report: a program that closes right after sending them
    // asks whether they have left, since the reset before a close drops them.
    void outputIsSendingUntilShortMessagesHaveLeft()
    {
        HMIDIOUT out = nullptr;
        QCOMPARE(service->OutOpen(out, ScriptDevice, &Seen::Callback,
                                  reinterpret_cast<std::uintptr_t>(&seen), CALLBACK_FUNCTION),
                 MMSYSERR_NOERROR);
        // Ends the run with qFatal on an error because the QTest checks return without a value and
        // cannot stand in a lambda that returns bool.
        const auto sending = [&] {
            bool answer = false;
            if (service->OutGetSending(out, answer) != MMSYSERR_NOERROR)
                qFatal("OutGetSending failed");
            return answer;
        };
        QVERIFY(!sending());
        {
            std::lock_guard lock(state->mutex);
            state->hold = true;
        }
        // Notes 3C, 3D and 3E: key 3C gives 0x643C90, the bytes 90 3C 64. Three messages make the
        // 9 bytes awaited below.
        for (std::uint32_t key = 0x3C; key < 0x3F; ++key)
            QCOMPARE(service->OutShortMsg(out, 0x640090 | key << 8), MMSYSERR_NOERROR);
        QVERIFY(sending()); // queued
        {
            std::lock_guard lock(state->mutex);
            state->hold = false;
            // Set under the same lock that lifts hold. Between two separate locks the sender could
            // pass all the notes on and find the transport drained, and the later check for "still
            // sending" would fail.
            state->undrained = true;
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                std::lock_guard lock(state->mutex);
                return state->wire.size() == 9;
            },
            30000));
        // Gives a sender that mistakes "taken" for "gone" the time to show it.
        QTest::qWait(50);
        QVERIFY(sending()); // taken by the transport, not yet out of it
        {
            std::lock_guard lock(state->mutex);
            state->undrained = false;
        }
        QVERIFY(QTest::qWaitFor([&] { return !sending(); }, 30000));
        QVERIFY(seen.Take().empty());
        QCOMPARE(service->OutReset(out), MMSYSERR_NOERROR);
        QCOMPARE(service->OutClose(out), MMSYSERR_NOERROR);
        bool answer = true;
        // The answer starts as true so that the next check proves the failed call wrote false into
        // it.
        QCOMPARE(service->OutGetSending(out, answer), MMSYSERR_INVALHANDLE);
        QVERIFY(!answer);
    }

    // The port's close resets the device, and a reset drops what is queued: short messages
    // that a slow device has not yet taken must leave first, as the caller counts them sent
    // (they have no done report). A long message still on its way is cut, as before.
    void portCloseLetsQueuedShortMessagesLeave()
    {
        // For as long as it lives, the port objects created here work on this test's service.
        const ScopedMidiService scope(*service);
        {
            std::lock_guard lock(state->mutex);
            state->perSend = 1;
            state->refuseEveryOther = true;
        }
        TMidiOutput port;
        port.SetDeviceID(ScriptDevice);
        QVERIFY(port.Open());
        Bytes expected;
        // 300 messages of 3 bytes, with keys running from 0 to 127 and starting over. perSend does
        // not split them, but each is refused once before it is taken, so many still wait when
        // Close is called.
        for (int i = 0; i < 300; ++i) {
            const auto key = static_cast<std::uint8_t>(i % 128);
            port.SendShort(0x90, key, 0x40);
            expected.insert(expected.end(), {0x90, key, 0x40});
        }
        // The result is an optional, so this asks both that the port has an answer and that the
        // answer is yes.
        QCOMPARE(port.StillSending(), std::optional<bool>(true));
        port.Close();
        {
            std::lock_guard lock(state->mutex);
            // Checked with no wait: Close itself must not return before the 900 bytes have been
            // taken.
            QCOMPARE(state->wire.size(), expected.size());
            QVERIFY(state->wire == expected);
            state->wire.clear();
        }

        QVERIFY(port.Open());
        // At one byte a time with a refusal before each, this needs 20,000 refused calls. With a
        // nap of at least 100 µs after each that is 2 s or more, so a Close that waited for it
        // would miss the 1,000 ms limit below.
        Bytes sysex(20000, 0x11);
        sysex.front() = 0xF0;
        sysex.back() = 0xF7;
        port.SendLong(sysex.data(), static_cast<std::uint16_t>(sysex.size()));
        // Waits behind the SysEx, and must not make Close wait for the SysEx as well. It is
        // dropped with it: had it gone out, the last byte on the wire would be 0x40 and not F7.
        port.SendShort(0x90, 0x3C, 0x40);
        QVERIFY(QTest::qWaitFor(
            [&] {
                std::lock_guard lock(state->mutex);
                return state->wire.size() > 10;
            },
            30000));
        QElapsedTimer closing;
        closing.start();
        port.Close();
        QVERIFY(closing.elapsed() < 1000); // cut at once, not waited for
        std::lock_guard lock(state->mutex);
        QVERIFY(state->wire.size() < sysex.size());
        QCOMPARE(state->wire.back(), std::uint8_t{0xF7});
    }

    // Breaks the transport while two messages are queued. Both must come back through the callback
    // as finished but not sent, and the device must then refuse new messages and give the
    // transport's own text.
    void outputFailureFinishesAndReports()
    {
        HMIDIOUT out = nullptr;
        QCOMPARE(service->OutOpen(out, ScriptDevice, &Seen::Callback,
                                  reinterpret_cast<std::uintptr_t>(&seen), CALLBACK_FUNCTION),
                 MMSYSERR_NOERROR);
        {
            std::lock_guard lock(state->mutex);
            // Keeps both messages from being taken until the failure is set.
            state->hold = true;
        }
        Buffer a(10), b(10);
        a.data[0] = b.data[0] = 0xF0;
        for (Buffer* x : {&a, &b}) {
            QCOMPARE(service->OutPrepareHeader(out, &x->header, MIDIHDR_SIZE), 0u);
            QCOMPARE(service->OutLongMsg(out, &x->header, MIDIHDR_SIZE), 0u);
        }
        {
            std::lock_guard lock(state->mutex);
            // Lifted together with setting fail; by itself it would let the sender put the
            // messages on the wire and count them as sent.
            state->hold = false;
            state->fail = true; // the server goes away with both messages queued
        }
        QVERIFY(seen.WaitCount(2));         // both finished, neither lost in the queue
        QVERIFY(!HasHeaderLeft(&a.header)); // and neither counts as sent
        QVERIFY(!HasHeaderLeft(&b.header));
        QCOMPARE(service->OutShortMsg(out, 0x90), MIDIERR_NOTREADY);
        QCOMPARE(QString::fromStdString(service->OutDeviceError(out)),
                 QString("The test server has stopped."));
        // No reset is needed here, as the failure has already emptied the queue.
        QCOMPARE(service->OutClose(out), MMSYSERR_NOERROR);
    }

    // A message the transport has taken but not let out stays in flight for as long as that
    // lasts: only the transport's word that it has left reports it sent. Gone or reset, it
    // is reported done but not sent, and its bytes are not counted as having left.
    void outputUndrainedIsNeverReportedSent_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("left");
        QTest::addRow("the transport drains") << "drain" << true;
        QTest::addRow("the device goes") << "fail" << false;
        QTest::addRow("a reset") << "reset" << false;
    }
    // Has the transport take all 10 bytes without letting them out, checks that nothing is
    // reported for a while, then ends the wait in one of three ways. In each of them the buffer
    // comes back marked done; only the drain also marks it as having left.
    void outputUndrainedIsNeverReportedSent()
    {
        QFETCH(QString, ending);
        QFETCH(bool, left);
        HMIDIOUT out = nullptr;
        QCOMPARE(service->OutOpen(out, ScriptDevice, &Seen::Callback,
                                  reinterpret_cast<std::uintptr_t>(&seen), CALLBACK_FUNCTION),
                 MMSYSERR_NOERROR);
        // Returns the bytes queued so far and the bytes that have left, in that order. The
        // difference is what is still under way: 10 and 0 while the transport holds the message.
        const auto counts = [&] {
            std::uint64_t queued = 0, gone = 0;
            if (service->OutGetByteCounts(out, queued, gone) != MMSYSERR_NOERROR)
                qFatal("OutGetByteCounts failed");
            return std::pair{queued, gone};
        };
        const auto sending = [&] {
            bool answer = false;
            if (service->OutGetSending(out, answer) != MMSYSERR_NOERROR)
                qFatal("OutGetSending failed");
            return answer;
        };
        {
            std::lock_guard lock(state->mutex);
            state->undrained = true;
        }
        Buffer a(10);
        // Ten bytes into a vector of ten, so the storage the header points to stays in place.
        a.data = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7};
        QCOMPARE(service->OutPrepareHeader(out, &a.header, MIDIHDR_SIZE), 0u);
        QCOMPARE(service->OutLongMsg(out, &a.header, MIDIHDR_SIZE), 0u);
        QVERIFY(QTest::qWaitFor(
            [&] {
                std::lock_guard lock(state->mutex);
                return state->wire.size() == 10;
            },
            30000));
        QTest::qWait(2500); // longer than any patience a sender could have with a transport
        QVERIFY(seen.Take().empty());
        QVERIFY(sending());
        QCOMPARE(counts(), (std::pair<std::uint64_t, std::uint64_t>{10, 0}));
        if (ending == "drain") {
            std::lock_guard lock(state->mutex);
            state->undrained = false;
        } else if (ending == "fail") {
            std::lock_guard lock(state->mutex);
            // There is nothing left to send, so the core cannot learn of this from Send and has to
            // ask the transport while it waits for it to drain.
            state->fail = true;
        } else {
            QCOMPARE(service->OutReset(out), MMSYSERR_NOERROR);
        }
        QVERIFY(seen.WaitCount(1));
        const auto calls = seen.Take();
        QCOMPARE(calls.size(), std::size_t{1});
        QCOMPARE(calls[0].message, MOM_DONE);
        QVERIFY(IsHeaderDone(&a.header));
        QCOMPARE(HasHeaderLeft(&a.header), left);
        QCOMPARE(counts().second, left ? std::uint64_t{10} : std::uint64_t{0});
        QVERIFY(QTest::qWaitFor([&] { return !sending(); }, 30000));
        // Only a broken transport leaves an error text; a drain or a reset is an ordinary end.
        QCOMPARE(service->OutDeviceError(out).empty(), ending != "fail");
        QCOMPARE(service->OutClose(out), MMSYSERR_NOERROR);
    }

    // The port passes the driver's word on: a message dropped because its device went away
    // after it was queued is reported finished but not sent, so no caller counts it sent.
    void portTellsDroppedFromSent()
    {
        const ScopedMidiService scope(*service);
        TMidiOutput port;
        port.SetDeviceID(ScriptDevice);
        QVERIFY(port.Open());
        std::vector<bool> reports;
        // Asks inside the handler, because the answer belongs to the message just reported and the
        // next report replaces it.
        port.OnLongDone = [&](TMidiOutput* sender) { reports.push_back(sender->LastLongLeft()); };
        const Bytes sysex{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
        port.SendLong(sysex.data(), static_cast<std::uint16_t>(sysex.size()));
        // Waiting this way also runs the event loop, through which the port's reports reach the
        // handler.
        QVERIFY(QTest::qWaitFor([&] { return reports.size() == 1; }, 30000));
        {
            std::lock_guard lock(state->mutex);
            // Set only after the first message was reported, so that the first counts as sent and
            // the second is held in the transport.
            state->undrained = true;
        }
        port.SendLong(sysex.data(), static_cast<std::uint16_t>(sysex.size()));
        QVERIFY(QTest::qWaitFor(
            [&] {
                std::lock_guard lock(state->mutex);
                // Both messages are on the wire, so the second is lost after the transport took it
                // and not while still in the queue.
                return state->wire.size() == 2 * sysex.size();
            },
            30000));
        {
            std::lock_guard lock(state->mutex);
            state->fail = true; // gone after the last message was queued
        }
        QVERIFY(QTest::qWaitFor([&] { return reports.size() == 2; }, 30000));
        QCOMPARE(reports, (std::vector<bool>{true, false}));
        QVERIFY(!port.DeviceLostText().empty());
        port.Close();
    }

    // In the packed form the first byte is lowest and leading zeros are dropped: 90 3C 64 reads
    // 643c90, and 90 3E 00 reads 3e90. The expected text lists the callbacks in their order, one
    // colon each, and inputStream counts the colons.
    void inputStream_data()
    {
        QTest::addColumn<Bytes>("stream");
        // callbacks: S:<packed hex> L:<bytes> E:<bytes> X:<lost, packed hex>
        QTest::addColumn<QString>("expected");
        QTest::addRow("note on") << Bytes{0x90, 0x3C, 0x64} << "S:643c90";
        QTest::addRow("running status") << Bytes{0x90, 0x3C, 0x64, 0x3E, 0x00} << "S:643c90 S:3e90";
        QTest::addRow("program change") << Bytes{0xC1, 0x05, 0x06} << "S:5c1 S:6c1";
        // A realtime byte is passed on at once, so it comes before the SysEx that surrounds it,
        // and the SysEx arrives without it.
        QTest::addRow("realtime inside SysEx")
            << Bytes{0xF0, 0x01, 0xF8, 0x02, 0xF7} << "S:f8 L:f0 01 02 f7";
        QTest::addRow("status cuts SysEx")
            << Bytes{0xF0, 0x01, 0x02, 0x90, 0x3C, 0x64} << "E:f0 01 02 S:643c90";
        QTest::addRow("new SysEx cuts SysEx")
            << Bytes{0xF0, 0x01, 0xF0, 0x02, 0xF7} << "E:f0 01 L:f0 02 f7";
        // Data with no running status and an F7 with no open SysEx belong to nothing. FE still
        // comes through here; dropping it is left to the port's own callback.
        QTest::addRow("stray data and F7") << Bytes{0x01, 0xF7, 0x02, 0xFE} << "S:fe";
        // F1 takes one data byte and sets no running status, so the 22 after it is stray.
        QTest::addRow("quarter frame") << Bytes{0xF1, 0x21, 0x22} << "S:21f1";
        QTest::addRow("realtime keeps its place among notes")
            << Bytes{0x90, 0x3C, 0x64, 0xFA, 0x3E, 0x64} << "S:643c90 S:fa S:643e90";
        // F9 and FD are undefined realtime bytes and F5 an undefined common one. F9 does not even
        // end the SysEx it falls into.
        QTest::addRow("undefined bytes carry nothing")
            << Bytes{0xF0, 0x01, 0xF9, 0x02, 0xF7, 0xFD, 0xF5} << "L:f0 01 02 f7";
        // Once F4 has cut the SysEx, the 02 and the F7 have nothing to belong to and cause no
        // callback.
        QTest::addRow("F4 cuts SysEx") << Bytes{0xF0, 0x01, 0xF4, 0x02, 0xF7} << "E:f0 01";
        // F4 is an undefined status byte, no word for a loss (a transport says that with
        // Lost): it carries nothing and cancels the running status.
        QTest::addRow("F4 between notes")
            << Bytes{0x90, 0x3C, 0x64, 0xF4, 0x3C, 0x00, 0x80, 0x3C, 0x00} << "S:643c90 S:3c80";
        QTest::addRow("F4 inside a SysEx")
            << Bytes{0xF0, 0x01, 0xF4, 0x90, 0x3C, 0x64} << "E:f0 01 S:643c90";
    }
    // Plays one stream into a started input that has four buffers of 100 bytes, more than any row
    // needs, and writes the callbacks in the notation of the expected column so that order, kind
    // and content are compared at once.
    void inputStream()
    {
        QFETCH(Bytes, stream);
        QFETCH(QString, expected);
        HMIDIIN in = nullptr;
        QCOMPARE(service->InOpen(in, ScriptDevice, &Seen::Callback,
                                 reinterpret_cast<std::uintptr_t>(&seen), CALLBACK_FUNCTION),
                 MMSYSERR_NOERROR);
        std::vector<std::unique_ptr<Buffer>> buffers;
        for (int i = 0; i < 4; ++i) {
            buffers.push_back(std::make_unique<Buffer>(100));
            QCOMPARE(service->InPrepareHeader(in, &buffers.back()->header, MIDIHDR_SIZE), 0u);
            QCOMPARE(service->InAddBuffer(in, &buffers.back()->header, MIDIHDR_SIZE), 0u);
        }
        QCOMPARE(service->InStart(in), 0u);
        Feed(*state, stream);
        const int want = static_cast<int>(expected.count(':'));
        QVERIFY(seen.WaitCount(static_cast<std::size_t>(want)));
        // Leaves time for a callback too many to arrive; the wait before it ends as soon as there
        // are enough.
        QTest::qWait(20);
        QStringList got;
        for (const auto& c : seen.Take()) {
            if (c.message == MIM_DATA) {
                got << "S:" + QString::number(c.shortMessage, 16);
            } else if (c.message == MIM_ERROR) {
                got << "X:" + QString::number(c.shortMessage, 16);
            } else {
                got << QString(c.message == MIM_LONGDATA ? "L:" : "E:") +
                           QByteArray(reinterpret_cast<const char*>(c.bytes.data()),
                                      static_cast<int>(c.bytes.size()))
                               .toHex(' ');
            }
        }
        QCOMPARE(got.join(' '), expected);
        // Gives back the buffers the stream did not use, without which the close would be refused.
        QCOMPARE(service->InReset(in), 0u);
        QCOMPARE(service->InClose(in), 0u);
    }

    // Feeds a note before the start and another message after it; only the second may come
    // through. Feed returns when the core has read the bytes, so the first note is surely judged
    // before InStart.
    void inputBeforeStartIsDropped()
    {
        HMIDIIN in = nullptr;
        QCOMPARE(service->InOpen(in, ScriptDevice, &Seen::Callback,
                                 reinterpret_cast<std::uintptr_t>(&seen), CALLBACK_FUNCTION),
                 0u);
        Feed(*state, {0x90, 0x3C, 0x64});
        QCOMPARE(service->InStart(in), 0u);
        Feed(*state, {0x80, 0x3C, 0x00});
        QVERIFY(seen.WaitCount(1));
        QTest::qWait(20);
        const auto calls = seen.Take();
        QCOMPARE(calls.size(), std::size_t{1});
        QCOMPARE(calls[0].shortMessage, 0x3C80u);
        QVERIFY(calls[0].ms < 60000); // counted from Start, not from some epoch
        QCOMPARE(service->InClose(in), 0u);
    }

    // Follows the ownership of a buffer: while it is queued it can be neither added again nor
    // unprepared nor left behind by a close. The reset returns the lot, after which unpreparing
    // and closing succeed.
    void inputResetGivesBackEveryBuffer()
    {
        HMIDIIN in = nullptr;
        QCOMPARE(service->InOpen(in, ScriptDevice, &Seen::Callback,
                                 reinterpret_cast<std::uintptr_t>(&seen), CALLBACK_FUNCTION),
                 0u);
        std::vector<std::unique_ptr<Buffer>> buffers;
        for (int i = 0; i < 3; ++i) {
            buffers.push_back(std::make_unique<Buffer>(100));
            QCOMPARE(service->InPrepareHeader(in, &buffers.back()->header, MIDIHDR_SIZE), 0u);
            QCOMPARE(service->InAddBuffer(in, &buffers.back()->header, MIDIHDR_SIZE), 0u);
        }
        QCOMPARE(service->InAddBuffer(in, &buffers[0]->header, MIDIHDR_SIZE), MIDIERR_STILLPLAYING);
        QCOMPARE(service->InUnprepareHeader(in, &buffers[0]->header, MIDIHDR_SIZE),
                 MIDIERR_STILLPLAYING);
        QCOMPARE(service->InStart(in), 0u);
        Feed(*state, {0xF0, 0x01, 0x02}); // the partial SysEx sits in the first buffer
        QCOMPARE(service->InClose(in), MIDIERR_STILLPLAYING);
        QCOMPARE(service->InReset(in), 0u);
        // Taken without waiting: the reset must have made all its callbacks before it returned.
        const auto calls = seen.Take();
        QCOMPARE(calls.size(), std::size_t{3});
        // The cut SysEx comes first with the bytes it had; the two unused buffers follow in the
        // order given, with a length of zero.
        QCOMPARE(calls[0].bytes, (Bytes{0xF0, 0x01, 0x02}));
        QCOMPARE(calls[1].bytes.size(), std::size_t{0});
        QCOMPARE(calls[2].bytes.size(), std::size_t{0});
        for (const auto& b : buffers)
            QCOMPARE(service->InUnprepareHeader(in, &b->header, MIDIHDR_SIZE), 0u);
        QCOMPARE(service->InAddBuffer(in, &buffers[0]->header, MIDIHDR_SIZE), MIDIERR_UNPREPARED);
        QCOMPARE(service->InClose(in), 0u);
    }

    // SysEx bytes go straight into the buffers the port has handed over, and wait in the
    // core only while every buffer is with the port: either way the message arrives whole, in
    // order, and what came after it arrives after it.
    void sysexWaitsWholeForBuffers_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("buffersFirst");
        QTest::addRow("fits the buffers given") << 250 << 3;
        // The F7 is the last byte of the third buffer. It must end the message there, with no
        // empty fourth piece.
        QTest::addRow("ends at a buffer's end") << 300 << 3;
        // 200 bytes find room at once and the other 800 wait in the core until the test hands over
        // eight more buffers.
        QTest::addRow("waits for the rest") << 1000 << 2;
        QTest::addRow("no buffer at first") << 500 << 0;
    }
    void sysexWaitsWholeForBuffers()
    {
        QFETCH(int, size);
        QFETCH(int, buffersFirst);
        HMIDIIN in = nullptr;
        QCOMPARE(service->InOpen(in, ScriptDevice, &Seen::Callback,
                                 reinterpret_cast<std::uintptr_t>(&seen), CALLBACK_FUNCTION),
                 0u);
        std::vector<std::unique_ptr<Buffer>> buffers;
        const auto give = [&] {
            buffers.push_back(std::make_unique<Buffer>(100));
            QCOMPARE(service->InPrepareHeader(in, &buffers.back()->header, MIDIHDR_SIZE), 0u);
            QCOMPARE(service->InAddBuffer(in, &buffers.back()->header, MIDIHDR_SIZE), 0u);
        };
        for (int i = 0; i < buffersFirst; ++i)
            give();
        QCOMPARE(service->InStart(in), 0u);
        Bytes sysex(static_cast<std::size_t>(size));
        // Values from 0 to 0x7E, all below 0x80, so nothing inside the message can pass for a
        // status byte and cut it.
        for (std::size_t i = 0; i < sysex.size(); ++i)
            sysex[i] = static_cast<std::uint8_t>(i % 0x7F);
        sysex.front() = 0xF0;
        sysex.back() = 0xF7;
        Bytes stream = sysex;
        // This note follows the SysEx on the line, so it must not overtake the part that still
        // waits for buffers.
        stream.insert(stream.end(), {0x90, 0x3C, 0x64});
        Feed(*state, stream);
        // Tops the buffers up to the size of the message: 1,000 bytes need 10, so 8 more are
        // given; for 250 and 300 the first 3 already do.
        while (static_cast<int>(buffers.size()) * 100 < size)
            give();
        // Rounded up: 250 bytes make 3 pieces and 300 also make 3. The one call more that is
        // awaited is the note.
        const std::size_t pieces = (sysex.size() + 99) / 100;
        QVERIFY(seen.WaitCount(pieces + 1));
        QTest::qWait(20);
        const auto calls = seen.Take();
        QCOMPARE(calls.size(), pieces + 1);
        Bytes got;
        for (std::size_t i = 0; i < pieces; ++i) {
            QCOMPARE(calls[i].message, MIM_LONGDATA);
            got.insert(got.end(), calls[i].bytes.begin(), calls[i].bytes.end());
        }
        QVERIFY(got == sysex);
        QCOMPARE(calls.back().message, MIM_DATA);
        QCOMPARE(calls.back().shortMessage, 0x643C90u);
        QCOMPARE(service->InReset(in), 0u);
        QCOMPARE(service->InClose(in), 0u);
    }

    // Sends a SysEx 100,000 bytes longer than the core's backlog while no buffer is given. The
    // core keeps the first part and counts the rest; once a buffer comes, the kept part must
    // arrive marked as an error, not as a whole message.
    void inputOverflowIsReportedNotSilent()
    {
        HMIDIIN in = nullptr;
        QCOMPARE(service->InOpen(in, ScriptDevice, &Seen::Callback,
                                 reinterpret_cast<std::uintptr_t>(&seen), CALLBACK_FUNCTION),
                 0u);
        QCOMPARE(service->InStart(in), 0u);
        // Nobody hands buffers back while more than the core keeps arrives.
        const std::size_t extra = 100000;
        Bytes dump(CoreInputBacklogBytes + extra, 0x11);
        dump.front() = 0xF0;
        dump.back() = 0xF7;
        Feed(*state, dump);
        Feed(*state, {0x90, 0x3C, 0x64});
        auto* device = in;
        QVERIFY(QTest::qWaitFor([&] { return device->LostBytes() >= extra; }, 120000));
        // Has room for the entire backlog, so what was kept arrives in a single callback and its
        // length can be checked against the limit.
        auto big = std::make_unique<Buffer>(CoreInputBacklogBytes + 2 * extra);
        QCOMPARE(service->InPrepareHeader(in, &big->header, MIDIHDR_SIZE), 0u);
        QCOMPARE(service->InAddBuffer(in, &big->header, MIDIHDR_SIZE), 0u);
        QVERIFY(seen.WaitCount(2));
        const auto calls = seen.Take();
        QCOMPARE(calls[0].message, MIM_LONGERROR);
        QCOMPARE(calls[0].bytes.size(), CoreInputBacklogBytes);
        QCOMPARE(calls[1].message, MIM_DATA); // what followed the loss still arrives
        // Exact to the byte: the dump is the backlog plus this many, and the F7 at its end is
        // among the lost.
        QCOMPARE(device->LostBytes(), std::uint64_t{extra});
        QCOMPARE(service->InReset(in), 0u);
        QCOMPARE(service->InClose(in), 0u);
    }

    // Puts a loss in the middle of a SysEx. The cut message itself tells of it as MIM_LONGERROR,
    // so no separate MIM_ERROR is expected among the three calls.
    void inputLossEndsWhatWasInProgressAndIsCounted()
    {
        HMIDIIN in = nullptr;
        QCOMPARE(service->InOpen(in, ScriptDevice, &Seen::Callback,
                                 reinterpret_cast<std::uintptr_t>(&seen), CALLBACK_FUNCTION),
                 0u);
        auto buffer = std::make_unique<Buffer>(100);
        QCOMPARE(service->InPrepareHeader(in, &buffer->header, MIDIHDR_SIZE), 0u);
        QCOMPARE(service->InAddBuffer(in, &buffer->header, MIDIHDR_SIZE), 0u);
        QCOMPARE(service->InStart(in), 0u);
        // A note sets the running status, a SysEx begins, then the transport loses events:
        // neither the SysEx nor the running status survives, and nothing else is made up.
        Feed(*state, {0x90, 0x3C, 0x64, 0xF0, 0x01, 0x02});
        Lose(*state, 7);
        // With the running status kept, 3E 64 would turn into a note that nobody played, and with
        // the SysEx kept, 03 F7 would complete it. Both must vanish; 80 is a new status and starts
        // afresh.
        Feed(*state, {0x3E, 0x64, 0x03, 0xF7, 0x80, 0x3C, 0x00});
        QVERIFY(seen.WaitCount(3));
        QTest::qWait(20);
        const auto calls = seen.Take();
        QCOMPARE(calls.size(), std::size_t{3});
        QCOMPARE(calls[0].shortMessage, 0x643C90u);
        QCOMPARE(calls[1].message, MIM_LONGERROR);
        QCOMPARE(calls[1].bytes, (Bytes{0xF0, 0x01, 0x02}));
        QCOMPARE(calls[2].shortMessage, 0x3C80u);
        auto* device = in;
        QCOMPARE(device->Losses(), std::uint64_t{1});
        QCOMPARE(device->LostBytes(), std::uint64_t{7});
        // Closes without a reset, because the only buffer already came back with the cut SysEx.
        QCOMPARE(service->InClose(in), 0u);
    }

    // With no SysEx open there is no buffer to carry the news, so the loss gets a callback of its
    // own, MIM_ERROR, placed between the two notes it fell between.
    void inputLossBetweenNotesIsToldInItsPlace()
    {
        HMIDIIN in = nullptr;
        QCOMPARE(service->InOpen(in, ScriptDevice, &Seen::Callback,
                                 reinterpret_cast<std::uintptr_t>(&seen), CALLBACK_FUNCTION),
                 0u);
        QCOMPARE(service->InStart(in), 0u);
        Feed(*state, {0x90, 0x3C, 0x64});
        Lose(*state, 3);
        // The running status may have changed among the lost events: 3C 00 belongs to nothing.
        Feed(*state, {0x3C, 0x00, 0x80, 0x3C, 0x00});
        QVERIFY(seen.WaitCount(3));
        QTest::qWait(20);
        const auto calls = seen.Take();
        QCOMPARE(calls.size(), std::size_t{3});
        QCOMPARE(calls[0].shortMessage, 0x643C90u);
        QCOMPARE(calls[1].message, MIM_ERROR);
        QCOMPARE(calls[2].shortMessage, 0x3C80u);
        auto* device = in;
        QCOMPARE(device->Losses(), std::uint64_t{1});
        QCOMPARE(device->LostBytes(), std::uint64_t{3});
        QCOMPARE(service->InClose(in), 0u);
    }

    // The port's handler hears of a transport's loss between short messages as of any other
    // lost event, and what follows still arrives.
    void lossOfShortMessagesIsToldToThePort()
    {
        ScopedMidiService scope(*service);
        TMidiInput in;
        in.SetDeviceID(ScriptDevice);
        std::vector<std::uint32_t> shorts;
        bool told = false;
        // Empties the queue on each notice, since one notice can stand for several events. The
        // three bytes are packed again with the status lowest, so 90 3C 64 gives 0x643C90.
        in.OnEventsArrived = [&](TMidiInput* port) {
            while (port->PendingCount() > 0)
                if (const auto e = port->TakeEvent())
                    shorts.push_back(e->Status | (e->FirstData << 8) | (e->SecondData << 16));
        };
        in.OnQueueFull = [&](TMidiInput*) { told = true; };
        QVERIFY(in.Open());
        in.Start();
        Feed(*state, {0x90, 0x3C, 0x64});
        // Zero means that the amount is unknown; it must still count as one lost event below.
        Lose(*state, 0);
        Feed(*state, {0x80, 0x3C, 0x00});
        // Runs the event loop, as the port's handlers are called from there, until both the notes
        // and the word of the loss have come. These are separate notices, so it waits for the two
        // together.
        QVERIFY(WaitFor([&] { return shorts.size() == 2 && told; }));
        QCOMPARE(in.LostEvents(), std::uint64_t{1});
        QCOMPARE(shorts, (std::vector<std::uint32_t>{0x643C90u, 0x3C80u}));
        in.Stop();
        in.Close();
    }

    // Reports a failure through the sink, as a transport would. The text reaches the service with
    // some delay, so the test polls for it; the device can still be closed normally.
    void inputFailureTextReachesTheService()
    {
        HMIDIIN in = nullptr;
        QCOMPARE(service->InOpen(in, ScriptDevice, &Seen::Callback,
                                 reinterpret_cast<std::uintptr_t>(&seen), CALLBACK_FUNCTION),
                 0u);
        state->sink->Fail("The test server has stopped.");
        QVERIFY(QTest::qWaitFor([&] { return !service->InDeviceError(in).empty(); }, 30000));
        QCOMPARE(QString::fromStdString(service->InDeviceError(in)),
                 QString("The test server has stopped."));
        QCOMPARE(service->InClose(in), 0u);
    }

    // Registers a second driver whose ports include one called "Loopback", the name of the
    // built-in device. Numbers run through the Loopback, the ALSA slot and then the JACK slot, 1 +
    // 1 + 2 = 4 devices.
    void devicesAreNumberedAcrossDriversWithUniqueNames()
    {
        auto other = std::make_shared<ScriptState>();
        service->Register(DriverSlot::Jack, std::make_unique<ScriptTransport>(
                                                other, std::vector<std::string>{"Loopback", "X"}));
        QCOMPARE(service->InGetNumDevs(), 4u);
        QCOMPARE(service->OutGetNumDevs(), 4u);
        // Both devices of the shared name get their driver's kind added, while unique names stay
        // bare. It says ALSA for the second because that is the kind ScriptTransport gives even in
        // the JACK slot.
        const char* expected[] = {"Loopback (Loopback)", "Synth", "Loopback (ALSA)", "X"};
        for (std::int32_t i = 0; i < 4; ++i) {
            MIDIINCAPS caps;
            QCOMPARE(service->InGetDevCaps(i, caps), 0u);
            QCOMPARE(QString::fromStdString(caps.szPname), QString(expected[i]));
        }
        MIDIOUTCAPS caps;
        // Number -1 is the mapper, which exists for outputs only; the same number is a bad device
        // for inputs below.
        QCOMPARE(service->OutGetDevCaps(-1, caps), 0u);
        QCOMPARE(caps.wTechnology, MOD_MAPPER);
        QCOMPARE(service->OutGetDevCaps(4, caps), MMSYSERR_BADDEVICEID);
        MIDIINCAPS inCaps;
        QCOMPARE(service->InGetDevCaps(-1, inCaps), MMSYSERR_BADDEVICEID);
        // Registering null takes a driver out, and its devices go with it.
        service->Register(DriverSlot::Jack, nullptr);
        service->Register(DriverSlot::Alsa, nullptr);
        QCOMPARE(service->InGetNumDevs(), 1u);
        QCOMPARE(service->InGetDevCaps(0, inCaps), 0u);
        // With the other "Loopback" gone the name is unique again and loses its addition.
        QCOMPARE(QString::fromStdString(inCaps.szPname), QString("Loopback"));
        std::string text;
        QCOMPARE(service->InGetErrorText(12345, text), MMSYSERR_BADERRNUM);
        QCOMPARE(service->OutGetErrorText(MIDIERR_NOTREADY, text), 0u);
        QVERIFY(!text.empty());
    }

    // A menu (count, then each name) or a restore (count, names, open) enumerates once, and a
    // number names the device that was counted even when the driver's list moved since,
    // until a driver announces a change.
    void devicesAnswerFromTheLatestCount()
    {
        auto owned = std::make_unique<ListedTransport>();
        // The service owns the transport from the Register below on; this reference stays good
        // until the slot is set to null at the end.
        ListedTransport& jack = *owned;
        jack.names = {"a:in", "b:in", "c:in"};
        service->Register(DriverSlot::Jack, std::move(owned));
        // Does what a menu does: asks for the count once, then for each name by number.
        const auto names = [&](bool inputs) {
            QStringList shown;
            const std::uint32_t count = inputs ? service->InGetNumDevs() : service->OutGetNumDevs();
            for (std::uint32_t i = 0; i < count; ++i) {
                if (inputs) {
                    MIDIINCAPS caps;
                    if (service->InGetDevCaps(static_cast<std::int32_t>(i), caps) == 0)
                        shown << QString::fromStdString(caps.szPname);
                } else {
                    MIDIOUTCAPS caps;
                    if (service->OutGetDevCaps(static_cast<std::int32_t>(i), caps) == 0)
                        shown << QString::fromStdString(caps.szPname);
                }
            }
            return shown;
        };
        for (const bool inputs : {true, false}) {
            jack.names = {"a:in", "b:in", "c:in"};
            // The count runs on through both passes of the loop, so each pass measures from its
            // own start.
            const int before = jack.enumerations;
            const QStringList expected{"Loopback", "Synth", "a:in", "b:in", "c:in"};
            QCOMPARE(names(inputs), expected);
            QCOMPARE(jack.enumerations - before, 1);

            // Unannounced, "a:in" and "b:in" quit and two clients start: the counted list still
            // answers, and number 4 opens the "c:in" it showed, not the "d:in" now fourth.
            {
                std::lock_guard lock(jack.mutex);
                jack.names = {"bb:in", "c:in", "d:in"};
            }
            MIDIINCAPS inCaps;
            MIDIOUTCAPS outCaps;
            // In the list as it now stands, number 4 would be "d:in", after Loopback, Synth,
            // "bb:in" and "c:in". Number 4 of the counted list is "c:in", and that must be the
            // answer.
            QCOMPARE(inputs ? service->InGetDevCaps(4, inCaps) : service->OutGetDevCaps(4, outCaps),
                     0u);
            QCOMPARE(inputs ? inCaps.szPname : outCaps.szPname, std::string("c:in"));
            HMIDIIN in = nullptr;
            HMIDIOUT out = nullptr;
            // The transport refuses each open, hence the error code; what matters is the name it
            // was asked for.
            QCOMPARE(inputs ? service->InOpen(in, 4, nullptr, 0, 0)
                            : service->OutOpen(out, 4, nullptr, 0, 0),
                     MMSYSERR_ALLOCATED);
            QCOMPARE(jack.opened.back(), std::string("c:in"));
            QCOMPARE(jack.enumerations - before, 1);

            // An announcement makes the next answer look again.
            TellDevicesChanged();
            // No new count is asked for here: after an announcement a query for a single device
            // must itself fetch the list, which the enumeration count confirms.
            QCOMPARE(inputs ? service->InGetDevCaps(2, inCaps) : service->OutGetDevCaps(2, outCaps),
                     0u);
            QCOMPARE(inputs ? inCaps.szPname : outCaps.szPname, std::string("bb:in"));
            QCOMPARE(jack.enumerations - before, 2);
            QCOMPARE(names(inputs), (QStringList{"Loopback", "Synth", "bb:in", "c:in", "d:in"}));
        }
        // Takes the transport out of the service, which ends the use of the reference held above.
        service->Register(DriverSlot::Jack, nullptr);
    }
};

// Runs the tests with an event loop but without a GUI, which qWaitFor and the ports' notices need.
QTEST_GUILESS_MAIN(TestDriverCore)
#include "tst_drivercore.moc"
