#!/usr/bin/python3
"""Another program's JACK MIDI input, for trevlo-cli to send to: RtMidi, as mido uses it.

    mido_sysex_receive.py NAME FILE BYTES TIMEOUT

Makes the JACK input port NAME:NAME, prints "ready", and writes the bytes of every message
that arrives to FILE once BYTES have come, or with what came (exit status 1 then) after
TIMEOUT seconds or ten seconds without a byte once some came.

RtMidi runs a Python callback on the JACK process thread, where waiting for the interpreter's
lock makes the client late and the server drop that period's events (seen as xruns of this
client on a busy machine). So no callback: RtMidi queues whole messages on its own, and
this script polls the queue.
"""
import sys
import time

import rtmidi


def main():
    name, path, expected, timeout = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    inp = rtmidi.MidiIn(rtmidi.API_UNIX_JACK, name, queue_size_limit=65536)
    inp.ignore_types(sysex=False, timing=True, active_sense=True)
    inp.open_virtual_port(name)
    time.sleep(0.3)
    print('ready', flush=True)
    messages = []
    count = 0
    deadline = time.monotonic() + timeout
    # Once bytes flow, ten seconds without one means the rest is not coming.
    quiet_until = deadline
    while count < expected and time.monotonic() < min(deadline, quiet_until):
        event = inp.get_message()
        if event is None:
            time.sleep(0.001)
            continue
        message = bytes(event[0])
        messages.append(message)
        count += len(message)
        quiet_until = time.monotonic() + 10
    inp.close_port()
    data = b''.join(messages)
    with open(path, 'wb') as f:
        f.write(data)
    if len(data) != expected:
        print(f'{len(data)} of {expected} bytes came in {len(messages)} messages', file=sys.stderr)
        sys.exit(1)


if __name__ == '__main__':
    main()
