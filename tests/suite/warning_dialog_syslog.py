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


def one_window_per_entry(binary, workdir):
    """A second start for an entry whose window is open logs and ends; one for
    another entry shows its own. None when it holds, else what went wrong."""
    runtime = tempfile.mkdtemp(prefix="runtime.", dir=workdir)
    sock_path = os.path.join(workdir, "log-single")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(sock_path)
    sock.settimeout(30)
    procs = []

    def start(entry):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime,
                   GIO_LAUNCHED_DESKTOP_FILE=entry)
        proc = subprocess.Popen(["bwrap", "--dev-bind", "/", "/", "--dev", "/dev",
                                 "--bind", sock_path, "/dev/log", "--die-with-parent", "--",
                                 binary], env=env, start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(proc)
        sock.recv(65536)
        return proc

    try:
        first = start(GAMMA)
        second = start(GAMMA)
        try:
            if second.wait(timeout=20) != 0:
                return "the second start for the entry ended with %d" % second.returncode
        except subprocess.TimeoutExpired:
            return "the second start for the entry shows a window of its own"
        other = start(APPS + "/other.desktop")
        time.sleep(1)
        if other.poll() is not None or first.poll() is not None:
            return "a start for another entry, or the first one, ended"
        return None
    finally:
        for proc in procs:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
        sock.close()
        os.unlink(sock_path)


def window_outlives_the_bus(binary, workdir):
    """Started by the bus (DBUS_STARTER_BUS_TYPE) with --blocked-entry: the
    process the bus started ends at once with status 1, the window goes on in
    a child. None when it holds, else what went wrong."""
    sock_path = os.path.join(workdir, "log-bus")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(sock_path)
    sock.settimeout(30)
    mark = "vekpc-bus-%d" % os.getpid()
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", DBUS_STARTER_BUS_TYPE="session",
               VEKPC_TEST_MARK=mark)
    env.pop("XDG_RUNTIME_DIR", None)
    proc = subprocess.Popen(["bwrap", "--dev-bind", "/", "/", "--dev", "/dev",
                             "--bind", sock_path, "/dev/log", "--",
                             binary, "--blocked-entry=gamma-player.desktop"],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    window = []
    try:
        sock.recv(65536)
        try:
            status = proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            return "the started process is still running"
        if status != 1:
            return "the started process ended with %d, not 1" % status
        time.sleep(0.5)
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if ("VEKPC_TEST_MARK=" + mark).encode() in f.read().split(b"\0"):
                        window.append(int(entry))
            except OSError:
                pass
        if not window:
            return "no process of the window is left"
        return None
    finally:
        for pid in window:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        sock.close()
        os.unlink(sock_path)


def main():
    binary = os.path.abspath(sys.argv[1])
    failed = 0
    workdir = tempfile.mkdtemp(prefix="warning-syslog.")
    with open(GAMMA, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Gamma Player\nExec=warning_dialog\n")
    scope = make_scope()
    try:
        print("1..%d" % (len(CASES) + 2))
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
        problem = one_window_per_entry(binary, workdir)
        print("%s %d - one window per entry and user" % ("not ok" if problem else "ok",
                                                         len(CASES) + 1))
        if problem:
            print("# " + problem)
            failed += 1
        problem = window_outlives_the_bus(binary, workdir)
        print("%s %d - started by the bus: ends at once, the window goes on"
              % ("not ok" if problem else "ok", len(CASES) + 2))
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
