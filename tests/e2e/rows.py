#!/usr/bin/env python3
"""End-to-end scenarios of a long list: scrolling it, and using it with the
keyboard alone.  Run inside tests/sandbox-run with the install stage seeded:

    sandbox-run --stage STAGE -- rows.py NAME --stage STAGE --shots DIR \
        --source SOURCE_DIR [--eager DIR]

--eager names the output of eager.cmake: a build of the panel from before
rows were made as they come into view, whose screenshots are the reference.
"""

import argparse
import json
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession as xs  # noqa: E402
from xsession import check, log, Failure  # noqa: E402

APPS = "/usr/share/applications"
PIXMAPS = "/usr/share/pixmaps"
MARKER = "Exec=warning_dialog"
SKIP = 77

COLOURS = [(0xD0, 0x20, 0x20), (0x20, 0x40, 0xD0), (0xC0, 0x00, 0xC0), (0x20, 0xA0, 0x40)]
COMMENTS = ["Short", "A comment long enough to wrap onto a second line of the row",
            "Medium length comment", "Another comment that needs two lines to be shown"]

args = None


class Skip(Exception):
    """The scenario cannot run here; the message says why."""


# --- fixtures ---------------------------------------------------------------

def write_entries(count, blacklisted_every=5):
    """count entries in name order, with four icons and comments in turn;
    every blacklisted_every-th one is blacklisted, from the third; None:
    none."""
    for i, colour in enumerate(COLOURS):
        xs.run("convert", "-size", "32x32", "xc:" + xs.hexcol(colour),
               "%s/icon-%d.png" % (PIXMAPS, i))
    paths = []
    for i in range(count):
        path = os.path.join(APPS, "app-%02d.desktop" % i)
        with open(path, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Application %02d\nComment=%s\n"
                    "Icon=icon-%d\n%s\n"
                    % (i, COMMENTS[i % 4], i % 4,
                       MARKER if blacklisted_every and i % blacklisted_every == 2 else "Exec=app-%02d" % i))
        paths.append(path)
    return paths


# --- the panel's window -----------------------------------------------------

def window_image(session, panel, label=None):
    """The panel's window alone, as the screen shows it; kept when labelled."""
    if label:
        session.step += 1
        path = os.path.join(session.shots, "%s-%02d-%s.png" % (session.name, session.step, label))
    else:
        path = os.path.join(session.logdir, "%s-poll.png" % session.name)
    xs.run("import", "-window", str(panel.wid), path)
    return xs.Image(path)


def start(session, binary, label):
    panel = xs.Panel(session, binary, label)
    geo = panel.window()
    xs.wait_until(lambda: xs.close_to(window_image(session, panel).px(200, 80), xs.GREEN),
                  10, "the %s panel's green strip is painted" % label)
    # The window manager gives the new window the keyboard.
    xs.wait_until(lambda: xs.run("xdotool", "getwindowfocus").strip() == str(panel.wid), 10,
                  "the %s panel has the keyboard focus" % label)
    return panel, geo


def settled(session, panel):
    """The window once two screenshots a moment apart agree."""
    last = window_image(session, panel)
    for _ in range(20):
        time.sleep(0.1)
        img = window_image(session, panel)
        if img.data == last.data:
            return img
        last = img
    raise Failure("the window did not settle")


def between(img, before, after):
    """Whether every pixel shows what it showed before or what it shows
    after: the screen caught while the panel's window was being copied to it,
    rectangle by rectangle. A row missing for a frame shows neither."""
    if not (img.w == before.w == after.w and img.h == before.h == after.h):
        return False
    a, b, c = img.data, before.data, after.data
    for i in range(0, len(a), 3):
        pixel = a[i:i + 3]
        if pixel != b[i:i + 3] and pixel != c[i:i + 3]:
            return False
    return True


def save_diff(session, a, b, label):
    out = os.path.join(session.logdir, "%s-diff-%s.png" % (session.name, label))
    subprocess.run(["compare", a.path, b.path, out], capture_output=True)
    return out


# --- scenarios --------------------------------------------------------------

def scroll_steps(geo):
    """What a person does to scroll from the top to the bottom and back: the
    wheel a notch at a time, the scroll bar dragged, and the keys. Each step
    is a label, its actions, and for Home and End, which the reference build
    did not know, what brings the reference to the same place."""
    list_x, list_y = geo["x"] + 200, geo["y"] + 300
    bar_x = geo["x"] + xs.VIEW_X + 416 - 6
    to_top = [("wheel", 4, 40)]
    to_bottom = [("wheel", 5, 40)]
    steps = [("start", [], None)]
    steps += [("wheel-down-%02d" % i, [("move", list_x, list_y), ("wheel", 5, 1)], None)
              for i in range(34)]
    steps.append(("wheel-at-bottom", [("wheel", 5, 1)], None))
    steps += [("wheel-up-%02d" % i, [("wheel", 4, 1)], None) for i in range(6)]
    steps.append(("key-home", [("key", "Home")], to_top))
    # With the list at its top the handle is just below the bar's up arrow.
    steps.append(("bar-press", [("move", bar_x, geo["y"] + xs.VIEW_Y + 26), ("down",)], None))
    steps += [("bar-drag-%02d" % i, [("move", bar_x, geo["y"] + xs.VIEW_Y + 26 + 45 * i)], None)
              for i in range(1, 10)]
    steps.append(("bar-release", [("up",)], None))
    # Back over the list, where the wheel turns it.
    steps.append(("pointer-on-list", [("move", list_x, list_y)], None))
    steps += [("key-pageup-%d" % i, [("key", "Prior")], None) for i in range(3)]
    steps += [("key-up-%d" % i, [("key", "Up")], None) for i in range(4)]
    steps += [("key-end", [("key", "End")], to_bottom)]
    steps += [("key-pageup-again-%d" % i, [("key", "Prior")], None) for i in range(2)]
    steps += [("key-home-again", [("key", "Home")], to_top)]
    steps += [("key-pagedown-%d" % i, [("key", "Next")], None) for i in range(2)]
    steps += [("key-down-%d" % i, [("key", "Down")], None) for i in range(3)]
    return steps


def perform(actions):
    for action in actions:
        kind = action[0]
        if kind == "move":
            xs.move(action[1], action[2])
        elif kind == "wheel":
            xs.run("xdotool", "click", "--repeat", str(action[2]), "--delay", "10",
                   str(action[1]))
        elif kind == "down":
            xs.press()
        elif kind == "up":
            xs.release()
        elif kind == "key":
            xs.run("xdotool", "key", action[1])


def scenario_scroll():
    unavailable = os.path.join(args.eager, "unavailable")
    if os.path.exists(unavailable):
        with open(unavailable) as f:
            raise Skip("no reference build: " + f.read().strip())
    eager = os.path.join(args.eager, "build/src/vek-programcontrol")
    check(os.access(eager, os.X_OK), "the reference build of the panel exists")
    write_entries(30)
    session = xs.Session(args.shots, "scroll")
    for old in os.listdir(session.logdir):
        if old.startswith("scroll-eager-"):
            os.remove(os.path.join(session.logdir, old))
    session.start()
    try:
        # The reference: the panel that makes every row at start.
        panel, geo = start(session, eager, "eager")
        steps = scroll_steps(geo)
        reference = []
        for label, actions, eager_actions in steps:
            perform(actions if eager_actions is None else eager_actions)
            time.sleep(0.1)
            reference.append(settled(session, panel))
            os.replace(reference[-1].path, os.path.join(
                session.logdir, "scroll-eager-%02d-%s.png" % (len(reference), label)))
            reference[-1].path = os.path.join(
                session.logdir, "scroll-eager-%02d-%s.png" % (len(reference), label))
        check(reference[0].data != reference[34].data and reference[35].data != reference[36].data,
              "the reference scrolled down and up again")
        panel.proc.terminate()
        panel.wait_exit()
        xs.move(geo["x"] + 100, geo["y"] + 60)

        panel, geo2 = start(session, os.path.join(args.stage, "usr/bin/vek-programcontrol"),
                            "lazy")
        check((geo2["x"], geo2["y"]) == (geo["x"], geo["y"]), "both panels open at one place")
        for i, (label, actions, _) in enumerate(steps):
            perform(actions)
            # Every screenshot, from the first taken right after the step,
            # shows each pixel either as before the step or as the reference
            # shows it after the step: never a row missing or half made.
            before = reference[i - 1] if i else reference[0]
            end = time.monotonic() + 5
            while True:
                img = window_image(session, panel)
                if img.data == reference[i].data:
                    break
                if img.data != before.data and not between(img, before, reference[i]):
                    kept = window_image(session, panel, label + "-differs")
                    raise Failure("after step %s the window differs from the reference "
                                  "(%s, diff %s)" % (label, kept.path,
                                                     save_diff(session, kept, reference[i],
                                                               label)))
                if time.monotonic() > end:
                    raise Failure("after step %s the window stayed as before" % label)
            log("ok: step %s looks as the reference" % label)
        window_image(session, panel, "lazy-last")
        check(True, "all %d steps looked as the reference" % len(steps))
        panel.proc.terminate()
    finally:
        session.stop()


# --- the keyboard alone, and what a screen reader learns -------------------

def bundle(name):
    return xs.Image(os.path.join(args.source, "resources/images", name), background="white")


def switch_shows(img, row, part=False):
    """'on', 'off' or None: which picture a row's switch shows in a window image."""
    x = xs.VIEW_X + (xs.PART_SWITCH_X if part else xs.ALL_SWITCH_X)
    y = xs.VIEW_Y + xs.ROW_PITCH * row + xs.SWITCH_Y
    seen = img.region(x, y, xs.SWITCH_W, xs.SWITCH_H)
    d_on = xs.mean_diff(seen, bundle("btn_on.png").region(0, 0, xs.SWITCH_W, xs.SWITCH_H))
    d_off = xs.mean_diff(seen, bundle("btn_off.png").region(0, 0, xs.SWITCH_W, xs.SWITCH_H))
    if min(d_on, d_off) > 6:
        return None
    return "on" if d_on < d_off else "off"


def changed_box(a, b):
    """The smallest rectangle (x, y, w, h) holding every pixel that differs."""
    xs_, ys = [], []
    for y in range(a.h):
        row_a = a.data[3 * a.w * y:3 * a.w * (y + 1)]
        row_b = b.data[3 * b.w * y:3 * b.w * (y + 1)]
        if row_a == row_b:
            continue
        ys.append(y)
        xs_ += [x for x in range(a.w) if row_a[3 * x:3 * x + 3] != row_b[3 * x:3 * x + 3]]
    if not ys:
        return None
    return (min(xs_), min(ys), max(xs_) - min(xs_) + 1, max(ys) - min(ys) + 1)


def start_session_bus(session):
    """A D-Bus session bus of the scenario's own, and on it the accessibility
    bus, which the panel finds there as on a desktop."""
    rfd, wfd = os.pipe()
    session._spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                    "--print-address=%d" % wfd], "dbus", pass_fds=(wfd,))
    os.close(wfd)
    with os.fdopen(rfd) as r:
        address = r.readline().strip()
    if not address:
        raise Failure("the session bus did not start")
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    log("session bus", address)
    # The accessibility bus, started by the scenario rather than through a
    # service file of the session bus, so it ends with the session.
    session._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], "at-spi")
    xs.wait_until(lambda: subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
         "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
        capture_output=True).returncode == 0, 10, "the accessibility bus")


def atspi():
    """What AT-SPI reports of the panel: the focused object and the check boxes."""
    # Debian's python3, which python3-pyatspi is installed for. libatspi
    # aborts while the accessibility bus that the session bus starts is not
    # up yet, so a failed probe is tried again for a while.
    probe = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_probe.py")
    end = time.monotonic() + 20
    while True:
        res = subprocess.run(["/usr/bin/python3", probe, xs.PANEL_CLASS], capture_output=True,
                             text=True, timeout=30)
        if res.returncode == 0:
            break
        if time.monotonic() > end:
            raise Failure("the AT-SPI probe failed (%d): %s" % (res.returncode,
                                                                 res.stderr.strip()))
        time.sleep(0.3)
    report = json.loads(res.stdout)
    if "error" in report:
        raise Failure("AT-SPI: " + report["error"])
    return report


def focused_is(name, role="check box", checked=None):
    """Waits until AT-SPI reports the focus on the named object; for the list
    (role "filler"), Qt reports it on the scroll area's viewport inside it."""
    last = []

    def pred():
        focused = atspi()["focused"]
        last[:] = [focused]
        if not focused or focused["role"] != role:
            return None
        if focused["name"] != name and not (
                role == "filler" and focused["parents"][:1] == ["filler:" + name]):
            return None
        return checked is None or focused["checked"] == checked
    what = "AT-SPI reports the focus on the %s %r%s" % (
        role, name, "" if checked is None else (" checked" if checked else " not checked"))
    try:
        xs.wait_until(pred, 10, what, interval=0.3)
    except Failure as e:
        raise Failure("%s; it reports %s" % (what, last[0] if last else e))
    check(True, what)


def keys(*names):
    for name in names:
        xs.run("xdotool", "key", name)
        time.sleep(0.05)


def scenario_keyboard():
    paths = write_entries(8, blacklisted_every=None)
    saved = {p: xs.read_bytes(p) for p in paths}
    app02 = paths[2]
    session = xs.Session(args.shots, "keyboard")
    session.start()
    try:
        start_session_bus(session)
        # Qt's bridge to AT-SPI, for the panel of this test only.
        panel = xs.Panel(session, os.path.join(args.stage, "usr/bin/vek-programcontrol"),
                         env={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        panel.window()
        xs.wait_until(lambda: xs.close_to(window_image(session, panel).px(200, 80), xs.GREEN),
                      10, "the panel's green strip is painted")
        xs.wait_until(lambda: xs.run("xdotool", "getwindowfocus").strip() == str(panel.wid),
                      10, "the panel has the keyboard focus")
        list_name = xs.ts_translation(args.source, "applications list")
        check_name = xs.ts_translation(args.source, "show not add list")
        unfocused = settled(session, panel)
        window_image(session, panel, "start")
        focused_is(list_name, role="filler")
        names = [c["name"] for c in atspi()["checkboxes"]]
        check(set("Application %02d" % i for i in range(5)) | {check_name} <= set(names),
              "AT-SPI names the switches after their applications and the check box after "
              "its label (%s)" % names)

        # Tab: the first switch, marked under its picture and nowhere else.
        keys("Tab")
        focused_is("Application 00", checked=False)
        report = atspi()
        first = report["focused"]
        box = [c for c in report["checkboxes"] if c["name"] == check_name][0]
        # Qt 5's bridge sends no checkable state, not even for its own check
        # box; the role says it. QAccessible's own checkable is a widget test.
        check(first["role"] == "check box" and first["showing"] and not first["checked"]
              and first["checkable"] == box["checkable"],
              "AT-SPI reads the switch as a showing check box, not checked, as it reads "
              "Qt's own check box (%s)" % first)
        marked = settled(session, panel)
        window_image(session, panel, "first-switch-focused")
        mark = (xs.VIEW_X + xs.ALL_SWITCH_X, xs.VIEW_Y + xs.SWITCH_Y + 22, xs.SWITCH_W, 2)
        check(changed_box(unfocused, marked) == mark,
              "the focused switch is marked below its picture only (%s, saw %s)"
              % (mark, changed_box(unfocused, marked)))
        keys("shift+Tab")
        focused_is(list_name, role="filler")
        check(settled(session, panel).data == unfocused.data,
              "with the list focused again the window looks as at the start")

        # Blacklist Application 02 with Space.
        keys("Tab", "Tab", "Tab")
        focused_is("Application 02", checked=False)
        keys("space")
        xs.wait_until(lambda: xs.first_exec(app02) == MARKER, 15, "the change script to mark it")
        img = xs.wait_until(lambda: (lambda im: im if switch_shows(im, 2) == "on" else None)(
            window_image(session, panel)), 10, "its switch to show on")
        window_image(session, panel, "app02-on")
        check(switch_shows(img, 1) == "off" and switch_shows(img, 3) == "off",
              "the switches beside it stay off")
        focused_is("Application 02", checked=True)

        # To the check box, past the two switches below and the back button.
        keys("Tab", "Tab", "Tab", "Tab")
        focused_is(check_name, checked=True)
        keys("space")
        img = xs.wait_until(lambda: (lambda im: im if switch_shows(im, 0, part=True) == "on"
                                     else None)(window_image(session, panel)),
                            15, "the blacklisted list to show one switch on")
        window_image(session, panel, "blacklisted-list")
        check(img.px(xs.VIEW_X + 200, xs.VIEW_Y + xs.ROW_PITCH + 40) == xs.WHITE,
              "Application 02 is the only blacklisted row")
        focused_is(check_name, checked=False)
        # Past min, close and the logo, the list, then its one switch.
        keys("Tab", "Tab", "Tab", "Tab", "Tab")
        focused_is("Application 02", checked=True)
        keys("Return")
        xs.wait_until(lambda: xs.read_bytes(app02) == saved[app02], 15,
                      "the change script to restore it")
        check(xs.read_bytes(app02) == saved[app02], "Application 02 is restored byte for byte")
        xs.wait_until(lambda: all(p == xs.WHITE for p in window_image(session, panel).region(
            xs.VIEW_X, xs.VIEW_Y, 416, 420)), 10, "the blacklisted list to be empty")
        window_image(session, panel, "blacklist-empty")
        focused_is(list_name, role="filler")

        # Back to all applications.
        keys("shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab")
        focused_is(check_name, checked=False)
        keys("space")
        img = xs.wait_until(lambda: (lambda im: im if switch_shows(im, 0) == "off" else None)(
            window_image(session, panel)), 15, "the all-applications list to be back")
        window_image(session, panel, "all-again")
        check([switch_shows(img, i) for i in range(5)] == ["off"] * 5, "every switch shows off")
        states = {c["name"]: c["checked"] for c in atspi()["checkboxes"]}
        check(states.get("Application 02") is False, "AT-SPI reads Application 02 not checked")
        for path in paths:
            check(xs.read_bytes(path) == saved[path], "%s is as it was" % os.path.basename(path))
        panel.proc.terminate()
    finally:
        session.stop()


SCENARIOS = {"scroll": scenario_scroll, "keyboard": scenario_keyboard}


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--stage", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--eager")
    args = parser.parse_args()
    if not os.environ.get("VEKPC_SANDBOX"):
        sys.exit("rows.py runs inside tests/sandbox-run")
    os.makedirs(os.path.join(args.shots, "logs"), exist_ok=True)
    for old in os.listdir(args.shots):
        if old.startswith(args.scenario + "-") and old.endswith(".png"):
            os.remove(os.path.join(args.shots, old))
    started = time.monotonic()
    try:
        xs.main_guard(SCENARIOS[args.scenario])
    except Skip as e:
        log("SKIPPED:", e)
        sys.exit(SKIP)
    log("scenario %s passed in %.1f s" % (args.scenario, time.monotonic() - started))


if __name__ == "__main__":
    main()
