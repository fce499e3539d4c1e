#!/usr/bin/env python3
"""Runs inside guard-run (see bench/exec/run): the guard's cost on executions,
as ratios of rounds with and without it, alternated in one run."""
import os
import random
import socket
import statistics
import subprocess
import sys
import time

GUARD = "/usr/lib/vek-tessavor/exec-guard"
LOOP = "/opt/guard-tests/exec_loop"
CHANGE = "/usr/lib/vek-tessavor/change-file"
USER = 4711
HOME = "/home/u"
BIG = "/usr/local/bin/vekbig"


def as_user(args):
    return subprocess.run(["setpriv", f"--reuid={USER}", f"--regid={USER}", "--clear-groups",
                           "--"] + args, capture_output=True, text=True, check=True).stdout


def start_guard():
    path = "/run/bench-notify"
    if os.path.exists(path):
        os.unlink(path)
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(path)
    guard = subprocess.Popen([GUARD], env={"NOTIFY_SOCKET": path},
                             stderr=subprocess.DEVNULL)
    while b"READY=1" not in notify.recv(4096):
        pass
    notify.close()
    return guard


def per_exec_ms(program, count):
    fields = as_user([LOOP, str(count), program]).split()
    assert fields[2] == str(count), fields
    return float(fields[10]) / count


def main():
    rounds, execs = int(sys.argv[1]), int(sys.argv[2])
    with open("/etc/passwd", "a") as f:
        f.write(f"vekbench:x:{USER}:{USER}::{HOME}:/bin/sh\n")
    os.makedirs(HOME, exist_ok=True)
    os.chown(HOME, USER, USER)
    # A blocked program of 100 MB of its own bytes: a copy of ls, padded.
    with open("/usr/bin/ls", "rb") as f:
        body = f.read()
    random.seed(1)
    with open(BIG, "wb") as f:
        f.write(body + random.randbytes(100 * 1000 * 1000 - len(body)))
    os.chmod(BIG, 0o755)
    os.makedirs("/usr/share/applications", exist_ok=True)
    with open("/usr/share/applications/vekbig.desktop", "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Big\nExec=vekbig\n")
    subprocess.run([CHANGE, "add", "/usr/share/applications/vekbig.desktop"], check=True)
    script = "/tmp/bench-script"
    with open(script, "w") as f:
        f.write("#!/bin/sh\n:\n")
    os.chmod(script, 0o755)
    programs = {"/bin/true": "/bin/true", "ls (dynamic, 4 libraries)": "/usr/bin/ls",
                "#! script on tmpfs": script}

    ratios = {name: [] for name in programs}
    times = {name: ([], []) for name in programs}
    for _ in range(rounds):
        without = {name: per_exec_ms(p, execs) for name, p in programs.items()}
        guard = start_guard()
        with_guard = {name: per_exec_ms(p, execs) for name, p in programs.items()}
        guard.terminate()
        guard.wait()
        for name in programs:
            ratios[name].append(with_guard[name] / without[name])
            times[name][0].append(without[name])
            times[name][1].append(with_guard[name])

    print(f"{rounds} rounds of {execs} fork+exec each, as a plain user, "
          "without and with the guard alternately")
    for name in programs:
        r = sorted(ratios[name])
        print(f"  {name:28s} {statistics.median(times[name][0]):.3f} ms -> "
              f"{statistics.median(times[name][1]):.3f} ms   ratio median {statistics.median(r):.3f} "
              f"(range {r[0]:.3f}-{r[-1]:.3f})")

    guard = start_guard()
    firsts, laters = [], []
    for i in range(5):
        copy = f"{HOME}/copy{i}"
        subprocess.run(["cp", BIG, copy], check=True)
        os.chown(copy, USER, USER)
        first = as_user([LOOP, "1", copy]).split()
        assert first[4] == "1", first
        firsts.append(float(first[8]))
        later = as_user([LOOP, "20", copy]).split()
        assert later[4] == "20", later
        laters.append(float(later[8]))
        os.unlink(copy)
    guard.terminate()
    guard.wait()
    print("a fresh copy of the blocked 100 MB program, refused: first execution "
          f"{min(firsts):.0f}-{max(firsts):.0f} ms (target 500), "
          f"later ones at most {max(laters):.2f} ms (cached)")


main()
