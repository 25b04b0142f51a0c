#!/usr/bin/python3
"""Trevlo on a real X server as a desktop user and a screen reader meet it.

Run under dbus-run-session. Starts a private Xvfb, starts the installed-style program with a
file on its command line, and then, through AT-SPI (the bridge Linux screen readers use):
reads the panes' names and texts and the status line, picks the Loopback in Midi Out, presses
Send and reads the status line; then drags files from a drag source of our own onto the
outgoing pane (xdotool moves the real pointer) and reads what they added; finally closes the
window through File > Close.

    desktop_session.py TREVLO DRAG_SOURCE
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_session import (application, check, failures, find, finish, press,  # noqa: E402
                           start_display, text_of, wait_for, xdotool)

TREVLO, DRAG_SOURCE = sys.argv[1:3]
TIMEOUT = 30.0

work = tempfile.TemporaryDirectory()
xvfb = start_display(os.path.join(work.name, "config"))

import pyatspi  # noqa: E402  (after DISPLAY: the bridge finds its bus through the session)

dump_a = bytes.fromhex("F04110421240007F0041F7F043F7")
dump_b = bytes.fromhex("C005")
lines_a = "F0 41 10 42 12 40 00 7F 00 41 F7 \nF0 43 F7 "
lines_b = "C0 05 "
path_a = os.path.join(work.name, "bank a.syx")
path_b = os.path.join(work.name, "b.syx")
for path, data in ((path_a, dump_a), (path_b, dump_b)):
    with open(path, "wb") as f:
        f.write(data)


def status_text(app):
    bar = find(app, pyatspi.ROLE_STATUS_BAR, "Status line")
    label = find(bar, pyatspi.ROLE_LABEL) if bar else None
    return label.name if label else None


def pane(app, name):
    return find(app, pyatspi.ROLE_TEXT, name)


try:
    program = subprocess.Popen([TREVLO, path_a], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    app = wait_for("Trevlo on the accessibility bus",
                   lambda: (a := application(pyatspi, program.pid)) and find(a, pyatspi.ROLE_STATUS_BAR, "Status line") and a)
    check(app is not None, "Trevlo's window is on the accessibility bus")
    if app is None:
        raise SystemExit(1)

    frame = find(app, pyatspi.ROLE_FRAME, "Trevlo")
    check(frame is not None, "the main window is a frame named Trevlo")
    for name in ("Midi Out", "Midi In"):
        check(pane(app, name) is not None, f"the pane {name!r} is named")
    for name in ("Send (F4)", "Clear Out", "Clear In"):
        check(find(app, pyatspi.ROLE_PUSH_BUTTON, name) is not None, f"the button {name!r} is named")
    menu_bar = find(app, pyatspi.ROLE_MENU_BAR)
    menus = [menu_bar.getChildAtIndex(i).name for i in range(menu_bar.childCount)] if menu_bar else []
    check(menus == ["File", "Midi In", "Midi Out", "Messages", "Help"], f"the menus read {menus}")

    # The file named on the command line was opened as File > Open opens it.
    loaded = f"{path_a} was loaded succesfully."
    check(wait_for("the start-up file", lambda: status_text(app) == loaded) is not None,
          f"status line after start-up reads {status_text(app)!r}")
    check(text_of(pane(app, "Midi Out")) == lines_a, "the start-up file's lines are in Midi Out")

    # Midi Out > Loopback, then Send.
    out_menu = find(menu_bar, pyatspi.ROLE_MENU_ITEM, "Midi Out")
    loopback = find(out_menu, pyatspi.ROLE_MENU_ITEM, "Loopback")
    check(loopback is not None, "Midi Out lists the Loopback")
    if loopback is not None:
        press(loopback)
        wait_for("the Loopback to open", lambda: "Loopback" in (status_text(app) or ""))
        press(find(app, pyatspi.ROLE_PUSH_BUTTON, "Send (F4)"))
        sent = wait_for("the Send", lambda: status_text(app) == "Sys Ex was sent succesfully.")
        check(sent is not None, f"status line after Send reads {status_text(app)!r}")

    # Drag b.syx then a.syx from another program onto Midi Out with the real pointer.
    memo = pane(app, "Midi Out")
    box = memo.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    target = (box.x + box.width // 2, box.y + box.height // 2)
    source = subprocess.Popen([DRAG_SOURCE, path_b, path_a], stdout=subprocess.PIPE, text=True)
    check(source.stdout.readline().strip() == "ready", "the drag source is up")
    time.sleep(0.5)

    xdotool("mousemove", 75, 50)
    time.sleep(0.2)
    xdotool("mousedown", 1)
    time.sleep(0.3)
    steps = 20
    for i in range(1, steps + 1):
        xdotool("mousemove", 75 + (target[0] - 75) * i // steps, 50 + (target[1] - 50) * i // steps)
        time.sleep(0.05)
    time.sleep(0.3)
    xdotool("mouseup", 1)
    outcome = source.stdout.readline().strip()
    check(outcome == "drop accepted", f"the drag source reports {outcome!r}")
    dropped = f"{path_a} was loaded succesfully."
    expected = "\n".join([lines_a, lines_b, lines_a])
    check(wait_for("the dropped files", lambda: text_of(pane(app, "Midi Out")) == expected) is not None,
          f"the dropped files' lines follow the pane's, in the order dragged: {text_of(pane(app, 'Midi Out'))!r}")
    check(status_text(app) == dropped, f"status line after the drop reads {status_text(app)!r}")
    source.terminate()
    source.wait()

    # Help > About, then Escape on the real keyboard closes it.
    def about_showing():
        for i in range(app.childCount):
            window = app.getChildAtIndex(i)
            if window is not None and window.name == "About Tolmar's Trevlo":
                return window.getState().contains(pyatspi.STATE_SHOWING)
        return False

    about = find(find(menu_bar, pyatspi.ROLE_MENU_ITEM, "Help"), pyatspi.ROLE_MENU_ITEM, "About")
    press(about)
    check(wait_for("the About window", about_showing) is not None,
          "Help > About shows a window titled \"About Tolmar's Trevlo\"")
    time.sleep(0.3)
    xdotool("key", "Escape")
    check(wait_for("the About window to close", lambda: not about_showing()) is not None,
          "Escape closes the About window")

    # File > Close ends the program like its close box.
    file_menu = find(menu_bar, pyatspi.ROLE_MENU_ITEM, "File")
    close = find(file_menu, pyatspi.ROLE_MENU_ITEM, "Close")
    check(close is not None, "File lists Close")
    if close is not None:
        press(close)
    try:
        code = program.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        code = "still running"
    check(code == 0, f"Trevlo ended with {code} after File > Close")
finally:
    if program.poll() is None:
        program.kill()
    output = program.communicate()[0].decode(errors="replace")
    if failures and output:
        print("Trevlo's output:\n" + output)
    xvfb.terminate()
    xvfb.wait()

finish("desktop session")
