#!/usr/bin/python3
"""Another program's JACK MIDI output, for trevlo-cli to receive from: mido over RtMidi.

    mido_sysex_send.py PORT FILE

Connects to the JACK input PORT and sends the SysEx messages of FILE, then prints "sent".
RtMidi's JACK output drops a message over 16,379 bytes without a word, and python-rtmidi
takes a piece of more than three bytes only when it starts with F0; so a long SysEx goes out
as its first 12,000 bytes and then pieces of three bytes, the way JACK lets SysEx travel in
chunks. The pieces are paced so that RtMidi's own 16 KB ring never runs over.
"""
import sys
import time

import mido

FIRST_PIECE = 12000


def messages(data):
    start = None
    for i, byte in enumerate(data):
        if byte == 0xF0:
            start = i
        elif byte == 0xF7 and start is not None:
            yield data[start:i + 1]
            start = None


def main():
    port_name, path = sys.argv[1], sys.argv[2]
    with open(path, 'rb') as f:
        data = f.read()
    backend = mido.Backend('mido.backends.rtmidi/UNIX_JACK', load=True)
    out = backend.open_output(port_name)
    time.sleep(0.3)  # the server makes the connection between two periods
    rt = out._rt
    for message in messages(data):
        rt.send_message(message[:FIRST_PIECE])
        time.sleep(0.03)
        sent = 0
        for at in range(FIRST_PIECE, len(message), 3):
            rt.send_message(message[at:at + 3])
            sent += 3
            if sent >= 600:
                sent = 0
                time.sleep(0.005)
        time.sleep(0.03)
    time.sleep(0.5)  # RtMidi writes from its process callback: let it empty its ring
    out.close()
    print('sent', flush=True)


if __name__ == '__main__':
    main()
