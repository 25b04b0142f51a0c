/*
 * Drives the input and output ports through a fake driver, so that each result code, returned
 * buffer and callback is chosen by the test. A test writes a code into the fake's results map,
 * calls the port, then checks what the port raised or kept and which calls and buffers the fake
 * recorded. Driver callbacks put notices in a bounded window queue, and these reach the port's
 * handlers once the test lets the event loop turn with WaitFor or qWait. Several tests hold the
 * loop back on purpose to fill that queue. The fake has to be in place before a port is made and
 * has to outlive it.
 */
#include "FakeMidiService.h"
#include "MidiIn.h"
#include "MidiOut.h"
#include "Wait.h"

#include <QTest>

#include <optional>

using namespace midisvc;

// The ports over a scriptable driver: which result codes raise, what an Open that fails
// leaves behind (nothing: the sanitizer build checks for leaks), the device selection rules
// and the closed-port no-ops.
class TestMidiPorts : public QObject
{
    Q_OBJECT

    std::optional<FakeMidiService> fake;
    // Built from the object held in fake, so it is declared after it: members are destroyed in
    // reverse order, and the scope goes while the fake still exists.
    std::optional<ScopedMidiService> scope;

    // The message an operation raised, or nullopt.
    template <typename F> static std::optional<std::string> Raised(F&& operation)
    {
        // Only Exception counts as raised. Any other type passes through to the test runner and
        // fails the test instead of being mistaken for a driver message.
        try {
            operation();
        } catch (const Exception& e) {
            return e.Message();
        }
        return std::nullopt;
    }

private slots:
    // Qt Test runs this before every test function and again for every data row, so no scripted
    // result or recorded call carries over from one row to the next.
    void init()
    {
        fake.emplace();
        scope.emplace(*fake);
    }
    void cleanup()
    {
        // The scope goes first because it was built on the fake. The ports are locals of the test
        // functions and are already gone by now.
        scope.reset();
        fake.reset();
    }

    // ---- input ----

    void inputRaisesOn_data()
    {
        // The same code may raise from one call and be ignored from another, so the port's filter
        // belongs to the call and not to the code: 65 raises from InUnprepareHeader but not from
        // InAddBuffer, and 11 raises from InReset but not from InPrepareHeader.
        QTest::addColumn<QString>("call");
        QTest::addColumn<uint>("code");
        QTest::addColumn<bool>("raises");
        QTest::addRow("start, invalid handle") << "InStart" << 5u << true;
        QTest::addRow("start, other error ignored") << "InStart" << 1u << false;
        QTest::addRow("stop, any error") << "InStop" << 1u << true;
        QTest::addRow("reset, any error") << "InReset" << 11u << true;
        QTest::addRow("unprepare, invalid handle") << "InUnprepareHeader" << 5u << true;
        QTest::addRow("unprepare, still playing") << "InUnprepareHeader" << 65u << true;
        QTest::addRow("unprepare, other ignored") << "InUnprepareHeader" << 7u << false;
        QTest::addRow("close, any error") << "InClose" << 1u << true;
        QTest::addRow("take: prepare, invalid handle") << "InPrepareHeader" << 5u << true;
        QTest::addRow("take: prepare, no memory") << "InPrepareHeader" << 7u << true;
        QTest::addRow("take: prepare, other ignored") << "InPrepareHeader" << 11u << false;
        QTest::addRow("take: add, invalid handle") << "InAddBuffer" << 5u << true;
        QTest::addRow("take: add, unprepared") << "InAddBuffer" << 64u << true;
        QTest::addRow("take: add, other ignored") << "InAddBuffer" << 65u << false;
    }
    void inputRaisesOn()
    {
        QFETCH(QString, call);
        QFETCH(uint, code);
        QFETCH(bool, raises);
        auto in = std::make_unique<TMidiInput>();
        in->SetDeviceID(1);
        QVERIFY(in->Open());
        // These two calls are reached through TakeEvent, which gives the driver a buffer in place
        // of the one it takes. That needs a long event in the queue, hence the returned buffer
        // below.
        const bool take = call == "InPrepareHeader" || call == "InAddBuffer";
        if (take) {
            fake->ReturnBuffer({0xF0, 0x01, 0xF7});
            QCOMPARE(in->PendingCount(), std::uint16_t{1});
        }
        // Set only after Open has succeeded, because Open prepares and adds buffers too and would
        // otherwise fail before the operation under test.
        fake->results[call.toStdString()] = code;
        // InReset, InUnprepareHeader and InClose have no method of their own on the port. All
        // three are steps of Close, so the last branch serves them.
        const auto message = Raised([&] {
            if (call == "InStart")
                in->Start();
            else if (call == "InStop")
                in->Stop();
            else if (take)
                (void)in->TakeEvent();
            else
                in->Close();
        });
        QCOMPARE(message.has_value(), raises);
        if (raises) {
            QCOMPARE(QString::fromStdString(*message),
                     QString::fromStdString(FakeMidiService::TextOf(code)));
            QCOMPARE(in->LastResult(), code);
        }
        if (take && raises)
            QCOMPARE(in->PendingCount(), std::uint16_t{1}); // the entry stays queued
        // Back to success first, so that driver calls made during destruction do not meet the
        // scripted error a second time.
        fake->results.clear();
        in.reset(); // whatever state the failure left, destruction frees it all
    }

    void inputOpenFailureCleansUp_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<uint>("code");
        // Tells how far Open got before it failed, and with that how much it has to undo.
        QTest::addColumn<bool>("deviceWasOpened");
        QTest::addRow("open fails, handle invalid") << "InOpen" << 2u << false;
        QTest::addRow("prepare, invalid handle") << "InPrepareHeader" << 5u << true;
        QTest::addRow("prepare, no memory") << "InPrepareHeader" << 7u << true;
        QTest::addRow("add, invalid handle") << "InAddBuffer" << 5u << true;
        QTest::addRow("add, unprepared") << "InAddBuffer" << 64u << true;
    }
    void inputOpenFailureCleansUp()
    {
        QFETCH(QString, call);
        QFETCH(uint, code);
        QFETCH(bool, deviceWasOpened);
        TMidiInput in;
        in.SetDeviceID(0);
        fake->results[call.toStdString()] = code;
        // Makes the InOpen failure final. After a failed InOpen the port still asks for the
        // handle's ID, and if that call succeeded it would go on as if opened, as the next test
        // shows.
        fake->results["InGetID"] = MMSYSERR_INVALHANDLE;
        QVERIFY(!in.Open());
        QVERIFY(in.IsClosed());
        // A device that opened but then failed on its buffers is reset and closed once by Open
        // itself. One that never opened gets neither call.
        QCOMPARE(fake->Count("InClose"), deviceWasOpened ? 1 : 0);
        QCOMPARE(fake->Count("InReset"), deviceWasOpened ? 1 : 0);
        QCOMPARE(in.PendingCount(), std::uint16_t{0});
        // The port recovers once the driver does.
        fake->results.clear();
        QVERIFY(in.Open());
        // Exactly one full set of buffers is with the driver, so the failed attempt left none of
        // its own among them.
        QCOMPARE(fake->inBuffers.size(), std::size_t{16});
        in.Close();
    }

    // An error code from InOpen does not settle the matter alone. If the handle answers InGetID,
    // the port takes the device as open and has to be closed like any other.
    void inputOpenGoesOnWhenTheHandleAnswers()
    {
        TMidiInput in;
        in.SetDeviceID(0);
        fake->results["InOpen"] = MMSYSERR_ERROR;
        fake->results["InGetID"] = MMSYSERR_NOERROR;
        QVERIFY(in.Open());
        QVERIFY(!in.IsClosed());
        in.Close();
    }

    void inputSelection_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<uint>("capsResult");
        QTest::addColumn<int>("expectedId");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<bool>("raises");
        QTest::addRow("device 1") << 1 << 0u << 1 << "Fake In 1" << false;
        // An id at or past the device count is no error. It quietly selects NoDevice, and the
        // driver is not asked for its capabilities.
        QTest::addRow("at the count") << 2 << 0u << int(NoDevice) << "" << false;
        QTest::addRow("NoDevice") << int(NoDevice) << 0u << int(NoDevice) << "" << false;
        QTest::addRow("caps fail") << 0 << 2u << int(NoDevice) << "" << true;
        // A negative id is below the count when compared as signed, so it goes to the driver, and
        // the driver's refusal is what raises.
        QTest::addRow("negative asks the driver") << -1 << 2u << int(NoDevice) << "" << true;
    }
    void inputSelection()
    {
        QFETCH(int, id);
        QFETCH(uint, capsResult);
        QFETCH(int, expectedId);
        QFETCH(QString, expectedName);
        QFETCH(bool, raises);
        TMidiInput in;
        fake->calls.clear();
        fake->results["InGetDevCaps"] = capsResult;
        const auto message = Raised([&] { in.SetDeviceID(id); });
        QCOMPARE(message.has_value(), raises);
        if (raises)
            QCOMPARE(*message, FakeMidiService::TextOf(capsResult));
        QCOMPARE(in.DeviceID(), expectedId);
        QCOMPARE(QString::fromStdString(in.DeviceName()), expectedName);
        // The fake has two input devices. Ids 1, 0 and -1 are below 2 and cost one query each; 2
        // and NoDevice cost none.
        QCOMPARE(fake->Count("InGetDevCaps"), (id < 2) ? 1 : 0);
    }

    void inputSelectionWhileOpenRaises()
    {
        TMidiInput in;
        in.SetDeviceID(1);
        QVERIFY(in.Open());
        // The refusal has to come before any state changes, or the port would show the name of one
        // device while holding the handle of another.
        const auto message = Raised([&] { in.SetDeviceID(0); });
        QCOMPARE(message.value_or(""), std::string("Change to DeviceID while device was open"));
        QCOMPARE(in.DeviceID(), 1);
        QCOMPARE(in.DeviceName(), std::string("Fake In 1"));
        QVERIFY(in.Open()); // open again: true, nothing changes
        QCOMPARE(fake->Count("InOpen"), 1);
        in.Close();
    }

    void inputClosedPortDoesNothing()
    {
        TMidiInput in;
        QVERIFY(!in.Open()); // no device selected
        // Forgets the calls made so far, so that the empty list below speaks for the operations on
        // the closed port alone.
        fake->calls.clear();
        in.Start();
        in.Stop();
        in.Close();
        QCOMPARE(in.PendingCount(), std::uint16_t{0});
        QVERIFY(!in.TakeEvent());
        QVERIFY(fake->calls.empty());
        in.SetDeviceID(0);
        QVERIFY(in.Open());
        // Leaves a long event untaken when the port closes. Close drops it, so neither the count
        // nor TakeEvent can offer it afterwards.
        fake->ReturnBuffer({0xF0, 0xF7});
        in.Close();
        QCOMPARE(in.PendingCount(), std::uint16_t{0});
        QVERIFY(!in.TakeEvent());
    }

    void inputEvents()
    {
        TMidiInput in;
        in.SetDeviceID(0);
        int calls = 0;
        in.OnEventsArrived = [&](TMidiInput* sender) {
            QCOMPARE(sender, &in);
            ++calls;
            while (in.PendingCount() > 0)
                (void)in.TakeEvent();
        };
        QVERIFY(in.Open());
        in.Start();
        // A burst: several notices, one handler call that empties the queue.
        fake->Fire(fake->inHandle, MIM_DATA, 0x643C90, 5);
        fake->Fire(fake->inHandle, MIM_DATA, 0x643C80, 6);
        fake->ReturnBuffer({0xF0, 0x7E, 0xF7}, 7);
        QVERIFY(WaitFor([&] { return calls > 0; }));
        // Gives a second handler call time to happen. Without the wait, calls could be 1 merely
        // because the next notice had not been handled yet.
        QTest::qWait(20);
        QCOMPARE(calls, 1);
        QCOMPARE(fake->inBuffers.size(), std::size_t{16}); // the buffer went back
        in.Close();
    }

    void inputEventFields()
    {
        TMidiInput in;
        in.SetDeviceID(0);
        QVERIFY(in.Open());
        // The bytes are unpacked from the low end: 0x90 is the status, 0x3C the first data byte
        // and 0x64 the second. The top byte 0xAA belongs to none of them and must not leak into a
        // field.
        fake->Fire(fake->inHandle, MIM_DATA, 0xAA643C90, 1234);
        // A buffer that comes back with no bytes is still an event and takes its place in the
        // queue, between the note and the broken dump.
        fake->ReturnBuffer({}, 55);
        fake->ReturnBuffer({0x01, 0x02}, 56, MIM_LONGERROR);
        QCOMPARE(in.PendingCount(), std::uint16_t{3});

        auto note = in.TakeEvent();
        QCOMPARE(note->Status, std::uint8_t{0x90});
        QCOMPARE(note->FirstData, std::uint8_t{0x3C});
        QCOMPARE(note->SecondData, std::uint8_t{0x64});
        QCOMPARE(note->Timestamp, 1234u);
        QCOMPARE(note->LongLength, std::uint16_t{0});
        QVERIFY(!note->LongData);

        // LongLength is 0 and LongData is null here just as for the note, so only the status 0xF0
        // tells an empty long event from a short one.
        auto empty = in.TakeEvent();
        QCOMPARE(empty->Status, std::uint8_t{0xF0});
        QCOMPARE(empty->FirstData, std::uint8_t{0});
        QCOMPARE(empty->LongLength, std::uint16_t{0});
        QVERIFY(!empty->LongData);
        QCOMPARE(empty->Timestamp, 55u);
        QVERIFY(!empty->Incomplete);
        QVERIFY(!note->Incomplete);

        auto broken = in.TakeEvent(); // an error buffer: what came, marked as cut short
        QCOMPARE(broken->Status, std::uint8_t{0xF0});
        QCOMPARE(broken->LongLength, std::uint16_t{2});
        QCOMPARE(broken->LongData[1], std::uint8_t{0x02});
        QVERIFY(broken->Incomplete);
        QVERIFY(!in.TakeEvent());
        in.Close();
    }

    // A long event takes the filled buffer itself (no copy of its bytes), and the driver gets
    // a fresh buffer of the same size in its place, so the port never runs short of them.
    void inputHandsOverTheFilledBuffer()
    {
        TMidiInput in;
        in.SetDeviceID(0);
        QVERIFY(in.Open());
        // Forty rounds over 16 buffers send each header round at least twice, so a buffer that was
        // not replaced would be missed within the test.
        for (int round = 0; round < 40; ++round) {
            MIDIHDR* header = fake->inBuffers.front();
            // The address is noted before the driver gives the buffer back. Finding the same
            // address in the event is the proof that the bytes were handed over and not copied.
            const std::uint8_t* filled = header->lpData;
            const auto b = static_cast<std::uint8_t>(round);
            fake->ReturnBuffer({0xF0, b, 0xF7});
            auto event = in.TakeEvent();
            QVERIFY(event);
            QCOMPARE(event->LongData, filled);
            QCOMPARE(event->LongData[1], b);
            // The event still owns the old memory at this point, so the replacement cannot happen
            // to have the same address.
            QVERIFY(header->lpData != filled);
            QCOMPARE(header->dwBufferLength, std::uint32_t{in.LongBufferSize});
            QCOMPARE(fake->inBuffers.size(), std::size_t{16});
            // The header itself is reused: it leaves at the front of the driver's list and returns
            // at the back with new memory behind it.
            QCOMPARE(fake->inBuffers.back(), header);
        }
        in.Close();
    }

    void inputEventsWaitWithoutHandler()
    {
        TMidiInput in;
        in.SetDeviceID(0);
        int full = 0;
        in.OnQueueFull = [&](TMidiInput*) { ++full; };
        QVERIFY(in.Open());
        // The queue holds 1024 events, so 1030 - 1024 = 6 find no room. The newest are the ones
        // dropped: the first event taken below still has timestamp 0.
        for (int i = 0; i < 1030; ++i)
            fake->Fire(fake->inHandle, MIM_DATA, 0x90, static_cast<std::uintptr_t>(i));
        QVERIFY(WaitFor([&] { return in.LostEvents() == 6; }));
        // One report can stand for several losses, so the number of handler calls is not tied to
        // 6. LostEvents is the figure to rely on.
        QVERIFY(full >= 1);
        QCOMPARE(in.PendingCount(), std::uint16_t{1024});
        auto first = in.TakeEvent();
        QCOMPARE(first->Timestamp, 0u);
        in.Close();
    }

    void inputEventsSurviveARefusedNotice()
    {
        TMidiInput in;
        in.SetDeviceID(0);
        // While false, the handler is called but leaves the events where they are.
        bool taking = false;
        std::vector<std::uint32_t> taken;
        int announced = 0;
        in.OnEventsArrived = [&](TMidiInput* sender) {
            ++announced;
            while (taking && sender->PendingCount() > 0)
                taken.push_back(sender->TakeEvent()->Timestamp);
        };
        QVERIFY(in.Open());
        const auto post = [&](std::uint32_t ms) {
            fake->callback(fake->inHandle, MIM_DATA, fake->instance, 0x90, ms);
        };
        // A full ring whose announcement (one for the burst) was handled by a handler that
        // took nothing (like a display that has work of its own queued)...
        for (std::uint32_t i = 0; i < 1024; ++i)
            post(i);
        QVERIFY(WaitFor([&] { return announced == 1; }));
        // ...then reports of dropped events fill the window's queue, while this thread is
        // busy and handles none of them.
        const notice::HWND window = reinterpret_cast<TDriverLink*>(fake->instance)->Window;
        for (std::uint32_t i = 0; i < notice::NoticeQueueCapacity; ++i)
            QVERIFY(notice::PostMessageA(window, NoticeQueueFull, 0, 0));
        // Empties the ring by hand, past the handler, so that the next event finds room in the
        // ring though its notice finds none in the window's queue. These 1024 events are therefore
        // not in taken.
        while (in.PendingCount() > 0)
            (void)in.TakeEvent();
        const auto refusedBefore = notice::RefusedNotices();
        post(7777); // queued, but its announcement finds the window's queue full
        QCOMPARE(in.PendingCount(), std::uint16_t{1});
        QCOMPARE(notice::RefusedNotices() - refusedBefore, std::uint64_t{1});
        taking = true;
        QVERIFY2(WaitFor([&] { return !taken.empty(); }),
                 "the event whose notice was refused was never handed to the handler");
        QCOMPARE(taken, (std::vector<std::uint32_t>{7777}));
        in.Close();
    }

    // Every event the ring had no room for is counted, also those whose notices the window's
    // full queue refused; the count belongs to one capture.
    void inputCountsEveryLoss()
    {
        TMidiInput in;
        in.SetDeviceID(0);
        int reports = 0;
        in.OnQueueFull = [&](TMidiInput*) { ++reports; };
        QVERIFY(in.Open());
        const auto post = [&] {
            fake->callback(fake->inHandle, MIM_DATA, fake->instance, 0x90, 0);
        };
        for (int i = 0; i < 1024; ++i)
            post();
        QCOMPARE(in.LostEvents(), std::uint64_t{0});
        const notice::HWND window = reinterpret_cast<TDriverLink*>(fake->instance)->Window;
        // Posts until the queue refuses, since the 1024 events above may already have put notices
        // in it and the free room is not known. No event is taken in this test, so the ring stays
        // full and each later post is a loss.
        while (notice::PostMessageA(window, NoticeEventsArrived, 0, 0)) {
        }
        const auto refusedBefore = notice::RefusedNotices();
        for (int i = 0; i < 3000; ++i)
            post();
        QVERIFY2(notice::RefusedNotices() > refusedBefore, "no report of a loss was refused");
        QVERIFY(WaitFor([&] { return in.LostEvents() == 3000; }));
        QVERIFY(reports >= 1);
        // A loss after the count was taken is reported again.
        const int before = reports;
        // One more loss has to give exactly one more report: 3000 becomes 3001. A port that
        // treated the earlier losses as the last word would stay silent here.
        post();
        QVERIFY(WaitFor([&] { return in.LostEvents() == 3001 && reports == before + 1; }));

        // Starts the count again at zero while the port stays open.
        in.RestartLostCount();
        QCOMPARE(in.LostEvents(), std::uint64_t{0});
        post();
        QVERIFY(WaitFor([&] { return in.LostEvents() == 1; }));
        // Losses the driver counted just before the close still count for that capture.
        post();
        // No event loop runs between the last post and this Close, so Close has to gather that
        // loss itself: one counted since the restart plus this one makes 2. The figure stays
        // readable until the next Open clears it.
        in.Close();
        QCOMPARE(in.LostEvents(), std::uint64_t{2});
        QVERIFY(in.Open());
        QCOMPARE(in.LostEvents(), std::uint64_t{0});
        in.Close();
    }

    void inputReopenKeepsTheLink()
    {
        TMidiInput in;
        in.SetDeviceID(0);
        QVERIFY(in.Open());
        in.Close();
        QVERIFY(in.Open());
        QCOMPARE(fake->instances.size(), std::size_t{2});
        // The fake records the instance pointer given at each open. Equal pointers mean that the
        // link the driver calls back through belongs to the port and not to one opening of it.
        QCOMPARE(fake->instances[0], fake->instances[1]);
        QCOMPARE(fake->inBuffers.size(), std::size_t{16});
        in.Close();
    }

    void inputErrorTextOutOfRange()
    {
        TMidiInput in;
        QCOMPARE(in.ErrorText(999), std::string("Specified error number is out of range"));
    }

    // ---- output ----

    void outputRaisesOn_data()
    {
        // Short and long messages are filtered differently: 64 is ignored for OutShortMsg but
        // raises for OutLongMsg, while 67 raises for both. An error from OutPrepareHeader,
        // OutReset or OutClose raises in the row given for it.
        QTest::addColumn<QString>("call");
        QTest::addColumn<uint>("code");
        QTest::addColumn<bool>("raises");
        QTest::addRow("short, invalid handle") << "OutShortMsg" << 5u << true;
        QTest::addRow("short, not ready") << "OutShortMsg" << 67u << true;
        QTest::addRow("short, other ignored") << "OutShortMsg" << 64u << false;
        QTest::addRow("prepare, any error") << "OutPrepareHeader" << 1u << true;
        QTest::addRow("long, invalid handle") << "OutLongMsg" << 5u << true;
        QTest::addRow("long, unprepared") << "OutLongMsg" << 64u << true;
        QTest::addRow("long, not ready") << "OutLongMsg" << 67u << true;
        QTest::addRow("long, other ignored") << "OutLongMsg" << 65u << false;
        QTest::addRow("reset, any error") << "OutReset" << 1u << true;
        QTest::addRow("close, any error") << "OutClose" << 1u << true;
    }
    void outputRaisesOn()
    {
        QFETCH(QString, call);
        QFETCH(uint, code);
        QFETCH(bool, raises);
        auto out = std::make_unique<TMidiOutput>();
        out->SetDeviceID(0);
        QVERIFY(out->Open());
        fake->results[call.toStdString()] = code;
        const std::uint8_t dump[] = {0xF0, 0x41, 0x10, 0xF7};
        // SendLong covers both the prepare and the send step, and Close covers both reset and
        // close.
        const auto message = Raised([&] {
            if (call == "OutShortMsg")
                out->SendShort(0x90, 0x3C, 0x64);
            else if (call == "OutPrepareHeader" || call == "OutLongMsg")
                out->SendLong(dump, sizeof dump);
            else
                out->Close();
        });
        QCOMPARE(message.has_value(), raises);
        if (raises)
            QCOMPARE(*message, FakeMidiService::TextOf(code));
        // Checked on the rows that do not raise as well: a code the port ignores can still be read
        // from LastResult.
        QCOMPARE(out->LastResult(), code);
        if (call == "OutReset" || call == "OutClose")
            QVERIFY(!out->IsClosed()); // closed only when both calls succeeded
        fake->results.clear();
        out.reset();
    }

    void outputOpen_data()
    {
        QTest::addColumn<uint>("openResult");
        QTest::addColumn<uint>("testMessageResult");
        QTest::addColumn<bool>("opens");
        QTest::addRow("success") << 0u << 0u << true;
        QTest::addRow("failure, handle invalid") << 4u << 5u << false;
        QTest::addRow("failure, handle answers") << 4u << 0u << true;
    }
    void outputOpen()
    {
        QFETCH(uint, openResult);
        QFETCH(uint, testMessageResult);
        QFETCH(bool, opens);
        TMidiOutput out;
        out.SetDeviceID(1);
        fake->results["OutOpen"] = openResult;
        // After a failed OutOpen the port sends a short message to find out whether the handle
        // works. Its result decides: 5 leaves the port closed, 0 makes it count as open.
        fake->results["OutShortMsg"] = testMessageResult;
        QCOMPARE(out.Open(), opens);
        QCOMPARE(out.IsClosed(), !opens);
        // A successful open sends no such test message, and a failed one sends it once, with the
        // value 0.
        QCOMPARE(fake->Count("OutShortMsg"), openResult ? 1 : 0);
        if (openResult)
            QCOMPARE(fake->shortMessages.front(), 0u);
        fake->results.clear();
        out.Close();
        QVERIFY(out.IsClosed());
    }

    void outputSelection_data()
    {
        QTest::addColumn<int>("devices");
        QTest::addColumn<int>("id");
        QTest::addColumn<uint>("capsResult");
        QTest::addColumn<int>("expectedId");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<QString>("message");
        QTest::addRow("device 1") << 2 << 1 << 0u << 1 << "Fake Out 1"
                                  << "";
        // For an output, -1 is the mapper and a valid choice. It is not measured against the
        // device count, so it can be selected even with no devices at all.
        QTest::addRow("mapper") << 2 << -1 << 0u << -1 << "Fake Mapper"
                                << "";
        QTest::addRow("mapper with no devices") << 0 << -1 << 0u << -1 << "Fake Mapper"
                                                << "";
        QTest::addRow("at the count") << 2 << 2 << 0u << int(NoDevice) << ""
                                      << "";
        // Nine devices put 7 in range, so the capabilities are asked for and fail. Unlike an
        // input, the output keeps the chosen id with an empty name, and adds that id to the
        // message it raises.
        QTest::addRow("caps fail on 7") << 9 << 7 << 6u << 7 << ""
                                        << "fake error 6\n\rDeviceID: 7";
    }
    void outputSelection()
    {
        QFETCH(int, devices);
        QFETCH(int, id);
        QFETCH(uint, capsResult);
        QFETCH(int, expectedId);
        QFETCH(QString, expectedName);
        QFETCH(QString, message);
        fake->outDevices = static_cast<std::uint32_t>(devices);
        TMidiOutput out;
        fake->results["OutGetDevCaps"] = capsResult;
        const auto raised = Raised([&] { out.SetDeviceID(id); });
        QCOMPARE(QString::fromStdString(raised.value_or("")), message);
        QCOMPARE(out.DeviceID(), expectedId);
        QCOMPARE(QString::fromStdString(out.DeviceName()), expectedName);
        if (id == -1)
            QCOMPARE(out.Technology(), MOD_MAPPER);
    }

    void outputSelectionWhileOpenRaises()
    {
        TMidiOutput out;
        out.SetDeviceID(1);
        QVERIFY(out.Open());
        const auto message = Raised([&] { out.SetDeviceID(0); });
        QCOMPARE(message.value_or(""), std::string("Change to DeviceID while device was open"));
        QCOMPARE(out.DeviceID(), 1);
        QVERIFY(out.Open());
        QCOMPARE(fake->Count("OutOpen"), 1);
        out.Close();
    }

    void outputClosedPortDoesNothing()
    {
        TMidiOutput out;
        QVERIFY(!out.Open());
        out.SetDeviceID(0);
        fake->calls.clear();
        const std::uint8_t bytes[] = {0xF0, 0xF7};
        out.SendShort(0x90, 0x3C, 0x64);
        out.SendLong(bytes, 2);
        out.Close();
        QVERIFY(fake->calls.empty());
        QVERIFY(out.Open());
        // An empty message is dropped before a header is prepared, even on an open port.
        out.SendLong(bytes, 0);
        QCOMPARE(fake->Count("OutPrepareHeader"), 0);
        out.Close();
    }

    void outputPacksShortMessages()
    {
        TMidiOutput out;
        out.SetDeviceID(0);
        QVERIFY(out.Open());
        out.SendShort(0x90, 0x3C, 0x64);
        // The status takes the low byte and the data bytes follow: 0x90 | 0x3C << 8 | 0x64 << 16
        // gives 0x643C90.
        QCOMPARE(fake->shortMessages.back(), 0x00643C90u);
        out.Close();
    }

    void outputLongDoneOncePerMessage()
    {
        TMidiOutput out;
        out.SetDeviceID(0);
        int done = 0;
        out.OnLongDone = [&](TMidiOutput* sender) {
            QCOMPARE(sender, &out);
            ++done;
        };
        QVERIFY(out.Open());
        std::uint8_t bytes[] = {0xF0, 0x01, 0x02, 0xF7};
        out.SendLong(bytes, 4);
        bytes[1] = 0x55; // the port sent its own copy
        out.SendLong(bytes, 4);
        QCOMPARE(out.PendingLongCount(), std::size_t{2});
        QCOMPARE(fake->outMessages.front()->lpData[1], std::uint8_t{0x01});
        // The driver's header carries a pointer to the port's own record in dwUser, and that
        // record points back to the header. The two must stay paired for as long as the message is
        // out.
        QCOMPARE(reinterpret_cast<TMyMidiHdr*>(fake->outMessages.front()->dwUser)->Header,
                 fake->outMessages.front());
        fake->FinishOldestLong();
        fake->FinishOldestLong();
        QVERIFY(WaitFor([&] { return done == 2; }));
        QCOMPARE(out.PendingLongCount(), std::size_t{0});
        QCOMPARE(fake->Count("OutUnprepareHeader"), 2);
        // A stray notice for a header that is not ours changes nothing.
        fake->Fire(fake->outHandle, MOM_DONE, 0x1234, 0);
        // The stray notice must have had time to be handled, or an unchanged count would prove
        // nothing.
        QTest::qWait(20);
        QCOMPARE(done, 2);
        out.Close();
    }

    // More done notices than the window's queue holds come in while this thread is busy: the
    // next send reclaims every finished copy and reports each once; the notices that do get
    // through later, for copies already freed (whose memory a newer message may reuse), change
    // nothing.
    void outputDoneReportsSurviveRefusedNotices()
    {
        TMidiOutput out;
        out.SetDeviceID(0);
        std::vector<std::size_t> pendingAtDone;
        out.OnLongDone = [&](TMidiOutput* sender) {
            QCOMPARE(sender, &out);
            pendingAtDone.push_back(out.PendingLongCount());
        };
        QVERIFY(out.Open());
        // With 100 messages more than the queue has room for, at least 100 done notices are bound
        // to be refused.
        const std::size_t sent = notice::NoticeQueueCapacity + 100;
        const std::uint8_t bytes[] = {0xF0, 0x01, 0x02, 0xF7};
        for (std::size_t i = 0; i < sent; ++i)
            out.SendLong(bytes, 4);
        const auto refusedBefore = notice::RefusedNotices();
        while (!fake->outMessages.empty())
            fake->FinishOldestLong();
        QVERIFY(notice::RefusedNotices() - refusedBefore >= 100);
        // Finishing a message does not call the handler directly, and no event loop has run, so
        // nothing is reported yet.
        QVERIFY(pendingAtDone.empty());

        out.SendLong(bytes, 4);
        // All reports are made inside SendLong, on the caller's thread, so a handler must expect
        // to be called from within a send.
        QCOMPARE(pendingAtDone.size(), sent);
        // Reclaimed oldest first, one at a time, before the new copy was made.
        QCOMPARE(pendingAtDone.front(), sent - 1);
        // Each report comes after its copy is released, so the pending counts run from sent - 1
        // down to 0. Only the message just sent is left afterwards.
        QCOMPARE(pendingAtDone.back(), std::size_t{0});
        QCOMPARE(out.PendingLongCount(), std::size_t{1});
        QCOMPARE(fake->Count("OutUnprepareHeader"), int(sent));

        fake->FinishOldestLong(); // its notice queues behind the stale ones
        QVERIFY(WaitFor([&] { return pendingAtDone.size() == sent + 1; }));
        QTest::qWait(20);
        // The one extra report is for the last message. Had a stale notice been matched to a copy
        // by its reused address, the total would be higher or the report would have come early.
        QCOMPARE(pendingAtDone.size(), sent + 1);
        QCOMPARE(out.PendingLongCount(), std::size_t{0});
        out.Close();
    }

    void outputCloseReportsMessagesInFlight()
    {
        TMidiOutput out;
        out.SetDeviceID(0);
        int done = 0;
        bool closedWhenReported = false;
        out.OnLongDone = [&](TMidiOutput* sender) {
            ++done;
            closedWhenReported = sender->IsClosed();
        };
        QVERIFY(out.Open());
        const std::uint8_t bytes[] = {0xF0, 0x01, 0xF7};
        out.SendLong(bytes, 3);
        out.SendLong(bytes, 3);
        fake->results["OutReset"] = MMSYSERR_NOERROR;
        // Both messages are reported before Close returns, without the event loop. The handler
        // already sees a closed port, where a further send does nothing.
        out.Close();
        QCOMPARE(done, 2);
        QVERIFY(closedWhenReported);
        // Lets any notice left over from the reset come through, to show that no message is
        // reported a second time.
        QTest::qWait(20);
        QCOMPARE(done, 2);
    }

    // No OnLongDone is set here: the copies have to be released whether or not anyone listens for
    // the reports.
    void outputCloseReclaimsMessagesInFlight()
    {
        TMidiOutput out;
        out.SetDeviceID(0);
        QVERIFY(out.Open());
        const std::uint8_t bytes[] = {0xF0, 0x01, 0xF7};
        out.SendLong(bytes, 3);
        fake->results["OutReset"] = MMSYSERR_NOERROR;
        // The fake's reset reports done: the notice dies with the window, Close frees it.
        out.Close();
        QCOMPARE(out.PendingLongCount(), std::size_t{0});
    }
};

// Runs the tests under a QCoreApplication, which gives the event loop that WaitFor and qWait need
// without any display. The moc file is included below because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(TestMidiPorts)
#include "tst_midiports.moc"
