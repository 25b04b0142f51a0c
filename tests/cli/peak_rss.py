#!/usr/bin/env python3
"""Runs a program and writes its peak resident memory (KB) to a file: peak_rss.py OUT PROG ARGS...

A process started straight from a big test process inherits that process's peak at exec, so
the program is started from this small one instead. Exits with the program's status."""
import os
import sys

out, argv = sys.argv[1], sys.argv[2:]
pid = os.fork()
if pid == 0:
    os.execv(argv[0], argv)
_, status, usage = os.wait4(pid, 0)
with open(out, "w") as f:
    f.write(str(usage.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 255)
