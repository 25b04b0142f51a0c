"""What the AT-SPI session scripts share: a private Xvfb (and openbox), Trevlo's accessible
tree, waiting for it to change, and checks that are counted and printed.

Import it only after choosing the environment: start_display() sets DISPLAY and the variables
that make Qt speak AT-SPI, and pyatspi is imported after that.
"""
import os
import subprocess
import sys
import time

TIMEOUT = 30.0
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def start_xvfb(screen="1024x768"):
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen + "x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            sys.exit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return server, ":" + number.decode().strip()


def start_display(config_home, screen="1024x768"):
    """Xvfb with the environment Trevlo and the accessibility bridge need; answers the server."""
    xvfb, display = start_xvfb(screen)
    os.environ.update({
        "DISPLAY": display,
        "QT_QPA_PLATFORM": "xcb",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "QT_ACCESSIBILITY": "1",
        "XDG_CONFIG_HOME": config_home,
        "NO_AT_BRIDGE": "0",
    })
    os.environ.pop("WAYLAND_DISPLAY", None)
    return xvfb


def start_openbox(work):
    """Openbox with its own configuration, never the user's; answers once it manages the screen."""
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, XDG_CONFIG_HOME=work),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                               capture_output=True, text=True)
        if "window id" in probe.stdout:
            return wm
        time.sleep(0.05)
    sys.exit("openbox did not start")


def wait_for(what, probe, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
        except Exception as error:  # the tree changes under us while the window starts
            last = error
        if last and not isinstance(last, Exception):
            return last
        time.sleep(0.1)
    print(f"timed out waiting for {what} (last: {last!r})", flush=True)
    return None


def walk(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def find(root, role, name=None):
    for node in walk(root):
        if node.getRole() == role and (name is None or node.name == name):
            return node
    return None


def application(pyatspi, pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("press", "Press", "click", "toggle", "SetFocus"):
        if wanted in names:
            return action.doAction(names.index(wanted))
    return action.doAction(0)


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def finish(name):
    print(f"{name}: all checks passed" if not failures else f"{len(failures)} checks failed")
    sys.exit(1 if failures else 0)
