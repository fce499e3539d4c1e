#!/usr/bin/env python3
"""End-to-end: a blacklisted entry started through real launchers (gtk-launch,
gio launch) shows the installed warning_dialog, in the user's language (the
catalogue under zh_CN, English under C.UTF-8 and en_US) and named after the
entry where the launcher says which one it started; it loads no GL driver;
each start writes one line to the system log, and Escape closes the window. Run inside
tests/sandbox-run with the install stage seeded:

    sandbox-run --stage STAGE -- blocked_start.py --stage STAGE --shots DIR \
        --source SOURCE_DIR
"""

import argparse
import ctypes
import os
import pwd
import socket
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession as xs  # noqa: E402
from xsession import check, log, Failure  # noqa: E402

ENTRY = "/usr/share/applications/gamma-player.desktop"
CHANGE_SCRIPT = "/usr/share/vek-tessavor/apps/vek-programcontrol/change_file.sh"
PR_SET_CHILD_SUBREAPER = 36

args = None


def ts_translation(context, source):
    root = ET.parse(os.path.join(args.source, "translations/zh_CN.ts")).getroot()
    for ctx in root.iter("context"):
        if ctx.findtext("name") != context:
            continue
        for msg in ctx.iter("message"):
            if msg.findtext("source") == source:
                return msg.findtext("translation")
    raise Failure("no translation of %r in context %s of zh_CN.ts" % (source, context))


def dialog_windows():
    out = xs.run("xdotool", "search", "--onlyvisible", "--classname", "warning_dialog",
                 check_rc=False)
    return [w for w in out.split() if xs.geometry(w)["mapped"]]


def receive_all(sock):
    got = []
    sock.setblocking(False)
    while True:
        try:
            got.append(sock.recv(65536).decode("utf-8", "replace"))
        except BlockingIOError:
            return got


def start_blocked(session, sock_path, label, launcher, lang):
    """Starts the entry through a launcher that sees a socket of this test as
    /dev/log; returns the warning window and its process id."""
    env = dict(os.environ, LANG=lang,
               PATH=os.path.join(args.stage, "usr/bin") + ":" + os.environ["PATH"])
    for name in ("LC_ALL", "LC_MESSAGES", "LANGUAGE", "QT_XCB_GL_INTEGRATION"):
        env.pop(name, None)
    # Files, not pipes: the dialog inherits them and outlives the launcher.
    out_path = os.path.join(session.logdir, "blocked-%s.log" % label)
    with open(out_path, "w") as out:
        rc = subprocess.run(
            ["bwrap", "--dev-bind", "/", "/", "--dev", "/dev", "--bind", sock_path,
             "/dev/log", "--"] + launcher,
            env=env, stdout=out, stderr=subprocess.STDOUT, timeout=20).returncode
    with open(out_path) as f:
        check(rc == 0, "%s started the entry (%s)" % (launcher[0], f.read().strip()))
    wid = xs.wait_until(dialog_windows, 20, "the warning window")[0]
    return wid, int(xs.run("xdotool", "getwindowpid", wid).strip())


def wait_ended(pid):
    deadline = time.monotonic() + 10
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        if time.monotonic() > deadline:
            raise Failure("warning_dialog did not end after Escape")
        time.sleep(0.1)


def scenario():
    with open(ENTRY, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Gamma Player\n"
                "Name[zh_CN]=伽马播放器\nExec=gamma-player %U\nIcon=gamma\n")
    xs.run(CHANGE_SCRIPT, "add", ENTRY)
    with open(ENTRY) as f:
        check("\nExec=warning_dialog\n" in f.read(), "the change script blacklisted the entry")

    user = pwd.getpwuid(os.getuid()).pw_name
    who = "blocked start: user %s (uid %d), " % (user, os.getuid())
    named = ts_translation("WarningDialog", "Tessavor: %1 blocked").replace("%1", "伽马播放器")
    general = ts_translation("WarningDialog", "Tessavor: application blocked")
    # gtk-launch finds the entry by its id and names it in
    # GIO_LAUNCHED_DESKTOP_FILE; gio launch reads the file on its own and
    # names none, which leaves the general text.
    gtk_launch = ["gtk-launch", os.path.basename(ENTRY)]
    launchers = [
        ("gtk-launch", gtk_launch, "zh_CN.UTF-8", named, who + "entry " + ENTRY),
        ("gio-launch", ["gio", "launch", ENTRY], "zh_CN.UTF-8", general, who + "unknown entry"),
        # English where the locale does not ask for Chinese.
        ("gtk-launch-en", gtk_launch, "en_US.UTF-8", "Tessavor: Gamma Player blocked",
         who + "entry " + ENTRY),
        ("gio-launch-C", ["gio", "launch", ENTRY], "C.UTF-8", "Tessavor: application blocked",
         who + "unknown entry"),
    ]

    # The dialog outlives the launcher, which only starts it: its exit status
    # comes to this driver when it is the subreaper.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    workdir = tempfile.mkdtemp(prefix="blocked-start.", dir=os.path.join(args.shots, "logs"))
    session = xs.Session(args.shots, "blocked")
    session.start()
    pid = None
    try:
        for label, launcher, lang, title, logged in launchers:
            sock_path = os.path.join(workdir, label + ".log-socket")
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            sock.bind(sock_path)
            wid, pid = start_blocked(session, sock_path, label, launcher, lang)
            seen = xs.run("xdotool", "getwindowname", wid).strip()
            check(seen == title, "%s: the window is titled %r (saw %r)" % (label, title, seen))
            # Drawn in software, as the panel: no GL driver (Mesa's, with LLVM).
            with open("/proc/%d/maps" % pid) as maps:
                drivers = sorted({line.split()[-1] for line in maps
                                  if "_dri.so" in line or "libLLVM" in line})
            check(not drivers, "%s: warning_dialog loads no GL driver (saw %s)"
                  % (label, ", ".join(drivers)))
            geo = xs.geometry(wid)
            session.wait_shot(label + "-shown", lambda im: sum(1 for p in im.region(
                geo["x"], geo["y"], geo["w"], geo["h"]) if max(p) < 110) > 200, 10,
                "%s: the window shows its texts" % label)

            xs.run("xdotool", "windowactivate", "--sync", wid, check_rc=False)
            xs.run("xdotool", "key", "--clearmodifiers", "Escape")
            xs.wait_until(lambda: not dialog_windows(), 10, "Escape to close the window")
            status = wait_ended(pid)
            pid = None
            check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
                  "%s: Escape closed warning_dialog, status 0 (%d)" % (label, status))
            lines = receive_all(sock)
            sock.close()
            check(len(lines) == 1 and lines[0].startswith("<85>") and
                  " warning_dialog[" in lines[0] and lines[0].endswith(logged),
                  "%s: one authpriv line ending %r (saw %r)" % (label, logged, lines))
        session.shot("closed")
    finally:
        if pid is not None:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        session.stop()


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--stage", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    if not os.environ.get("VEKPC_SANDBOX"):
        sys.exit("blocked_start.py runs inside tests/sandbox-run")
    os.makedirs(os.path.join(args.shots, "logs"), exist_ok=True)
    started = time.monotonic()
    xs.main_guard(scenario)
    log("scenario blocked passed in %.1f s" % (time.monotonic() - started))


if __name__ == "__main__":
    main()
