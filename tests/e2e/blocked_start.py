#!/usr/bin/env python3
"""End-to-end: a blacklisted entry started through real launchers (gtk-launch,
gio launch) shows the installed warning_dialog, in the user's language (the
catalogue under zh_CN, English under C.UTF-8 and en_US) and named after the
entry where the launcher says which one it started; it loads no GL driver;
each start writes one line to the system log, and Escape closes the window. The
administrator's message and help link show beside the suite's text, read back
through AT-SPI, with the sentence about the panel for the panel's block only. Run inside
tests/sandbox-run with the install stage seeded:

    sandbox-run --stage STAGE -- blocked_start.py --stage STAGE --shots DIR \
        --source SOURCE_DIR
"""

import argparse
import ctypes
import json
import os
import pwd
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession as xs  # noqa: E402
from xsession import check, log, Failure  # noqa: E402
from rows import start_session_bus  # noqa: E402

ENTRY = "/usr/share/applications/gamma-player.desktop"
CHANGE_SCRIPT = "/usr/share/vek-tessavor/apps/vek-programcontrol/change_file.sh"
PR_SET_CHILD_SUBREAPER = 36

args = None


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


def start_blocked(session, sock_path, label, launcher, lang, extra_env=None):
    """Starts the entry through a launcher that sees a socket of this test as
    /dev/log; returns the warning window and its process id."""
    env = dict(os.environ, LANG=lang,
               PATH=os.path.join(args.stage, "usr/bin") + ":" + os.environ["PATH"],
               **(extra_env or {}))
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


def close_with_escape(wid, pid):
    """Presses Escape in the warning window; its exit status once it ended."""
    xs.run("xdotool", "windowactivate", "--sync", wid, check_rc=False)
    xs.run("xdotool", "key", "--clearmodifiers", "Escape")
    xs.wait_until(lambda: not dialog_windows(), 10, "Escape to close the window")
    return wait_ended(pid)


def kill_left(pid):
    """Ends a warning_dialog that a failed check left open (None: none)."""
    if pid is None:
        return
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass


def scenario():
    with open(ENTRY, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Gamma Player\n"
                "Name[zh_CN]=伽马播放器\nExec=gamma-player %U\nIcon=gamma\n")
    xs.run(CHANGE_SCRIPT, "add", ENTRY)
    with open(ENTRY) as f:
        check("\nExec=warning_dialog\n" in f.read(), "the change script blacklisted the entry")

    user = pwd.getpwuid(os.getuid()).pw_name
    who = "blocked start: user %s (uid %d), " % (user, os.getuid())
    named = xs.ts_translation(args.source, "Tessavor: %1 blocked",
                              "WarningDialog").replace("%1", "伽马播放器")
    general = xs.ts_translation(args.source, "Tessavor: application blocked", "WarningDialog")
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
            drivers = xs.gl_drivers(pid)
            check(not drivers, "%s: warning_dialog loads no GL driver (saw %s)"
                  % (label, ", ".join(drivers)))
            geo = xs.geometry(wid)
            session.wait_shot(label + "-shown", lambda im: sum(1 for p in im.region(
                geo["x"], geo["y"], geo["w"], geo["h"]) if max(p) < 110) > 200, 10,
                "%s: the window shows its texts" % label)

            status = close_with_escape(wid, pid)
            pid = None
            check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
                  "%s: Escape closed warning_dialog, status 0 (%d)" % (label, status))
            lines = receive_all(sock)
            sock.close()
            check(len(lines) == 1 and lines[0].startswith("<85>") and
                  " warning_dialog[" in lines[0] and lines[0].endswith(logged),
                  "%s: one authpriv line ending %r (saw %r)" % (label, logged, lines))
        session.shot("closed")
        dbus_entry(session, workdir, who)
        administrator_words(session, workdir, who)
    finally:
        kill_left(pid)
        session.stop()


BUS_ENTRY = "/usr/share/applications/org.tessavor.Gamma.desktop"
BUS_SERVICE = "/usr/share/dbus-1/services/org.tessavor.Gamma.service"
SUITE_WARNING = "/usr/lib/vek-tessavor/warning_dialog"


def dbus_entry(session, workdir, who):
    """A D-Bus activatable entry and its session service file (the sandbox's
    folder): gtk-launch starts the blocked entry's Exec and pings its bus
    name, which the blocked service file answers with warning_dialog too. One
    window shows (the second start finds the first one's lock), the real
    program never starts, and both starts are logged."""
    record = os.path.join(workdir, "real-started")
    real = os.path.join(workdir, "real-gamma")
    with open(real, "w") as f:
        f.write("#!/bin/sh\necho started >>%s\n" % record)
    os.chmod(real, 0o755)
    with open(BUS_SERVICE, "w") as f:
        f.write("[D-BUS Service]\nName=org.tessavor.Gamma\nExec=%s\n" % real)
    with open(BUS_ENTRY, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Gamma Bus\nDBusActivatable=true\n"
                "Exec=%s\n" % real)
    xs.run(CHANGE_SCRIPT, "add", BUS_ENTRY)
    with open(BUS_SERVICE) as f:
        check("\nExec=%s --blocked-entry=" % SUITE_WARNING in f.read(),
              "add blocked the entry's D-Bus service file")
    # The stage's link points into the machine's /usr/bin: here, the stage's.
    os.remove(SUITE_WARNING)
    os.symlink(os.path.join(args.stage, "usr/bin/warning_dialog"), SUITE_WARNING)

    # A session's private runtime folder, where each window holds its lock.
    os.environ["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="runtime.", dir=workdir)
    sock_path = os.path.join(workdir, "dbus.log-socket")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(sock_path)
    config = os.path.join(workdir, "bus.conf")
    with open(config, "w") as f:
        f.write('<busconfig><type>session</type><listen>unix:dir=%s</listen>'
                '<servicedir>/usr/share/dbus-1/services</servicedir>'
                '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                '<allow eavesdrop="true"/><allow own="*"/></policy>'
                '<limit name="service_start_timeout">5000</limit></busconfig>' % workdir)
    # The bus, and so the warning it starts, logs to this test's socket too.
    env = dict(os.environ, LANG="en_US.UTF-8",
               PATH=os.path.join(args.stage, "usr/bin") + ":" + os.environ["PATH"])
    for name in ("LC_ALL", "LC_MESSAGES", "LANGUAGE", "QT_XCB_GL_INTEGRATION"):
        env.pop(name, None)
    bus = subprocess.Popen(["bwrap", "--dev-bind", "/", "/", "--dev", "/dev", "--bind", sock_path,
                            "/dev/log", "--die-with-parent", "--", "dbus-daemon",
                            "--config-file=" + config, "--nofork", "--print-address=1"],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                           start_new_session=True)
    pid = None
    try:
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        wid, pid = start_blocked(session, sock_path, "gtk-launch-dbus",
                                 ["gtk-launch", "org.tessavor.Gamma"], "en_US.UTF-8")
        # The ping's start comes a moment later, and ends without a window.
        deadline = time.monotonic() + 10
        lines = []
        while len(lines) < 2 and time.monotonic() < deadline:
            lines += receive_all(sock)
            time.sleep(0.2)
        # The most windows at once while the bus waits for the name (5 s).
        most = 0
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            most = max(most, len(dialog_windows()))
            time.sleep(0.1)
        lines += receive_all(sock)
        session.shot("dbus-one-window")
        check(most == 1, "gtk-launch of a D-Bus entry: one warning window (saw %d)" % most)
        check(xs.run("xdotool", "getwindowname", wid).strip() == "Tessavor: Gamma Bus blocked",
              "the window names the D-Bus entry")
        check(len(lines) == 2 and all(line.endswith(who + "entry " + BUS_ENTRY) for line in lines),
              "both starts are logged for the entry (saw %r)" % lines)
        check(not os.path.exists(record), "the real program did not start")
        close_with_escape(wid, pid)
        pid = None
    finally:
        kill_left(pid)
        os.killpg(bus.pid, 9)
        bus.wait()
        os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
        os.environ.pop("XDG_RUNTIME_DIR", None)
        sock.close()


MESSAGE_CONF = "/etc/vek-tessavor/message.conf"
POLICY_FILE = "/etc/vek-tessavor/blacklist.d/e2e-site.list"
REGISTRY = "/var/lib/vek-tessavor/blacklist"
DELTA = "/usr/share/applications/delta-viewer.desktop"
HINT = "The administrator can allow it again in the Tessavor panel."


def as_root(*cmd):
    """A command as root: as it is for root, else as root of a user namespace,
    where the sandbox's files are root's."""
    if os.geteuid() == 0:
        return xs.run(*cmd)
    return xs.run("bwrap", "--dev-bind", "/", "/", "--unshare-user", "--uid", "0", "--gid", "0",
                  "--", *cmd)


def window_labels():
    """The texts of the warning window's labels, as AT-SPI reports them."""
    probe = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_probe.py")
    end = time.monotonic() + 20
    last = ""
    while True:
        # Debian's python3, which python3-pyatspi is installed for.
        res = subprocess.run(["/usr/bin/python3", probe, "warning_dialog", "--labels"],
                             capture_output=True, text=True, timeout=30)
        if res.returncode == 0:
            report = json.loads(res.stdout)
            if report.get("labels"):
                return report["labels"]
            last = report.get("error", res.stdout)
        else:
            last = res.stderr.strip()
        if time.monotonic() > end:
            raise Failure("AT-SPI reports no labels of warning_dialog: %s" % last)
        time.sleep(0.3)


def administrator_words(session, workdir, who):
    """The administrator's message.conf in the window, in the locale's
    language, read back through AT-SPI: beside the sentence about the panel
    for the panel's block (gamma-player), without it for a policy file's block
    (delta-viewer, in the registry as the change program's reapply wrote it).
    A file that its group or others may write, or that is not root's (in a
    plain user's run the sandbox's files are the user's), shows nothing and
    is logged."""
    user = pwd.getpwuid(os.getuid()).pw_name
    with open(DELTA, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Delta Viewer\nExec=delta-viewer\n")
    with open(POLICY_FILE, "w") as f:
        f.write(os.path.basename(DELTA) + "\n")
    os.chmod(POLICY_FILE, 0o644)
    as_root(CHANGE_SCRIPT, "reapply")
    with open(REGISTRY) as f:
        registry = f.read()
    check("\n%s\tpolicy %s\n" % (os.path.basename(DELTA), POLICY_FILE) in "\n" + registry,
          "reapply recorded the policy file's block (registry %r)" % registry)
    with open(MESSAGE_CONF, "w") as f:
        f.write("[Block Message]\nMessage=Ask the IT desk about %n, %u.\n"
                "Message[de]=Fragen Sie den IT-Service nach %n, %u.\n"
                "HelpLink=https://it.example.org/software\n"
                "HelpLink[de]=https://it.example.org/de/software\n")
    root_owned = os.stat(MESSAGE_CONF).st_uid == 0
    log("message.conf is %s" % ("root's" if root_owned else "the user's: to be ignored"))
    start_session_bus(session)

    # label, entry, locale, the file's mode, message and link when shown, the panel's sentence
    cases = [
        ("words-panel", os.path.basename(ENTRY), "de_DE.UTF-8", 0o644,
         "Fragen Sie den IT-Service nach Gamma Player, %s." % user,
         "https://it.example.org/de/software", True),
        ("words-policy", os.path.basename(DELTA), "en_US.UTF-8", 0o644,
         "Ask the IT desk about Delta Viewer, %s." % user, "https://it.example.org/software",
         False),
        ("words-writable", os.path.basename(ENTRY), "en_US.UTF-8", 0o664,
         "Ask the IT desk about Gamma Player, %s." % user, "https://it.example.org/software",
         True),
    ]
    pid = None
    try:
        for label, entry, lang, mode, message, link, hint in cases:
            os.chmod(MESSAGE_CONF, mode)
            shown = root_owned and not mode & 0o022
            sock_path = os.path.join(workdir, label + ".log-socket")
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            sock.bind(sock_path)
            wid, pid = start_blocked(session, sock_path, label, ["gtk-launch", entry], lang,
                                     {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
            labels = window_labels()
            session.shot(label)
            check((message in labels) == shown, "%s: the message %s (labels %r)"
                  % (label, "shows" if shown else "does not show", labels))
            check(any(link in text for text in labels) == shown, "%s: the link %s (labels %r)"
                  % (label, "shows" if shown else "does not show", labels))
            check((HINT in labels) == hint, "%s: the sentence about the panel %s (labels %r)"
                  % (label, "shows" if hint else "is left out", labels))
            status = close_with_escape(wid, pid)
            pid = None
            check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
                  "%s: Escape closed warning_dialog, status 0 (%d)" % (label, status))
            lines = receive_all(sock)
            sock.close()
            logged = [who + "entry /usr/share/applications/" + entry]
            if not shown:
                logged.append("ignored %s: %s" % (MESSAGE_CONF, "writable by its group or others"
                                                  if root_owned else "not owned by root"))
            check(len(lines) == len(logged)
                  and all(line.endswith(end) for line, end in zip(lines, logged)),
                  "%s: the log lines end %r (saw %r)" % (label, logged, lines))
    finally:
        kill_left(pid)
        os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)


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
