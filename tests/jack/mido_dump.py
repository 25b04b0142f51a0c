#!/usr/bin/python3
"""A bulk dump from a third party: mido over RtMidi's JACK API, for comparison figures.

    mido_dump.py PORT TOTAL PIECE GAP_MS

Connects to PORT and sends TOTAL bytes as SysEx messages of PIECE bytes each (F0, data,
F7; the last one shorter), sleeping GAP_MS milliseconds after each. Message k carries the
data bytes (k + i) & 0x7F. Prints "start" before the first and "done SECONDS" after the last.
"""
import sys
import time

import mido


def messages(total, piece):
    k, at = 0, 0
    while at < total:
        size = min(piece, total - at)
        yield k, bytes([0xF0] + [(k + i) & 0x7F for i in range(size - 2)] + [0xF7])
        at += size
        k += 1


def main():
    port_name, total, piece, gap = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    backend = mido.Backend('mido.backends.rtmidi/UNIX_JACK', load=True)
    out = backend.open_output(port_name)
    time.sleep(0.3)
    rt = out._rt
    print('start', flush=True)
    began = time.monotonic()
    for _, message in messages(total, piece):
        rt.send_message(message)
        if gap > 0:
            time.sleep(gap / 1000.0)
    print('done %.3f' % (time.monotonic() - began), flush=True)
    time.sleep(1.0)  # RtMidi writes from its own process callback: let it finish
    out.close()


if __name__ == '__main__':
    main()
