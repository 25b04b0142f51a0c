// The table of FramingTable.h sent through one real transport, from an output device of the
// driver service to an input device of it: built once for the Loopback, once for JACK (our
// output port wired into our input port on a real server) and once for the ALSA sequencer in
// the VM (through the kernel's "Midi Through Port-0"). The same rows, the same far end.
#include "DriverService.h"
#include "FramingTable.h"
#include "MidiInDevice.h"
#include "MidiStatus.h"

#if defined(TREVLO_FRAMING_JACK)
#include "JackTestPorts.h"
#elif defined(TREVLO_FRAMING_ALSA)
#include "AlsaTransport.h"
#endif

#include <QtTest>

#include <array>
#include <deque>
#include <memory>
#include <mutex>

using namespace midisvc;
using framing::Bytes;

namespace {

// The input buffers: each large enough for the biggest row's SysEx.
constexpr std::size_t BufferBytes = 8192;
// No row expects more than two SysExes, and the buffers go back to the device after each row, so
// this count need not grow with the table.
constexpr std::size_t BufferCount = 16;

// Collects what the input device reports, as text in the notation of the table. The callback fills
// both lists and the test empties them, so every access to them takes the mutex.
struct FarEnd
{
    std::mutex mutex;
    QStringList events;
    // Headers the device has handed back, not owned here: they belong to the test's buffers and
    // wait for GiveBuffersBack.
    std::vector<MIDIHDR*> returned;

    // A static function has no object, so the address of the FarEnd given to midiInOpen comes back
    // as the instance.
    static void Callback(void* /*device*/, std::uint32_t message, std::uintptr_t instance,
                         std::uintptr_t p1, std::uintptr_t /*p2*/) noexcept
    {
        auto* self = reinterpret_cast<FarEnd*>(instance);
        std::lock_guard lock(self->mutex);
        if (message == MIM_DATA) {
            // The message is packed lowest byte first: 0x643C90 gives status 90, then 3C and 64 by
            // shifts of 8 and 16. The status decides how many data bytes are read, so C3 05 shows
            // as "S C3 05" without the unused third byte.
            const auto status = static_cast<std::uint8_t>(p1);
            Bytes b{status};
            for (int i = 0; i < DataBytesAfter(status); ++i)
                b.push_back(static_cast<std::uint8_t>(p1 >> (8 * (i + 1))));
            self->events << "S " + framing::HexText(b);
        } else if (message == MIM_LONGDATA || message == MIM_LONGERROR) {
            auto* h = reinterpret_cast<MIDIHDR*>(p1);
            // The bytes are copied out now because the buffer is filled again once it has been
            // given back.
            const Bytes b(h->lpData, h->lpData + h->dwBytesRecorded);
            // An empty buffer is an event only when it reports a cut SysEx; its header is kept for
            // return either way.
            if (!b.empty() || message == MIM_LONGERROR)
                self->events << QString(message == MIM_LONGDATA ? "L " : "X ") +
                                    framing::HexText(b);
            self->returned.push_back(h);
        }
    }
};

// The header points into data of the same object, so a Buffer must stay at its address while the
// device has it.
struct Buffer
{
    MIDIHDR header{};
    std::array<std::uint8_t, BufferBytes> data{};
};

// Gives the index of the first input with exactly this name, or a negative number if there is
// none; callers test for >= 0.
std::int32_t InputNamed(const std::string& name)
{
    for (std::uint32_t i = 0; i < midiInGetNumDevs(); ++i) {
        MIDIINCAPS caps;
        if (midiInGetDevCaps(static_cast<std::int32_t>(i), caps) == MMSYSERR_NOERROR &&
            caps.szPname == name)
            return static_cast<std::int32_t>(i);
    }
    return -2;
}

std::int32_t OutputNamed(const std::string& name)
{
    for (std::uint32_t i = 0; i < midiOutGetNumDevs(); ++i) {
        MIDIOUTCAPS caps;
        if (midiOutGetDevCaps(static_cast<std::int32_t>(i), caps) == MMSYSERR_NOERROR &&
            caps.szPname == name)
            return static_cast<std::int32_t>(i);
    }
    return -2;
}

// The result is one bit, tested against the mask in Known. Both JACK servers use the same build,
// so the environment tells them apart at run time.
framing::Transport Here()
{
#if defined(TREVLO_FRAMING_JACK)
    return qEnvironmentVariableIsSet("TREVLO_TEST_PIPEWIRE") ? framing::PipeWire : framing::Jackd2;
#elif defined(TREVLO_FRAMING_ALSA)
    return framing::Alsa;
#else
    return framing::Loopback;
#endif
}

} // namespace

// The devices are opened once and serve all rows in turn. What keeps rows apart is the end marker,
// which closes anything left open, and the emptying of the far end's lists after each row.
class TestFraming : public QObject
{
    Q_OBJECT

    std::unique_ptr<DriverService> service;
    std::unique_ptr<ScopedMidiService> scope;
#if defined(TREVLO_FRAMING_JACK)
    JackPatch patch;
#endif
    FarEnd far;
    // A deque, because adding at its end does not move the elements already there, whose addresses
    // the device holds.
    std::deque<Buffer> buffers;
    HMIDIIN in = nullptr;
    HMIDIOUT out = nullptr;

    // Sends one long message and waits until the device is done with it.
    bool Send(const Bytes& bytes)
    {
        // The header and the copied bytes live on this stack frame, hence the wait below before
        // returning.
        MIDIHDR h{};
        Bytes copy = bytes;
        h.lpData = copy.data();
        h.dwBufferLength = static_cast<std::uint32_t>(copy.size());
        if (midiOutPrepareHeader(out, &h, MIDIHDR_SIZE) != MMSYSERR_NOERROR ||
            midiOutLongMsg(out, &h, MIDIHDR_SIZE) != MMSYSERR_NOERROR)
            return false;
        const bool done = QTest::qWaitFor([&] { return IsHeaderDone(&h); }, 20000);
        (void)midiOutUnprepareHeader(out, &h, MIDIHDR_SIZE);
        return done;
    }

    // Queues one packed short message; it goes out in order before the next long message.
    bool SendWord(const Bytes& bytes)
    {
        // The first byte goes lowest: 90 3C 64 becomes 0x643C90. A shorter message leaves zeros
        // above it, and bytes after the third are not sent.
        std::uint32_t word = 0;
        for (std::size_t i = 0; i < bytes.size() && i < 3; ++i)
            word |= std::uint32_t{bytes[i]} << (8 * i);
        return midiOutShortMsg(out, word) == MMSYSERR_NOERROR;
    }

    // The order must be the same on each call: the data function stores only an index, and the
    // test function builds the table again to look it up.
    static std::vector<framing::Row> AllRows()
    {
        auto rows = framing::Rows();
        for (auto& row : framing::WordRows())
            rows.push_back(std::move(row));
        return rows;
    }

    void GiveBuffersBack()
    {
        // The list is swapped out under the lock, and the buffers are added after its release, so
        // the callback, which needs the same mutex, is not held up by these calls.
        std::vector<MIDIHDR*> back;
        {
            std::lock_guard lock(far.mutex);
            back.swap(far.returned);
        }
        for (MIDIHDR* h : back) {
            h->dwBytesRecorded = 0;
            QCOMPARE(midiInAddBuffer(in, h, MIDIHDR_SIZE), MMSYSERR_NOERROR);
        }
    }

private slots:
    void initTestCase()
    {
        service = std::make_unique<DriverService>();
#if defined(TREVLO_FRAMING_JACK)
        // The transport is registered before the scope is made and any device is looked up.
        service->Register(DriverSlot::Jack, trevlo::jack::CreateJackTransport("TrevloFraming"));
        scope = std::make_unique<ScopedMidiService>(*service);
        const std::string inName = OwnInputName("TrevloFraming");
        const std::string outName = OwnOutputName("TrevloFraming");
        QVERIFY2(QTest::qWaitFor([&] { return InputNamed(inName) >= 0; }, 20000),
                 "the JACK devices are not listed");
#elif defined(TREVLO_FRAMING_ALSA)
        auto alsa = trevlo::alsa::CreateAlsaTransport();
        QVERIFY2(alsa, "no ALSA sequencer");
        service->Register(DriverSlot::Alsa, std::move(alsa));
        scope = std::make_unique<ScopedMidiService>(*service);
        const std::string inName = "Midi Through Port-0";
        const std::string outName = inName;
#else
        scope = std::make_unique<ScopedMidiService>(*service);
        const std::string inName = "Loopback";
        const std::string outName = inName;
#endif
        const std::int32_t inId = InputNamed(inName);
        const std::int32_t outId = OutputNamed(outName);
        QVERIFY(inId >= 0 && outId >= 0);
        QCOMPARE(midiInOpen(in, inId, &FarEnd::Callback, reinterpret_cast<std::uintptr_t>(&far),
                            CALLBACK_FUNCTION),
                 MMSYSERR_NOERROR);
        QCOMPARE(midiOutOpen(out, outId, nullptr, 0, 0), MMSYSERR_NOERROR);
        // Buffers are prepared, then queued, and all of this happens before the input starts, so
        // the first SysEx already finds one.
        for (std::size_t i = 0; i < BufferCount; ++i) {
            Buffer& b = buffers.emplace_back();
            b.header.lpData = b.data.data();
            b.header.dwBufferLength = BufferBytes;
            QCOMPARE(midiInPrepareHeader(in, &b.header, MIDIHDR_SIZE), MMSYSERR_NOERROR);
            QCOMPARE(midiInAddBuffer(in, &b.header, MIDIHDR_SIZE), MMSYSERR_NOERROR);
        }
        QCOMPARE(midiInStart(in), MMSYSERR_NOERROR);
#if defined(TREVLO_FRAMING_JACK)
        patch.Reopen();
        QVERIFY(patch.Ok());
        QVERIFY(patch.Connect("TrevloFraming:" + OwnOutputName("TrevloFraming"),
                              "TrevloFraming:" + OwnInputName("TrevloFraming")));
        // The connection is made in the server's next cycles: a marker shows it stands.
        const QString marker = "S " + framing::HexText(framing::EndMarker);
        // Each round sends another marker, so several may arrive once the ports are wired. The
        // pause after this lets late ones in before the list is cleared; one left over would look
        // like the end of the first row.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         if (!Send(framing::EndMarker))
                             return false;
                         QTest::qWait(50);
                         std::lock_guard lock(far.mutex);
                         return far.events.contains(marker);
                     },
                     20000),
                 "the JACK ports were not wired");
        QTest::qWait(100);
        std::lock_guard lock(far.mutex);
        far.events.clear();
#endif
    }

    void cleanupTestCase()
    {
        // The handles are still null if the setup stopped before opening them.
        if (in) {
            (void)midiInStop(in);
            (void)midiInReset(in);
            (void)midiInClose(in);
        }
        if (out) {
            (void)midiOutReset(out);
            (void)midiOutClose(out);
        }
        // The scope was built on the service, so it goes first.
        scope.reset();
        service.reset();
    }

    void streamArrivesAsMidiSays_data()
    {
        QTest::addColumn<int>("row");
        const auto rows = AllRows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            QTest::newRow(rows[i].name) << static_cast<int>(i);
    }
    void streamArrivesAsMidiSays()
    {
        QFETCH(int, row);
        const framing::Row r = AllRows()[static_cast<std::size_t>(row)];
        for (std::size_t i = 0; i < r.messages.size(); ++i) {
            // An empty words list, as in Rows(), makes every message a long one.
            const bool word = i < r.words.size() && r.words[i];
            QVERIFY(word ? SendWord(r.messages[i]) : Send(r.messages[i]));
        }
        QVERIFY(Send(framing::EndMarker));
        const QString marker = "S " + framing::HexText(framing::EndMarker);
        // The marker is sent last, so once it has arrived the row's own events are in the list
        // before it.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         std::lock_guard lock(far.mutex);
                         return far.events.contains(marker);
                     },
                     20000),
                 "the end marker did not arrive");
        QStringList got;
        {
            std::lock_guard lock(far.mutex);
            got.swap(far.events);
        }
        // This comes before the comparisons, because a failed one leaves the function and the next
        // row would then lack these buffers.
        GiveBuffersBack();
        // Taking the marker off leaves just the row's events; anything that came after it fails
        // here.
        QCOMPARE(got.takeLast(), marker);
        // A SysEx that the sender cut short is no loss on the way: no transport counts one.
        QCOMPARE(in->Losses(), std::uint64_t{0});
        // The expected failure applies to the next check, and a row that passes despite it is
        // reported as well. PipeWireVelocityZero has mask 4, which matches only when Here()
        // returns PipeWire.
        if (r.known.transports & Here())
            QEXPECT_FAIL("", r.known.why, Continue);
        const QString joined = got.join("; ");
        // The 5000-byte rows expect 15,001 characters: "L " and 5,000 hex pairs with 4,999 spaces.
        // If either side is short, both are printed by the other branch.
        if (joined.size() > 300 && r.expected.size() > 300) {
            // A long dump is compared whole, but a failure shows only where it went wrong.
            QCOMPARE(joined.size(), r.expected.size());
            QVERIFY(joined == r.expected);
        } else {
            QCOMPARE(joined, r.expected);
        }
    }
};

// No GUI is needed, but the waits above rely on the core application's event loop that this main
// provides.
QTEST_GUILESS_MAIN(TestFraming)
#include "tst_framing.moc"
