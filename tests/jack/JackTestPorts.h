#pragma once

// The real ports over a driver service that holds the Loopback and the JACK transport, a
// patch client to wire JACK ports the way a patchbay would, and what the input received.
#include "DeviceName.h"
#include "DriverService.h"
#include "JackTransport.h"
#include "MidiIn.h"
#include "MidiOut.h"

#include <jack/jack.h>

#include <QtTest>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// One received event as the input port handed it over.
struct Received
{
    bool isLong = false;
    std::uint32_t shortMessage = 0; // status | first << 8 | second << 16
    Bytes bytes;                    // a long event's bytes
};

// A JACK client of the test's own for connecting ports: what a patchbay does.
class JackPatch
{
public:
    JackPatch() { Reopen(); }
    ~JackPatch() { Close(); }
    // A client of the server that runs now (the one before may have gone with its server).
    void Reopen()
    {
        Close();
        jack_status_t status{};
        client_ = jack_client_open("trevlo-test-patch", JackNoStartServer, &status);
        if (!client_)
            return;
        dead_ = std::make_unique<std::atomic<bool>>(false);
        jack_on_shutdown(
            client_, [](void* dead) { static_cast<std::atomic<bool>*>(dead)->store(true); },
            dead_.get());
        jack_activate(client_);
    }
    JackPatch(const JackPatch&) = delete;
    JackPatch& operator=(const JackPatch&) = delete;

    [[nodiscard]] bool Ok() const { return client_ != nullptr; }
    [[nodiscard]] bool Connect(const std::string& from, const std::string& to)
    {
        const int result = jack_connect(client_, from.c_str(), to.c_str());
        return result == 0 || result == EEXIST;
    }
    // Full names of the MIDI ports whose name contains part.
    [[nodiscard]] std::vector<std::string> Ports(const std::string& part)
    {
        std::vector<std::string> names;
        if (const char** found = jack_get_ports(client_, part.c_str(), JACK_DEFAULT_MIDI_TYPE, 0)) {
            for (const char** n = found; *n; ++n)
                names.emplace_back(*n);
            jack_free(found);
        }
        return names;
    }

private:
    void Close()
    {
        if (!client_)
            return;
        if (*dead_) {
            // libjack crashes closing a client whose server has gone: keep it, unused.
            static std::vector<std::pair<jack_client_t*, std::unique_ptr<std::atomic<bool>>>> kept;
            kept.emplace_back(client_, std::move(dead_));
        } else {
            jack_client_close(client_);
        }
        client_ = nullptr;
    }

    jack_client_t* client_ = nullptr;
    std::unique_ptr<std::atomic<bool>> dead_;
};

class JackTestPorts
{
public:
    explicit JackTestPorts(const std::string& clientName)
        : clientName_(clientName), scoped_(service_)
    {
        service_.Register(midisvc::DriverSlot::Jack, trevlo::jack::CreateJackTransport(clientName));
        input.OnEventsArrived = [this](TMidiInput* port) { Drain(*port); };
        input.OnQueueFull = [this](TMidiInput*) { ++queueFull; };
        output.OnLongDone = [this](TMidiOutput*) { ++longDone; };
    }

    // The number of the device with this name, or -1.
    static int InputId(const std::string& name)
    {
        for (std::uint32_t i = 0; i < midisvc::midiInGetNumDevs(); ++i) {
            midisvc::MIDIINCAPS caps;
            if (midisvc::midiInGetDevCaps(static_cast<std::int32_t>(i), caps) == 0 &&
                caps.szPname == name)
                return static_cast<int>(i);
        }
        return -1;
    }
    static int OutputId(const std::string& name)
    {
        for (std::uint32_t i = 0; i < midisvc::midiOutGetNumDevs(); ++i) {
            midisvc::MIDIOUTCAPS caps;
            if (midisvc::midiOutGetDevCaps(static_cast<std::int32_t>(i), caps) == 0 &&
                caps.szPname == name)
                return static_cast<int>(i);
        }
        return -1;
    }
    static std::vector<std::string> InputNames()
    {
        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < midisvc::midiInGetNumDevs(); ++i) {
            midisvc::MIDIINCAPS caps;
            if (midisvc::midiInGetDevCaps(static_cast<std::int32_t>(i), caps) == 0)
                names.push_back(caps.szPname);
        }
        return names;
    }
    static std::vector<std::string> OutputNames()
    {
        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < midisvc::midiOutGetNumDevs(); ++i) {
            midisvc::MIDIOUTCAPS caps;
            if (midisvc::midiOutGetDevCaps(static_cast<std::int32_t>(i), caps) == 0)
                names.push_back(caps.szPname);
        }
        return names;
    }

    // Waits until the JACK devices are listed: on a loaded machine the server may answer
    // our first call late, and the transport tries again only after a pause.
    [[nodiscard]] bool WaitForJackDevices(int ms = 20000) const
    {
        return QTest::qWaitFor([this] { return InputId(OwnInput()) > 0; }, ms);
    }

    // Our own two ports, by the names the device lists show and JACK gives them.
    [[nodiscard]] std::string OwnInput() const { return OwnInputName(clientName_); }
    [[nodiscard]] std::string OwnOutput() const { return OwnOutputName(clientName_); }

    // Opens our own two JACK ports and wires our output into our input.
    [[nodiscard]] bool OpenOwnLoop()
    {
        if (!WaitForJackDevices() || !OpenInputNamed(OwnInput()) || !OpenOutputNamed(OwnOutput()))
            return false;
        patch.Reopen();
        return patch.Ok() && patch.Connect(PortName(OwnOutput()), PortName(OwnInput()));
    }
    [[nodiscard]] bool OpenInputNamed(const std::string& name)
    {
        if (name != "Loopback" && !WaitForJackDevices())
            return false;
        const int id = InputId(name);
        if (id < 0)
            return false;
        input.SetDeviceID(id);
        if (!input.Open())
            return false;
        input.Start();
        return true;
    }
    [[nodiscard]] bool OpenOutputNamed(const std::string& name)
    {
        if (name != "Loopback" && !WaitForJackDevices())
            return false;
        const int id = OutputId(name);
        if (id < 0)
            return false;
        output.SetDeviceID(id);
        return output.Open();
    }

    [[nodiscard]] std::string PortName(const std::string& shortName) const
    {
        return clientName_ + ":" + shortName;
    }

    // Every long byte received so far, in order, and the sizes of the long events.
    [[nodiscard]] Bytes LongBytes() const
    {
        Bytes all;
        for (const auto& r : received)
            if (r.isLong)
                all.insert(all.end(), r.bytes.begin(), r.bytes.end());
        return all;
    }
    [[nodiscard]] std::size_t LongByteCount() const { return longBytes; }
    [[nodiscard]] std::size_t ShortCount() const
    {
        std::size_t n = 0;
        for (const auto& r : received)
            n += r.isLong ? 0 : 1;
        return n;
    }

    // Sends bytes as long messages of at most 60,000 bytes each (a SysEx may span several).
    void SendLongInPieces(const Bytes& bytes, std::size_t piece = 60000)
    {
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            const std::size_t n = std::min(piece, bytes.size() - at);
            output.SendLong(bytes.data() + at, static_cast<std::uint16_t>(n));
        }
    }

    void Drain(TMidiInput& port)
    {
        while (port.PendingCount() > 0) {
            auto event = port.TakeEvent();
            if (!event)
                break;
            Received r;
            if (event->Status == 0xF0) { // a SysEx is never a short message
                r.isLong = true;
                if (event->LongData)
                    r.bytes.assign(event->LongData, event->LongData + event->LongLength);
                longBytes += r.bytes.size();
            } else {
                r.shortMessage = event->Status | (event->FirstData << 8) |
                                 (static_cast<std::uint32_t>(event->SecondData) << 16);
            }
            received.push_back(std::move(r));
        }
    }

    void ClearReceived()
    {
        received.clear();
        longBytes = 0;
    }

    midisvc::DriverService& Service() { return service_; }

private:
    std::string clientName_;
    midisvc::DriverService service_;
    midisvc::ScopedMidiService scoped_;

public:
    JackPatch patch;
    // Declared after the service so that they close before it goes.
    TMidiInput input;
    TMidiOutput output;
    std::vector<Received> received;
    std::size_t longBytes = 0;
    int queueFull = 0;
    int longDone = 0;
};

// A SysEx of size bytes in all, F0 ... F7, with data bytes that show any misplaced byte.
inline Bytes SysexOf(std::size_t size)
{
    Bytes b(size);
    b[0] = 0xF0;
    for (std::size_t i = 1; i + 1 < size; ++i)
        b[i] = static_cast<std::uint8_t>((i * 7 + i / 128) & 0x7F);
    b[size - 1] = 0xF7;
    return b;
}
