#!/usr/bin/env python3
"""Each start of warning_dialog writes one line to the system log with the user
and the entry, wherever the start names the entry: GIO_LAUNCHED_DESKTOP_FILE,
BAMF_DESKTOP_FILE_HINT, the systemd application unit it runs in (root only:
the test makes an app-....scope cgroup and starts it there), or the
--blocked-entry argument of a blocked D-Bus service file. The program runs
under bwrap with a socket of this test bound over /dev/log, so nothing
reaches the machine's log. Runs inside tests/sandbox-run, whose
/usr/share/applications is the test's own.

    warning_dialog_syslog.py WARNING_DIALOG_BINARY
"""

import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True

USER = pwd.getpwuid(os.getuid()).pw_name
WHO = "user %s (uid %d)" % (USER, os.getuid())
LINE = re.compile(r"^<85>\w{3} [ \d]\d \d\d:\d\d:\d\d warning_dialog\[\d+\]: (.*)$", re.S)

APPS = "/usr/share/applications"
GAMMA = APPS + "/gamma-player.desktop"
# A scope as GNOME Shell names it, in the name=systemd (v1) or the unified
# (v2) hierarchy, whichever this machine lets root make.
SCOPE = "app-gnome-gamma\\x2dplayer-%d.scope" % os.getpid()

# name, GIO_LAUNCHED_DESKTOP_FILE (None: unset), arguments, the logged
# message; a dict instead of the variable gives the whole environment's
# additions, with "cgroup" for a start inside the scope.
CASES = [
    ("entry named", "/usr/share/applications/firefox-esr.desktop", [],
     "blocked start: %s, entry /usr/share/applications/firefox-esr.desktop" % WHO),
    ("no entry named", None, [], "blocked start: %s, unknown entry" % WHO),
    ("empty variable", "", [], "blocked start: %s, unknown entry" % WHO),
    ("arguments ignored", "/usr/share/applications/a.desktop", ["%U", "--help"],
     "blocked start: %s, entry /usr/share/applications/a.desktop" % WHO),
    ("a newline cannot forge a second line",
     "/tmp/x.desktop\nJan  1 00:00:00 host sshd[1]: Accepted", [],
     "blocked start: %s, entry /tmp/x.desktop\\x0aJan  1 00:00:00 host sshd[1]: Accepted"
     % WHO),
    ("escape, tab, DEL and a backslash", "/tmp/\x1b[31mred\t\x7f\\x0a.desktop", [],
     "blocked start: %s, entry /tmp/\\x1b[31mred\\x09\\x7f\\x5cx0a.desktop" % WHO),
    ("BAMF_DESKTOP_FILE_HINT", {"BAMF_DESKTOP_FILE_HINT": GAMMA}, [],
     "blocked start: %s, entry %s" % (WHO, GAMMA)),
    ("GIO_LAUNCHED_DESKTOP_FILE before BAMF_DESKTOP_FILE_HINT",
     {"GIO_LAUNCHED_DESKTOP_FILE": "/x/gio.desktop", "BAMF_DESKTOP_FILE_HINT": GAMMA}, [],
     "blocked start: %s, entry /x/gio.desktop" % WHO),
    ("a blocked D-Bus service's argument", {}, ["--blocked-entry=gamma-player.desktop"],
     "blocked start: %s, entry %s" % (WHO, GAMMA)),
    ("an argument naming no entry of the folder", {}, ["--blocked-entry=../../etc/passwd"],
     "blocked start: %s, unknown entry" % WHO),
    ("the application's systemd scope", {"cgroup": True}, [],
     "blocked start: %s, entry %s" % (WHO, GAMMA)),
]


def make_scope():
    """The scope's cgroup folder, made by root; None where it cannot be."""
    if os.geteuid() != 0:
        return None
    for hierarchy in ("/sys/fs/cgroup/systemd", "/sys/fs/cgroup/unified", "/sys/fs/cgroup"):
        if not os.path.exists(os.path.join(hierarchy, "cgroup.procs")):
            continue
        path = os.path.join(hierarchy, SCOPE)
        try:
            os.mkdir(path)
            return path
        except OSError:
            continue
    return None


def run_case(binary, workdir, variable, arguments, scope):
    """Starts the program once; returns every datagram it sent to /dev/log."""
    sock_path = os.path.join(workdir, "log")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(sock_path)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    for name in ("GIO_LAUNCHED_DESKTOP_FILE", "BAMF_DESKTOP_FILE_HINT"):
        env.pop(name, None)
    in_scope = False
    if isinstance(variable, dict):
        additions = dict(variable)
        in_scope = additions.pop("cgroup", False)
        env.update(additions)
    elif variable is not None:
        env["GIO_LAUNCHED_DESKTOP_FILE"] = variable

    def enter_scope():
        if in_scope:
            with open(os.path.join(scope, "cgroup.procs"), "w") as f:
                f.write(str(os.getpid()))

    proc = subprocess.Popen(["bwrap", "--dev-bind", "/", "/", "--dev", "/dev",
                             "--bind", sock_path, "/dev/log", "--die-with-parent", "--",
                             binary] + arguments,
                            env=env, start_new_session=True, preexec_fn=enter_scope,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        # The window stays open; the line comes first.
        sock.settimeout(30)
        got = [sock.recv(65536)]
    finally:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
    # Everything the program sent is queued by now.
    sock.setblocking(False)
    while True:
        try:
            got.append(sock.recv(65536))
        except BlockingIOError:
            break
    sock.close()
    os.unlink(sock_path)
    return got


def main():
    binary = os.path.abspath(sys.argv[1])
    failed = 0
    workdir = tempfile.mkdtemp(prefix="warning-syslog.")
    with open(GAMMA, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Gamma Player\nExec=warning_dialog\n")
    scope = make_scope()
    try:
        print("1..%d" % len(CASES))
        for number, (name, variable, arguments, expected) in enumerate(CASES, 1):
            if isinstance(variable, dict) and variable.get("cgroup") and scope is None:
                print("ok %d - %s # SKIP no cgroup hierarchy root can add a scope to" % (number, name))
                continue
            got = run_case(binary, workdir, variable, arguments, scope)
            texts = [g.decode("utf-8", "replace") for g in got]
            m = LINE.match(texts[0])
            problem = None
            if len(got) != 1:
                problem = "%d datagrams: %r" % (len(got), texts)
            elif not m:
                problem = "not an authpriv.notice line of warning_dialog: %r" % texts[0]
            elif m.group(1) != expected:
                problem = "logged %r, expected %r" % (m.group(1), expected)
            print("%s %d - %s" % ("not ok" if problem else "ok", number, name))
            if problem:
                print("# " + problem)
                failed += 1
    finally:
        shutil.rmtree(workdir)
        if scope is not None:
            # Its processes are gone (killed with their group): the folder goes.
            for _ in range(50):
                try:
                    os.rmdir(scope)
                    break
                except OSError:
                    time.sleep(0.1)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
