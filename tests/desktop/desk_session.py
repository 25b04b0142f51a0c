#!/usr/bin/python3
"""The window as a desk to work at, read by a screen reader's bridge (AT-SPI) on a private
1280 x 1024 Xvfb under openbox: the message list opens beside the panes and never over them,
at the starting size (the window grows and gives the width back) and on a window that fills
the screen (the list takes its share); the menu bar holds every command of a pane's context
menu, and the context menu of an empty pane offers only what it can do; a status sentence
longer than the line is read out whole.

Run under dbus-run-session.

    desk_session.py TREVLO
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_session import (application, check, find, finish, press, start_display,  # noqa: E402
                           start_openbox, wait_for, walk, xdotool)

TREVLO = sys.argv[1]
SCREEN = (1280, 1024)
work = tempfile.TemporaryDirectory()
xvfb = start_display(os.path.join(work.name, "config"), "%dx%d" % SCREEN)
wm = start_openbox(work.name)

import pyatspi  # noqa: E402  (after DISPLAY: the bridge finds its bus through the session)
from gi.repository import GLib  # noqa: E402

# A file whose path makes the status line's report longer than the line at the starting width.
folder = os.path.join(work.name, "Roland D-50 factory banks, as the synthesizer sent them in May")
os.makedirs(folder)
path = os.path.join(folder, "bank A.syx")
with open(path, "wb") as f:
    f.write(bytes.fromhex("F04110421240007F0041F7"))


def box(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def showing(node):
    return node is not None and node.getState().contains(pyatspi.STATE_SHOWING)


def status_text(app):
    bar = find(app, pyatspi.ROLE_STATUS_BAR, "Status line")
    label = find(bar, pyatspi.ROLE_LABEL) if bar else None
    return label


def menu_entries(menu):
    """(name, sensitive) of a menu's entries, separators left out."""
    entries = []
    for i in range(menu.childCount):
        item = menu.getChildAtIndex(i)
        if item.getRole() != pyatspi.ROLE_SEPARATOR:
            entries.append((item.name, item.getState().contains(pyatspi.STATE_SENSITIVE)))
    return entries


def context_menu_of(node):
    """Right-clicks node's middle with the real pointer; answers the menu that opened, read
    while it is open, and closes it. A popup is not among the application's children until
    the tree is read again, so it is caught as it shows."""
    opened = []

    def on_event(event):
        source = event.source
        if source is not None and source.getRole() == pyatspi.ROLE_POPUP_MENU:
            opened.append(source)

    events = ("object:state-changed:showing", "window:create")
    pyatspi.Registry.registerEventListener(on_event, *events)
    x, y, w, h = box(node)
    xdotool("mousemove", x + w // 2, y + h // 2)
    xdotool("click", 3)
    deadline = time.monotonic() + 10
    context = GLib.MainContext.default()
    entries = None
    while time.monotonic() < deadline and entries is None:
        context.iteration(False)
        for menu in opened:
            try:
                if showing(menu) and menu.childCount > 0:
                    entries = menu_entries(menu)
            except Exception:  # an earlier popup already gone
                pass
        time.sleep(0.01)
    pyatspi.Registry.deregisterEventListener(on_event, *events)
    xdotool("key", "Escape")
    return entries


def stable(probe, what):
    """The value probe gives twice in a row, a quarter of a second apart: the window manager
    has finished placing the window."""
    last = [None]

    def settled():
        now = probe()
        same = now == last[0]
        last[0] = now
        time.sleep(0.25)
        return now if same else None

    return wait_for(what, settled)


program = None
try:
    program = subprocess.Popen([TREVLO, path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    app = wait_for("Trevlo on the accessibility bus",
                   lambda: (a := application(pyatspi, program.pid))
                   and find(a, pyatspi.ROLE_STATUS_BAR, "Status line") and a)
    check(app is not None, "Trevlo's window is on the accessibility bus")
    if app is None:
        raise SystemExit(1)

    # The whole report, however much of it the line shows at the starting width.
    loaded = f"{path} was loaded succesfully."
    label = wait_for("the report of the start-up file",
                     lambda: (s := status_text(app)) and s.name == loaded and s)
    check(label is not None, "the status line's label reads the whole report")
    if label is not None:
        check(box(label)[2] < len(loaded) * 4,
              f"the report is longer than the line ({box(label)[2]} px for {len(loaded)} characters)")

    # The splash goes after three seconds; it would take the clicks below.
    def splash_gone():
        return all(app.getChildAtIndex(i).name != "About Tolmar's Trevlo"
                   or not showing(app.getChildAtIndex(i)) for i in range(app.childCount))

    check(wait_for("the splash to go", splash_gone) is not None, "the splash window went")

    frame = find(app, pyatspi.ROLE_FRAME, "Trevlo")
    memo = find(app, pyatspi.ROLE_TEXT, "Midi Out")
    incoming = find(app, pyatspi.ROLE_TEXT, "Midi In")

    def layout():
        return box(frame), box(memo), box(incoming)

    def list_dock():
        dock = find(app, pyatspi.ROLE_FRAME, "Messages")
        return dock if showing(dock) else None

    def panes_readable(m, i, what):
        check(m[2] >= 120 and m[3] >= 80 and i[2] >= 120 and i[3] >= 80,
              f"{what}: both panes at least 120 x 80 (Midi Out {m[2]} x {m[3]}, Midi In {i[2]} x {i[3]})")

    def list_beside(dock, f, i, what):
        lx, ly, lw, lh = box(dock)
        check(lx >= i[0] + i[2], f"{what}: the list ({lx}..{lx + lw}) stands right of Midi In (ends at {i[0] + i[2]})")
        check(lx + lw <= f[0] + f[2] and f[0] >= 0 and f[0] + f[2] <= SCREEN[0],
              f"{what}: the list inside the window ({f[0]}..{f[0] + f[2]}) and the window on the screen")
        return lw

    # At the starting size: F6 in Midi In widens the window by the list and keeps the panes.
    f0, m0, i0 = stable(layout, "the window at its starting size")
    xdotool("mousemove", i0[0] + i0[2] // 2, i0[1] + i0[3] // 2)
    xdotool("click", 1)
    time.sleep(0.3)
    xdotool("key", "F6")
    dock = wait_for("the message list", list_dock)
    check(dock is not None, "F6 shows the message list")
    if dock is not None:
        wait_for("the window to grow", lambda: box(frame)[2] > f0[2])
        f1, m1, i1 = stable(layout, "the window with the list")
        check((m1[2], m1[3], i1[2], i1[3]) == (m0[2], m0[3], i0[2], i0[3]),
              f"starting size: the panes keep their sizes ({m0} {i0} -> {m1} {i1})")
        lw = list_beside(dock, f1, i1, "starting size")
        check(lw <= f1[2] - f0[2] <= lw + 10,
              f"starting size: the window grew by the list's width ({f0[2]} -> {f1[2]}, list {lw})")
        tabs = find(dock, pyatspi.ROLE_PAGE_TAB_LIST)
        check(tabs is not None and tabs.name == "In", f"the list opens on the focused pane's tab ({tabs.name if tabs else None})")
        xdotool("key", "F6")
        check(wait_for("the list to close", lambda: list_dock() is None) is not None, "F6 again hides the list")
        f2, m2, i2 = stable(layout, "the window without the list")
        check(f2[2] == f0[2] and (m2[2], i2[2]) == (m0[2], i0[2]),
              f"the window gives the list's width back ({f1[2]} -> {f2[2]}, at first {f0[2]})")

    # A window that fills the screen: the outgoing pane keeps its width, the incoming one takes
    # what was gained, and the list takes its share of the window without hiding a pane.
    windows = subprocess.run(["xdotool", "search", "--name", "^Trevlo$"], capture_output=True, text=True).stdout.split()
    # The window manager's border stays on the screen too.
    xdotool("windowmove", windows[0], 0, 0)
    xdotool("windowsize", windows[0], SCREEN[0] - 10, SCREEN[1] - 40)
    wait_for("the window to fill the screen", lambda: box(frame)[2] >= SCREEN[0] - 30)
    f3, m3, i3 = stable(layout, "the window on the whole screen")
    check(m3[2] == m0[2] and i3[2] > i0[2],
          f"a wider window widens Midi In only (Midi Out {m0[2]} -> {m3[2]}, Midi In {i0[2]} -> {i3[2]})")
    xdotool("key", "F6")
    dock = wait_for("the message list", list_dock)
    check(dock is not None, "F6 shows the list on a full screen")
    if dock is not None:
        f4, m4, i4 = stable(layout, "the full window with the list")
        check(f4[2] == f3[2], f"full screen: the window keeps its width ({f3[2]} -> {f4[2]})")
        panes_readable(m4, i4, "full screen")
        list_beside(dock, f4, i4, "full screen")
        xdotool("key", "F6")
        wait_for("the list to close", lambda: list_dock() is None)

    # The menu bar has every command that a pane's context menu adds, under the same names.
    menu_bar = find(app, pyatspi.ROLE_MENU_BAR)
    messages = find(find(menu_bar, pyatspi.ROLE_MENU_ITEM, "Messages"), pyatspi.ROLE_POPUP_MENU)
    bar_entries = [name for name, _ in menu_entries(messages)] if messages else []
    check(bar_entries == ["Show messages", "Send selected", "Save selected as...", "Copy selected",
                          "Fix checksum"], f"the menu bar's Messages menu reads {bar_entries}")
    keys = {}
    for i in range(messages.childCount if messages else 0):
        item = messages.getChildAtIndex(i)
        action = item.queryAction() if item.getRole() == pyatspi.ROLE_MENU_ITEM else None
        keys[item.name] = action.getKeyBinding(0) if action and action.nActions else ""
    check(keys.get("Show messages") == "F6" and keys.get("Send selected") == "F5",
          f"the menu bar shows the keys F6 and F5 ({keys})")
    out_menu = find(find(menu_bar, pyatspi.ROLE_MENU_ITEM, "Midi Out"), pyatspi.ROLE_POPUP_MENU)
    out_entries = [name for name, _ in menu_entries(out_menu)] if out_menu else []
    check("Pacing..." in out_entries and "Stop sending" in out_entries,
          f"Midi Out holds Pacing... and Stop sending ({out_entries})")

    # Midi In is empty and the list closed: of its commands only opening the list can do anything.
    entries = context_menu_of(incoming)
    check(entries is not None, "right-clicking Midi In opens its context menu")
    if entries is not None:
        ours = entries[-len(bar_entries):] if bar_entries else []
        check([name for name, _ in ours] == bar_entries,
              f"the context menu ends in the menu bar's Messages entries ({ours})")
        check(ours and ours[0][1] and not any(on for _, on in ours[1:]),
              f"on an empty pane only Show messages is enabled ({ours})")

    file_menu = find(menu_bar, pyatspi.ROLE_MENU_ITEM, "File")
    press(find(file_menu, pyatspi.ROLE_MENU_ITEM, "Close"))
    try:
        code = program.wait(timeout=30)
    except subprocess.TimeoutExpired:
        code = "still running"
    check(code == 0, f"Trevlo ended with {code} after File > Close")
finally:
    if program is not None and program.poll() is None:
        program.kill()
    output = program.communicate()[0].decode(errors="replace") if program else ""
    if output.strip():
        print("Trevlo's output:\n" + output)
    wm.terminate()
    wm.wait()
    xvfb.terminate()
    xvfb.wait()

finish("desk session")
