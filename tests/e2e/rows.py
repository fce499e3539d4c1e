#!/usr/bin/env python3
"""End-to-end scenarios of a long list: scrolling it, and using it with the
keyboard alone.  Run inside tests/sandbox-run with the install stage seeded:

    sandbox-run --stage STAGE -- rows.py NAME --stage STAGE --shots DIR \
        --source SOURCE_DIR [--eager DIR]

--eager names the output of eager.cmake: a build of the panel from before
rows were made as they come into view, whose screenshots are the reference.
"""

import argparse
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
    every blacklisted_every-th one is blacklisted."""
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
                       MARKER if i % blacklisted_every == 2 else "Exec=app-%02d" % i))
        paths.append(path)
    return paths


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def first_exec(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.split("=", 1)[0] == "Exec":
                return line.rstrip("\n")
    return None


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
            # shows the list either as before the step or as the reference
            # shows it after the step: never a row missing or half made.
            before = reference[i - 1] if i else reference[0]
            end = time.monotonic() + 5
            while True:
                img = window_image(session, panel)
                if img.data == reference[i].data:
                    break
                if img.data != before.data:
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


SCENARIOS = {"scroll": scenario_scroll}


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
