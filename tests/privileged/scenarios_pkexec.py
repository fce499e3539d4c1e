#!/usr/bin/env python3
"""The panel as a plain user in a real X session, blacklisting through the
real pkexec and polkitd.  Runs inside tests/privileged/polkit-run, which
provides the test users, the bus, polkitd with the test rules and the staged
install at its fixed paths:

    polkit-run --stage STAGE -- scenarios_pkexec.py NAME --shots DIR --source SOURCE_DIR
"""

import argparse
import os
import pwd
import re
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import scenarios as sc  # noqa: E402
import xsession as xs  # noqa: E402
from xsession import check, log  # noqa: E402

ACTION = "org.tessavor.programcontrol.change-file"


class PolkitLog:
    """polkitd's output from now on: what the test rules decided."""

    def __init__(self):
        self.path = os.environ["VEKPC_POLKIT_LOG"]
        self.start = os.path.getsize(self.path)

    def answers(self, user):
        with open(self.path, encoding="utf-8", errors="replace") as f:
            f.seek(self.start)
            lines = f.read().splitlines()
        prefix = "vekpc-test: %s %s " % (user, ACTION)
        return [line.rsplit(": ", 1)[1] for line in lines if line.startswith(prefix)]


def entry_state(path):
    st = os.stat(path)
    return st.st_uid, st.st_gid, st.st_mode & 0o7777


def start_panel_as(session, user):
    uid = pwd.getpwnam(user).pw_uid
    home = os.path.join(os.environ["VEKPC_HOMES"], user)
    return sc.start_panel(session, user=uid, env={"HOME": home})


def root_entries():
    entries = sc.base_fixtures()
    for p in entries.values():
        check(entry_state(p) == (0, 0, 0o644), "%s is root's, mode 644"
              % os.path.basename(p))
    st = os.stat(sc.APPS)
    check((st.st_uid, st.st_mode & 0o7777) == (0, 0o755), "%s is root's, mode 755" % sc.APPS)
    return entries


def scenario_allowed():
    entries = root_entries()
    sc.need_suite_program(sc.CHANGE_SCRIPT)
    saved = {n: xs.read_bytes(p) for n, p in entries.items()}
    listing = sorted(os.listdir(sc.APPS))
    alpha = entries["alpha.desktop"]
    session = sc.start_session("pkexec-allowed")
    try:
        panel, geo = start_panel_as(session, "vekpc-allow")
        polkit = PolkitLog()
        xs.click(*sc.switch_centre(geo, 0))
        xs.wait_until(lambda: xs.first_exec(alpha) == sc.MARKER, 15,
                      "the change program to mark alpha through pkexec")
        img = session.wait_shot("alpha-on", lambda im: sc.switch_state(im, geo, 0) == "on", 10,
                                "alpha's switch shows on")
        check(polkit.answers("vekpc-allow") == ["yes"],
              "polkit was asked once for the panel's action and allowed it (saw %s)"
              % polkit.answers("vekpc-allow"))
        check(sc.switch_state(img, geo, 1) == "off" and sc.switch_state(img, geo, 2) == "off",
              "the other switches stay off")
        check(entry_state(alpha) == (0, 0, 0o644), "alpha stays root's, mode 644")
        for n in ("beta.desktop", "gamma.desktop"):
            check(xs.read_bytes(entries[n]) == saved[n], "%s is unchanged" % n)

        polkit = PolkitLog()
        xs.click(*sc.switch_centre(geo, 0))
        xs.wait_until(lambda: xs.read_bytes(alpha) == saved["alpha.desktop"], 15,
                      "the change program to restore alpha through pkexec")
        session.wait_shot("alpha-off", lambda im: sc.switch_state(im, geo, 0) == "off", 10,
                          "alpha's switch shows off again")
        check(polkit.answers("vekpc-allow") == ["yes"],
              "polkit allowed the delete too (saw %s)" % polkit.answers("vekpc-allow"))
        check(xs.read_bytes(alpha) == saved["alpha.desktop"], "alpha is restored byte for byte")
        check(sorted(os.listdir(sc.APPS)) == listing, "no file left behind in %s" % sc.APPS)
        panel.proc.terminate()
    finally:
        session.stop()


def scenario_denied():
    entries = root_entries()
    sc.need_suite_program(sc.CHANGE_SCRIPT)
    saved = {n: xs.read_bytes(p) for n, p in entries.items()}
    listing = sorted(os.listdir(sc.APPS))
    session = sc.start_session("pkexec-denied")
    try:
        panel, geo = start_panel_as(session, "vekpc-deny")
        before = session.shot("before-press")
        check(sc.switch_state(before, geo, 0) == "off", "alpha's switch starts off")
        polkit = PolkitLog()
        xs.click(*sc.switch_centre(geo, 0))
        xs.wait_until(lambda: "finish" in panel.stderr(), 30, "the change request to end")
        # The release follows the press at once; give the repaint a moment.
        time.sleep(0.5)
        xs.move(geo["x"] + 200, geo["y"] + 560)
        time.sleep(0.3)
        img = session.shot("after-press")
        log("change program said:", "; ".join(
            line for line in panel.stderr().splitlines() if line.startswith("change_file.sh:")
            or "pkexec" in line.lower() or "authoriz" in line.lower()))
        check(re.search(r'^"alpha.desktop" ?\ntrue ?\nadd ?$', panel.stderr(), re.M),
              "the press reached alpha's switch and asked for \"add\"")
        check(polkit.answers("vekpc-deny") == ["no"],
              "polkit was asked for the panel's action and refused it (saw %s)"
              % polkit.answers("vekpc-deny"))
        check(sc.switch_state(img, geo, 0) == "off", "alpha's switch stays off")
        for n, p in entries.items():
            check(xs.read_bytes(p) == saved[n], "%s is unchanged" % n)
            check(entry_state(p) == (0, 0, 0o644), "%s stays root's, mode 644" % n)
        check(sorted(os.listdir(sc.APPS)) == listing, "no file was added to or removed from %s"
              % sc.APPS)
        check(sc.list_area(img, geo) == sc.list_area(before, geo),
              "the list area looks exactly as before the press")
        check(panel.proc.poll() is None, "the panel still runs")
        panel.proc.terminate()
    finally:
        session.stop()


SCENARIOS = {"allowed": scenario_allowed, "denied": scenario_denied}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--shots", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    if not os.environ.get("VEKPC_POLKIT_LOG"):
        sys.exit("scenarios_pkexec.py runs inside tests/privileged/polkit-run")
    # The shared helpers start the staged panel and read the source's images.
    sc.args = argparse.Namespace(stage=os.environ["VEKPC_STAGE"], shots=args.shots,
                                 source=args.source)
    name = "pkexec-" + args.scenario
    os.makedirs(os.path.join(args.shots, "logs"), exist_ok=True)
    for old in os.listdir(args.shots):
        if old.startswith(name + "-") and old.endswith(".png"):
            os.remove(os.path.join(args.shots, old))
    started = time.monotonic()
    xs.main_guard(SCENARIOS[args.scenario])
    log("scenario %s passed in %.1f s" % (name, time.monotonic() - started))


if __name__ == "__main__":
    main()
