#!/usr/bin/python3
"""A third-party JACK MIDI receiver: mido over RtMidi's JACK API.

    mido_receive.py PORT COUNT [--virtual]

Connects to PORT (with --virtual: makes a port of that name for others to connect to),
prints "ready", then one line of hex bytes per message received, and ends after COUNT
messages or 60 seconds.
"""
import queue
import sys
import time

import mido


def main():
    port_name, count = sys.argv[1], int(sys.argv[2])
    virtual = '--virtual' in sys.argv[3:]
    backend = mido.Backend('mido.backends.rtmidi/UNIX_JACK', load=True)
    received = queue.Queue()
    inp = backend.open_input(port_name, virtual=virtual, callback=received.put)
    time.sleep(0.3)
    print('ready', flush=True)
    deadline = time.monotonic() + 60
    got = 0
    while got < count and time.monotonic() < deadline:
        try:
            message = received.get(timeout=0.2)
        except queue.Empty:
            continue
        print(message.hex(), flush=True)
        got += 1
    inp.close()


if __name__ == '__main__':
    main()
