"""Start-up of the staged panel against two menu programs that read the same
desktop entries and icons (xfce4-appfinder and alacarte), side by side in one
X session, interleaved.

Runs inside tests/sandbox-run --stage STAGE (bench/startup/run does all of
it): the fixture's entries, icons and pixmaps are copied into the sandbox's
own /usr/share/applications, /usr/share/icons and /usr/share/pixmaps, so the
three programs read exactly the same folders.

For each start it measures, from the moment the program is started:
  mapped   the first MapNotify of one of its top-level windows
  ready    the start of the first 0.5 s after mapped in which its process
           tree used less than 5 ms of CPU
  cpu      user + system time of the tree up to ready, reaped children included
  private  RssAnon summed over the tree at ready (no shared libraries, fonts)
and, for the panel, the check box's round trip: a click that unchecks it and
one that checks it again (the all-applications list rebuilt), each timed
from the click until the tree is quiet as above.
"""

import argparse
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay
from Xlib.ext import xtest

QUIET_SPAN = 0.5  # s
QUIET_CPU = 0.005  # s of CPU allowed within the span
SAMPLE = 0.01  # s
TIMEOUT = 60.0  # s for one start, a generous bound against a hung program
TICK = os.sysconf("SC_CLK_TCK")

# The check box of the panel's bottom bar, window coordinates of its centre.
CHECK_BOX = (288, 571)


class BenchError(Exception):
    pass


def log(*items):
    print(*items, file=sys.stderr, flush=True)


def read_stat(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            data = f.read()
    except OSError:
        return None
    # The command name may hold spaces and parentheses: split after the last ')'.
    fields = data[data.rindex(b")") + 2:].split()
    # fields[0] is field 3 (state) of proc(5).
    return {"ppid": int(fields[1]), "utime": int(fields[11]), "stime": int(fields[12]),
            "cutime": int(fields[13]), "cstime": int(fields[14])}


def tree(root):
    """The stat of root and of every process below it."""
    stats = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            st = read_stat(int(name))
            if st is not None:
                stats[int(name)] = st
    members = {}
    if root not in stats:
        return members
    children = {}
    for pid, st in stats.items():
        children.setdefault(st["ppid"], []).append(pid)
    todo = [root]
    while todo:
        pid = todo.pop()
        members[pid] = stats[pid]
        todo.extend(children.get(pid, []))
    return members


def run_time(pid, st):
    """Run time of the process in s: its live threads' exact run time
    (schedstat) and, in clock ticks, that of its threads that have ended,
    which the process's own times still hold and schedstat no longer shows."""
    exact = 0
    live_ticks = 0
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return 0.0
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                exact += int(f.read().split()[0])
            with open("/proc/%d/task/%s/stat" % (pid, tid), "rb") as f:
                data = f.read()
            fields = data[data.rindex(b")") + 2:].split()
            live_ticks += int(fields[11]) + int(fields[12])
        except (OSError, ValueError, IndexError):
            pass
    ended_ticks = max(0, st["utime"] + st["stime"] - live_ticks)
    return exact / 1e9 + ended_ticks / TICK


class Sample:
    def __init__(self, root):
        self.t = time.monotonic()
        members = tree(root)
        self.pids = set(members)
        ticks = sum(st["utime"] + st["stime"] + st["cutime"] + st["cstime"]
                    for st in members.values())
        # CPU so far: every live process's own time and its reaped children's.
        self.cpu = ticks / TICK
        # A finer clock of activity: exact run time of the live threads plus
        # that of ended threads and reaped children, which schedstat no
        # longer shows.
        reaped = sum(st["cutime"] + st["cstime"] for st in members.values()) / TICK
        self.reaped = reaped
        self.activity = sum(run_time(pid, st) for pid, st in members.items()) + reaped


def private_memory(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("RssAnon:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024.0  # MiB


def kill_tree(root):
    members = tree(root)
    for pid in members:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class Watcher:
    """Reports the first mapping of a large top-level window created after
    arm(): the program's main window (or the frame the window manager put it
    in), never a tray icon or a menu."""

    MIN_SIDE = 150

    def __init__(self):
        self.d = xdisplay.Display()
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()
        self.armed = False
        self.mapped = None
        self.window = None

    def arm(self):
        self.drain()
        self.armed = True
        self.mapped = None
        self.window = None

    def fileno(self):
        return self.d.fileno()

    def _large(self, win):
        try:
            geo = win.get_geometry()
        except Exception:
            return False
        return geo.width >= self.MIN_SIDE and geo.height >= self.MIN_SIDE

    def _map(self, win, when):
        if self.mapped is None and self._large(win):
            self.mapped = when
            self.window = win

    def drain(self):
        while self.d.pending_events():
            ev = self.d.next_event()
            if not self.armed:
                continue
            now = time.monotonic()
            if ev.type == X.CreateNotify and not ev.override:
                try:
                    ev.window.change_attributes(event_mask=X.StructureNotifyMask)
                    # Mapped before the mask took: count it as mapped now.
                    if ev.window.get_attributes().map_state == X.IsViewable:
                        self._map(ev.window, now)
                except Exception:
                    pass
            elif ev.type == X.MapNotify and not ev.override:
                self._map(ev.window, now)

    def origin(self):
        pos = self.root.translate_coords(self.window, 0, 0)
        return pos.x, pos.y

    def click(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        self.d.sync()
        time.sleep(0.05)
        xtest.fake_input(self.d, X.ButtonPress, 1)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()

    def move(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        self.d.sync()


class Program:
    def __init__(self, name, argv):
        self.name = name
        self.argv = argv


def wait_quiet(proc, watcher, since, samples, deadline):
    """Samples the tree until a quiet span that begins at or after since;
    returns (start of the span, the sample at its end)."""
    while True:
        now = time.monotonic()
        if now > deadline:
            raise BenchError("not quiet within %.0f s" % TIMEOUT)
        if proc.poll() is not None:
            raise BenchError("ended early with status %d" % proc.returncode)
        s = Sample(proc.pid)
        samples.append(s)
        # The earliest sample at least QUIET_SPAN before this one.
        start = None
        for old in reversed(samples):
            if s.t - old.t >= QUIET_SPAN:
                start = old
                break
        if start is not None and start.t >= since and s.activity - start.activity < QUIET_CPU:
            return start, s
        watcher.drain()
        select.select([watcher], [], [], SAMPLE)


def start_once(prog, env, watcher, logdir, label, round_trip=False, shot=None):
    watcher.arm()
    log_path = os.path.join(logdir, label + ".log")
    out = open(log_path, "w")
    t0 = time.monotonic()
    proc = subprocess.Popen(prog.argv, env=env, stdout=out, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL, start_new_session=True)
    deadline = t0 + TIMEOUT
    samples = []
    try:
        while watcher.mapped is None:
            if time.monotonic() > deadline:
                raise BenchError("no window within %.0f s" % TIMEOUT)
            if proc.poll() is not None:
                raise BenchError("ended early with status %d" % proc.returncode)
            samples.append(Sample(proc.pid))
            select.select([watcher], [], [], SAMPLE)
            watcher.drain()
        mapped = watcher.mapped
        ready, end = wait_quiet(proc, watcher, mapped, samples, deadline)
        # Of the CPU, what children that have ended used (outside programs).
        result = {"mapped": mapped - t0, "ready": ready.t - t0, "cpu": ready.cpu,
                  "cpu_children": ready.reaped,
                  "private": private_memory(end.pids)}
        if shot:
            # What the program shows when counted ready, to look at.
            subprocess.run(["import", "-window", "root", shot], check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if round_trip:
            result.update(check_box_round_trip(proc, watcher, log_path))
        return result
    finally:
        kill_tree(proc.pid)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        out.close()


def check_box_round_trip(proc, watcher, log_path):
    ox, oy = watcher.origin()
    x, y = ox + CHECK_BOX[0], oy + CHECK_BOX[1]
    # Hover first, so the hover repaint is not counted as the click's work.
    watcher.move(x, y)
    samples = []
    wait_quiet(proc, watcher, time.monotonic(), samples, time.monotonic() + TIMEOUT)
    steps = {}
    for step in ("uncheck", "check"):
        samples = []
        before = Sample(proc.pid)
        samples.append(before)
        written = os.path.getsize(log_path)
        watcher.click(x, y)
        clicked = time.monotonic()
        ready, _ = wait_quiet(proc, watcher, clicked, samples, clicked + TIMEOUT)
        # Each list pass writes its debug lines: none means the click missed.
        if os.path.getsize(log_path) == written:
            raise BenchError("the click to %s the box wrote nothing: it missed" % step)
        steps[step] = (max(0.0, ready.t - clicked), ready.activity - before.activity)
    return {"trip": steps["uncheck"][0] + steps["check"][0],
            "trip_cpu": steps["uncheck"][1] + steps["check"][1],
            "uncheck": steps["uncheck"][0], "check": steps["check"][0]}


class Home:
    """A user's home with empty XDG folders and its own session bus."""

    def __init__(self, base):
        self.path = tempfile.mkdtemp(prefix="home-", dir=base)
        for sub in (".config", ".cache", ".local/share/applications", "runtime"):
            os.makedirs(os.path.join(self.path, sub), exist_ok=True)
        os.chmod(os.path.join(self.path, "runtime"), 0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith("XDG_") and k not in ("DBUS_SESSION_BUS_ADDRESS",)}
        self.env.update({
            "HOME": self.path, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
            "XDG_CONFIG_HOME": os.path.join(self.path, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.path, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.path, ".local/share"),
            "XDG_RUNTIME_DIR": os.path.join(self.path, "runtime"),
        })
        rfd, wfd = os.pipe()
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile",
             "--print-address=%d" % wfd], pass_fds=(wfd,), env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(wfd)
        with os.fdopen(rfd) as r:
            address = r.readline().strip()
        if not address:
            raise BenchError("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def close(self):
        # A service the bus started for a program is outside that program's
        # tree and not counted: name it.
        for pid in tree(self.bus.pid):
            if pid != self.bus.pid:
                try:
                    with open("/proc/%d/comm" % pid) as f:
                        log("the session bus started", f.read().strip(), "(not counted)")
                except OSError:
                    pass
        kill_tree(self.bus.pid)
        self.bus.wait()
        shutil.rmtree(self.path, ignore_errors=True)


def clear_run_folder(sandbox):
    """Empties the suite's folder in /run, as a boot does: a cold start may
    not find what an earlier start left there."""
    tmp = os.path.join(sandbox, "run_vek-tessavor", "tmp")
    for name in os.listdir(tmp):
        path = os.path.join(tmp, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)


def lay_out(sandbox, fixture, size):
    apps = os.path.join(sandbox, "usr_share_applications")
    for name in os.listdir(apps):
        os.unlink(os.path.join(apps, name))
    src = os.path.join(fixture, "apps-" + size)
    for name in os.listdir(src):
        shutil.copy2(os.path.join(src, name), os.path.join(apps, name))
    return len([n for n in os.listdir(apps) if n.endswith(".desktop")])


def lay_out_icons(sandbox, fixture):
    for sub, fixed in (("icons", "usr_share_icons"), ("pixmaps", "usr_share_pixmaps")):
        dest = os.path.join(sandbox, fixed)
        subprocess.run(["cp", "-a", os.path.join(fixture, sub) + "/.", dest + "/"], check=True)

METRICS = (("mapped", "s"), ("ready", "s"), ("cpu", "s"), ("private", "MiB"))


def median(runs, key):
    return statistics.median(r[key] for r in runs)


def describe(r):
    text = "mapped %.2f ready %.2f cpu %.2f (ended children %.2f) private %.1f" % (
        r["mapped"], r["ready"], r["cpu"], r["cpu_children"], r["private"])
    if "trip" in r:
        text += "  round trip %.2f (cpu %.2f)" % (r["trip"], r["trip_cpu"])
    return text


def report(results, panel, peers):
    lines = []
    def order(key):
        size, mode, entries = key.split("/")
        return int(entries), mode

    for key in sorted(results, key=order):
        size, mode, entries = key.split("/")
        byprog = results[key]
        lines.append("")
        lines.append("%s entries (%s), %s start, median of %d runs" % (
            entries, size, mode, len(byprog[panel])))
        lines.append("  %-20s %8s %8s %8s %9s" % ("program", "mapped", "ready", "cpu", "private"))
        for prog in [panel] + peers:
            runs = byprog[prog]
            lines.append("  %-20s %7.2fs %7.2fs %7.2fs %5.1f MiB" % (
                prog, median(runs, "mapped"), median(runs, "ready"), median(runs, "cpu"),
                median(runs, "private")))
        # Lower is better for every figure.
        for label, pick in (("better peer", min), ("worse peer", max)):
            ratios = []
            for metric, _ in METRICS:
                best = pick(median(byprog[p], metric) for p in peers)
                ratios.append(median(byprog[panel], metric) / best)
            lines.append("  %-20s %7.2fx %7.2fx %7.2fx %8.2fx"
                         % (("panel / " + label,) + tuple(ratios)))
        runs = byprog[panel]
        trip = median(runs, "trip")
        fastest = min(median(byprog[p], "ready") for p in peers)
        fastest_cpu = min(median(byprog[p], "cpu") for p in peers)
        lines.append("  check box round trip: %.2f s (uncheck %.2f s, check %.2f s), CPU %.2f s;"
                     " %.2fx the better peer's ready; its CPU %.2fx the better peer's start CPU" % (
                         trip, median(runs, "uncheck"), median(runs, "check"),
                         median(runs, "trip_cpu"), trip / fastest,
                         median(runs, "trip_cpu") / fastest_cpu))
    # How the panel's ready time grows from the smallest size to the largest.
    for mode in sorted({key.split("/")[1] for key in results}):
        keys = sorted((k for k in results if k.split("/")[1] == mode), key=order)
        if len(keys) < 2:
            continue
        small, large = results[keys[0]], results[keys[-1]]
        lines.append("")
        lines.append("%s, %s entries against %s: the panel's ready %.2fx its own, the better"
                     " peer's %.2fx its own" % (
                         mode, keys[-1].split("/")[2], keys[0].split("/")[2],
                         median(large[panel], "ready") / median(small[panel], "ready"),
                         min(median(large[p], "ready") for p in peers)
                         / min(median(small[p], "ready") for p in peers)))
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--stage", required=True)
    ap.add_argument("--fixture", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="1x,4x,16x")
    ap.add_argument("--modes", default="cold,warm")
    args = ap.parse_args()

    sandbox = os.environ.get("VEKPC_SANDBOX")
    if not sandbox:
        sys.exit("startup_bench.py runs inside tests/sandbox-run")
    # Both peers also read these; they must not add entries of their own.
    for extra in ("/usr/local/share/applications",):
        if os.path.isdir(extra) and os.listdir(extra):
            sys.exit("%s holds entries: the programs would not read the same input" % extra)

    # Without its icon search the panel would fall back to its own icon for
    # most entries and skip the work the figures are about.
    search = "/usr/share/vek-tessavor/apps/vek-programcontrol/search_icon.sh"
    if not (os.path.isfile(search) and os.access(search, os.X_OK)):
        sys.exit("%s does not reach the staged icon search" % search)

    sys.path.insert(0, os.path.join(args.source, "tests", "e2e"))
    import xsession

    os.makedirs(args.out, exist_ok=True)
    logdir = os.path.join(args.out, "logs")
    os.makedirs(logdir, exist_ok=True)
    panel = "vek-programcontrol"
    peers = ["xfce4-appfinder", "alacarte"]
    programs = [Program(panel, [os.path.join(args.stage, "usr/bin/vek-programcontrol")]),
                Program("xfce4-appfinder", ["xfce4-appfinder"]),
                Program("alacarte", ["alacarte"])]
    for prog in programs:
        if not shutil.which(prog.argv[0]):
            sys.exit("%s is missing: tools/install-deps bench" % prog.argv[0])

    lay_out_icons(sandbox, args.fixture)
    session = xsession.Session(args.out, "bench")
    base = tempfile.mkdtemp(prefix="bench-homes-")
    homes = []

    def new_home():
        homes.append(Home(base))
        return homes[-1]

    results = {}
    try:
        session.start()
        watcher = Watcher()
        for size in args.sizes.split(","):
            entries = lay_out(sandbox, args.fixture, size)
            for mode in args.modes.split(","):
                key = "%s/%s/%d" % (size, mode, entries)
                results[key] = {p.name: [] for p in programs}
                if mode == "warm":
                    # One user's home for all of them, each started once first.
                    home = new_home()
                    for prog in programs:
                        start_once(prog, home.env, watcher, logdir,
                                   "%s-%s-%s-first" % (size, mode, prog.name))
                for run in range(args.runs):
                    # Each round in another order, so none always follows the same one.
                    for prog in programs[run % 3:] + programs[:run % 3]:
                        if mode == "cold":
                            home = new_home()
                            clear_run_folder(sandbox)
                        label = "%s-%s-%s" % (size, mode, prog.name)
                        r = start_once(prog, home.env, watcher, logdir, "%s-%d" % (label, run),
                                       round_trip=prog.name == panel,
                                       shot=os.path.join(args.out, label + ".png")
                                       if run == 0 else None)
                        if mode == "cold":
                            homes.pop().close()
                        results[key][prog.name].append(r)
                        log("%s %s run %d %-18s %s" % (size, mode, run + 1, prog.name,
                                                       describe(r)))
                if mode == "warm":
                    homes.pop().close()
    except (BenchError, xsession.Failure) as e:
        log("FAILED:", e)
        sys.exit(1)
    finally:
        for home in homes:
            home.close()
        session.stop()
        shutil.rmtree(base, ignore_errors=True)

    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(results, f, indent=1)
    text = report(results, panel, peers)
    with open(os.path.join(args.out, "report.txt"), "w") as f:
        f.write(text.lstrip("\n") + "\n")
    print(text)


if __name__ == "__main__":
    main()
