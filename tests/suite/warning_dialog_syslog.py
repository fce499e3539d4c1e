#!/usr/bin/env python3
"""Each start of warning_dialog writes one line to the system log with the user
and the entry. The program runs under bwrap with a socket of this test bound
over /dev/log, so nothing reaches the machine's log.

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

sys.dont_write_bytecode = True

USER = pwd.getpwuid(os.getuid()).pw_name
WHO = "user %s (uid %d)" % (USER, os.getuid())
LINE = re.compile(r"^<85>\w{3} [ \d]\d \d\d:\d\d:\d\d warning_dialog\[\d+\]: (.*)$", re.S)

# name, GIO_LAUNCHED_DESKTOP_FILE (None: unset), arguments, the logged message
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
]


def run_case(binary, workdir, variable, arguments):
    """Starts the program once; returns every datagram it sent to /dev/log."""
    sock_path = os.path.join(workdir, "log")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(sock_path)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("GIO_LAUNCHED_DESKTOP_FILE", None)
    if variable is not None:
        env["GIO_LAUNCHED_DESKTOP_FILE"] = variable
    proc = subprocess.Popen(["bwrap", "--dev-bind", "/", "/", "--dev", "/dev",
                             "--bind", sock_path, "/dev/log", "--die-with-parent", "--",
                             binary] + arguments,
                            env=env, start_new_session=True,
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
    try:
        print("1..%d" % len(CASES))
        for number, (name, variable, arguments, expected) in enumerate(CASES, 1):
            got = run_case(binary, workdir, variable, arguments)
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
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
