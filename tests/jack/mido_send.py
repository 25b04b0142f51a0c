#!/usr/bin/python3
"""A third-party JACK MIDI sender: mido over RtMidi's JACK API.

    mido_send.py PORT SYSEX_SIZE

Connects to PORT, sends note on 60, one SysEx of SYSEX_SIZE bytes in all (F0 ... F7) and
note off 60, then prints "sent". RtMidi drops a JACK message over 16,379 bytes without a
word and python-rtmidi refuses a piece over 3 bytes that does not start with F0, so a
longer SysEx goes as a first piece of up to 16,000 bytes and the rest in 3-byte pieces,
paced so that RtMidi's own 16 KB ring never overflows.
"""
import sys
import time

import mido


def sysex_of(size):
    return bytes([0xF0] + [((i * 7 + i // 128) & 0x7F) for i in range(1, size - 1)] + [0xF7])


def main():
    port_name, size = sys.argv[1], int(sys.argv[2])
    backend = mido.Backend('mido.backends.rtmidi/UNIX_JACK', load=True)
    out = backend.open_output(port_name)
    time.sleep(0.3)  # the connection is made by the server between periods
    rt = out._rt
    out.send(mido.Message('note_on', note=60, velocity=100))
    message = sysex_of(size)
    first = min(len(message), 16000)
    rt.send_message(message[:first])
    time.sleep(0.05)
    at, batch = first, 0
    while at < len(message):
        rt.send_message(message[at:at + 3])
        at += 3
        batch += 1
        if batch == 200:
            batch = 0
            time.sleep(0.01)
    time.sleep(0.05)
    out.send(mido.Message('note_off', note=60, velocity=0))
    time.sleep(0.5)  # RtMidi writes from its own process callback: let it finish
    out.close()
    print('sent', flush=True)


if __name__ == '__main__':
    main()
