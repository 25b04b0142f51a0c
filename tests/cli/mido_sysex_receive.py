#!/usr/bin/python3
"""Another program's JACK MIDI input, for trevlo-cli to send to: mido over RtMidi.

    mido_sysex_receive.py NAME FILE BYTES TIMEOUT

Makes the JACK input port NAME:NAME, prints "ready", and writes the bytes of every message
that arrives to FILE once BYTES have come, or after TIMEOUT seconds with what came (exit
status 1 then).

RtMidi calls back on the JACK process thread, and a client that is late there makes the
server drop the events of that period. So the callback only queues the raw bytes (no parsing
into mido messages there), and the interpreter hands the lock between threads often.
"""
import queue
import sys
import time

import mido


def main():
    name, path, expected, timeout = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    sys.setswitchinterval(0.0002)
    backend = mido.Backend('mido.backends.rtmidi/UNIX_JACK', load=True)
    received = queue.SimpleQueue()
    inp = backend.open_input(name, virtual=True, client_name=name)
    inp._rt.set_callback(lambda event, _: received.put(event[0]))
    time.sleep(0.3)
    print('ready', flush=True)
    # Only counted while they come; joined at the end, when nothing waits on the lock.
    messages = []
    count = 0
    deadline = time.monotonic() + timeout
    while count < expected and time.monotonic() < deadline:
        try:
            message = received.get(timeout=0.2)
        except queue.Empty:
            continue
        messages.append(message)
        count += len(message)
    inp.close()
    data = b''.join(bytes(m) for m in messages)
    with open(path, 'wb') as f:
        f.write(data)
    sys.exit(0 if len(data) == expected else 1)


if __name__ == '__main__':
    main()
